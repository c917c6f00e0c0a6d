/*
 * Exercises the XML-backed key/value store TXMLIni through its IXMLIni interface with GoogleTest:
 * key navigation, value encoding and parsing, lists, keys chosen by attribute, moving and clearing
 * keys, bookmarks and stale nodes, flushing to files and streams, and second views over one
 * document. Each test seeds XML into the fixture's temporary folder, builds a store over it, and
 * then drives that one store through a sequence of calls, so each step depends on the current key
 * and the elements that earlier steps left behind. NodeOf reaches the TxmlNode behind an interface
 * node, so tests can check the tree directly instead of only through the store. Store failures are
 * expected as EIniFailure carrying the generic message.
 */
#include "XMLIni.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh QTemporaryDir, removed with the fixture, so files written by one test
// never reach another.
class XMLIniTest : public ::testing::Test {
protected:
    QString Path(const QString& Name) const { return FDir.filePath(Name); }

    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on even
    // if the write failed; the QFile closes at scope end, so the bytes are on disk before a store
    // reads them.
    void WriteFile(const QString& Name, const QByteArray& Text) const
    {
        QFile f(Path(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Text);
    }

    QByteArray ReadFile(const QString& Name) const
    {
        QFile f(Path(Name));
        // A marker text instead of an empty array keeps a missing file distinguishable from an
        // empty one in comparisons.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // A store on a file holding Text.
    IXMLIniPtr Store(const QByteArray& Text, const QString& Name = QStringLiteral("s.xml"))
    {
        // The file is written before the store is constructed, so the store loads exactly Text.
        WriteFile(Name, Text);
        return std::make_shared<TXMLIni>(Path(Name));
    }

    // Holds the folder for the fixture's whole lifetime; Path resolves every test file name inside
    // it.
    QTemporaryDir FDir;
};

// Turning a null node into a fixed marker lets table rows compare "no current key" as a plain
// string.
QString PathOf(const IXMLNodePtr& Node)
{
    return Node ? Node->GetPath() : QStringLiteral("<none>");
}

// Exposes the TxmlNode behind an interface node, so tests can count children and read raw
// attributes.
TxmlNode* NodeOf(const IXMLNodePtr& Node)
{
    return NodeOfInterface(Node);
}

// Owner, group and other bits (the "user" bits only repeat what applies to the running user).
constexpr int AccessBits = 0x7077;

// The store's failure: the generic error, never the inner message.
#define EXPECT_INI_FAILS(statement) EXPECT_THROW(statement, EIniFailure)

} // namespace

// Starts from an empty file, so the document has a root but no elements.
TEST_F(XMLIniTest, KeyWalks)
{
    const IXMLIniPtr ini = Store("");
    // Without create a missing path fails and leaves no current key.
    EXPECT_FALSE(ini->OpenKey(QStringLiteral("a\\b"), false, -1));
    EXPECT_FALSE(ini->GetCurrent());
    EXPECT_EQ(ini->SectionCount(), 0);
    // Value reads need an open key, so this throws rather than returning the default.
    EXPECT_INI_FAILS(ini->ReadBool(QStringLiteral("x"), true));
    // A leading backslash resolves against the current key; with none open the store throws
    // instead of returning false.
    EXPECT_INI_FAILS(ini->OpenKey(QStringLiteral("\\a"), true, -1)); // relative, but no key is open

    // Rows run in order on the same store, so a relative row resolves against the key the previous
    // row left; the first row also shows that doubled and trailing backslashes add no levels.
    const struct {
        const char16_t* key;
        bool create;
        bool result;
        const char* current;
    } walks[] = {
        {u"a\\\\b\\", true, true, "Root\\a\\b"},
        {u"a\\b", false, true, "Root\\a\\b"},
        {u"\\c", true, true, "Root\\a\\b\\c"}, // relative to the current key
        {u"\\", false, true, "Root\\a\\b\\c"}, // stays
        {u"c", true, true, "Root\\c"},         // a top-level key
        {u"A\\B", false, true, "Root\\a\\b"},  // names ignore case
        {u"", false, true, "Root"},            // the root: no values there
        {u"a\\zz", false, false, "<none>"},
    };
    for (const auto& w : walks) {
        const QString key = QString::fromUtf16(w.key);
        // The key text is streamed with each failure so a broken row can be told apart.
        EXPECT_EQ(ini->OpenKey(key, w.create, -1), w.result) << key.toStdString();
        EXPECT_EQ(PathOf(ini->GetCurrent()), QLatin1String(w.current)) << key.toStdString();
    }
    // Only "a" and "c" were created at top level; the failed last row added nothing.
    EXPECT_EQ(NodeOf(ini->GetRoot())->Count(), 2);

    // Index: the last name is looked for after that position.
    ini->OpenKey(QString(), false, -1);
    // Root children are now a, c, a at positions 0, 1, 2.
    NodeOf(ini->GetRoot())->Add("a");
    // With index 0 the search starts after position 0: c at 1 does not match, so the second "a" at
    // 2 is opened, not the first.
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("a"), false, 0));
    EXPECT_EQ(NodeOf(ini->GetCurrent()), NodeOf(ini->GetRoot())->Nodes(2));

    // Unlike OpenKey, FindKey moves to the deepest element found even when the full path is
    // missing.
    EXPECT_TRUE(ini->FindKey(QStringLiteral("a\\b\\c")));
    EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root\\a\\b\\c"));
    EXPECT_FALSE(ini->FindKey(QStringLiteral("a\\x\\y")));
    EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root\\a")); // the deepest element found
    // No segment matches, so the current key falls back to the root itself.
    EXPECT_FALSE(ini->FindKey(QStringLiteral("nothing")));
    EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root"));
}

