#pragma once
// The program's own message dialog: a fixed window with a large icon for the kind of message, the
// message text and a centred row of buttons, with texts taken by key from the message texts.

#include "cmDialog.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QVariantList>
#include <bitset>
#include <initializer_list>

class QLabel;
class QPushButton;

// The button kinds, in the order the dialog places them.
enum TMsgDlgBtn : int {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};

// The kinds of message; each of the first four has its icon. Custom messages show no icon.
enum TMsgDlgType : int { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A set of button kinds.
class TMsgDlgButtons {
public:
    TMsgDlgButtons() = default;
    TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons)
    {
        for (TMsgDlgBtn b : buttons)
            FSet.set(size_t(b));
    }
    bool Contains(TMsgDlgBtn b) const { return FSet.test(size_t(b)); }
    bool IsEmpty() const { return FSet.none(); }

private:
    std::bitset<12> FSet;
};

class TSpTBXDialog : public TCommonDialog {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 307;
    static constexpr int ClientHeight = 142;
    static constexpr int ButtonWidth = 75;
    static constexpr int ButtonHeight = 25;
    static constexpr int ButtonGap = 10;

    explicit TSpTBXDialog(QWidget* parent = nullptr);

    // Fills the dialog (Prepare), shows it modally and returns the modal result of the button that closed
    // it; mrCancel when the window was closed without a button.
    int MessageDlg(const QString& Msg, TMsgDlgButtons Buttons, TMsgDlgType DlgType);

    // Puts the text, the icon and the buttons in place without showing the dialog.
    void Prepare(const QString& Msg, TMsgDlgButtons Buttons, TMsgDlgType DlgType);

    // The buttons of the last Prepare in the order of the row, and the one Escape presses (nullptr when
    // there is none).
    const QList<QPushButton*>& Buttons() const { return FButtons; }
    QPushButton* CancelButton() const { return FCancelButton; }

    // Components; the dialog owns them.
    QLabel* imgType;
    QLabel* lbMessage;
    QList<QPixmap> ilType; // 64 x 64: warning, error, information, confirmation

public slots:
    // The close box: the dialog ends with mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<QPushButton*> FButtons;
    QPushButton* FCancelButton = nullptr;
};

// Shows the message text of MsgIndex (Default when no translation exists) with the OK button alone.
void ShowLangMessage(const QString& MsgIndex, const QString& Default, TMsgDlgType DlgType);

// Shows the message text of MsgIndex with the given buttons and returns the modal result. When Args is
// not empty the text's %s and %d placeholders take them in order (SafeFormat: a mismatch raises).
int LangMessageDlgFmt(const QString& MsgIndex, const QString& Default, const QVariantList& Args,
                      TMsgDlgButtons Buttons, TMsgDlgType DlgType);

// LangMessageDlgFmt with Msg as both key and default text and no arguments.
int LangMessageDlg(const QString& Msg, TMsgDlgButtons Buttons, TMsgDlgType DlgType);
