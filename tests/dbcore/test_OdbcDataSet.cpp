// The data set through a real ODBC driver. No SQL Server runs here, so these tests use the SQLite ODBC
// driver: the binding, block fetch, piecewise reading of long values and statement handling are the
// same ODBC calls whichever driver answers them.
#include "OdbcConnection.h"
#include "OdbcDataSet.h"
#include "OdbcHandles.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTime>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary directory and a connection to a new SQLite database file inside
// it, so tables made by one test are never seen by another.
class OdbcDataSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp stops the test body from running, so a machine without the
        // driver reports this message instead of a failed Connect.
        ASSERT_TRUE(TOdbcEnvironment::Instance()->Drivers().contains("SQLite3"))
            << "the SQLite ODBC driver (Debian package libsqliteodbc) is not installed";
        ASSERT_TRUE(FDir.isValid());
        FConnection.Connect("DRIVER={SQLite3};Database=" + FDir.filePath("test.db") + ";", 5);
    }

    // Assumes the data set came from a TOdbcConnection, since the static_cast is unchecked; the
    // tests read RowArraySize to tell rows fetched several per call (more than one) from rows read
    // one at a time (exactly one).
    static int ArraySize(const std::unique_ptr<TDataSet>& ds)
    {
        return static_cast<TOdbcDataSet*>(ds.get())->RowArraySize();
    }

    void MakeNumbers(int count)
    {
        FConnection.ExecSQL("create table numbers(i integer, s varchar(20), r float)");
        // The recursive query counts x from 1 up to the bound parameter and inserts one row per
        // value: for x = 3 it writes 3, 'row 3', 1.5, and for x = 14, a multiple of 7, it writes a
        // null r.
        FConnection.ExecSQL("with recursive n(x) as (select 1 union all select x + 1 from n where x < ?) "
                            "insert into numbers select x, 'row ' || x, "
                            "case when x % 7 = 0 then null else x * 0.5 end from n",
                            {count});
    }

    // Declared before FConnection, so it is destroyed after it and the database file is removed
    // only once the connection has closed.
    QTemporaryDir FDir;
    TOdbcConnection FConnection;
};

} // namespace

TEST_F(OdbcDataSet, BlockFetchReturnsEveryRowOnceInOrder)
{
    // The final count of 3000 catches rows lost or repeated wherever one fetched block ends and
    // the next begins.
    MakeNumbers(3000);
    auto ds = FConnection.OpenSQL("select i, s, r from numbers order by i");
    EXPECT_GT(ArraySize(ds), 1);
    ASSERT_EQ(ds->FieldCount(), 3);
    EXPECT_EQ(ds->Fields(1).FieldName(), "s");
    EXPECT_EQ(ds->Fields(1).DataType(), ftString);
    // The declared varchar(20) width becomes the field's Size.
    EXPECT_EQ(ds->Fields(1).Size(), 20);
    int n = 0;
    for (; !ds->Eof(); ds->Next()) {
        ++n;
        ASSERT_EQ(ds->Fields(0).Value(), QVariant(qlonglong(n)));
        ASSERT_EQ(ds->Fields(1).AsString(), QStringLiteral("row %1").arg(n));
        const TField& r = ds->Fields(2);
        // The null every seventh row checks that null indicators stay with their own row within a
        // block, for example row 14 is null and rows 13 and 15 are not.
        ASSERT_EQ(r.IsNull(), n % 7 == 0) << n;
        if (!r.IsNull()) {
            ASSERT_EQ(r.Value().toDouble(), n * 0.5) << n;
        }
    }
    EXPECT_EQ(n, 3000);
    // Next at Eof does nothing, but reading a field there throws rather than returning the last
    // row's value.
    ds->Next(); // at Eof: nothing happens
    EXPECT_TRUE(ds->Eof());
    EXPECT_THROW(ds->Fields(0).Value(), EDatabaseError);
}