TEST_F(XMLIniTest, OneElementWhateverTheCaseOfItsName)
{
    const IXMLIniPtr ini = Store("<desktop a=\"1\" />");
    // The upper-case name still finds the lower-case element.
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("DESKTOP"), false, -1));
    ini->WriteString(QStringLiteral("b"), QStringLiteral("2"));
    // With create set, the existing element is reused instead of a second one being added, as the
    // count of 1 below shows.
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("Desktop"), true, -1));
    // Attribute names also ignore case: "A" overwrites "a", leaving two attributes, a and b.
    ini->WriteString(QStringLiteral("A"), QStringLiteral("3"));
    EXPECT_EQ(NodeOf(ini->GetRoot())->Count(), 1);
    EXPECT_EQ(ini->SectionCount(), 2);
    EXPECT_EQ(ini->ReadString(QStringLiteral("a"), QString()), QStringLiteral("3"));
}

TEST_F(XMLIniTest, ValueForms)
{
    const IXMLIniPtr ini = Store("<k />");
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("k"), false, -1));
    TxmlNode* k = NodeOf(ini->GetCurrent());
    // Reads the raw attribute text, bypassing the store's parsing, so the stored form itself is
    // checked.
    const auto stored = [&](const char* name) { return k->GetValues(name); };

    ini->WriteBool(QStringLiteral("b"), true);
    EXPECT_EQ(stored("b"), QStringLiteral("True"));
    ini->WriteBool(QStringLiteral("b"), false);
    EXPECT_EQ(stored("b"), QStringLiteral("False"));
    ini->WriteInteger(QStringLiteral("i"), -5);
    EXPECT_EQ(stored("i"), QStringLiteral("-5"));
    ini->WriteRect(QStringLiteral("r"), {1, 2, 3, 4});
    // Rectangles and points are stored as bracketed comma lists.
    EXPECT_EQ(stored("r"), QStringLiteral("[1,2,3,4]"));
    ini->WritePoint(QStringLiteral("p"), {5, -6});
    EXPECT_EQ(stored("p"), QStringLiteral("[5,-6]"));
    ini->WriteString(QStringLiteral("s"), QStringLiteral("a \"b\" & <c>"));
    // Quotes, ampersands and angle brackets come back unchanged.
    EXPECT_EQ(ini->ReadString(QStringLiteral("s"), QStringLiteral("d")), QStringLiteral("a \"b\" & <c>"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("missing"), QStringLiteral("d")), QStringLiteral("d"));

    // Booleans read true only for "1" or a case-insensitive "true" and fall back to the default
    // for empty or missing text; any other text, "yes" or "-1" alike, reads false. Integers fall
    // back to 7 on text that does not parse, and "$1F" reads as hexadecimal 31.
    const struct {
        const char16_t* text; // nullptr: the attribute is missing
        bool asBool;          // default true
        int asInt;            // default 7
    } texts[] = {
        {u"TRUE", true, 7}, {u"1", true, 1}, {u"yes", false, 7}, {u"0", false, 0},   {u"False", false, 7},
        {u"-1", false, -1}, {u"", true, 7},  {nullptr, true, 7}, {u"12a", false, 7}, {u"$1F", false, 31},
    };
    for (const auto& t : texts) {
        // The missing case clears every attribute of k, including the values written above; the
        // later tables set their own attributes again.
        if (t.text)
            k->SetValues("v", QString::fromUtf16(t.text));
        else
            k->Attributes()->Clear();
        const std::string label = t.text ? QString::fromUtf16(t.text).toStdString() : "(missing)";
        EXPECT_EQ(ini->ReadBool(QStringLiteral("v"), true), t.asBool) << label;
        EXPECT_EQ(ini->ReadInteger(QStringLiteral("v"), 7), t.asInt) << label;
    }

    // Parts that cannot be parsed keep the matching part of def.
    const TRect def{10, 20, 30, 40};
    const struct {
        const char16_t* text;
        TRect rect;
    } rects[] = {
        {u"(1,2,3,4)", {1, 2, 3, 4}},
        {u"{ 1, 2 ,3,4]", {1, 2, 3, 4}},
        // The one rectangle reader of the program takes a part only when a comma follows it (the fourth
        // excepted), so two numbers set Left alone.
        {u"[1,2]", {1, 20, 30, 40}},
        {u"[1,x,3,4]", {1, 20, 3, 4}},
        {u"1,2,3,4,5", {1, 2, 3, 40}},
        {u"", {10, 20, 30, 40}},
        {u"12345678901,2,3,4", {1234567890, 2, 3, 4}},
    };
    for (const auto& r : rects) {
        k->SetValues("r", QString::fromUtf16(r.text));
        EXPECT_EQ(ini->ReadRect(QStringLiteral("r"), def), r.rect)
            << QString::fromUtf16(r.text).toStdString();
    }

    const struct {
        const char16_t* text;
        TPoint point;
    } points[] = {{u"[5,-6]", {5, -6}}, {u"5,-6", {5, -6}}, {u"", {8, 9}}, {u"[x,3]", {8, 3}}};
    for (const auto& p : points) {
        k->SetValues("p", QString::fromUtf16(p.text));
        EXPECT_EQ(ini->ReadPoint(QStringLiteral("p"), {8, 9}), p.point)
            << QString::fromUtf16(p.text).toStdString();
    }

    // The ordinal picks from the semicolon list: index 1 stores "green".
    ini->WriteOrdValues(QStringLiteral("o"), QStringLiteral("red;green;blue"), 1);
    EXPECT_EQ(stored("o"), QStringLiteral("green"));
    EXPECT_EQ(ini->ReadOrdValue(QStringLiteral("o"), QStringLiteral("red;green;blue"), 9), 1u);
    // A missing attribute returns the given default 9 rather than an index.
    EXPECT_EQ(ini->ReadOrdValue(QStringLiteral("none"), QStringLiteral("red;green;blue"), 9), 9u);
}

