// The SQL Server connection through the real ODBC driver (FreeTDS) against the TDS test server, whose
// catalogue answers come from the SQLite schema of the fixture below.

#include "CatalogServer.h"
#include "FreeTdsFiles.h"
#include "MSSQLCatalog.h"
#include "MSSQLConnectProp.h"
#include "MSSQLServerList.h"
#include "QStringPrinter.h"
#include "ShopFixture.h"

#include "TdsBrowser.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTime>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

const char* const Weird = "we]ird 'n\"ame' ä";

// A table with a composite key, identity, computed column, defaults, comments, a check, a cascading
// foreign key, unique and descending indexes, two triggers; a view; a second schema with a table of the
// same name as one in dbo; names that need quoting; tables to page through.
void CreateShop(TCatalogServer& s)
{
    s.AddDatabase("shop");
    s.AddDatabase("archive");
    s.AddSchema("shop", "sales");
    s.Run("shop", R"(
CREATE TABLE [dbo].[customer] (
  [id] int NOT NULL,
  [name] nvarchar(50) NOT NULL,
  CONSTRAINT [PK_customer] PRIMARY KEY ([id])
)
GO
CREATE TABLE [dbo].[order line] (
  [order id] int NOT NULL,
  [line] smallint NOT NULL,
  [row id] int IDENTITY(1,1) NOT NULL,
  [qty] int NOT NULL CONSTRAINT [DF_order line_qty] DEFAULT ((1)),
  [price] decimal(10,2) NULL,
  [note] nvarchar(max) NULL DEFAULT (N'none'),
  [total] AS ([qty]*[price]),
  [customer] int NULL,
  CONSTRAINT [PK_order line] PRIMARY KEY ([order id], [line]),
  CONSTRAINT [CK_order line_qty] CHECK ([qty] > (0)),
  CONSTRAINT [FK_order line_customer] FOREIGN KEY ([customer]) REFERENCES [dbo].[customer] ([id]) ON DELETE CASCADE
)
GO
CREATE UNIQUE INDEX [UX_row id] ON [dbo].[order line] ([row id])
GO
CREATE INDEX [IX_price] ON [dbo].[order line] ([price] DESC, [qty])
GO
CREATE TABLE [sales].[customer] ([code] char(2) NOT NULL PRIMARY KEY, [region] nvarchar(40) NULL)
GO
CREATE TABLE [sales].[region] ([code] char(2) NOT NULL, [name] nvarchar(40) NULL, CONSTRAINT [PK_region] PRIMARY KEY ([code]))
GO
CREATE TABLE [we]]ird 'n"ame' ä] ([col]]umn ö] int NOT NULL PRIMARY KEY, [it's] nvarchar(10) NULL)
GO
CREATE TABLE [a.b] ([x] int NULL)
GO
INSERT INTO [we]]ird 'n"ame' ä] VALUES (1, N'one')
GO
INSERT INTO [sales].[customer] VALUES ('EU', N'Europe')
GO
INSERT INTO [a.b] VALUES (7)
)");
    kelvaro::dbtest::AddOrderLineObjects(s);
}

class MSSQLConnectPropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateShop(Server);
        Server.Start();
    }

    std::unique_ptr<TMSSQLConnectProperties> NewProps()
    {
        auto p = std::make_unique<TMSSQLConnectProperties>();
        p->SetServer(Server.ServerName());
        p->SetLogin(TestLogin);
        p->SetPassword(TestPassword);
        return p;
    }

    QString Scalar(TDBConnectProperties& p, const QString& sql)
    {
        const std::unique_ptr<TDataSet> ds = p.OpenSQL(sql);
        return ds->Eof() ? QStringLiteral("<none>") : ds->Fields(0).AsString();
    }

    TCatalogServer Server;
};

} // namespace

TEST_F(MSSQLConnectPropTest, ConnectChoosesTheDatabase)
{
    auto p = NewProps();
    p->Connect("");
    EXPECT_TRUE(p->Connected());
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "shop"); // the login's default

    p->SetDatabase("archive");
    p->Connect("");
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "archive"); // the object's own

    p->Connect(" ");
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "shop"); // none: the login's default, though one is set

    p->Connect("archive");
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "archive");

    p->Disconnect();
    EXPECT_FALSE(p->Connected());
    p->Connect("");
    EXPECT_TRUE(p->Connected());
}

TEST_F(MSSQLConnectPropTest, ConnectKeepsAnOpenConnectionWithTheSameSettings)
{
    auto p = NewProps();
    p->Connect("");
    p->ExecSQL("USE archive");
    p->Connect(""); // same settings: the session, and its current database, stay
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "archive");
    p->SetDatabase("shop");
    p->Connect(""); // changed settings: a new session on them
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "shop");
}

// What the session is in now, as a user's statements leave it: the database (the driver's, sending nothing)
// and whether a transaction is open (the server's).
TEST_F(MSSQLConnectPropTest, TheSessionsDatabaseAndTransactionFollowItsStatements)
{
    auto p = NewProps();
    EXPECT_EQ(p->CurrentDatabase(), QString()); // closed
    p->Connect("");
    EXPECT_EQ(p->CurrentDatabase(), "shop");
    EXPECT_FALSE(p->InTransaction());
    {
        // Known once the statement's answer has been read.
        const std::unique_ptr<TDataSet> ds = p->OpenSQL("USE archive");
    }
    EXPECT_EQ(p->CurrentDatabase(), "archive");
    p->ExecSQL("BEGIN TRAN");
    EXPECT_TRUE(p->InTransaction());
    p->ExecSQL("USE shop");
    EXPECT_EQ(p->CurrentDatabase(), "shop");
    EXPECT_TRUE(p->InTransaction());
    p->ExecSQL("ROLLBACK");
    EXPECT_FALSE(p->InTransaction());
    // The server's error for a database that does not exist, filed by the driver under class 08, leaves
    // the session as it was: neither lost nor closed, and its transaction open.
    p->ExecSQL("BEGIN TRAN");
    EXPECT_THROW(p->ExecSQL("USE nowhere"), EDatabaseError);
    EXPECT_TRUE(p->Connected());
    EXPECT_FALSE(p->Lost());
    EXPECT_TRUE(p->InTransaction());
    p->ExecSQL("ROLLBACK");
    EXPECT_EQ(p->CurrentDatabase(), "shop");
    p->Disconnect();
    EXPECT_EQ(p->CurrentDatabase(), QString());
}

TEST_F(MSSQLConnectPropTest, ConnectionSettingsAreSentIntact)
{
    // The login holds ";" and "{", the password blanks at both ends, ";" and "{", the database name "]",
    // "}" and a blank.
    Server.Tds().AddUser("we;ird {user", " pa;ss{word ", "shop");
    Server.AddDatabase("odd ]na}me");
    auto p = NewProps();
    p->SetLogin("we;ird {user");
    p->SetPassword(" pa;ss{word ");
    p->Connect("odd ]na}me");
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "odd ]na}me");
    EXPECT_EQ(Scalar(*p, "SELECT SUSER_SNAME()"), "we;ird {user");

    // What SQL Server cannot take is refused before anything is sent, without showing the value.
    p->Disconnect();
    for (const qsizetype length : {129, 33000, 66000}) {
        p->SetPassword(QString(length, QLatin1Char('p')));
        try {
            p->Connect("");
            ADD_FAILURE() << "accepted a password of " << length << " characters";
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << "sent a password of " << length << " characters: " << e.Message().toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains("password")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains("128")) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().contains("pppp")) << e.Message().toStdString();
        }
        EXPECT_FALSE(p->Connected());
    }
}

