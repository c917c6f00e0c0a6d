// The in-memory copy of a result: every type read back as the data set's fields read it, bounded texts
// whole and large values cut at the cap on a character boundary, the progress and cancel protocol, and what a
// failing source leaves behind. Against the TDS test server through the real ODBC driver.
#include "CatalogServer.h"
#include "MSSQLConnectProp.h"
#include "QStringPrinter.h"
#include "ValueDataSet.h"
#include "xMemData.h"

#include <QUuid>
#include <gtest/gtest.h>

using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

// Every column type the engine has, with a row of ordinary values, a row of edge values and a row of NULLs.
const char* const AllTypes = R"(
CREATE TABLE [dbo].[types] (
  [k] int NOT NULL, [i] int, [bi] bigint, [si] smallint, [ti] tinyint, [b] bit, [f] float, [r] real,
  [d] decimal(18,4), [dw] decimal(38,10), [n] numeric(5,0), [m] money, [sm] smallmoney,
  [nv] nvarchar(50), [v] varchar(20), [nc] nchar(5), [c] char(4), [nvm] nvarchar(max), [vm] varchar(max),
  [nt] ntext, [t] text, [vb] varbinary(16), [bn] binary(4), [vbm] varbinary(max), [img] image,
  [g] uniqueidentifier, [dt] date, [tm] time(7), [dtm] datetime, [dt2] datetime2(7), [dt0] datetime2(0),
  [dto] datetimeoffset(7), [x] xml
)
GO
INSERT INTO [dbo].[types] VALUES (1, -42, 9000000000, -300, 200, 1, 2.25, 0.5, 12345.6789,
  -1234567890123456789012345678.0123456789, 99999, 12.3456, -0.5, N'grüße', 'abc', N'ab', 'xy',
  N'a long text', 'plain', N'old wide', 'old', 0x00FF10, 0x01020304, 0xDEADBEEF, 0x0A0B,
  '6F9619FF-8B86-D011-B42D-00C04FC964FF', '2024-02-29', '10:11:12.1234567', '2024-03-31 02:30:05.123',
  '1969-12-31 23:59:59.9999999', '2000-01-01 00:00:00', '2024-01-02 03:04:05.1234567 +01:00', '<a>1</a>')
GO
INSERT INTO [dbo].[types] VALUES (2, 2147483647, -9223372036854775807, 32767, 0, 0, -1e300, -3.5, -0.0001,
  0, -99999, -92233720368.5477, 0, N'', '', N'', '', N'', '', N'', '', 0x, 0x00000000, 0x, 0x,
  '00000000-0000-0000-0000-000000000000', '0001-01-01', '00:00:00', '1753-01-01 00:00:00',
  '9999-12-31 23:59:59.9999999', '0001-01-01 00:00:00', '0001-01-01 00:00:00 -14:00', '<b/>')
GO
INSERT INTO [dbo].[types] ([k]) VALUES (3)
)";

class MemDataTest : public ::testing::Test {
protected:
    MemDataTest()
    {
        FServer.AddDatabase("grid");
        FServer.Start();
        FConnection.SetServer(FServer.ServerName());
        FConnection.SetLogin(QString::fromLatin1(TestLogin));
        FConnection.SetPassword(QString::fromLatin1(TestPassword));
        FConnection.Connect(QString());
    }

    // Every cell of the copy against TField::AsString of the same query read again.
    void ExpectSameTexts(const TMemData& copy, const QString& sql)
    {
        auto ds = FConnection.OpenSQL(sql);
        ASSERT_EQ(copy.FieldCount(), ds->FieldCount());
        int row = 0;
        for (; !ds->Eof(); ds->Next(), ++row) {
            ASSERT_LT(row, copy.RecordCount());
            for (int f = 0; f < ds->FieldCount(); ++f) {
                const TField& field = ds->Fields(f);
                ASSERT_EQ(copy.IsNull(row, f), field.IsNull())
                    << field.FieldName().toStdString() << " " << row;
                ASSERT_EQ(copy.AsString(row, f), field.AsString())
                    << field.FieldName().toStdString() << " " << row;
            }
        }
        EXPECT_EQ(row, copy.RecordCount());
    }

    TCatalogServer FServer;
    TMSSQLConnectProperties FConnection;
};