TEST_F(OdbcDataSet, TypesValuesAndTexts)
{
    // Each case holds the column declaration, a literal to insert, and the expected field type,
    // QVariant value and AsString text.
    struct Case {
        const char* decl;
        const char* literal;
        TFieldType type;
        QVariant value;
        const char* text;
    } cases[] = {
        {"integer", "-42", ftInteger, qlonglong(-42), "-42"},
        {"bigint", "9000000000", ftLargeint, qlonglong(9000000000LL), "9000000000"},
        {"tinyint", "200", ftByte, qlonglong(200), "200"},
        {"bit", "1", ftBoolean, true, "True"},
        {"bit", "0", ftBoolean, false, "False"},
        {"float", "2.25", ftFloat, 2.25, "2.25"},
        {"float", "0.1", ftFloat, 0.1, "0.1"},
        {"varchar(10)", "'abc'", ftString, QStringLiteral("abc"), "abc"},
        {"varchar(10)", "''", ftString, QString(""), ""},
        {"date", "'2024-02-29'", ftDate, QDate(2024, 2, 29), "2024-02-29"},
        {"timestamp", "'2024-03-31 02:30:05.123'", ftDateTime,
         QDateTime(QDate(2024, 3, 31), QTime(2, 30, 5, 123), Qt::UTC), "2024-03-31 02:30:05.123"},
        {"time", "'10:11:12'", ftTime, QTime(10, 11, 12), "10:11:12"},
        {"varbinary(8)", "x'00ff10'", ftVarBytes, QByteArray("\x00\xff\x10", 3), "0x00FF10"},
    };
    // Tables are numbered t1, t2, and so on, because several declarations repeat and each case
    // needs a table of its own.
    int table = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("t%1").arg(++table);
        FConnection.ExecSQL(QStringLiteral("create table %1(v %2)").arg(name, c.decl));
        FConnection.ExecSQL(QStringLiteral("insert into %1 values(%2), (null)").arg(name, c.literal));
        // "v is null" sorts false before true, so the row holding the value comes first and the
        // null row second.
        auto ds = FConnection.OpenSQL("select v from " + name + " order by v is null");
        ASSERT_FALSE(ds->Eof()) << c.decl;
        // The reference is kept across Next, so the same field object must follow the cursor to
        // the null row.
        const TField& f = ds->Fields(0);
        EXPECT_EQ(f.DataType(), c.type) << c.decl;
        EXPECT_FALSE(f.IsNull()) << c.decl;
        EXPECT_EQ(f.Value(), c.value) << c.decl << " " << c.literal;
        // Equal values are not enough: the QVariant type must match too, so tinyint 200 has to
        // arrive as qlonglong, not as a narrower integer.
        EXPECT_EQ(f.Value().typeId(), c.value.typeId()) << c.decl;
        EXPECT_EQ(f.AsString(), QString::fromUtf8(c.text)) << c.decl << " " << c.literal;
        ds->Next();
        ASSERT_FALSE(ds->Eof());
        EXPECT_TRUE(f.IsNull()) << c.decl;
        // A null reads as an invalid QVariant and a null QString, unlike the empty varchar case,
        // which reads as an empty string.
        EXPECT_FALSE(f.Value().isValid()) << c.decl;
        EXPECT_EQ(f.AsString(), QString()) << c.decl;
        ds->Next();
        EXPECT_TRUE(ds->Eof());
    }
}

TEST_F(OdbcDataSet, LongValuesArriveWholeRowAfterRow)
{
    QString longText;
    // The text is 150000 CJK characters with two more appended after the loop, one beyond ASCII
    // and one beyond the BMP, so it is long and its characters take several bytes each.
    for (int i = 0; i < 150000; ++i)
        longText += QChar(char16_t(0x4E00 + i % 500));
    longText += QStringLiteral("ü😀");
    QByteArray blob;
    // The byte is (i * 7 + i / 256) truncated to a char, for example i = 300 gives 2101, stored as
    // 53, so the pattern shifts every 256 bytes.
    for (int i = 0; i < 300000; ++i)
        blob.append(char(i * 7 + i / 256));

    FConnection.ExecSQL("create table docs(id integer, body text, data blob, after integer)");
    // The text goes in as a bound parameter, while the blob is pasted as a hex literal.
    FConnection.ExecSQL("insert into docs values(1, ?, x'" + QString::fromLatin1(blob.toHex()) + "', 11)",
                        {longText});
    FConnection.ExecSQL("insert into docs values(2, 'short', x'0102', 22)");
    FConnection.ExecSQL("insert into docs values(3, '', x'', 33)");
    FConnection.ExecSQL("insert into docs values(4, null, null, null)");
    auto ds = FConnection.OpenSQL("select id, body, data, after from docs order by id");
    // A text or blob column makes the data set read one row per fetch.
    EXPECT_EQ(ArraySize(ds), 1);
    EXPECT_TRUE(ds->Fields(1).IsBlob());
    EXPECT_FALSE(ds->Fields(3).IsBlob());
    // Row 3 holds empty but non-null values and row 4 holds nulls; each field must tell the two
    // apart.
    struct Row {
        QVariant body;
        QVariant data;
        QVariant after;
    } rows[] = {
        {longText, blob, qlonglong(11)},
        {QStringLiteral("short"), QByteArray("\x01\x02", 2), qlonglong(22)},
        {QString(""), QByteArray(""), qlonglong(33)},
        {QVariant(), QVariant(), QVariant()},
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(ds->Eof());
        EXPECT_EQ(ds->Fields(1).Value(), row.body) << ds->Fields(0).AsString().toStdString();
        EXPECT_EQ(ds->Fields(2).Value(), row.data) << ds->Fields(0).AsString().toStdString();
        // The integer column placed after the two long ones checks that columns following a long
        // value are still read correctly.
        EXPECT_EQ(ds->Fields(3).Value(), row.after) << ds->Fields(0).AsString().toStdString();
        ds->Next();
    }
    EXPECT_TRUE(ds->Eof());
}

