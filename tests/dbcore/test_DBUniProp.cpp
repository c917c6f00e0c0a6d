// A connection whose server goes away: the link found broken on its first failure, named, and opened again
// at the next use; connections that cannot be opened, named. Through the SQL Server connection and the
// real ODBC driver against the TDS test server, stopped and started again on the same port.

#include "BusRecorder.h"
#include "CatalogServer.h"
#include "CutRelay.h"
#include "FreeTdsFiles.h"
#include "MSSQLConnectProp.h"
#include "MessageBus.h"
#include "OdbcConnection.h"
#include "QStringPrinter.h"
#include "ShopFixture.h"
#include "dmProject.h"

#include <QTcpServer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

using kelvaro::dbtest::TBusRecorder;
using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;
using kelvaro::dbtest::TFreeTdsFiles;

// A link cut inside the total length of a long value leaves the driver reading a length from the bytes that
// came and asking for that much memory, terabytes at times; it takes the failed allocation as a failed read.
// AddressSanitizer aborts the process on such a request by default: under it, the request fails as without
// it.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

// "server.lost" and "server.restored" as the recorder saw them, each with whether the connection was open
// when it was said.
QStringList Said(const TBusRecorder& Recorder)
{
    QStringList said;
    for (qsizetype i = 0; i < Recorder.Subjects.size(); ++i)
        said << Recorder.Subjects[i] + (Recorder.OpenWhenPublished[size_t(i)] ? QStringLiteral(" open")
                                                                              : QStringLiteral(" closed"));
    return said;
}

// The connection with its statements with parameters in reach.
class TQueryProperties : public TMSSQLConnectProperties {
public:
    using TUnidacConnectProperties::OpenQuery;
};

// The test login on "shop" of ServerName.
std::unique_ptr<TQueryProperties> PropertiesAt(const QString& ServerName)
{
    auto p = std::make_unique<TQueryProperties>();
    p->SetServer(ServerName);
    p->SetLogin(TestLogin);
    p->SetPassword(TestPassword);
    p->SetDatabase(QStringLiteral("shop"));
    p->SetLoginTimeout(5);
    return p;
}

class LostConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvaro::dbtest::CreateSmallShop(Server);
        // Counts how often the statement the tests fail on reaches the server.
        Server.Tds().AddHandler("select 'counted'", [this](kelvaro::tds::StatementContext& c) {
            ++Counted;
            c.AddResult({{{"c", *kelvaro::tds::SqlType::Parse("int")}}, {{int64_t(1)}}});
            return true;
        });
        Server.Start();
        Props = PropertiesAt(Server.ServerName());
    }

    // The server goes away and comes back on the same port: every session it had is gone.
    void Restart()
    {
        const uint16_t port = Server.Port();
        Server.Tds().Stop();
        Server.Tds().Start(port);
    }

    QString Scalar(const QString& SQL) { return Scalar(*Props, SQL); }

    static QString Scalar(TMSSQLConnectProperties& Properties, const QString& SQL)
    {
        const std::unique_ptr<TDataSet> ds = Properties.OpenSQL(SQL);
        return ds->Eof() ? QStringLiteral("<none>") : ds->Fields(0).AsString();
    }

    // The message of what Action raises; empty when it raises nothing.
    static QString Failure(const std::function<void()>& Action)
    {
        try {
            Action();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        return {};
    }

    // Runs SQL and reads every row: the link breaks on the way, is named as lost, and the next statement
    // opens the connection again. Returns the message.
    QString ExpectLostWhileRead(const QString& SQL)
    {
        const QString message = Failure([&] {
            const std::unique_ptr<TDataSet> ds = Props->OpenSQL(SQL);
            while (!ds->Eof())
                ds->Next();
        });
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())))
            << message.toStdString();
        EXPECT_TRUE(Props->Lost());
        EXPECT_EQ(Scalar(QStringLiteral("SELECT 3")), QStringLiteral("3"));
        return message;
    }

    TCatalogServer Server;
    std::unique_ptr<TQueryProperties> Props;
    std::atomic<int> Counted{0};
};