TEST_F(MSSQLConnectPropTest, EveryPasswordSqlServerTakesLogsIn)
{
    // Each of them is refused, cut or misread in some connection string ("}" with ";", a leading "{",
    // blanks at an end, "=" and "%N", the longest allowed), but travels beside the data source intact.
    const QString passwords[] = {
        "a}b;c",
        "x};SERVER=elsewhere",
        "{x}",
        " x} ",
        "};{",
        "}",
        "{",
        "  ",
        "\t;}\t",
        "}}",
        "pw}}=;{{",
        "%1%2 x}DRIVER=SQLite3;",
        "[];'\"",
        QStringLiteral("pässwörd€漢字😀};"),
        QString(128, QLatin1Char('}')),
        QString(64, QLatin1Char(';')) + QString(64, QLatin1Char('}')),
    };
    for (int i = 0; i < int(std::size(passwords)); ++i) {
        const QString login = QStringLiteral("user %1};{").arg(QString::number(i));
        Server.Tds().AddUser(login.toStdString(), passwords[i].toStdString(), "archive");
        auto p = NewProps();
        p->SetLogin(login);
        p->SetPassword(passwords[i]);
        SCOPED_TRACE(passwords[i].toStdString());
        try {
            p->Connect("");
            EXPECT_EQ(Scalar(*p, "SELECT SUSER_SNAME()"), login);
            EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "archive");
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
        // The wrong password is still the wrong one.
        p->Disconnect();
        QString wrong = passwords[i];
        wrong.back() = wrong.back() == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
        p->SetPassword(wrong);
        EXPECT_THROW(p->Connect(""), EDatabaseError);
    }
}

TEST_F(MSSQLConnectPropTest, DatabaseNamesTheDataSourceFileCannotHoldAreOpenedAfterTheLogin)
{
    for (const char* name : {" lead", "trail ", "two\nlines"}) {
        Server.AddDatabase(name);
        auto p = NewProps();
        p->Connect(name);
        EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), name);
    }
    auto p = NewProps();
    EXPECT_THROW(p->Connect(" no such db"), EDatabaseError);
    EXPECT_FALSE(p->Connected());
}

TEST_F(MSSQLConnectPropTest, WindowsAuthenticationSettings)
{
    auto p = NewProps();
    p->SetWinAuthentication(true);
    const QString trusted = p->ConnectString("");
    EXPECT_TRUE(trusted.contains("Trusted_Connection=Yes;")) << trusted.toStdString();
    EXPECT_FALSE(trusted.contains("PWD=")) << trusted.toStdString();

    p->SetWinAuthentication(false);
    const QString plain = p->ConnectString("");
    EXPECT_FALSE(plain.contains("Trusted_Connection", Qt::CaseInsensitive)) << plain.toStdString();
    EXPECT_TRUE(plain.contains("UID=kelvaro;")) << plain.toStdString();
    p->Connect("");
    EXPECT_TRUE(p->Connected());
}

TEST_F(MSSQLConnectPropTest, AServerOfTheUsersFreeTdsConfiguration)
{
    kelvaro::dbtest::TFreeTdsFiles conf;
    conf.Write(QStringLiteral("[global]\n  tds version = 7.4\n[kvtest]\n  host = 127.0.0.1\n  port = %1\n")
                   .arg(Server.Port()));
    auto p = NewProps();
    p->SetServer("KVTEST");
    EXPECT_TRUE(p->ConnectString("").contains("SERVERNAME=KVTEST;"));
    p->Connect("");
    EXPECT_EQ(Scalar(*p, "SELECT DB_NAME()"), "shop");
}

TEST_F(MSSQLConnectPropTest, ServerListFromTheBrowserOnLoopback)
{
    kelvaro::tds::BrowserResponder browser;
    browser.AddInstance({"KVHOST", "MSSQLSERVER", "", Server.Port()});
    browser.AddInstance({"KVHOST", "TEST", "", Server.Port()});
    browser.Start();
    kelvaro::dbtest::TFreeTdsFiles noServers;
    const TServerEnumSettings saved = ServerEnumSettings();
    ServerEnumSettings().BrowserAddress = QHostAddress(QHostAddress::LocalHost);
    ServerEnumSettings().BrowserPort = browser.Port();
    auto p = NewProps();
    EXPECT_EQ(p->GetServerList(), QStringList({"KVHOST", "KVHOST\\TEST"}));
    ServerEnumSettings() = saved;
}

TEST_F(MSSQLConnectPropTest, DatabaseNames)
{
    auto p = NewProps();
    p->Connect(" ");
    QStringList names = {"stale"};
    p->GetDatabaseNames(names);
    EXPECT_EQ(names, QStringList({"archive", "master", "shop"}));
}

TEST_F(MSSQLConnectPropTest, TableAndViewNames)
{
    auto p = NewProps();
    QStringList tables = {"stale"};
    p->GetTableNames(tables); // opens the connection itself
    EXPECT_TRUE(p->Connected());
    // A default-schema name holding "." is bracketed, so that it cannot be read as schema "a", table "b".
    EXPECT_EQ(tables, QStringList({"[a.b]", "customer", "order line", "sales.customer", "sales.region",
                                   QString::fromUtf8(Weird)}));
    QStringList views = {"stale"};
    p->GetViewNames(views);
    EXPECT_EQ(views, QStringList({"big orders"}));
}

