#pragma once
// Readable QString values in GoogleTest's failure messages. It stands in the global namespace, QString's,
// where GoogleTest finds it by argument-dependent lookup.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