TEST_F(LostConnectionTest, TheFirstFailureAfterARestartNamesTheLostLinkAndTheNextUseOpensItAgain)
{
    // Every kind of operation meets the dead session first; the next one of any kind heals it.
    const struct {
        const char* name;
        std::function<void(TMSSQLConnectProperties&)> use;
    } uses[] = {
        {"OpenSQL", [](TMSSQLConnectProperties& p) { p.OpenSQL(QStringLiteral("select 'counted'")); }},
        {"ExecSQL", [](TMSSQLConnectProperties& p) { p.ExecSQL(QStringLiteral("select 'counted'")); }},
        {"OpenTable", [](TMSSQLConnectProperties& p) { p.OpenTable(QStringLiteral("orders"), 0, 10); }},
        {"GetColumns", [](TMSSQLConnectProperties& p) { p.GetColumns(QStringLiteral("orders")); }},
        {"GetTableNames",
         [](TMSSQLConnectProperties& p) {
             QStringList names;
             p.GetTableNames(names);
         }},
        {"GetDatabaseNames",
         [](TMSSQLConnectProperties& p) {
             QStringList names;
             p.GetDatabaseNames(names);
         }},
    };
    TBusRecorder recorder({QStringLiteral("server.lost"), QStringLiteral("server.restored")});
    Props->Connect(QString());
    for (const auto& u : uses) {
        SCOPED_TRACE(u.name);
        recorder.Clear();
        Restart();
        const int counted = Counted;
        const QString message = Failure([&] { u.use(*Props); });
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())))
            << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Unknown error"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QString::fromLatin1(TestPassword)));
        EXPECT_FALSE(Props->Connected());
        EXPECT_TRUE(Props->Lost());
        EXPECT_EQ(Said(recorder), QStringList{QStringLiteral("server.lost closed")});

        // The next use opens a new session, on the same database, and runs.
        EXPECT_EQ(Failure([&] { u.use(*Props); }), QString());
        EXPECT_TRUE(Props->Connected());
        EXPECT_FALSE(Props->Lost());
        EXPECT_EQ(Scalar(QStringLiteral("SELECT DB_NAME()")), QStringLiteral("shop"));
        EXPECT_EQ(Said(recorder), (QStringList{QStringLiteral("server.lost closed"),
                                               QStringLiteral("server.restored open")}));
        // What failed was not sent again on its own: only the second use reached the new server.
        if (QByteArray(u.name).endsWith("SQL")) {
            EXPECT_EQ(Counted, counted + 1);
        }
        EXPECT_EQ(Server.Tds().ActiveConnections(), 1);
    }
}

TEST_F(LostConnectionTest, ALinkThatBreaksWhileAResultIsReadIsNamedThereAndOpenedAgainAtTheNextStatement)
{
    TBusRecorder recorder({QStringLiteral("server.lost"), QStringLiteral("server.restored")});
    Props->Connect(QString());
    {
        const std::unique_ptr<TDataSet> ds = Props->OpenSQL(
            QStringLiteral("GENERATE 50000 ROWS (i int, s nvarchar(50)) DISCONNECT AFTER 3000"));
        const QString message = Failure([&] {
            while (!ds->Eof())
                ds->Next();
        });
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())))
            << message.toStdString();
        EXPECT_TRUE(ds->Eof());
        EXPECT_TRUE(Props->Lost());
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT 3")), QStringLiteral("3"));
    EXPECT_TRUE(Props->Connected());
    EXPECT_FALSE(Props->Lost());
    EXPECT_EQ(Said(recorder),
              (QStringList{QStringLiteral("server.lost closed"), QStringLiteral("server.restored open")}));
}

// Once the first result set of a batch has been read, the statements after it run to their end: their
// error comes with the server's number and text from the move past the last row, and a link that breaks
// meanwhile is named as lost.
TEST_F(LostConnectionTest, TheRestOfABatchRunsOnceItsFirstResultIsReadAndALinkThatBreaksThereIsNamed)
{
    Props->Connect(QString());
    {
        const std::unique_ptr<TDataSet> ds =
            Props->OpenSQL(QStringLiteral("select 1 as one; use master; select * from nowhere"));
        ASSERT_FALSE(ds->Eof());
        EXPECT_EQ(ds->Fields(0).AsString(), QStringLiteral("1"));
        try {
            ds->Next();
            ADD_FAILURE() << "the error of the third statement was not raised";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid object name 'nowhere'."));
            EXPECT_EQ(e.NativeError(), 208);
            EXPECT_EQ(e.SqlState(), QStringLiteral("42S02"));
        }
        EXPECT_TRUE(ds->Eof());
        EXPECT_NO_THROW(ds->FinishBatch()); // said once
        EXPECT_EQ(Props->CurrentDatabase(), QStringLiteral("master"));
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DB_NAME()")), QStringLiteral("master"));
    EXPECT_FALSE(Props->Lost());

    ExpectLostWhileRead(
        QStringLiteral("select 1 as one; GENERATE 50000 ROWS (i int, s nvarchar(50)) DISCONNECT AFTER 3000"));
}

// A batch whose very first statement fails runs to its end too: the error raised names the first statement's
// error and the later one's, with the first one's number and state; a link that breaks while the rest is read
// is named as lost.
TEST_F(LostConnectionTest, ABatchWhoseFirstStatementFailsRunsToItsEndAndALinkThatBreaksThereIsNamed)
{
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    Props->Connect(QString());
    try {
        Props->OpenSQL(QStringLiteral("insert into [customer] values (1, N'Again'); "
                                      "insert into [customer] values (2, N'Two'); select * from nowhere"));
        ADD_FAILURE() << "no error was raised";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Violation of PRIMARY KEY constraint. Cannot insert duplicate key in "
                                 "object 'dbo.customer'.\nInvalid object name 'nowhere'."));
        EXPECT_EQ(e.NativeError(), 2627);
        EXPECT_EQ(e.SqlState(), QStringLiteral("23000"));
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT count(*) FROM customer WHERE id = 2")), QStringLiteral("1"));
    EXPECT_FALSE(Props->Lost());

    // The link breaks under the rows of the result set that follows, or before it.
    for (const char* rows : {"GENERATE 50000 ROWS (i int, s nvarchar(20)) DISCONNECT AFTER 20000",
                             "GENERATE 50000 ROWS (i int) DISCONNECT AFTER 0"}) {
        SCOPED_TRACE(rows);
        ExpectLostWhileRead(QStringLiteral("insert into [customer] values (1, N'Again'); ") +
                            QString::fromLatin1(rows));
    }
}

