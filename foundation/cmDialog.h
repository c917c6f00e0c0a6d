#pragma once
// The common base of the program's own dialog windows, and the modal results its dialogs return.

#include <QDialog>

// Modal results, numbered as the platform's message boxes number them.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11,
};

// The program's main window: the first visible top-level main window, else the first one; nullptr when
// there is none.
QWidget* FindMainWindow();

// Places a top-level window centred over the program's main window: the window of its parent when it
// has one, else the first visible main window of the application, else the centre of its screen.
void CenterOverMainWindow(QWidget* window);

// A dialog window: fixed size (whatever size it has when first shown), a title bar with a close box but
// no minimise or maximise, centred over the main window, font "Tahoma" 8 point.
class TCommonDialog : public QDialog {
    Q_OBJECT
public:
    explicit TCommonDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};
