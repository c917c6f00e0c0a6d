// Typed values kept in attribute text: Booleans, integers, dates, enumerations, sets and lists.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a TDateTime as whole days since 30 December 1899 plus the time of day as a fraction of
// 86400 seconds. For example, At(1899, 12, 30, 12) is 0 + 43200 / 86400 = 0.5.
TDateTime At(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    return TDateTime(QDate(1899, 12, 30).daysTo(QDate(y, m, d))) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// A fixed day, so that values which fall back to today give the same expected results on every
// run.
QDate FixedToday()
{
    return QDate(2025, 6, 1);
}

// Installs FixedToday as the clock for the guard's lifetime and puts back the clock that
// SetTodayClock returned, so the fixed day ends with the test that set it.
class TodayGuard {
public:
    TodayGuard() : FPrevious(SetTodayClock(&FixedToday)) {}
    ~TodayGuard() { SetTodayClock(FPrevious); }

private:
    TTodayClock FPrevious;
};

} // namespace

TEST(XmlValues, Booleans)
{
    TxmlNode n;
    n.SetValueBool("b", true);
    EXPECT_EQ(n.GetValues("b"), "1");
    // The value was set as "b" and is read as "B", so attribute names match without regard to case
    // here.
    EXPECT_TRUE(n.GetValueBool("B"));
    n.SetValueBool("b", false);
    EXPECT_EQ(n.GetValues("b"), "0");
    EXPECT_FALSE(n.GetValueBool("b"));
    EXPECT_FALSE(n.GetValueBool("missing"));
    struct Case {
        const char* text;
        bool value;
    } cases[] = {
        {"true", true}, {"TRUE", true}, {"1", true},      {"2", true},    {"0.5", true}, {"-1", true},
        {"1e3", true},  {".5", true},   {"", false},      {"0", false},   {"no", false}, {"yes", false},
        {"0.0", false}, {"-0", false},  {"inf", false},   {"nan", false}, {"$1", false}, {"0x1", false},
        {"1e", false},  {"tru", false}, {"True1", false},
    };
    // A value reads as true when it is "true" in any case or a decimal number other than zero.
    // Hex, "$", inf, nan and words that are only partly right read as false.
    for (const Case& c : cases) {
        n.SetValues("t", QString::fromLatin1(c.text));
        EXPECT_EQ(n.GetValueBool("t"), c.value) << c.text;
    }
}

TEST(XmlValues, Integers)
{
    TxmlNode n;
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"42", 42}, {"-5", -5}, {"$1F", 31}, {"0x10", 16}, {"12a", 0}, {"", 0}, {"2147483648", 0}};
    // "$1F" and "0x10" both read as hexadecimal. Trailing letters, or a number past the int range,
    // give 0, the same as an empty or missing value.
    for (const Case& c : cases) {
        n.SetValues("i", QString::fromLatin1(c.text));
        EXPECT_EQ(n.GetValueInt("i"), c.value) << c.text;
    }
    EXPECT_EQ(n.GetValueInt("missing"), 0);
}

TEST(XmlValues, DatesAndTimes)
{
    TodayGuard today;
    TxmlNode n;
    n.SetValueDate("d", At(2024, 3, 15, 14, 5, 9));
    // The date is written as month, day and two-digit year, then a space and the time. For
    // example, 15 March 2024 14:05:09 gives "031524 14:05:09".
    EXPECT_EQ(n.GetValues("d"), "031524 14:05:09");
    EXPECT_DOUBLE_EQ(n.GetValueDate("d"), At(2024, 3, 15, 14, 5, 9));
    n.SetValueDate("d", At(2024, 3, 15));
    EXPECT_EQ(n.GetValues("d"), "031524");
    // On day 0 only the time is written, so a value of 0 gives "00:00:00" rather than an empty
    // text.
    n.SetValueDate("d", At(1899, 12, 30, 23, 59, 59));
    EXPECT_EQ(n.GetValues("d"), "23:59:59");
    n.SetValueDate("d", 0);
    EXPECT_EQ(n.GetValues("d"), "00:00:00");

    struct Case {
        const char* text;
        TDateTime value;
    } cases[] = {
        {"14:05", At(1899, 12, 30, 14, 5)},
        {"25:00:00", 0},
        {"10:60", 0},
        {"131524", At(2025, 6, 1)}, // month 13: today
        {"023024", At(2025, 6, 1)}, // 30 February: today
        {"", At(2025, 6, 1)},
        {"abc", At(2025, 6, 1)},
        {"010100", At(2000, 1, 1)},
        {"123175", At(1975, 12, 31)}, // two-digit years fall within fifty years of today
        {"123174", At(2074, 12, 31)},
        {"030524 8:5", At(2024, 3, 5, 8, 5)},
        {"131524 12:00:00", At(2025, 6, 1, 12)},
        {"030524 99:00", At(2024, 3, 5)},
    };
    // A time that is out of range and has no date gives 0. A date that cannot be read, or cannot
    // exist, gives today, keeping a valid time. A valid date with a bad time keeps the date at
    // midnight.
    for (const Case& c : cases) {
        n.SetValues("t", QString::fromLatin1(c.text));
        EXPECT_DOUBLE_EQ(n.GetValueDate("t"), c.value) << c.text;
    }
    // A missing attribute also reads as today.
    EXPECT_DOUBLE_EQ(n.GetValueDate("missing"), At(2025, 6, 1));
}

