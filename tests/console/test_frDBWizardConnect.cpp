// The connection wizard page in the wizard the Add command runs, on a new SQL Server connection object,
// against the TDS test server through the real ODBC driver, with server enumeration pointed at a Browser
// responder on the loopback address.
#include "ConsoleTestSupport.h"
#include "DialogTestSupport.h"

#include "CatalogServer.h"
#include "MSSQLConnectProp.h"
#include "MSSQLServerList.h"
#include "TdsBrowser.h"
#include "cmWizard.h"
#include "frDBWizardConnect.h"
#include "xXML.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QUdpSocket>

using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

class WizardConnectPage : public TConsoleTest {
protected:
    WizardConnectPage()
    {
        Server.AddDatabase("shop");
        Server.Start();
        // The test server first (its name is one a user can connect to), then one that is only listed.
        Browser.AddInstance({Server.ServerName().toStdString(), "MSSQLSERVER", "", Server.Port()});
        Browser.AddInstance({"ZETA", "REPORTS", "", 50001});
        Browser.Start();
        TServerEnumSettings& s = ServerEnumSettings();
        s.BrowserAddress = QHostAddress(QHostAddress::LocalHost);
        s.BrowserPort = Browser.Port();
        s.TimeoutMs = 5000;
        StartProjectData();
        Props = ConnectPropertiesClass->Create();
    }

    TxmlNode* ConnectScheme() const { return Data->XML()->FindNode("connect"); }

    // The wizard set up on its first page, as it is before it shows itself.
    void Start()
    {
        Wizard = WizardClass.Create();
        Wizard->Build(ConnectScheme());
        ASSERT_TRUE(Wizard->Execute(Props.get()));
        Page = qobject_cast<TDBWizardConnectFrame*>(Wizard->CurrentFrame());
        ASSERT_NE(Page, nullptr);
    }

    // The wizard that showed itself modally as W, with Page set to its connect page; nullptr (and a
    // failure) when W is not one on that page.
    TCustomWizard* Shown(QWidget* W)
    {
        auto* wizard = qobject_cast<TCustomWizard*>(W);
        Page = wizard ? qobject_cast<TDBWizardConnectFrame*>(wizard->CurrentFrame()) : nullptr;
        EXPECT_NE(Page, nullptr);
        return Page ? wizard : nullptr;
    }

    // Server, login, password and Windows authentication as the object holds them.
    QString Stored() const
    {
        return QStringLiteral("%1|%2|%3|%4")
            .arg(Props->Server(), Props->Login(), Props->Password(),
                 Props->WinAuthentication() ? QStringLiteral("win") : QStringLiteral("sql"));
    }
    QString Enabled() const
    {
        QString s;
        for (QWidget* w :
             {static_cast<QWidget*>(Page->lbSourceLogin), static_cast<QWidget*>(Page->edLogin),
              static_cast<QWidget*>(Page->lbSourcePassword), static_cast<QWidget*>(Page->edPassword),
              static_cast<QWidget*>(Page->bnTestSource), static_cast<QWidget*>(Page->edServerName)})
            s += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }
    QStringList Items(const QComboBox* Combo) const
    {
        QStringList items;
        for (int i = 0; i < Combo->count(); ++i)
            items << Combo->itemText(i);
        return items;
    }

    TCatalogServer Server;
    kelvaro::tds::BrowserResponder Browser;
    std::unique_ptr<TDBConnectProperties> Props;
    std::unique_ptr<TCustomWizard> Wizard;
    TDBWizardConnectFrame* Page = nullptr;
};