TEST_F(XMLIniTest, ValueOperationsNeedAKeyBelowTheRoot)
{
    using Op = std::function<void(IXMLIni&)>;
    // Every one of these must throw both at the root and with no current key.
    const Op ops[] = {
        [](IXMLIni& i) { i.WriteString("n", "v"); },
        [](IXMLIni& i) { i.ReadString("n", "v"); },
        [](IXMLIni& i) { i.WriteInteger("n", 1); },
        [](IXMLIni& i) { i.ReadInteger("n", 1); },
        [](IXMLIni& i) { i.WriteBool("n", true); },
        [](IXMLIni& i) { i.ReadBool("n", true); },
        [](IXMLIni& i) { i.WriteRect("n", {}); },
        [](IXMLIni& i) { i.ReadRect("n", {}); },
        [](IXMLIni& i) { i.WritePoint("n", {}); },
        [](IXMLIni& i) { i.ReadPoint("n", {}); },
        [](IXMLIni& i) { i.WriteOrdValues("n", "a,b", 1); },
        [](IXMLIni& i) { i.SectionClear(); },
        [](IXMLIni& i) { i.SectionDelete(); },
    };
    // The seed has a declaration, an attribute and a child, so the later checks can show the
    // failed calls changed nothing.
    const QByteArray text = "<?xml version=\"1.0\"?>\r\n<a x=\"1\">\r\n  <b />\r\n</a>\r\n";
    const IXMLIniPtr ini = Store(text);
    for (const bool atRoot : {true, false}) {
        int n = 0;
        for (const Op& op : ops) {
            // The current key is reset before each operation, so every call starts from the same
            // state.
            if (atRoot)
                ini->OpenKey(QString(), false, -1);
            else
                ini->OpenKey(QStringLiteral("missing"), false, -1);
            try {
                op(*ini);
                ADD_FAILURE() << "operation " << n << " did not fail";
            } catch (const EIniFailure& e) {
                // Comparing with a default-constructed EIniFailure checks that the generic message
                // is passed out, not an inner one.
                EXPECT_EQ(e.Message(), EIniFailure().Message());
            }
            ++n;
        }
    }
    // After all the failures the document still flushes, and a keeps x="1" and its single child.
    EXPECT_TRUE(ini->Flush());
    ini->OpenKey(QStringLiteral("a"), false, -1);
    EXPECT_EQ(ini->ReadString(QStringLiteral("x"), QString()), QStringLiteral("1"));
    EXPECT_EQ(NodeOf(ini->GetCurrent())->Count(), 1);

    // Lists and ordinal reads accept the root, but not a missing key.
    ini->OpenKey(QString(), false, -1);
    // Unlike the value operations above, lists work at the root.
    ini->WriteList(QStringLiteral("top"), QStringLiteral("x"), 0);
    EXPECT_EQ(ini->ReadList(QStringLiteral("top")), QStringLiteral("x"));
    // At the root a missing ordinal value gives the default.
    EXPECT_EQ(ini->ReadOrdValue(QStringLiteral("n"), QStringLiteral("a,b"), 4), 4u);
    ini->OpenKey(QStringLiteral("missing"), false, -1);
    EXPECT_INI_FAILS(ini->WriteList(QStringLiteral("top"), QStringLiteral("y"), 0));
    EXPECT_INI_FAILS(ini->ReadList(QStringLiteral("top")));
    EXPECT_INI_FAILS(ini->ReadOrdValue(QStringLiteral("n"), QStringLiteral("a,b"), 4));
    EXPECT_INI_FAILS(ini->AddItem(QStringLiteral("x")));
    EXPECT_INI_FAILS(ini->Sort(QStringLiteral("x")));
    // The failed calls leave the store passing its Check.
    EXPECT_TRUE(ini->Check());
}

