/*
 * Tests charset lookup and decoding. GetCharsetConverter finds a converter by name, ignoring case,
 * and returns null for aliases or padded names. DecodeWithConverter and DecodeCharset turn the
 * bytes of a charset into text, and an empty, unknown or null charset falls back to AnsiToWide.
 * The cases cover single-byte tables, stateful and multibyte charsets, undecodable bytes and
 * characters beyond U+FFFF.
 */
#include "CharsetConv.h"

#include <gtest/gtest.h>

namespace {

// The test's first assertion fixes this list at 62 names, so adding or dropping an entry here
// means changing that count too.
const char* const AllNames[] = {
    "utf-8",        "utf-16",       "utf-7",        "iso-8859-1",   "iso-8859-2",   "iso-8859-3",
    "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-9",
    "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "koi8-r",
    "koi8-u",       "koi8-ru",      "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "windows-850",
    "windows-858",  "windows-874",  "windows-1161", "windows-1162", "windows-1129", "windows-1163",
    "windows-862",  "windows-866",  "iso-2022-jp",  "iso-2022-jp1", "iso-2022-jp2", "cp949",
    "johab",        "iso2022_kr",   "cp856",        "cp922",        "cp1046",       "cp1124",
    "cp437",        "cp737",        "cp775",        "cp852",        "cp853",        "cp855",
    "cp857",        "cp860",        "cp861",        "cp863",        "cp864",        "cp865",
    "cp869",        "cp1125"};

// Builds the expected text from UTF-8 bytes, so non-ASCII expectations can be written as byte
// escapes.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(CharsetConv, EveryNamedCharsetDecodes)
{
    ASSERT_EQ(std::size(AllNames), 62u);
    for (const char* name : AllNames) {
        // The lookup uses the upper-cased name while Name is expected in lower case, which checks
        // that lookup ignores case.
        const TCharsetConverter* c = GetCharsetConverter(QString::fromLatin1(name).toUpper());
        if (QByteArray(name) == "cp853") { // no table for it on this platform
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr) << name;
        EXPECT_STREQ(c->Name, name);
        // UTF-16 input needs a byte-order mark and two bytes per character, so it gets FF FE
        // followed by A,0,b,0, six bytes in all; the other charsets take the two ASCII bytes as
        // they are.
        const QByteArray ascii = QByteArray(name) == "utf-16" ? QByteArray("\xff\xfe"
                                                                           "A\0b\0",
                                                                           6)
                                                              : "Ab";
        EXPECT_EQ(DecodeWithConverter(ascii, c), "Ab") << name;
    }
    // Aliases, a trailing space, the empty name and a longer name all miss, so matching is exact
    // apart from case.
    for (const char* other : {"latin1", "utf8", "windows-1251 ", "", "cp8530"})
        EXPECT_EQ(GetCharsetConverter(other), nullptr) << other;
}

TEST(CharsetConv, DecodesBytesOfTheCharset)
{
    const struct {
        QByteArray bytes;
        const char* charset;
        QString expected;
    } cases[] = {
        {"\xcf\xf0\xe8\xe2\xe5\xf2", "Windows-1251", U("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")},
        {"\xf0\xd2\xc9\xd7\xc5\xd4", "KOI8-R", U("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")},
        {"Gr\xfc\xdf"
         "e",
         "iso-8859-1",
         U("Gr\xc3\xbc\xc3\x9f"
           "e")},
        {"\xa4", "iso-8859-15", U("\xe2\x82\xac")},
        // A stateful charset keeps its shift state from one character to the next.
        {"a\x1b$B\x30\x21\x30\x21\x1b(Bz", "iso-2022-jp", U("a\xe4\xba\x9c\xe4\xba\x9cz")},
        {"\xb0\xa1", "cp949", U("\xea\xb0\x80")},
        // Undecodable bytes are skipped one at a time, an unfinished character at the end too.
        {"a\xff"
         "b\xe2\x82",
         "utf-8", "ab"},
        {"\x81\x81x", "windows-1251", U("\xd0\x83\xd0\x83x")},
        {"\x98", "windows-1251", ""}, // the one byte windows-1251 leaves undefined
        // A character beyond U+FFFF keeps both halves of its surrogate pair.
        {"\xf0\x9f\x98\x80!", "utf-8", U("\xf0\x9f\x98\x80!")},
        {QByteArray("\xfe\xff\xd8\x3d\xde\x00", 6), "utf-16", U("\xf0\x9f\x98\x80")},
    };
    // The charset names here mix upper and lower case, so DecodeCharset must reach the converters
    // through the same case-insensitive lookup.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeCharset(c.bytes, c.charset), c.expected)
            << c.charset << " " << c.bytes.toHex().constData();
}

TEST(CharsetConv, NoCharsetLeavesTheTextAsItIs)
{
    // The input mixes a valid two-byte UTF-8 sequence with a lone invalid byte, so the fallback
    // must carry both exactly as AnsiToWide does.
    const QByteArray s = "caf\xc3\xa9 \xe9";
    for (const char* name : {"", "latin1"})
        EXPECT_EQ(DecodeCharset(s, name), AnsiToWide(s)) << name;
    EXPECT_EQ(DecodeWithConverter(s, nullptr), AnsiToWide(s));
    EXPECT_EQ(DecodeWithConverter("", GetCharsetConverter("utf-8")), "");
}