// The first block of rows is fetched before the data set is handed on: a link that breaks under it is a
// lost session at once too, and a statement of the batch that failed before is named as that statement's,
// not as the cause of the loss.
TEST_F(LostConnectionTest, ALinkThatBreaksUnderTheFirstRowsIsNamedAtOnceApartFromTheStatementsThatFailed)
{
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    Props->Connect(QString());
    const QString lost = QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName());
    const struct {
        const char* before;
        const char* failed;
    } batches[] = {
        {"", nullptr},
        {"insert into [customer] values (1, N'Again'); ",
         "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.customer'."},
        // The driver files this one under class 08, as it does a broken link.
        {"use nowhere; ", "Database 'nowhere' does not exist. Make sure that the name is entered correctly."},
    };
    // Row 1, the middle and the last row of the first block (1024 rows of one int), and a later block.
    for (const auto& b : batches) {
        for (const int row : {1, 500, 1023, 3000}) {
            SCOPED_TRACE(std::string(b.before) + std::to_string(row));
            const QString message = ExpectLostWhileRead(
                QString::fromLatin1(b.before) +
                QStringLiteral("GENERATE 5000 ROWS (i int) DISCONNECT AFTER %1").arg(QString::number(row)));
            const QStringList lines = message.split(QLatin1Char('\n'));
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(lines.front(), lost + QStringLiteral("Unexpected EOF from the server."));
            EXPECT_EQ(lines.back(), QStringLiteral("It is opened again the next time it is used."));
            if (b.failed)
                EXPECT_EQ(lines.mid(1, lines.size() - 2),
                          (QStringList{QStringLiteral("Before that, a statement of the batch failed:"),
                                       QString::fromLatin1(b.failed)}));
            else
                EXPECT_EQ(lines.size(), 2) << message.toStdString();
        }
    }
}

// The link breaks at each byte of an answer in turn, wherever that falls in its tokens: the answer comes
// whole or the loss is named at once, with the whole text of each statement that failed before it, and the
// next statement opens the connection again.
TEST_F(LostConnectionTest, ALinkThatBreaksAtAnyByteOfAnAnswerIsNamedAtOnceOrTheAnswerIsWhole)
{
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    Props->Connect(QString());
    // The relay counts from the answer to the batch that holds the marker. A link that breaks in the column
    // descriptions leaves FreeTDS 1.3.17 reading on as if the last byte it had kept coming: where that byte
    // is the code of a nullable int, float, money or datetime type (0x26, 0x6D, 0x6E, 0x6F: such a column's
    // type byte, or an "m", "n" or "o" in a name) and another column follows, the driver aborts the process
    // on an assertion. So no such columns, and the column named with those letters comes last.
    const struct {
        const char* marker;
        const char* sql;
    } answers[] = {
        {"markcol", "GENERATE 3 ROWS (b bit, d decimal(9,2), t date, markcol nvarchar(5))"},
        {"markcol", "insert into [customer] values (1, N'Again'); GENERATE 2 ROWS (markcol nvarchar(5))"},
        {"markone",
         "select N'a' as markone; insert into [customer] values (1, N'Again'); select N'b' as two"},
    };
    // The rows read, each as its values joined by "|", and the error raised.
    struct TOutcome {
        QStringList Rows;
        QString Error;
    };
    const auto read = [](TMSSQLConnectProperties& Properties, const QString& SQL) {
        TOutcome outcome;
        try {
            const std::unique_ptr<TDataSet> ds = Properties.OpenSQL(SQL);
            for (; !ds->Eof(); ds->Next()) {
                QStringList values;
                for (int i = 0; i < ds->FieldCount(); ++i)
                    values << ds->Fields(i).AsString();
                outcome.Rows << values.join(QLatin1Char('|'));
            }
        } catch (const EDatabaseError& e) {
            outcome.Error = e.Message();
        }
        return outcome;
    };
    struct TCut {
        TOutcome Outcome;
        QString Server;
        bool Lost = false;
        size_t Passed = 0; // bytes of the answer that reached the driver
    };
    // One cut on a connection of its own, and the next statement after it.
    const auto cut = [&](const char* Marker, const QString& SQL, size_t CutAfter) {
        kelvaro::dbtest::TCutRelay relay(Server.Port(), QString::fromLatin1(Marker), CutAfter);
        const std::unique_ptr<TQueryProperties> p = PropertiesAt(relay.ServerName());
        p->Connect(QString());
        TCut c{read(*p, SQL), relay.ServerName(), p->Lost(), relay.Passed()};
        EXPECT_EQ(Scalar(*p, QStringLiteral("SELECT 3")), QStringLiteral("3"));
        return c;
    };

    for (const auto& a : answers) {
        SCOPED_TRACE(a.sql);
        const QString sql = QString::fromLatin1(a.sql);
        const TCut whole = cut(a.marker, sql, SIZE_MAX);
        ASSERT_FALSE(whole.Lost) << whole.Outcome.Error.toStdString();
        ASSERT_GT(whole.Passed, 0u) << "the relay did not see the marker";
        const TOutcome direct = read(*Props, sql);
        EXPECT_EQ(whole.Outcome.Rows, direct.Rows);
        EXPECT_EQ(whole.Outcome.Error, direct.Error);
        const QStringList failed = whole.Outcome.Error.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

        int wholeCuts = 0, lostCuts = 0, naming = 0;
        for (size_t n = 0; n <= whole.Passed; ++n) {
            SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
            const TCut c = cut(a.marker, sql, n);
            EXPECT_EQ(c.Passed, n);
            const QString& error = c.Outcome.Error;
            if (!error.startsWith(QStringLiteral("The connection to %1 was lost: ").arg(c.Server))) {
                ++wholeCuts;
                EXPECT_EQ(c.Outcome.Rows, whole.Outcome.Rows);
                EXPECT_EQ(error, whole.Outcome.Error);
                EXPECT_FALSE(c.Lost);
                continue;
            }
            ++lostCuts;
            EXPECT_TRUE(c.Lost);
            EXPECT_EQ(c.Outcome.Rows, whole.Outcome.Rows.mid(0, c.Outcome.Rows.size()));
            // The cause; then the statements that failed, each with its whole text; then the last line.
            const QStringList lines = error.split(QLatin1Char('\n'));
            EXPECT_EQ(lines.back(), QStringLiteral("It is opened again the next time it is used."));
            qsizetype statements = lines.size() - 1;
            for (qsizetype i = 1; i + 1 < lines.size(); ++i)
                if (lines[i].startsWith(QLatin1String("Before that, ")))
                    statements = i;
            for (qsizetype i = 0; i < statements; ++i)
                for (const QString& f : failed)
                    EXPECT_FALSE(lines[i].contains(f)) << error.toStdString();
            // A statement's error that has arrived whole stays named at every later cut.
            EXPECT_TRUE(naming == 0 || statements < lines.size() - 1) << error.toStdString();
            if (statements == lines.size() - 1)
                continue;
            const QStringList named = lines.mid(statements + 1, lines.size() - statements - 2);
            EXPECT_EQ(lines[statements],
                      named.size() == 1 ? QStringLiteral("Before that, a statement of the batch failed:")
                                        : QStringLiteral("Before that, statements of the batch failed:"));
            EXPECT_FALSE(named.isEmpty()) << error.toStdString();
            for (const QString& statement : named)
                EXPECT_TRUE(failed.contains(statement)) << error.toStdString();
            ++naming;
        }
        EXPECT_GT(wholeCuts, 0);
        EXPECT_GT(lostCuts, 0);
        if (!failed.isEmpty()) {
            EXPECT_GT(naming, 0);
        }
    }
}

