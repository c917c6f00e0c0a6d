#pragma once
// Lines and trimming as every text-handling part of the framework takes them: the XML tree's lookups and
// lists, and the settings store's keys and lists.

#include "AnsiText.h"

#include <QStringList>

namespace TextLines {

// Codes 0 to 32: blanks, line breaks and the other control characters.
inline bool IsControl(char C)
{
    return static_cast<unsigned char>(C) <= 32;
}

// The lines of S: a line ends at CR LF, CR or LF; a final line break adds no empty line.
QStringList SplitLines(const QString& S);

// S without leading and trailing characters of codes 0 to 32.
AnsiString TrimControl(const AnsiString& S);
QString TrimControl(const QString& S);

} // namespace TextLines
