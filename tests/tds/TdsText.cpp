/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and provides ASCII-only case folding and
 * whitespace trimming. Each conversion walks its input once. UTF-8 input is read through
 * NextCodePoint and UTF-8 output is written through AppendUtf8. The two Windows-1252 directions
 * share kCp1252High for bytes 0x80..0x9F; every other byte stands for the code point of the same
 * value. Malformed input becomes U+FFFD or '?' instead of being skipped.
 */
#include "TdsText.h"

#include <cstdint>

namespace kelvaro::tds {
namespace {

// Decodes one code point; advances i. Returns U+FFFD for malformed input.
char32_t NextCodePoint(std::string_view s, size_t& i)
{
    const auto b0 = uint8_t(s[i++]);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte or an invalid lead byte consumes only that one byte before
        // yielding U+FFFD.
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        // A truncated sequence stops before the offending byte without consuming it, so that byte
        // is decoded again as the start of the next character.
        if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = cp << 6 | (uint8_t(s[i++]) & 0x3F);
    }
    // Rejects overlong forms (C0 80 gives cp 0, below min 0x80), values past U+10FFFF, and encoded
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

// Expects cp at most 0x10FFFF; every caller passes a NextCodePoint result, a value rebuilt from a
// UTF-16 pair, a table entry or a single byte.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 0x80..0x9F; 0 marks the five undefined positions.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = NextCodePoint(s, i);
        // Splits into a surrogate pair, e.g. 0x1F600: 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600
        // & 0x3FF = 0x200 gives 0xDE00.
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Only a high surrogate directly followed by a low one is combined, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; any other surrogate becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = NextCodePoint(s, i);
        // ASCII and 0xA0..0xFF are written as the byte of the same value; anything else is
        // searched in the table, where index k stands for byte 0x80 + k, and stays '?' if it is
        // not listed.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += char(cp);
            continue;
        }
        char c = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] != 0 && kCp1252High[k] == cp)
                c = char(0x80 + k);
        out += c;
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto b = uint8_t(ch);
        // A zero entry marks an undefined byte and turns into U+FFFD; bytes from 0xA0 upward come
        // out as two-byte UTF-8.
        if (b >= 0x80 && b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : char32_t(0xFFFD));
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string ToLower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Folds only A-Z, so non-ASCII bytes must match exactly; the size test skips both copies when
    // lengths differ.
    return a.size() == b.size() && ToLower(a) == ToLower(b);
}

std::string Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    // Only space, tab, CR and LF count as blanks; an all-blank input yields an empty string.
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

} // namespace kelvaro::tds
