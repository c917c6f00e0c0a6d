// The XML unit's text forms: escaping and unescaping, the comparisons of names and attribute values,
// and the accelerator ampersands.
#include "xXMLText.h"

#include "SysUtils.h"

#include <cstring>

namespace xXMLImpl {

// Decodes one UTF-8 sequence at P; P must point before End, since the first byte is read
// unchecked. A malformed, truncated, overlong, surrogate or above-U+10FFFF sequence returns 0 with
// Length 0. A 0 byte also returns 0, but with Length 1, so callers test Length. Example: C3 A9
// gives (0x03 << 6) | 0x29 = 0xE9, Length 2.
char32_t DecodeUtf8(const char* P, const char* End, int& Length)
{
    const auto b0 = static_cast<unsigned char>(*P);
    Length = 0;
    if (b0 < 0x80) {
        Length = 1;
        return b0;
    }
    int len;
    char32_t c, least;
    // Lead bytes C0, C1 and F5 to FF start no sequence, so they fail here.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2, least = 0x80, c = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        len = 3, least = 0x800, c = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        len = 4, least = 0x10000, c = b0 & 0x07;
    else
        return 0;
    if (End - P < len)
        return 0;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(P[k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // least rejects overlong forms: E0 80 80 decodes to 0, below 0x800, and fails.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    Length = len;
    return c;
}

namespace {

// Folding is ASCII-only, so letters outside A to Z, and bytes from 0x80, compare exactly.
inline char16_t FoldAZ(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

void AppendCharRef(AnsiString& out, unsigned char c)
{
    out.append("&#");
    out.append(AnsiString::number(c));
    out.append(';');
}

// The apostrophe is not escaped, because the writer quotes attribute values with double quotes
// only.
void AppendEscaped(AnsiString& out, char c)
{
    switch (c) {
    case '"':
        out.append("&quot;");
        break;
    case '&':
        out.append("&amp;");
        break;
    case '<':
        out.append("&lt;");
        break;
    case '>':
        out.append("&gt;");
        break;
    case '\0':
        out.append("&#0;");
        break;
    default:
        out.append(c);
    }
}

// The number of a character reference: an integer as the shared parser reads it; otherwise its leading
// digits, 0 when there are none. -1 stands for a number that is no byte.
int64_t CharRefNumber(const AnsiString& text)
{
    int64_t v = 0;
    // A value the shared parser accepts is returned whole, even above 255 or negative; XmlUnescape
    // keeps only 0 to 255.
    if (TryStrToInt64(AnsiToWide(text), v))
        return v;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+'))
        negative = text.at(i++) == '-';
    int base = 10;
    // Hex prefixes are "$", "x", "X" or "0x": "x41" reads as 65.
    if (i < n && (text.at(i) == '$' || text.at(i) == 'x' || text.at(i) == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == '0' && (text.at(i + 1) == 'x' || text.at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    }
    v = 0;
    // Stops at the first non-digit, so "65abc" gives 65 and "abc" gives 0.
    for (; i < n; ++i) {
        const char c = text.at(i);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        v = v * base + digit;
        if (v > 255)
            return -1; // past any byte: the reference stays as written
    }
    // A minus sign is accepted only for zero: "-0" gives 0, "-5" gives -1.
    return negative && v != 0 ? -1 : v;
}

} // namespace

// Strings are equal only at equal length, with letters A to Z matched without case: "Item" matches
// "ITEM".
bool TextMatch(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAZ(a.at(i).unicode()) != FoldAZ(b.at(i).unicode()))
            return false;
    return true;
}

bool TextMatch(const AnsiString& a, const AnsiString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAZ(static_cast<unsigned char>(a.at(i))) != FoldAZ(static_cast<unsigned char>(b.at(i))))
            return false;
    return true;
}

QString PrepareAttributeValue(const QString& v)
{
    if (v.isEmpty())
        return v;
    // Fast path when there is no entity to decode and the code at either end is above 32.
    // Otherwise the value goes through the 8-bit form, is trimmed of control characters and
    // unescaped.
    if (!v.contains(u'&') && v.front().unicode() > 32 && v.back().unicode() > 32)
        return v;
    return AnsiToWide(XmlUnescape(TextLines::TrimControl(WideToAnsi(v))));
}

// Counterpart of PrepareAttributeValue: leading and trailing control bytes become character
// references. Trimming on reading then leaves them in place, and the unescaping that follows
// restores them.
AnsiString EscapeAttributeValue(const QString& Value)
{
    const AnsiString b = WideToAnsi(Value);
    const qsizetype n = b.size();
    qsizetype lead = 0, trail = 0;
    while (lead < n && TextLines::IsControl(b.at(lead)))
        ++lead;
    // Bounded by n - lead, so a value made only of control bytes is counted once, as leading.
    while (trail < n - lead && TextLines::IsControl(b.at(n - 1 - trail)))
        ++trail;
    AnsiString out;
    out.reserve(n + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        // CR, LF and NUL become references anywhere, so the value stays on one line of the file.
        if (i < lead || i >= n - trail || c == '\r' || c == '\n' || c == 0) {
            AppendCharRef(out, c);
            ++i;
        } else if (c >= 0x80) {
            int len = 0;
            DecodeUtf8(b.constData() + i, b.constData() + n, len);
            if (len == 0) {
                AppendCharRef(out, c);
                ++i;
            } else {
                out.append(b.constData() + i, len);
                i += len;
            }
        } else {
            AppendEscaped(out, char(c));
            ++i;
        }
    }
    return out;
}

} // namespace xXMLImpl

using namespace xXMLImpl;

// Escapes each byte on its own with the same table as attribute values; bytes from 0x80 pass
// unchanged.
AnsiString XmlEscape(const AnsiString& S)
{
    AnsiString out;
    out.reserve(S.size() + 8);
    for (const char c : S)
        AppendEscaped(out, c);
    return out;
}

AnsiString XmlUnescape(const AnsiString& S)
{
    // Without an ampersand there is nothing to decode, and S is returned as is.
    if (!S.contains('&'))
        return S;
    AnsiString out;
    out.reserve(S.size());
    const qsizetype n = S.size();
    qsizetype i = 0;
    // Matched case-sensitively at the ampersand; "&nbsp;" becomes a plain space.
    static const struct {
        const char* entity;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
    while (i < n) {
        const char c = S.at(i);
        if (c != '&') {
            out.append(c);
            ++i;
            continue;
        }
        const QByteArrayView rest = QByteArrayView(S).sliced(i);
        bool done = false;
        for (const auto& e : named) {
            if (rest.startsWith(e.entity)) {
                out.append(e.c);
                i += qsizetype(std::strlen(e.entity));
                done = true;
                break;
            }
        }
        if (done)
            continue;
        // "&#" runs to the next ";", or to the end of the text when there is none. "&#65;" gives
        // "A", "&#300;" is kept as written, and "&#65" at the end also gives "A".
        if (i + 1 < n && S.at(i + 1) == '#') {
            const qsizetype semi = S.indexOf(';', i + 2);
            const qsizetype end = semi < 0 ? n : semi;
            const qsizetype next = semi < 0 ? n : semi + 1;
            const int64_t number = CharRefNumber(S.mid(i + 2, end - i - 2));
            if (number >= 0 && number <= 255)
                out.append(char(number));
            else
                out.append(S.constData() + i, next - i);
            i = next;
            continue;
        }
        // For example, "&foo;" leaves "foo;".
        ++i; // an unknown entity or a lone "&": the ampersand goes, the rest stays
    }
    return out;
}

// Also true for the empty string; only the space counts as blank, not tabs or line breaks.
bool IsBlankText(const AnsiString& S)
{
    return std::all_of(S.begin(), S.end(), [](char c) { return c == ' '; });
}

// Each single "&" is dropped and "&&" gives one "&": "A&B&&C" gives "AB&C", and a final lone "&"
// is dropped.
QString StripAmpersands(const QString& S)
{
    if (!S.contains(u'&'))
        return S;
    QString out;
    out.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        if (S.at(i) != u'&') {
            out.append(S.at(i));
        } else if (i + 1 < S.size() && S.at(i + 1) == u'&') {
            out.append(u'&');
            ++i;
        }
    }
    return out;
}

// Same rule as the QString form, applied to bytes.
AnsiString StripAmpersands(const AnsiString& S)
{
    if (!S.contains('&'))
        return S;
    AnsiString out;
    out.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        if (S.at(i) != '&') {
            out.append(S.at(i));
        } else if (i + 1 < S.size() && S.at(i + 1) == '&') {
            out.append('&');
            ++i;
        }
    }
    return out;
}
