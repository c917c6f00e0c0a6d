// Every catalogue query against a real SQL Server, when the environment names one; skipped otherwise:
//   KELVARO_TEST_MSSQL_SERVER    the server as a user writes it ("db01", "db01\SALES", "db01,1433")
//   KELVARO_TEST_MSSQL_LOGIN     a SQL Server login
//   KELVARO_TEST_MSSQL_PASSWORD  its password
//   KELVARO_TEST_MSSQL_DATABASE  the database to read (the login's default when not set)

#include "MSSQLConnectProp.h"

#include <gtest/gtest.h>

TEST(MSSQLLive, EveryMetadataOperationOnEveryObject)
{
    const QString server = qEnvironmentVariable("KELVARO_TEST_MSSQL_SERVER");
    if (server.isEmpty())
        GTEST_SKIP() << "KELVARO_TEST_MSSQL_SERVER names no server";
    TMSSQLConnectProperties p;
    p.SetServer(server);
    p.SetLogin(qEnvironmentVariable("KELVARO_TEST_MSSQL_LOGIN"));
    p.SetPassword(qEnvironmentVariable("KELVARO_TEST_MSSQL_PASSWORD"));
    p.SetDatabase(qEnvironmentVariable("KELVARO_TEST_MSSQL_DATABASE"));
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

TEST(MSSQLLive, AServerNotOnLoopbackIsReachedEncrypted)
{
    const QString server = qEnvironmentVariable("KELVARO_TEST_MSSQL_SERVER");
    if (server.isEmpty())
        GTEST_SKIP() << "KELVARO_TEST_MSSQL_SERVER names no server";
    TMSSQLConnectProperties p;
    p.SetServer(server);
    p.SetLogin(qEnvironmentVariable("KELVARO_TEST_MSSQL_LOGIN"));
    p.SetPassword(qEnvironmentVariable("KELVARO_TEST_MSSQL_PASSWORD"));
    if (!p.ConnectString("").contains("Encryption=require;"))
        GTEST_SKIP() << "the server is on loopback or its FreeTDS section sets its encryption";
    p.Connect("");
    // The server's own view of this session: every packet of it encrypted.
    const std::unique_ptr<TDataSet> ds =
        p.OpenSQL("SELECT CONVERT(nvarchar(10), CONNECTIONPROPERTY('encrypt_option'))");
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).AsString(), "TRUE");
}
