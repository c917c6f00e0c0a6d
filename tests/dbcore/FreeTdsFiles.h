#pragma once
// A FreeTDS configuration of the test's own. For its lifetime Kelvaro's reader reads only the file of a
// temporary folder (no home file, no system file), and the driver is pointed at the same file through
// $FREETDSCONF, where it finds every section the test writes before it would look any further.

#include "FreeTdsConfig.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace kelvaro::dbtest {

class TFreeTdsFiles {
public:
    TFreeTdsFiles();
    ~TFreeTdsFiles();
    TFreeTdsFiles(const TFreeTdsFiles&) = delete;
    TFreeTdsFiles& operator=(const TFreeTdsFiles&) = delete;

    // Replaces the file's text.
    void Write(const QString& Text);
    // The configuration file.
    const QString& Path() const { return FPath; }
    // A file of that name in the same folder.
    QString FilePath(const QString& Name) const { return FDir.filePath(Name); }

private:
    QTemporaryDir FDir;
    QString FPath;
    std::optional<TFreeTdsEnvironment> FSavedEnvironment;
    std::optional<QByteArray> FSavedVariable;
};

} // namespace kelvaro::dbtest
