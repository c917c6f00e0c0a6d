/*
 * Implements field reads on a forward-only data set, the default typed value access, the bulk copy
 * of a row, and the helpers that turn dates, date-times, decimals, GUIDs and bytes into text.
 * TField reads first check that there is a current row, then call the data set's virtual
 * FieldIsNull, FieldValue and FieldText, or typed reads that default to them. SetFieldDefs fixes
 * each field's cell format from its type. When a data set holds no arrays, ReadRow runs CopyRow,
 * which encodes each current value in that format into a buffer per field and points FArrays at it
 * as a one-row block. Conversions between civil dates and days from 1970 underlie the tick
 * conversions of date-times.
 */
#include "DataSet.h"

#include <QUuid>
#include <charconv>
#include <cstdio>

// An empty list gives the empty text. Otherwise the heading is chosen by count (one error or
// several), followed by each error on its own line.
QString FailedStatementsText(const QStringList& Errors)
{
    if (Errors.isEmpty())
        return QString();
    return (Errors.size() == 1 ? QStringLiteral("Before that, a statement of the batch failed:\n")
                               : QStringLiteral("Before that, statements of the batch failed:\n")) +
           Errors.join(QLatin1Char('\n'));
}

bool TField::IsBlob() const
{
    return IsBlobType(FDef.DataType);
}

bool IsBlobType(TFieldType Type)
{
    switch (Type) {
    case ftMemo:
    case ftWideMemo:
    case ftBlob:
        return true;
    default:
        return false;
    }
}

bool TField::IsNull() const
{
    // CheckRow raises at Eof, so the virtual reads, which assume a current row, are never reached
    // past the last row.
    FDataSet->CheckRow();
    return FDataSet->FieldIsNull(FIndex);
}

QVariant TField::Value() const
{
    FDataSet->CheckRow();
    if (FDataSet->FieldIsNull(FIndex))
        return QVariant();
    return FDataSet->FieldValue(FIndex);
}

QString TField::AsString() const
{
    FDataSet->CheckRow();
    if (FDataSet->FieldIsNull(FIndex))
        return QString();
    return FDataSet->FieldText(FIndex);
}

namespace {

bool IsIntegerType(TFieldType Type)
{
    return Type == ftBoolean || Type == ftByte || Type == ftSmallint || Type == ftInteger ||
           Type == ftLargeint;
}

} // namespace

qint64 TField::AsLargeInt() const
{
    // The type is checked before the row, so reading a field of the wrong type raises even at Eof.
    if (!IsIntegerType(FDef.DataType))
        throw EDatabaseError(QStringLiteral("Field '%1' is not an integer field").arg(FDef.Name));
    FDataSet->CheckRow();
    // NULL reads as 0; a caller that must tell NULL from zero checks IsNull first.
    return FDataSet->FieldIsNull(FIndex) ? 0 : FDataSet->FieldLargeInt(FIndex);
}

double TField::AsFloat() const
{
    // Bit and integer fields are accepted and read through FieldFloat; decimals (ftFMTBcd) and
    // texts raise.
    if (FDef.DataType != ftFloat && FDef.DataType != ftSingle && !IsIntegerType(FDef.DataType))
        throw EDatabaseError(QStringLiteral("Field '%1' is not a numeric field").arg(FDef.Name));
    FDataSet->CheckRow();
    return FDataSet->FieldIsNull(FIndex) ? 0.0 : FDataSet->FieldFloat(FIndex);
}

QDateTime TField::AsDateTime() const
{
    // Time-only fields (ftTime) are rejected here.
    if (FDef.DataType != ftDate && FDef.DataType != ftDateTime && FDef.DataType != ftTimeStampOffset)
        throw EDatabaseError(QStringLiteral("Field '%1' is not a date-time field").arg(FDef.Name));
    FDataSet->CheckRow();
    return FDataSet->FieldIsNull(FIndex) ? QDateTime() : FDataSet->FieldDateTime(FIndex);
}

QStringView TField::AsText(QString& Buffer) const
{
    FDataSet->CheckRow();
    if (FDataSet->FieldIsNull(FIndex))
        return QStringView();
    // The view may point into the data set's own text or into Buffer, so Buffer must outlive the
    // view.
    return FDataSet->FieldTextView(FIndex, Buffer);
}

qint64 TDataSet::FieldLargeInt(int Index) const
{
    // By default this converts through QVariant; a data set can override it to skip that step.
    return FieldValue(Index).toLongLong();
}

double TDataSet::FieldFloat(int Index) const
{
    return FieldValue(Index).toDouble();
}

