// Randomized checks of the reader and writer: any input reads without failure and saves to a text that
// reads back to itself, and generated trees survive a save and a load unchanged.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>
#include <random>

namespace {

class Random {
public:
    explicit Random(unsigned seed) : FEngine(seed) {}
    int Below(int n) { return int(FEngine() % unsigned(n)); }
    bool OneIn(int n) { return Below(n) == 0; }
    char Byte(int from, int to) { return char(from + Below(to - from + 1)); }

private:
    std::mt19937 FEngine;
};

// Broken markup: fragments of tags, references and comments in random order, with NULs and stray bytes.
QByteArray RandomMarkup(Random& r)
{
    // clang-format off
    static const QByteArray pieces[] = {
        "<a", "<b", "<A", "</a>", "</b>", "</", "<", ">", "/>", "/", "=", "\"", "'", " ", "\t", "\r\n",
        Bytes("\0"), "&", "&amp;", "&#", "&#65;", "&#300;", "&#x", ";", "<!--", "-->", "--", "<!", "<?xml ",
        "encoding=\"e\"", "?>", "x", "text", "<c k=v>", "<d k=\"v w\"/>", "-", "!", "?", "</c>", "<>", "</>",
        "created by Bracklin XML package", "<!-- created by Bracklin XML package -->", "<!---->", "< />",
    };
    // clang-format on
    QByteArray out;
    const int count = r.Below(120);
    for (int i = 0; i < count; ++i) {
        if (r.OneIn(8))
            out.append(r.Byte(-128, 127));
        else
            out.append(pieces[r.Below(int(std::size(pieces)))]);
    }
    return out;
}

QByteArray RandomBytes(Random& r, int from, int to, int minLength, int maxLength)
{
    QByteArray out;
    const int n = minLength + r.Below(maxLength - minLength + 1);
    for (int i = 0; i < n; ++i)
        out.append(r.Byte(from, to));
    return out;
}

bool IsDelimiter(char c)
{
    return c == 0 || c == 9 || c == 10 || c == 13 || c == 32 || c == '/' || c == '>';
}

QByteArray RandomName(Random& r, bool element)
{
    QByteArray name;
    const int n = 1 + r.Below(8);
    while (name.size() < n) {
        const char c = r.Byte(-128, 127);
        if (IsDelimiter(c) || (element && c == '?') || (!element && c == '='))
            continue;
        if (element && name.isEmpty() && c == '!')
            continue;
        name.append(c);
    }
    return name;
}

// An XML name: letters of a few scripts, digits and the marks a name may hold after its first character.
QByteArray RandomXmlName(Random& r)
{
    static const char* const first[] = {"a", "Z", "_", ":", "\xC3\xA9", "\xD0\xB6", "\xE5\x90\x8D"};
    static const char* const next[] = {"q", "Q", "0", "9", "-", ".", "_", "\xC2\xB7", "\xC3\xA9"};
    QByteArray name = first[r.Below(int(std::size(first)))];
    for (int n = r.Below(8); n > 0; --n)
        name.append(next[r.Below(int(std::size(next)))]);
    return name;
}

// Element text as the program keeps it: not empty and without characters of codes 0 to 32 at its ends.
QByteArray RandomText(Random& r)
{
    QByteArray text = RandomBytes(r, -128, 127, 1, 12);
    if (static_cast<unsigned char>(text.front()) <= 32)
        text.front() = 'L';
    if (static_cast<unsigned char>(text.back()) <= 32)
        text.back() = 'R';
    return text;
}

// Element and attribute names of any bytes that read back; XmlAttributeNames makes the attributes' names
// XML names.
void FillRandomTree(Random& r, TxmlNode& root, bool XmlAttributeNames = false)
{
    std::vector<std::pair<TxmlNode*, int>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [parent, depth] = pending.back();
        pending.pop_back();
        const int children = depth >= 5 ? 0 : r.Below(5);
        for (int i = 0; i < children; ++i) {
            if (r.OneIn(10)) {
                TxmlNode* comment = parent->Add();
                comment->SetNodeType(xnComment);
                comment->Value();
                comment->SetValue(RandomBytes(r, 'a', 'z', 1, 8) + " & <" + RandomBytes(r, 'a', 'z', 1, 8));
                continue;
            }
            const bool nameless = r.OneIn(12);
            TxmlNode* n = parent->Add(nameless ? QByteArray() : RandomName(r, true));
            const int attributes = (nameless ? 1 : 0) + r.Below(3);
            for (int k = 0; k < attributes; ++k) // every byte, NUL included, through the lossless codec
                n->SetValues(XmlAttributeNames ? RandomXmlName(r) : RandomName(r, false),
                             AnsiToWide(RandomBytes(r, -128, 127, 0, 10)));
            n->Value();
            if (r.OneIn(2))
                n->SetValue(RandomText(r));
            pending.emplace_back(n, depth + 1);
        }
    }
}

} // namespace