TEST_F(XMLIniTest, Lists)
{
    const IXMLIniPtr ini = Store("<k />");
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("k"), false, -1));
    const struct {
        int limit;
        QStringList items;
    } limits[] = {{1, {"a", "b"}}, {0, {"a", "b", "c"}}, {-1, {"a", "b", "c"}}, {7, {"a", "b", "c"}}};
    for (const auto& l : limits) {
        // CRLF and bare LF both end a line, and the trailing line break adds no empty item.
        ini->WriteList(QStringLiteral("L"), QStringLiteral("a\r\nb\nc\r\n"), l.limit);
        // The list is a child element named after the list, holding one Item element per line.
        const TxmlNode* list = NodeOf(ini->GetCurrent())->FindNode("L");
        QStringList items;
        for (int i = 0; i < list->Count(); ++i) {
            EXPECT_EQ(list->Nodes(i)->Name(), QByteArray("Item"));
            // Item values are byte text, converted with AnsiToWide for comparison.
            items << AnsiToWide(list->Nodes(i)->Value());
        }
        EXPECT_EQ(items, l.items) << l.limit;
    }
    EXPECT_EQ(NodeOf(ini->GetCurrent())->Count(), 1); // one list element, rewritten
    // The list name is matched ignoring case; items come back joined by CRLF with no trailing
    // break.
    EXPECT_EQ(ini->ReadList(QStringLiteral("l")), QStringLiteral("a\r\nb\r\nc"));
    EXPECT_EQ(ini->ReadList(QStringLiteral("none")), QString());

    // Lines come back as written, through memory and through the file.
    ini->WriteList(QStringLiteral("L"), QStringLiteral("R&D\r<tag> \"q\""), 0);
    EXPECT_EQ(ini->ReadList(QStringLiteral("L")), QStringLiteral("R&D\r\n<tag> \"q\""));
    ASSERT_TRUE(ini->Flush());
    // A second store on the flushed file shows the same lines survive serialization and reloading.
    const IXMLIniPtr again = std::make_shared<TXMLIni>(Path(QStringLiteral("s.xml")));
    ASSERT_TRUE(again->OpenKey(QStringLiteral("k"), false, -1));
    EXPECT_EQ(again->ReadList(QStringLiteral("L")), QStringLiteral("R&D\r\n<tag> \"q\""));

    EXPECT_INI_FAILS(ini->WriteList(QString(), QStringLiteral("x"), 0)); // would replace the key's subkeys
    // The refused write leaves k's single child in place.
    EXPECT_EQ(NodeOf(ini->GetCurrent())->Count(), 1);
}

