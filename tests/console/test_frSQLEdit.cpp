// The SQL editor tab on real widgets (offscreen), opened as the main window opens it (through the class
// registry, on a tree item), running statements against the TDS test server through the SQL Server
// connection: F9, the status bar, the history, failures, the rest of a batch, the "load them all?"
// question, NULLs, the connection's state, several tabs, and a screenshot.
#include "CatalogServer.h"
#include "ConsoleTestSupport.h"
#include "DialogTestSupport.h"
#include "ShopFixture.h"

#include "DBProducer.h"
#include "MSSQLConnectProp.h"
#include "SpTBXDialogs.h"
#include "frData.h"
#include "frSQLEdit.h"
#include "frSQLEditor.h"
#include "frSQLHistory.h"
#include "xVTSkin.h"
#include "xXML.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

// Delivers a key press to the shortcut map first, as the keyboard does (QtTest's own route).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false,
                                               ushort count = 1);

using kelvaro::dbtest::AddServerElement;
using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

// A key typed on the keyboard: to the focused widget, through the shortcut map first.
void KeyClick(int Key, const QString& Text = QString())
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    if (qt_sendShortcutOverrideEvent(target, 0, Key, Qt::NoModifier, Text))
        return;
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
    QApplication::sendEvent(target, &release);
}

void Type(const QString& Text)
{
    for (const QChar c : Text) {
        if (c == u'\n')
            KeyClick(Qt::Key_Return, QStringLiteral("\r"));
        else
            KeyClick(c.toUpper().unicode(), QString(c));
    }
}

class TSQLEditTest : public TConsoleTest {
protected:
    TSQLEditTest()
    {
        Server.AddDatabase("shop");
        Server.Run("shop", R"(
CREATE TABLE [dbo].[customer] (
  [id] int NOT NULL PRIMARY KEY,
  [name] nvarchar(50) NOT NULL,
  [city] nvarchar(40) NULL,
  [credit] decimal(10,2) NULL
)
GO
INSERT INTO [dbo].[customer] VALUES (1, N'Åsa Öberg', N'Malmö', 1200.50)
GO
INSERT INTO [dbo].[customer] VALUES (2, N'Jürgen Groß', NULL, NULL)
GO
INSERT INTO [dbo].[customer] VALUES (3, N'Zoë Ølstykke', N'København', 75.00)
GO
INSERT INTO [dbo].[customer] VALUES (4, N'山田 太郎', N'東京', NULL)
)");
        Server.Start();
        StartProjectData();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

        AddServerElement(Server.ServerName(), QString::fromLatin1(TestLogin),
                         QString::fromLatin1(TestPassword));
        Servers = TServerProducer(nullptr).Build();
        ServerItem = Servers->GetItem(0);
        Databases = CreateDataProducer(QStringLiteral("database"), ServerItem)->Build();
        for (const IDataItemPtr& item : *Databases)
            if (item->Caption() == QStringLiteral("shop"))
                ShopItem = item;

        Tabs.resize(1000, 700);
        Tabs.show();
        QApplication::setActiveWindow(&Tabs);
    }

    ~TSQLEditTest() override { QLocale::setDefault(QLocale::c()); }

    TSQLEditFrame* OpenTab(const IDataItemPtr& Item) { return OpenSQLEditTab(Tabs, Item); }

    // Focuses the tab's editor and gives it the text as typed keys.
    static void Focus(TSQLEditFrame* Frame)
    {
        Frame->Editor->Editor->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), Frame->Editor->Editor);
    }

    static QStringList History(TSQLEditFrame* Frame)
    {
        QStringList result;
        for (int i = 0; i < Frame->HistoryFrame->Count(); ++i)
            result << Frame->HistoryFrame->Node(i).SQL;
        return result;
    }

    static int GridRows(TSQLEditFrame* Frame)
    {
        return Frame->DataFrame->Data() ? Frame->DataFrame->Data()->RecordCount() : -1;
    }

    static void Publish(const char* Subject, TDBConnectProperties* Props)
    {
        Bus->Publish(QString::fromLatin1(Subject), ObjectToVariant(Props));
    }

    TCatalogServer Server;
    std::unique_ptr<cmProducer::TDataList> Servers;
    std::unique_ptr<cmProducer::TDataList> Databases;
    IDataItemPtr ServerItem;
    IDataItemPtr ShopItem;
    QTabWidget Tabs;
    QStringList Questions;
    // Every skinned dialog, once asked to answer: its question recorded, then answered.
    TDialogAnswerer Answerer{[this](TSpTBXDialog* dialog) { Questions << dialog->lbMessage->text(); }};
};

