#pragma once
// The XML unit's private text forms, shared by the node tree, the reader and the writer: how names and
// attribute values compare, which characters delimit markup, and how attribute values are prepared after
// reading and escaped for writing. The public forms (XmlEscape, XmlUnescape...) are in xXML.h.

#include "TextLines.h"
#include "xXML.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstring>

namespace xXMLImpl {

// The UTF-8 character at P (before End) and its length in bytes; a length of 0 when the bytes there are not
// a valid UTF-8 sequence (overlong forms, surrogates and code points past U+10FFFF included).
char32_t DecodeUtf8(const char* P, const char* End, int& Length);

// Characters that end a tag name and separate the items inside a tag.
inline bool IsDelimiter(char C)
{
    return C == 0 || C == 9 || C == 10 || C == 13 || C == 32 || C == '/' || C == '>';
}

// True for text made of codes 0 to 32 only (and for empty text).
inline bool AllControl(QByteArrayView S)
{
    return std::all_of(S.begin(), S.end(), [](char c) { return TextLines::IsControl(c); });
}

inline bool IsAscii(QByteArrayView S)
{
    return std::all_of(S.begin(), S.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline QByteArrayView UpToNul(const AnsiString& S)
{
    const void* nul = std::memchr(S.constData(), 0, size_t(S.size()));
    return nul ? QByteArrayView(S.constData(), static_cast<const char*>(nul) - S.constData())
               : QByteArrayView(S);
}

// The name match: equal without regard to case (Unicode case folding of the decoded text), comparing up to
// the first NUL. One side is prepared once so that a walk comparing it with many names stays linear.
class TNameKey {
public:
    explicit TNameKey(const AnsiString& Name) : FBytes(UpToNul(Name)), FAscii(IsAscii(FBytes)) {}

    bool Matches(const AnsiString& Other) const
    {
        const QByteArrayView o = UpToNul(Other);
        const bool otherAscii = IsAscii(o);
        if (FAscii && otherAscii)
            return o.size() == FBytes.size() &&
                   qstrnicmp(o.data(), o.size(), FBytes.data(), FBytes.size()) == 0;
        if (FWide.isNull())
            FWide = AnsiToWide(FBytes.toByteArray());
        return QString::compare(AnsiToWide(o.toByteArray()), FWide, Qt::CaseInsensitive) == 0;
    }

private:
    QByteArrayView FBytes;
    bool FAscii;
    mutable QString FWide;
};

inline bool NameMatch(const AnsiString& A, const AnsiString& B)
{
    return TNameKey(A).Matches(B);
}

// The text match: equal without regard to the case of A-Z only.
bool TextMatch(const QString& A, const QString& B);
// The same on 8-bit text. The codec is lossless and maps ASCII bytes to themselves, so folding A-Z on the
// bytes answers exactly as folding it on the decoded text.
bool TextMatch(const AnsiString& A, const AnsiString& B);

// An attribute value read from a file, as the program sees it: trimmed, then unescaped (the order keeps
// '&#32;x' its blank).
QString PrepareAttributeValue(const QString& Value);

// An attribute value as written between double quotation marks. Besides the usual escapes, whatever the
// reader would not give back is written as a character reference: NUL, CR and LF anywhere (quoted line
// breaks read as blanks), characters of codes 0 to 32 at either end (the reader trims before it
// unescapes), and bytes outside valid UTF-8 (so the file stays valid UTF-8). Every other value is written
// exactly as plain escaping writes it.
AnsiString EscapeAttributeValue(const QString& Value);

} // namespace xXMLImpl
