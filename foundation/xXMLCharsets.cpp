// The encoding names, font charsets and code pages of message-text files, and the conversion from a
// charset's code page.
#include "xXML.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

// Each row pairs an encoding name with a font charset and that charset's code page; lookups search
// the middle column, and the first match wins.
const std::array<TEncodingCharset, 14> EncodingCharsets = {{
    {"windows-1251", 204, 1251},
    {"windows-1252", 0, 1252},
    {"windows-1250", 238, 1250},
    {"windows-1253", 161, 1253},
    {"windows-1254", 162, 1254},
    {"windows-1255", 177, 1255},
    {"windows-1256", 178, 1256},
    {"windows-1257", 186, 1257},
    {"windows-1361", 130, 1361},
    {"windows-874", 222, 874},
    {"windows-932", 128, 932},
    {"windows-936", 134, 936},
    {"windows-949", 129, 949},
    {"windows-950", 136, 950},
}};

int CharsetToCodePage(int Charset)
{
    for (const TEncodingCharset& row : EncodingCharsets)
        if (row.Charset == Charset)
            return row.ACP;
    // A charset not in the table gives 0, which makes AnsiToWideByCharset fall back to AnsiToWide.
    return 0;
}

QString AnsiToWideByCharset(const AnsiString& S, int Charset)
{
    const int codePage = CharsetToCodePage(Charset);
    if (codePage == 0 || S.isEmpty())
        return AnsiToWide(S);
    // iconv names the code page as "CP" followed by its number, so 1251 gives "CP1251".
    const QByteArray from = "CP" + QByteArray::number(codePage);
    iconv_t cd = iconv_open("UTF-16LE", from.constData());
    if (cd == iconv_t(-1))
        return AnsiToWide(S);
    QString out;
    QByteArray input = S;
    char* in = input.data();
    size_t inLeft = size_t(input.size());
    // Holds four bytes per input byte plus 16; if it still fills up, iconv reports E2BIG and the
    // loop converts the rest in another pass.
    std::vector<char> buffer(input.size() * 4 + 16);
    while (inLeft > 0) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        const size_t produced = buffer.size() - dstLeft;
        // Output is UTF-16LE, low byte first, so the bytes 0x10 0x04 make the code unit 0x0410.
        for (size_t k = 0; k + 1 < produced; k += 2)
            out.append(QChar(char16_t(static_cast<unsigned char>(buffer[k]) |
                                      (static_cast<unsigned char>(buffer[k + 1]) << 8))));
        if (rc == size_t(-1) && errno != E2BIG) {
            // A byte the code page does not define: the replacement character stands for it.
            out.append(QChar(QChar::ReplacementCharacter));
            // Stepping past the bad byte lets the loop go on; otherwise iconv would stop at the
            // same byte again.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}