TEST_F(TSQLEditTest, F9InTheEditorRunsTheTextAndShowsTheResultCountTimeAndHistory)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    EXPECT_EQ(Tabs.tabText(0), QStringLiteral("SQL Editor: shop"));
    EXPECT_TRUE(tab->HoldsUserWork());
    Focus(tab);
    Type(QStringLiteral("select [name], [city]\nfrom [customer]\nwhere [id] < 4"));
    const QString sql = tab->Editor->SQL();
    KeyClick(Qt::Key_F9);

    EXPECT_EQ(GridRows(tab), 3);
    EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("Åsa Öberg"));
    EXPECT_EQ(tab->liCount->text(), QStringLiteral("3"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d+:\\d\\d$")).match(tab->liTime->text()).hasMatch())
        << tab->liTime->text().toStdString();
    EXPECT_EQ(History(tab), QStringList({sql}));
    EXPECT_EQ(tab->Editor->SQL(), sql);
    // The editor's popup offers the toolbar's commands.
    EXPECT_EQ(tab->pmEditor->actions().first(), tab->miExecute);
    EXPECT_TRUE(Messages.isEmpty() && Errors.isEmpty()) << (Messages + Errors).join(u'\n').toStdString();
}

TEST_F(TSQLEditTest, BlankTextDoesNothingAndAFailingStatementKeepsThePreviousResult)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    tab->ExecuteSQL(QStringLiteral(" \r\n\t "));
    EXPECT_EQ(GridRows(tab), -1);
    EXPECT_EQ(tab->HistoryFrame->Count(), 0);
    EXPECT_EQ(tab->liCount->text(), QString());
    EXPECT_EQ(tab->liTime->text(), QString());

    const QString good = QStringLiteral("select * from [customer]");
    tab->ExecuteSQL(good);
    ASSERT_EQ(GridRows(tab), 4);
    const QString time = tab->liTime->text();
    const QString bad = QStringLiteral("  select * from [nowhere]\n");
    tab->ExecuteSQL(bad);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].contains(QStringLiteral("nowhere"))) << Messages[0].toStdString();
    EXPECT_EQ(GridRows(tab), 4);
    EXPECT_EQ(tab->liCount->text(), QStringLiteral("4"));
    EXPECT_EQ(tab->liTime->text(), time);
    EXPECT_EQ(History(tab), QStringList({bad, good}));

    // The same text again moves to the top; one differing in case is another entry.
    tab->ExecuteSQL(good);
    tab->ExecuteSQL(good.toUpper());
    EXPECT_EQ(History(tab), QStringList({good.toUpper(), good, bad}));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(TSQLEditTest, TheCountIsTheRowsInTheGridWhicheverWayTheLoadQuestionIsAnswered)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    Answerer.Answer(QStringLiteral("Cancel"));
    tab->ExecuteSQL(QStringLiteral("GENERATE 5000 ROWS (i int)"));
    EXPECT_EQ(tab->liCount->text(), QStringLiteral("1,001"));
    Answerer.Answer(QStringLiteral("OK"));
    tab->ExecuteSQL(QStringLiteral("GENERATE 12345 ROWS (i int, s nvarchar(10))"));
    EXPECT_EQ(tab->liCount->text(), QStringLiteral("12,345"));
    EXPECT_EQ(Questions, QStringList(2, QStringLiteral("Too many records. Do you want to load them all?")));
}

