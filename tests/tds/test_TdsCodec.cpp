// The server's building blocks on their own: type declarations, value encoding and decoding, dates and
// decimals, the T-SQL lexer and the generic rewrite for SQLite.
#include "TdsGenerator.h"
#include "TdsSql.h"
#include "TdsTypes.h"

#include <gtest/gtest.h>

using namespace kelvaro::tds;

// SqlType::Parse gives an empty result for a declaration that is not a SQL Server type. Both sides
// print "-" for that case, so one comparison covers accepted and refused declarations.
TEST(TdsCodec, TypeDeclarationsParseAndPrint)
{
    // The accepted cases show the normalisation: synonyms map to a base type, missing lengths get
    // defaults, float(24) becomes real and float(53) becomes float, -1 or MAX becomes max, and
    // brackets, quotes and a dbo schema are dropped. The refused ones include lengths or scales
    // out of range and unclosed or trailing text.
    struct Case {
        const char* declared;
        const char* canonical; // nullptr: not a SQL Server type
    } cases[] = {
        {"int", "int"},
        {"INTEGER", "int"},
        {"nvarchar(50)", "nvarchar(50)"},
        {"NVARCHAR ( MAX )", "nvarchar(max)"},
        {"\"varchar(max)\"", "varchar(max)"},
        {"varbinary(-1)", "varbinary(max)"},
        {"decimal(18, 4)", "decimal(18,4)"},
        {"numeric", "numeric(18,0)"},
        {"dec(5)", "decimal(5,0)"},
        {"float(24)", "real"},
        {"float(53)", "float"},
        {"datetime2", "datetime2(7)"},
        {"time(0)", "time(0)"},
        {"datetimeoffset(3)", "datetimeoffset(3)"},
        {"char", "char(1)"},
        {"sysname", "nvarchar(128)"},
        {"[dbo].[int]", "int"},
        {"nchar(max)", nullptr},
        {"int(4)", nullptr},
        {"decimal(39,0)", nullptr},
        {"decimal(5,6)", nullptr},
        {"nvarchar(4001)", nullptr},
        {"varchar(0)", nullptr},
        {"time(8)", nullptr},
        {"TEXTUAL", nullptr},
        {"integer primary", nullptr},
        {"nvarchar(10", nullptr},
    };
    // Each declaration appears in the failure message, because most canonical strings are shared
    // by several cases.
    for (const auto& c : cases) {
        const auto t = SqlType::Parse(c.declared);
        EXPECT_EQ(t ? t->ToString() : std::string("-"), c.canonical ? c.canonical : "-") << c.declared;
    }
}