TEST_F(MSSQLConnectPropTest, Columns)
{
    auto p = NewProps();
    p->Connect("");
    const std::unique_ptr<TDBColumnList> columns = p->GetColumns("order line");
    const struct {
        const char* field;
        const char* type;
        bool key, null;
        const char* dflt;
        const char* comment;
    } expected[] = {
        {"order id", "int", true, false, "", ""},
        {"line", "smallint", true, false, "", ""},
        {"row id", "int", false, false, "", ""},
        {"qty", "int", false, false, "((1))", "Quantity ordered"},
        {"price", "decimal(10,2)", false, true, "", ""},
        {"note", "nvarchar(max)", false, true, "('none')", ""},
        {"total", "int", false, true, "", ""},
        {"customer", "int", false, true, "", ""},
    };
    ASSERT_EQ(columns->Count(), int(std::size(expected)));
    for (int i = 0; i < columns->Count(); ++i) {
        const TDBColumn& c = *columns->GetItem(i);
        SCOPED_TRACE(c.Field.toStdString());
        EXPECT_EQ(c.Field, expected[i].field);
        EXPECT_EQ(c.Datatype, expected[i].type);
        EXPECT_EQ(c.IsKey, expected[i].key);
        EXPECT_EQ(c.IsNull, expected[i].null);
        EXPECT_EQ(c.DefaultValue, expected[i].dflt);
        EXPECT_EQ(c.Comment, expected[i].comment);
        EXPECT_EQ(c.Origin, "");
    }

    // A view's columns with where they come from; an expression has no origin.
    const std::unique_ptr<TDBColumnList> view = p->GetColumns("big orders");
    ASSERT_EQ(view->Count(), 3);
    EXPECT_EQ(view->GetItem(0)->Field, "order id");
    EXPECT_EQ(view->GetItem(0)->Origin, "dbo.order line.order id");
    EXPECT_EQ(view->GetItem(1)->Origin, "dbo.order line.qty");
    EXPECT_EQ(view->GetItem(2)->Field, "double qty");
    EXPECT_EQ(view->GetItem(2)->Origin, "");

    // The same bare name in two schemas: the list's "sales.customer" is the other schema's table.
    const std::unique_ptr<TDBColumnList> sales = p->GetColumns("sales.customer");
    ASSERT_EQ(sales->Count(), 2);
    EXPECT_EQ(sales->GetItem(0)->Field, "code");
    EXPECT_EQ(sales->GetItem(0)->Datatype, "char(2)");
    EXPECT_EQ(p->GetColumns("customer")->GetItem(1)->Field, "name");
}

namespace {

// The indexes of [order line] as the shop has them: key columns in order, with their sort orders.
void ExpectOrderLineIndexes(TMSSQLConnectProperties& p)
{
    const std::unique_ptr<TDBIndexList> indexes = p.GetIndexes("order line");
    const struct {
        const char* name;
        bool unique;
        QStringList columns;
        QStringList orders;
    } expected[] = {
        {"PK_order line", true, {"order id", "line"}, {"ASC", "ASC"}},
        {"UX_row id", true, {"row id"}, {"ASC"}},
        {"IX_price", false, {"price", "qty"}, {"DESC", "ASC"}},
    };
    ASSERT_EQ(indexes->Count(), int(std::size(expected)));
    for (int i = 0; i < indexes->Count(); ++i) {
        const TDBIndex& index = *indexes->GetItem(i);
        EXPECT_EQ(index.Name, expected[i].name);
        EXPECT_EQ(index.IsUnique, expected[i].unique) << expected[i].name;
        QStringList columns, orders;
        for (int k = 0; k < index.Columns->Count(); ++k) {
            columns << index.Columns->GetItem(k)->Field;
            orders << index.Columns->GetItem(k)->Order;
        }
        EXPECT_EQ(columns, expected[i].columns) << expected[i].name;
        EXPECT_EQ(orders, expected[i].orders) << expected[i].name;
    }
}

} // namespace

TEST_F(MSSQLConnectPropTest, Indexes)
{
    auto p = NewProps();
    p->Connect("");
    ExpectOrderLineIndexes(*p);
    EXPECT_EQ(p->GetIndexes("big orders")->Count(), 0);
}

TEST_F(MSSQLConnectPropTest, TriggersAndForeignKeys)
{
    auto p = NewProps();
    p->Connect("");
    const std::unique_ptr<TDBTriggerList> triggers = p->GetTriggers("order line");
    ASSERT_EQ(triggers->Count(), 2);
    const TDBTrigger& audit = *triggers->GetItem(0);
    EXPECT_EQ(audit.Name, "trg_audit");
    EXPECT_EQ(audit.Event, teInsert); // the first of insert, update, delete it fires on
    EXPECT_EQ(audit.TriggerType, ttAfter);
    EXPECT_FALSE(audit.EachRow);
    EXPECT_TRUE(
        audit.SQL.startsWith("CREATE TRIGGER [dbo].[trg_audit] ON [dbo].[order line] AFTER INSERT, UPDATE"));
    const TDBTrigger& keep = *triggers->GetItem(1);
    EXPECT_EQ(keep.Name, "trg_keep");
    EXPECT_EQ(keep.Event, teDelete);
    EXPECT_EQ(keep.TriggerType, ttInsteadOf);
    EXPECT_TRUE(keep.SQL.contains("RAISERROR('Lines are kept', 16, 1);"));
    EXPECT_EQ(p->GetTriggers("customer")->Count(), 0);

    const std::unique_ptr<TDBForeignKeyList> keys = p->GetForeignKeys("order line");
    ASSERT_EQ(keys->Count(), 1);
    const TDBForeignKey& k = *keys->GetItem(0);
    EXPECT_EQ(k.Columns, "customer");
    EXPECT_EQ(k.ForeignTable, "customer");
    EXPECT_EQ(k.ForeignColumns, "id");
    EXPECT_EQ(k.UpdateRule, "NO ACTION");
    EXPECT_EQ(k.DeleteRule, "CASCADE");
}

TEST_F(MSSQLConnectPropTest, ObjectSQL)
{
    auto p = NewProps();
    p->Connect("");
    EXPECT_EQ(p->GetMetaSQL(dbmView, "big orders"),
              "CREATE VIEW [dbo].[big orders] AS\n"
              "SELECT [order id], [qty], [qty] * 2 AS [double qty] FROM [dbo].[order line] WHERE [qty] > 10");
    EXPECT_TRUE(p->GetMetaSQL(dbmTrigger, "trg_keep").contains("INSTEAD OF DELETE"));

    // The fixture's catalogue gives check and computed texts in SQLite's spelling of the names.
    EXPECT_EQ(
        p->GetMetaSQL(dbmTable, "order line").toStdString(),
        "CREATE TABLE [dbo].[order line] (\n"
        "  [order id] int NOT NULL,\n"
        "  [line] smallint NOT NULL,\n"
        "  [row id] int IDENTITY(1,1) NOT NULL,\n"
        "  [qty] int NOT NULL CONSTRAINT [DF_order line_qty] DEFAULT ((1)),\n"
        "  [price] decimal(10,2) NULL,\n"
        "  [note] nvarchar(max) NULL CONSTRAINT [DF__order line__note] DEFAULT ('none'),\n"
        "  [total] AS (\"qty\"*\"price\"),\n"
        "  [customer] int NULL,\n"
        "  CONSTRAINT [PK_order line] PRIMARY KEY CLUSTERED ([order id] ASC, [line] ASC),\n"
        "  CONSTRAINT [CK_order line_qty] CHECK (\"qty\" > (0)),\n"
        "  CONSTRAINT [FK_order line_customer] FOREIGN KEY ([customer]) REFERENCES [dbo].[customer] ([id]) "
        "ON DELETE CASCADE\n"
        ");\n"
        "\n"
        "CREATE UNIQUE NONCLUSTERED INDEX [UX_row id] ON [dbo].[order line] ([row id] ASC);\n"
        "\n"
        "CREATE NONCLUSTERED INDEX [IX_price] ON [dbo].[order line] ([price] DESC, [qty] ASC);\n");

    // Asking for the wrong kind of object is refused by name.
    EXPECT_THROW(p->GetMetaSQL(dbmView, "order line"), EDatabaseError);
    EXPECT_THROW(p->GetMetaSQL(dbmTable, "big orders"), EDatabaseError);
}