TEST_F(XMLIniTest, KeysByAttribute)
{
    const IXMLIniPtr ini = Store("<servers><server name=\"a\" /><server name=\"b\" /></servers>");
    // The selector is "name=value" text, and the value is compared ignoring case, so "B" finds the
    // element with name "b".
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("servers\\server"), QStringLiteral("name=B"), false));
    EXPECT_EQ(ini->ReadString(QStringLiteral("name"), QString()), QStringLiteral("b"));
    // No match means failure with no current key, as with a missing path.
    EXPECT_FALSE(ini->OpenKey(QStringLiteral("servers\\server"), QStringLiteral("name=c"), false));
    EXPECT_FALSE(ini->GetCurrent());

    // Creating makes the missing path and an element that the same lookup finds again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(
            ini->OpenKey(QStringLiteral("new\\x\\server"), QStringLiteral("name=c=d\r\nport=1"), true));
        EXPECT_EQ(ini->ReadString(QStringLiteral("name"), QString()), QStringLiteral("c=d"));
        EXPECT_EQ(ini->ReadString(QStringLiteral("port"), QString()), QStringLiteral("1"));
    }
    ASSERT_TRUE(ini->FindKey(QStringLiteral("new\\x")));
    EXPECT_EQ(NodeOf(ini->GetCurrent())->Count(), 1);
    // Creating under the existing path adds a third server beside a and b.
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("servers\\server"), QStringLiteral("name=c"), true));
    ASSERT_TRUE(ini->FindKey(QStringLiteral("servers")));
    EXPECT_EQ(NodeOf(ini->GetCurrent())->Count(), 3);
    // A relative path is refused by this overload even though "servers" is open.
    EXPECT_INI_FAILS(ini->OpenKey(QStringLiteral("\\server"), QStringLiteral("name=z"), true));
}

TEST_F(XMLIniTest, MoveKey)
{
    const IXMLIniPtr ini = Store("<a><x v=\"1\"><c /></x></a><b />");
    // The content now bears the destination's name; the result is the emptied element, named as the source.
    const IXMLNodePtr moved = ini->MoveKey(QStringLiteral("a\\x"), QStringLiteral("a\\y"));
    // The returned node is the source element, now the current key, with no attributes and no
    // children.
    EXPECT_EQ(PathOf(moved), QStringLiteral("Root\\a\\x"));
    EXPECT_EQ(NodeOf(moved), NodeOf(ini->GetCurrent()));
    EXPECT_EQ(ini->SectionCount(), 0);
    EXPECT_EQ(NodeOf(moved)->Count(), 0);
    ASSERT_TRUE(ini->FindKey(QStringLiteral("a\\y")));
    EXPECT_EQ(ini->ReadString(QStringLiteral("v"), QString()), QStringLiteral("1"));
    EXPECT_TRUE(ini->FindKey(QStringLiteral("a\\y\\c")));

    // Under different parents the content stays under the source's parent with the destination's name.
    ini->MoveKey(QStringLiteral("a\\y"), QStringLiteral("b\\z"));
    EXPECT_TRUE(ini->FindKey(QStringLiteral("a\\z\\c")));
    EXPECT_TRUE(ini->FindKey(QStringLiteral("a\\y")));
    EXPECT_FALSE(ini->FindKey(QStringLiteral("b\\z")));

    // A destination above the source, the source itself or the root fails and frees nothing.
    const char16_t* refused[][2] = {{u"a\\z\\c", u"a"}, {u"a\\z", u"a\\z"}, {u"", u"a"}, {u"a\\z", u""}};
    for (const auto& r : refused) {
        EXPECT_INI_FAILS(ini->MoveKey(QString::fromUtf16(r[0]), QString::fromUtf16(r[1])));
        // After each refusal the content and its child are still where they were.
        EXPECT_TRUE(ini->FindKey(QStringLiteral("a\\z\\c")));
        ASSERT_TRUE(ini->FindKey(QStringLiteral("a\\z")));
        EXPECT_EQ(ini->ReadString(QStringLiteral("v"), QString()), QStringLiteral("1"));
    }
}