QDateTime TDataSet::FieldDateTime(int Index) const
{
    const QVariant v = FieldValue(Index);
    // A date-only value becomes its midnight in UTC, matching the way date-times are held.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay(Qt::UTC);
    return v.toDateTime();
}

QStringView TDataSet::FieldTextView(int Index, QString& Buffer) const
{
    // The text is copied into Buffer and the view points there, so the view lives as long as
    // Buffer does.
    Buffer = FieldText(Index);
    return Buffer;
}

TField& TDataSet::Fields(int Index)
{
    KV_ASSERT(Index >= 0 && Index < FieldCount(), QStringLiteral("Field index %1 out of range").arg(Index));
    return FFields[size_t(Index)];
}

const TField& TDataSet::Fields(int Index) const
{
    KV_ASSERT(Index >= 0 && Index < FieldCount(), QStringLiteral("Field index %1 out of range").arg(Index));
    return FFields[size_t(Index)];
}

TField* TDataSet::FindField(const QString& Name)
{
    for (TField& f : FFields) {
        // This is a linear scan; with duplicate names, the first matching field wins.
        if (f.FieldName().compare(Name, Qt::CaseInsensitive) == 0)
            return &f;
    }
    return nullptr;
}

TField& TDataSet::FieldByName(const QString& Name)
{
    TField* f = FindField(Name);
    if (!f)
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(Name));
    return *f;
}

void TDataSet::SetFieldDefs(std::vector<TFieldDef> Defs)
{
    // Clearing FFields leaves any TField reference or pointer handed out earlier by Fields or
    // FindField dangling.
    FFields.clear();
    FFields.reserve(Defs.size());
    FFormats.clear();
    for (size_t i = 0; i < Defs.size(); ++i) {
        // FFormats[i] stays paired with field i; a derived data set may change it later with
        // SetCellFormat.
        FFormats.push_back(CellFormatOf(Defs[i].DataType));
        FFields.emplace_back(this, int(i), std::move(Defs[i]));
    }
}

void TDataSet::RaiseNoRow()
{
    throw EDatabaseError(QStringLiteral("The data set has no current row."));
}

TCellFormat CellFormatOf(TFieldType Type)
{
    // Types not listed here (texts, ftFMTBcd, ftTime, ftTimeStampOffset, ftUnknown) fall through
    // to Utf16 and are carried as their text.
    switch (Type) {
    case ftBoolean:
        return TCellFormat::Bit;
    case ftByte:
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
        return TCellFormat::Int64;
    case ftFloat:
        return TCellFormat::Double;
    case ftSingle:
        return TCellFormat::Single;
    case ftDate:
        return TCellFormat::Date;
    case ftDateTime:
        return TCellFormat::Timestamp;
    case ftGuid:
        return TCellFormat::Guid;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
        return TCellFormat::Bytes;
    default:
        return TCellFormat::Utf16;
    }
}

void TDataSet::CopyRow()
{
    // Values as the bulk readers expect them, read through the same calls as TField's.
    const size_t count = FFields.size();
    // The buffers are kept across rows and only sized to the field count. FCellRow is 0 because
    // each copied row is a one-row block.
    FRowValues.resize(count);
    FRowLengths.resize(count);
    FArrays.resize(count);
    FCellRow = 0;
    for (size_t i = 0; i < count; ++i) {
        const int index = int(i);
        QByteArray& value = FRowValues[i];
        std::int64_t& length = FRowLengths[i];
        value.clear();
        length = 0;
        if (FieldIsNull(index)) {
            // NULL is marked only by its length; the buffer is left empty.
            length = TCell::NullLength;
        } else {
            // Stores the value's raw bytes in native layout, so TCell::Load of the same type
            // copies them back unchanged.
            auto put = [&value](const auto& v) {
                value = QByteArray(reinterpret_cast<const char*>(&v), qsizetype(sizeof v));
            };
            switch (FFormats[i]) {
            case TCellFormat::Int64:
                put(qint64(FieldLargeInt(index)));
                break;
            case TCellFormat::Bit:
                // Any nonzero integer is stored as 1.
                put(quint8(FieldLargeInt(index) != 0 ? 1 : 0));
                break;
            case TCellFormat::Double:
                put(FieldFloat(index));
                break;
            case TCellFormat::Single:
                put(float(FieldFloat(index)));
                break;
            case TCellFormat::Date: {
                const QDate d = FieldValue(index).toDate();
                put(TDateParts{qint16(d.year()), quint16(d.month()), quint16(d.day())});
                break;
            }
            case TCellFormat::Timestamp: {
                // Converting to UTC first makes the hour, minute and second fields UTC.
                // Milliseconds become nanoseconds, so 250 ms is stored as 250000000.
                const QDateTime t = FieldDateTime(index).toUTC();
                const QDate d = t.date();
                const QTime tm = t.time();
                put(TTimestampParts{qint16(d.year()), quint16(d.month()), quint16(d.day()),
                                    quint16(tm.hour()), quint16(tm.minute()), quint16(tm.second()),
                                    quint32(tm.msec()) * 1000000});
                break;
            }
            case TCellFormat::Guid: {
                const QUuid u = FieldValue(index).toUuid();
                TGuidParts g{u.data1, u.data2, u.data3, {}};
                std::memcpy(g.Data4, u.data4, sizeof g.Data4);
                put(g);
                break;
            }
            case TCellFormat::Numeric: // only data sets that hold their rows in arrays give this form
            case TCellFormat::Utf16: {
                const QString text = FieldText(index);
                // The UTF-16 units are copied at two bytes each, so Length is twice the text's
                // size.
                value = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
                break;
            }
            case TCellFormat::Bytes:
                value = FieldValue(index).toByteArray();
                break;
            }
            // Length is the buffer's byte count for every non-null value, fixed-size forms
            // included.
            length = value.size();
        }
        // Stride 0 suffices because only row 0 exists. Length points at this field's entry in
        // FRowLengths, which stays in place while the field count is unchanged.
        FArrays[i] = TCellArray{value.constData(), 0, &length};
    }
}

