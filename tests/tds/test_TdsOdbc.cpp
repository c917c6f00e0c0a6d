// The TDS test server through the real client stack: unixODBC and the FreeTDS ODBC driver.
#include "OdbcTestClient.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

using namespace kelvaro::tds;
using namespace kelvaro::tds::test;

namespace {

// One server is built once and shared by every test in the suite, while each test gets its own
// connection in conn. Tables and rows a test creates stay on the server for later tests, so each
// test uses its own table names (types, conv, tx, owned, filled, big). Session settings such as
// USE, SET ROWCOUNT and SET TEXTSIZE end with that test's connection.
class TdsOdbcTest : public ::testing::Test {
protected:
    // Databases, users and seed data are all put in place before Start, so no client can connect
    // before they exist.
    static void SetUpTestSuite()
    {
        server = new TdsServer;
        server->AddDatabase("shop");
        server->AddDatabase("archive");
        server->AddUser("tester", "Pa55;word");
        // The third argument gives reader a default database of its own.
        server->AddUser("reader", "r", "archive");
        // Both batches, split at the GO line, run in shop, so archive_log lives in shop despite
        // its name. item gets the three rows (ids 1 to 3) whose count several tests check.
        server->RunSql(
            "shop",
            "CREATE TABLE dbo.item (id int NOT NULL PRIMARY KEY, name nvarchar(50), price decimal(10,2));\n"
            "INSERT INTO item VALUES (1, N'Äpfel', 1.25), (2, 'Birnen', NULL), (3, N'Kiwi', 0.5);\n"
            "GO\nCREATE TABLE [dbo].[archive_log] (n int)");
        server->Start();
    }
    // The pointer goes back to null, matching its state before SetUpTestSuite ran.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // An ASSERT in SetUp stops the test before its body runs if the login fails. The connection
    // string has no DATABASE=, so every test starts in shop, and each test gets a new conn with
    // fresh session settings.
    void SetUp() override { ASSERT_TRUE(SQL_SUCCEEDED(Connect(conn))) << conn.Error(); }
    // Fault rules stay on the shared server until they are cleared here, so a marker such as
    // drop-me, fail-this or slow-answer cannot fire in a later test.
    void TearDown() override { server->ClearFaults(); }
    // extra is appended to the connection string, for example "TextSize=3;" in the text-size test.
    static SQLRETURN Connect(OdbcConnection& c, const std::string& extra = {})
    {
        // The password holds ';' and so is braced, as ODBC connection strings require.
        return c.Connect(server->Port(), "tester", "{Pa55;word}", extra);
    }
    // The rows of the first result set of a batch (row counts before it are passed over).
    std::vector<Row> Query(const std::string& sql)
    {
        OdbcStatement st(conn);
        // SQL_NO_DATA is also accepted, since statements that affect no rows can end that way.
        const SQLRETURN rc = st.Exec(sql);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << "\n" << st.Error();
        SQLSMALLINT columns = 0;
        // A result with zero columns is a row count (INSERT, SET) and is passed over with
        // SQLMoreResults. For "INSERT ...; SELECT ..." the count is skipped and the SELECT's rows
        // come back. A batch with no SELECT runs out of results and gives an empty vector.
        while (SQL_SUCCEEDED(SQLNumResultCols(st.Handle(), &columns)) && columns == 0)
            if (!SQL_SUCCEEDED(SQLMoreResults(st.Handle())))
                return {};
        return st.Rows();
    }

    // The one server every fixture test talks to; it lives from SetUpTestSuite to
    // TearDownTestSuite.
    static TdsServer* server;
    OdbcConnection conn;
};
TdsServer* TdsOdbcTest::server = nullptr;

// SQL Server's own diagnostic field for the line number (a SQLUSMALLINT), which the FreeTDS driver answers.
constexpr SQLSMALLINT kDiagLine = -1154;

// Builds an expected row: each element is a column's text, with std::nullopt for NULL, as in
// R({"Birnen", std::nullopt}).
Row R(std::initializer_list<std::optional<std::string>> v)
{
    return Row(v);
}

// A result column as the driver describes it, named as SQL Server names the types these tests meet
// ("decimal(21,2)", "varchar(30)").
std::string Described(SQLHSTMT st, SQLUSMALLINT column)
{
    // The name buffer only satisfies SQLDescribeCol; the name itself is not used.
    SQLCHAR name[128];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // A failed describe gives a string that matches no expected type, so the caller's EXPECT_EQ
    // shows which column failed.
    if (!SQL_SUCCEEDED(
            SQLDescribeCol(st, column, name, sizeof name, &nameLen, &type, &size, &digits, &nullable)))
        return "<no column " + std::to_string(column) + ">";
    // For these types the described size is the precision or the length in characters. A
    // decimal(21,2) column comes back as size 21 with digits 2 and is printed as "decimal(21,2)".
    const std::string length = std::to_string(size);
    switch (type) {
    case SQL_NUMERIC:
        return "decimal(" + length + "," + std::to_string(digits) + ")";
    case SQL_VARCHAR:
        return "varchar(" + length + ")";
    case SQL_WVARCHAR:
        return "nvarchar(" + length + ")";
    case SQL_INTEGER:
        return "int";
    case SQL_BIGINT:
        return "bigint";
    case SQL_DOUBLE:
        return "float";
    default:
        // Any other type prints its numeric code, which again matches no expected name.
        return "SQL type " + std::to_string(type);
    }
}

} // namespace

// Each failed login must leave, among all diagnostic records of its connection handle, one record
// with both the expected native error and text. Scanning every record means the match need not be
// the first one.
TEST_F(TdsOdbcTest, LoginIsCheckedAndRefusedWithSqlServersErrors)
{
    struct Case {
        const char* user;
        const char* password;
        const char* extra;
        int native;
        const char* text;
    } cases[] = {
        {"tester", "wrong", "", 18456, "Login failed for user 'tester'."},
        {"nobody", "{Pa55;word}", "", 18456, "Login failed for user 'nobody'."},
        {"TESTER", "{pa55;word}", "", 18456,
         "Login failed for user 'TESTER'."}, // passwords are case-sensitive
        {"tester", "{Pa55;word}", "DATABASE=nosuch;", 4060,
         "Cannot open database \"nosuch\" requested by the login. The login failed."},
    };
    // Each case gets a fresh connection handle, so diagnostics left by one failed login can never
    // be read by the next case.
    for (const auto& c : cases) {
        OdbcConnection other;
        EXPECT_EQ(other.Connect(server->Port(), c.user, c.password, c.extra), SQL_ERROR) << c.user;
        bool found = false;
        for (const auto& d : Diagnostics(SQL_HANDLE_DBC, other.Handle()))
            found |= d.native == c.native && d.text.find(c.text) != std::string::npos;
        EXPECT_TRUE(found) << c.user << ": " << other.Error();
    }
    OdbcConnection upper; // login names are matched without regard to case
    // The login is typed in upper case, but SUSER_SNAME below returns the name as the server
    // stores it, "tester".
    EXPECT_TRUE(SQL_SUCCEEDED(upper.Connect(server->Port(), "TESTER", "{Pa55;word}", "DATABASE=archive;")))
        << upper.Error();
    OdbcStatement st(upper);
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT DB_NAME(), SUSER_SNAME()"))) << st.Error();
    EXPECT_EQ(st.Rows(), std::vector<Row>{R({"archive", "tester"})});
    // Without a database in the login: the login's default database, else the first one added.
    for (const auto& [user, password, database] :
         {std::tuple{"reader", "r", "archive"}, std::tuple{"tester", "{Pa55;word}", "shop"}}) {
        // None of these logins passes DATABASE=. reader lands in its default database, archive,
        // and tester, which has none, lands in shop, the first database added.
        OdbcConnection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.Connect(server->Port(), user, password))) << c.Error();
        OdbcStatement q(c);
        ASSERT_TRUE(SQL_SUCCEEDED(q.Exec("SELECT DB_NAME()"))) << q.Error();
        EXPECT_EQ(q.Rows(), std::vector<Row>{R({database})}) << user;
    }
}

