/*
 * Checks the integer parsers against a table of inputs. The table covers signs, leading spaces,
 * "$", "x" and "0x" hexadecimal prefixes, the 32-bit limits, one past each limit and malformed
 * text. It then checks the 64-bit minimum, overflow by one, and the default returned for text that
 * does not parse.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

TEST(SysUtils, IntegerForms)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},           {"42", true, 42},
        {"-17", true, -17},       {"+5", true, 5},
        {"  7", true, 7},         {"$1F", true, 31},
        {"x10", true, 16},        {"0x7fffffff", true, 2147483647},
        {"-$10", true, -16},      {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0}, {"-2147483649", false, 0},
        {"", false, 0},           {"-", false, 0},
        {"$", false, 0},          {"7 ", false, 0},
        {"1.5", false, 0},        {"abc", false, 0},
        {"0x", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with -99 so that a success which never wrote the value fails the comparison; on
        // failure the value is not checked.
        int v = -99;
        EXPECT_EQ(TryStrToInt(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int64_t big = 0;
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
    EXPECT_EQ(StrToIntDef("nope", 3), 3);
}
