/*
 * Checks the scrambling of stored passwords through two wrappers that start the result as "junk"
 * and hand it to ScrambleText or UnscrambleText with the shared password constants by default. The
 * tests pin fixed stored forms, round trips through the ANSI codec, and agreement with an
 * independent 16-bit model over random keys, multipliers and addends. They also check that a
 * stored byte feeds the key for the next one, so damage spreads only forward, and that the result
 * may be the same object as the source.
 */
#include "Scramble.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

AnsiString Scramble(const AnsiString& s, int key = PasswordScrambleKey, int mul = PasswordScrambleMultiplier,
                    int add = PasswordScrambleAddend)
{
    // Starting from a non-empty value proves the result is replaced rather than appended to; the
    // empty password must still come back empty.
    AnsiString r("junk");
    ScrambleText(s, key, mul, r, add);
    return r;
}

AnsiString Unscramble(const AnsiString& s, int key = PasswordScrambleKey,
                      int mul = PasswordScrambleMultiplier, int add = PasswordScrambleAddend)
{
    AnsiString r("junk");
    UnscrambleText(s, key, mul, r, add);
    return r;
}

// An independent model: only bits 8..15 of the key reach the output and the low 16 bits never depend on
// the high ones, so a 16-bit key with the constants taken modulo 2^16 must give the same bytes.
AnsiString Scramble16(const AnsiString& s, int key, int mul, int add)
{
    uint16_t k = static_cast<uint16_t>(key);
    AnsiString out;
    for (char ch : s) {
        // Each output byte is the source byte XOR bits 8..15 of the running key; with key
        // 0x00AB12, k is 0xAB12 and the first byte is 'Q' ^ 0xAB.
        const uint8_t o = static_cast<uint8_t>(ch) ^ static_cast<uint8_t>(k >> 8);
        out.append(static_cast<char>(o));
        // The next key is built from the output byte, not the source byte, so unscrambling can
        // rebuild every key from the stored bytes alone.
        k = static_cast<uint16_t>((k + o) * static_cast<uint16_t>(mul) + static_cast<uint16_t>(add));
    }
    return out;
}

AnsiString RandomBytes(QRandomGenerator& rng, int n)
{
    AnsiString s;
    for (int i = 0; i < n; ++i)
        s.append(static_cast<char>(rng.bounded(256)));
    return s;
}

} // namespace

// Stored forms that existing server lists hold; they must never change.
TEST(Scramble, KnownStoredForms)
{
    struct Case {
        const char* password;
        const char* stored;
    } cases[] = {
        {"", ""},       {"sa", "9bb4"}, {"password", "98d0610c3bdd7b6b"},
        {"fb", "8e00"}, {"ai", "8920"}, {"fha", "8e0a79"},
    };
    for (const Case& c : cases) {
        const AnsiString plain = WideToAnsi(QString::fromLatin1(c.password));
        const AnsiString stored = QByteArray::fromHex(c.stored);
        EXPECT_EQ(Scramble(plain).toHex(), stored.toHex()) << c.password;
        EXPECT_EQ(Unscramble(stored), plain) << c.password;
    }
}

TEST(Scramble, NonAsciiPasswordRoundTripsThroughTheCodec)
{
    const QString password = QStringLiteral("Пароль-密码-ü");
    const AnsiString stored = Scramble(WideToAnsi(password));
    EXPECT_EQ(AnsiToWide(Unscramble(stored)), password);
}

TEST(Scramble, AnyBytesAnyConstantsRoundTripAndMatchTheModel)
{
    // A fixed seed makes every run draw the same cases, so a failure repeats.
    QRandomGenerator rng(20240517);
    for (int round = 0; round < 300; ++round) {
        const int key = static_cast<int>(rng.generate());
        const int mul = static_cast<int>(rng.generate());
        const int add = static_cast<int>(rng.generate());
        // Lengths run from 0 to 39, so empty sources are covered too.
        const AnsiString src = RandomBytes(rng, rng.bounded(40));
        const AnsiString s = Scramble(src, key, mul, add);
        ASSERT_EQ(s.size(), src.size());
        EXPECT_EQ(s, Scramble16(src, key, mul, add));
        const AnsiString back = Unscramble(s, key, mul, add);
        ASSERT_EQ(back.size(), src.size());
        EXPECT_EQ(back, src);
    }
}

TEST(Scramble, FirstByteDependsOnlyOnFirstSourceByteAndKeyBits8To15)
{
    // Keys that share bits 8..15, with different multipliers and addends, scramble the first byte alike.
    const AnsiString a = Scramble("Qx", 0x00AB12, 3, 5);
    // 0x00AB12 and 0x7FAB34 share 0xAB in bits 8..15; only the second bytes may differ, since
    // their source bytes do.
    const AnsiString b = Scramble("Qy", 0x7FAB34, 77, 91);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(static_cast<uint8_t>(a[0]), 'Q' ^ 0xAB);
}

TEST(Scramble, ACorruptedByteGarblesFromThatPositionOnOnly)
{
    const AnsiString src = "correct horse battery";
    AnsiString stored = Scramble(src);
    // Flipping bit 0x40 changes the key for every later byte, so bytes 0..4 still decode and byte
    // 5 onward does not.
    stored[5] = static_cast<char>(stored[5] ^ 0x40);
    const AnsiString back = Unscramble(stored);
    EXPECT_EQ(back.left(5), src.left(5));
    EXPECT_NE(back[5], src[5]);
    // This compares the whole tail, so it shows only that some later byte differs.
    EXPECT_NE(back.mid(6), src.mid(6));
}

TEST(Scramble, ResultMayBeTheSourceObject)
{
    AnsiString text = "secret";
    // The same object is passed as source and result.
    ScrambleText(text, PasswordScrambleKey, PasswordScrambleMultiplier, text, PasswordScrambleAddend);
    EXPECT_EQ(text, Scramble("secret"));
    UnscrambleText(text, PasswordScrambleKey, PasswordScrambleMultiplier, text, PasswordScrambleAddend);
    EXPECT_EQ(text, AnsiString("secret"));
}