// Each type gets one column in one table. Row k=1 holds a literal and row k=2 holds NULL. Every
// value is then sent again as a bound parameter and read back.
TEST_F(TdsOdbcTest, EveryTypeRoundTripsAValueAndANull)
{
    // 10000 characters is more than a bounded varchar can hold, so the value must travel as
    // varchar(max).
    const std::string longText(10000, 'x');
    // 3000 repetitions of three characters make 9000 characters, which is 21000 bytes in UTF-8
    // (two, two and three bytes each). That is beyond any bounded nvarchar, so the value needs
    // nvarchar(max).
    const std::string longUnicode = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "äß✓";
        return s;
    }();
    struct Case {
        std::string type;          // as declared
        std::string literal;       // as written in INSERT
        std::string text;          // as the driver renders it for SQL_C_CHAR
        SQLSMALLINT sqlType;       // as SQLDescribeCol reports it
        SQLSMALLINT paramType = 0; // to bind a parameter with, when not sqlType
    };
    const std::vector<Case> cases = {
        {"int", "-2147483648", "-2147483648", SQL_INTEGER},
        {"bigint", "9223372036854775807", "9223372036854775807", SQL_BIGINT},
        {"smallint", "-32768", "-32768", SQL_SMALLINT},
        {"tinyint", "255", "255", SQL_TINYINT},
        {"bit", "1", "1", SQL_BIT},
        {"float", "-1.5", "-1.5", SQL_DOUBLE},
        {"real", "0.25", "0.25", SQL_REAL},
        {"decimal(18,4)", "-12345678901.2345", "-12345678901.2345", SQL_NUMERIC},
        {"numeric(38,10)", "1234.5678901234", "1234.5678901234", SQL_NUMERIC},
        {"money", "123456.7891", "123456.7891", SQL_DECIMAL},
        {"nvarchar(20)", "N'Grüße ✓'", "Grüße ✓", SQL_WVARCHAR},
        {"varchar(20)", "'café €'", "café €", SQL_VARCHAR},
        {"nchar(5)", "N'ab'", "ab   ", SQL_WCHAR},
        {"char(5)", "'ab'", "ab   ", SQL_CHAR},
        {"nvarchar(max)", "N'" + longUnicode + "'", longUnicode, SQL_WVARCHAR, SQL_WLONGVARCHAR},
        {"varchar(max)", "'" + longText + "'", longText, SQL_VARCHAR, SQL_LONGVARCHAR},
        {"ntext", "N'ñtext'", "ñtext", SQL_WLONGVARCHAR},
        {"text", "'plain'", "plain", SQL_LONGVARCHAR},
        {"varbinary(10)", "0x0A0B0C", "0a0b0c", SQL_VARBINARY},
        {"binary(4)", "0x0102", "01020000", SQL_BINARY},
        {"varbinary(max)", "0x00FF00FF", "00ff00ff", SQL_VARBINARY, SQL_LONGVARBINARY},
        {"image", "0xCAFE", "cafe", SQL_LONGVARBINARY},
        {"uniqueidentifier", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", "6F9619FF-8B86-D011-B42D-00C04FC964FF",
         SQL_GUID},
        {"date", "'2024-02-29'", "2024-02-29", SQL_TYPE_DATE},
        {"time(7)", "'12:34:56.1234567'", "12:34:56.1234567", -154},
        {"datetime", "'2024-01-31 12:34:56.123'", "2024-01-31 12:34:56.123", SQL_TYPE_TIMESTAMP},
        {"datetime2(7)", "'2024-01-31T12:34:56.1234567'", "2024-01-31 12:34:56.1234567", SQL_TYPE_TIMESTAMP},
        {"datetimeoffset(7)", "'2024-01-31 12:34:56.1234567 +01:00'", "2024-01-31 12:34:56.1234567 +01:00",
         -155,
         SQL_WVARCHAR}, // the driver converts no text with an offset itself; the codec test covers that type
        {"xml", "N'<a>b</a>'", "<a>b</a>", -152, SQL_WLONGVARCHAR}, // the driver sends no xml parameters
    };
    // One pass builds all three statements. For i = 0 it adds ", c0 int" to create, ",
    // -2147483648" to insert and "c0" to select; later columns add ", cN". The key k is left out
    // of select, so ODBC column i+1 is ci.
    std::string create = "CREATE TABLE dbo.types (k int", insert = "INSERT INTO types VALUES (1",
                select = "SELECT ";
    for (size_t i = 0; i < cases.size(); ++i) {
        create += ", c" + std::to_string(i) + " " + cases[i].type;
        insert += ", " + cases[i].literal;
        select += (i ? ", c" : "c") + std::to_string(i);
    }
    OdbcStatement st(conn);
    // The second INSERT names only k, so every ci in row k=2 is NULL.
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(create + "); " + insert + "); INSERT INTO types (k) VALUES (2)")))
        << st.Error();
    st.Close();

    // Also through parameters: each value goes back in as text bound to the column's own type.
    std::vector<SQLULEN> sizes(cases.size());
    // The types, sizes and digits described here are kept to bind parameters for the same columns
    // further down.
    std::vector<SQLSMALLINT> digits(cases.size()), sqlTypes(cases.size());
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(select + " FROM types ORDER BY k"))) << st.Error();
    for (size_t i = 0; i < cases.size(); ++i) {
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, nullable = 0;
        // ODBC counts columns from 1.
        SQLDescribeCol(st.Handle(), SQLUSMALLINT(i + 1), name, sizeof name, &nameLen, &sqlTypes[i], &sizes[i],
                       &digits[i], &nullable);
        EXPECT_EQ(sqlTypes[i], cases[i].sqlType) << cases[i].type;
        // Every column was declared without NOT NULL.
        EXPECT_EQ(nullable, SQL_NULLABLE) << cases[i].type;
    }
    // ORDER BY k puts the literal row first and the NULL row second.
    const auto rows = st.Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The texts show how the driver renders values. Binary comes back as lower-case hex
        // without 0x, and binary(4) is padded with zero bytes to 01020000. char(5) and nchar(5)
        // are padded with spaces to five characters.
        EXPECT_EQ(rows[0][i], cases[i].text) << cases[i].type;
        EXPECT_EQ(rows[1][i], std::nullopt) << cases[i].type;
    }
    st.Close();

    // For each column, one prepared INSERT runs twice: key 100+i with the value and key 200+i with
    // NULL. Keys never repeat across columns, so the SELECT picks exactly these two rows.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        OdbcStatement ins(conn);
        const std::string sql = "INSERT INTO types (k, c" + std::to_string(i) + ") VALUES (?, ?)";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(ins.Handle(), (SQLCHAR*)sql.c_str(), SQL_NTS))) << ins.Error();
        SQLINTEGER key = 0;
        SQLLEN keyInd = 0, valueInd = 0;
        // A copy is needed because the binding needs a writable buffer that stays alive until
        // SQLExecute reads it.
        std::string value = cases[i].text;
        // The key is bound by its address. Its value is set only just before each SQLExecute,
        // which reads the bound buffers at that moment.
        SQLBindParameter(ins.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyInd);
        // The max columns and a few others bind as the case's paramType. All the rest bind as the
        // type their column was described with.
        const SQLSMALLINT bindType = cases[i].paramType ? cases[i].paramType : sqlTypes[i];
        // When the described size is 0, the value's own length is sent as the column size. The
        // digits carry the scale or fractional-second digits from the describe step.
        SQLBindParameter(ins.Handle(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, bindType,
                         sizes[i] ? sizes[i] : value.size(), digits[i], value.data(), SQLLEN(value.size()),
                         &valueInd);
        // The comma operator makes both assignments before the first execute, which sends the text
        // with its byte length.
        key = 100 + int(i), valueInd = SQLLEN(value.size());
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(ins.Handle()))) << ins.Error();
        // SQL_NULL_DATA in the indicator sends NULL through the same prepared statement, with no
        // new binding.
        key = 200 + int(i), valueInd = SQL_NULL_DATA;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(ins.Handle()))) << ins.Error();
        OdbcStatement sel(conn);
        ASSERT_TRUE(SQL_SUCCEEDED(sel.Exec("SELECT c" + std::to_string(i) + " FROM types WHERE k IN (" +
                                           std::to_string(100 + i) + ", " + std::to_string(200 + i) +
                                           ") ORDER BY k")))
            << sel.Error();
        EXPECT_EQ(sel.Rows(), (std::vector<Row>{R({cases[i].text}), R({std::nullopt})}));
    }
}

