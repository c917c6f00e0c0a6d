#pragma once
// The About box: the product logo, its version, the web site and the contact address.

#include <QDialog>
#include <QLabel>
#include <QString>

class QFrame;
class QPushButton;

// The product version of a program file as "major.minor.release.build": the version this build was
// made with for the running program's own file, "-" for any other file (they carry no version here).
QString GetVersionText(const QString& FileName);

// A label that looks and acts like a link: blue, underlined, a pointing hand, clicked by the left button.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TUniAboutDlg : public QDialog {
    Q_OBJECT
public:
    // ProgramFile is the file whose version is shown; empty means the running program.
    explicit TUniAboutDlg(QWidget* parent = nullptr, const QString& ProgramFile = QString());

    // A version text without its third and fourth numbers and without dots at either end: "2.5.0.0"
    // gives "2.5", "-" stays "-".
    static QString ShortVersion(const QString& Version);

    QLabel* img1;
    QLabel* lblVerCaption;
    QLabel* lbVersion;
    QLabel* lblHome;
    TLinkLabel* lbSite;
    QFrame* Bevel2;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    TLinkLabel* lbWrite;
    QFrame* Bevel3;
    QPushButton* bnClose;

public slots:
    // Each raises the shell's error when the link cannot be opened.
    void lbSiteClick();
    void lbWriteClick();
    // Escape presses bnClose: the dialog ends with mrOk.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(const QString& ProgramFile);
};

// Shows the About box modally and frees it.
void ShowAboutDialog();