// The causes a lost message may give: the driver's own words for a link that broke, or, where the driver
// closed the connection without a word (a reset it finds on polling the socket), the link's.
const QStringList LinkCauses = {
    QStringLiteral("Unexpected EOF from the server."),
    QStringLiteral("Read from the server failed."),
    QStringLiteral("Write to the server failed."),
    QStringLiteral("the server closed it or can no longer be reached."),
};

// One operation on a connection of its own through a relay that cuts the answer to the request holding Marker
// after CutAfter bytes, closing the link in order or resetting it; then the next statement on that
// connection.
struct TCutRun {
    QString Result; // what the operation returned
    QString Error;  // the message it raised
    QString Server; // the server as the connection names it
    bool Lost = false;
    size_t Passed = 0; // bytes of the answer that reached the driver
    QString Next;      // what the next statement read
};

TCutRun RunCut(uint16_t ServerPort, const char* Marker, size_t CutAfter, kelvaro::dbtest::TTcpRelay::TEnd End,
               const std::function<QString(TMSSQLConnectProperties&)>& Operation)
{
    kelvaro::dbtest::TCutRelay relay(ServerPort, QString::fromLatin1(Marker), CutAfter, End);
    const std::unique_ptr<TQueryProperties> connection = PropertiesAt(relay.ServerName());
    TMSSQLConnectProperties& p = *connection;
    p.Connect(QString());
    TCutRun run;
    run.Server = relay.ServerName();
    try {
        run.Result = Operation(p);
    } catch (const EDatabaseError& e) {
        run.Error = e.Message();
    }
    run.Lost = p.Lost();
    run.Passed = relay.Passed();
    try {
        const std::unique_ptr<TDataSet> ds = p.OpenSQL(QStringLiteral("SELECT 3"));
        run.Next = ds->Eof() ? QStringLiteral("<none>") : ds->Fields(0).AsString();
    } catch (const EDatabaseError& e) {
        run.Next = e.Message();
    }
    return run;
}

// The cause a lost message gives, from its first line; empty when Message does not say that the connection
// to Server was lost.
QString LostCause(const QString& Message, const QString& Server)
{
    const QString lost = QStringLiteral("The connection to %1 was lost: ").arg(Server);
    if (!Message.startsWith(lost))
        return QString();
    return Message.section(QLatin1Char('\n'), 0, 0).mid(lost.size());
}

const struct {
    const char* name;
    kelvaro::dbtest::TTcpRelay::TEnd end;
} LinkEnds[] = {{"closed", kelvaro::dbtest::TTcpRelay::TEnd::Close},
                {"reset", kelvaro::dbtest::TTcpRelay::TEnd::Reset}};

