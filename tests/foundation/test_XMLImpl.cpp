/*
 * Tests the interface views over XML nodes. TXMLNodeWrap::Create wraps a TxmlNode in a shared
 * IXMLNodePtr, each lookup returns a new view of the same node, and NodeOfInterface unwraps a view
 * back to its node. Covered are path lookup that creates missing elements, text conversion to the
 * node's byte strings, boolean and integer attribute forms, and the attribute list. Child edits,
 * sibling swaps, reparenting, copying and file loading are covered too. A view whose node was
 * freed, by a view or by the tree itself, must throw EStaleNode.
 */
#include "XMLImpl.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Copies the text because QBuffer needs a mutable array, then parses it and takes ownership of the
// root.
std::unique_ptr<TxmlNode> Parse(const QByteArray& Text)
{
    QByteArray data = Text;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TxmlParser parser;
    parser.LoadFromStream(buffer);
    return parser.ReleaseRoot();
}

// Unwraps a view to its TxmlNode; a null view gives null.
TxmlNode* NodeOf(const IXMLNodePtr& Node)
{
    return NodeOfInterface(Node);
}

// Returns the names of the direct children, in order.
QStringList ChildNames(const IXMLNodePtr& Node)
{
    QStringList names;
    for (int i = 0; i < Node->Count(); ++i)
        names << Node->GetNode(i)->GetName();
    return names;
}

} // namespace