TEST_F(XMLIniTest, SectionsAndStaleNodes)
{
    const IXMLIniPtr ini = Store("<a x=\"1\" y=\"2\"><b /></a><c />");
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("a\\b"), false, -1));
    // Kept to check below that clearing the parent makes this interface node stale.
    const IXMLNodePtr b = ini->GetKeyNode();
    const int mark = ini->GetBookmark();
    // The same key gives the same bookmark on repeated calls.
    EXPECT_EQ(ini->GetBookmark(), mark);
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("a"), false, -1));
    const int markA = ini->GetBookmark();
    EXPECT_NE(markA, mark);
    // SectionCount counts the current key's attributes: x and y.
    EXPECT_EQ(ini->SectionCount(), 2);
    ini->SetBookmark(mark);
    EXPECT_EQ(NodeOf(ini->GetCurrent()), NodeOf(b));

    ini->SetBookmark(markA);
    // SectionClear removes the attributes and the child b but keeps a as the current key.
    ini->SectionClear();
    EXPECT_EQ(ini->SectionCount(), 0);
    EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root\\a"));
    // Interface nodes of removed elements throw EStaleNode instead of reaching freed data.
    EXPECT_THROW(b->GetName(), EStaleNode);
    EXPECT_INI_FAILS(ini->SetBookmark(mark));
    EXPECT_INI_FAILS(ini->SetKeyNode(b));
    EXPECT_INI_FAILS(ini->SetBookmark(12345));

    // Removing the current key through a view leaves the store with a key it refuses to use.
    const IXMLNodePtr a = ini->GetKeyNode();
    // Removing a through its interface node leaves the store's current key pointing at an element
    // no longer in the tree.
    a->Remove();
    EXPECT_INI_FAILS(ini->WriteString(QStringLiteral("n"), QStringLiteral("v")));
    EXPECT_EQ(ini->SectionCount(), 0);
    EXPECT_INI_FAILS(ini->SetBookmark(markA));

    ASSERT_TRUE(ini->OpenKey(QStringLiteral("c"), false, -1));
    // SectionDelete removes c itself and leaves no current key.
    ini->SectionDelete();
    EXPECT_FALSE(ini->GetCurrent());
    EXPECT_FALSE(ini->FindKey(QStringLiteral("c")));
    // Bookmark 0 stands for no current key, both when set and when read back.
    ini->SetBookmark(0);
    EXPECT_FALSE(ini->GetKeyNode());
    EXPECT_EQ(ini->GetBookmark(), 0);

    // A node of another document is never taken as a key or a root.
    const IXMLIniPtr other = Store("<z />", QStringLiteral("other.xml"));
    // Nodes from another document and a null root are refused.
    EXPECT_INI_FAILS(ini->SetKeyNode(other->GetRoot()->GetNode(0)));
    EXPECT_INI_FAILS(ini->SetRoot(other->GetRoot()));
    EXPECT_INI_FAILS(ini->SetRoot(nullptr));
    ini->OpenKey(QStringLiteral("new"), true, -1);
    // A node of the store's own document is accepted as the key.
    ini->SetKeyNode(ini->GetRoot()->GetNodeByName(QStringLiteral("new")));
    EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root\\new"));
}

TEST_F(XMLIniTest, RootCanMoveWithinTheDocument)
{
    const IXMLIniPtr ini = Store("<outer><inner v=\"1\" /></outer>");
    // Paths now resolve below outer, so outer itself can no longer be opened by name.
    ini->SetRoot(ini->GetRoot()->GetNodeByName(QStringLiteral("outer")));
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("inner"), false, -1));
    EXPECT_EQ(ini->ReadString(QStringLiteral("v"), QString()), QStringLiteral("1"));
    ini->WriteString(QStringLiteral("w"), QStringLiteral("2"));
    EXPECT_FALSE(ini->OpenKey(QStringLiteral("outer"), false, -1));
    ASSERT_TRUE(ini->Flush()); // the whole document, not only the part below the new root
    // Nested elements are indented further in the written text.
    EXPECT_TRUE(ReadFile(QStringLiteral("s.xml")).contains("<outer>\r\n    <inner v=\"1\" w=\"2\" />"));
}

