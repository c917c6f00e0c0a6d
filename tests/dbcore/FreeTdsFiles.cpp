/*
 * Swaps in a FreeTDS setup of the test's own for the object's lifetime. The constructor saves the
 * reader's override and $FREETDSCONF, then points both at the temporary folder. The destructor
 * puts both back, unsetting the variable if it was unset.
 */
#include "FreeTdsFiles.h"

#include <QFile>
#include <gtest/gtest.h>

namespace kelvaro::dbtest {

TFreeTdsFiles::TFreeTdsFiles()
    : FPath(FDir.filePath(QStringLiteral("freetds.conf"))), FSavedEnvironment(FreeTdsEnvironmentOverride())
{
    if (qEnvironmentVariableIsSet("FREETDSCONF"))
        FSavedVariable = qgetenv("FREETDSCONF");
    TFreeTdsEnvironment environment;
    environment.FreeTdsConf = FPath;
    // Write never creates this file, so the reader finds no system file.
    environment.SystemFile = FDir.filePath(QStringLiteral("no-system.conf"));
    FreeTdsEnvironmentOverride() = environment;
    qputenv("FREETDSCONF", QFile::encodeName(FPath));
}

TFreeTdsFiles::~TFreeTdsFiles()
{
    FreeTdsEnvironmentOverride() = FSavedEnvironment;
    if (FSavedVariable)
        qputenv("FREETDSCONF", *FSavedVariable);
    else
        qunsetenv("FREETDSCONF");
}

void TFreeTdsFiles::Write(const QString& Text)
{
    QFile f(FPath);
    // On failure ASSERT_TRUE returns from Write, and the file is left as it was.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Text.toUtf8());
}

} // namespace kelvaro::dbtest