// Every type's value written as a row value reads back as an RPC parameter (the same wire form for all
// but text, ntext and image), so the encoder and the parameter decoder agree.
TEST(TdsCodec, ValuesRoundTripThroughTheWireForm)
{
    // The output is what the decoder gives back after the encoder has converted the input. Strings
    // are parsed into numbers, numeric(5,2) rounds 1.005 to 1.01, nchar and binary are padded, and
    // characters outside code page 1252 become '?'. Time and datetime values are rounded to their
    // type's precision, which can carry into the next day.
    struct Case {
        const char* type;
        Value in;
        Value out; // as the parameter decoder gives it back
    } cases[] = {
        {"tinyint", int64_t(255), int64_t(255)},
        {"smallint", int64_t(-32768), int64_t(-32768)},
        {"int", std::string(" 42 "), int64_t(42)},
        {"bigint", int64_t(INT64_MIN), int64_t(INT64_MIN)},
        {"bit", std::string("true"), int64_t(1)},
        {"float", 0.1, 0.1},
        {"real", 0.25, 0.25},
        {"decimal(38,10)", std::string("-1234567890123456789012345678.0123456789"),
         std::string("-1234567890123456789012345678.0123456789")},
        {"numeric(5,2)", std::string("1.005"), 1.01}, // rounded half away from zero at the scale
        {"decimal(4,2)", int64_t(12), 12.0},
        {"money", std::string("-922337203685477.5808"), std::string("-922337203685477.5808")},
        {"nvarchar(10)", std::string("Grüße ✓"), std::string("Grüße ✓")},
        {"varchar(10)", std::string("café €"), std::string("café €")},
        {"varchar(10)", std::string("日本"), std::string("??")}, // not in code page 1252
        {"nchar(4)", std::string("ab"), std::string("ab  ")},
        {"binary(3)", Blob{"\x01"}, Blob{std::string("\x01\0\0", 3)}},
        {"varbinary(max)", Blob{std::string(70000, '\xAB')}, Blob{std::string(70000, '\xAB')}},
        {"nvarchar(max)", std::string(), std::string()},
        {"uniqueidentifier", std::string("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"),
         std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
        {"date", std::string("20240229"), std::string("2024-02-29")},
        {"time(3)", std::string("23:59:59.9994"), std::string("23:59:59.999")},
        {"time(0)", std::string("23:59:59.9"), std::string("00:00:00")},
        {"datetime2(7)", std::string("0001-01-01T00:00:00"), std::string("0001-01-01 00:00:00.0000000")},
        {"datetime2(2)", std::string("9999-12-31 23:59:59.994"), std::string("9999-12-31 23:59:59.99")},
        {"datetime", std::string("2024-01-31 12:34:56.123"), std::string("2024-01-31 12:34:56.123")},
        {"datetime", std::string("1999-12-31 23:59:59.999"), std::string("2000-01-01 00:00:00.000")},
        {"datetimeoffset(7)", std::string("2024-01-01 00:30:00 +01:00"),
         std::string("2024-01-01 00:30:00.0000000 +01:00")},
        {"datetimeoffset(0)", std::string("2024-03-01 23:00:00 -14:00"),
         std::string("2024-03-01 23:00:00 -14:00")},
        {"xml", std::string("<a x='1'/>"), std::string("<a x='1'/>")},
        {"int", Value{}, Value{}},
        {"nvarchar(max)", Value{}, Value{}},
        {"datetimeoffset(7)", Value{}, Value{}},
    };
    // For each case, a TYPE_INFO without the parameter flag is written, then the value, and the
    // pair is read back as one RPC parameter.
    for (const auto& c : cases) {
        const SqlType t = *SqlType::Parse(c.type);
        Writer w;
        WriteTypeInfo(w, t, false);
        WriteValue(w, t, c.in);
        Reader r(w.data);
        const auto [type, value] = ReadParamValue(r);
        // AtEnd checks that the decoder consumed exactly the bytes the encoder wrote, no more and
        // no fewer.
        EXPECT_TRUE(r.AtEnd()) << c.type;
        // The decoded type must have the same kind; the length or precision it reports is not
        // compared.
        EXPECT_EQ(type.kind, t.kind) << c.type;
        EXPECT_EQ(value, c.out) << c.type;
    }
}

// Values out of range, text that cannot be parsed and impossible dates must each fail with the SQL
// Server error number in the case.
TEST(TdsCodec, ValuesThatDoNotFitAreRefusedWithSqlServersErrors)
{
    struct Case {
        const char* type;
        Value value;
        int number;
    } cases[] = {
        {"tinyint", int64_t(256), 220},
        {"int", int64_t(1) << 31, 220},
        {"int", std::string("abc"), 245},
        {"bigint", std::string("99999999999999999999"), 8115},
        {"decimal(4,2)", 100.0, 8115},
        {"decimal(4,2)", std::string("x"), 8114},
        {"nvarchar(3)", std::string("abcd"), 8152},
        {"binary(2)", Blob{"abc"}, 8152},
        {"uniqueidentifier", std::string("nope"), 8169},
        {"date", std::string("2023-02-29"), 241},
        {"datetime2", std::string("2024-01-01 24:00:00"), 241},
        {"datetime", std::string("1700-01-01"), 242},
        {"datetimeoffset", std::string("2024-01-01 00:00 +15:00"), 241},
        {"float", Blob{"x"}, 206},
    };
    // An encoder that accepts the value counts as a failure, because every case here must throw.
    for (const auto& c : cases) {
        Writer w;
        try {
            WriteValue(w, *SqlType::Parse(c.type), c.value);
            ADD_FAILURE() << c.type << ": no error";
        } catch (const SqlError& e) {
            EXPECT_EQ(e.number, c.number) << c.type << ": " << e.what();
        }
    }
}

// The expected bytes are the whole output of WriteValue for the value alone, with no TYPE_INFO in
// front. This pins the encoding to exact bytes instead of only to agreement with the decoder.
TEST(TdsCodec, KnownWireBytes)
{
    // datetime2(7) 2024-01-31 12:34:56.1234567: 5 bytes of 100 ns units since midnight, 3 bytes of days
    // since 0001-01-01; datetime: days since 1900 and 1/300 seconds.
    struct Case {
        const char* type;
        Value value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"datetime2(7)",
         std::string("2024-01-31 12:34:56.1234567"),
         {0x08, 0x87, 0xEE, 0x97, 0x76, 0x69, 0x63, 0x46, 0x0B}}, // 452961234567 units, day 738915
        {"date", std::string("0001-01-02"), {0x03, 0x01, 0x00, 0x00}},
        {"datetime", std::string("1900-01-02 00:00:01"), {0x08, 0x01, 0, 0, 0, 0x2C, 0x01, 0, 0}},
        {"decimal(5,2)", std::string("-1.5"), {0x05, 0x00, 0x96, 0x00, 0x00, 0x00}},
        {"money", std::string("1"), {0x08, 0, 0, 0, 0, 0x10, 0x27, 0, 0}},
        {"uniqueidentifier",
         std::string("00112233-4455-6677-8899-AABBCCDDEEFF"),
         {0x10, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
          0xFF}},
        {"nvarchar(max)", std::string("A"), {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Writer w;
        WriteValue(w, *SqlType::Parse(c.type), c.value);
        EXPECT_EQ(w.data, c.bytes) << c.type;
    }
}

// InferType looks at every row of column 0. NULL alone gives int, and one value above INT32_MAX
// moves the column to bigint. An int mixed with a float gives float. Text length counts
// characters: "äb" is 2 and 12345 prints as 5, giving nvarchar(5). More than 4000 characters gives
// nvarchar(max), and a blob gives its byte length.
TEST(TdsCodec, InferredTypesOfExpressionColumns)
{
    using Rows = std::vector<std::vector<Value>>;
    struct Case {
        Rows rows;
        const char* type;
    } cases[] = {
        {{{Value{}}}, "int"},
        {{{int64_t(1)}, {int64_t(INT32_MAX)}}, "int"},
        {{{int64_t(1)}, {int64_t(INT32_MAX) + 1}}, "bigint"},
        {{{int64_t(1)}, {2.5}}, "float"},
        {{{std::string("äb")}, {int64_t(12345)}}, "nvarchar(5)"},
        {{{std::string(4001, 'x')}}, "nvarchar(max)"},
        {{{Blob{"abc"}}}, "varbinary(3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InferType(c.rows, 0).ToString(), c.type);
}

// SplitStatements splits only on ';' outside strings, brackets and comments. It drops empty
// statements, attaches a leading comment to the statement after it, and gives the 1-based line
// where each statement's text starts.
TEST(TdsCodec, StatementsSplitOutsideStringsAndComments)
{
    const auto st =
        SplitStatements("SELECT ';' AS a; -- a ; comment\nSELECT [x;y] FROM t /* ; */;\n\n;  SELECT 'it''s'");
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(st[0].text, "SELECT ';' AS a");
    EXPECT_EQ(st[0].line, 1);
    EXPECT_EQ(st[1].text, "-- a ; comment\nSELECT [x;y] FROM t /* ; */");
    EXPECT_EQ(st[1].line, 1);
    EXPECT_EQ(st[2].text, "SELECT 'it''s'");
    EXPECT_EQ(st[2].line, 4);
    // A trigger or view takes its whole batch, its own ';' included, but not the one that ends it.
    const char* const trigger =
        "CREATE TRIGGER t ON a AFTER INSERT AS\nBEGIN\n  SET NOCOUNT ON;\n  SELECT 1;\nEND";
    const auto whole = SplitStatements(std::string("\n\n") + trigger + ";\n");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].text, trigger);
    // Two leading newlines put the trigger's first line at 3.
    EXPECT_EQ(whole[0].line, 3);
    const auto view = SplitStatements("-- recent; only\ncreate VIEW v AS SELECT 1 AS x");
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].text, "-- recent; only\ncreate VIEW v AS SELECT 1 AS x");
    // Only a CREATE VIEW or CREATE TRIGGER takes the whole batch. A table that happens to be named
    // v still splits at its ';'.
    EXPECT_EQ(SplitStatements("CREATE TABLE v (x int); CREATE INDEX i ON v (x)").size(), 2u);
    // GO is matched in any case and with surrounding spaces. Two GOs in a row give an empty batch,
    // and the final GO adds no batch, so there are 3.
    const auto batches = SplitScript("CREATE TABLE a (x int)\ngo\n  GO  \nINSERT INTO a VALUES (1)\nGO\n");
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[1], "");
    EXPECT_EQ(batches[2], "INSERT INTO a VALUES (1)\n");
}