// The expected texts follow from qty 3 and price 8.95. 3 × 8.95 = 26.85, shown as 26.8500 at scale
// 4. decimal with no precision rounds 8.95 to 9, while bigint drops the fraction and gives 8.
TEST_F(TdsOdbcTest, AComputedOrViewColumnThatIsOneCastHasTheTypeItNames)
{
    // Each expression over qty = 3 (int) and price = 8.95 (decimal(10,2)) is a computed column of conv and
    // a column of the view conv_view, with the type and value SQL Server answers for it.
    struct Case {
        const char* expression;
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        {"CAST(qty * price AS decimal(21, 2))", "decimal(21,2)", "26.85"},
        {"CAST(qty * price AS [decimal](38,4))", "decimal(38,4)", "26.8500"},
        {"CAST(price AS decimal)", "decimal(18,0)", "9"},
        {"CAST(qty AS varchar)", "varchar(30)", "3"}, // no length: 30 in a CAST
        {"CAST(price AS nvarchar(6))", "nvarchar(6)", "8.95"},
        {"CAST(price AS bigint)", "bigint", "8"},
    };
    // table gets one computed column "cN AS (expr)" per case. view lists the same expressions
    // under their cN names. columns collects "c0, c1, ..." for the table's SELECT.
    std::string table = "CREATE TABLE conv (qty int, price decimal(10, 2)",
                view = "CREATE VIEW conv_view AS SELECT ", columns;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string column = "c" + std::to_string(i), expression = cases[i].expression;
        table += ", " + column + " AS (" + expression + ")";
        // Both ways of naming a view's column, in turn.
        view += (i ? ", " : "") + expression + (i % 2 ? " AS " : " ") + column;
        columns += (i ? ", " : "") + column;
    }
    // more adds 1 to the CAST's result, so its type is not the one the CAST names; the last loop
    // checks this.
    Query(table + ", more AS (CAST(qty * price AS decimal(21, 2)) + 1))");
    Query("INSERT INTO conv (qty, price) VALUES (3, 8.95)");
    Query(view + " FROM conv");
    // The UNION ALL with the float literal 1.5e0 stops the column from keeping the CAST's type.
    Query("CREATE VIEW conv_union AS SELECT CAST(qty * price AS decimal(21, 2)) AS u FROM conv UNION ALL "
          "SELECT 1.5e0");
    Query("CREATE SCHEMA conv_schema");
    // A view here reads only tables of its own schema: this one reads none.
    Query("CREATE VIEW conv_schema.v AS SELECT CAST(1.5 AS decimal(3, 1)) AS d");

    // The table and the view must describe the same types and return the same row, with columns in
    // case order.
    for (const std::string& select :
         {"SELECT " + columns + " FROM conv", std::string("SELECT * FROM conv_view")}) {
        OdbcStatement st(conn);
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(select))) << select << "\n" << st.Error();
        // Described runs before any fetch, so the types come from the result's own metadata.
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(Described(st.Handle(), SQLUSMALLINT(i + 1)), cases[i].type)
                << select << ": " << cases[i].expression;
        const auto rows = st.Rows();
        ASSERT_EQ(rows.size(), 1u) << select;
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(rows[0][i], cases[i].text) << select << ": " << cases[i].expression;
    }
    {
        // Prepared: the columns are described before the statement runs.
        OdbcStatement st(conn);
        // The ? makes this a parameterised prepare. The columns must be described from the prepare
        // alone, since SQLExecute is never called.
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLPrepare(st.Handle(), (SQLCHAR*)"SELECT * FROM conv_view WHERE ? = 1", SQL_NTS)));
        SQLINTEGER one = 1;
        SQLLEN oneInd = 0;
        SQLBindParameter(st.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, &oneInd);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(Described(st.Handle(), SQLUSMALLINT(i + 1)), cases[i].type)
                << "prepared: " << cases[i].expression;
    }

    // How a query reaches a view's column: through names, joins, subqueries and schemas.
    const std::pair<const char*, const char*> reads[] = {
        {"SELECT v.c0 AS renamed FROM dbo.conv_view AS v JOIN conv ON conv.qty = 3", "decimal(21,2)"},
        {"SELECT x.c0 FROM (SELECT TOP (1) c0 FROM [dbo].[conv_view]) AS x", "decimal(21,2)"},
        {"SELECT conv_view.c0 FROM conv_view ORDER BY c0 OFFSET 0 ROWS FETCH NEXT 1 ROWS ONLY",
         "decimal(21,2)"},
        {"SELECT d FROM conv_schema.v", "decimal(3,1)"},
    };
    // Each of these reads checks only column 1.
    for (const auto& [query, type] : reads) {
        OdbcStatement st(conn);
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(query))) << query << "\n" << st.Error();
        EXPECT_EQ(Described(st.Handle(), 1), type) << query;
    }
    // More than one CAST, or a view's column in an expression: never the type the CAST names (SQL Server:
    // decimal(22,2), float, decimal(32,2)).
    for (const char* query :
         {"SELECT more FROM conv", "SELECT * FROM conv_union", "SELECT c0 * 2 FROM conv_view"}) {
        OdbcStatement st(conn);
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(query))) << query << "\n" << st.Error();
        // This checks only that the CAST's type is not passed through; the actual type is left
        // open.
        EXPECT_NE(Described(st.Handle(), 1), "decimal(21,2)") << query;
    }
}