// The grid shows a batch's first result set; the statements after it run to their end, and the error of a
// later one is shown with the server's text, whatever came between.
TEST_F(TSQLEditTest, TheStatementsAfterTheFirstResultSetRunAndTheirErrorIsShown)
{
    const struct {
        const char* Name;
        const char* SQL;
        const char* Database; // the session's database after the run
        int Customers;        // rows of the server's customer table after the run
    } cases[] = {
        {"after rows", "select 1 as one; select * from nowhere", "shop", 4},
        {"after rows and a row count",
         "select 1 as one; insert into [customer] values (5, N'Late', NULL, NULL); select * from nowhere",
         "shop", 5},
        {"after a USE", "select 1 as one; use master; select * from nowhere", "master", 4},
        {"after a later result set", "select 1 as one; select * from [customer]; select * from nowhere",
         "shop", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSQLEditFrame* tab = OpenTab(ShopItem);
        tab->Editor->SetSQL(QString::fromLatin1(c.SQL));
        tab->miExecute->trigger();
        EXPECT_EQ(Messages, QStringList{QStringLiteral("Invalid object name 'nowhere'.")});
        EXPECT_EQ(Errors, QStringList());
        ASSERT_EQ(GridRows(tab), 1);
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("1"));
        EXPECT_EQ(tab->liCount->text(), QStringLiteral("1"));
        EXPECT_EQ(tab->Session()->CurrentDatabase(), QString::fromLatin1(c.Database));
        EXPECT_EQ(Server.Tds().Query("shop", "SELECT count(*) FROM customer").rows.at(0).at(0),
                  kelvaro::tds::Value(int64_t(c.Customers)));
        // The session goes on where the batch left it.
        Messages.clear();
        tab->ExecuteSQL(QStringLiteral("SELECT DB_NAME(), @@TRANCOUNT"));
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), QString::fromLatin1(c.Database));
        EXPECT_EQ(tab->DataFrame->CellText(0, 2), QStringLiteral("0"));
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
        Server.Tds().Query("shop", "DELETE FROM customer WHERE id = 5");
        delete Tabs.widget(0);
        Messages.clear();
        Errors.clear();
    }
}

// Answering No to loading a large first result keeps its first rows in the grid; the rest of its rows are
// read and dropped, so the statements after it still run. The result (about 20 MB) is far larger than what
// the connection holds in transit, so the server is still sending it when the question is answered.
// A statement that fails after a row count, before any result set, stops nothing either: the grid shows the
// first result set that follows it, the statements after that run, and the error is shown once the batch has
// been read. The result is large, so the server is still sending it when the error reaches the driver.
TEST_F(TSQLEditTest, AStatementThatFailsBeforeTheFirstResultSetStopsNoStatementAfterIt)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    Answerer.Answer(QStringLiteral("Cancel"));
    tab->ExecuteSQL(QStringLiteral("insert into [customer] values (7, N'Seven', NULL, NULL); "
                                   "insert into [customer] values (1, N'Twice', NULL, NULL); "
                                   "GENERATE 100000 ROWS (i int, s nchar(100)); "
                                   "insert into [customer] values (8, N'Eight', NULL, NULL)"));
    EXPECT_EQ(Messages, QStringList{QStringLiteral(
                            "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object "
                            "'dbo.customer'.")});
    EXPECT_EQ(Errors, QStringList());
    EXPECT_EQ(tab->liCount->text(), QStringLiteral("1,001"));
    std::vector<int64_t> ids;
    for (const auto& row : Server.Tds().Query("shop", "SELECT id FROM customer ORDER BY id").rows)
        ids.push_back(std::get<int64_t>(row.at(0)));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 7, 8}));
    Messages.clear();
    tab->ExecuteSQL(QStringLiteral("select count(*) from [customer]"));
    EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("6"));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

