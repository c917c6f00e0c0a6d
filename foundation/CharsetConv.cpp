/*
 * Decodes 8-bit text in a named character set to QString through iconv. GetCharsetConverter finds
 * the lower-cased name in a fixed table that pairs each accepted name with iconv's name for it.
 * DecodeWithConverter opens a descriptor from that encoding to UTF-16LE, converts through a
 * 256-unit buffer that is appended after each call, skips bytes iconv cannot convert, and flushes
 * a stateful decoder at the end. Without a known name, or with empty input, AnsiToWide decodes the
 * text as UTF-8.
 */
#include "CharsetConv.h"

#include "Exceptions.h"

#include <array>
#include <cerrno>
#include <iconv.h>

namespace {

// "cp853" is missing: glibc has no table for it, so it decodes as unknown names do.
constexpr std::array<TCharsetConverter, 61> Charsets{{
    {"utf-8", "UTF-8"},
    {"utf-16", "UTF-16"},
    {"utf-7", "UTF-7"},
    {"iso-8859-1", "ISO-8859-1"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-9", "ISO-8859-9"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"koi8-ru", "KOI8-RU"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"windows-850", "CP850"},
    {"windows-858", "CP858"},
    {"windows-874", "CP874"},
    {"windows-1161", "CP1161"},
    {"windows-1162", "CP1162"},
    {"windows-1129", "CP1129"},
    {"windows-1163", "CP1163"},
    {"windows-862", "CP862"},
    {"windows-866", "CP866"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-jp1", "ISO-2022-JP-2"}, // JP-2 is a superset of JP-1, which iconv lacks
    {"iso-2022-jp2", "ISO-2022-JP-2"},
    {"cp949", "CP949"},
    {"johab", "JOHAB"},
    {"iso2022_kr", "ISO-2022-KR"},
    {"cp856", "CP856"},
    {"cp922", "CP922"},
    {"cp1046", "CP1046"},
    {"cp1124", "CP1124"},
    {"cp437", "CP437"},
    {"cp737", "CP737"},
    {"cp775", "CP775"},
    {"cp852", "CP852"},
    {"cp855", "CP855"},
    {"cp857", "CP857"},
    {"cp860", "CP860"},
    {"cp861", "CP861"},
    {"cp863", "CP863"},
    {"cp864", "CP864"},
    {"cp865", "CP865"},
    {"cp869", "CP869"},
    {"cp1125", "CP1125"},
}};

// Folds only ASCII A to Z, so a name is matched byte for byte against the table's lower-case
// names; any other case difference leaves it unknown.
QByteArray LowerAZ(const QString& s)
{
    QByteArray out = WideToAnsi(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// iconv_open signals failure with (iconv_t)-1, so Valid tests that value and the destructor closes
// only a descriptor that actually opened.
class TIconv {
public:
    explicit TIconv(const char* from) : FHandle(iconv_open("UTF-16LE", from)) {}
    ~TIconv()
    {
        if (Valid())
            iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};

} // namespace

// A linear scan of the table; the pointer returned refers to the static table, and an unknown name
// gives nullptr.
const TCharsetConverter* GetCharsetConverter(const QString& Name)
{
    const QByteArray name = LowerAZ(Name);
    for (const TCharsetConverter& c : Charsets)
        if (name == c.Name)
            return &c;
    return nullptr;
}

QString DecodeWithConverter(const AnsiString& S, const TCharsetConverter* Decoder)
{
    // Empty input returns at once without opening iconv.
    if (Decoder == nullptr || S.isEmpty())
        return AnsiToWide(S);
    TIconv cd(Decoder->IconvName);
    KV_ASSERT(cd.Valid(),
              QStringLiteral("Charset decoder %1 not available").arg(QLatin1String(Decoder->Name)));

    QString out;
    out.reserve(S.size());
    QByteArray input = S; // iconv takes a non-const input pointer
    char* in = input.data();
    size_t inLeft = size_t(input.size());
    std::array<char16_t, 256> buffer;
    auto convert = [&](char** src, size_t* srcLeft) {
        char* dst = reinterpret_cast<char*>(buffer.data());
        size_t dstLeft = sizeof(buffer);
        const size_t r = iconv(cd.Handle(), src, srcLeft, &dst, &dstLeft);
        // errno is read at once, before appending to out can change it.
        const int error = r == size_t(-1) ? errno : 0;
        // Units produced: a full 512-byte buffer leaves dstLeft at 0, which gives 256 units.
        const size_t units = (sizeof(buffer) - dstLeft) / sizeof(char16_t);
        out.append(QStringView(buffer.data(), qsizetype(units)));
        return error;
    };
    // E2BIG only means the buffer filled, so the loop goes on from where iconv stopped. Any other
    // error skips one byte, which then yields no character at all. iconv returns without error
    // only once all input is consumed, so the loop ends.
    while (inLeft > 0) {
        const int error = convert(&in, &inLeft);
        if (error != 0 && error != E2BIG) {
            // The byte in front starts no character (EILSEQ) or an unfinished one at the end (EINVAL).
            ++in;
            --inLeft;
        }
    }
    // Characters a stateful decoder still holds.
    while (convert(nullptr, nullptr) == E2BIG) {
    }
    return out;
}

// An unknown name also ends up in AnsiToWide, because GetCharsetConverter returns nullptr for it.
QString DecodeCharset(const AnsiString& S, const QString& CharsetName)
{
    if (CharsetName.isEmpty())
        return AnsiToWide(S);
    return DecodeWithConverter(S, GetCharsetConverter(CharsetName));
}