// Counts from a year that starts in March, so the leap day falls last, in 400-year eras of 146097
// days. For 1970-01-01: Year 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
// 719468 = 0.
qint64 DaysFromCivil(qint64 Year, unsigned Month, unsigned Day)
{
    // January and February count as the previous year's 11th and 12th months.
    Year -= Month <= 2;
    // Floors the division for negative years, so era * 400 never exceeds Year.
    const qint64 era = (Year >= 0 ? Year : Year - 399) / 400;
    const unsigned yoe = unsigned(Year - era * 400);
    const unsigned doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

TDateParts CivilFromDays(qint64 Days)
{
    // Shifts the count to start at 0000-03-01. Days 0 then gives era 4, doe 135080, yoe 369, doy
    // 306, mp 10, day 1, month 1 and year 369 + 1600 + 1 = 1970.
    Days += 719468;
    const qint64 era = (Days >= 0 ? Days : Days - 146096) / 146097;
    const unsigned doe = unsigned(Days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year.
    const qint64 y = qint64(yoe) + era * 400 + (m <= 2);
    return TDateParts{qint16(y), quint16(m), quint16(d)};
}

namespace {

QString Ascii(const char* p, size_t n)
{
    return QString(QLatin1String(p, qsizetype(n)));
}

template <typename T> QString Shortest(T v)
{
    char buf[64];
    // std::to_chars without a precision writes the shortest text that reads back as the same
    // value.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Ascii(buf, size_t(r.ptr - buf));
}

} // namespace

qint64 TimestampToTicks(const TTimestampParts& Value)
{
    // Fraction is in nanoseconds; dividing by 100 gives ticks and drops anything finer.
    const qint64 seconds = Value.Hour * 3600 + Value.Minute * 60 + Value.Second;
    return DaysFromCivil(Value.Year, Value.Month, Value.Day) * TicksPerDay + seconds * TicksPerSecond +
           Value.Fraction / 100;
}

TTimestampParts TicksToTimestamp(qint64 Ticks)
{
    qint64 days = Ticks / TicksPerDay;
    qint64 rest = Ticks % TicksPerDay;
    // Division truncates toward zero, so for negative ticks the remainder is made non-negative and
    // the day moves back one. Ticks -1 gives day -1 at 23:59:59.9999999.
    if (rest < 0) {
        rest += TicksPerDay;
        --days;
    }
    const TDateParts d = CivilFromDays(days);
    const qint64 seconds = rest / TicksPerSecond;
    return TTimestampParts{d.Year,
                           d.Month,
                           d.Day,
                           quint16(seconds / 3600),
                           quint16(seconds / 60 % 60),
                           quint16(seconds % 60),
                           quint32(rest % TicksPerSecond) * 100};
}

QString BooleanText(bool Value)
{
    return Value ? QStringLiteral("True") : QStringLiteral("False");
}

QString FloatText(double Value)
{
    return Shortest(Value);
}

QString SingleText(float Value)
{
    return Shortest(Value);
}

QString DateText(const TDateParts& Value)
{
    char buf[24];
    const int n =
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(Value.Year), int(Value.Month), int(Value.Day));
    return Ascii(buf, size_t(n));
}

QString TimestampText(const TTimestampParts& Value, int Scale)
{
    // "hh:mm:ss" then the fraction with as many digits as the column keeps (all nine, trailing zeros
    // dropped, when the driver does not tell).
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", int(Value.Year), int(Value.Month),
                          int(Value.Day), int(Value.Hour), int(Value.Minute), int(Value.Second));
    // The fraction is cut, not rounded, to its first Scale digits: Scale 3 and Fraction 123456789
    // give ".123". A Scale above 9 counts as 9.
    if (Scale > 0) {
        const int digits = std::min(Scale, 9);
        quint32 f = Value.Fraction;
        for (int i = digits; i < 9; ++i)
            f /= 10;
        n += std::snprintf(buf + n, sizeof buf - size_t(n), ".%0*u", digits, unsigned(f));
    } else if (Value.Fraction != 0) {
        n += std::snprintf(buf + n, sizeof buf - size_t(n), ".%09u", unsigned(Value.Fraction));
        while (buf[n - 1] == '0')
            --n;
    }
    return Ascii(buf, size_t(n));
}