TEST_F(MemDataTest, EveryTypeReadsBackAsItsFieldReadsIt)
{
    FServer.Run("grid", AllTypes);
    const QString sql = QStringLiteral("SELECT * FROM [dbo].[types] ORDER BY [k]");
    auto ds = FConnection.OpenSQL(sql);
    TMemData copy;
    CopyToMemData(copy, ds.get(), nullptr);
    ASSERT_TRUE(copy.Active());
    ASSERT_EQ(copy.RecordCount(), 3);
    ExpectSameTexts(copy, sql);
    // The fields keep their source's definitions; large objects are blobs.
    EXPECT_EQ(copy.FieldName(copy.FindField("NV")), "nv");
    EXPECT_EQ(copy.FieldDef(copy.FindField("nv")).Size, 50);
    EXPECT_EQ(copy.FieldDef(copy.FindField("c")).Size, 4);
    EXPECT_EQ(copy.FieldType(copy.FindField("g")), ftGuid);
    EXPECT_EQ(copy.FieldDef(copy.FindField("d")).Scale, 4);
    for (const char* blob : {"nvm", "vm", "nt", "t", "vbm", "img", "x"})
        EXPECT_TRUE(copy.IsBlob(copy.FindField(blob))) << blob;
    for (const char* plain : {"nv", "vb", "bn", "g", "d"})
        EXPECT_FALSE(copy.IsBlob(copy.FindField(plain))) << plain;
    EXPECT_EQ(copy.FindField("nothing"), -1);
    EXPECT_EQ(TMemData::RecNo(0), 1);
    // Shortened texts for display: binaries by their first bytes only.
    const int vb = copy.FindField("vb");
    EXPECT_EQ(copy.DisplayText(0, vb, 5), "0x00F");
    EXPECT_EQ(copy.DisplayText(0, copy.FindField("nv"), 3), "grü");
    EXPECT_EQ(copy.DisplayText(2, vb, 5), "");
    EXPECT_THROW(copy.AsString(3, 0), EAssertionFailed);

    // Decimals and numerics come from the driver as numbers, money as the driver's text; each reads as
    // the driver's own text of it.
    ds = FConnection.OpenSQL(sql);
    EXPECT_EQ(ds->CellFormat(ds->FindField("d")->Index()), TCellFormat::Numeric);
    EXPECT_EQ(ds->CellFormat(ds->FindField("m")->Index()), TCellFormat::Utf16);
    ds.reset();
    const struct {
        const char* Field;
        const char* Texts[2];
    } decimals[] = {
        {"d", {"12345.6789", "-0.0001"}},
        {"dw", {"-1234567890123456850245451776.0000000000", "0.0000000000"}},
        {"n", {"99999", "-99999"}},
        {"m", {"12.3456", "-92233720368.5477"}},
        {"sm", {"-0.5", "0"}},
    };
    for (const auto& d : decimals) {
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(copy.AsString(row, copy.FindField(QString::fromLatin1(d.Field))),
                      QString::fromLatin1(d.Texts[row]))
                << d.Field << " " << row;
        }
    }
}

TEST_F(MemDataTest, GeneratedRowsAcrossSeveralChunksKeepEveryValue)
{
    const QString sql = QStringLiteral(
        "GENERATE 140000 ROWS (i int, b bigint, s nvarchar(50), d decimal(18,4), t datetime2, f float, "
        "ti tinyint, bt bit, m money, dt date, g uniqueidentifier, vb varbinary(6), tm time(3))");
    auto ds = FConnection.OpenSQL(sql);
    TMemData copy;
    CopyToMemData(copy, ds.get(), nullptr);
    ASSERT_EQ(copy.RecordCount(), 140000);
    ExpectSameTexts(copy, sql);
}

TEST_F(MemDataTest, BoundedTextsAtTheMostTheirTypesHoldAreKeptWhole)
{
    // nvarchar(4000) and nchar(1100) values past 1,024 characters with a pair on the 1,024th and 1,025th
    // units, varchar(8000) of 8,000 bytes beyond ASCII; block-fetched, and read a row at a time behind a
    // large object.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString nv = QString(1023, u'b') + pair + QString(4000 - 1025, QChar(0x0416));
    const QString nc = QString(1023, u'c') + pair + QStringLiteral("tail") + QString(1100 - 1029, u' ');
    const QString v = QString::fromUtf8("äöü€").repeated(2000);
    const QString memo = QString(3000, u'm') + pair;
    FServer.Run("grid", "CREATE TABLE [dbo].[long] ([k] int, [nv] nvarchar(4000), [nc] nchar(1100), "
                        "[v] varchar(8000), [m] nvarchar(max))\nGO\nINSERT INTO [dbo].[long] VALUES (1, N'" +
                            nv.toStdString() + "', N'" + nc.trimmed().toStdString() + "', '" +
                            v.toStdString() + "', N'" + memo.toStdString() +
                            "')\nGO\nINSERT INTO [dbo].[long] VALUES (2, NULL, "
                            "NULL, NULL, NULL)");
    for (const char* sql : {"SELECT [nv], [nc], [v], [m] FROM [dbo].[long] ORDER BY [k]",
                            "SELECT [m], [nv], [nc], [v] FROM [dbo].[long] ORDER BY [k]"}) {
        auto ds = FConnection.OpenSQL(QString::fromLatin1(sql));
        TMemData copy;
        CopyToMemData(copy, ds.get(), nullptr);
        ASSERT_EQ(copy.RecordCount(), 2) << sql;
        const struct {
            const char* Field;
            const QString& Value;
        } values[] = {{"nv", nv}, {"nc", nc}, {"v", v}, {"m", memo}};
        for (const auto& value : values) {
            const int field = copy.FindField(QString::fromLatin1(value.Field));
            EXPECT_EQ(copy.AsString(0, field), value.Value) << sql << " " << value.Field;
            EXPECT_FALSE(copy.IsCut(0, field)) << sql << " " << value.Field;
            EXPECT_TRUE(copy.IsNull(1, field)) << sql << " " << value.Field;
        }
        EXPECT_EQ(copy.DisplayText(0, copy.FindField("nv"), 1024), QString(1023, u'b'));
    }
}

