// The tds-test-server program as a user starts it, judged by FreeTDS's own command-line client tsql.
#include "TsqlClient.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Starts the tds-test-server program as a child process and drives it with tsql, FreeTDS's
// command-line client, over the loopback port it announces. SetUp writes a SQL script and a
// password file into a temporary directory, starts the server with a user, database and server
// name, and reads standard output until its first line gives the port. Tsql connects to that port
// with TDS 7.4, and TearDown kills a server still running. Other tests check that bad arguments
// exit with code 2 and a usage text, and that a TLS server writes a certificate tsql can verify.
class TdsProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile sql(dir.filePath("shop.sql"));
        ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
        // The script ends with a GO line, and the second row's NULL price is what the first test
        // expects printed as NULL.
        sql.write("CREATE TABLE dbo.item (id int NOT NULL, name nvarchar(50), price decimal(10,2));\n"
                  "INSERT INTO item VALUES (1, N'Äpfel', 1.25), (2, N'Birnen', NULL);\nGO\n");
        sql.close();
        // The password from a file (written with a CR LF line end), not the command line.
        QFile password(dir.filePath("password"));
        ASSERT_TRUE(password.open(QIODevice::WriteOnly));
        // The test logs in with "s3cret", so the server must take only the first line of the file
        // and drop its CR.
        password.write("s3cret\r\nnot the password\n");
        password.close();
        server.start(TDS_TEST_SERVER,
                     {"--user", "tester", "--password-file", password.fileName(), "--database", "shop",
                      "--sql", sql.fileName(), "--server-name", "TESTBOX"});
        ASSERT_TRUE(server.waitForStarted(10000));
        QByteArray out;
        // Reads until a newline arrives; a timeout or exit ends the loop early, and the regex
        // check below then fails, showing what was printed plus standard error.
        while (!out.contains('\n') && server.waitForReadyRead(10000))
            out += server.readAllStandardOutput();
        const auto m =
            QRegularExpression("^listening on 127\\.0\\.0\\.1:(\\d+)\n").match(QString::fromUtf8(out));
        ASSERT_TRUE(m.hasMatch()) << out.toStdString() << server.readAllStandardError().toStdString();
        // Kept as a string because it only ever goes into tsql's -p argument.
        port = m.captured(1);
    }
    void TearDown() override
    {
        if (server.state() == QProcess::Running) {
            ::kill(pid_t(server.processId()), SIGKILL);
            server.waitForFinished(5000);
        }
    }
    // Runs tsql with the script on its standard input; returns everything it printed.
    QString Tsql(const QString& password, const QByteArray& script)
    {
        return kelvaro::tds::RunTsql({"-H", "127.0.0.1", "-p", port, "-U", "tester", "-P", password},
                                     {{"TDSVER", "7.4"}}, script);
    }

    QTemporaryDir dir;
    QProcess server;
    QString port;
};

} // namespace

TEST_F(TdsProgramTest, TsqlLogsInSelectsAndIsRefusedAWrongPassword)
{
    if (kelvaro::tds::TsqlPath().isEmpty())
        GTEST_SKIP() << "tsql (freetds-bin) is not installed";
    const QString rows = Tsql("s3cret", "SELECT id, name, price FROM item ORDER BY id\ngo\nexit\n");
    EXPECT_TRUE(rows.contains("1\tÄpfel\t1.25")) << rows.toStdString();
    EXPECT_TRUE(rows.contains("2\tBirnen\tNULL")) << rows.toStdString();
    EXPECT_TRUE(rows.contains("(2 rows affected)")) << rows.toStdString();

    const QString refused = Tsql("wrong", "SELECT 1\ngo\nexit\n");
    // The server name in the message is the --server-name value passed at startup.
    EXPECT_TRUE(refused.contains("Msg 18456 (severity 14, state 1) from TESTBOX")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("Login failed for user 'tester'.")) << refused.toStdString();

    // tsql shows every field of an error: number, severity, state, server, line and text.
    const QString error = Tsql("s3cret", "SELECT 1;\nRAISERROR('broken %d', 15, 9, 7)\ngo\nexit\n");
    EXPECT_TRUE(error.contains("Msg 50000 (severity 15, state 9) from TESTBOX Line 2"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("broken 7")) << error.toStdString();
}

TEST_F(TdsProgramTest, StopsCleanlyOnSigterm)
{
    ::kill(pid_t(server.processId()), SIGTERM);
    // SIGTERM must let the server finish on its own, with a normal exit and code 0.
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}

TEST(TdsProgramArguments, BadArgumentsAreRefusedWithUsage)
{
    // Each list either pairs an option without the one it needs, names a missing or empty file, or
    // gives an out-of-range or unknown value.
    const QStringList cases[] = {{"--port", "70000"},
                                 {"--password", "x"},
                                 {"--password-file", "/dev/null"},
                                 {"--user", "u"},
                                 {"--user", "u", "--password-file", "/nonexistent/password"},
                                 {"--sql", "f.sql"},
                                 {"--database", "d", "--sql", "/nonexistent/f.sql"},
                                 {"--encryption", "always"},
                                 {"--certificate", "/tmp/never-written.pem"},
                                 {"--bogus"}};
    for (const auto& args : cases) {
        QProcess p;
        p.start(TDS_TEST_SERVER, args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains("usage:")) << args.join(' ').toStdString();
    }
}

TEST(TdsProgramEncryption, OffersTlsWithTheCertificateItWrote)
{
    if (kelvaro::tds::TsqlPath().isEmpty())
        GTEST_SKIP() << "tsql (freetds-bin) is not installed";
    QTemporaryDir dir;
    const QString certificate = dir.filePath("server.pem");
    QProcess server;
    // The certificate file does not exist yet; the check below expects the server to have written
    // a PEM certificate there by the time it prints its listening line.
    server.start(TDS_TEST_SERVER, {"--user", "tester", "--password", "s3cret", "--encryption", "required",
                                   "--certificate", certificate});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray out;
    while (!out.contains('\n') && server.waitForReadyRead(10000))
        out += server.readAllStandardOutput();
    const auto m = QRegularExpression("^listening on 127\\.0\\.0\\.1:(\\d+)\n").match(QString::fromUtf8(out));
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    QFile pem(certificate);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pem.readAll().startsWith("-----BEGIN CERTIFICATE-----"));

    // tsql checks the certificate against the file and logs in encrypted.
    QFile conf(dir.filePath("freetds.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // The section is named box, and its ca file is the server's own certificate, so tsql can
    // verify the server with it while encryption is required.
    conf.write(
        QStringLiteral("[box]\n  host = 127.0.0.1\n  port = %1\n  tds version = 7.4\n  encryption = require\n"
                       "  ca file = %2\n")
            .arg(m.captured(1), certificate)
            .toUtf8());
    conf.close();
    const QString output =
        kelvaro::tds::RunTsql({"-S", "box", "-U", "tester", "-P", "s3cret"},
                              {{"FREETDSCONF", conf.fileName()}}, "SELECT N'over TLS'\ngo\nexit\n");
    EXPECT_TRUE(output.contains("over TLS")) << output.toStdString();
    ::kill(pid_t(server.processId()), SIGTERM);
    EXPECT_TRUE(server.waitForFinished(10000));
}