TEST_F(TdsOdbcTest, AMillionGeneratedRowsArriveComplete)
{
    // GENERATE fills each row from its 1-based number n. i = n, b = n × 1000000007, s = "row n", d
    // = n with n % 10000 as four decimals, t = 2000-01-01 plus n seconds and n % 1000 ms, and f =
    // n + 0.5.
    OdbcStatement st(conn);
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(
        "GENERATE 1000000 ROWS (i int, b bigint, s nvarchar(50), d decimal(18,4), t datetime2(3), f float)")))
        << st.Error();
    SQLINTEGER i = 0;
    SQLBIGINT b = 0;
    // s and d are read as text; for n = 12345, d must read "12345.2345".
    char s[64], d[32];
    SQL_TIMESTAMP_STRUCT t{};
    double f = 0;
    SQLLEN ind[6];
    // Columns bound once make each SQLFetch write straight into these variables.
    SQLBindCol(st.Handle(), 1, SQL_C_SLONG, &i, 0, &ind[0]);
    SQLBindCol(st.Handle(), 2, SQL_C_SBIGINT, &b, 0, &ind[1]);
    SQLBindCol(st.Handle(), 3, SQL_C_CHAR, s, sizeof s, &ind[2]);
    SQLBindCol(st.Handle(), 4, SQL_C_CHAR, d, sizeof d, &ind[3]);
    SQLBindCol(st.Handle(), 5, SQL_C_TYPE_TIMESTAMP, &t, 0, &ind[4]);
    SQLBindCol(st.Handle(), 6, SQL_C_DOUBLE, &f, 0, &ind[5]);
    // mismatches counts every bad row, but only the first two are reported, because ++mismatches <
    // 3 holds only for 1 and 2.
    int64_t n = 0, mismatches = 0;
    char expect[64];
    while (SQL_SUCCEEDED(SQLFetch(st.Handle()))) {
        ++n;
        std::snprintf(expect, sizeof expect, "row %lld", static_cast<long long>(n));
        // f can be compared exactly, since n + 0.5 is exact in a double for every n up to a
        // million.
        bool ok = i == n && b == n * 1000000007LL && std::strcmp(s, expect) == 0 && f == double(n) + 0.5;
        std::snprintf(expect, sizeof expect, "%lld.%04lld", static_cast<long long>(n),
                      static_cast<long long>(n % 10000));
        ok = ok && std::strcmp(d, expect) == 0;
        // Example for n = 12345: day 1, 12345 / 3600 = 3 hours, 1545 / 60 = 25 minutes and 45
        // seconds, plus 345 ms, which is a fraction of 345000000 ns. n = 1000000 reaches day 12,
        // so the month stays January.
        const int64_t secs = n; // 2000-01-01 + n seconds + (n % 1000) ms
        ok = ok && t.year == 2000 && t.month == 1 && t.day == 1 + secs / 86400 &&
             t.hour == secs % 86400 / 3600 && t.minute == secs % 3600 / 60 && t.second == secs % 60 &&
             t.fraction == SQLUINTEGER(n % 1000) * 1000000u;
        if (!ok && ++mismatches < 3)
            ADD_FAILURE() << "row " << n << ": " << i << " " << b << " " << s << " " << d << " " << f;
    }
    EXPECT_EQ(n, 1000000);
    EXPECT_EQ(mismatches, 0);
    // After the last fetch, the row count reports every row read.
    SQLLEN count = 0;
    SQLRowCount(st.Handle(), &count);
    EXPECT_EQ(count, 1000000);
}

// A result is cut in two ways: by a fault rule whose marker sits in an SQL comment, and by the
// statement's own DISCONNECT AFTER clause. Both use 1500, which the row bound below checks.
TEST_F(TdsOdbcTest, ADroppedConnectionGivesTheClientAnError)
{
    server->AddFault(FaultRule{"drop-me", 1, {}, 1500, {}});
    const char* statements[] = {
        "GENERATE 100000 ROWS (i int, s nvarchar(40)) -- drop-me",            // the fault rule of the API
        "GENERATE 100000 ROWS (i int, s nvarchar(40)) DISCONNECT AFTER 1500", // the statement form
    };
    for (const char* sql : statements) {
        // Each statement needs its own connection because the drop ends it; conn stays alive for
        // the final query.
        OdbcConnection c;
        ASSERT_TRUE(SQL_SUCCEEDED(Connect(c))) << c.Error();
        OdbcStatement st(c);
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec(sql))) << st.Error();
        int rows = 0;
        SQLRETURN rc;
        // Rows are fetched until something other than success comes back. The drop must show up as
        // SQL_ERROR, not as a normal end with SQL_NO_DATA.
        while ((rc = SQLFetch(st.Handle())) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
            ++rows;
        EXPECT_EQ(rc, SQL_ERROR) << sql;
        EXPECT_LE(rows, 1500) << sql;
        const auto diags = st.Diags();
        ASSERT_FALSE(diags.empty()) << sql;
        EXPECT_EQ(diags[0].native, 20017)
            << sql << ": " << st.Error(); // the driver's "Unexpected EOF from the server"
    }
    // The server lives on: a new connection works.
    EXPECT_EQ(Query("SELECT 1"), std::vector<Row>{R({"1"})});
}

