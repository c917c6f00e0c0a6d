/*
 * Tests the help data module: the items of its popup menu, the globals it publishes while alive,
 * the help item's dependence on a help file beside the test program, the web and mail links, the
 * about box and translation from a language file. TShellRecorder collects the URLs the module
 * hands to the shell, and TExceptionHandlerScope collects the messages that reach the
 * application's error handler. Only the first module constructed becomes DataModuleHelp, and the
 * global goes back to null once no module is alive.
 */
#include "DialogTestSupport.h"
#include "ExceptionHandler.h"
#include "FoundationTestSupport.h"
#include "UniAboutDlg.h"
#include "dmHelp2.h"
#include "xLang2009.h"
#include "xUtils.h"

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A product name of this test run, so its help file beside the test program is its own.
struct TProgramName {
    // The default member initialiser saves the old name before the constructor body overwrites it.
    // The destructor restores that name for later tests.
    QString previous = ProgramName;
    explicit TProgramName(const QString& name) { ProgramName = name; }
    ~TProgramName() { ProgramName = previous; }
};

} // namespace

TEST(DataModuleHelp, MenuItems)
{
    TDataModuleHelp module;
    QStringList texts, names;
    for (QAction* a : module.pmHelp->actions()) {
        texts << a->text();
        names << a->objectName();
    }
    // Separators come back with empty text and empty object names.
    EXPECT_EQ(texts, QStringList({"Help", "Language", "", "Contact Us", "Web Site", "", "About"}));
    EXPECT_EQ(names, QStringList({"miHelp", "miLang", "", "miWriteUs", "miWebSite", "", "miAbout"}));
    EXPECT_TRUE(module.pmHelp->actions().at(2)->isSeparator());
    EXPECT_TRUE(module.pmHelp->actions().at(5)->isSeparator());
    EXPECT_EQ(module.miHelp->shortcut(), QKeySequence(Qt::Key_F1));
    // With no languages loaded, the language item is hidden and its submenu is empty.
    EXPECT_FALSE(module.miLang->isVisible());
    ASSERT_NE(module.miLang->menu(), nullptr);
    EXPECT_TRUE(module.miLang->menu()->actions().isEmpty());
    for (QAction* a : {module.miHelp, module.miWriteUs, module.miWebSite, module.miAbout})
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
}

TEST(DataModuleHelp, GlobalsAndLanguageFolder)
{
    // Precondition: no module from an earlier test is still alive.
    ASSERT_EQ(DataModuleHelp, nullptr);
    EXPECT_EQ(GetLang(), nullptr);
    {
        TDataModuleHelp module;
        EXPECT_EQ(DataModuleHelp, &module);
        EXPECT_EQ(GetLang(), module.Lang.get());
        EXPECT_EQ(module.Lang->LangPath, GetExeFolder() + "Lang/");
        EXPECT_FALSE(module.Lang->IsLanguageLoaded());
        // A second module does not take over the global from the first.
        TDataModuleHelp second;
        EXPECT_EQ(DataModuleHelp, &module);
    }
    EXPECT_EQ(DataModuleHelp, nullptr);
    EXPECT_EQ(GetLang(), nullptr);
}