// The answer to the catalogue query behind a view's DDL page, cut at each byte in turn, the link closed in
// order and reset: the definition comes whole, or the loss is named at once with the driver's or the link's
// words, and the next statement opens the connection again. Where the break cuts the row's long value short,
// the driver hands the row on as read, the value empty, and knows the link dead after it.
TEST_F(LostConnectionTest, AViewDefinitionCutAtAnyByteComesWholeOrTheLossIsNamedAtOnce)
{
    const QString view = QStringLiteral("recent orders");
    Props->Connect(QString());
    const QString definition = Props->GetMetaSQL(dbmView, view);
    ASSERT_TRUE(definition.startsWith(QStringLiteral("CREATE VIEW"))) << definition.toStdString();
    const auto ddl = [&view](TMSSQLConnectProperties& p) { return p.GetMetaSQL(dbmView, view); };
    // The relay counts from the answer to the query that asks for the definition.
    const char* marker = "OBJECT_DEFINITION";
    for (const auto& e : LinkEnds) {
        SCOPED_TRACE(e.name);
        const TCutRun whole = RunCut(Server.Port(), marker, SIZE_MAX, e.end, ddl);
        ASSERT_EQ(whole.Error, QString());
        ASSERT_EQ(whole.Result, definition);
        ASSERT_GT(whole.Passed, 0u) << "the relay did not see the marker";
        int wholeCuts = 0, lostCuts = 0;
        for (size_t n = 0; n < whole.Passed; ++n) {
            SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
            const TCutRun c = RunCut(Server.Port(), marker, n, e.end, ddl);
            EXPECT_EQ(c.Passed, n);
            EXPECT_EQ(c.Next, QStringLiteral("3"));
            if (c.Error.isEmpty()) {
                ++wholeCuts;
                EXPECT_EQ(c.Result, definition);
                continue;
            }
            ++lostCuts;
            EXPECT_TRUE(LinkCauses.contains(LostCause(c.Error, c.Server))) << c.Error.toStdString();
            EXPECT_TRUE(c.Lost);
        }
        EXPECT_GT(lostCuts, 0);
        EXPECT_GT(wholeCuts, 0);
    }
}

// A link reset under a batch whose first statement fails and under one whose error comes after its result.
// The driver finds a reset on polling the socket and closes the connection without a word of its own: the
// loss is named with the link's words, never with a text that says only that the statement or its rows
// failed, and a statement's error that had arrived whole is named apart as that statement's. The first bytes
// of each answer are swept: the start of the answer to the first statement, and in the second batch its first
// result and the start of the error after it.
TEST_F(LostConnectionTest, ALinkResetUnderABatchIsNamedWithTheLinksWords)
{
    constexpr size_t Swept = 64;
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    const QString duplicate = QStringLiteral(
        "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.customer'.");
    const struct {
        const char* marker;
        const char* sql;
    } batches[] = {
        {"markcol", "insert into [customer] values (1, N'Again'); GENERATE 2 ROWS (markcol nvarchar(5))"},
        {"markone",
         "select N'a' as markone; insert into [customer] values (1, N'Again'); select N'b' as two"},
    };
    for (const auto& b : batches) {
        SCOPED_TRACE(b.sql);
        const auto readAll = [&b](TMSSQLConnectProperties& p) {
            QStringList rows;
            const std::unique_ptr<TDataSet> ds = p.OpenSQL(QString::fromLatin1(b.sql));
            for (; !ds->Eof(); ds->Next())
                rows << ds->Fields(0).AsString();
            return rows.join(QLatin1Char('|'));
        };
        const TCutRun whole =
            RunCut(Server.Port(), b.marker, SIZE_MAX, kelvaro::dbtest::TTcpRelay::TEnd::Reset, readAll);
        ASSERT_EQ(whole.Error, duplicate);
        ASSERT_GT(whole.Passed, Swept) << "the relay did not see the marker";
        for (size_t n = 0; n < Swept; ++n) {
            SCOPED_TRACE("reset after " + std::to_string(n) + " bytes");
            const TCutRun c =
                RunCut(Server.Port(), b.marker, n, kelvaro::dbtest::TTcpRelay::TEnd::Reset, readAll);
            EXPECT_EQ(c.Next, QStringLiteral("3"));
            if (c.Error == duplicate)
                continue; // the answer had come whole
            EXPECT_TRUE(LinkCauses.contains(LostCause(c.Error, c.Server))) << c.Error.toStdString();
            EXPECT_TRUE(c.Lost);
            const QStringList lines = c.Error.split(QLatin1Char('\n'));
            if (lines.size() > 2) {
                EXPECT_EQ(lines.mid(1, lines.size() - 2),
                          (QStringList{QStringLiteral("Before that, a statement of the batch failed:"),
                                       duplicate}));
            }
        }
    }
}

