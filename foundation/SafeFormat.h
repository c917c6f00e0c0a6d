#pragma once
// Formatting of texts that may come from a language file. A translated text is outside input: handing it
// to a printf-style formatter would let a stray "%n" or a missing argument read or write memory. This
// formatter knows only "%s" (a text), "%d" (an integer) and "%%", checks every placeholder against its
// argument and raises Exception on any mismatch instead.

#include <QString>
#include <QVariant>
#include <QVariantList>

// Format with its placeholders replaced by Args in order. Raises Exception when a placeholder is not
// "%s", "%d" or "%%", when an argument is missing or left over, or when an argument's type does not fit
// its placeholder (%s: QString, QByteArray as 8-bit text, QChar; %d: any integer type, not bool).
QString SafeFormat(const QString& Format, const QVariantList& Args);