// A batch whose very first statement fails runs to its end as well: the errors of its later statements are
// shown with the first, the grid shows a result set that follows, and the statements after that run. A
// large result keeps the server at work when the first error reaches the driver, as a real server may be
// on any batch: a cancel then stops the rest. The user answers No to loading a large result whole.
TEST_F(TSQLEditTest, ABatchWhoseFirstStatementFailsRunsToItsEnd)
{
    const QString duplicate = QStringLiteral(
        "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.customer'.");
    const struct {
        const char* Name;
        const char* SQL;
        QString Message;
        int Rows;                 // in the grid; -1: the grid is not looked at
        const char* Fourth;       // the first column of the grid's fourth row
        std::vector<int64_t> Ids; // of the server's customer table after the run
    } cases[] = {
        {"later statements and an error after it",
         "insert into [customer] values (1, N'Twice', NULL, NULL); "
         "insert into [customer] values (5, N'Five', NULL, NULL); select * from nowhere",
         duplicate + QStringLiteral("\nInvalid object name 'nowhere'."),
         -1,
         nullptr,
         {1, 2, 3, 4, 5}},
        {"a result set after it",
         "insert into [customer] values (1, N'Twice', NULL, NULL); select [id] from [customer] order by "
         "[id]; "
         "insert into [customer] values (6, N'Six', NULL, NULL)",
         duplicate,
         4,
         "4",
         {1, 2, 3, 4, 6}},
        {"a large result set after it, the server still sending it",
         "insert into [customer] values (1, N'Twice', NULL, NULL); GENERATE 100000 ROWS (i int, s "
         "nchar(100)); "
         "insert into [customer] values (6, N'Six', NULL, NULL); select * from nowhere",
         duplicate + QStringLiteral("\nInvalid object name 'nowhere'."),
         1001,
         "4",
         {1, 2, 3, 4, 6}},
        {"a batch of that statement alone",
         "insert into [customer] values (1, N'Twice', NULL, NULL)",
         duplicate,
         -1,
         nullptr,
         {1, 2, 3, 4}},
    };
    Answerer.Answer(QStringLiteral("Cancel"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSQLEditFrame* tab = OpenTab(ShopItem);
        tab->Editor->SetSQL(QString::fromLatin1(c.SQL));
        tab->miExecute->trigger();
        EXPECT_EQ(Messages, QStringList{c.Message});
        EXPECT_EQ(Errors, QStringList());
        if (c.Rows >= 0) {
            EXPECT_EQ(GridRows(tab), c.Rows);
            EXPECT_EQ(tab->liCount->text(), QLocale().toString(c.Rows));
            if (GridRows(tab) == c.Rows) {
                EXPECT_EQ(tab->DataFrame->CellText(3, 1), QString::fromLatin1(c.Fourth));
            }
        }
        std::vector<int64_t> ids;
        for (const auto& row : Server.Tds().Query("shop", "SELECT id FROM customer ORDER BY id").rows)
            ids.push_back(std::get<int64_t>(row.at(0)));
        EXPECT_EQ(ids, c.Ids);
        // The session is free for the next statement.
        Messages.clear();
        tab->ExecuteSQL(QStringLiteral("select count(*) from [customer]"));
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), QString::number(c.Ids.size()));
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
        Server.Tds().Query("shop", "DELETE FROM customer WHERE id > 4");
        delete Tabs.widget(0);
        Messages.clear();
        Errors.clear();
    }
}

TEST_F(TSQLEditTest, AnsweringNoToTheLoadStillRunsTheStatementsAfterTheFirstResultSet)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    Answerer.Answer(QStringLiteral("Cancel"));
    tab->ExecuteSQL(QStringLiteral("GENERATE 100000 ROWS (i int, s nchar(100)); "
                                   "insert into [customer] values (6, N'After', NULL, NULL); "
                                   "delete from [customer] where [id] = 1"));
    EXPECT_EQ(Questions, QStringList{QStringLiteral("Too many records. Do you want to load them all?")});
    EXPECT_EQ(tab->liCount->text(), QStringLiteral("1,001"));
    EXPECT_TRUE(Messages.isEmpty() && Errors.isEmpty()) << (Messages + Errors).join(u'\n').toStdString();
    std::vector<int64_t> ids;
    for (const auto& row : Server.Tds().Query("shop", "SELECT id FROM customer ORDER BY id").rows)
        ids.push_back(std::get<int64_t>(row.at(0)));
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3, 4, 6}));
    // The session is free for the next statement.
    tab->ExecuteSQL(QStringLiteral("select count(*) from [customer]"));
    EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("4"));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