TEST(DataModuleHelp, HelpItemAndF1FollowTheHelpFile)
{
    // The process id makes the help file name unique to this run.
    TProgramName name(QStringLiteral("KelvaroHelpTest%1").arg(getpid()));
    const QString chm = GetExeFolder() + ProgramName + ".chm";
    EXPECT_EQ(TDataModuleHelp::HelpFileName(), chm);
    // Each pass first removes the file, then creates an empty one only in the case where it should
    // be present.
    for (bool present : {false, true}) {
        QFile::remove(chm);
        if (present) {
            QFile f(chm);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        TShellRecorder shell;
        TDataModuleHelp module;
        EXPECT_EQ(module.miHelp->isVisible(), present);
        EXPECT_EQ(module.miHelp->isEnabled(), present);

        QMainWindow main;
        main.addActions(module.pmHelp->actions());
        main.show();
        main.activateWindow();
        QApplication::processEvents();
        PressKey(&main, Qt::Key_F1); // a sent key press goes through the shortcut map first
        // With the file present, F1 hands the shell the file's URL; without it, nothing is opened.
        EXPECT_EQ(shell.urls, present
                                  ? QStringList({QString::fromLatin1(QUrl::fromLocalFile(chm).toEncoded())})
                                  : QStringList())
            << present;
    }
    QFile::remove(chm);
}

TEST(DataModuleHelp, LinksOpenTheCompanyEndpoints)
{
    TProgramName name("Kelvaro");
    TShellRecorder shell;
    QStringList errors;
    TExceptionHandlerScope scope([&](const QString& m) { errors << m; });
    TDataModuleHelp module;
    module.miWebSite->trigger();
    module.miWriteUs->trigger();
    EXPECT_EQ(shell.urls, QStringList({"https://www.example.com/Kelvaro/",
                                       "mailto:support@example.com?subject=Kelvaro"}));

    // HelpLinks is a mutable global. The saved copy is restored before the checks so that a
    // failing check cannot leak the changed links into other tests.
    const THelpLinks saved = HelpLinks();
    HelpLinks().WebAddress = "https://tools.example.org/";
    HelpLinks().SupportMail = "help@example.org";
    // A name containing a space shows it being percent-encoded in both the web and the mail URL.
    ProgramName = "Kelvaro Beta";
    shell.urls.clear();
    module.miWebSite->trigger();
    module.miWriteUs->trigger();
    HelpLinks() = saved;
    EXPECT_EQ(shell.urls, QStringList({"https://tools.example.org/Kelvaro%20Beta/",
                                       "mailto:help@example.org?subject=Kelvaro%20Beta"}));
    EXPECT_TRUE(errors.isEmpty());

    // The shell's failure leaves the click handler and reaches the application's handler, naming what
    // could not be started and the address, which the user can copy.
    shell.succeed = false;
    // Called directly, the click handler lets EOSError out. Triggered through the action, the
    // error reaches the collecting handler instead.
    EXPECT_THROW(module.miWebSiteClick(), EOSError);
    module.miWebSite->trigger();
    module.miWriteUs->trigger();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(
        "No web browser could be started to open this address:\nhttps://www.example.com/Kelvaro%20Beta/\n"))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(
        "No mail program could be started to write to this address:\nsupport@example.com\n"))
        << errors[1].toStdString();
    // The messages do not carry the generic OS-function wording.
    for (const QString& e : errors)
        EXPECT_FALSE(e.contains("OS function")) << e.toStdString();
}

TEST(DataModuleHelp, AboutItemShowsTheAboutBox)
{
    TDataModuleHelp module;
    bool shown = false;
    // The callback runs when the modal dialog opens, and Escape closes it so that trigger can
    // return.
    WhenModal([&](QWidget* w) {
        shown = qobject_cast<TUniAboutDlg*>(w) != nullptr;
        PressKey(w, Qt::Key_Escape);
    });
    module.miAbout->trigger();
    EXPECT_TRUE(shown);
}

TEST(DataModuleHelp, LanguageItemTranslatesTheMainWindowAndTheMenu)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("deutsch.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A CRLF file that declares its encoding. It holds a caption for the main window and texts for
    // two menu items; the non-ASCII byte must be decoded by the declared encoding.
    f.write("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<Forms>\r\n"
            "<Form Name=\"MainWindow\" Caption=\"Hauptfenster\" />\r\n"
            "<Form Name=\"DataModuleHelp\"><Control Name=\"miAbout\" text=\"\xdc\x62\x65r\" />"
            "<Control Name=\"miWebSite\" text=\"Webseite\" /></Form>\r\n</Forms>\r\n");
    f.close();
    TDataModuleHelp module;
    // Replaced so that languages are looked up in the temporary folder.
    module.Lang = std::make_unique<TLang>(dir.path());
    QMainWindow main;
    main.setObjectName("MainWindow");
    main.setWindowTitle("Kelvaro");
    QAction item;
    item.setObjectName("miDeutsch");
    // The item named miDeutsch loads deutsch.xml, and the language is then reported as "Deutsch".
    module.LangClick(&item);
    EXPECT_EQ(module.Lang->Language(), "Deutsch");
    EXPECT_EQ(main.windowTitle(), "Hauptfenster");
    EXPECT_EQ(module.miAbout->text(), QString::fromUtf8("\xc3\x9c"
                                                        "ber"));
    EXPECT_EQ(module.miWebSite->text(), "Webseite");
    // miWriteUs has no entry in the file, so it keeps its English text.
    EXPECT_EQ(module.miWriteUs->text(), "Contact Us");
}