TEST_F(XMLIniTest, FlushWritesTheWholeDocumentOrReportsFailure)
{
    const IXMLIniPtr ini = Store("<a x=\"1\" />");
    const QByteArray before = ReadFile(QStringLiteral("s.xml"));
    ini->OpenKey(QStringLiteral("a"), false, -1);
    ini->WriteString(QStringLiteral("x"), QStringLiteral("2"));

    // A read-only store reports failure on Flush and leaves the file untouched.
    ini->SetReadOnly(true);
    EXPECT_TRUE(ini->GetReadOnly());
    EXPECT_FALSE(ini->Flush());
    EXPECT_EQ(ReadFile(QStringLiteral("s.xml")), before);
    ini->SetReadOnly(false);
    ASSERT_TRUE(ini->Flush());
    // The written file starts with the declaration and a comment line, uses CRLF, and indents the
    // top element by two spaces.
    EXPECT_EQ(ReadFile(QStringLiteral("s.xml")),
              QByteArray("<?xml version=\"1.0\"?>\r\n<!-- created by Bracklin XML package -->\r\n"
                         "  <a x=\"2\" />\r\n"));

    // Missing folders are made private to the user; so is the file.
    const QString deep = Path(QStringLiteral("one/two/d.xml"));
    // Neither folder exists yet; creating a key gives Flush something to write.
    const IXMLIniPtr fresh = std::make_shared<TXMLIni>(deep);
    fresh->OpenKey(QStringLiteral("k"), true, -1);
    ASSERT_TRUE(fresh->Flush());
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    for (const char* folder : {"one", "one/two"}) {
        // Masking with AccessBits drops the user bits, so only owner, group and other are
        // compared.
        EXPECT_EQ(QFileInfo(Path(QLatin1String(folder))).permissions() & AccessBits, owner | QFile::ExeOwner)
            << folder;
    }
    EXPECT_EQ(QFileInfo(deep).permissions() & AccessBits, owner);

    // A regular file where a folder must go (permissions do not stop root), a name without a folder.
    WriteFile(QStringLiteral("plain"), "x");
    const IXMLIniPtr blocked = std::make_shared<TXMLIni>(Path(QStringLiteral("plain/sub/b.xml")));
    // "plain" is a file, so the folder cannot be made and Flush reports false.
    EXPECT_FALSE(blocked->Flush());
    const IXMLIniPtr bare = std::make_shared<TXMLIni>(QStringLiteral("bare-name.xml"));
    EXPECT_FALSE(bare->Flush());
    // A name with no folder fails without creating the file in the working folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("bare-name.xml")));
}

TEST_F(XMLIniTest, FileNameChangesAndRelease)
{
    {
        const IXMLIniPtr ini = Store("<a x=\"1\" />");
        ini->OpenKey(QStringLiteral("a"), false, -1);
        ini->WriteString(QStringLiteral("x"), QStringLiteral("lost"));
    }
    // The store is released at scope end without a flush, so "lost" never reaches the file.
    EXPECT_TRUE(ReadFile(QStringLiteral("s.xml")).contains("x=\"1\"")); // releasing never writes

    // Writing the same name flushes without reading the file again; so does Reload.
    const IXMLIniPtr ini = std::make_shared<TXMLIni>(Path(QStringLiteral("s.xml")));
    ini->OpenKey(QStringLiteral("a"), false, -1);
    for (const bool reload : {false, true}) {
        // The file is replaced on disk each round, so the checks below show the memory document
        // was written over it and not reloaded.
        WriteFile(QStringLiteral("s.xml"), "<other />");
        if (reload)
            ini->Reload();
        else
            ini->SetFileName(ini->GetFileName());
        EXPECT_TRUE(ReadFile(QStringLiteral("s.xml")).contains("<a x=\"1\" />"));
        EXPECT_FALSE(ReadFile(QStringLiteral("s.xml")).contains("other"));
        // The current key survives both calls.
        EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root\\a"));
    }

    // A new name: the old file gets the changes, the new one is loaded and its root is current.
    WriteFile(QStringLiteral("t.xml"), "<t />");
    // Kept to show that switching files makes nodes of the old document stale.
    const IXMLNodePtr oldKey = ini->GetKeyNode();
    ini->WriteString(QStringLiteral("x"), QStringLiteral("3"));
    ini->SetFileName(Path(QStringLiteral("t.xml")));
    // The old file receives the pending change before the new file is loaded.
    EXPECT_TRUE(ReadFile(QStringLiteral("s.xml")).contains("x=\"3\""));
    EXPECT_EQ(PathOf(ini->GetCurrent()), QStringLiteral("Root"));
    EXPECT_TRUE(ini->FindKey(QStringLiteral("t")));
    EXPECT_THROW(oldKey->GetName(), EStaleNode);

    // When the old file cannot be written the switch is refused and the changes stay in memory.
    WriteFile(QStringLiteral("plain"), "x");
    // "plain" is a file, so this store can never be flushed to its own path.
    const IXMLIniPtr stuck = std::make_shared<TXMLIni>(Path(QStringLiteral("plain/u.xml")));
    stuck->OpenKey(QStringLiteral("kept"), true, -1);
    EXPECT_INI_FAILS(stuck->SetFileName(Path(QStringLiteral("t.xml"))));
    EXPECT_INI_FAILS(stuck->Reload());
    // The refused switch keeps the old name and the unsaved key in memory.
    EXPECT_EQ(stuck->GetFileName(), Path(QStringLiteral("plain/u.xml")));
    EXPECT_TRUE(stuck->FindKey(QStringLiteral("kept")));
    stuck->SetReadOnly(true); // a read-only store may move on
    stuck->SetFileName(Path(QStringLiteral("t.xml")));
    EXPECT_TRUE(stuck->FindKey(QStringLiteral("t")));
}

