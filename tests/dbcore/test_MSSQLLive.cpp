// Every catalogue query against a real SQL Server, when the environment names one; skipped otherwise.
// The tests that make objects of their own (tables, a view, a partition function and scheme) need a login
// that may create them in its default schema; they drop them again:
//   KELVARO_TEST_MSSQL_SERVER    the server as a user writes it ("db01", "db01\SALES", "db01,1433")
//   KELVARO_TEST_MSSQL_LOGIN     a SQL Server login
//   KELVARO_TEST_MSSQL_PASSWORD  its password
//   KELVARO_TEST_MSSQL_DATABASE  the database to read (the login's default when not set)

#include "MSSQLCatalog.h"
#include "MSSQLConnectProp.h"
#include "QStringPrinter.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Points P at the real server the environment names; false when it names none.
bool UseLiveServer(TMSSQLConnectProperties& P)
{
    const QString server = qEnvironmentVariable("KELVARO_TEST_MSSQL_SERVER");
    if (server.isEmpty())
        return false;
    P.SetServer(server);
    P.SetLogin(qEnvironmentVariable("KELVARO_TEST_MSSQL_LOGIN"));
    P.SetPassword(qEnvironmentVariable("KELVARO_TEST_MSSQL_PASSWORD"));
    P.SetDatabase(qEnvironmentVariable("KELVARO_TEST_MSSQL_DATABASE"));
    return true;
}

} // namespace

TEST(MSSQLLive, EveryMetadataOperationOnEveryObject)
{
    TMSSQLConnectProperties p;
    if (!UseLiveServer(p))
        GTEST_SKIP() << "KELVARO_TEST_MSSQL_SERVER names no server";
    p.Connect("");

    QStringList databases;
    p.GetDatabaseNames(databases);
    EXPECT_TRUE(databases.contains("master"));

    QStringList tables;
    p.GetTableNames(tables);
    for (const QString& table : tables) {
        SCOPED_TRACE(table.toStdString());
        try {
            EXPECT_GT(p.GetColumns(table)->Count(), 0);
            p.GetIndexes(table);
            p.GetTriggers(table);
            p.GetForeignKeys(table);
            EXPECT_TRUE(p.GetMetaSQL(dbmTable, table).startsWith("CREATE TABLE "));
            p.OpenTable(table, 0, 10);
            p.OpenSQL("select count_big(*) from " + p.QuoteTableName(table));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
    }
    QStringList views;
    p.GetViewNames(views);
    for (const QString& view : views) {
        SCOPED_TRACE(view.toStdString());
        try {
            EXPECT_GT(p.GetColumns(view)->Count(), 0);
            EXPECT_FALSE(p.GetMetaSQL(dbmView, view).isEmpty());
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
    }
}

namespace {

// Objects made for one test in the login's default schema, named "kelvaro_live_<what>_<tag>" so that runs
// never meet, and dropped again, last first, however the test ends.
class MSSQLLiveObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!UseLiveServer(P))
            GTEST_SKIP() << "KELVARO_TEST_MSSQL_SERVER names no server";
        P.Connect("");
        Schema = Scalar(QStringLiteral("SELECT SCHEMA_NAME()"));
        Tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
    }

    void TearDown() override
    {
        for (auto drop = Drops.crbegin(); drop != Drops.crend(); ++drop) {
            try {
                P.ExecSQL(*drop);
            } catch (const Exception& e) {
                ADD_FAILURE() << "could not drop: " << e.Message().toStdString();
            }
        }
    }

    QString Name(const char* What) const
    {
        return QStringLiteral("kelvaro_live_%1_%2").arg(QLatin1String(What), Tag);
    }

    // Runs each statement that makes an object and keeps its DROP (none when empty) for the end; false,
    // with the server's message in Refused, at the first that fails.
    bool Make(std::initializer_list<std::pair<QString, QString>> Objects)
    {
        for (const auto& [create, drop] : Objects) {
            try {
                P.ExecSQL(create);
            } catch (const Exception& e) {
                Refused = e.Message().toStdString();
                return false;
            }
            if (!drop.isEmpty())
                Drops << drop;
        }
        return true;
    }

    QString Scalar(const QString& SQL)
    {
        const std::unique_ptr<TDataSet> ds = P.OpenSQL(SQL);
        return ds->Eof() ? QString() : ds->Fields(0).AsString();
    }

    TMSSQLConnectProperties P;
    QString Schema;
    QString Tag;
    QStringList Drops;
    std::string Refused;
};

TEST_F(MSSQLLiveObjects, ViewOriginsAreThoseOfTheColumnsTheViewSelects)
{
    // Described for browsing, the view also brings customers' key [id], which it does not select.
    const QString orders = Name("orders"), customers = Name("customers"), view = Name("order_customers");
    if (!Make({{"CREATE TABLE " + customers + " (id int NOT NULL PRIMARY KEY, name nvarchar(50) NULL)",
                "DROP TABLE " + customers},
               {"CREATE TABLE " + orders + " (id int NOT NULL PRIMARY KEY, customer int NOT NULL)",
                "DROP TABLE " + orders},
               {"CREATE VIEW " + view + " AS SELECT o.id, c.name FROM " + orders + " AS o JOIN " + customers +
                    " AS c ON c.id = o.customer",
                "DROP VIEW " + view}}))
        GTEST_SKIP() << "this login cannot make the objects: " << Refused;
    const std::unique_ptr<TDBColumnList> columns = P.GetColumns(view);
    ASSERT_EQ(columns->Count(), 2);
    EXPECT_EQ(columns->GetItem(0)->Origin, Schema + "." + orders + ".id");
    EXPECT_EQ(columns->GetItem(1)->Origin, Schema + "." + customers + ".name");
}