TEST_F(OdbcDataSet, AValueLongerThanItsColumnIsNeverCutSilently)
{
    // SQLite announces its expressions as 255 characters wide, whatever they hold.
    try {
        // hex of 1000 zero bytes is 2000 characters, well over the reported width, so opening or
        // reading must throw an error naming the column instead of returning a cut value.
        auto ds = FConnection.OpenSQL("select hex(zeroblob(1000)) as wide");
        ADD_FAILURE() << ds->Fields(0).AsString().size();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("\"wide\"")) << e.Message().toStdString();
    }
    // After that error the connection still runs statements.
    EXPECT_EQ(FConnection.OpenSQL("select 1")->Fields(0).AsString(), "1");
}

TEST_F(OdbcDataSet, AColumnNameHoldingAPlaceholderStaysIntactInTheMessage)
{
    try {
        // The column name contains %1, which must appear literally in the message and not be
        // replaced like a format placeholder.
        auto ds = FConnection.OpenSQL("select hex(zeroblob(1000)) as \"%1 wide\"");
        ADD_FAILURE() << ds->Fields(0).AsString().size();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "A value of the column \"%1 wide\" is longer than its declared size of 255.");
    }
}

TEST_F(OdbcDataSet, BulkReadsSeeTheValuesTheFieldsSee)
{
    // Block-fetched rows, and rows read one at a time behind a long value: each cell holds what its
    // field reads, in the form CellFormatOf its type says.
    FConnection.ExecSQL("create table mixed(i integer, b bit, r float, s varchar(20), d date, t timestamp, "
                        "v varbinary(8), body text)");
    FConnection.ExecSQL(
        "insert into mixed values(-5, 1, 2.5, 'abc', '2024-02-29', '1969-12-31 23:59:59.250', "
        "x'00ff', 'long'), (null, null, null, null, null, null, null, null)");
    // The first query has no long column and is read in blocks; the second adds the text column
    // body and is read row by row.
    for (const char* sql : {"select i, b, r, s, d, t, v from mixed order by i is null",
                            "select i, b, r, s, d, t, v, body from mixed order by i is null"}) {
        auto ds = FConnection.OpenSQL(sql);
        ASSERT_FALSE(ds->Eof());
        // ReadRow is called before the cells of each row are inspected.
        ds->ReadRow();
        EXPECT_EQ(ds->Cell(0).Load<qint64>(), -5);
        EXPECT_EQ(ds->Cell(1).Load<quint8>(), 1);
        EXPECT_EQ(ds->Cell(2).Load<double>(), 2.5);
        EXPECT_EQ(ds->Cell(3).Text(), u"abc");
        const auto d = ds->Cell(4).Load<TDateParts>();
        EXPECT_EQ(DateText(d), ds->Fields(4).AsString());
        const auto t = ds->Cell(5).Load<TTimestampParts>();
        EXPECT_EQ(TimestampText(t, ds->Fields(5).Scale()), ds->Fields(5).AsString());
        // Ticks divided by 10000 give milliseconds, so one tick is 100 ns: 1969-12-31 23:59:59.250
        // is -7500000 ticks, that is -750 ms from the epoch.
        EXPECT_EQ(TimestampToTicks(t) / 10000, ds->Fields(5).AsDateTime().toMSecsSinceEpoch());
        EXPECT_EQ(BytesText(ds->Cell(6).Data, qsizetype(ds->Cell(6).Length)), "0x00FF");
        for (int i = 0; i < ds->FieldCount(); ++i)
            EXPECT_FALSE(ds->Cell(i).IsNull()) << i;
        // The eighth cell exists only in the second query.
        if (ds->FieldCount() > 7) {
            EXPECT_EQ(ds->Cell(7).Text(), u"long");
        }
        ds->Next();
        ASSERT_FALSE(ds->Eof());
        ds->ReadRow();
        for (int i = 0; i < ds->FieldCount(); ++i)
            EXPECT_TRUE(ds->Cell(i).IsNull()) << sql << " " << i;
        ds->Next();
        EXPECT_TRUE(ds->Eof());
    }
}