// The data set ends its reading at a broken link by itself, without a connection that looks at the error:
// the error raised is the driver's cause, after the statements that had failed before.
TEST_F(LostConnectionTest, ADataSetAloneEndsItsReadingAtABrokenLink)
{
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    const QString duplicate = QStringLiteral(
        "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.customer'.");
    for (const bool failFirst : {false, true}) {
        for (const int row : {1, 500, 3000}) {
            SCOPED_TRACE(std::to_string(failFirst) + " " + std::to_string(row));
            TOdbcConnection connection;
            connection.Connect(Props->ConnectString(QStringLiteral("shop")), 5);
            const QString sql =
                (failFirst ? QStringLiteral("insert into [customer] values (1, N'Again'); ") : QString()) +
                QStringLiteral("GENERATE 5000 ROWS (i int) DISCONNECT AFTER %1").arg(QString::number(row));
            try {
                const std::unique_ptr<TDataSet> ds = connection.OpenSQL(sql);
                while (!ds->Eof())
                    ds->Next();
                ADD_FAILURE() << "no error was raised";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.Message(), failFirst
                                           ? duplicate + QStringLiteral("\nUnexpected EOF from the server")
                                           : QStringLiteral("Unexpected EOF from the server"));
                EXPECT_EQ(e.StatementErrors(), failFirst ? QStringList{duplicate} : QStringList());
            }
        }
    }
}

// With parameters the server runs the batch as a procedure, and the driver has read on to the next result's
// columns when it reports the first statement's error: that result is read as any other.
TEST_F(LostConnectionTest, AParameterisedBatchWhoseFirstStatementFailsShowsTheResultThatFollows)
{
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    Props->Connect(QString());
    const std::unique_ptr<TDataSet> ds = Props->OpenQuery(
        QStringLiteral(
            "insert into [customer] values (?, ?); select ? as a; insert into [customer] values (?, N'P')"),
        {1, QStringLiteral("dup"), QStringLiteral("param text"), 9});
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).FieldName(), QStringLiteral("a"));
    EXPECT_EQ(ds->Fields(0).AsString(), QStringLiteral("param text"));
    try {
        ds->Next();
        ADD_FAILURE() << "the first statement's error was not raised";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Violation of PRIMARY KEY constraint. Cannot insert duplicate key in "
                                 "object 'dbo.customer'."));
        EXPECT_EQ(e.NativeError(), 2627);
    }
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT name FROM customer WHERE id = 9")), QStringLiteral("P"));
    EXPECT_FALSE(Props->Lost());

    // A link that breaks under the rows that follow is named at once, the first statement's error apart.
    for (const int row : {1, 500, 3000}) {
        SCOPED_TRACE(row);
        const QString message = Failure([&] {
            const std::unique_ptr<TDataSet> rows = Props->OpenQuery(
                QStringLiteral(
                    "insert into [customer] values (?, ?); GENERATE 5000 ROWS (i int) DISCONNECT AFTER %1")
                    .arg(QString::number(row)),
                {1, QStringLiteral("dup")});
            while (!rows->Eof())
                rows->Next();
        });
        EXPECT_EQ(message,
                  QStringLiteral("The connection to %1 was lost: Unexpected EOF from the server.\n"
                                 "Before that, a statement of the batch failed:\n"
                                 "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in "
                                 "object 'dbo.customer'.\n"
                                 "It is opened again the next time it is used.")
                      .arg(Server.ServerName()));
        EXPECT_TRUE(Props->Lost());
        EXPECT_EQ(Scalar(QStringLiteral("SELECT 3")), QStringLiteral("3"));
    }
}

// Every statement that fails has its line, also two that fail alike.
TEST_F(LostConnectionTest, TwoStatementsThatFailAlikeAreTwoLines)
{
    Server.Tds().Query("shop", "INSERT INTO customer VALUES (1, 'One')");
    Props->Connect(QString());
    const QString duplicate = QStringLiteral(
        "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.customer'.");
    for (const char* sql :
         {"insert into [customer] values (1, N'A'); insert into [customer] values (1, N'B')",
          "select 1 as one; insert into [customer] values (1, N'A'); "
          "insert into [customer] values (1, N'B')"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Failure([&] {
                      const std::unique_ptr<TDataSet> ds = Props->OpenSQL(QString::fromLatin1(sql));
                      while (!ds->Eof())
                          ds->Next();
                  }),
                  duplicate + QLatin1Char('\n') + duplicate);
    }
}

TEST_F(LostConnectionTest, ALostConnectionStaysLostWhileTheServerIsDownAndADisconnectEndsIt)
{
    Props->Connect(QString());
    const uint16_t port = Server.Port();
    Server.Tds().Stop();
    EXPECT_TRUE(Failure([&] {
                    Scalar(QStringLiteral("SELECT 1"));
                }).startsWith(QStringLiteral("The connection to ")));
    // While the server is down every use says that it cannot be reached, and tries again the next time.
    for (int i = 0; i < 2; ++i) {
        const QString message = Failure([&] { Scalar(QStringLiteral("SELECT 1")); });
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("Unable to connect to %1: no SQL Server answered at 127.0.0.1, "
                                              "port %2.")
                                   .arg(Server.ServerName(), QString::number(port))))
            << message.toStdString();
        EXPECT_TRUE(Props->Lost());
    }
    Server.Tds().Start(port);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT 2")), QStringLiteral("2"));

    // A connection closed on request is not opened behind the user's back.
    Restart();
    EXPECT_FALSE(Failure([&] { Scalar(QStringLiteral("SELECT 1")); }).isEmpty());
    EXPECT_TRUE(Props->Lost());
    Props->Disconnect();
    EXPECT_FALSE(Props->Lost());
    EXPECT_EQ(Failure([&] { Scalar(QStringLiteral("SELECT 1")); }),
              QStringLiteral("The connection is not open."));
    EXPECT_FALSE(Props->Connected());
}

