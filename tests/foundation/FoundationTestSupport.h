#pragma once
// Small fixtures shared by the framework tests.

#include "xUtils.h"

#include <QFile>
#include <QStringList>
#include <QUrl>
#include <optional>

// Sets an environment variable for the scope and puts the previous state back.
class EnvGuard {
public:
    EnvGuard(const char* name, const QString& value) : FName(name)
    {
        if (qEnvironmentVariableIsSet(name))
            FOld = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvGuard()
    {
        if (FOld)
            qputenv(FName, *FOld);
        else
            qunsetenv(FName);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* FName;
    std::optional<QByteArray> FOld;
};

// Records what would have been opened with the desktop's handler, for the scope.
struct TShellRecorder {
    QStringList urls;
    bool succeed = true;
    TShellOpenHook previous;
    TShellRecorder()
    {
        previous = SetShellOpenHook([this](const QUrl& url) {
            urls << QString::fromLatin1(url.toEncoded());
            return succeed;
        });
    }
    ~TShellRecorder() { SetShellOpenHook(previous); }
    TShellRecorder(const TShellRecorder&) = delete;
    TShellRecorder& operator=(const TShellRecorder&) = delete;
};

// Texts as a server or a file may give them, which a window must show as they stand: markup, shortcut
// marks, line breaks.
inline const QStringList MarkedMessages = {
    QStringLiteral("Invalid object name '<b>nope</b>'."),
    QStringLiteral("Cannot open database \"R&D\" requested by the login. The login failed."),
    QStringLiteral("Could not find stored procedure 'A&&B'."),
    QStringLiteral("first line\nsecond <i>line</i>"),
};