TEST_F(MemDataTest, ProgressFollowsEachStoredRowAndCancelKeepsTheRowsSoFar)
{
    auto ds = FConnection.OpenSQL(QStringLiteral("GENERATE 50 ROWS (i int)"));
    TMemData copy;
    std::vector<int> seen;
    CopyToMemData(copy, ds.get(), [&](TMemData& Ds, TDataSet& Src, int RecNo, bool& Cancel) {
        EXPECT_EQ(&Ds, &copy);
        EXPECT_EQ(&Src, ds.get());
        EXPECT_EQ(Ds.RecordCount(), RecNo); // the row is stored before it is reported
        seen.push_back(RecNo);
        Cancel = RecNo == 7;
    });
    EXPECT_EQ(seen, std::vector<int>({1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(copy.RecordCount(), 7);
    EXPECT_EQ(copy.AsString(6, 0), "7");

    // Raising the cancel itself is the same; any other error reaches the caller, the rows stay.
    ds = FConnection.OpenSQL(QStringLiteral("GENERATE 50 ROWS (i int)"));
    CopyToMemData(copy, ds.get(), [](TMemData&, TDataSet&, int RecNo, bool&) {
        if (RecNo == 3)
            throw EProgressCancel();
    });
    EXPECT_EQ(copy.RecordCount(), 3);
    ds = FConnection.OpenSQL(QStringLiteral("GENERATE 50 ROWS (i int)"));
    EXPECT_THROW(CopyToMemData(copy, ds.get(),
                               [](TMemData&, TDataSet&, int RecNo, bool&) {
                                   if (RecNo == 4)
                                       throw Exception(QStringLiteral("stop"));
                               }),
                 Exception);
    EXPECT_EQ(copy.RecordCount(), 4);
    EXPECT_EQ(EProgressCancel().Message(), "Progress cancel");
}

TEST_F(MemDataTest, ACancelInTheMiddleOfAFetchedBlockDropsTheRestOfTheBlock)
{
    // The driver brings the rows in blocks, which the copy stores whole before it counts them one by
    // one: a cancel at row 1500 (inside the second block) keeps exactly 1500 rows, and a row appended
    // afterwards is row 1501, not one after the block's end.
    auto ds = FConnection.OpenSQL(QStringLiteral("GENERATE 5000 ROWS (i int, s nvarchar(20))"));
    TMemData copy;
    CopyToMemData(copy, ds.get(),
                  [](TMemData&, TDataSet&, int RecNo, bool& Cancel) { Cancel = RecNo == 1500; });
    ASSERT_EQ(copy.RecordCount(), 1500);
    EXPECT_EQ(copy.AsString(1499, 1), QStringLiteral("row 1500"));
    ds.reset(); // the connection runs one statement at once
    ds = FConnection.OpenSQL(QStringLiteral("GENERATE 1 ROWS (i int, s nvarchar(20))"));
    ds->ReadRow();
    copy.AppendRow(*ds);
    ASSERT_EQ(copy.RecordCount(), 1501);
    EXPECT_EQ(copy.AsString(1500, 0), QStringLiteral("1"));
    EXPECT_EQ(copy.AsString(1500, 1), QStringLiteral("row 1"));
    EXPECT_EQ(copy.AsString(1499, 0), QStringLiteral("1500"));
}

TEST_F(MemDataTest, ADroppedConnectionKeepsTheRowsCopiedBeforeIt)
{
    auto ds = FConnection.OpenSQL(
        QStringLiteral("GENERATE 100000 ROWS (i int, s nvarchar(20)) DISCONNECT AFTER 30000"));
    TMemData copy;
    EXPECT_THROW(CopyToMemData(copy, ds.get(), nullptr), EDatabaseError);
    ASSERT_GT(copy.RecordCount(), 0);
    ASSERT_LE(copy.RecordCount(), 30000);
    const int last = copy.RecordCount() - 1;
    EXPECT_EQ(copy.AsString(last, 0), QString::number(last + 1));
    EXPECT_EQ(copy.AsString(last, 1), QStringLiteral("row %1").arg(last + 1));
}

TEST_F(MemDataTest, NoSourceChangesNothingAndASourceWithoutFieldsLeavesTheCopyClosed)
{
    TMemData copy;
    auto ds = FConnection.OpenSQL(QStringLiteral("GENERATE 2 ROWS (i int)"));
    CopyToMemData(copy, ds.get(), nullptr);
    CopyToMemData(copy, nullptr, nullptr);
    EXPECT_EQ(copy.RecordCount(), 2);
    ds = FConnection.OpenSQL(QStringLiteral("SET NOCOUNT ON"));
    ASSERT_EQ(ds->FieldCount(), 0);
    CopyToMemData(copy, ds.get(), nullptr);
    EXPECT_FALSE(copy.Active());
    EXPECT_EQ(copy.FieldCount(), 0);
    EXPECT_EQ(copy.RecordCount(), 0);
}

TEST(MemDataValues, ValuesOfADataSetWithoutArraysAndValuesOutsideTheirTypesForm)
{
    const QUuid guid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    TValueDataSet ds({Def("i", ftInteger), Def("t", ftByte), Def("b", ftBoolean), Def("f", ftFloat),
                      Def("d", ftFMTBcd, 18, 4), Def("dt", ftDate), Def("ts", ftDateTime, 0, 3),
                      Def("g", ftGuid), Def("s", ftWideString), Def("v", ftVarBytes), Def("w", ftInteger)},
                     {
                         {7, 255, true, 0.1, QStringLiteral("1.5000"), QDate(2024, 2, 29),
                          QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 250), Qt::UTC), guid,
                          QStringLiteral("x"), QByteArray("\x01\xAB", 2), 1},
                         // A tinyint beyond its range widens the column; a decimal in another form than
                         // the one written back turns the column to exact texts.
                         // So does an int beyond its range.
                         {QVariant(), 300, false, QVariant(), QStringLiteral(".5"), QVariant(), QVariant(),
                          QVariant(), QVariant(), QVariant(), qlonglong(5000000000LL)},
                         {-1, 3, QVariant(), -2.5, QStringLiteral("-12.0001"), QDate(1, 1, 1), QVariant(),
                          QVariant(), QString(), QByteArray(), -3},
                     });
    TMemData copy;
    CopyToMemData(copy, &ds, nullptr);
    ASSERT_EQ(copy.RecordCount(), 3);
    const QStringList expected[] = {
        {"7", "255", "True", "0.1", "1.5000", "2024-02-29", "1969-12-31 23:59:59.250",
         "6F9619FF-8B86-D011-B42D-00C04FC964FF", "x", "0x01AB", "1"},
        {"", "300", "False", "", ".5", "", "", "", "", "", "5000000000"},
        {"-1", "3", "", "-2.5", "-12.0001", "0001-01-01", "", "", "", "0x", "-3"},
    };
    for (int r = 0; r < 3; ++r) {
        for (int f = 0; f < copy.FieldCount(); ++f)
            EXPECT_EQ(copy.AsString(r, f), expected[r][f]) << r << " " << f;
    }
    EXPECT_TRUE(copy.IsNull(1, 0));
    EXPECT_FALSE(copy.IsNull(2, 8)); // the empty text is not NULL
}

TEST(MemDataValues, DecimalTextsWiderThanEighteenDigitsAreKeptAsTheyCame)
{
    // Texts a decimal column of up to 18 digits cannot hold as a scaled integer: more digits than the
    // declared precision, in the integer part, the fraction, or both (40 in all). Each is read without
    // overflowing and kept exactly.
    struct TCase {
        int Precision;
        int Scale;
        const char* Text;
    };
    const TCase cases[] = {
        {18, 18, "0.123456789012345678"},
        {18, 18, "1234567890123456789012.345678901234567890"},
        {18, 18, "123456789012345678.123456789012345678"},
        {18, 10, "-12345678901234567.1234567890"},
        {18, 0, "1234567890123456789012345678901234567890"},
        {9, 9, "99999999999.999999999"},
    };
    for (const TCase& c : cases) {
        TValueDataSet ds({Def("d", ftFMTBcd, c.Precision, c.Scale)},
                         {{QString::fromLatin1(c.Text)}, {QStringLiteral("1.5")}});
        TMemData copy;
        CopyToMemData(copy, &ds, nullptr);
        ASSERT_EQ(copy.RecordCount(), 2) << c.Text;
        EXPECT_EQ(copy.AsString(0, 0), QString::fromLatin1(c.Text));
        EXPECT_EQ(copy.AsString(1, 0), QStringLiteral("1.5"));
    }
}

TEST(MemDataValues, LargeValuesAreKeptUpToTheCapAtACharacterBoundary)
{
    // Values the server did not cut (xml is not subject to TEXTSIZE): the copy itself keeps at most
    // MaxValueBytes of each, never half a surrogate pair, and marks those it cut.
    const qsizetype units = qsizetype(TMemData::MaxValueBytes / 2);
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    QString straddling = QString(units - 1, u'x') + pair + QStringLiteral("tail");
    QString atCap = QString(units - 2, u'y') + pair;
    QByteArray bytes(qsizetype(TMemData::MaxValueBytes) + 1, '\x5A');
    TValueDataSet ds({Def("x", ftWideMemo), Def("b", ftBlob), Def("v", ftWideString)},
                     {{straddling, bytes, QStringLiteral("short")},
                      {atCap, bytes.left(qsizetype(TMemData::MaxValueBytes)), QVariant()}});
    TMemData copy;
    CopyToMemData(copy, &ds, nullptr);
    ASSERT_EQ(copy.RecordCount(), 2);
    EXPECT_TRUE(copy.IsCut(0, 0));
    EXPECT_EQ(copy.AsString(0, 0), QString(units - 1, u'x'));
    EXPECT_EQ(copy.KeptBytes(0, 0), TMemData::MaxValueBytes - 2);
    EXPECT_TRUE(copy.IsCut(0, 1));
    EXPECT_EQ(copy.KeptBytes(0, 1), TMemData::MaxValueBytes);
    EXPECT_FALSE(copy.IsCut(0, 2));
    EXPECT_EQ(copy.KeptBytes(0, 2), 10);
    EXPECT_FALSE(copy.IsCut(1, 0));
    EXPECT_EQ(copy.AsString(1, 0), atCap);
    EXPECT_FALSE(copy.IsCut(1, 1));
    EXPECT_EQ(copy.KeptBytes(1, 1), TMemData::MaxValueBytes);
    EXPECT_EQ(copy.KeptBytes(1, 2), 0); // NULL
}

TEST(MemDataValues, ABoundedColumnHandedALongerValueKeepsItAndEveryValueBefore)
{
    // A source whose bounded columns hold more than their types allow: each value is kept as it came (up to
    // the cap), the rows before it, over two chunks, keep theirs, and so do the rows after it.
    const int before = 40000;
    const QString longText = QString(9000, u'l') + QStringLiteral("Z");
    const QByteArray longBytes = QByteArray(9000, '\x42') + "Z";
    std::vector<QVariantList> rows;
    for (int i = 0; i < before; ++i)
        rows.push_back({QStringLiteral("r%1").arg(i), i % 7 ? QVariant(QByteArray(1, char(i))) : QVariant()});
    rows.push_back({longText, longBytes});
    rows.push_back({QStringLiteral("after"), QByteArray("\x01\x02", 2)});
    TValueDataSet ds({Def("s", ftWideString), Def("b", ftVarBytes)}, std::move(rows));
    TMemData copy;
    CopyToMemData(copy, &ds, nullptr);
    ASSERT_EQ(copy.RecordCount(), before + 2);
    for (int row : {0, 1, 32767, 32768, before - 1}) {
        EXPECT_EQ(copy.AsString(row, 0), QStringLiteral("r%1").arg(row)) << row;
        EXPECT_EQ(copy.IsNull(row, 1), row % 7 == 0) << row;
        EXPECT_EQ(copy.KeptBytes(row, 1), row % 7 == 0 ? 0 : 1) << row;
    }
    EXPECT_EQ(copy.AsString(before, 0), longText);
    EXPECT_EQ(copy.AsString(before, 1), BytesText(longBytes.constData(), longBytes.size()));
    EXPECT_FALSE(copy.IsCut(before, 0) || copy.IsCut(before, 1));
    EXPECT_EQ(copy.AsString(before + 1, 0), QStringLiteral("after"));
    EXPECT_EQ(copy.AsString(before + 1, 1), QStringLiteral("0x0102"));
}

} // namespace