TEST_F(MSSQLConnectPropTest, ViewOriginsAreThoseOfTheColumnsTheViewSelects)
{
    // Described for browsing, each view also brings the keys of its tables that it does not select:
    // customer's [id] beside the orders' [id], the order line's [line] beside a column of that name.
    Server.Run("shop", R"(
CREATE TABLE [dbo].[orders] ([id] int NOT NULL PRIMARY KEY, [customer] int NOT NULL, [line] int NULL)
)");
    Server.AddView("shop",
                   "CREATE VIEW [dbo].[order customers] AS SELECT o.[id], c.[name] FROM [dbo].[orders] "
                   "AS o JOIN [dbo].[customer] AS c ON c.[id] = o.[customer]");
    Server.AddView("shop",
                   "CREATE VIEW [dbo].[line orders] AS SELECT o.[line], l.[qty] FROM [dbo].[order line] "
                   "AS l JOIN [dbo].[orders] AS o ON o.[id] = l.[order id]");
    auto p = NewProps();
    p->Connect("");
    const struct {
        const char* view;
        QStringList origins;
    } cases[] = {
        {"order customers", {"dbo.orders.id", "dbo.customer.name"}},
        {"line orders", {"dbo.orders.line", "dbo.order line.qty"}},
        {"big orders", {"dbo.order line.order id", "dbo.order line.qty", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        const std::unique_ptr<TDBColumnList> columns = p->GetColumns(c.view);
        QStringList origins;
        for (int i = 0; i < columns->Count(); ++i)
            origins << columns->GetItem(i)->Origin;
        EXPECT_EQ(origins, c.origins);
    }
}

TEST_F(MSSQLConnectPropTest, ThePartitioningColumnIsNoKeyOfAnIndex)
{
    // IX_price of a table partitioned on [line], which the server adds to the index; UX_row id of one
    // partitioned on its own key column, which stays the key it is.
    Server.MarkIndex("shop", "dbo", "IX_price", "line", false);
    Server.MarkIndex("shop", "dbo", "UX_row id", "row id", false);
    auto p = NewProps();
    p->Connect("");
    ExpectOrderLineIndexes(*p);
    const QString script = p->GetMetaSQL(dbmTable, "order line");
    EXPECT_TRUE(script.contains("\nCREATE NONCLUSTERED INDEX [IX_price] ON [dbo].[order line] ([price] DESC, "
                                "[qty] ASC);\n"))
        << script.toStdString();
    EXPECT_TRUE(
        script.contains("CREATE UNIQUE NONCLUSTERED INDEX [UX_row id] ON [dbo].[order line] ([row id] "
                        "ASC);"))
        << script.toStdString();
}

// A disabled index, as ALTER INDEX ... DISABLE leaves it, is scripted disabled: the script run elsewhere
// gives the same table.
TEST_F(MSSQLConnectPropTest, ADisabledIndexIsScriptedDisabled)
{
    auto p = NewProps();
    p->Connect("");
    p->ExecSQL("ALTER INDEX [IX_price] ON [dbo].[order line] DISABLE");
    const QString script = p->GetMetaSQL(dbmTable, "order line");
    EXPECT_TRUE(
        script.endsWith("\nCREATE UNIQUE NONCLUSTERED INDEX [UX_row id] ON [dbo].[order line] ([row id] "
                        "ASC);\n\nCREATE NONCLUSTERED INDEX [IX_price] ON [dbo].[order line] ([price] "
                        "DESC, [qty] ASC);\n\nALTER INDEX [IX_price] ON [dbo].[order line] DISABLE;\n"))
        << script.toStdString();
    EXPECT_EQ(script.count(QStringLiteral("ALTER INDEX")), 1) << script.toStdString();
}

TEST_F(MSSQLConnectPropTest, ADisabledIndexDoesNotOrderThePages)
{
    // By [a], by [b] and by [c] DESC the rows come in three different orders: the pages show which key
    // they follow.
    Server.Run("shop", R"(
CREATE TABLE [dbo].[one disabled] ([a] int NOT NULL, [b] int NOT NULL)
GO
CREATE UNIQUE INDEX [UX_one b] ON [dbo].[one disabled] ([b])
GO
CREATE TABLE [dbo].[one of two disabled] ([a] int NOT NULL, [b] int NOT NULL, [c] int NOT NULL)
GO
CREATE UNIQUE INDEX [UX_two b] ON [dbo].[one of two disabled] ([b])
GO
CREATE UNIQUE INDEX [UX_two c] ON [dbo].[one of two disabled] ([c] DESC)
GO
INSERT INTO [dbo].[one disabled] VALUES (1, 3), (2, 2), (3, 1)
GO
INSERT INTO [dbo].[one of two disabled] VALUES (1, 3, 2), (2, 2, 3), (3, 1, 1)
)");
    Server.MarkIndex("shop", "dbo", "UX_one b", "", true);
    Server.MarkIndex("shop", "dbo", "UX_two b", "", true);
    auto p = NewProps();
    p->Connect("");
    const struct {
        const char* table;
        const char* firstColumn; // the page, its first column
    } cases[] = {
        {"one disabled", "1 2 3"},        // no key left: by every column
        {"one of two disabled", "2 1 3"}, // by the index that is enabled, [c] DESC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::unique_ptr<TDataSet> page = p->OpenTable(c.table, 0, 100);
        QStringList values;
        for (; !page->Eof(); page->Next())
            values << page->Fields(0).AsString();
        EXPECT_EQ(values.join(' '), c.firstColumn);
    }
    // Listed as it is: still an index of the table.
    EXPECT_EQ(p->GetIndexes("one disabled")->Count(), 1);
}

TEST_F(MSSQLConnectPropTest, ACLRTriggerIsNamedAsSuch)
{
    Server.AddTrigger("shop", "dbo", "order line", "trg_clr", false, {"INSERT"},
                      "CREATE TRIGGER [dbo].[trg_clr] ON [dbo].[order line] AFTER INSERT AS\n"
                      "EXTERNAL NAME [Audit].[Triggers].[OnInsert]");
    auto p = NewProps();
    p->Connect("");
    const std::unique_ptr<TDBTriggerList> triggers = p->GetTriggers("order line");
    ASSERT_EQ(triggers->Count(), 3);
    const TDBTrigger& clr = *triggers->GetItem(1);
    EXPECT_EQ(clr.Name, "trg_clr");
    EXPECT_EQ(clr.Event, teInsert);
    EXPECT_EQ(clr.SQL,
              "-- Trigger [dbo].[trg_clr] is a CLR trigger: its code is in an assembly, so the server "
              "keeps no text for it.");
    // The triggers written in SQL keep their text.
    EXPECT_TRUE(triggers->GetItem(2)->SQL.contains("RAISERROR('Lines are kept', 16, 1);"));
}

// Each line break an editor or the server may end a line at, and how a comment line writes it.
const struct {
    const char* label;
    QString text;
    QString escaped;
} LineBreaks[] = {
    {"LF", "\n", "\\n"},
    {"CR", "\r", "\\r"},
    {"CR LF", "\r\n", "\\r\\n"},
    {"VT", "\v", "\\v"},
    {"FF", "\f", "\\f"},
    {"NEL", QStringLiteral("\u0085"), "\\u0085"},
    {"LS", QStringLiteral("\u2028"), "\\u2028"},
    {"PS", QStringLiteral("\u2029"), "\\u2029"},
};

// The lines of a text as an editor breaks it.
QStringList Lines(const QString& Text)
{
    static const QRegularExpression lineBreak(QStringLiteral(R"(\r\n|[\n\r\x{0b}\f\x{85}\x{2028}\x{2029}])"));
    return Text.split(lineBreak);
}

// A name holding a line break must not end a comment line of generated text: what follows the break would
// be a statement of the script, here one that drops a table. The test server keeps no encrypted module
// and no XML index: those comments come from the builders given the catalogue's record.
TEST_F(MSSQLConnectPropTest, ANameCannotEndACommentOfAScript)
{
    Server.Run("shop", "CREATE TABLE [dbo].[t] ([id] int NOT NULL PRIMARY KEY)");
    auto p = NewProps();
    p->Connect("");
    const struct {
        const char* kind;
        std::function<QString(const QString& Name)> text;
    } kinds[] = {
        {"CLR trigger",
         [&](const QString& Name) {
             const std::string quoted = MSSQLCatalog::QuoteName("dbo", Name).toStdString();
             Server.AddTrigger(
                 "shop", "dbo", "t", Name.toStdString(), false, {"INSERT"},
                 "CREATE TRIGGER " + quoted +
                     " ON [dbo].[t] AFTER INSERT AS EXTERNAL NAME [Audit].[Triggers].[OnInsert]");
             const std::unique_ptr<TDBTriggerList> triggers = p->GetTriggers("t");
             for (int i = 0; i < triggers->Count(); ++i) {
                 if (triggers->GetItem(i)->Name == Name)
                     return triggers->GetItem(i)->SQL;
             }
             return QStringLiteral("(no trigger of that name)");
         }},
        {"trigger without text",
         [](const QString& Name) {
             return MSSQLCatalog::ModuleText({1, "dbo", Name, "TR"}, std::nullopt);
         }},
        {"procedure without text",
         [](const QString& Name) {
             return MSSQLCatalog::ModuleText({1, "dbo", Name, "P"}, std::nullopt);
         }},
        {"index not scripted",
         [](const QString& Name) {
             MSSQLCatalog::TCatalogTable t;
             t.Object = {1, "dbo", "t", "U"};
             MSSQLCatalog::TCatalogColumn doc;
             doc.Name = "doc";
             doc.TypeName = "xml";
             doc.MaxLength = -1;
             t.Columns = {doc};
             t.Indexes = {{2, Name, "XML", false, false, false, {}, {{"doc", false, false}}}};
             return MSSQLCatalog::CreateTableSQL(t);
         }},
    };
    for (const auto& k : kinds) {
        for (const auto& b : LineBreaks) {
            SCOPED_TRACE(std::string(k.kind) + ", " + b.label);
            const QString name = "x" + b.text + "DROP TABLE victim;--";
            const QString text = k.text(name);
            // One comment line, holding the whole name; no other line holds any of it.
            int comments = 0;
            for (const QString& line : Lines(text)) {
                if (line.startsWith("--")) {
                    ++comments;
                    EXPECT_TRUE(line.contains("[x" + b.escaped + "DROP TABLE victim;--]"))
                        << line.toStdString();
                } else {
                    EXPECT_FALSE(line.contains("victim")) << line.toStdString();
                }
            }
            EXPECT_EQ(comments, 1) << text.toStdString();
        }
    }
}

// Only the comments escape a name: the statements of a script keep it exactly, in brackets.
TEST_F(MSSQLConnectPropTest, TheStatementsOfAScriptKeepANameWithALineBreak)
{
    const QString table = "x\nDROP TABLE victim;--";
    const QString index = "ix\r\nDROP TABLE victim;--"; // SQLite keeps tables and indexes in one namespace
    const QString quoted = "[dbo]." + MSSQLCatalog::QuoteName(table);
    Server.Run("shop", ("CREATE TABLE " + quoted + " ([v] int NULL)\nGO\nCREATE INDEX " +
                        MSSQLCatalog::QuoteName(index) + " ON " + quoted + " ([v])")
                           .toStdString());
    auto p = NewProps();
    p->Connect("");
    EXPECT_EQ(p->GetMetaSQL(dbmTable, table),
              "CREATE TABLE " + quoted + " (\n  [v] int NULL\n);\n\n" + "CREATE NONCLUSTERED INDEX " +
                  MSSQLCatalog::QuoteName(index) + " ON " + quoted + " ([v] ASC);\n");
}

TEST_F(MSSQLConnectPropTest, NamesThatNeedQuoting)
{
    auto p = NewProps();
    p->Connect("");
    const QString weird = QString::fromUtf8(Weird);
    EXPECT_EQ(p->QuoteTableName(weird), QString::fromUtf8("[dbo].[we]]ird 'n\"ame' ä]"));
    EXPECT_EQ(p->QuoteTableName("sales.customer"), "[sales].[customer]");
    EXPECT_EQ(p->QuoteTableName("[a.b]"), "[dbo].[a.b]"); // a default-schema name holding a "."
    EXPECT_EQ(p->QuoteTableName("a.b"), "[dbo].[a.b]");   // as lists wrote it before, while no a.b exists

    const std::unique_ptr<TDBColumnList> columns = p->GetColumns(weird);
    ASSERT_EQ(columns->Count(), 2);
    EXPECT_EQ(columns->GetItem(0)->Field, QString::fromUtf8("col]umn ö"));
    EXPECT_EQ(columns->GetItem(1)->Field, "it's");
    {
        const std::unique_ptr<TDataSet> rows = p->OpenTable(weird, 0, 100);
        ASSERT_FALSE(rows->Eof());
        EXPECT_EQ(rows->Fields(1).AsString(), "one");
    }
    EXPECT_EQ(Scalar(*p, "select count(*) from " + p->QuoteTableName(weird)), "1");
    {
        const std::unique_ptr<TDataSet> rows = p->OpenTable("a.b", 0, 100);
        ASSERT_FALSE(rows->Eof());
        EXPECT_EQ(rows->Fields(0).AsString(), "7");
    }
    {
        const std::unique_ptr<TDataSet> rows = p->GetTable("sales.customer");
        ASSERT_FALSE(rows->Eof());
        EXPECT_EQ(rows->Fields(1).AsString(), "Europe");
    }

    // A name that is SQL is a name like any other: nothing runs, nothing is dropped.
    for (const QString& name :
         {QStringLiteral("customer; DROP TABLE customer--"), QStringLiteral("x]; DROP TABLE customer--"),
          QStringLiteral("customer' OR '1'='1")}) {
        EXPECT_THROW(p->OpenTable(name, 0, 100), EDatabaseError) << name.toStdString();
        EXPECT_THROW(p->GetColumns(name), EDatabaseError) << name.toStdString();
    }
    EXPECT_EQ(Scalar(*p, "select count(*) from customer"), "0");
    EXPECT_THROW(p->OpenTable("", 0, 100), EDatabaseError);
    EXPECT_THROW(p->OpenTable(QString(300, 'x'), 0, 100), EDatabaseError);
}

TEST_F(MSSQLConnectPropTest, EveryListedNameOpensItsOwnObject)
{
    // Pairs that a plain "schema.name" could not tell apart, and a name beginning with "[".
    for (const char* schema : {"s.x", "s", "a"})
        Server.AddSchema("shop", schema);
    Server.Run("shop", R"(
CREATE TABLE [s.x].[y] ([id] int NOT NULL PRIMARY KEY, [v] nvarchar(40) NULL)
GO
CREATE TABLE [s].[x.y] ([id] int NOT NULL PRIMARY KEY, [v] nvarchar(40) NULL)
GO
CREATE TABLE [s].[child] ([id] int NOT NULL PRIMARY KEY, [parent] int NULL REFERENCES [x.y] ([id]))
GO
CREATE TABLE [a].[b] ([id] int NOT NULL PRIMARY KEY, [v] nvarchar(40) NULL)
GO
CREATE TABLE [[z] ([id] int NOT NULL PRIMARY KEY, [v] nvarchar(40) NULL)
GO
INSERT INTO [s.x].[y] VALUES (1, N'table y of schema s.x')
GO
INSERT INTO [s].[x.y] VALUES (1, N'table x.y of schema s')
GO
INSERT INTO [a].[b] VALUES (1, N'table b of schema a')
GO
INSERT INTO [[z] VALUES (1, N'table [z')
)");
    auto p = NewProps();
    QStringList tables;
    p->GetTableNames(tables);
    const struct {
        const char* listed;
        const char* quoted;
        const char* firstRow; // nullptr: the fixture's table "a.b" of the default schema
    } cases[] = {
        {"[s.x].y", "[s.x].[y]", "table y of schema s.x"},
        {"s.[x.y]", "[s].[x.y]", "table x.y of schema s"},
        {"a.b", "[a].[b]", "table b of schema a"},
        {"[a.b]", "[dbo].[a.b]", nullptr},
        {"[[z]", "[dbo].[[z]", "table [z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        EXPECT_EQ(tables.count(c.listed), 1) << tables.join(" | ").toStdString();
        EXPECT_EQ(p->QuoteTableName(c.listed), c.quoted);
        const std::unique_ptr<TDataSet> rows = p->OpenTable(c.listed, 0, 100);
        ASSERT_FALSE(rows->Eof());
        EXPECT_EQ(rows->Fields(rows->FieldCount() - 1).AsString(), c.firstRow ? c.firstRow : "7");
        EXPECT_EQ(p->GetColumns(c.listed)->GetItem(0)->Field, c.firstRow ? "id" : "x");
    }
    EXPECT_FALSE(tables.contains("s.x.y"));
    // A foreign key names the table it refers to as the list does.
    const std::unique_ptr<TDBForeignKeyList> keys = p->GetForeignKeys("s.child");
    ASSERT_EQ(keys->Count(), 1);
    EXPECT_EQ(keys->GetItem(0)->ForeignTable, "s.[x.y]");
}

TEST_F(MSSQLConnectPropTest, PercentSignsInNamesStayInThePagedStatement)
{
    // "x0" and "a0" are what "%3" would turn into if a name were substituted into again.
    Server.Run("shop", R"(
CREATE TABLE [x%3] ([k] int NOT NULL PRIMARY KEY, [v] nvarchar(10) NULL)
GO
CREATE TABLE [x0] ([k] int NOT NULL PRIMARY KEY, [v] nvarchar(10) NULL)
GO
CREATE TABLE [keyed] ([a%3] int NOT NULL PRIMARY KEY, [a0] int NOT NULL)
GO
CREATE TABLE [%s%d%1] ([%1] int NULL)
GO
INSERT INTO [x%3] VALUES (2, N'two')
GO
INSERT INTO [x%3] VALUES (1, N'one')
GO
INSERT INTO [x0] VALUES (5, N'other')
GO
INSERT INTO [keyed] VALUES (1, 20)
GO
INSERT INTO [keyed] VALUES (2, 10)
GO
INSERT INTO [%s%d%1] VALUES (9)
)");
    auto p = NewProps();
    p->Connect("");
    auto rows = [&](const QString& table, int start) {
        QStringList result;
        const std::unique_ptr<TDataSet> ds = p->OpenTable(table, start, 100);
        for (; !ds->Eof(); ds->Next())
            result << ds->Fields(0).AsString() + "/" + ds->Fields(ds->FieldCount() - 1).AsString();
        return result.join(" ").toStdString();
    };
    EXPECT_EQ(rows("x%3", 0), "1/one 2/two");
    EXPECT_EQ(rows("x%3", 1), "2/two");
    EXPECT_EQ(rows("keyed", 0), "1/20 2/10"); // by its key, not by [a0]
    EXPECT_EQ(rows("%s%d%1", 0), "9/9");
}

TEST_F(MSSQLConnectPropTest, PagesGiveEveryRowOnceInTheSameOrder)
{
    // A key inserted out of order, a table with only a unique index, a table without any key.
    std::string keyed = "CREATE TABLE [paged key] ([k] int NOT NULL PRIMARY KEY, [v] nvarchar(20))\nGO\n";
    std::string unique = "CREATE TABLE [paged unique] ([u] int NOT NULL, [v] nvarchar(20))\nGO\n"
                         "CREATE UNIQUE INDEX [UX_u] ON [paged unique] ([u])\nGO\n";
    std::string heap = "CREATE TABLE [paged heap] ([a] int NULL, [b] nvarchar(20) NULL, [x] xml NULL)\nGO\n";
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string((i * 37) % 250);
        keyed += "INSERT INTO [paged key] VALUES (" + n + ", N'row " + n + "')\nGO\n";
        unique += "INSERT INTO [paged unique] VALUES (" + n + ", N'row " + n + "')\nGO\n";
        heap +=
            "INSERT INTO [paged heap] VALUES (" + std::to_string(i % 50) + ", N'row " + n + "', NULL)\nGO\n";
    }
    Server.Run("shop", keyed);
    Server.Run("shop", unique);
    Server.Run("shop", heap);
    auto p = NewProps();
    p->Connect("");
    for (const char* table : {"paged key", "paged unique", "paged heap"}) {
        SCOPED_TRACE(table);
        auto readAll = [&] {
            QStringList rows;
            for (int start = 0; start < 250; start += 100) {
                const std::unique_ptr<TDataSet> page = p->OpenTable(table, start, 100);
                int n = 0;
                for (; !page->Eof(); page->Next(), ++n)
                    rows << page->Fields(0).AsString() + "/" + page->Fields(1).AsString();
                EXPECT_EQ(n, std::min(100, 250 - start));
            }
            return rows;
        };
        const QStringList first = readAll();
        EXPECT_EQ(first.size(), 250);
        EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), 250);
        EXPECT_EQ(readAll(), first);
    }
    // A page past the end, a page of nothing and a negative start.
    EXPECT_TRUE(p->OpenTable("paged key", 250, 100)->Eof());
    const std::unique_ptr<TDataSet> none = p->OpenTable("paged key", 0, 0);
    EXPECT_TRUE(none->Eof());
    EXPECT_EQ(none->FieldCount(), 2);
    EXPECT_EQ(p->OpenTable("paged key", -5, 1)->Fields(0).AsString(), "0");
}

TEST_F(MSSQLConnectPropTest, ErrorsLeaveTheObjectUsable)
{
    auto p = NewProps();

    // A wrong password: the server's text, neither the password nor the connection string in it.
    p->SetPassword("wrong pass");
    try {
        p->Connect("");
        FAIL() << "connected";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("Login failed for user 'kelvaro'")) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains("wrong pass"));
        EXPECT_FALSE(e.Message().contains("UID=", Qt::CaseInsensitive));
    }
    EXPECT_FALSE(p->Connected());
    p->SetPassword(TestPassword);

    // A database that does not exist.
    try {
        p->Connect("no such db");
        FAIL() << "connected";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("no such db")) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(TestPassword));
    }
    EXPECT_FALSE(p->Connected());
    p->Connect("");

    // A syntax error, then the connection works on.
    try {
        p->OpenSQL("SELEKT 1");
        FAIL() << "ran";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("Incorrect syntax near 'SELEKT'")) << e.Message().toStdString();
    }
    EXPECT_EQ(Scalar(*p, "SELECT 1"), "1");

    // A table dropped between listing and opening.
    Server.Run("shop", "CREATE TABLE [dbo].[temp] ([x] int)");
    QStringList tables;
    p->GetTableNames(tables);
    ASSERT_TRUE(tables.contains("temp"));
    Server.Run("shop", "DROP TABLE [dbo].[temp]");
    try {
        p->OpenTable("temp", 0, 100);
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Invalid object name 'temp'.");
    }
    EXPECT_EQ(Scalar(*p, "SELECT 2"), "2");
}