TEST_F(XMLIniTest, StoreWithoutDocument)
{
    // An empty name gives a store with no document: navigation throws, Flush reports false and the
    // count is 0.
    const IXMLIniPtr ini = std::make_shared<TXMLIni>(QString());
    EXPECT_FALSE(ini->GetRoot());
    EXPECT_INI_FAILS(ini->OpenKey(QStringLiteral("a"), true, -1));
    EXPECT_INI_FAILS(ini->FindKey(QString()));
    EXPECT_INI_FAILS(ini->Check());
    EXPECT_FALSE(ini->Flush());
    EXPECT_EQ(ini->SectionCount(), 0);
}

TEST_F(XMLIniTest, StreamStore)
{
    // The comment makes the buffer longer than what the store writes back, so a flush that did not
    // truncate would leave old bytes behind.
    QByteArray data = "<!-- a long comment that makes the stored text longer than the document -->"
                      "<k v=\"1\" />";
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    const IXMLIniPtr ini = std::make_shared<TXMLIni>(&buffer);
    EXPECT_EQ(ini->GetFileName(), QString());
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("k"), false, -1));
    ini->WriteString(QStringLiteral("v"), QStringLiteral("2"));
    // Root child 0 is the leading comment; the expected output shows it gone.
    NodeOf(ini->GetRoot())->Delete(0);
    // The device is left at its end, yet the store still writes from the start.
    buffer.seek(buffer.size());
    ASSERT_TRUE(ini->Flush());
    // The second flush gives the same bytes, so earlier output is replaced rather than appended
    // to.
    ASSERT_TRUE(ini->Flush()); // again: the same bytes, not appended
    EXPECT_EQ(data, QByteArray("<?xml version=\"1.0\"?>\r\n<!-- created by Bracklin XML package -->\r\n"
                               "  <k v=\"2\" />\r\n"));

    QFile file(FDir.filePath(QStringLiteral("stream.xml")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("<k />");
    file.seek(0);
    auto onFile = std::make_shared<TXMLIni>(&file);
    ASSERT_TRUE(onFile->Flush());
    file.close();
    // Once the file is closed, Flush reports false instead of writing.
    EXPECT_FALSE(onFile->Flush()); // a closed stream cannot be written
    {
        auto* gone = new QBuffer;
        gone->open(QIODevice::ReadWrite);
        onFile = std::make_shared<TXMLIni>(gone);
        // The device is deleted after the store takes it; the Flush below then reports false.
        delete gone;
    }
    EXPECT_FALSE(onFile->Flush());
}

TEST_F(XMLIniTest, SecondViewSharesTheDocument)
{
    IXMLIniPtr owner = Store("<a />");
    ASSERT_TRUE(owner->OpenKey(QStringLiteral("a"), false, -1));
    // A view shares the owner's document, file name and read-only state but keeps its own current
    // key.
    const IXMLIniPtr view = std::make_shared<TXMLIni>(owner);
    EXPECT_EQ(view->GetFileName(), owner->GetFileName());
    EXPECT_FALSE(view->GetReadOnly());
    EXPECT_EQ(PathOf(view->GetCurrent()), QStringLiteral("Root\\a")); // starts at the owner's key
    view->WriteString(QStringLiteral("v"), QStringLiteral("1"));
    // Writes through the view show up through the owner, since both use the same elements.
    EXPECT_EQ(owner->ReadString(QStringLiteral("v"), QString()), QStringLiteral("1"));
    ASSERT_TRUE(view->OpenKey(QStringLiteral("b"), true, -1)); // its own current key
    EXPECT_EQ(PathOf(owner->GetCurrent()), QStringLiteral("Root\\a"));
    // The owner accepts a node found through the view because both belong to one document.
    owner->SetKeyNode(view->GetKeyNode()); // a node of the shared document
    EXPECT_EQ(PathOf(owner->GetCurrent()), QStringLiteral("Root\\b"));
    owner->OpenKey(QStringLiteral("a"), false, -1);

    owner.reset(); // the view keeps the document alive
    view->WriteString(QStringLiteral("w"), QStringLiteral("2"));
    ASSERT_TRUE(view->Flush());
    EXPECT_TRUE(ReadFile(QStringLiteral("s.xml")).contains("<b w=\"2\" />"));
    // A view needs a store to share, so a null one throws.
    EXPECT_INI_FAILS(std::make_shared<TXMLIni>(IXMLIniPtr()));
}
