// SQL Server's catalogue on the TDS test server, asked through Kelvaro's SQL Server connection (the real
// ODBC driver): schemas, views, triggers and descriptions made by SQL scripts, in the server program as
// the console meets it and in-process.
#include "MSSQLConnectProp.h"
#include "QStringPrinter.h"
#include "TdsCatalog.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using kelvaro::tds::SqlError;
using kelvaro::tds::TdsServer;

namespace {

constexpr char Login[] = "tester";
// The password holds a ';', the separator of ODBC connection string attributes, so a successful
// login shows it reached the server unchanged.
constexpr char Password[] = "s3cret;pw";

std::unique_ptr<TMSSQLConnectProperties> Connect(uint16_t Port, const QString& Database = {})
{
    auto p = std::make_unique<TMSSQLConnectProperties>();
    p->SetServer(QStringLiteral("127.0.0.1,%1").arg(Port));
    p->SetLogin(Login);
    p->SetPassword(Password);
    p->Connect(Database);
    return p;
}

// Takes a pointer to a member that fills a QStringList, so one helper serves both GetTableNames
// and GetViewNames.
QStringList Names(void (TMSSQLConnectProperties::*List)(QStringList&), TMSSQLConnectProperties& p)
{
    QStringList names;
    (p.*List)(names);
    return names;
}

// The program tds-test-server, started with scripts for one database and stopped at the end.
class ServerProgram {
public:
    // Passes one --sql argument per script, then reads stdout until the first line arrives and
    // takes the port from it. If the line never arrives or does not match, FPort stays 0; tests
    // assert on that and print Output().
    ServerProgram(const QString& Database, const QStringList& Scripts)
    {
        QStringList args = {"--user", Login, "--password", Password, "--database", Database};
        for (const QString& s : Scripts)
            args << "--sql" << s;
        FProcess.start(TDS_TEST_SERVER, args);
        FProcess.waitForStarted(10000);
        QByteArray out;
        // Each wait may take up to 60 s, because loading a large script can delay the first line.
        // A failed wait, from a timeout or the program exiting, ends the loop with whatever output
        // was read.
        while (!out.contains('\n') && FProcess.waitForReadyRead(60000))
            out += FProcess.readAllStandardOutput();
        const auto m =
            QRegularExpression("^listening on 127\\.0\\.0\\.1:(\\d+)\n").match(QString::fromUtf8(out));
        FPort = m.hasMatch() ? uint16_t(m.captured(1).toUInt()) : 0;
        // Stderr is appended so a failed start shows the program's own messages next to its
        // stdout.
        FOutput = out + FProcess.readAllStandardError();
    }
    // The process is killed outright with SIGKILL and then given up to 5 s to be reaped. A process
    // that has already exited is left alone.
    ~ServerProgram()
    {
        if (FProcess.state() == QProcess::Running) {
            ::kill(pid_t(FProcess.processId()), SIGKILL);
            FProcess.waitForFinished(5000);
        }
    }
    uint16_t Port() const { return FPort; }
    std::string Output() const { return FOutput.toStdString(); }

private:
    QProcess FProcess;
    uint16_t FPort = 0;
    QByteArray FOutput;
};

// The GO lines split the script into batches. The view's leading "-- big orders only" line and the
// trigger bodies are expected back verbatim from GetMetaSQL and GetTriggers. Both the positional
// and the named-parameter forms of sp_addextendedproperty are used.
const char* const ShopScript = R"(CREATE SCHEMA sales AUTHORIZATION dbo
GO
CREATE TABLE dbo.customer (id int NOT NULL PRIMARY KEY, name nvarchar(50) NOT NULL);
CREATE TABLE [dbo].[order] (
  [id] int NOT NULL,
  [line] smallint NOT NULL,
  [customer] int NULL REFERENCES dbo.customer (id),
  [qty] int NOT NULL DEFAULT ((1)),
  [note] nvarchar(200) NULL,
  CONSTRAINT [PK_order] PRIMARY KEY ([id], [line]));
CREATE UNIQUE INDEX [UX_order_note] ON [dbo].[order] ([note] DESC);
CREATE TABLE sales.region (code char(2) NOT NULL PRIMARY KEY, name nvarchar(40) NULL);
EXEC sp_addextendedproperty N'MS_Description', N'Menge; in Stück', N'SCHEMA', N'dbo', N'TABLE', N'order',
  N'COLUMN', N'qty';
EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Kürzel', @level0type = N'SCHEMA',
  @level0name = N'sales', @level1type = N'TABLE', @level1name = N'region', @level2type = N'COLUMN',
  @level2name = N'code'
GO
-- big orders only
CREATE VIEW [dbo].[big orders] AS SELECT [id], [qty] FROM [dbo].[order] WHERE [qty] > 10;
GO
CREATE TRIGGER [dbo].[trg_order] ON [dbo].[order] FOR UPDATE, INSERT AS
BEGIN
  SET NOCOUNT ON;
  UPDATE [dbo].[order] SET [qty] = [qty] WHERE 1 = 0;
END
GO
CREATE TRIGGER sales.trg_region ON sales.region INSTEAD OF DELETE AS RAISERROR('kept', 16, 1)
GO
)";

} // namespace