// The cases show the rewrite. Brackets become double quotes with "]]" undone, the dbo schema is
// dropped and other schemas are kept, and N'' loses its N. Hex literals are padded to an even
// number of digits. TOP moves to a LIMIT at the end of its own SELECT, subqueries included, but
// TOP PERCENT is left as it is. OFFSET and FETCH become LIMIT/OFFSET, with LIMIT -1 when there is
// no FETCH. Max types are quoted and @@ globals call tds_global. An index's schema moves to the
// index name, OPTION (MAXRECURSION) is removed, and text inside strings and comments is not
// touched.
TEST(TdsCodec, GenericRewriteForSqlite)
{
    struct Case {
        const char* tsql;
        const char* sqlite;
    } cases[] = {
        {"SELECT [a b], [x]]y] FROM [dbo].[t]", "SELECT \"a b\", \"x]y\" FROM \"t\""},
        {"SELECT * FROM dbo.t JOIN other.u ON 1=1", "SELECT * FROM t JOIN other.u ON 1=1"},
        {"SELECT N'äö', 'n''x' FROM t WHERE c = 0x0aB", "SELECT 'äö', 'n''x' FROM t WHERE c = X'00aB'"},
        {"SELECT TOP 5 a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a LIMIT 5"},
        {"SELECT DISTINCT TOP (@n) a FROM t", "SELECT DISTINCT a FROM t LIMIT (@n)"},
        {"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u ORDER BY b) ORDER BY a",
         "SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY b LIMIT 1) ORDER BY a"},
        {"SELECT TOP 10 PERCENT a FROM t", "SELECT TOP 10 PERCENT a FROM t"},
        {"SELECT a FROM t ORDER BY a OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY",
         "SELECT a FROM t ORDER BY a LIMIT 5 OFFSET 10"},
        {"SELECT a FROM t ORDER BY a OFFSET @o ROWS", "SELECT a FROM t ORDER BY a LIMIT -1 OFFSET @o"},
        {"CREATE TABLE t (a nvarchar(max), b VARBINARY ( MAX ), c int)",
         "CREATE TABLE t (a \"nvarchar(max)\", b \"varbinary(max)\", c int)"},
        {"SELECT @@VERSION, @@spid", "SELECT tds_global('version'), tds_global('spid')"},
        {"SELECT '[dbo].x TOP 1' -- [dbo].[t]", "SELECT '[dbo].x TOP 1' -- [dbo].[t]"},
        {"SELECT max(a) FROM t", "SELECT max(a) FROM t"},
        {"CREATE TABLE s.a (x int REFERENCES [s].[b] (y), z int, FOREIGN KEY (z) REFERENCES dbo.c (w))",
         "CREATE TABLE s.a (x int REFERENCES \"b\" (y), z int, FOREIGN KEY (z) REFERENCES c (w))"},
        {"CREATE UNIQUE INDEX [ix a] ON [s].[t] (a DESC)",
         "CREATE UNIQUE INDEX \"s\".\"ix a\" ON \"t\" (a DESC)"},
        {"WITH n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) SELECT i FROM n OPTION "
         "(MAXRECURSION 0)",
         "WITH n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) SELECT i FROM n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RewriteForSqlite(c.tsql), c.sqlite) << c.tsql;
}

// ParseGenerate returns empty for a statement that does not start with GENERATE. It throws
// SqlError for a GENERATE statement that is malformed.
TEST(TdsCodec, GenerateStatementsParseOrAreRefused)
{
    const auto g =
        ParseGenerate("generate 10 rows ([my col] nvarchar(5), b decimal(18, 4)) disconnect after 3");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->count, 10);
    EXPECT_EQ(g->disconnectAfter, 3);
    ASSERT_EQ(g->columns.size(), 2u);
    // The bracketed column name comes back without its brackets.
    EXPECT_EQ(g->columns[0].name, "my col");
    EXPECT_EQ(g->columns[1].type.ToString(), "decimal(18,4)");
    EXPECT_FALSE(ParseGenerate("SELECT 1"));
    // The refused forms include a negative count, the singular ROW, a missing parenthesis, an
    // unknown type, DISCONNECT without AFTER and trailing text.
    for (const char* bad :
         {"GENERATE", "GENERATE -1 ROWS (a int)", "GENERATE 1 ROW (a int)", "GENERATE 1 ROWS a int",
          "GENERATE 1 ROWS (a nosuchtype)", "GENERATE 1 ROWS (a int", "GENERATE 1 ROWS (a int) DISCONNECT 3",
          "GENERATE 1 ROWS (a int) extra"})
        EXPECT_THROW(ParseGenerate(bad), SqlError) << bad;
}

// The values show the formulas at row 12345. The bigint is 12345 * 1000000007, the tinyint is
// 12345 % 256, the float adds 0.5 and the real adds 0.25. The varchar(6) cuts "row 12345" down to
// "row 12", and the nchar(10) pads it with one space.
TEST(TdsCodec, GeneratedValuesFollowTheDocumentedFormulas)
{
    // Row 12345 of each type, decoded back: the values the server's header promises.
    struct Case {
        const char* type;
        Value value;
    } cases[] = {
        {"int", int64_t(12345)},
        {"bigint", int64_t(12345) * 1000000007},
        {"tinyint", int64_t(12345 % 256)},
        {"bit", int64_t(1)},
        {"float", 12345.5},
        {"real", 12345.25},
        {"decimal(18,4)", 12345.2345},
        {"numeric(6,2)", 2345.45},
        {"money", std::string("12345.2345")},
        {"nvarchar(50)", std::string("row 12345")},
        {"varchar(6)", std::string("row 12")},
        {"nchar(10)", std::string("row 12345 ")},
        {"varbinary(2)", Blob{"\x30\x39"}},
        {"binary(4)", Blob{std::string("\0\0\x30\x39", 4)}},
        {"binary(10)", Blob{std::string("\0\0\0\0\0\0\x30\x39\0\0", 10)}},
        {"uniqueidentifier", std::string("00000000-0000-0000-0000-000000003039")},
        {"date", std::string("2033-10-19")},
        {"time(3)", std::string("03:25:45.345")},
        {"datetime", std::string("2000-01-01 03:25:45.000")},
        {"datetime2(2)", std::string("2000-01-01 03:25:45.34")},
        {"datetimeoffset(3)", std::string("2000-01-01 03:25:45.345 +01:00")},
        {"xml", std::string("<r>12345</r>")},
    };
    for (const auto& c : cases) {
        // The row has a single column, so the bytes after the row's first byte are that one
        // column's value.
        const std::vector<Column> columns{Column{"c", *SqlType::Parse(c.type), false}};
        Writer row;
        WriteGeneratedRow(row, columns, 12345);
        Writer param; // the row's value behind a TYPE_INFO reads back as a parameter
        WriteTypeInfo(param, columns[0].type, false);
        // The row's first byte is skipped and the rest is appended behind the TYPE_INFO, making a
        // parameter the decoder can read. The AtEnd check below then confirms that this was
        // exactly one value.
        param.Raw(row.data.data() + 1, row.data.size() - 1);
        Reader r(param.data);
        EXPECT_EQ(ReadParamValue(r).second, c.value) << c.type;
        EXPECT_TRUE(r.AtEnd()) << c.type;
    }
}
