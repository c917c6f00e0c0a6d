// The typed values kept in attribute text: Booleans, integers, dates, enumerations and sets, and
// lists of items.
#include "xXML.h"

#include "SysUtils.h"
#include "TextLines.h"

#include <algorithm>
#include <cmath>

namespace {

// Day 0 of TDateTime, so 1900-01-01 counts as day 2.
const QDate kDateEpoch(1899, 12, 30);

// ---- Dates ----

QDate SystemToday()
{
    return QDate::currentDate();
}
// Source of today's date for Today and FullYear; it is replaced through SetTodayClock.
TTodayClock gTodayClock = &SystemToday;

// Whole days since kDateEpoch, with no time of day.
TDateTime Today()
{
    return TDateTime(kDateEpoch.daysTo(gTodayClock()));
}

// A two-digit year within fifty years of today: [this year - 50, this year + 49].
int FullYear(int yy)
{
    // Example with today in 2024: base is 1974 and the century 1900. "30" gives 1930, below base,
    // so 2030; "80" gives 1980.
    const int base = gTodayClock().year() - 50;
    int year = yy + base / 100 * 100;
    if (year < base)
        year += 100;
    return year;
}

// Text TryStrToInt rejects reads as 0, which QDate then refuses as a month or day.
int NumberOrZero(const AnsiString& s)
{
    int v = 0;
    return TryStrToInt(AnsiToWide(s), v) ? v : 0;
}

// "mmddyy": month, day and year are the three pairs of characters counted from the end.
TDateTime ReadDatePart(const AnsiString& s)
{
    const qsizetype n = s.size();
    // A pair reaching before the start is cut to what exists: for "5" the year reads "5", and day
    // and month read 0.
    auto twoDigits = [&s](qsizetype from) {
        const qsizetype b = std::max<qsizetype>(from, 0), e = from + 2;
        return e <= 0 ? 0 : NumberOrZero(s.mid(b, e - b));
    };
    // "123199" gives mm 12, dd 31 and yy 99. Any date QDate rejects, such as day or month 0, reads
    // as today.
    const int yy = twoDigits(n - 2), dd = twoDigits(n - 4), mm = twoDigits(n - 6);
    if (yy < 0 || yy > 99)
        return Today();
    const QDate d(FullYear(yy), mm, dd);
    return d.isValid() ? TDateTime(kDateEpoch.daysTo(d)) : Today();
}

// "hh:nn:ss"; a missing part counts as 0; anything but a time of day reads as 0.
TDateTime ReadTimePart(const AnsiString& s)
{
    const QList<AnsiString> parts = s.split(':');
    const int h = NumberOrZero(parts.value(0));
    const int m = NumberOrZero(parts.value(1));
    const int sec = NumberOrZero(parts.value(2));
    if (h < 0 || h >= 24 || m < 0 || m >= 60 || sec < 0 || sec >= 60)
        return 0;
    // A fraction of a day: "12:00:00" gives 0.5 and "6" gives 0.25.
    return (h * 3600 + m * 60 + sec) / 86400.0;
}

// A decimal number as the program reads numbers: blanks around, a sign, digits with an optional decimal
// point, an optional exponent. Infinities, NaN and hexadecimal forms are not numbers here.
bool ReadFloat(const QString& text, double& value)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s.at(i) == u'+' || s.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    // Only ASCII digits count, so other Unicode digits are refused.
    while (i < n && s.at(i).isDigit() && s.at(i).unicode() < 128)
        ++i, ++digits;
    if (i < n && s.at(i) == u'.') {
        ++i;
        while (i < n && s.at(i).unicode() >= u'0' && s.at(i).unicode() <= u'9')
            ++i, ++digits;
    }
    // Digits on either side of the point suffice: "1." and ".5" pass, while "." and "-" fail.
    if (digits == 0)
        return false;
    if (i < n && (s.at(i) == u'e' || s.at(i) == u'E')) {
        ++i;
        if (i < n && (s.at(i) == u'+' || s.at(i) == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && s.at(i).unicode() >= u'0' && s.at(i).unicode() <= u'9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    bool ok = false;
    value = s.toDouble(&ok);
    return ok;
}

// ---- Enumerations ----

// Member names at "," ";" and line breaks; an empty name between two separators keeps its position.
QStringList SplitEnumNames(const AnsiString& EnumNames)
{
    QString s = AnsiToWide(EnumNames);
    // Commas, semicolons and line breaks all separate names equally.
    s.replace(u',', u'\n').replace(u';', u'\n');
    return TextLines::SplitLines(s);
}

// Words at runs of the given separators.
QStringList SplitWords(const QString& s, const QString& separators)
{
    QStringList out;
    QString word;
    for (const QChar c : s) {
        // Runs of separators give no empty word, unlike SplitEnumNames.
        if (separators.contains(c)) {
            if (!word.isEmpty())
                out.append(word);
            word.clear();
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        out.append(word);
    return out;
}

int IndexOfName(const QStringList& names, const QString& word)
{
    for (qsizetype i = 0; i < names.size(); ++i)
        if (QString::compare(names.at(i), word, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

} // namespace

// A number reads as true when nonzero: "2" and "0.5" are true, "0.0" is false. Other text is true
// only for "True" in any case, so "yes" is false.
bool TxmlNode::GetValueBool(const AnsiString& Name) const
{
    const QString text = GetValues(Name);
    double number = 0;
    if (ReadFloat(text, number))
        return number != 0;
    return text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

void TxmlNode::SetValueBool(const AnsiString& Name, bool Value)
{
    SetValues(Name, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

// Text TryStrToInt rejects reads as 0.
int TxmlNode::GetValueInt(const AnsiString& Name) const
{
    int v = 0;
    return TryStrToInt(GetValues(Name), v) ? v : 0;
}

// "mmddyy hh:nn:ss" gives the day plus a fraction; on its own, text with ":" is a time and
// anything else a date.
TDateTime TxmlNode::GetValueDate(const AnsiString& Name) const
{
    const AnsiString text = WideToAnsi(GetValues(Name));
    const qsizetype blank = text.indexOf(' ');
    if (blank >= 0)
        return ReadDatePart(text.left(blank)) + ReadTimePart(text.mid(blank + 1));
    return text.contains(':') ? ReadTimePart(text) : ReadDatePart(text);
}

void TxmlNode::SetValueDate(const AnsiString& Name, TDateTime Value)
{
    // Value 45000.25 gives days 45000, ms 21600000 and "06:00:00". The fraction's absolute value
    // is used, so dates before the epoch keep a positive time.
    const double days = std::trunc(Value);
    qint64 ms = std::llround(std::fabs(Value - days) * 86400000.0);
    // A fraction that rounds up to a full day would print "24:00:00", so it is capped at
    // 23:59:59.999.
    ms = std::min<qint64>(ms, 86400000 - 1);
    const QDate date = kDateEpoch.addDays(qint64(days));
    const int seconds = int(ms / 1000);
    const QString time = QString::asprintf("%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    // The year keeps two digits, kept non-negative even for negative years, and FullYear reads it
    // back.
    const QString day =
        QString::asprintf("%02d%02d%02d", date.month(), date.day(), (date.year() % 100 + 100) % 100);
    // Day 0 writes only the time and a whole day only the date; GetValueDate tells them apart by
    // ":" and the blank.
    if (days == 0)
        SetValues(Name, time);
    else if (ms == 0)
        SetValues(Name, day);
    else
        SetValues(Name, day + u' ' + time);
}

// Positions in EnumNames give bits: with "a,b,c", "[a,c]" gives 5. One bracket may be stripped at
// each end, and unknown words and positions from 64 on are ignored. Empty text gives Default,
// while "[]" gives 0.
int64_t TxmlNode::GetEnumValue(const AnsiString& Name, const AnsiString& EnumNames, int64_t Default) const
{
    QString text = GetValues(Name);
    if (text.isEmpty())
        return Default;
    if (text.startsWith(u'(') || text.startsWith(u'[') || text.startsWith(u'{'))
        text.remove(0, 1);
    if (text.endsWith(u')') || text.endsWith(u']') || text.endsWith(u'}'))
        text.chop(1);
    const QStringList names = SplitEnumNames(EnumNames);
    uint64_t bits = 0;
    for (const QString& word : SplitWords(text, QStringLiteral(" ,;"))) {
        const int i = IndexOfName(names, word);
        if (i >= 0 && i < 64)
            bits |= uint64_t(1) << i;
    }
    return int64_t(bits);
}

// Inverse of GetEnumValue: with "a,b,c", Value 5 writes "[a,c]"; bits past the name count or past
// 64 are dropped.
void TxmlNode::SetEnumValue(const AnsiString& Name, const AnsiString& EnumNames, int64_t Value)
{
    const QStringList names = SplitEnumNames(EnumNames);
    QStringList members;
    for (qsizetype i = 0; i < std::min<qsizetype>(names.size(), 64); ++i)
        if (uint64_t(Value) & (uint64_t(1) << i))
            members.append(names.at(i));
    SetValues(Name, u'[' + members.join(u',') + u']');
}

uint32_t TxmlNode::GetOrdValue(const AnsiString& Name, const AnsiString& EnumNames, uint32_t Default) const
{
    // The whole value is taken as one name, matched without case; no match gives Default.
    const int i = IndexOfName(SplitEnumNames(EnumNames), GetValues(Name));
    return i >= 0 ? uint32_t(i) : Default;
}

void TxmlNode::SetOrdValue(const AnsiString& Name, const AnsiString& EnumNames, uint32_t Value)
{
    // Names are split at runs of "," and ";" only; a Value past the last name writes an empty
    // value.
    const QStringList names = SplitWords(AnsiToWide(EnumNames), QStringLiteral(",;"));
    SetValues(Name, Value < uint32_t(names.size()) ? names.at(qsizetype(Value)) : QString());
}

// Appends each child's value to Strings without clearing it first.
void TxmlNode::ReadList(QStringList& Strings) const
{
    for (const auto& c : FNodes)
        Strings.append(AnsiToWide(c->Value()));
}

// Replaces all children with one "Item" child per string. A positive Count caps the last index
// written at Count; otherwise every string is written.
void TxmlNode::WriteList(const QStringList& Strings, int Count)
{
    Clear();
    qsizetype last = Strings.size() - 1;
    if (Count > 0)
        last = std::min<qsizetype>(Count, last);
    for (qsizetype i = 0; i <= last; ++i) {
        TxmlNode* item = Add();
        item->FName = "Item";
        // Stored as file text, which is unescaped when first read: escaped here so "R&D" comes back.
        item->FValue = XmlEscape(WideToAnsi(Strings.at(i)));
    }
}

// Line breaks at both ends go, and every line loses as many leading characters as the first line
// has spaces, whatever those characters are; each line ends in CRLF. Example: "\r\n  a\r\n
// b\r\n" gives "a\r\n  b\r\n".
AnsiString TxmlNode::OutDentValue() const
{
    AnsiString v = Value();
    if (v.isEmpty())
        return v;
    qsizetype b = 0, e = v.size();
    while (b < e && (v.at(b) == '\r' || v.at(b) == '\n'))
        ++b;
    while (e > b && (v.at(e - 1) == '\r' || v.at(e - 1) == '\n'))
        --e;
    const QStringList lines = TextLines::SplitLines(AnsiToWide(v.mid(b, e - b)));
    if (lines.isEmpty())
        return AnsiString();
    qsizetype k = 0;
    while (k < lines.first().size() && lines.first().at(k) == u' ')
        ++k;
    AnsiString out;
    for (const QString& line : lines)
        out.append(WideToAnsi(line.mid(k))).append("\r\n");
    return out;
}

// Returns the clock in use, so a caller can put it back; null restores the system date.
TTodayClock SetTodayClock(TTodayClock Clock)
{
    const TTodayClock previous = gTodayClock;
    gTodayClock = Clock ? Clock : &SystemToday;
    return previous;
}
