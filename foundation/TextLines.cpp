/*
 * Splits text into lines and trims blanks and control characters from the ends of strings.
 */
#include "TextLines.h"

namespace TextLines {

// CR, LF and CR LF each end one line. So "a\r\nb" gives two lines, but "a\n\rb" gives three, the
// middle one empty. A trailing break adds no empty line, and an empty string gives an empty list.
QStringList SplitLines(const QString& S)
{
    QStringList out;
    const qsizetype n = S.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && S.at(i) != u'\r' && S.at(i) != u'\n')
            ++i;
        out.append(S.mid(start, i - start));
        if (i < n && S.at(i) == u'\r')
            ++i;
        if (i < n && S.at(i) == u'\n')
            ++i;
    }
    return out;
}

AnsiString TrimControl(const AnsiString& S)
{
    qsizetype b = 0, e = S.size();
    while (b < e && IsControl(S.at(b)))
        ++b;
    while (e > b && IsControl(S.at(e - 1)))
        --e;
    return (b == 0 && e == S.size()) ? S : S.mid(b, e - b);
}

// Trims every code unit up to 32 at either end, so spaces go along with the control characters; a
// string with nothing to trim comes back as is.
QString TrimControl(const QString& S)
{
    qsizetype b = 0, e = S.size();
    while (b < e && S.at(b).unicode() <= 32)
        ++b;
    while (e > b && S.at(e - 1).unicode() <= 32)
        --e;
    return (b == 0 && e == S.size()) ? S : S.mid(b, e - b);
}

} // namespace TextLines