// A session whose user relies on what was done in it is never opened again behind their back: it stays
// lost, sends nothing, and says so at every use until Connect opens it anew.
TEST_F(LostConnectionTest, AConnectionThatMustNotReopenByItselfStaysLostUntilConnect)
{
    Props->SetReopenLost(false);
    Props->Connect(QString());
    Props->ExecSQL(QStringLiteral("USE empty"));
    Restart();
    const int counted = Counted;
    EXPECT_TRUE(Failure([&] {
                    Scalar(QStringLiteral("select 'counted'"));
                }).startsWith(QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())));
    EXPECT_TRUE(Props->Lost());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Failure([&] { Scalar(QStringLiteral("select 'counted'")); }),
                  QStringLiteral("The connection to %1 was lost.").arg(Server.ServerName()));
        EXPECT_TRUE(Props->Lost());
        EXPECT_FALSE(Props->Connected());
    }
    EXPECT_EQ(Counted, counted);
    EXPECT_EQ(Server.Tds().ActiveConnections(), 0);

    Props->Connect(QStringLiteral("empty"));
    EXPECT_FALSE(Props->Lost());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DB_NAME()")), QStringLiteral("empty"));
    EXPECT_EQ(Scalar(QStringLiteral("select 'counted'")), QStringLiteral("1"));
}