TEST(XMLNodeView, EveryResultIsANewViewOfTheSameNode)
{
    // Empty input still gives a root, which the path below names "Root".
    auto tree = Parse(QByteArray());
    const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
    // Doubled and trailing backslashes are skipped, and the missing a and b are created, giving
    // the path Root\a\b.
    const IXMLNodePtr b = root->GetNodeByName(QStringLiteral("a\\\\b\\"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetPath(), QStringLiteral("Root\\a\\b"));
    // The same path finds the created node instead of adding another, so root keeps one child.
    EXPECT_EQ(NodeOf(root->GetNodeByName(QStringLiteral("a\\b"))), NodeOf(b)); // found, not made again
    EXPECT_EQ(root->Count(), 1);

    // Each GetParent returns a distinct view object, but both wrap the same node; a root has no
    // parent.
    const IXMLNodePtr p1 = b->GetParent();
    const IXMLNodePtr p2 = b->GetParent();
    EXPECT_NE(p1, p2);
    EXPECT_EQ(NodeOf(p1), NodeOf(p2));
    EXPECT_FALSE(root->GetParent());

    // FindNode with an empty name yields the node itself as a new view.
    const IXMLNodePtr self = b->FindNode(QString());
    EXPECT_NE(self, b);
    EXPECT_EQ(NodeOf(self), NodeOf(b));

    // A view hands out the same attribute view each time, while another view of the same node has
    // its own.
    EXPECT_EQ(b->GetAttr(), b->GetAttr());
    EXPECT_NE(b->GetAttr(), self->GetAttr());

    // An empty name and an index equal to Count give null; a negative index throws.
    EXPECT_FALSE(root->GetNodeByName(QString()));
    EXPECT_FALSE(root->GetNode(root->Count()));
    EXPECT_THROW(root->GetNode(-1), EListError);
    // Wrapping null gives a null view, and unwrapping null gives null.
    EXPECT_FALSE(TXMLNodeWrap::Create(nullptr));
    EXPECT_EQ(NodeOfInterface(nullptr), nullptr);
}

TEST(XMLNodeView, TextCrossesTheCodecLosslessly)
{
    auto tree = std::make_unique<TxmlNode>();
    const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
    // The node keeps the name as the encoded bytes of the given text.
    const IXMLNodePtr n = root->Add(QStringLiteral("Größe"));
    EXPECT_EQ(NodeOf(n)->Name(), QByteArray("Gr\xc3\xb6\xc3\x9f"
                                            "e"));
    // Bytes set on the node directly come back unchanged through GetName and WideToAnsi, and
    // writing the name back through the view leaves those bytes as they were.
    NodeOf(n)->SetName(QByteArray("bad\xff"));
    EXPECT_EQ(WideToAnsi(n->GetName()), QByteArray("bad\xff"));
    n->SetName(n->GetName());
    EXPECT_EQ(NodeOf(n)->Name(), QByteArray("bad\xff"));
    // Attribute names match in any case, and a non-ASCII value reads back unchanged.
    n->SetValues(QStringLiteral("ATTR"), QStringLiteral("€ 1"));
    EXPECT_EQ(n->GetValues(QStringLiteral("attr")), QStringLiteral("€ 1"));
    n->SetName(QStringLiteral("Größe"));
    // IsName ignores case for non-ASCII letters too, but does not equate ß with ss.
    EXPECT_TRUE(n->IsName(QStringLiteral("GRÖßE")));
    EXPECT_FALSE(n->IsName(QStringLiteral("Grosse")));
}

TEST(XMLNodeView, BooleanAndIntegerForms)
{
    auto tree = std::make_unique<TxmlNode>();
    const IXMLNodePtr n = TXMLNodeWrap::Create(tree.get())->Add(QStringLiteral("n"));
    // Booleans are written as "True" and "False".
    n->SetValueBool(QStringLiteral("b"), true);
    EXPECT_EQ(n->GetValues(QStringLiteral("b")), QStringLiteral("True"));
    EXPECT_TRUE(n->GetValueBool(QStringLiteral("b")));
    n->SetValueBool(QStringLiteral("b"), false);
    EXPECT_EQ(n->GetValues(QStringLiteral("b")), QStringLiteral("False"));

    // Reading accepts "true" in any case and "1"; every other text in the table reads false,
    // including "-1", "yes" and empty, and so does a missing attribute.
    const struct {
        const char16_t* text;
        bool value;
    } bools[] = {{u"TRUE", true}, {u"tRuE", true}, {u"1", true}, {u"yes", false},   {u"-1", false},
                 {u"0", false},   {u"2", false},   {u"", false}, {u"truee", false}, {u"False", false}};
    for (const auto& c : bools) {
        n->SetValues(QStringLiteral("b"), QString::fromUtf16(c.text));
        EXPECT_EQ(n->GetValueBool(QStringLiteral("b")), c.value) << QString::fromUtf16(c.text).toStdString();
    }
    EXPECT_FALSE(n->GetValueBool(QStringLiteral("missing")));

    // Integers read the "$" hexadecimal form, so "$1F" gives 31; text that is not a whole number
    // reads 0.
    n->SetValueInt(QStringLiteral("i"), -5);
    EXPECT_EQ(n->GetValues(QStringLiteral("i")), QStringLiteral("-5"));
    EXPECT_EQ(n->GetValueInt(QStringLiteral("i")), -5);
    n->SetValues(QStringLiteral("i"), QStringLiteral("$1F"));
    EXPECT_EQ(n->GetValueInt(QStringLiteral("i")), 31);
    n->SetValues(QStringLiteral("i"), QStringLiteral("12a"));
    EXPECT_EQ(n->GetValueInt(QStringLiteral("i")), 0);
}

TEST(XMLNodeView, AttributeListReadsStoredTextUntilTheNodeIsPrepared)
{
    // The stored value keeps its spaces and the &amp; entity until GetValue prepares the node.
    auto tree = Parse("<a x=\" p&amp;q \" y=\"2\" />");
    const IXMLNodePtr a = TXMLNodeWrap::Create(tree.get())->GetNode(0);
    const IAttributeListPtr attr = a->GetAttr();
    ASSERT_EQ(attr->Count(), 2);
    // Before preparation, GetItem shows name=raw value.
    EXPECT_EQ(attr->GetItem(0), QStringLiteral("x= p&amp;q "));
    EXPECT_EQ(attr->GetName(1), QStringLiteral("y"));
    // GetValue matches the name in any case and returns the trimmed, unescaped value. From then on
    // the items show the prepared text, and GetText escapes the ampersand again and quotes each
    // value.
    EXPECT_EQ(attr->GetValue(QStringLiteral("X")), QStringLiteral("p&q"));
    EXPECT_EQ(attr->GetItem(0), QStringLiteral("x=p&q"));
    EXPECT_EQ(attr->GetText(), QStringLiteral("x=\"p&amp;q\" y=\"2\""));
    // Indexes outside 0..Count-1 throw EListError.
    EXPECT_THROW(attr->GetItem(2), EListError);
    EXPECT_THROW(attr->GetName(-1), EListError);

    // Add with no name gives a child with no attributes: an empty list, empty text, and a throw on
    // index 0.
    const IXMLNodePtr bare = a->Add();
    EXPECT_EQ(bare->GetAttr()->Count(), 0);
    EXPECT_EQ(bare->GetAttr()->GetText(), QString());
    EXPECT_THROW(bare->GetAttr()->GetItem(0), EListError);
}

TEST(XMLNodeView, UnsettledOperationsFailWithTheirOwnMessages)
{
    auto tree = std::make_unique<TxmlNode>();
    const IXMLNodePtr n = TXMLNodeWrap::Create(tree.get());
    // Sort and attribute SetText each throw an Exception, with messages that differ in case.
    try {
        n->Sort(QStringLiteral("x"), false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("not implemented"));
    }
    try {
        n->GetAttr()->SetText(QStringLiteral("x=\"1\""));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Not implemented"));
    }
}

TEST(XMLNodeView, ChildEditsAndLookups)
{
    auto tree = std::make_unique<TxmlNode>();
    const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
    // Two children named item in different case sit around "other"; the third carries id 7.
    root->Add(QStringLiteral("item"));
    root->Add(QStringLiteral("other"));
    root->Add(QStringLiteral("ITEM"))->SetValues(QStringLiteral("id"), QStringLiteral("7"));
    int index = -1;
    // FindNode resumes after the index it is given: from -1 it finds 0, from 0 it finds 2, and
    // from 2 it fails and leaves the index at 2.
    EXPECT_EQ(NodeOf(root->FindNode(QStringLiteral("Item"), index)), tree->Nodes(0));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(NodeOf(root->FindNode(QStringLiteral("Item"), index)), tree->Nodes(2));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(root->FindNode(QStringLiteral("Item"), index));
    EXPECT_EQ(index, 2);

    // GetNodeByAttr matches both the element name and the attribute value, finding the third
    // child.
    EXPECT_EQ(NodeOf(root->GetNodeByAttr(QStringLiteral("item"), QStringLiteral("id"), QStringLiteral("7"))),
              tree->Nodes(2));
    // A miss appends a bare element each time.
    for (int round = 1; round <= 2; ++round) {
        const IXMLNodePtr made =
            root->GetNodeByAttr(QStringLiteral("item"), QStringLiteral("id"), QStringLiteral("8"));
        // Each miss appends one bare child, so Count goes to 4 and then 5.
        EXPECT_EQ(root->Count(), 3 + round);
        EXPECT_EQ(made->GetName(), QStringLiteral("item"));
        EXPECT_EQ(made->GetAttr()->Count(), 0);
    }
    // FindNodeByAttr only searches and returns null on a miss.
    EXPECT_FALSE(root->FindNodeByAttr(QStringLiteral("item"), QStringLiteral("id"), QStringLiteral("9")));

    root->Delete(QStringLiteral("ITEM")); // the first match only
    // Deleting "ITEM" removed the first case-insensitive match, the "item" at index 0.
    EXPECT_EQ(ChildNames(root), (QStringList{"other", "ITEM", "item", "item"}));
    // An unknown name deletes nothing. Delete(0) then removes "other", leaving three children, so
    // index 3 throws.
    root->Delete(QStringLiteral("none"));
    root->Delete(0);
    EXPECT_THROW(root->Delete(3), EListError);
    // Insert at 1 adds an unnamed child, bringing the count back to 4.
    EXPECT_EQ(root->Insert(1)->GetName(), QString());
    EXPECT_EQ(root->Count(), 4);
    root->Clear();
    EXPECT_EQ(root->Count(), 0);
}

TEST(XMLNodeView, SwapExchangesSiblingsOrChangesNothing)
{
    const struct {
        int a, b;
        const char* expected;
    } cases[] = {{0, 3, "dbca"}, {3, 0, "dbca"}, {1, 2, "acbd"}, {2, 2, "abcd"}};
    for (const auto& c : cases) {
        auto tree = Parse("<a/><b/><c/><d/>");
        const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
        root->GetNode(c.a)->Swap(root->GetNode(c.b));
        EXPECT_EQ(ChildNames(root).join(QString()), QLatin1String(c.expected)) << c.a << "," << c.b;
    }

    // x is a grandchild. Swapping it with a top-level node or with null, or swapping the root,
    // throws EListError and leaves the tree unchanged.
    auto tree = Parse("<a><x/></a><b/>");
    const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
    const IXMLNodePtr x = root->GetNodeByName(QStringLiteral("a\\x"));
    EXPECT_THROW(root->GetNode(1)->Swap(x), EListError);
    EXPECT_THROW(x->Swap(nullptr), EListError);
    EXPECT_THROW(root->Swap(root->GetNode(0)), EListError); // a root has no siblings
    EXPECT_EQ(ChildNames(root), (QStringList{"a", "b"}));
    EXPECT_EQ(NodeOf(x->GetParent()), tree->Nodes(0));
}

TEST(XMLNodeView, ParentsCopiesAndRetargeting)
{
    auto tree = Parse("<a v=\"1\"><k/></a><b/>");
    const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
    const IXMLNodePtr a = root->GetNode(0);
    const IXMLNodePtr b = root->GetNode(1);
    // SetParent moves k from a into b.
    a->GetNode(0)->SetParent(b);
    EXPECT_EQ(a->Count(), 0);
    EXPECT_EQ(b->GetNode(0)->GetName(), QStringLiteral("k"));
    // Moving a to null or putting the root under a throws, and the root view still wraps the
    // original tree.
    EXPECT_THROW(a->SetParent(nullptr), Exception);
    EXPECT_THROW(root->SetParent(a), Exception); // a root would get a second owner
    EXPECT_EQ(NodeOf(root), tree.get());

    // CopyNode appends a copy of a, with its attribute, under b.
    b->CopyNode(a, true);
    EXPECT_EQ(b->FindNode(QStringLiteral("a"))->GetValues(QStringLiteral("v")), QStringLiteral("1"));

    // Retargeting a view also retargets the attribute view it hands out from then on.
    const IXMLNodePtr view = TXMLNodeWrap::Create(NodeOf(b));
    EXPECT_EQ(view->GetAttr()->Count(), 0);
    // The cast reaches the wrapper interface, whose Set_TXMLNode points this view at a's node.
    std::dynamic_pointer_cast<IXMLNodeWrapper>(view)->Set_TXMLNode(a);
    EXPECT_EQ(NodeOf(view), NodeOf(a));
    EXPECT_EQ(view->GetAttr()->GetValue(QStringLiteral("v")), QStringLiteral("1"));
}

TEST(XMLNodeView, ViewsOfFreedNodesThrowInsteadOfDangling)
{
    using Op = std::function<void(const IXMLNodePtr& Parent, const IXMLNodePtr& Victim)>;
    const struct {
        const char* name;
        Op free;
    } cases[] = {
        {"Remove", [](const IXMLNodePtr&, const IXMLNodePtr& v) { v->Remove(); }},
        {"Delete by index", [](const IXMLNodePtr& r, const IXMLNodePtr&) { r->Delete(0); }},
        {"Delete by name", [](const IXMLNodePtr& r, const IXMLNodePtr&) { r->Delete(QStringLiteral("A")); }},
        {"Clear", [](const IXMLNodePtr& r, const IXMLNodePtr&) { r->Clear(); }},
        {"Remove through another view",
         [](const IXMLNodePtr& r, const IXMLNodePtr&) { r->FindNode(QStringLiteral("a"))->Remove(); }},
    };
    for (const auto& c : cases) {
        auto tree = Parse("<p><a x=\"1\"><b/></a></p><keep/>");
        const IXMLNodePtr p = TXMLNodeWrap::Create(tree.get())->GetNode(0);
        const IXMLNodePtr a = p->GetNode(0);
        const IXMLNodePtr b = a->GetNode(0);
        const IAttributeListPtr attr = a->GetAttr();
        c.free(p, a);
        // Every view into the freed subtree throws EStaleNode, including unwrapping b and copying
        // from a, while the sibling keep is untouched.
        EXPECT_EQ(p->Count(), 0) << c.name;
        EXPECT_THROW(a->GetName(), EStaleNode) << c.name;
        EXPECT_THROW(b->Count(), EStaleNode) << c.name;
        EXPECT_THROW(attr->Count(), EStaleNode) << c.name;
        EXPECT_THROW(NodeOfInterface(b), EStaleNode) << c.name;
        EXPECT_THROW(p->CopyNode(a, false), EStaleNode) << c.name;
        EXPECT_TRUE(tree->FindNode("keep")) << c.name;
    }

    // Views going away leave the tree alone; a root's Remove leaves it with its owner.
    auto tree = Parse("<a x=\"1\"><b/></a>");
    {
        const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
        root->GetNode(0)->GetAttr();
        // Remove on a root view does not free the tree, and its child remains.
        root->Remove();
        EXPECT_EQ(root->Count(), 1);
    }
    // After the views go out of scope, the tree still holds a with its attribute and child.
    ASSERT_EQ(tree->Count(), 1);
    EXPECT_EQ(tree->Nodes(0)->GetValues("x"), QStringLiteral("1"));
    EXPECT_EQ(tree->Nodes(0)->Count(), 1);
}

// Nodes freed by the tree itself, not through a view: each node marks its own views dead as it goes, so an
// old view neither reads freed memory nor takes over a new node made at the same address.
TEST(XMLNodeView, ViewsOfNodesFreedByTheTreeThrow)
{
    using Op = std::function<void(std::unique_ptr<TxmlNode> & Tree)>;
    const struct {
        const char* name;
        Op free;
    } cases[] = {
        {"Delete", [](std::unique_ptr<TxmlNode>& t) { t->Nodes(0)->Delete(0); }},
        {"Remove", [](std::unique_ptr<TxmlNode>& t) { t->Nodes(0)->Nodes(0)->Remove(); }},
        {"Clear", [](std::unique_ptr<TxmlNode>& t) { t->Nodes(0)->Clear(); }},
        {"destructor of the node", [](std::unique_ptr<TxmlNode>& t) { delete t->Nodes(0)->Nodes(0); }},
        {"destructor of the tree", [](std::unique_ptr<TxmlNode>& t) { t.reset(); }},
        {"load over the tree",
         [](std::unique_ptr<TxmlNode>& t) {
             QByteArray data("<p><new/></p>");
             QBuffer buffer(&data);
             buffer.open(QIODevice::ReadOnly);
             // A parser built over the existing tree loads into it, freeing the nodes it held.
             TxmlParser(t.get()).LoadFromStream(buffer);
         }},
    };
    for (const auto& c : cases) {
        auto tree = Parse("<p><a x=\"1\"><b/></a></p>");
        // The raw address of a is kept only to compare against the addresses of new nodes.
        TxmlNode* oldA = tree->Nodes(0)->Nodes(0);
        const IXMLNodePtr a = TXMLNodeWrap::Create(oldA);
        const IXMLNodePtr b = a->GetNode(0);
        const IAttributeListPtr attr = a->GetAttr();
        c.free(tree);
        // New nodes at once, as many as it takes for the allocator to hand out the freed places again.
        auto other = std::make_unique<TxmlNode>();
        bool reused = false;
        // Up to 64 nodes with x=2 are added until one lands at oldA's address; the checks hold
        // either way, and the message notes when the address was reused.
        for (int i = 0; i < 64 && !reused; ++i) {
            TxmlNode* n = other->Add("n");
            n->SetValues("x", QStringLiteral("2"));
            reused = n == oldA;
        }
        EXPECT_THROW(NodeOfInterface(a), EStaleNode) << c.name << (reused ? ", address reused" : "");
        EXPECT_THROW(NodeOfInterface(b), EStaleNode) << c.name;
        EXPECT_THROW(a->GetName(), EStaleNode) << c.name;
        EXPECT_THROW(attr->GetValue(QStringLiteral("x")), EStaleNode) << c.name;
        // A view made now of the node that took the place is a view of that node.
        const IXMLNodePtr fresh = TXMLNodeWrap::Create(other->Nodes(other->Count() - 1));
        EXPECT_EQ(fresh->GetValues(QStringLiteral("x")), QStringLiteral("2")) << c.name;
    }
}

TEST(XMLNodeView, FilesThroughTheView)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("n.xml"));
    auto tree = std::make_unique<TxmlNode>();
    const IXMLNodePtr root = TXMLNodeWrap::Create(tree.get());
    root->Add(QStringLiteral("a"))->SetValues(QStringLiteral("v"), QStringLiteral("x&y"));
    // The saved file holds the ampersand value that is read back as "x&y" below.
    root->SaveToFile(file);

    auto other = std::make_unique<TxmlNode>();
    const IXMLNodePtr target = TXMLNodeWrap::Create(other.get());
    const IXMLNodePtr old = target->Add(QStringLiteral("old"));
    // Loading a missing file leaves the existing child and its view working.
    target->LoadFromFile(dir.filePath(QStringLiteral("missing.xml")));
    EXPECT_EQ(old->GetName(), QStringLiteral("old")); // a missing file changes nothing
    // Loading a real file replaces the children, so the old view becomes stale.
    target->LoadFromFile(file);
    EXPECT_THROW(old->GetName(), EStaleNode);
    EXPECT_EQ(target->FindNode(QStringLiteral("a"))->GetValues(QStringLiteral("v")), QStringLiteral("x&y"));

    target->FindNode(QStringLiteral("a"))->Remove();
    // With a removed, AddFile brings the element back from the saved file.
    target->AddFile(file, QString());
    EXPECT_EQ(target->FindNode(QStringLiteral("a"))->GetValues(QStringLiteral("v")), QStringLiteral("x&y"));
}