// The four results arrive in batch order: two rows, a row count, one row, and two generated rows.
// SQLMoreResults returns SQL_SUCCESS for each next result and SQL_NO_DATA after the last.
TEST_F(TdsOdbcTest, SeveralResultSetsArriveInOrder)
{
    OdbcStatement st(conn);
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT id FROM item WHERE id < 3 ORDER BY id;\n"
                                      "INSERT INTO archive_log VALUES (1), (2), (3);\n"
                                      "SELECT 'x' AS b, 2 AS c;\n"
                                      "GENERATE 2 ROWS (g tinyint)")))
        << st.Error();
    EXPECT_EQ(st.Rows(), (std::vector<Row>{R({"1"}), R({"2"})}));
    ASSERT_EQ(SQLMoreResults(st.Handle()), SQL_SUCCESS);
    // Both start at -1, so an output the driver never wrote would show.
    SQLLEN count = -1;
    SQLSMALLINT columns = -1;
    SQLRowCount(st.Handle(), &count);
    SQLNumResultCols(st.Handle(), &columns);
    EXPECT_EQ(count, 3);
    // Zero columns marks the INSERT's result as a count rather than a row set.
    EXPECT_EQ(columns, 0);
    ASSERT_EQ(SQLMoreResults(st.Handle()), SQL_SUCCESS);
    EXPECT_EQ(st.Rows(), std::vector<Row>{R({"x", "2"})});
    ASSERT_EQ(SQLMoreResults(st.Handle()), SQL_SUCCESS);
    // GENERATE's tinyint column counts 1 and 2, the same values as the first SELECT's rows.
    EXPECT_EQ(st.Rows(), (std::vector<Row>{R({"1"}), R({"2"})}));
    EXPECT_EQ(SQLMoreResults(st.Handle()), SQL_NO_DATA);
}

TEST_F(TdsOdbcTest, AParameterisedSelectWorksPreparedAndDirect)
{
    OdbcStatement st(conn);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
        st.Handle(), (SQLCHAR*)"SELECT name, price FROM [dbo].[item] WHERE id = ? OR name = ?", SQL_NTS)));
    SQLINTEGER id = 1;
    char name[32] = "Kiwi";
    // SQL_NTS marks name as null-terminated, so copying in a new value later needs no change to
    // the length.
    SQLLEN idInd = 0, nameInd = SQL_NTS;
    // Both parameters are bound by address, and SQLExecute reads their current values each time it
    // runs.
    SQLBindParameter(st.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    // The name is bound as Unicode of size 50, matching item.name's nvarchar(50).
    SQLBindParameter(st.Handle(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 50, 0, name, sizeof name,
                     &nameInd);
    SQLSMALLINT columns = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(st.Handle(), &columns))) << st.Error();
    EXPECT_EQ(columns, 2); // known before execution: the prepare answered with the columns
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st.Handle()))) << st.Error();
    // id 1 or the name Kiwi selects rows 1 and 3. The decimal(10,2) price shows 0.5 as 0.50.
    EXPECT_EQ(st.Rows(), (std::vector<Row>{R({"Äpfel", "1.25"}), R({"Kiwi", "0.50"})}));
    // Close discards the rest of the result, so the prepared statement can run again with the same
    // bindings.
    st.Close();
    // Row 2 matches by id, 'none' matches no name, and row 2's price is NULL.
    id = 2, std::strcpy(name, "none");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st.Handle()))) << st.Error();
    EXPECT_EQ(st.Rows(), std::vector<Row>{R({"Birnen", std::nullopt})});

    OdbcStatement direct(conn); // SQLExecDirect with parameters goes as sp_executesql
    // The parameter is bound before its value is set; id = 3 is read only when Exec runs.
    SQLBindParameter(direct.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    id = 3;
    ASSERT_TRUE(SQL_SUCCEEDED(direct.Exec("SELECT TOP 1 name FROM dbo.item WHERE id >= ? ORDER BY id")))
        << direct.Error();
    // TOP 1 with ORDER BY id keeps only the lowest id that is at least 3.
    EXPECT_EQ(direct.Rows(), std::vector<Row>{R({"Kiwi"})});
}

// The rule answers a statement carrying the marker fail-this with the given message. The cases
// check its native number and text like any other error.
TEST_F(TdsOdbcTest, ErrorsCarryNumberStateSeverityAndLine)
{
    server->AddFault(
        FaultRule{"fail-this",
                  1,
                  {},
                  -1,
                  Message{8645, 1, 17, "A timeout occurred while waiting for memory resources.", 1, {}}});
    struct Case {
        const char* sql;
        int native;
        const char* text;
    } cases[] = {
        {"SELECT * FROM nosuch", 208, "Invalid object name 'nosuch'."},
        {"SELECT nocolumn FROM item", 207, "Invalid column name 'nocolumn'."},
        {"SELEKT 1", 102, "Incorrect syntax near 'SELEKT'."},
        {"INSERT INTO item VALUES (1, 'dup', 1)", 2627, "Violation of PRIMARY KEY constraint"},
        {"INSERT INTO item (name) VALUES ('no id')", 515, "Cannot insert the value NULL into column 'id'"},
        {"RAISERROR('custom %s %d', 16, 3, 'text', 42)", 50000, "custom text 42"},
        {"THROW 51000, 'thrown', 1", 51000, "thrown"},
        {"EXEC sp_nosuch 1", 2812, "Could not find stored procedure 'sp_nosuch'."},
        {"USE nosuch", 911, "Database 'nosuch' does not exist."},
        {"SELECT 1 -- fail-this", 8645, "A timeout occurred while waiting for memory resources."},
        {"GENERATE x ROWS (a int)", 102, "Incorrect syntax in GENERATE"},
        {"SELECT CAST('abc' AS int) AS v FROM item WHERE id = 1", 0, nullptr}, // no declared type: stays text
    };
    // Each case runs on a new statement handle, and only the first diagnostic record is checked.
    for (const auto& c : cases) {
        OdbcStatement st(conn);
        const SQLRETURN rc = st.Exec(c.sql);
        // A case with no text must succeed instead, and only its return code is checked.
        if (!c.text) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << c.sql << st.Error();
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR) << c.sql;
        const auto diags = st.Diags();
        ASSERT_FALSE(diags.empty()) << c.sql;
        EXPECT_EQ(diags[0].native, c.native) << c.sql << ": " << st.Error();
        EXPECT_NE(diags[0].text.find(c.text), std::string::npos) << c.sql << ": " << st.Error();
    }
    // The line number within the batch (state, severity and server name: see the tsql test).
    OdbcStatement st(conn);
    // The first result of the batch succeeds. The RAISERROR, at severity 14 an error, stands on
    // the third line after two newlines.
    EXPECT_EQ(st.Exec("SELECT 1;\nSELECT 2;\nRAISERROR('third line', 14, 7)"), SQL_SUCCESS);
    // Moving through the results until one fails stops at the RAISERROR, whose diagnostics are
    // read next.
    while (SQLMoreResults(st.Handle()) == SQL_SUCCESS) {
    }
    SQLUSMALLINT line = 0;
    // This reads record 1 of the statement's diagnostics. The field has a fixed size, so no buffer
    // length is passed.
    SQLGetDiagField(SQL_HANDLE_STMT, st.Handle(), 1, kDiagLine, &line, 0, nullptr);
    EXPECT_EQ(line, 3);
    // A conversion error in a column with a declared type, while the connection stays usable.
    Query("CREATE TABLE conv (v int); INSERT INTO conv VALUES ('abc')");
    OdbcStatement bad(conn);
    // The error may come at execution or while fetching. Either way no rows may come back, and
    // Error must hold the conversion message.
    if (SQL_SUCCEEDED(bad.Exec("SELECT v FROM conv"))) {
        EXPECT_TRUE(bad.Rows().empty());
    }
    EXPECT_NE(
        bad.Error().find("Conversion failed when converting the nvarchar value 'abc' to data type int."),
        std::string::npos)
        << bad.Error();
    // This uses the same connection, so it must still work after the failed statement.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM item"), std::vector<Row>{R({"3"})});
}

