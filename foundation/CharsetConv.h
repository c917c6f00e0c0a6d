#pragma once
// Decoders of the character sets a language file may declare, over glibc iconv. A text to decode is the
// file's own bytes (8-bit text); the result is UTF-16.

#include "AnsiText.h"

#include <QString>

// One known charset: its name as language files declare it (lower case) and the name iconv knows it by.
struct TCharsetConverter {
    const char* Name;
    const char* IconvName;
};

// The decoder of a charset, or nullptr when the name is not one of the known charsets. The name is
// compared after lowering A-Z only.
const TCharsetConverter* GetCharsetConverter(const QString& Name);

// S decoded with the converter: bytes that cannot be decoded are skipped one at a time, the shift state
// of stateful charsets is kept across the text, and characters beyond U+FFFF become surrogate pairs.
// Without a converter S is converted as 8-bit text of the system code page (AnsiToWide).
QString DecodeWithConverter(const AnsiString& S, const TCharsetConverter* Decoder);

// S decoded from the named charset; AnsiToWide(S) for an empty or unknown name.
QString DecodeCharset(const AnsiString& S, const QString& CharsetName);