// Runs the real tds-test-server program on a script that builds a second schema, a composite key,
// a foreign key, a descending unique index, a view, two triggers and two column descriptions. It
// then reads each of them back through the connection's catalogue methods.
TEST(TdsCatalog, TheProgramAnswersTheCatalogueOfAScript)
{
    QTemporaryDir dir;
    // The script file lives in dir. Because server is declared after dir, it is destroyed first,
    // so the program is killed before the directory is removed.
    QFile script(dir.filePath("shop.sql"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(ShopScript);
    script.close();
    ServerProgram server("shop", {script.fileName()});
    ASSERT_NE(server.Port(), 0) << server.Output();
    auto p = Connect(server.Port());

    QStringList databases;
    p->GetDatabaseNames(databases);
    // The list holds master plus the one database named on the command line.
    EXPECT_EQ(databases, QStringList({"master", "shop"}));
    // Tables in dbo are listed by bare name, and tables in any other schema with their schema in
    // front, as in "sales.region".
    EXPECT_EQ(Names(&TMSSQLConnectProperties::GetTableNames, *p),
              QStringList({"customer", "order", "sales.region"}));
    EXPECT_EQ(Names(&TMSSQLConnectProperties::GetViewNames, *p), QStringList({"big orders"}));

    const auto columns = p->GetColumns("order");
    ASSERT_EQ(columns->Count(), 5);
    // id and line make up PK_order, so they are key columns; customer is only a foreign key.
    EXPECT_TRUE(columns->GetItem(0)->IsKey && columns->GetItem(1)->IsKey && !columns->GetItem(2)->IsKey);
    EXPECT_EQ(columns->GetItem(3)->Field, "qty");
    // The description holds a ';' and a non-ASCII letter, which checks both the quoting inside the
    // script and the UTF-8 path back to the client.
    EXPECT_EQ(columns->GetItem(3)->Comment, QString::fromUtf8("Menge; in Stück"));
    // The default is reported as written, with its doubled parentheses.
    EXPECT_EQ(columns->GetItem(3)->DefaultValue, "((1))");
    EXPECT_EQ(p->GetColumns("sales.region")->GetItem(0)->Comment, QString::fromUtf8("Kürzel"));

    const auto indexes = p->GetIndexes("order");
    ASSERT_EQ(indexes->Count(), 2);
    // The primary key comes before the unique index, and it has both of its columns.
    EXPECT_EQ(indexes->GetItem(0)->Name, "PK_order");
    EXPECT_EQ(indexes->GetItem(0)->Columns->Count(), 2);
    EXPECT_EQ(indexes->GetItem(1)->Name, "UX_order_note");
    EXPECT_TRUE(indexes->GetItem(1)->IsUnique);
    EXPECT_EQ(indexes->GetItem(1)->Columns->GetItem(0)->Order, "DESC");

    const auto triggers = p->GetTriggers("order");
    ASSERT_EQ(triggers->Count(), 1);
    EXPECT_EQ(triggers->GetItem(0)->Name, "trg_order");
    // The trigger is declared FOR UPDATE, INSERT, and the catalogue reports its Event as teInsert.
    // FOR is reported as ttAfter.
    EXPECT_EQ(triggers->GetItem(0)->Event, teInsert);
    EXPECT_EQ(triggers->GetItem(0)->TriggerType, ttAfter);
    // The body comes back as written, without the GO that followed it and without a trailing
    // newline.
    EXPECT_EQ(triggers->GetItem(0)->SQL,
              "CREATE TRIGGER [dbo].[trg_order] ON [dbo].[order] FOR UPDATE, INSERT AS\n"
              "BEGIN\n"
              "  SET NOCOUNT ON;\n"
              "  UPDATE [dbo].[order] SET [qty] = [qty] WHERE 1 = 0;\n"
              "END");
    const auto regionTriggers = p->GetTriggers("sales.region");
    ASSERT_EQ(regionTriggers->Count(), 1);
    // An INSTEAD OF DELETE trigger on a table outside dbo is found through its schema-qualified
    // table name.
    EXPECT_EQ(regionTriggers->GetItem(0)->Event, teDelete);
    EXPECT_EQ(regionTriggers->GetItem(0)->TriggerType, ttInsteadOf);

    // The REFERENCES clause on the customer column of the order table is reported with the bare
    // table name customer.
    const auto keys = p->GetForeignKeys("order");
    ASSERT_EQ(keys->Count(), 1);
    EXPECT_EQ(keys->GetItem(0)->Columns, "customer");
    EXPECT_EQ(keys->GetItem(0)->ForeignTable, "customer");
    EXPECT_EQ(keys->GetItem(0)->ForeignColumns, "id");

    // The comment line before CREATE VIEW in its batch is part of the view's stored text.
    EXPECT_EQ(
        p->GetMetaSQL(dbmView, "big orders"),
        "-- big orders only\nCREATE VIEW [dbo].[big orders] AS SELECT [id], [qty] FROM [dbo].[order] WHERE "
        "[qty] > 10");
    // The table's DDL is generated with bracketed names, even though the script wrote the
    // reference as dbo.customer (id).
    EXPECT_TRUE(p->GetMetaSQL(dbmTable, "order")
                    .contains("FOREIGN KEY ([customer]) REFERENCES [dbo].[customer] ([id])"));
    // The triggers' statements are recorded, never run: the insert goes through.
    p->ExecSQL("INSERT INTO customer VALUES (1, N'Anna')");
    // qty 12 passes the view's "qty > 10" filter, so the view counts exactly this one row. If the
    // insert had failed, the count would be 0.
    p->ExecSQL("INSERT INTO [order] (id, line, customer, qty) VALUES (1, 1, 1, 12)");
    const auto rows = p->OpenSQL("SELECT COUNT(*) FROM [big orders]");
    EXPECT_EQ(rows->Fields(0).AsString(), "1");
}

// Runs statements in-process with no network: RunSql throws SqlError carrying SQL Server's error
// number. Each case is refused, and afterwards the bookkeeping tables must still hold only what
// the setup made.
TEST(TdsCatalog, SchemaStatementsAreCheckedAsOnSqlServer)
{
    TdsServer server;
    server.AddDatabase("d");
    // The setup makes a second schema, two tables named item in different schemas, an index on
    // dbo.item, a view v, a trigger trg and one column description. The cases then clash with or
    // miss these objects.
    server.RunSql(
        "d", "CREATE SCHEMA sales\nGO\n"
             "CREATE TABLE item (id int NOT NULL PRIMARY KEY, name nvarchar(20));\n"
             "CREATE INDEX ix_name ON item (name);\n"
             "CREATE TABLE sales.item (id int NOT NULL PRIMARY KEY)\nGO\n"
             "CREATE VIEW v AS SELECT id FROM item\nGO\n"
             "CREATE TRIGGER trg ON item AFTER INSERT AS SELECT 1\nGO\n"
             "EXEC sp_addextendedproperty N'MS_Description', N'Name', N'SCHEMA', N'dbo', N'TABLE', N'item', "
             "N'COLUMN', N'name'");
    const struct {
        const char* sql;
        int number;
    } cases[] = {
        {"CREATE SCHEMA sales", 2714},
        {"CREATE SCHEMA dbo", 2714},
        {"CREATE VIEW nosuch.v2 AS SELECT 1 AS x", 2760},
        {"CREATE VIEW v AS SELECT 2 AS x", 2714},
        {"CREATE TRIGGER trg ON item AFTER DELETE AS SELECT 1", 2714},
        {"CREATE TRIGGER t2 ON missing AFTER INSERT AS SELECT 1", 8197},
        {"CREATE TRIGGER t2 ON v AFTER INSERT AS SELECT 1", 8197}, // only INSTEAD OF on a view
        {"CREATE TRIGGER sales.t2 ON dbo.item AFTER INSERT AS SELECT 1", 2108},
        {"CREATE TRIGGER t2 ON item AFTER SELECT AS SELECT 1", 102},
        {"CREATE TRIGGER t2 ON item INSERT AS SELECT 1", 102},
        {"CREATE TRIGGER t2 ON item AFTER INSERT", 102},
        {"EXEC sp_addextendedproperty N'MS_Description', N'x', N'SCHEMA', N'dbo', N'TABLE', N'item', "
         "N'COLUMN', "
         "N'nosuch'",
         15135},
        {"EXEC sp_addextendedproperty N'MS_Description', N'x', N'SCHEMA', N'dbo', N'VIEW', N'item'", 15135},
        {"EXEC sp_addextendedproperty N'MS_Description', N'x', N'SCHEMA', N'dbo', N'TABLE', N'item', "
         "N'COLUMN', "
         "N'NAME'",
         15233},
        {"EXEC sp_addextendedproperty N'MS_Description', N'x', N'SCHEMA', N'dbo', N'PROCEDURE', N'item'",
         15600},
        {"EXEC sp_addextendedproperty N'MS_Description', N'x', N'SCHEMA', N'dbo', NULL, NULL, N'COLUMN', "
         "N'name'",
         15600},
        {"EXEC sp_addextendedproperty @nosuch = N'x'", 8145},
        {"EXEC sp_addextendedproperty 1, 2, 3, 4, 5, 6, 7, 8, 9", 8144},
        {"ALTER INDEX ix_name ON nosuch DISABLE", 1088},
        {"ALTER INDEX ix_name ON nosuch.item DISABLE", 1088},
        {"ALTER INDEX ix_name ON v DISABLE", 1088},
        {"ALTER INDEX nosuch ON item DISABLE", 2727},
        {"ALTER INDEX ix_name ON sales.item DISABLE", 2727}, // another table's index
        {"ALTER INDEX ix_name ON item", 102},
        {"ALTER INDEX ix_name ON item DISABLE now", 102},
    };
    // A statement that runs without throwing is a failure of its own, reported with its text.
    for (const auto& c : cases) {
        try {
            server.RunSql("d", c.sql);
            ADD_FAILURE() << "accepted: " << c.sql;
        } catch (const SqlError& e) {
            EXPECT_EQ(e.number, c.number) << c.sql << ": " << e.what();
        }
    }
    // What was refused left nothing behind.
    EXPECT_EQ(server.Query("d", "SELECT count(*) FROM temp.tds_modules").rows[0][0],
              kelvaro::tds::Value{int64_t(2)});
    EXPECT_EQ(server.Query("d", "SELECT value FROM temp.tds_extended_properties").rows.size(), 1u);
    EXPECT_EQ(server.Query("d", "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'").rows[0][0],
              kelvaro::tds::Value{int64_t(1)});
    EXPECT_TRUE(server.Query("d", "SELECT * FROM temp.tds_index_marks").rows.empty());
}

// Starts the server in-process with the catalogue handlers, to check that triggers follow
// transactions and the lifetime of their table.
TEST(TdsCatalog, TriggersGoWithTheirTableAndTheirTransaction)
{
    TdsServer server;
    // The handlers are added before Start so that the ODBC driver's catalogue queries are answered
    // from the first connection.
    kelvaro::tds::AddCatalogHandlers(server);
    server.AddDatabase("d");
    server.AddUser(Login, Password);
    server.RunSql("d", "CREATE TABLE item (id int NOT NULL PRIMARY KEY)\nGO\n"
                       "CREATE TRIGGER trg_item ON item AFTER DELETE AS SELECT 1");
    server.Start();
    auto p = Connect(server.Port());
    // GetTriggers is called each time the lambda runs, so every check sees the catalogue as it is
    // at that moment.
    auto names = [&] {
        QStringList out;
        const auto triggers = p->GetTriggers("item");
        for (int i = 0; i < triggers->Count(); ++i)
            out << triggers->GetItem(i)->Name;
        return out;
    };
    ASSERT_EQ(names(), QStringList({"trg_item"}));

    p->ExecSQL("BEGIN TRANSACTION");
    // The trigger name contains spaces, so it is quoted with brackets in the DDL and shown
    // unquoted in the list.
    p->ExecSQL("CREATE TRIGGER [a new one] ON item INSTEAD OF UPDATE AS\nBEGIN\n  SELECT 1;\nEND");
    EXPECT_EQ(names(), QStringList({"a new one", "trg_item"}));
    // Rolling back removes the trigger created inside the transaction along with the transaction's
    // other work.
    p->ExecSQL("ROLLBACK");
    EXPECT_EQ(names(), QStringList({"trg_item"}));

    p->ExecSQL("DROP TRIGGER trg_item");
    EXPECT_EQ(names(), QStringList());
    // A dropped trigger can be created again under the same name.
    p->ExecSQL("CREATE TRIGGER trg_item ON item AFTER DELETE AS SELECT 1");
    EXPECT_EQ(names(), QStringList({"trg_item"}));
    // Dropping the table takes its trigger with it, so the new table of the same name starts with
    // no triggers.
    p->ExecSQL("DROP TABLE item");
    p->ExecSQL("CREATE TABLE item (id int NOT NULL PRIMARY KEY)");
    EXPECT_EQ(names(), QStringList());
}

TEST(TdsCatalog, TheDemoDatabaseLoadsWithItsCatalogue)
{
    // Loads the demo script from the source tree. It is large enough that the ServerProgram
    // constructor's long read timeout matters.
    ServerProgram server("demo", {TDS_SOURCE_DIR "/scripts/demo/sample.sql"});
    ASSERT_NE(server.Port(), 0) << server.Output();
    auto p = Connect(server.Port());

    // The list is checked in the order shown, including a schema-qualified name with a non-ASCII
    // letter.
    EXPECT_EQ(Names(&TMSSQLConnectProperties::GetTableNames, *p),
              QStringList({"Artikel", "Bestellposition", "Bestellung", "Kunde", "KundeProtokoll",
                           "lager.Messwert", "lager.Sensor", QString::fromUtf8("lager.Störung")}));
    EXPECT_EQ(Names(&TMSSQLConnectProperties::GetViewNames, *p), QStringList({"KundenUmsatz"}));
    EXPECT_TRUE(p->GetMetaSQL(dbmView, "KundenUmsatz")
                    .startsWith("CREATE VIEW dbo.KundenUmsatz AS\nSELECT k.KundeId"));

    // The big table, its last row as the recursive query made it.
    auto scalar = [&](const QString& sql) {
        const auto rows = p->OpenSQL(sql);
        return rows->Eof() ? QStringLiteral("<none>") : rows->Fields(0).AsString();
    };
    // The table's 100000 rows come from a recursive query in the script, so this count checks that
    // the recursion ran to its full depth.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lager.Messwert"), "100000");
    {
        const auto last =
            p->OpenSQL("SELECT SensorId, Zeitpunkt, Temperatur, Luftfeuchte FROM lager.Messwert "
                       "WHERE MesswertId = 100000");
        ASSERT_FALSE(last->Eof());
        // MesswertId 100000 is the last row; its sensor, timestamp and temperature are fixed by
        // the script's formulas.
        EXPECT_EQ(last->Fields(0).AsString(), "4");
        EXPECT_EQ(last->Fields(1).AsDateTime(), QDateTime(QDate(2024, 3, 29), QTime(22, 25)));
        // The value keeps its two decimal places, "-16.30", so a trailing zero is not dropped.
        EXPECT_EQ(last->Fields(2).AsString(), "-16.30");
        // Luftfeuchte of the last row is NULL.
        EXPECT_TRUE(last->Fields(3).IsNull());
    }
    // Text in three scripts, and NULLs of several types.
    EXPECT_EQ(scalar("SELECT Name FROM Kunde WHERE KundeId = 7"), QString::fromUtf8("山田 花子"));
    // A Polish place name, next to the Japanese name above, checks text outside code page 1252.
    EXPECT_EQ(scalar("SELECT Ort FROM Kunde WHERE KundeId = 4"), QString::fromUtf8("Łódź"));
    {
        // Customer 3 has NULL in a text column and in a date column, while Rabatt is set.
        const auto row = p->OpenSQL("SELECT Email, Geburtstag, Rabatt FROM Kunde WHERE KundeId = 3");
        ASSERT_FALSE(row->Eof());
        EXPECT_TRUE(row->Fields(0).IsNull() && row->Fields(1).IsNull());
        EXPECT_FALSE(row->Fields(2).IsNull());
    }

    const auto kunde = p->GetColumns("Kunde");
    // The expected Kunde columns: ten columns, one named with a non-ASCII letter, one with a
    // description and a decimal(5,2).
    ASSERT_EQ(kunde->Count(), 10);
    EXPECT_EQ(kunde->GetItem(2)->Field, QString::fromUtf8("Straße"));
    EXPECT_EQ(kunde->GetItem(4)->Comment, QString::fromUtf8("ISO-3166-Ländercode (DE, PL, JP)"));
    EXPECT_EQ(kunde->GetItem(7)->Datatype, "decimal(5,2)");

    const auto indexes = p->GetIndexes("Kunde");
    // Kunde has three indexes, and the unique email index is the second of them.
    ASSERT_EQ(indexes->Count(), 3);
    EXPECT_EQ(indexes->GetItem(1)->Name, "UX_Kunde_Email");
    EXPECT_TRUE(indexes->GetItem(1)->IsUnique);
    const auto readings = p->GetIndexes("lager.Messwert");
    ASSERT_EQ(readings->Count(), 2);
    EXPECT_EQ(readings->GetItem(1)->Name, "IX_Messwert_Sensor_Zeitpunkt");
    // The second column of the composite index on the readings table is descending.
    EXPECT_EQ(readings->GetItem(1)->Columns->GetItem(1)->Order, "DESC");
    const auto lines = p->GetIndexes("Bestellposition");
    ASSERT_GE(lines->Count(), 1);
    // The first index of Bestellposition is its two-column key.
    EXPECT_EQ(lines->GetItem(0)->Columns->Count(), 2); // the composite key

    const auto triggers = p->GetTriggers("Kunde");
    // Kunde has two triggers: the first is an INSTEAD OF trigger, and the second fires on update.
    ASSERT_EQ(triggers->Count(), 2);
    EXPECT_EQ(triggers->GetItem(0)->Name, "trg_Kunde_NichtLoeschen");
    EXPECT_EQ(triggers->GetItem(0)->TriggerType, ttInsteadOf);
    EXPECT_EQ(triggers->GetItem(1)->Event, teUpdate);

    const auto keys = p->GetForeignKeys("Bestellposition");
    ASSERT_EQ(keys->Count(), 2);
    EXPECT_EQ(keys->GetItem(1)->ForeignTable, "Bestellung");
    // The second foreign key of Bestellposition points to Bestellung and deletes with cascade.
    EXPECT_EQ(keys->GetItem(1)->DeleteRule, "CASCADE");
    const auto sensorKeys = p->GetForeignKeys("lager.Messwert");
    ASSERT_EQ(sensorKeys->Count(), 1);
    // A foreign key inside the lager schema names its target table with the schema in front.
    EXPECT_EQ(sensorKeys->GetItem(0)->ForeignTable, "lager.Sensor");
}

// The demo's amounts as SQL Server answers its text: decimals of the type the CASTs name, on the columns
// pages, in the results of the data pages and in their values.
TEST(TdsCatalog, TheDemosAmountsAreTheDecimalsSqlServerAnswers)
{
    // Starts its own copy of the demo server, so the data is the script's as loaded and does not
    // depend on the other tests.
    ServerProgram server("demo", {TDS_SOURCE_DIR "/scripts/demo/sample.sql"});
    ASSERT_NE(server.Port(), 0) << server.Output();
    auto p = Connect(server.Port());

    const auto lineColumns = p->GetColumns("Bestellposition");
    ASSERT_EQ(lineColumns->Count(), 6);
    EXPECT_EQ(lineColumns->GetItem(5)->Field, "Betrag");
    // Betrag is a computed column. Its type comes from the CAST in its definition, decimal(21,2),
    // and not from the types of its operands.
    EXPECT_EQ(lineColumns->GetItem(5)->Datatype, "decimal(21,2)");
    const auto salesColumns = p->GetColumns("KundenUmsatz");
    ASSERT_EQ(salesColumns->Count(), 5);
    // The COUNT column of the view is reported as int.
    EXPECT_EQ(salesColumns->GetItem(3)->Datatype, "int"); // COUNT
    EXPECT_EQ(salesColumns->GetItem(4)->Field, "Umsatz");
    // The view's SUM is reported with the decimal(38,2) of its CAST.
    EXPECT_EQ(salesColumns->GetItem(4)->Datatype, "decimal(38,2)");

    // The data pages: every row, read as the grid reads it.
    struct Page {
        QString object;
        int key, amount; // field indexes
        int precision;
        QStringList rows; // "key amount"
    };
    // Each page gives the field index of its key and of its amount, the precision the amount must
    // report, and every row expected as "key amount".
    const Page pages[] = {
        {"Bestellposition",
         1,
         5,
         21,
         {"1 12.98", "2 4.79", "3 26.85", "1 17.16", "2 10.98", "1 18.90", "2 14.40", "3 12.50", "1 86.16",
          "2 51.72", "3 58.40", "1 5.99", "1 8.95", "2 18.90", "1 43.20", "1 8.58", "2 11.98", "3 5.49"}},
        {"KundenUmsatz",
         0,
         4,
         38,
         {"1 44.62", "2 27.85", "3 196.28", "4 28.14", "7 45.80", "8 43.20", "10 26.05"}},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.object.toStdString());
        // The page asks for up to 100 rows starting at 0, which covers all 18 and all 7 expected
        // rows.
        const auto rows = p->OpenTable(page.object, 0, 100);
        // The reference is taken once, before the loop. The test relies on it showing the current
        // row after each Next.
        const TField& amount = rows->Fields(page.amount);
        // Each amount must arrive as an ftFMTBcd field with the CAST's precision and scale 2, not
        // as a float.
        EXPECT_EQ(amount.DataType(), ftFMTBcd);
        EXPECT_EQ(amount.Precision(), page.precision);
        EXPECT_EQ(amount.Scale(), 2);
        QStringList read;
        for (; !rows->Eof(); rows->Next())
            read << rows->Fields(page.key).AsString() + ' ' + amount.AsString();
        EXPECT_EQ(read, page.rows);
    }

    // The DDL pages show the CASTs as written.
    EXPECT_TRUE(p->GetMetaSQL(dbmTable, "Bestellposition")
                    .contains("[Betrag] AS (CAST(Menge * Einzelpreis AS decimal(21, 2)))"));
    EXPECT_TRUE(p->GetMetaSQL(dbmView, "KundenUmsatz")
                    .contains("CAST(SUM(p.Menge * p.Einzelpreis) AS decimal(38, 2)) AS Umsatz\nFROM"));
}