QString GuidText(const TGuidParts& Value)
{
    const QUuid u(Value.Data1, Value.Data2, Value.Data3, Value.Data4[0], Value.Data4[1], Value.Data4[2],
                  Value.Data4[3], Value.Data4[4], Value.Data4[5], Value.Data4[6], Value.Data4[7]);
    // QUuid gives lower-case hex; the result is made upper-case.
    return u.toString(QUuid::WithoutBraces).toUpper();
}

namespace {

unsigned __int128 NumericMagnitude(const TNumericParts& Value)
{
    unsigned __int128 m = 0;
    // Magnitude is little-endian, so the bytes are shifted in from the most significant (byte 15)
    // down.
    for (int i = 15; i >= 0; --i)
        m = m << 8 | Value.Magnitude[i];
    return m;
}

// The text of Magnitude times 10^-Scale: "-" when Negative (and the magnitude is not 0), the integer
// digits (at least one), then "." and Scale digits when Scale > 0.
QString ScaledText(unsigned __int128 Magnitude, bool Negative, int Scale)
{
    // A negative zero prints as "0".
    Negative = Negative && Magnitude != 0;
    Scale = qBound(0, Scale, 38);
    char digits[48];
    int n = 0;
    // Digits are produced least significant first; the do-while gives "0" for a zero magnitude.
    do {
        digits[n++] = char('0' + int(Magnitude % 10));
        Magnitude /= 10;
    } while (Magnitude != 0);
    // Pads to Scale + 1 digits: Magnitude 5 with Scale 2 becomes "500" reversed, which prints as
    // "0.05".
    while (n <= Scale)
        digits[n++] = '0'; // at least one digit before the point
    // The size is exact: the digits, the point when Scale > 0, and the sign when negative.
    QString text(n + (Scale > 0 ? 1 : 0) + (Negative ? 1 : 0), Qt::Uninitialized);
    QChar* out = text.data();
    if (Negative)
        *out++ = QLatin1Char('-');
    for (int i = n - 1; i >= 0; --i) {
        *out++ = QLatin1Char(digits[i]);
        // The point follows the digit at position Scale, leaving the Scale lowest digits after it.
        if (i == Scale && Scale > 0)
            *out++ = QLatin1Char('.');
    }
    return text;
}

} // namespace

QString NumericText(const TNumericParts& Value)
{
    // A Sign of 0 means negative.
    return ScaledText(NumericMagnitude(Value), Value.Sign == 0, Value.Scale);
}

QString DecimalText(qint64 Scaled, int Scale)
{
    // Negating through unsigned arithmetic keeps the lowest qint64 correct: its magnitude becomes
    // 2^63.
    return ScaledText(Scaled < 0 ? quint64(0) - quint64(Scaled) : quint64(Scaled), Scaled < 0, Scale);
}

QString BytesText(const char* Data, qsizetype Size)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    // "0x" plus two digits per byte; a Size of 0 gives just "0x".
    QString text(2 + 2 * Size, Qt::Uninitialized);
    QChar* out = text.data();
    *out++ = QLatin1Char('0');
    *out++ = QLatin1Char('x');
    for (qsizetype i = 0; i < Size; ++i) {
        const auto b = static_cast<unsigned char>(Data[i]);
        *out++ = QLatin1Char(Digits[b >> 4]);
        *out++ = QLatin1Char(Digits[b & 15]);
    }
    return text;
}