// A link that breaks while the rest of a batch is read (the statements after a first result set read
// whole, or the rows of one the user chose not to load whole) is a lost session, as when it breaks under
// the first rows.
TEST_F(TSQLEditTest, ALinkThatBreaksWhileTheRestOfTheBatchIsReadIsALostSession)
{
    const QString duplicate = QStringLiteral(
        "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.customer'.");
    const QString failFirst = QStringLiteral("insert into [customer] values (1, N'Twice', NULL, NULL); ");
    const QString rows = QStringLiteral("GENERATE 50000 ROWS (i int, s nvarchar(20)) DISCONNECT AFTER %1");
    const struct {
        const char* Name;
        QString SQL;
        int Rows;       // in the grid; -1: it holds no result
        QString Failed; // the statement's error the message names besides the loss
    } cases[] = {
        {"after the first result set", QStringLiteral("select 1 as one; ") + rows.arg(20000), 1, {}},
        {"in the rest of a first result set not loaded whole", rows.arg(20000), 1001, {}},
        {"in a result set after a failed first statement", failFirst + rows.arg(20000), 1001, duplicate},
        // The first block of rows is fetched before the grid takes the result.
        {"at its first row", rows.arg(1), -1, {}},
        {"in its first block", rows.arg(500), -1, {}},
        {"at the last row of its first block", rows.arg(1023), -1, {}},
        {"at the first row after a failed first statement", failFirst + rows.arg(1), -1, duplicate},
        {"in the first block after a failed first statement", failFirst + rows.arg(500), -1, duplicate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSQLEditFrame* tab = OpenTab(ShopItem);
        Answerer.Answer(QStringLiteral("Cancel"));
        tab->Editor->SetSQL(c.SQL);
        tab->miExecute->trigger();
        const QString failed =
            c.Failed.isEmpty()
                ? QString()
                : QStringLiteral("Before that, a statement of the batch failed:\n%1\n").arg(c.Failed);
        EXPECT_EQ(
            Messages,
            QStringList{QStringLiteral("The connection to %1 was lost while your statement ran.\n%2"
                                       "It has been opened again in the database \"shop\", where it was.\n"
                                       "Whether the server ran the statement before the connection broke is "
                                       "not known: check before you run it again.\n"
                                       "Options set with SET are back to their defaults.\n"
                                       "Press F9 to run the statement again.")
                            .arg(Server.ServerName(), failed)});
        EXPECT_EQ(Errors, QStringList());
        EXPECT_EQ(GridRows(tab), c.Rows);
        EXPECT_TRUE(tab->Session()->Connected());
        // The next statement runs on the session opened again.
        Messages.clear();
        tab->ExecuteSQL(QStringLiteral("select 7 as seven"));
        EXPECT_EQ(Messages, QStringList());
        EXPECT_EQ(GridRows(tab), 1);
        delete Tabs.widget(0);
        Messages.clear();
        Errors.clear();
    }
}

// A load that breaks off midway leaves the rows copied so far in the grid: the count is theirs, not the
// previous statement's.
TEST_F(TSQLEditTest, ALoadThatBreaksOffCountsTheRowsItLeftInTheGrid)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    tab->ExecuteSQL(QStringLiteral("select * from [customer]"));
    ASSERT_EQ(tab->liCount->text(), QStringLiteral("4"));
    tab->Editor->SetSQL(QStringLiteral("GENERATE 50000 ROWS (i int, s nvarchar(20)) DISCONNECT AFTER 20000"));
    Answerer.Answer(QStringLiteral("OK"));
    tab->miExecute->trigger();
    ASSERT_EQ(Messages.size() + Errors.size(), 1) << (Messages + Errors).join(u'\n').toStdString();
    // The link broke under the statement: whether it did anything is not known, and the session is open
    // again on the database it was in.
    EXPECT_EQ(Messages.value(0),
              QStringLiteral("The connection to %1 was lost while your statement ran.\n"
                             "It has been opened again in the database \"shop\", where it was.\n"
                             "Whether the server ran the statement before the connection broke is not known: "
                             "check before you run it again.\n"
                             "Options set with SET are back to their defaults.\n"
                             "Press F9 to run the statement again.")
                  .arg(Server.ServerName()));
    EXPECT_TRUE(tab->Session()->Connected());
    const int rows = GridRows(tab);
    EXPECT_GT(rows, 1001);
    EXPECT_LE(rows, 20000);
    EXPECT_EQ(tab->liCount->text(), QLocale().toString(rows));
}

TEST_F(TSQLEditTest, ShowNullValuesSwitchesTheGridsNullDisplay)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    tab->ExecuteSQL(QStringLiteral("select [city] from [customer] where [id] = 2"));
    EXPECT_EQ(tab->DataFrame->CellText(0, 1), QString());
    EXPECT_FALSE(tab->miShowNull->isChecked());
    tab->miShowNull->trigger();
    EXPECT_TRUE(tab->DataFrame->Options().testFlag(dotShowNull));
    EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("{null}"));
    tab->miShowNull->trigger();
    EXPECT_FALSE(tab->DataFrame->Options().testFlag(dotShowNull));
}

