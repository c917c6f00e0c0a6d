/*
 * Tests that AnsiToWide and WideToAnsi read valid UTF-8 as ordinary text and carry every invalid
 * byte through a round trip unchanged, checked with fixed cases and with seeded random byte
 * strings. It also tests that a failing KV_ASSERT throws EAssertionFailed carrying its message,
 * source file and line.
 */
#include "AnsiText.h"
#include "Exceptions.h"

#include <gtest/gtest.h>
#include <random>

TEST(AnsiText, ValidUtf8DecodesAsText)
{
    EXPECT_EQ(AnsiToWide(QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80")),
              QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    EXPECT_EQ(WideToAnsi(QString::fromUtf8("\xd0\x96")), QByteArray("\xd0\x96"));
}

TEST(AnsiText, InvalidBytesSurviveBothWays)
{
    // Lone continuation, overlong form, encoded surrogate, truncated sequence, byte above F4.
    const QByteArray cases[] = {"\x80",      "\xc0\xaf", "\xed\xa0\x80",
                                "a\xe2\x82", "\xff\xfe", QByteArray("\x00\x8e", 2)};
    for (const QByteArray& c : cases) {
        const QString w = AnsiToWide(c);
        EXPECT_EQ(WideToAnsi(w), c) << c.toHex().constData();
    }
    // A byte that is not valid UTF-8 becomes one 16-bit unit in the DC00 range that holds the
    // byte, so 0x8E gives 0xDC8E.
    EXPECT_EQ(AnsiToWide("\x8e").at(0).unicode(), 0xDC8E);
}

TEST(AnsiText, RandomBytesRoundTrip)
{
    // The fixed seed keeps the 2000 strings, each 0 to 23 bytes long, the same on every run.
    std::mt19937 rng(42);
    for (int round = 0; round < 2000; ++round) {
        QByteArray b;
        const int len = int(rng() % 24);
        for (int i = 0; i < len; ++i)
            b.append(char(rng() & 0xFF));
        ASSERT_EQ(WideToAnsi(AnsiToWide(b)), b) << b.toHex().constData();
    }
}

TEST(Exceptions, AssertionCarriesFileAndLine)
{
    try {
        KV_ASSERT(false, QStringLiteral("Frame not found: x"));
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "Frame not found: x");
        EXPECT_TRUE(e.Message().startsWith("Frame not found: x ("));
        EXPECT_GT(e.Line(), 0);
        EXPECT_NE(QString::fromUtf8(e.File()).indexOf("test_AnsiText"), -1);
    }
}
