#pragma once
// The help data module: the first object the program creates. It owns the message texts (Lang) and the
// help popup menu that the main window shows under its Help menu (help file, contact, web site, About).

#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class TLang;

// The product's short name; the start-up block sets it before anything else is created. It names the
// help file "<ProgramName>.chm" beside the program and the subject and path of the links.
extern QString ProgramName;

// Where the company's web site and support mail are. Neutral values until the product sets its own.
struct THelpLinks {
    QString WebAddress = QStringLiteral("https://www.example.com/"); // ends with "/"
    QString SupportMail = QStringLiteral("support@example.com");
};
THelpLinks& HelpLinks();

class TDataModuleHelp : public QObject {
    Q_OBJECT
public:
    // Creates the menu, shows the help item only when the help file exists, and creates Lang on the
    // folder "Lang/" beside the program. The first instance becomes DataModuleHelp until it is destroyed.
    explicit TDataModuleHelp(QObject* parent = nullptr);
    ~TDataModuleHelp() override;

    // GetExeFolder() + ProgramName + ".chm".
    static QString HelpFileName();

    std::unique_ptr<QMenu> pmHelp;
    QAction* miHelp;
    QAction* miLang; // the language submenu: hidden and empty
    QAction* miWriteUs;
    QAction* miWebSite;
    QAction* miAbout;
    std::unique_ptr<TLang> Lang;

public slots:
    // Each raises the shell's error when the file or link cannot be opened; the menu's connections hand
    // such errors to the application's exception handling.
    void miHelpClick();
    void miAboutClick();
    void miWebSiteClick();
    void miWriteUsClick();
    // A language item named "mi<Language>": selects that language and translates the main window and
    // this module's menu.
    void LangClick(QObject* Sender);
    void Translate();
};

// The one help data module, or nullptr before it is created and after it is destroyed.
extern TDataModuleHelp* DataModuleHelp;

// DataModuleHelp->Lang, or nullptr while there is no help data module.
TLang* GetLang();