TEST_F(TSQLEditTest, TheTabFollowsOnlyItsOwnConnectionAndKeepsTextAndHistoryWhileClosed)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    TDBConnectProperties* own = tab->Properties();
    TDBConnectProperties* other = As<IServerDataItem>(ServerItem)->GetConnect();
    ASSERT_NE(own, other);
    tab->Editor->SetSQL(QStringLiteral("select 1"));
    tab->miExecute->trigger();
    ASSERT_EQ(History(tab).size(), 1);

    auto enabled = [&] {
        // The editor itself stays enabled (its text can be selected and copied), read-only while closed.
        EXPECT_TRUE(tab->Editor->isEnabled());
        const bool e = !tab->Editor->Editor->isReadOnly();
        EXPECT_EQ(tab->Connected(), e);
        EXPECT_EQ(tab->DataFrame->View->isEnabled(), e);
        EXPECT_EQ(tab->miExecute->isEnabled(), e);
        EXPECT_EQ(tab->miShowNull->isEnabled(), e);
        EXPECT_EQ(tab->Toolbar->isEnabled(), e);
        return e;
    };
    // Another connection's messages change nothing, whatever its state.
    other->Disconnect();
    Publish("server.disconnect", other);
    EXPECT_TRUE(enabled());

    own->Disconnect();
    Publish("server.disconnect", own);
    EXPECT_FALSE(enabled());
    EXPECT_EQ(tab->Editor->EditorColor(), QColor(232, 232, 232));
    // The focus inside the tab but outside the disabled editor: F9 still finds nothing to run.
    tab->HistoryFrame->View->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), tab->HistoryFrame->View);
    KeyClick(Qt::Key_F9);
    EXPECT_EQ(History(tab).size(), 1);
    EXPECT_EQ(tab->Editor->SQL(), QStringLiteral("select 1"));

    own->Connect(QString());
    Publish("server.connect", other);
    EXPECT_FALSE(enabled());
    Publish("server.connect", own);
    EXPECT_TRUE(enabled());
    EXPECT_EQ(tab->Editor->EditorColor(), tab->palette().color(QPalette::Base));
    Focus(tab);
    KeyClick(Qt::Key_F9);
    EXPECT_EQ(GridRows(tab), 1);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

TEST_F(TSQLEditTest, StatementsRunOnASessionOfTheTabsOwnThatGoesWithTheItemsConnectionAndTheTab)
{
    const auto sessions = [this](int Expected) {
        for (int i = 0; i < 500 && Server.Tds().ActiveConnections() != Expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the server's threads close them
        return Server.Tds().ActiveConnections();
    };
    const auto databaseOf = [](TDBConnectProperties* Connection) {
        const std::unique_ptr<TDataSet> data = Connection->OpenSQL(QStringLiteral("SELECT DB_NAME()"));
        return data->Fields(0).AsString();
    };
    const struct {
        const char* Name;
        IDataItemPtr Item;
        int Open; // sessions open before the tab runs anything
    } cases[] = {
        {"server", ServerItem, 1}, // the server's (its database list was read)
        {"database", ShopItem, 2}, // and the database's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSQLEditFrame* tab = OpenTab(c.Item);
        TDBConnectProperties* item = tab->Properties();
        EXPECT_EQ(sessions(c.Open), c.Open);
        EXPECT_EQ(tab->Session(), nullptr);
        const QString database = databaseOf(item);

        tab->ExecuteSQL(QStringLiteral("USE master"));
        ASSERT_NE(tab->Session(), nullptr);
        EXPECT_NE(tab->Session(), item);
        EXPECT_EQ(sessions(c.Open + 1), c.Open + 1);
        tab->ExecuteSQL(QStringLiteral("SELECT DB_NAME()"));
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("master"));
        // The item's connection, which the tree and the object tabs use, stays where it was.
        EXPECT_EQ(databaseOf(item), database);

        // A session found lost is opened again where it was, never on the item's database, and says so;
        // the statement asked for is not run, the next one is.
        tab->Session()->CloseLost();
        tab->ExecuteSQL(QStringLiteral("SELECT 'ran'"));
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_TRUE(Messages.takeFirst().contains(QStringLiteral("opened again in the database \"master\"")));
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("master")); // the grid as it was
        EXPECT_EQ(sessions(c.Open + 1), c.Open + 1);
        tab->ExecuteSQL(QStringLiteral("SELECT DB_NAME()"));
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), QStringLiteral("master"));
        EXPECT_EQ(databaseOf(item), database);

        // It closes with the item's connection and comes back with the next run once that is open again.
        item->Disconnect();
        Publish("server.disconnect", item);
        EXPECT_FALSE(tab->Session()->Connected());
        EXPECT_EQ(sessions(c.Open - 1), c.Open - 1);
        item->Connect(QString());
        Publish("server.connect", item);
        tab->ExecuteSQL(QStringLiteral("SELECT 1"));
        EXPECT_EQ(sessions(c.Open + 1), c.Open + 1);
        // And with the tab.
        delete Tabs.widget(0);
        EXPECT_EQ(sessions(c.Open), c.Open);
    }
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

