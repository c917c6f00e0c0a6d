/*
 * Converts between UTF-8 bytes and QString so that any byte string survives the round trip.
 * AnsiToWide decodes with ValidSequenceLength, which accepts only shortest-form sequences of
 * Unicode scalar values, and turns each rejected byte into the unit 0xDC00 plus that byte.
 * WideToAnsi encodes code points back to UTF-8 and turns units 0xDC80 to 0xDCFF back into single
 * bytes.
 */
#include "AnsiText.h"

namespace {

// Length of the valid UTF-8 sequence starting at p[i], or 0 when the bytes there are not one.
int ValidSequenceLength(const unsigned char* p, qsizetype i, qsizetype n, char32_t& cp)
{
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    char32_t min;
    // 0xC0 and 0xC1 can only start overlong forms, and leads above 0xF4 exceed U+10FFFF, so all of
    // them fall to the rejecting branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        min = 0x80;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        min = 0x800;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        min = 0x10000;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char b = p[i + k];
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is accepted; E0 80 80 builds 0,
    // below 0x800, an overlong form, which is rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

QString AnsiToWide(const QByteArray& s)
{
    QString out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.constData());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        char32_t cp = 0;
        const int len = ValidSequenceLength(p, i, n, cp);
        if (len == 0) {
            // A rejected byte is always 0x80 or above, since ASCII always decodes, so escapes fall
            // in 0xDC80 to 0xDCFF, exactly the range WideToAnsi turns back into bytes.
            out.append(QChar(char16_t(0xDC00 + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QByteArray WideToAnsi(const QString& s)
{
    QByteArray out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    auto put = [&out](char32_t cp) {
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s.at(i).unicode();
        // A high surrogate counts as a pair only when a low one follows right after; a lone one
        // falls through to the '?' case.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            put(QChar::surrogateToUcs4(u, s.at(i + 1).unicode()));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            // An undecodable byte carried through QString: give the byte back.
            out.append(char(u - 0xDC00));
        } else if (QChar::isSurrogate(u)) {
            // Any other lone surrogate has no UTF-8 form.
            out.append('?');
        } else {
            put(u);
        }
    }
    return out;
}