TEST(XmlFuzz, AnyInputReadsAndSavesStably)
{
    Random r(20240315);
    for (int round = 0; round < 3000; ++round) {
        const QByteArray input = round % 4 == 3 ? RandomBytes(r, -128, 127, 0, 200) : RandomMarkup(r);
        auto first = ParseXml(input);
        const QByteArray saved = SaveXml(*first);
        auto second = ParseXml(saved);
        const QByteArray savedAgain = SaveXml(*second);
        ASSERT_EQ(savedAgain, saved) << "input: " << input.toHex().constData();
        ASSERT_EQ(DumpXml(*ParseXml(savedAgain)), DumpXml(*second)) << input.toHex().constData();
    }
}

TEST(XmlFuzz, GeneratedTreesRoundTrip)
{
    Random r(7);
    for (int round = 0; round < 400; ++round) {
        TxmlNode root;
        FillRandomTree(r, root);
        const QByteArray text = SaveXml(root);
        auto back = ParseXml(text);
        ASSERT_GE(back->Count(), 1);
        back->Delete(0); // the fixed comment line
        ASSERT_EQ(DumpXml(*back), DumpXml(root)) << text.toHex().constData();
        ASSERT_EQ(SaveXml(*back), text);
    }
}

TEST(XmlFuzz, DeepNestingReadsWithoutRecursion)
{
    const int depth = 100000;
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open.append(i % 1000 == 0 ? "<a k=1>&amp; " : "<a>");
        close.append("</a>");
    }
    for (const QByteArray& text : {open, open + close, open + "</unknown>" + open}) {
        auto root = ParseXml(text);
        int levels = 0;
        for (const TxmlNode* n = root.get(); n->Count() > 0; n = n->Nodes(n->Count() - 1))
            ++levels;
        EXPECT_EQ(levels, depth);
        EXPECT_EQ(root->Nodes(0)->Valid(), text.endsWith("</a>"));
        EXPECT_TRUE(root->Check());
    }
}

// A tree the program writes reads back without a report of damage. Names holding "<" are left out: the
// writer keeps them, but no file of the program has them and the reader takes them for a tag left open.
// Attribute names are XML names, as in every file of the program: the writer keeps any name that reads
// back, but a start tag with another is not XML, which the reader reports as damage.
TEST(XmlFuzz, WrittenTreesReadCleanly)
{
    Random r(11);
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        TxmlNode root;
        FillRandomTree(r, *root.Add("top"), true);
        const QByteArray text = SaveXml(root);
        bool openInName = false;
        std::vector<const TxmlNode*> pending{&root};
        while (!pending.empty() && !openInName) {
            const TxmlNode* n = pending.back();
            pending.pop_back();
            openInName = n->Name().contains('<');
            if (const TStrAttrHash* attr = n->Attributes())
                for (int i = 0; i < attr->Count(); ++i)
                    openInName = openInName || attr->Items(i).Name.contains('<');
            for (int i = 0; i < n->Count(); ++i)
                pending.push_back(n->Nodes(i));
        }
        if (openInName)
            continue;
        ++checked;
        QString damage;
        ParseXml(text, nullptr, &damage);
        ASSERT_EQ(damage, QString()) << text.toHex().constData();
    }
    EXPECT_GT(checked, 100);
}