TEST_F(MSSQLConnectPropTest, ConnectionDroppedInTheMiddleOfAResult)
{
    auto p = NewProps();
    p->Connect("");
    {
        const std::unique_ptr<TDataSet> ds =
            p->OpenSQL("GENERATE 50000 ROWS (i int, s nvarchar(50)) DISCONNECT AFTER 3000");
        EXPECT_THROW(
            {
                while (!ds->Eof())
                    ds->Next();
            },
            EDatabaseError);
    }
    // The broken read closed the connection as lost; the next request opens it again and runs.
    EXPECT_FALSE(p->Connected());
    EXPECT_TRUE(p->Lost());
    EXPECT_EQ(Scalar(*p, "SELECT 3"), "3");
    EXPECT_TRUE(p->Connected());
}

TEST_F(MSSQLConnectPropTest, ServersThatCannotBeReached)
{
    auto p = NewProps();
    // A port where nobody listens: refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    p->SetServer(QStringLiteral("127.0.0.1,%1").arg(port));
    EXPECT_THROW(p->Connect(""), EDatabaseError);
    EXPECT_FALSE(p->Connected());

    // A host that takes the connection and never answers: the login timeout ends the wait.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    p->SetServer(QStringLiteral("127.0.0.1,%1").arg(silent.serverPort()));
    p->SetLoginTimeout(1);
    EXPECT_THROW(p->Connect(""), EDatabaseError);
    EXPECT_FALSE(p->Connected());

    // The same object connects once the server is right again.
    p->SetServer(Server.ServerName());
    p->Connect("");
    EXPECT_TRUE(p->Connected());
}

