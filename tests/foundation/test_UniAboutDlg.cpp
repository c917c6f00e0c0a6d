/*
 * Tests the about dialog. It checks the version text read from an executable and its two-part
 * short form, then the label texts and styling. It also checks modal showing with the
 * application's display name as title, link clicks handed to TShellRecorder, error reporting when
 * opening fails, and a saved screenshot. The helpers build the expected version from the build
 * macros and send a raw press and release to a widget.
 */
#include "DialogTestSupport.h"
#include "ExceptionHandler.h"
#include "FoundationTestSupport.h"
#include "UniAboutDlg.h"
#include "cmDialog.h"
#include "xUtils.h"

#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString BuildVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QString::number(KELVARO_VERSION_MAJOR), QString::number(KELVARO_VERSION_MINOR),
             QString::number(KELVARO_VERSION_PATCH), QString::number(KELVARO_VERSION_TWEAK));
}

// Sends a left press and then a release at (2,2) straight to the widget, so a label sees a full
// click without real input; the release reports no buttons held.
void Click(QWidget* w)
{
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST(UniAboutDlg, VersionText)
{
    const QString own = QCoreApplication::applicationFilePath();
    // The test binary carries the build version, and a symlink to it gives the same text, while a
    // shell binary, a copy, a missing path and an empty path each give "-".
    EXPECT_EQ(GetVersionText(own), BuildVersion());
    QTemporaryDir dir;
    const QString link = dir.filePath("kelvaro-link");
    ASSERT_TRUE(QFile::link(own, link));
    EXPECT_EQ(GetVersionText(link), BuildVersion()); // the same file under another name
    QFile::copy(own, dir.filePath("copy"));
    for (const QString& other :
         {QStringLiteral("/bin/sh"), dir.filePath("copy"), dir.filePath("missing"), QString()})
        EXPECT_EQ(GetVersionText(other), "-") << other.toStdString();

    const struct {
        const char* version;
        const char* shortVersion;
    } cases[] = {{"2.5.0.0", "2.5"}, {"1.0.1.4", "1.0"}, {"-", "-"}, {"7", "7"}, {"3.1", "3.1"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(TUniAboutDlg::ShortVersion(c.version), c.shortVersion) << c.version;
}

TEST(UniAboutDlg, TextsOfTheBox)
{
    // A default dialog reads the running executable, so the version label shows the build's
    // major.minor.
    TUniAboutDlg dlg;
    const QString major = QString::number(KELVARO_VERSION_MAJOR),
                  minor = QString::number(KELVARO_VERSION_MINOR);
    const struct {
        QLabel* label;
        QString text;
    } cases[] = {
        {dlg.lblVerCaption, "Version:"},
        {dlg.lbVersion, "Version  " + major + "." + minor},
        {dlg.lblHome, "Home:"},
        {dlg.lbSite, "www.example.com"},
        {dlg.Label1, "Do you have an  excellent idea for the product?"},
        {dlg.Label2, "Want any feature to be added?"},
        {dlg.Label3, "Need a friendly advice?"},
        {dlg.Label4, "Contact us any time"},
        {dlg.lbWrite, "support@example.com"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.label->text(), c.text) << c.label->objectName().toStdString();
    EXPECT_TRUE(dlg.lbVersion->font().bold());
    EXPECT_TRUE(dlg.Label4->font().bold());
    // Both link labels are underlined and painted blue.
    for (QLabel* link : {static_cast<QLabel*>(dlg.lbSite), static_cast<QLabel*>(dlg.lbWrite)}) {
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
    EXPECT_EQ(dlg.bnClose->text(), "&Close");
    EXPECT_TRUE(dlg.bnClose->isDefault());
    EXPECT_FALSE(dlg.img1->pixmap().isNull());
    EXPECT_EQ(dlg.windowTitle(), "About");
    // None of the title-bar close, minimize or maximize hints may be set.
    EXPECT_FALSE(dlg.windowFlags() &
                 (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    // Built for an executable without version data, the label falls back to "-".
    TUniAboutDlg unversioned(nullptr, "/bin/sh");
    EXPECT_EQ(unversioned.lbVersion->text(), "Version  -");
}

TEST(UniAboutDlg, ShownModallyWithTheApplicationTitle)
{
    // The display name is saved here and restored after the loop, so later tests see the old
    // value.
    const QString oldTitle = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName("Kelvaro Test");
    // Escape and Return each end the dialog with mrOk.
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        QString title;
        int result = -1;
        // Registered before ShowAboutDialog and given the dialog widget, this records the title,
        // hooks finished to capture the result, and presses the key.
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            auto* dlg = qobject_cast<TUniAboutDlg*>(w);
            ASSERT_NE(dlg, nullptr);
            QObject::connect(dlg, &QDialog::finished, [&](int r) { result = r; });
            PressKey(w, key);
        });
        ShowAboutDialog();
        EXPECT_EQ(title, "Kelvaro Test");
        EXPECT_EQ(result, mrOk) << key;
    }
    QGuiApplication::setApplicationDisplayName(oldTitle);
}

TEST(UniAboutDlg, LinksOpenThroughTheShell)
{
    // TShellRecorder collects each URL the dialog asks to open, and its succeed flag decides the
    // outcome; messages passed to the exception handler are collected in errors.
    TShellRecorder shell;
    QStringList errors;
    TExceptionHandlerScope scope([&](const QString& m) { errors << m; });
    TUniAboutDlg dlg;
    Click(dlg.lbSite);
    Click(dlg.lbWrite);
    // The site opens as an https address and the mail label as a mailto address, in click order.
    EXPECT_EQ(shell.urls, QStringList({"https://www.example.com", "mailto:support@example.com"}));
    EXPECT_TRUE(errors.isEmpty());

    shell.succeed = false; // the desktop refuses: the error reaches the application's handler
    Click(dlg.lbSite);
    // The single error message starts with the fixed text, followed by the address on its own
    // line.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("No web browser could be started to open this address:\n"
                                          "https://www.example.com\n"))
        << errors.first().toStdString();
}

TEST(UniAboutDlg, Screenshot)
{
    // The display name is set before the dialog is built, so the shot shows that title.
    QGuiApplication::setApplicationDisplayName("Kelvaro");
    TUniAboutDlg dlg;
    dlg.show();
    QApplication::processEvents();
    const QString path = SaveScreenshot(&dlg, QStringLiteral("about.png"));
    ASSERT_FALSE(path.isEmpty());
    // The saved image has the dialog's size, so the grab covers the whole window.
    EXPECT_EQ(QImage(path).size(), dlg.size());
}
