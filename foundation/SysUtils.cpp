/*
 * Parses signed decimal or hexadecimal integers for the int and 64-bit entry points, which all
 * share one range-checked parser. The parser reports failure instead of wrapping a value that is
 * too large. TryStrToInt and TryStrToInt64 pass their type's bounds, and StrToIntDef falls back to
 * a default when parsing fails.
 */
#include "SysUtils.h"

#include <limits>

namespace {

// Only spaces are skipped, and only before the sign. Nothing may follow the digits. An empty
// string, a lone sign or a lone prefix such as "0x" fails, as does any character that is not a
// digit of the chosen base. On failure out is left untouched.
bool ParseInteger(const QString& s, int64_t lo, int64_t hi, int64_t& out)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < n && (s.at(i) == u'-' || s.at(i) == u'+')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && s.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i < n && (s.at(i) == u'x' || s.at(i) == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s.at(i) == u'0' && (s.at(i + 1) == u'x' || s.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return false;
    // Accumulate the magnitude in unsigned 64 bits; the limit is |lo| for negatives, hi otherwise.
    const uint64_t limit = negative ? uint64_t(-(lo + 1)) + 1 : uint64_t(hi);
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // Rejects a digit that would push past the limit before it is added. With limit 2147483647
        // and magnitude 214748364, digit 7 passes because (2147483647 - 7) / 10 = 214748364, but
        // digit 8 fails.
        if (magnitude > (limit - uint64_t(digit)) / uint64_t(base))
            return false;
        magnitude = magnitude * uint64_t(base) + uint64_t(digit);
    }
    // Negating magnitude - 1 and then subtracting 1 keeps the largest negative magnitude, 2^63 for
    // int64, from overflowing int64 along the way.
    out = negative ? (magnitude == 0 ? 0 : int64_t(-(magnitude - 1)) - 1) : int64_t(magnitude);
    return true;
}

} // namespace

bool TryStrToInt(const QString& s, int& value)
{
    int64_t v;
    if (!ParseInteger(s, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
        return false;
    // The narrowing loses nothing, because ParseInteger has already held v to int's range.
    value = int(v);
    return true;
}

bool TryStrToInt64(const QString& s, int64_t& value)
{
    return ParseInteger(s, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value);
}

int StrToIntDef(const QString& s, int def)
{
    int v;
    return TryStrToInt(s, v) ? v : def;
}