TEST_F(MSSQLConnectPropTest, EveryTypeArrivesWithItsValueAndNull)
{
    // Longer than the driver's default text size, so a cut would show.
    const QString longText(100000, QLatin1Char('x'));
    QString longUnicode;
    for (int i = 0; i < 30000; ++i)
        longUnicode += QStringLiteral("äß✓");
    QByteArray longBytes(100000, '\0');
    for (int i = 0; i < longBytes.size(); ++i)
        longBytes[i] = char(i * 7);
    const struct {
        QString type;
        QString literal;
        TFieldType fieldType;
        QVariant value;
        QString text;
    } cases[] = {
        {"int", "-2147483648", ftInteger, qlonglong(-2147483648LL), "-2147483648"},
        {"bigint", "9223372036854775807", ftLargeint, qlonglong(9223372036854775807LL),
         "9223372036854775807"},
        {"smallint", "-32768", ftSmallint, qlonglong(-32768), "-32768"},
        {"tinyint", "255", ftByte, qlonglong(255), "255"},
        {"bit", "1", ftBoolean, true, "True"},
        {"float", "-1.5", ftFloat, -1.5, "-1.5"},
        {"real", "0.25", ftSingle, 0.25f, "0.25"},
        {"decimal(18,4)", "-12345678901.2345", ftFMTBcd, "-12345678901.2345", "-12345678901.2345"},
        {"numeric(38,10)", "-1234.5678901234", ftFMTBcd, "-1234.5678901234", "-1234.5678901234"},
        {"money", "123456.7891", ftFMTBcd, "123456.7891", "123456.7891"},
        {"nvarchar(20)", QStringLiteral("N'Grüße ✓'"), ftWideString, QStringLiteral("Grüße ✓"),
         QStringLiteral("Grüße ✓")},
        {"varchar(20)", QStringLiteral("'café €'"), ftString, QStringLiteral("café €"),
         QStringLiteral("café €")},
        {"nchar(5)", "N'ab'", ftFixedWideChar, "ab   ", "ab   "},
        {"char(5)", "'ab'", ftFixedChar, "ab   ", "ab   "},
        {"nvarchar(max)", "N'" + longUnicode + "'", ftWideMemo, longUnicode, longUnicode},
        {"varchar(max)", "'" + longText + "'", ftMemo, longText, longText},
        {"ntext", QStringLiteral("N'ñtext'"), ftWideMemo, QStringLiteral("ñtext"), QStringLiteral("ñtext")},
        {"text", "'plain'", ftMemo, "plain", "plain"},
        {"varbinary(10)", "0x0A0B0C", ftVarBytes, QByteArray("\x0A\x0B\x0C"), "0x0A0B0C"},
        {"binary(4)", "0x0102", ftBytes, QByteArray("\x01\x02\x00\x00", 4), "0x01020000"},
        {"varbinary(max)", "0x" + QString::fromLatin1(longBytes.toHex()), ftBlob, longBytes,
         "0x" + QString::fromLatin1(longBytes.toHex().toUpper())},
        {"image", "0xCAFE", ftBlob, QByteArray("\xCA\xFE"), "0xCAFE"},
        {"uniqueidentifier", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", ftGuid,
         QUuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"date", "'2024-02-29'", ftDate, QDate(2024, 2, 29), "2024-02-29"},
        {"time(7)", "'12:34:56.1234567'", ftTime, QTime(12, 34, 56, 123), "12:34:56.1234567"},
        {"datetime", "'2024-01-31 12:34:56.123'", ftDateTime,
         QDateTime(QDate(2024, 1, 31), QTime(12, 34, 56, 123), Qt::UTC), "2024-01-31 12:34:56.123"},
        {"datetime2(7)", "'2024-01-31T12:34:56.1234567'", ftDateTime,
         QDateTime(QDate(2024, 1, 31), QTime(12, 34, 56, 123), Qt::UTC), "2024-01-31 12:34:56.1234567"},
        {"datetimeoffset(7)", "'2024-01-31 12:34:56.1234567 +01:00'", ftTimeStampOffset,
         QDateTime(QDate(2024, 1, 31), QTime(12, 34, 56, 123), Qt::OffsetFromUTC, 3600),
         "2024-01-31 12:34:56.1234567 +01:00"},
        {"xml", "N'<a>b</a>'", ftWideMemo, "<a>b</a>", "<a>b</a>"},
    };
    QString create = "CREATE TABLE [types] ([k] int NOT NULL PRIMARY KEY";
    QString insert = "INSERT INTO [types] VALUES (1";
    for (size_t i = 0; i < std::size(cases); ++i) {
        create += QStringLiteral(", [c%1] %2").arg(QString::number(i), cases[i].type);
        insert += ", " + cases[i].literal;
    }
    Server.Run("shop",
               (create + ")\nGO\n" + insert + ")\nGO\nINSERT INTO [types] ([k]) VALUES (2)").toStdString());

    auto p = NewProps();
    p->Connect("");
    const std::unique_ptr<TDataSet> ds = p->OpenTable("types", 0, 100);
    ASSERT_EQ(ds->FieldCount(), int(std::size(cases)) + 1);
    ASSERT_FALSE(ds->Eof());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TField& f = ds->Fields(int(i) + 1);
        SCOPED_TRACE(cases[i].type.toStdString());
        EXPECT_EQ(f.DataType(), cases[i].fieldType);
        EXPECT_FALSE(f.IsNull());
        EXPECT_EQ(f.Value(), cases[i].value);
        EXPECT_EQ(f.AsString().size(), cases[i].text.size());
        EXPECT_TRUE(f.AsString() == cases[i].text) << f.AsString().left(80).toStdString();
        // The typed reads the result grid copies with agree with the value and its text.
        QString buffer;
        EXPECT_TRUE(f.AsText(buffer) == cases[i].text);
        const bool integer =
            cases[i].value.typeId() == QMetaType::LongLong || cases[i].value.typeId() == QMetaType::Bool;
        const bool number = integer || cases[i].value.typeId() == QMetaType::Double ||
                            cases[i].value.typeId() == QMetaType::Float;
        if (integer)
            EXPECT_EQ(f.AsLargeInt(), cases[i].value.toLongLong());
        else
            EXPECT_THROW(f.AsLargeInt(), EDatabaseError);
        if (number)
            EXPECT_EQ(f.AsFloat(), cases[i].value.toDouble());
        else
            EXPECT_THROW(f.AsFloat(), EDatabaseError);
        if (cases[i].value.typeId() == QMetaType::QDateTime)
            EXPECT_EQ(f.AsDateTime(), cases[i].value.toDateTime());
        else if (cases[i].value.typeId() == QMetaType::QDate)
            EXPECT_EQ(f.AsDateTime(), cases[i].value.toDate().startOfDay(Qt::UTC));
        else
            EXPECT_THROW(f.AsDateTime(), EDatabaseError);
    }
    ds->Next();
    ASSERT_FALSE(ds->Eof());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TField& f = ds->Fields(int(i) + 1);
        EXPECT_TRUE(f.IsNull()) << cases[i].type.toStdString();
        EXPECT_TRUE(f.Value().isNull()) << cases[i].type.toStdString();
        EXPECT_EQ(f.AsString(), "") << cases[i].type.toStdString();
        QString buffer;
        EXPECT_TRUE(f.AsText(buffer).isEmpty()) << cases[i].type.toStdString();
    }
    EXPECT_EQ(ds->Fields(1).AsLargeInt(), 0); // NULL
    EXPECT_EQ(ds->Fields(6).AsFloat(), 0.0);
    EXPECT_TRUE(ds->Fields(26).AsDateTime().isNull());
    ds->Next();
    EXPECT_TRUE(ds->Eof());
}