TEST(DataSetValues, DatesAndTicksRoundTripAcrossTheCalendar)
{
    // The cases cover year 1, the last tick before the epoch, one tick after it, a leap day and
    // the last tick of year 9999; every fraction is a multiple of 100 ns, so nothing is lost in
    // ticks.
    for (const TTimestampParts& t :
         {TTimestampParts{1, 1, 1, 0, 0, 0, 0}, TTimestampParts{1969, 12, 31, 23, 59, 59, 999999900},
          TTimestampParts{1970, 1, 1, 0, 0, 0, 100}, TTimestampParts{2000, 2, 29, 12, 30, 0, 0},
          TTimestampParts{9999, 12, 31, 23, 59, 59, 999999900}}) {
        const TTimestampParts back = TicksToTimestamp(TimestampToTicks(t));
        EXPECT_EQ(TimestampText(back, 7), TimestampText(t, 7));
        const TDateParts d = CivilFromDays(DaysFromCivil(t.Year, t.Month, t.Day));
        EXPECT_EQ(DateText(d), DateText(TDateParts{t.Year, t.Month, t.Day}));
    }
    // One second and 500 ns make 10000000 + 5 = 10000005 ticks.
    EXPECT_EQ(TimestampToTicks({1970, 1, 1, 0, 0, 1, 500}), 10000005);
    EXPECT_EQ(TimestampToTicks({1969, 12, 31, 23, 59, 59, 0}), -10000000);
    // With scale 0 the fraction keeps only its significant digits, giving .12; with scale 3 it is
    // padded to .120.
    EXPECT_EQ(TimestampText({2024, 3, 1, 4, 5, 6, 120000000}, 0), "2024-03-01 04:05:06.12");
    EXPECT_EQ(TimestampText({2024, 3, 1, 4, 5, 6, 120000000}, 3), "2024-03-01 04:05:06.120");
}