// The rule carries a 30-second delay for statements marked slow-answer, alongside a 30-second
// WAITFOR. A 1-second query timeout must end each wait early with state HYT00.
TEST_F(TdsOdbcTest, ACancelledWaitIsAcknowledgedAndTheConnectionStaysUsable)
{
    server->AddFault(FaultRule{"slow-answer", 1, std::chrono::milliseconds(30000), -1, {}});
    for (const char* sql : {"WAITFOR DELAY '00:00:30'; SELECT 1", "SELECT 2 -- slow-answer"}) {
        OdbcStatement st(conn);
        // ODBC passes integer attributes in the pointer argument itself; here 1 is the timeout in
        // seconds.
        SQLSetStmtAttr(st.Handle(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(st.Exec(sql), SQL_ERROR) << sql;
        // The bound is well under 30 seconds, so it was the timeout that ended the wait, not the
        // delay running out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << sql;
        const auto diags = st.Diags();
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].state, "HYT00") << st.Error();
    }
    // A cancel from another thread in the middle of a large result.
    OdbcStatement st(conn);
    // 50 million rows is far more than will be fetched, so the result is still pending when the
    // cancel comes.
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("GENERATE 50000000 ROWS (i int, s nvarchar(50))"))) << st.Error();
    for (int k = 0; k < 1000; ++k)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.Handle())));
    // SQLCancel and Close drop the rest of the result. The Query on conn that follows shows the
    // connection is back in step.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(st.Handle()))) << st.Error();
    st.Close();
    EXPECT_EQ(Query("SELECT 3"), std::vector<Row>{R({"3"})});
}

TEST_F(TdsOdbcTest, UseChangesTheDatabaseAndTheDriverFollows)
{
    // USE runs in a batch; the driver must learn of the change and update its current catalog.
    Query("USE archive");
    // The buffer is zeroed so it is terminated even if the attribute call writes nothing.
    SQLCHAR catalog[64] = {};
    SQLINTEGER len = 0;
    SQLGetConnectAttr(conn.Handle(), SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &len);
    EXPECT_STREQ(reinterpret_cast<char*>(catalog), "archive");
    EXPECT_EQ(Query("SELECT DB_NAME()"), std::vector<Row>{R({"archive"})});
    OdbcStatement st(conn);
    EXPECT_EQ(st.Exec("SELECT * FROM item"), SQL_ERROR); // each database has its own tables
    // Setting the catalog through the driver switches back to shop, where item has three rows
    // again.
    EXPECT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(conn.Handle(), SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "shop", SQL_NTS)))
        << conn.Error();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM item"), std::vector<Row>{R({"3"})});
}

// other connects before SET ROWCOUNT runs on conn, and later shows the limit stays within conn's
// session.
TEST_F(TdsOdbcTest, SetRowcountLimitsEveryResultOfItsSessionOnly)
{
    OdbcConnection other;
    ASSERT_TRUE(SQL_SUCCEEDED(Connect(other))) << other.Error();
    Query("SET ROWCOUNT 2");
    EXPECT_EQ(Query("SELECT id FROM item ORDER BY id"), (std::vector<Row>{R({"1"}), R({"2"})}));
    // GENERATE is limited too: 10 rows are asked for and 2 come back.
    EXPECT_EQ(Query("GENERATE 10 ROWS (i int)").size(), 2u);
    OdbcStatement counted(conn);
    ASSERT_TRUE(SQL_SUCCEEDED(counted.Exec("SELECT id FROM item"))) << counted.Error();
    EXPECT_EQ(counted.Rows().size(), 2u);
    // @@ROWCOUNT reports the 2 rows of the limited SELECT.
    EXPECT_EQ(Query("SELECT @@ROWCOUNT"), std::vector<Row>{R({"2"})});
    // Another session is not limited.
    OdbcStatement st(other);
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT id FROM item"))) << st.Error();
    EXPECT_EQ(st.Rows().size(), 3u);

    OdbcStatement wrong(conn);
    EXPECT_EQ(wrong.Exec("SET ROWCOUNT many"), SQL_ERROR);
    EXPECT_NE(wrong.Error().find("Incorrect syntax near 'many'"), std::string::npos) << wrong.Error();
    // 0 lifts the limit.
    Query("SET ROWCOUNT 0");
    EXPECT_EQ(Query("SELECT id FROM item").size(), 3u);
}

TEST_F(TdsOdbcTest, HandlersRewriteOrAnswerStatements)
{
    // The optional group captures a table name, and icase lets the lower-case query below match.
    // The handler reads the current database's SQLite tables ordered by name, so a comes before b
    // although b was created first.
    server->AddHandler(
        std::regex(R"(SELECT \* FROM sys\.tables(?: WHERE name = '(\w+)')?)", std::regex::icase),
        [](StatementContext& c) {
            // Computed from SQLite's own schema.
            ResultSet tables = c.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
            ResultSet rs;
            rs.columns = {Column{"name", *SqlType::Parse("sysname"), false},
                          Column{"object_id", *SqlType::Parse("int"), false}};
            // ids count only the rows kept, so the filtered query gives b the id 1, not 2.
            int64_t id = 1;
            // Group 1 is empty when the WHERE clause is absent, and then every table is kept.
            for (auto& row : tables.rows)
                if (c.Groups()[1].empty() || std::get<std::string>(row[0]) == c.Groups()[1])
                    rs.rows.push_back({row[0], id++});
            c.AddResult(std::move(rs));
            // Returning true tells the server the handler answered the statement.
            return true;
        });
    // A plain-string handler: the query below still matches despite lower case, surrounding spaces
    // and a trailing semicolon.
    server->AddHandler("SELECT SERVERPROPERTY('ProductVersion')", [](StatementContext& c) {
        c.Run("SELECT CAST('16.0.1000.6' AS \"nvarchar(128)\") AS v"); // a rewrite for SQLite
        return true;
    });
    // Returning false declines, so SELECT 42 runs as usual and returns 42.
    server->AddHandler(std::regex("SELECT 42"), [](StatementContext&) { return false; }); // declines
    // This database is added while the server runs, unlike RemoveDatabase, which a later test
    // shows throwing then. catalog stays on the shared server for later tests.
    server->AddDatabase("catalog");
    server->RunSql("catalog", "CREATE TABLE b (y int); CREATE TABLE a (x int)");
    Query("USE catalog");
    EXPECT_EQ(Query("select * from sys.tables"), (std::vector<Row>{R({"a", "1"}), R({"b", "2"})}));
    EXPECT_EQ(Query("SELECT * FROM sys.tables WHERE name = 'b'"), std::vector<Row>{R({"b", "1"})});
    EXPECT_EQ(Query("  select serverproperty('ProductVersion');  "), std::vector<Row>{R({"16.0.1000.6"})});
    EXPECT_EQ(Query("SELECT 42"), std::vector<Row>{R({"42"})});

    // The batch form Qt's ODBC driver sends on connecting (ODBC 2 type codes: 11 is the timestamp types).
    const auto types = Query("sp_datatype_info_100 11");
    // Two timestamp types come back, datetime2 first; column 2 holds the type code.
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0][0], "datetime2");
    EXPECT_EQ(types[1][1], "11");

    OdbcStatement st(conn); // the driver's own catalogue call
    // SQLGetTypeInfo returns TYPE_NAME, DATA_TYPE and COLUMN_SIZE first. datetime2's 27 is
    // "yyyy-mm-dd hh:mm:ss" (19) plus a point and seven fraction digits; datetime's 23 has three.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st.Handle(), SQL_TYPE_TIMESTAMP))) << st.Error();
    const auto rows = st.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "datetime2");
    EXPECT_EQ(rows[0][2], "27");
    EXPECT_EQ(rows[1][0], "datetime");
    EXPECT_EQ(rows[1][2], "23");
}