TEST_F(MSSQLConnectPropTest, CatalogueTextsLongerThanTheGridsCapArriveWhole)
{
    // A view and a trigger whose texts are longer than the most the session lets a large
    // value carry; each ends in a mark, so a text cut anywhere is told from a whole one.
    const std::string pad(size_t(SessionTextSize), 'x');
    Server.AddView("shop", "CREATE VIEW [dbo].[long view] AS\nSELECT [id] FROM [dbo].[customer] /* " + pad +
                               " */ WHERE [id] > 0 -- end of view");
    Server.AddTrigger("shop", "dbo", "customer", "trg_long", false, {"INSERT"},
                      "CREATE TRIGGER [dbo].[trg_long] ON [dbo].[customer] AFTER INSERT AS\nBEGIN\n  /* " +
                          pad + " */\n  SET NOCOUNT ON; -- end of trigger\nEND");
    Server.Run("shop", "CREATE TABLE [dbo].[long text] ([t] nvarchar(max) NULL)\nGO\n"
                       "INSERT INTO [long text] VALUES (replace(hex(zeroblob(2097152)), '0', 'a'))");
    auto p = NewProps();
    p->Connect("");
    EXPECT_EQ(Scalar(*p, "SELECT @@TEXTSIZE"), QString::number(SessionTextSize));
    // Each change of the session's size, counted as the server receives it.
    int sizeChanges = 0;
    Server.Tds().AddHandler(std::regex("SET TEXTSIZE .*", std::regex::icase),
                            [&](kelvaro::tds::StatementContext&) {
                                ++sizeChanges;
                                return false; // the server itself then sets it
                            });

    const QString view = p->GetMetaSQL(dbmView, "long view");
    EXPECT_GT(view.size(), SessionTextSize);
    EXPECT_TRUE(view.endsWith("-- end of view")) << view.right(40).toStdString();
    const std::unique_ptr<TDBTriggerList> triggers = p->GetTriggers("customer");
    ASSERT_EQ(triggers->Count(), 1);
    EXPECT_TRUE(triggers->GetItem(0)->SQL.endsWith("-- end of trigger\nEND"));
    EXPECT_TRUE(p->GetMetaSQL(dbmTrigger, "trg_long").endsWith("-- end of trigger\nEND"));

    // A run of catalogue reads changes the session's size once, not around each read.
    EXPECT_EQ(sizeChanges, 1);

    // The session's own size is back for the next statement, whose large value the server cuts.
    EXPECT_EQ(Scalar(*p, "SELECT @@TEXTSIZE"), QString::number(SessionTextSize));
    EXPECT_EQ(sizeChanges, 2);
    EXPECT_EQ(Scalar(*p, "SELECT [t] FROM [dbo].[long text]").size(), SessionTextSize / 2);
}