TEST_F(MSSQLLiveObjects, ThePartitioningColumnIsNoKeyOfAnIndex)
{
    // An index of a partitioned table, aligned with it: the server adds [part] to it, as no key column.
    // Partitioning needs SQL Server 2016 SP1 or an edition that has it.
    const QString function = Name("pf"), scheme = Name("ps"), table = Name("parted"), index = Name("IX_v");
    if (!Make({{"CREATE PARTITION FUNCTION " + function + " (int) AS RANGE LEFT FOR VALUES (10)",
                "DROP PARTITION FUNCTION " + function},
               {"CREATE PARTITION SCHEME " + scheme + " AS PARTITION " + function + " ALL TO ([PRIMARY])",
                "DROP PARTITION SCHEME " + scheme},
               {"CREATE TABLE " + table + " (id int NOT NULL, part int NOT NULL, v int NULL) ON " + scheme +
                    " (part)",
                "DROP TABLE " + table},
               {"CREATE INDEX " + index + " ON " + table + " (v DESC)", {}}}))
        GTEST_SKIP() << "this login or server cannot make the objects: " << Refused;
    const std::unique_ptr<TDBIndexList> indexes = P.GetIndexes(table);
    ASSERT_EQ(indexes->Count(), 1);
    ASSERT_EQ(indexes->GetItem(0)->Columns->Count(), 1);
    EXPECT_EQ(indexes->GetItem(0)->Columns->GetItem(0)->Field, "v");
    EXPECT_EQ(indexes->GetItem(0)->Columns->GetItem(0)->Order, "DESC");
    const QString script = P.GetMetaSQL(dbmTable, table);
    EXPECT_TRUE(script.contains("CREATE NONCLUSTERED INDEX " + MSSQLCatalog::QuoteName(index) + " ON " +
                                MSSQLCatalog::QuoteName(Schema, table) + " ([v] DESC);"))
        << script.toStdString();
}

TEST_F(MSSQLLiveObjects, ADisabledIndexDoesNotOrderThePages)
{
    // By [b] the rows come in the opposite order to [a], [b].
    const QString table = Name("disabled"), index = Name("UX_b");
    if (!Make({{"CREATE TABLE " + table + " (a int NOT NULL, b int NOT NULL)", "DROP TABLE " + table},
               {"CREATE UNIQUE NONCLUSTERED INDEX " + index + " ON " + table + " (b)", {}},
               {"INSERT INTO " + table + " (a, b) VALUES (1, 3), (2, 2), (3, 1)", {}},
               {"ALTER INDEX " + index + " ON " + table + " DISABLE", {}}}))
        GTEST_SKIP() << "this login cannot make the objects: " << Refused;
    const std::unique_ptr<TDataSet> page = P.OpenTable(table, 0, 100);
    QStringList values;
    for (; !page->Eof(); page->Next())
        values << page->Fields(0).AsString();
    EXPECT_EQ(values.join(' '), "1 2 3");
    EXPECT_EQ(P.GetIndexes(table)->Count(), 1);
    // The script makes it disabled again.
    const QString script = P.GetMetaSQL(dbmTable, table);
    EXPECT_TRUE(script.endsWith("\nALTER INDEX " + MSSQLCatalog::QuoteName(index) + " ON " +
                                MSSQLCatalog::QuoteName(Schema, table) + " DISABLE;\n"))
        << script.toStdString();
}

TEST_F(MSSQLLiveObjects, CLRTriggersAreNamedAsSuch)
{
    // A CLR trigger needs an assembly on the server: the database's own ones are read.
    const std::unique_ptr<TDataSet> ds = P.OpenSQL(
        QStringLiteral("SELECT OBJECT_SCHEMA_NAME(parent_id), OBJECT_NAME(parent_id), name FROM sys.triggers "
                       "WHERE parent_class = 1 AND type = 'TA'"));
    QList<QStringList> clr;
    for (; !ds->Eof(); ds->Next())
        clr << QStringList{ds->Fields(0).AsString(), ds->Fields(1).AsString(), ds->Fields(2).AsString()};
    if (clr.isEmpty())
        GTEST_SKIP() << "the database has no CLR trigger";
    for (const QStringList& t : clr) {
        SCOPED_TRACE(t.join('.').toStdString());
        const std::unique_ptr<TDBTriggerList> triggers = P.GetTriggers(MSSQLCatalog::QuoteName(t[0], t[1]));
        bool found = false;
        for (int i = 0; i < triggers->Count(); ++i) {
            if (triggers->GetItem(i)->Name != t[2])
                continue;
            found = true;
            EXPECT_TRUE(triggers->GetItem(i)->SQL.contains("is a CLR trigger"))
                << triggers->GetItem(i)->SQL.toStdString();
        }
        EXPECT_TRUE(found);
    }
}

} // namespace

TEST(MSSQLLive, AServerNotOnLoopbackIsReachedEncrypted)
{
    TMSSQLConnectProperties p;
    if (!UseLiveServer(p))
        GTEST_SKIP() << "KELVARO_TEST_MSSQL_SERVER names no server";
    if (!p.ConnectString("").contains("Encryption=require;"))
        GTEST_SKIP() << "the server is on loopback or its FreeTDS section sets its encryption";
    p.Connect("");
    // The server's own view of this session: every packet of it encrypted.
    const std::unique_ptr<TDataSet> ds =
        p.OpenSQL("SELECT CONVERT(nvarchar(10), CONNECTIONPROPERTY('encrypt_option'))");
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).AsString(), "TRUE");
}