TEST(XmlValues, EnumerationSets)
{
    TxmlNode n;
    // Bit i stands for the i-th name in the list. So 0b101 selects a and c, which are written
    // between brackets.
    n.SetEnumValue("s", "a,b,c", 0b101);
    EXPECT_EQ(n.GetValues("s"), "[a,c]");
    n.SetEnumValue("s", "a,b,c", 0);
    EXPECT_EQ(n.GetValues("s"), "[]");
    // An empty set "[]" reads as 0 bits; only a missing attribute gives the default.
    EXPECT_EQ(n.GetEnumValue("s", "a,b,c", 7), 0);
    EXPECT_EQ(n.GetEnumValue("missing", "a,b,c", 7), 7);
    struct Case {
        const char* text;
        const char* names;
        int64_t bits;
    } cases[] = {
        {"{A; c}", "a,b,c", 0b101}, {"(b)", "a;b;c", 0b010},  {"x", "a,b,c", 0}, {"a b,,c", "a,b,c", 0b111},
        {"c", "a,,c", 0b100},       {"c", "a\r\nb;c", 0b100}, {"a", "", 0},      {"[a", "a,b", 0b001},
    };
    // Value names may be wrapped in [], {} or (), split by commas, semicolons or spaces, and
    // matched in any case. Empty entries in the name list keep their position: with "a,,c", c is
    // bit 2. Unknown names add no bit.
    for (const Case& c : cases) {
        n.SetValues("t", QString::fromLatin1(c.text));
        EXPECT_EQ(n.GetEnumValue("t", c.names, -1), c.bits) << c.text << " / " << c.names;
    }
    // Only the first 64 names are members.
    QByteArray many;
    for (int i = 0; i < 70; ++i)
        many += "n" + QByteArray::number(i) + ",";
    // With 70 names, n63 is bit 63 and n64 lies beyond the 64 bits. Reading gives only the top
    // bit, and writing all bits ends the text at n63.
    n.SetValues("t", "n63 n64");
    EXPECT_EQ(uint64_t(n.GetEnumValue("t", many, 0)), uint64_t(1) << 63);
    n.SetEnumValue("t", many, -1);
    EXPECT_TRUE(n.GetValues("t").endsWith("n62,n63]"));
}

TEST(XmlValues, OrdinalNames)
{
    TxmlNode n;
    // When writing, empty entries are skipped, so index 1 of ";red;;green," is green. An index
    // past the end writes an empty text.
    n.SetOrdValue("o", "red;green;blue", 1);
    EXPECT_EQ(n.GetValues("o"), "green");
    n.SetOrdValue("o", ";red;;green,", 1);
    EXPECT_EQ(n.GetValues("o"), "green");
    n.SetOrdValue("o", "red;green", 5);
    EXPECT_EQ(n.GetValues("o"), "");
    n.SetValues("o", "BLUE");
    // When reading, case is ignored and the empty entry in "red,,blue" keeps its place, so blue is
    // 2. No match returns the default.
    EXPECT_EQ(n.GetOrdValue("o", "red;green;blue", 9), 2u);
    EXPECT_EQ(n.GetOrdValue("o", "red,,blue", 9), 2u);
    n.SetValues("o", "pink");
    EXPECT_EQ(n.GetOrdValue("o", "red;green;blue", 9), 9u);
    EXPECT_EQ(n.GetOrdValue("o", "", 9), 9u);
}

TEST(XmlValues, Lists)
{
    TxmlNode n;
    const QStringList four = {"one", "R&D <x>", "  padded  ", "four"};
    // Items are written as children named Item, each with its text trimmed: "  padded  " becomes
    // "padded".
    n.WriteList(four, 2); // positions 0 to 2
    EXPECT_EQ(DumpXml(n), "Item='one' Item='R&D <x>' Item='padded'");
    // 0 writes the whole list. Each call replaces the earlier items rather than adding to them, so
    // Count is 4 and not 7.
    n.WriteList(four, 0);
    EXPECT_EQ(n.Count(), 4);
    n.WriteList({"a", "b"}, -1);
    QStringList back{"kept"};
    // ReadList appends to the list it is given, so "kept" stays in front.
    n.ReadList(back);
    EXPECT_EQ(back, QStringList({"kept", "a", "b"}));
    EXPECT_TRUE(n.Nodes(0)->Valid());

    // Written to a file and read again, the lines come back.
    TxmlNode root;
    root.Add("list")->WriteList(four, 0);
    auto loaded = ParseXml(SaveXml(root));
    QStringList lines;
    loaded->FindNode("list")->ReadList(lines);
    EXPECT_EQ(lines, QStringList({"one", "R&D <x>", "padded", "four"}));

    // Any child is read, whatever its name.
    auto mixed = ParseXml("<l><Item>a</Item><x>b</x><!-- c --></l>");
    QStringList all;
    // ReadList takes the text of every child, comments included, whatever its name.
    mixed->Nodes(0)->ReadList(all);
    EXPECT_EQ(all, QStringList({"a", "b", "c"}));
}

TEST(XmlValues, OutDent)
{
    TxmlNode n;
    EXPECT_EQ(n.OutDentValue(), "");
    n.Value(); // prepared: the text below is kept as given
    n.SetValue("\r\n    first\r\n      second\n    third\r\n\r\n");
    // Leading empty lines go, the first line's indent of 4 spaces is cut from each line, every
    // line ends in \r\n, and trailing empty lines are dropped.
    EXPECT_EQ(n.OutDentValue(), "first\r\n  second\r\nthird\r\n");
    n.SetValue("  ab\r\nx\r\n");
    // "x" does not carry the two-space indent of "ab" and comes back as an empty line.
    EXPECT_EQ(n.OutDentValue(), "ab\r\n\r\n");
    auto read = ParseXml("<a>\r\n    one\r\n    two\r\n</a>");
    // The reader trims the element text, so the first line has no indent and "two" keeps its four
    // spaces.
    EXPECT_EQ(read->Nodes(0)->OutDentValue(), "one\r\n    two\r\n");
}