// After a lost session the tab says where it opened it again and whether a transaction was rolled back, as
// the runs before the loss left the session: failed ones too, which may have run part of their text.
TEST_F(TSQLEditTest, ALostSessionOpensAgainWhereTheRunsBeforeLeftItAndSaysWhatWasLost)
{
    const struct {
        const char* Name;
        QStringList Runs;
        QString Database;
        bool Transaction;
    } cases[] = {
        {"nothing", {}, "shop", false},
        {"USE", {"USE master"}, "master", false},
        {"BEGIN TRAN", {"BEGIN TRAN"}, "shop", true},
        {"BEGIN TRAN, COMMIT", {"BEGIN TRAN", "COMMIT"}, "shop", false},
        {"a failure in a transaction", {"BEGIN TRAN", "SELECT * FROM nowhere"}, "shop", true},
        // The driver files the server's error under class 08, as it does a broken link.
        {"a USE of no database in a transaction", {"BEGIN TRAN", "USE nowhere"}, "shop", true},
        {"a batch that fails after USE and BEGIN TRAN",
         {"USE master; BEGIN TRAN; SELECT * FROM nowhere"},
         "master",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The sessions of the case before are gone, their transactions with them.
        for (int i = 0; i < 500 && Server.Tds().ActiveConnections() > 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        TSQLEditFrame* tab = OpenTab(ShopItem);
        for (const QString& sql : QStringList{QStringLiteral("SELECT 1")} + c.Runs)
            tab->ExecuteSQL(sql);
        Messages.clear();

        tab->Session()->CloseLost();
        tab->ExecuteSQL(QStringLiteral("SELECT DB_NAME()"));
        EXPECT_EQ(Messages,
                  QStringList{
                      QStringLiteral("The connection to %1 was lost, so your statement was not run.\n"
                                     "It has been opened again in the database \"%2\", where it was.\n")
                          .arg(Server.ServerName(), c.Database) +
                      (c.Transaction ? QStringLiteral("The transaction that was open was rolled back by the "
                                                      "server: nothing done in it was kept.\n")
                                     : QString()) +
                      QStringLiteral("Options set with SET are back to their defaults.\n"
                                     "Press F9 to run the statement.")});
        tab->ExecuteSQL(QStringLiteral("SELECT DB_NAME(), @@TRANCOUNT"));
        EXPECT_EQ(tab->DataFrame->CellText(0, 1), c.Database);
        EXPECT_EQ(tab->DataFrame->CellText(0, 2), QStringLiteral("0"));
        EXPECT_EQ(Messages.size(), 1);
        delete Tabs.widget(0);
        Messages.clear();
    }
}

// A database's name on the editor's tab reads as it stands: "&" marks no shortcut letter, markup is text.
TEST_F(TSQLEditTest, TheTabReadsTheDatabaseNameAsItStands)
{
    const struct {
        QString Name;
        QString TabText; // what the tab holds
        QString Shown;   // what the tab reads
    } cases[] = {
        {"R&D", "SQL Editor: R&&D", "SQL Editor: R&D"},
        {"A&&B", "SQL Editor: A&&&&B", "SQL Editor: A&&B"},
        {"<b>x</b>", "SQL Editor: <b>x</b>", "SQL Editor: <b>x</b>"},
    };
    for (const auto& c : cases)
        Server.AddDatabase(c.Name.toStdString());
    const std::unique_ptr<cmProducer::TDataList> databases =
        CreateDataProducer(QStringLiteral("database"), ServerItem)->Build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        IDataItemPtr database;
        for (const IDataItemPtr& item : *databases)
            if (item->Caption() == c.Name)
                database = item;
        ASSERT_NE(database, nullptr);
        TSQLEditFrame* tab = OpenTab(database);
        const int index = Tabs.indexOf(tab->parentWidget());
        EXPECT_EQ(tab->Caption(), QStringLiteral("SQL Editor: ") + c.Name);
        EXPECT_EQ(Tabs.tabText(index), c.TabText);
        EXPECT_EQ(ShownTabText(Tabs.tabBar(), index), c.Shown);
    }
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

TEST_F(TSQLEditTest, F9RunsOnlyTheFocusedTabAndEachTabHasItsOwnHistory)
{
    TSQLEditFrame* first = OpenTab(ServerItem);
    TSQLEditFrame* second = OpenTab(ShopItem);
    EXPECT_EQ(Tabs.tabText(0), QStringLiteral("SQL Editor"));
    EXPECT_TRUE(first->Accept(ServerItem, nullptr));
    EXPECT_FALSE(first->Accept(ShopItem, nullptr));
    EXPECT_TRUE(second->Accept(ShopItem, nullptr));

    first->Editor->SetSQL(QStringLiteral("select 1"));
    second->Editor->SetSQL(QStringLiteral("select 2"));
    Focus(second);
    KeyClick(Qt::Key_F9);
    Tabs.setCurrentIndex(0);
    Focus(first);
    KeyClick(Qt::Key_F9);
    KeyClick(Qt::Key_F9);
    EXPECT_EQ(History(first), QStringList({"select 1"}));
    EXPECT_EQ(History(second), QStringList({"select 2"}));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

TEST_F(TSQLEditTest, DoubleClickInTheHistoryPutsTheStatementBackIntoTheEditor)
{
    TSQLEditFrame* tab = OpenTab(ShopItem);
    for (const char* sql : {"select 1", "select 2\nunion select 3", "select 4"})
        tab->ExecuteSQL(QString::fromLatin1(sql));
    TSQLHistoryFrame* history = tab->HistoryFrame;
    history->View->setCurrentIndex(history->View->model()->index(1, 0));
    history->ViewDblClick();
    EXPECT_EQ(tab->Editor->SQL(), QStringLiteral("select 2\nunion select 3"));
    EXPECT_EQ(history->Node(1).SQLPrepared, QStringLiteral(" select 2 union select 3"));

    // The panel folds to its caption and comes back.
    const int open = tab->pnHistory->height();
    tab->btMinimizeHistory->click();
    QApplication::processEvents();
    EXPECT_TRUE(tab->HistoryMinimized());
    EXPECT_LT(tab->pnHistory->height(), open);
    EXPECT_EQ(tab->pnHistory->width(), tab->mdockTop->width()); // the caption keeps the whole width
    tab->btMinimizeHistory->click();
    QApplication::processEvents();
    EXPECT_FALSE(tab->HistoryMinimized());
    EXPECT_GE(history->height(), 16);
}

TEST_F(TSQLEditTest, TheFrameLeavesTheBusWhenDestroyedAndNeedsAConnection)
{
    auto* bus = dynamic_cast<TMessageBus*>(Bus);
    ASSERT_NE(bus, nullptr);
    auto subscribers = [&] {
        const auto* list = bus->Events().Get(QStringLiteral("server.disconnect"));
        return list ? list->Count() : 0;
    };
    const int before = subscribers();
    TSQLEditFrame* tab = OpenTab(ShopItem);
    EXPECT_EQ(subscribers(), before + 1);
    EXPECT_THROW(tab->SetProperties(nullptr), EAssertionFailed);
    delete Tabs.widget(0);
    EXPECT_EQ(subscribers(), before);
}

TEST_F(TSQLEditTest, Screenshot)
{
    Tabs.setIconSize(QSize(16, 16));
    TSQLEditFrame* tab = OpenTab(ShopItem);
    tab->ExecuteSQL(QStringLiteral("select count(*) from [customer]"));
    tab->ExecuteSQL(QStringLiteral("select [id], [name]\nfrom [customer]\nwhere [credit] > 100"));
    const QString sql = QStringLiteral("/* Customers and their credit */\n"
                                       "select c.[id], c.[name],\n"
                                       "       c.[city], c.[credit]\n"
                                       "from [customer] c\n"
                                       "where c.[credit] is null\n"
                                       "   or c.[city] like \"%ö%\" and c.[credit] < 1.5e3\n"
                                       "order by c.[name]");
    tab->Editor->SetSQL(sql);
    tab->miShowNull->trigger();
    tab->ExecuteSQL(QStringLiteral("select [id], [name], [city], [credit] from [customer] order by [id]"));
    tab->ExecuteSQL(sql.mid(sql.indexOf(u"select")).replace(u'"', u'\''));
    Focus(tab);
    tab->Editor->Editor->setCursorPosition(4, 10);
    QApplication::processEvents();
    ASSERT_EQ(GridRows(tab), 3);
    EXPECT_FALSE(SaveScreenshot(&Tabs, QStringLiteral("sql-editor.png")).isEmpty());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

} // namespace