TEST_F(TdsOdbcTest, TransactionsAndGlobalsWork)
{
    Query("CREATE TABLE tx (n int)");
    // Query passes over the INSERT's row count and returns the SELECT's single row.
    EXPECT_EQ(Query("BEGIN TRAN; INSERT INTO tx VALUES (1); SELECT @@TRANCOUNT"), std::vector<Row>{R({"1"})});
    Query("ROLLBACK TRANSACTION");
    // The ROLLBACK undid row 1 and left no transaction open.
    EXPECT_EQ(Query("SELECT COUNT(*), @@TRANCOUNT FROM tx"), std::vector<Row>{R({"0", "0"})});
    Query("BEGIN TRANSACTION; INSERT INTO tx VALUES (2); COMMIT");
    EXPECT_EQ(Query("SELECT n FROM tx"), std::vector<Row>{R({"2"})});
    // Manual-commit mode of the driver (transaction requests rather than statements).
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(conn.Handle(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)))
        << conn.Error();
    // With autocommit off, the driver's rollback undoes row 4. Row 5 is kept by the commit, and
    // @@TRANCOUNT shows 1 in between.
    Query("INSERT INTO tx VALUES (4)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn.Handle(), SQL_ROLLBACK))) << conn.Error();
    Query("INSERT INTO tx VALUES (5)");
    EXPECT_EQ(Query("SELECT @@TRANCOUNT"), std::vector<Row>{R({"1"})});
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn.Handle(), SQL_COMMIT))) << conn.Error();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(conn.Handle(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)))
        << conn.Error();
    // Only rows 2 and 5 remain, and no transaction is open once autocommit is back on.
    EXPECT_EQ(Query("SELECT n, @@TRANCOUNT FROM tx ORDER BY n"),
              (std::vector<Row>{R({"2", "0"}), R({"5", "0"})}));
    // Deleting 5 leaves one row, the count the final check expects once the abandoned row 3 is
    // gone.
    Query("DELETE FROM tx WHERE n = 5");

    const auto rows = Query("SELECT @@SPID, @@SERVERNAME, @@VERSION");
    ASSERT_EQ(rows.size(), 1u);
    // The optional is dereferenced, since @@SPID must not be NULL; the ASSERT above ensures the
    // row exists.
    EXPECT_GE(std::stoi(*rows[0][0]), 51);
    EXPECT_EQ(rows[0][1], "KELVARO-TDS");
    EXPECT_NE(rows[0][2]->find("16.0.1000.6"), std::string::npos);

    // A transaction left open by a client that goes away is rolled back.
    {
        OdbcConnection other;
        ASSERT_TRUE(SQL_SUCCEEDED(Connect(other)));
        OdbcStatement st(other);
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("BEGIN TRAN; INSERT INTO tx VALUES (3)"))) << st.Error();
    }
    // Leaving the block ends other's handles. The wait, at most 200 × 10 ms = 2 s, lasts until the
    // server counts only conn, and only then is the count read.
    for (int k = 0; k < 200 && server->ActiveConnections() > 1; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tx"), std::vector<Row>{R({"1"})});
}

// As on SQL Server, a transaction belongs to the session that began it, in whichever database it is later.
TEST_F(TdsOdbcTest, ATransactionIsItsSessionsOwn)
{
    Query("CREATE TABLE owned (n int)");
    // conn opens the transaction and leaves it open across statements.
    Query("BEGIN TRAN; INSERT INTO owned VALUES (1)");
    {
        OdbcConnection other;
        ASSERT_TRUE(SQL_SUCCEEDED(Connect(other))) << other.Error();
        OdbcStatement count(other);
        // The other session has no transaction of its own.
        ASSERT_TRUE(SQL_SUCCEEDED(count.Exec("SELECT @@TRANCOUNT"))) << count.Error();
        EXPECT_EQ(count.Rows(), std::vector<Row>{R({"0"})});
        for (const char* end : {"COMMIT", "ROLLBACK"}) {
            OdbcStatement st(other);
            // Neither COMMIT nor ROLLBACK from other can end conn's transaction; they fail with
            // 3902 and 3903.
            EXPECT_EQ(st.Exec(end), SQL_ERROR) << end;
            const auto diags = st.Diags();
            ASSERT_FALSE(diags.empty()) << end;
            EXPECT_EQ(diags[0].native, std::string(end) == "COMMIT" ? 3902 : 3903);
            EXPECT_NE(diags[0].text.find(std::string("The ") + end +
                                         " TRANSACTION request has no corresponding BEGIN TRANSACTION."),
                      std::string::npos)
                << diags[0].text;
        }
    }
    // Still open after a USE, and COMMIT ends it where it began.
    Query("USE archive");
    // The USE leaves the count at 1.
    EXPECT_EQ(Query("SELECT @@TRANCOUNT"), std::vector<Row>{R({"1"})});
    // The COMMIT, issued in archive, commits the insert into shop's owned table, as the read after
    // USE shop shows.
    Query("COMMIT");
    EXPECT_EQ(Query("SELECT @@TRANCOUNT"), std::vector<Row>{R({"0"})});
    Query("USE shop");
    EXPECT_EQ(Query("SELECT n FROM owned"), std::vector<Row>{R({"1"})});
    // The table is dropped so it does not stay on the shared server.
    Query("DROP TABLE owned");
}