TEST(DataSetValues, NumericTextsAndScaledIntegers)
{
    // A decimal as the driver hands it over: a little-endian magnitude, a sign (0 negative) and a scale.
    const auto numeric = [](unsigned __int128 Magnitude, int Scale, bool Negative) {
        // The fields are a precision of 38, the scale, the sign byte (1 positive, 0 negative) and
        // a 16-byte magnitude.
        TNumericParts n{38, qint8(Scale), quint8(Negative ? 0 : 1), {}};
        // Stores the magnitude little-endian: the lowest byte first, shifting right by 8 bits
        // after each byte.
        for (int i = 0; i < 16; ++i, Magnitude >>= 8)
            n.Magnitude[i] = quint8(Magnitude);
        return n;
    };
    // (10^19 - 1) * 10^19 + (10^19 - 1) equals 10^38 - 1.
    const unsigned __int128 max38 = (unsigned __int128)(9999999999999999999ULL) * 10000000000000000000ULL +
                                    9999999999999999999ULL; // 38 nines
    const struct {
        TNumericParts Value;
        const char* Text;
        bool Fits; // as a scaled integer of 18 digits at most
        qint64 Scaled;
    } cases[] = {
        {numeric(123456789, 4, false), "12345.6789", true, 123456789},
        {numeric(1, 4, true), "-0.0001", true, -1},
        {numeric(0, 10, false), "0.0000000000", true, 0},
        {numeric(0, 2, true), "0.00", true, 0}, // no negative zero
        {numeric(99999, 0, true), "-99999", true, -99999},
        {numeric(999999999999999999ULL, 4, false), "99999999999999.9999", true, 999999999999999999LL},
        {numeric(1000000000000000000ULL, 0, false), "1000000000000000000", false, 0},
        {numeric(max38, 10, true), "-9999999999999999999999999999.9999999999", false, 0},
        {numeric(max38, 38, false), "0.99999999999999999999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumericText(c.Value), QString::fromLatin1(c.Text));
        // Seeded with 42 so that a fitting result of 0 must actually be written by the call.
        qint64 scaled = 42;
        EXPECT_EQ(NumericToScaled(c.Value, c.Value.Scale, scaled), c.Fits) << c.Text;
        if (c.Fits) {
            EXPECT_EQ(scaled, c.Scaled) << c.Text;
        }
    }
    // Another scale than the column's is never read as the column's.
    qint64 scaled = 0;
    // 15 at scale 1 is 1.5; asked for scale 2 the call returns false instead of reporting 15 as
    // 0.15.
    EXPECT_FALSE(NumericToScaled(numeric(15, 1, false), 2, scaled));
}

TEST_F(OdbcDataSet, StatementsWithoutRows)
{
    MakeNumbers(5);
    // No result set at all: a data set without fields, already at its end.
    auto none = FConnection.OpenSQL("update numbers set s = 'x' where i < 0");
    EXPECT_EQ(none->FieldCount(), 0);
    EXPECT_TRUE(none->Eof());
    none.reset();
    // A result set without rows: its fields, and no row.
    auto empty = FConnection.OpenSQL("select i, s from numbers where i < 0");
    EXPECT_EQ(empty->FieldCount(), 2);
    EXPECT_TRUE(empty->Eof());
    // Reading a field of a result set with no rows throws.
    EXPECT_THROW(empty->Fields(0).AsString(), EDatabaseError);
    empty.reset();
    FConnection.ExecSQL("delete from numbers where i < 0");
}

TEST_F(OdbcDataSet, ErrorsCarryTheEngineTextAndLeaveTheConnectionUsable)
{
    struct Case {
        const char* sql;
        const char* text;
    } cases[] = {
        {"selec 1", "near \"selec\": syntax error"},
        {"select * from nope", "no such table: nope"},
    };
    for (const Case& c : cases) {
        try {
            FConnection.OpenSQL(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(c.text)) << e.Message().toStdString();
            // The message starts with the engine's own text, not with the bracketed prefixes ODBC
            // diagnostics usually carry.
            EXPECT_FALSE(e.Message().startsWith("[")) << e.Message().toStdString();
        }
        // ExecSQL fails the same way, and each failure leaves the connection usable for the next
        // case.
        EXPECT_THROW(FConnection.ExecSQL(c.sql), EDatabaseError);
    }
    EXPECT_EQ(FConnection.OpenSQL("select 7")->Fields(0).AsString(), "7");
}

TEST_F(OdbcDataSet, ParametersAreValuesNeverSql)
{
    MakeNumbers(5);
    const QString hostile = "row 1' or '1'='1"; // pasted into the text, this would match every row
    // The whole string is compared as a single value, so no row matches and the count is 0.
    auto ds = FConnection.OpenSQL("select count(*) from numbers where s = ?", {hostile});
    EXPECT_EQ(ds->Fields(0).Value(), QVariant(qlonglong(0)));
    // An invalid QVariant binds as NULL, and s = NULL is never true, so only i = 3 matches.
    ds = FConnection.OpenSQL("select s from numbers where i = ? or s = ?", {3, QVariant()});
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).AsString(), "row 3");
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    // Without parameters the text runs as written.
    EXPECT_EQ(FConnection.OpenSQL("select '?{fn x}'")->Fields(0).AsString(), "?{fn x}");
    // A double parameter is rejected with an EDatabaseError.
    EXPECT_THROW(FConnection.OpenSQL("select ?", {QVariant(1.5)}), EDatabaseError);
}

TEST_F(OdbcDataSet, FieldsByName)
{
    auto ds = FConnection.OpenSQL("select 1 as Alpha, 2 as beta");
    // Lookup ignores case and returns the data set's own field object, or nullptr when no field
    // has that name.
    EXPECT_EQ(ds->FindField("ALPHA"), &ds->Fields(0));
    EXPECT_EQ(ds->FieldByName("Beta").AsString(), "2");
    EXPECT_EQ(ds->FindField("gamma"), nullptr);
    try {
        ds->FieldByName("gamma");
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        // FieldByName throws where FindField returns nullptr, with the name quoted in the message.
        EXPECT_EQ(e.Message(), "Field 'gamma' not found");
    }
}

TEST_F(OdbcDataSet, ClosingTheConnectionEndsItsOpenDataSets)
{
    // With 3000 rows, almost all of them are still unread when the connection closes.
    MakeNumbers(3000);
    auto ds = FConnection.OpenSQL("select i from numbers order by i");
    ds->Next();
    EXPECT_EQ(ds->Fields(0).AsString(), "2");
    FConnection.Disconnect();
    EXPECT_FALSE(FConnection.Connected());
    // Next on a data set whose connection has closed throws and leaves the data set at Eof.
    EXPECT_THROW(ds->Next(), EDatabaseError);
    EXPECT_TRUE(ds->Eof());
    ds.reset();
    // The closed connection refuses new statements until it connects again.
    EXPECT_THROW(FConnection.OpenSQL("select 1"), EDatabaseError);
    // The object stays usable: connect again and read.
    FConnection.Connect("DRIVER={SQLite3};Database=" + FDir.filePath("test.db") + ";", 5);
    EXPECT_EQ(FConnection.OpenSQL("select count(*) from numbers")->Fields(0).AsString(), "3000");
}
