#pragma once
// FreeTDS's own command-line client, as a second client of the test server beside the ODBC driver.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kelvaro::tds {

// The tsql program; empty when freetds-bin is not installed.
inline QString TsqlPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("tsql"));
}

// Runs tsql with Arguments, this process's environment plus Environment, and Script on its standard input;
// returns everything it printed.
inline QString RunTsql(const QStringList& Arguments,
                       const std::vector<std::pair<QString, QString>>& Environment, const QByteArray& Script)
{
    QProcess tsql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : Environment)
        env.insert(name, value);
    tsql.setProcessEnvironment(env);
    tsql.setProcessChannelMode(QProcess::MergedChannels);
    tsql.start(TsqlPath(), Arguments);
    EXPECT_TRUE(tsql.waitForStarted(10000));
    tsql.write(Script);
    tsql.closeWriteChannel();
    EXPECT_TRUE(tsql.waitForFinished(30000));
    return QString::fromUtf8(tsql.readAll());
}

} // namespace kelvaro::tds
