// The server through Qt SQL's ODBC driver, the way the console reaches SQL Server.
#include "OdbcTestClient.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

using namespace kelvaro::tds;

TEST(TdsQtSql, QtsOdbcDriverConnectsQueriesAndReportsErrors)
{
    if (!QSqlDatabase::isDriverAvailable("QODBC"))
        GTEST_SKIP() << "Qt's ODBC driver (libqt6sql6-odbc) is not installed";
    TdsServer server;
    server.AddDatabase("shop");
    server.AddUser("qt", "qt-pass");
    server.RunSql(
        "shop",
        "CREATE TABLE item (id int NOT NULL, name nvarchar(50), price decimal(10,2), seen datetime2(3));"
        "INSERT INTO item VALUES (1, N'Äpfel', 1.25, '2024-01-31 12:34:56.789'), (2, N'Birnen', NULL, NULL)");
    server.Start();
    {
        // The login goes inside the connection string, followed by another attribute: given through
        // setUserName/setPassword, Qt appends it last and the password reaches the server with a
        // trailing NUL character, which a server rightly refuses.
        auto connection = [&](const std::string& password) {
            return QString::fromStdString("DRIVER=" + test::FreeTdsDriver() + ";SERVER=127.0.0.1;PORT=" +
                                          std::to_string(server.Port()) + ";UID=qt;PWD={" + password +
                                          "};TDS_Version=7.4;ClientCharset=UTF-8");
        };
        QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", "tds");
        db.setDatabaseName(connection("wrong"));
        EXPECT_FALSE(db.open());
        EXPECT_TRUE(db.lastError().text().contains("Login failed for user 'qt'."))
            << db.lastError().text().toStdString();
        db.setDatabaseName(connection("qt-pass"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();

        QSqlQuery q(db);
        q.setForwardOnly(true); // a scrollable query would need server cursors, which this server lacks
        ASSERT_TRUE(q.prepare("SELECT id, name, price, seen FROM item WHERE id >= ? ORDER BY id"));
        q.addBindValue(1);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        EXPECT_EQ(q.value(1).toString(), QString::fromUtf8("Äpfel"));
        EXPECT_EQ(q.value(2).toString(), "1.25");
        EXPECT_EQ(q.value(3).toDateTime(), QDateTime(QDate(2024, 1, 31), QTime(12, 34, 56, 789)));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(1).toString(), "Birnen");
        EXPECT_TRUE(q.value(2).isNull());
        EXPECT_FALSE(q.next());

        EXPECT_FALSE(q.exec("SELECT * FROM nosuch"));
        EXPECT_EQ(q.lastError().nativeErrorCode(), "208");
        EXPECT_TRUE(q.lastError().databaseText().contains("Invalid object name 'nosuch'."))
            << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("tds");
}