TEST_F(WizardConnectPage, AddingAServerShowsTheFirstServerFoundAndStartStoresThePage)
{
    const QString first = Server.ServerName();
    QMainWindow main; // with a main window the wizard shows itself modally
    main.show();
    WhenModal([&](QWidget* w) {
        auto* wizard = Shown(w);
        ASSERT_NE(wizard, nullptr);
        EXPECT_EQ(Items(Page->edServerName), QStringList({first, "ZETA\\REPORTS"}));
        EXPECT_EQ(Page->edServerName->currentText(), first);
        EXPECT_EQ(Props->Server(), QString()); // proposed, not yet stored
        EXPECT_EQ(Page->edLogin->text(), QString());
        EXPECT_EQ(Page->edPassword->text(), QString());
        EXPECT_EQ(Page->edPassword->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(Page->cbWinAuth->isChecked());
        EXPECT_EQ(Page->cbWinAuth->text(), "Windows authentication");
        EXPECT_EQ(Enabled(), "111111");
        EXPECT_TRUE(Page->isVisible());
        EXPECT_FALSE(Page->edDatabase->isVisible());
        EXPECT_FALSE(Page->lbl1->isVisible());
        EXPECT_EQ(Page->edDatabase->currentText(), "edDatabase");
        EXPECT_EQ(Page->Label1->text(), "Description");
        EXPECT_FALSE(Page->Image->pixmap().isNull());

        Page->edLogin->setFocus();
        TypeText(Page->edLogin, QString::fromLatin1(TestLogin));
        TypeText(Page->edPassword, QStringLiteral("secret"));
        EXPECT_FALSE(SaveScreenshot(wizard, QStringLiteral("connect-page.png")).isEmpty());
        wizard->bnFinish->click();
    });
    EXPECT_TRUE(Data->RunWizard(ConnectScheme(), Props.get()));
    EXPECT_EQ(Stored(), first + "|kelvaro|secret|sql");
    EXPECT_TRUE(Props->StorePassword());
    EXPECT_EQ(Props->GetDatabase(), QString());
    EXPECT_EQ(Browser.RequestsAnswered(), 1);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

// Start refuses what cannot make a connection, saying what to enter; the wizard stays open with the
// control to fill focused, and the object keeps what was typed. Typing itself is never refused.
TEST_F(WizardConnectPage, StartRefusesABlankServerNameAndAMissingLogin)
{
    const QString name = Server.ServerName();
    const QString noServer = QStringLiteral("Enter a server name.");
    const QString noLogin = QStringLiteral("Enter a login, or tick Windows authentication.");
    QMainWindow main;
    main.show();
    WhenModal([&](QWidget* w) {
        auto* wizard = Shown(w);
        ASSERT_NE(wizard, nullptr);
        const struct {
            QString server, login;
            bool winAuth;
            QString message;
            QWidget* focus;
        } cases[] = {
            {QString(), QStringLiteral("sa"), false, noServer, Page->edServerName},
            {QStringLiteral(" "), QStringLiteral("sa"), false, noServer, Page->edServerName},
            {QStringLiteral("\t  "), QString(), true, noServer, Page->edServerName},
            {name, QString(), false, noLogin, Page->edLogin},
            {name, QStringLiteral("  "), false, noLogin, Page->edLogin},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message.toStdString() + " [" + c.server.toStdString() + "|" +
                         c.login.toStdString() + "]");
            Errors.clear();
            Page->edServerName->setEditText(c.server);
            Page->edLogin->clear();
            TypeText(Page->edLogin, c.login);
            if (Page->cbWinAuth->isChecked() != c.winAuth)
                Page->cbWinAuth->click();
            EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
            wizard->bnFinish->click();
            EXPECT_EQ(Errors, QStringList{c.message});
            EXPECT_TRUE(wizard->isVisible());
            EXPECT_EQ(wizard->focusWidget() == c.focus || c.focus->isAncestorOf(wizard->focusWidget()), true);
            EXPECT_EQ(Props->Server(), c.server);
        }
        // Windows authentication needs no login.
        Errors.clear();
        Page->edServerName->setEditText(name);
        Page->cbWinAuth->click();
        wizard->bnFinish->click();
    });
    EXPECT_TRUE(Data->RunWizard(ConnectScheme(), Props.get()));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(Stored(), name + "|  ||win");
}

TEST_F(WizardConnectPage, WindowsAuthenticationDisablesTheLoginAndIsStored)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Recomputing the buttons shows in the Start button, which the object always allows.
    Wizard->bnFinish->setEnabled(false);
    Page->cbWinAuth->click();
    EXPECT_EQ(Enabled(), "000011");
    EXPECT_EQ(Stored(), Server.ServerName() + "||" + "|win");
    EXPECT_TRUE(Wizard->bnFinish->isEnabled());

    Page->cbWinAuth->click();
    EXPECT_EQ(Enabled(), "111111");
    EXPECT_EQ(Stored(), Server.ServerName() + "|||sql");
    EXPECT_FALSE(Page->edDatabase->isVisibleTo(Wizard.get()));

    // Loading an object with Windows authentication on disables the login without storing anything.
    Wizard.reset();
    Props = ConnectPropertiesClass->Create();
    Props->SetServer(QStringLiteral("db01"));
    Props->SetLogin(QStringLiteral("kept"));
    Props->SetWinAuthentication(true);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Page->cbWinAuth->isChecked());
    EXPECT_EQ(Enabled(), "000011");
    EXPECT_EQ(Page->edLogin->text(), "kept");
    EXPECT_EQ(Stored(), "db01|kept||win");
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(WizardConnectPage, TypingTheServerOrLoginStoresEveryMappedPropertyThePasswordWaits)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Page->edServerName->setEditText(QString());
    TypeText(Page->edServerName->lineEdit(), QStringLiteral("db"));
    EXPECT_EQ(Stored(), "db|||sql");
    TypeText(Page->edPassword, QStringLiteral("pw"));
    EXPECT_EQ(Stored(), "db|||sql");
    TypeText(Page->edLogin, QStringLiteral("sa"));
    EXPECT_EQ(Stored(), "db|sa|pw|sql");

    // Picking a server from the list stores it too.
    Page->edServerName->setCurrentIndex(1);
    EXPECT_EQ(Stored(), "ZETA\\REPORTS|sa|pw|sql");
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(WizardConnectPage, TestConnectsWithoutADatabaseAndShowsTheOutcomeWithoutSecrets)
{
    const QString password = QString::fromLatin1(TestPassword);
    const QString wrong = QStringLiteral("n0t-the-pw;x");
    QUdpSocket unused; // a port with no server behind it
    ASSERT_TRUE(unused.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QString closed = QStringLiteral("127.0.0.1,%1").arg(unused.localPort());
    const struct {
        QString server, password, message;
    } cases[] = {
        {Server.ServerName(), password, "Connection test successful"},
        {Server.ServerName(), wrong, "Login failed for user 'kelvaro'."},
        {closed, password, ""}, // the driver's own text, whatever it says
    };
    Props->SetDatabase(QStringLiteral("no such database")); // a blank chooses none: this is not opened
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString() + " " + c.password.toStdString());
        Messages.clear();
        Page->edServerName->setEditText(c.server);
        Page->edLogin->setText(QString::fromLatin1(TestLogin));
        Page->edPassword->setText(c.password);
        Page->bnTestSource->click();
        ASSERT_EQ(Messages.size(), 1);
        if (!c.message.isEmpty())
            EXPECT_TRUE(Messages[0].contains(c.message)) << Messages[0].toStdString();
        else
            EXPECT_FALSE(Messages[0].contains("successful")) << Messages[0].toStdString();
        EXPECT_FALSE(Messages[0].contains(c.password)) << Messages[0].toStdString();
        for (const char* key : {"PWD=", "UID=", "DRIVER=", "SERVER="})
            EXPECT_FALSE(Messages[0].contains(QLatin1String(key), Qt::CaseInsensitive))
                << Messages[0].toStdString();
        // Saved before the attempt, and left disconnected.
        EXPECT_EQ(Props->Server(), c.server);
        EXPECT_EQ(Props->Password(), c.password);
        EXPECT_FALSE(Props->Connected());
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(WizardConnectPage, TheServerListIsFetchedOncePerPageAndKeepsTheTypedText)
{
    Props->SetServer(QStringLiteral("typed,1500"));
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Browser.RequestsAnswered(), 0); // a server is set: nothing to propose
    EXPECT_FALSE(Page->Servers().has_value());
    EXPECT_EQ(Page->edServerName->currentText(), "typed,1500");

    for (int i = 0; i < 2; ++i) {
        Page->edServerName->showPopup();
        Page->edServerName->hidePopup();
        EXPECT_EQ(Browser.RequestsAnswered(), 1);
        EXPECT_EQ(Items(Page->edServerName), QStringList({Server.ServerName(), "ZETA\\REPORTS"}));
        EXPECT_EQ(Page->edServerName->currentText(), "typed,1500");
        EXPECT_EQ(Props->Server(), "typed,1500");
    }
    // Loading the page again does not ask anew.
    Page->Load();
    EXPECT_EQ(Browser.RequestsAnswered(), 1);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(WizardConnectPage, NoServerFoundLeavesTheServerEmpty)
{
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ServerEnumSettings().BrowserPort = silent.localPort();
    ServerEnumSettings().TimeoutMs = 200;
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Page->Servers(), QStringList());
    EXPECT_EQ(Page->edServerName->count(), 0);
    EXPECT_EQ(Page->edServerName->currentText(), QString());
    EXPECT_EQ(Stored(), "|||sql");
}

class TNotAConnection : public TCustomProperties {
    Q_OBJECT
};

TEST_F(WizardConnectPage, AnotherSettingsObjectIsRefused)
{
    TNotAConnection other;
    Wizard = WizardClass.Create();
    Wizard->Build(ConnectScheme());
    try {
        Wizard->Execute(&other);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid class typecast");
    }
}

} // namespace

#include "test_frDBWizardConnect.moc"