TEST_F(LostConnectionTest, ConnectionFailuresNameTheServerAndTheCauseWithoutSecrets)
{
    QTcpServer closed; // a port nobody listens on
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    const QString nobody = QStringLiteral("127.0.0.1,%1").arg(closedPort);
    closed.close();
    QTcpServer silent; // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString mute = QStringLiteral("127.0.0.1,%1").arg(silent.serverPort());
    const QString shop = Server.ServerName();
    const struct {
        QString server, password, database, start, detail;
    } cases[] = {
        {nobody, TestPassword, "shop",
         "Unable to connect to " + nobody + ": no SQL Server answered at 127.0.0.1, port " +
             QString::number(closedPort) + ".",
         "Unable to connect"},
        {mute, TestPassword, "shop",
         "Unable to connect to " + mute + ": the server at 127.0.0.1, port " +
             QString::number(silent.serverPort()) + " did not answer in time.\n",
         "timeout"},
        {shop, "wrong;pw", "shop", "Unable to connect to " + shop + ": the server refused the login.\n",
         "Login failed for user 'kelvaro'."},
        // SQL Server says the login failed, and why: the database.
        {shop, TestPassword, "no such db", "Unable to connect to " + shop + ": ", "no such db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString() + " " + c.database.toStdString());
        TMSSQLConnectProperties p;
        p.SetServer(c.server);
        p.SetLogin(TestLogin);
        p.SetPassword(c.password);
        p.SetDatabase(c.database);
        p.SetLoginTimeout(1);
        const QString message = Failure([&] { p.Connect(QString()); });
        EXPECT_TRUE(message.startsWith(c.start)) << message.toStdString();
        EXPECT_TRUE(message.contains(c.detail, Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_FALSE(message.contains(c.password)) << message.toStdString();
        for (const char* key : {"PWD=", "UID=", "DRIVER=", "SERVER="})
            EXPECT_FALSE(message.contains(QLatin1String(key), Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_FALSE(p.Connected());
        EXPECT_FALSE(p.Lost());
    }
}

// The driver's lines that say only that the connection failed.
const char* const GenericLines[] = {"Unable to connect to data source", "Adaptive Server is unavailable",
                                    "Adaptive Server connection failed", "Unknown error"};

TEST_F(LostConnectionTest, ALoginToADatabaseThatCannotBeOpenedSaysSoWithTheServersLine)
{
    // SQL Server sends 4060 with 18456, and the driver lists 18456 first.
    TMSSQLConnectProperties p;
    p.SetServer(Server.ServerName());
    p.SetLogin(TestLogin);
    p.SetPassword(TestPassword);
    p.SetDatabase(QStringLiteral("nowhere"));
    p.SetLoginTimeout(5);
    EXPECT_EQ(
        Failure([&] { p.Connect(QString()); }),
        QStringLiteral("Unable to connect to %1: the database cannot be opened.\nCannot open database "
                       "\"nowhere\" requested by the login. The login failed.\nLogin failed for user '%2'.")
            .arg(Server.ServerName(), QString::fromLatin1(TestLogin)));
    EXPECT_FALSE(p.Connected());
    // A name the data source file cannot hold (blanks at its end) is opened after the login: the server's
    // 911, which the driver files under class 08, is the database too, not a server that cannot be reached.
    p.SetDatabase(QStringLiteral("nowhere "));
    const QString message = Failure([&] { p.Connect(QString()); });
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("Unable to connect to %1: the database cannot be opened.\n").arg(Server.ServerName())))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("nowhere"))) << message.toStdString();
    EXPECT_FALSE(p.Connected());
}

TEST_F(LostConnectionTest, AFailedConnectionStatesItsCauseOnce)
{
    QTcpServer closed; // a port nobody listens on
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString nobody = QStringLiteral("127.0.0.1,%1").arg(closed.serverPort());
    closed.close();
    const struct {
        QString server, password, message;
    } cases[] = {
        {nobody, TestPassword,
         "Unable to connect to " + nobody + ": no SQL Server answered at 127.0.0.1, port " +
             nobody.section(',', 1) + "."},
        // The server's own line stays.
        {Server.ServerName(), "wrong",
         "Unable to connect to " + Server.ServerName() +
             ": the server refused the login.\nLogin failed for user '" + TestLogin + "'."},
    };
    for (const auto& c : cases) {
        TMSSQLConnectProperties p;
        p.SetServer(c.server);
        p.SetLogin(TestLogin);
        p.SetPassword(c.password);
        p.SetLoginTimeout(5);
        const QString message = Failure([&] { p.Connect(QString()); });
        EXPECT_EQ(message, c.message);
        for (const char* generic : GenericLines)
            EXPECT_FALSE(message.contains(QLatin1String(generic))) << message.toStdString();
    }
}

// A value of the FreeTDS configuration, or TDSPORT, that the driver refuses or would take for another: the
// connection is not tried, and the message names the value and where it stands. Checked through the real
// driver: the server, and a listener on the port the driver would have gone to, see nothing.
TEST(ConnectionFailure, AValueTheDriverDoesNotTakeAsWrittenIsNamedAndNothingIsSent)
{
    TCatalogServer server;
    server.AddDatabase("shop");
    server.Start();
    QTcpServer other; // where the driver would go for a port of more than 16 bits
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    const QString port = QString::number(server.Port());
    const QString wrapped = QString::number(other.serverPort() + 65536);
    TFreeTdsFiles config;
    const struct {
        QString conf;
        std::optional<QString> tdsPort;
        QString cause;
    } cases[] = {
        // A remote server without encryption: not told to turn encryption off, which the driver never asked.
        {"[db01]\n  host = 127.1\n  port = " + port + "\n  encryption = bogus\n",
         {},
         "the FreeTDS configuration (" + config.Path() +
             ") gives \"encryption = bogus\" in its section [db01], which the driver does not take: use off, "
             "request or require"},
        // [global]'s line reaches the driver too, though it exempts no server from encryption.
        {"[global]\n  encryption = Maybe\n[db01]\n  host = 127.0.0.1\n  port = " + port +
             "\n  encryption = off\n",
         {},
         "the FreeTDS configuration (" + config.Path() +
             ") gives \"encryption = Maybe\" in its section [global], which the driver does not take: use "
             "off, "
             "request or require"},
        {"[db01]\n  host = 127.0.0.1\n  port = " + port + "\n  use utf-16 = 1\n",
         {},
         "the FreeTDS configuration (" + config.Path() +
             ") gives \"use utf-16 = 1\" in its section [db01], which the driver does not take: use yes or "
             "no"},
        {"[db01]\n  host = 127.0.0.1\n  port = " + wrapped + "\n",
         {},
         "the FreeTDS configuration (" + config.Path() + ") gives \"port = " + wrapped +
             "\" in its section [db01], which the driver takes for port " +
             QString::number(other.serverPort()) + ": a port is a number from 1 to 65535"},
        {"[db01]\n  host = 127.0.0.1\n  port = 0\n",
         {},
         "the FreeTDS configuration (" + config.Path() +
             ") gives \"port = 0\" in its section [db01], which the driver ignores: a port is a number from "
             "1 to "
             "65535"},
        {"[db01]\n  host = 127.0.0.1\n  port = " + port + "\n", "-1",
         "the environment gives TDSPORT=-1, with which the driver cannot connect: TDSPORT takes a port "
         "number "
         "from 1 to 65535 or the name of a TCP service"},
        {"[db01]\n  host = 127.0.0.1\n  port = " + port + "\n", wrapped,
         "the environment gives TDSPORT=" + wrapped + ", which the driver takes for port " +
             QString::number(other.serverPort()) +
             ": TDSPORT takes a port number from 1 to 65535 or the name of a TCP service"},
    };
    const std::optional<TFreeTdsEnvironment> saved = FreeTdsEnvironmentOverride();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf.toStdString());
        config.Write(c.conf);
        // The driver reads TDSPORT from the process, the reader from the environment it is pointed at.
        FreeTdsEnvironmentOverride()->TdsPort = c.tdsPort;
        if (c.tdsPort)
            qputenv("TDSPORT", c.tdsPort->toLocal8Bit());
        TMSSQLConnectProperties p;
        p.SetServer(QStringLiteral("db01"));
        p.SetLogin(TestLogin);
        p.SetPassword(TestPassword);
        p.SetLoginTimeout(2);
        QString message;
        try {
            p.Connect(QString());
        } catch (const EDatabaseError& e) {
            message = e.Message();
        }
        qunsetenv("TDSPORT");
        EXPECT_EQ(message, "Unable to connect to db01: " + c.cause + ".");
        EXPECT_FALSE(other.waitForNewConnection(100));
    }
    FreeTdsEnvironmentOverride() = saved;
    EXPECT_EQ(server.Tds().Logins(), 0);
}

} // namespace