// A database dropped while the server was down: logins to it are refused with SQL Server's 4060.
TEST(TdsServerTest, ADatabaseRemovedWhileStoppedIsGoneOnceStartedAgain)
{
    // This test uses a server of its own, apart from the fixture's, because it removes databases.
    TdsServer s;
    s.AddDatabase("shop");
    s.AddDatabase("other");
    s.AddUser("tester", "pw");
    s.Start();
    // Removing a database while the server runs throws std::logic_error.
    EXPECT_THROW(s.RemoveDatabase("other"), std::logic_error);
    const uint16_t port = s.Port();
    s.Stop();
    s.RemoveDatabase("other");
    // Removing master has no effect; DatabaseNames lists master although the test never added it.
    s.RemoveDatabase("master"); // kept
    // Starting on the same port again lets the logins below reach the server there.
    s.Start(port);
    EXPECT_EQ(s.DatabaseNames(), (std::vector<std::string>{"master", "shop"}));
    OdbcConnection c;
    EXPECT_EQ(c.Connect(port, "tester", "pw", "DATABASE=other;"), SQL_ERROR);
    bool refused = false;
    for (const auto& d : Diagnostics(SQL_HANDLE_DBC, c.Handle()))
        refused |= d.native == 4060;
    EXPECT_TRUE(refused) << c.Error();
    OdbcConnection shop;
    // Without DATABASE=, tester reaches shop, so the restarted server still accepts logins.
    EXPECT_TRUE(SQL_SUCCEEDED(shop.Connect(port, "tester", "pw"))) << shop.Error();
}

TEST_F(TdsOdbcTest, ARecursiveQueryFillsATable)
{
    Query("CREATE TABLE filled (n int NOT NULL PRIMARY KEY, at datetime2(3))");
    OdbcStatement st(conn);
    // The CTE counts i from 1 to 1000. MAXRECURSION 0 removes the recursion limit, whose default
    // of 100 levels would otherwise stop it.
    ASSERT_TRUE(SQL_SUCCEEDED(
        st.Exec("WITH n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)\n"
                "INSERT INTO filled (n, at)\n"
                "SELECT i, DATETIME2FROMPARTS(2024, 2, 29, i % 24, i % 60, 0, i % 1000, 3) FROM n\n"
                "OPTION (MAXRECURSION 0)")))
        << st.Error();
    SQLLEN count = 0;
    SQLRowCount(st.Handle(), &count);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(Query("SELECT COUNT(*), MIN(n), MAX(n) FROM filled"),
              std::vector<Row>{R({"1000", "1", "1000"})});
    // CASE gives NULL for n up to 990, and COUNT_BIG skips NULLs, which leaves 991 to 1000, that
    // is 10. The lower-case count_big still works, and every at is set, so it counts 1000.
    EXPECT_EQ(
        Query("SELECT COUNT_BIG(*), count_big(at), COUNT_BIG(CASE WHEN n > 990 THEN 1 END) FROM filled"),
        std::vector<Row>{R({"1000", "1000", "10"})});
    // For n = 745: hour 745 % 24 = 1, minute 745 % 60 = 25, and 745 ms at precision 3.
    EXPECT_EQ(Query("SELECT at FROM filled WHERE n = 745"), std::vector<Row>{R({"2024-02-29 01:25:00.745"})});

    OdbcStatement invalid(conn);
    // 2023 is not a leap year, so February 29 cannot be built; the 2024 used in the inserts is a
    // leap year.
    EXPECT_EQ(invalid.Exec("SELECT DATETIME2FROMPARTS(2023, 2, 29, 0, 0, 0, 0, 0)"), SQL_ERROR);
    EXPECT_NE(invalid.Error().find("Cannot construct data type datetime2"), std::string::npos)
        << invalid.Error();
}

TEST_F(TdsOdbcTest, TextSizeCutsLargeValuesOfItsSessionOnly)
{
    Query("CREATE TABLE big (nvm nvarchar(max), vm varchar(max), vbm varbinary(max), nt ntext, t text, "
          "img image, nv nvarchar(10), x xml)");
    Query("INSERT INTO big VALUES (N'abcdefgh', 'abcdefgh', 0x0102030405060708, N'abcdefgh', 'abcdefgh', "
          "0x0102030405060708, N'abcdefgh', '<a>abcdefgh</a>')");
    const Row whole = R({"abcdefgh", "abcdefgh", "0102030405060708", "abcdefgh", "abcdefgh",
                         "0102030405060708", "abcdefgh", "<a>abcdefgh</a>"});
    EXPECT_EQ(Query("SELECT * FROM big"), std::vector<Row>{whole});

    // Bytes of the value: the N types keep whole UTF-16 units; bounded types and xml are never cut.
    Query("SET TEXTSIZE 5");
    EXPECT_EQ(Query("SELECT @@TEXTSIZE"), std::vector<Row>{R({"5"})});
    // With 5 bytes, the N max types give "ab": two 2-byte units, with the fifth byte dropped.
    // Single-byte text gives "abcde", and binary gives its first five bytes.
    EXPECT_EQ(Query("SELECT * FROM big"), std::vector<Row>{R({"ab", "abcde", "0102030405", "ab", "abcde",
                                                              "0102030405", "abcdefgh", "<a>abcdefgh</a>"})});
    // A parameterised statement is cut alike.
    {
        OdbcStatement st(conn);
        SQLINTEGER one = 1;
        SQLLEN len = 0;
        SQLBindParameter(st.Handle(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, &len);
        // The bound parameter makes the statement go out with parameters, and vbm still comes back
        // cut to 5 bytes.
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT vbm FROM big WHERE 1 = ?"))) << st.Error();
        EXPECT_EQ(st.Rows(), std::vector<Row>{R({"0102030405"})});
    }

    // Another session keeps its own size; the one the driver sets at login counts from the start.
    {
        OdbcConnection other;
        // TextSize=3 in the connection string makes the driver set the size at login, so vm comes
        // back as "abc".
        ASSERT_TRUE(SQL_SUCCEEDED(Connect(other, "TextSize=3;"))) << other.Error();
        OdbcStatement st(other);
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT @@TEXTSIZE, vm FROM big"))) << st.Error();
        EXPECT_EQ(st.Rows(), std::vector<Row>{R({"3", "abc"})});
    }

    // 0 gives 4096. -1 and a value beyond the 32-bit range both give 2147483647, the int maximum.
    const std::tuple<const char*, const char*> sizes[] = {{"SET TEXTSIZE 0", "4096"},
                                                          {"SET TEXTSIZE -1", "2147483647"},
                                                          {"SET TEXTSIZE 99999999999", "2147483647"}};
    for (const auto& [set, size] : sizes) {
        Query(set);
        EXPECT_EQ(Query("SELECT @@TEXTSIZE"), std::vector<Row>{R({size})}) << set;
    }
    // With the size at its maximum, every value comes back whole again.
    EXPECT_EQ(Query("SELECT * FROM big"), std::vector<Row>{whole});

    OdbcStatement wrong(conn);
    EXPECT_EQ(wrong.Exec("SET TEXTSIZE many"), SQL_ERROR);
    // Unlike SET ROWCOUNT, this syntax error names TEXTSIZE, not the bad value.
    EXPECT_NE(wrong.Error().find("Incorrect syntax near 'TEXTSIZE'"), std::string::npos) << wrong.Error();
}
