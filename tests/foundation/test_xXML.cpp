// The XML node tree: structure, lookups, attributes, preparation, copying and merging.
#include "Exceptions.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

TEST(XmlAttrHash, OrderDuplicatesAndCopies)
{
    TStrAttrHash h;
    h.Add("Name", "a");
    h.Add("name", "b");
    h.Put("NAME", "c");
    h.Put("other", "d");
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.Get("nAmE"), "c");
    EXPECT_EQ(h.Items(1).Value, "b");
    EXPECT_EQ(h.IndexOf("OTHER"), 2);
    EXPECT_EQ(h.IndexOf("missing"), -1);
    EXPECT_EQ(h.Get("missing"), "");
    EXPECT_THROW(h.Items(3), EListError);
    EXPECT_THROW(h.Items(-1), EListError);
    TStrAttrHash copy;
    copy.Add("x", "y");
    copy.Assign(h);
    ASSERT_EQ(copy.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.Items(i).Name, h.Items(i).Name);
        EXPECT_EQ(copy.Items(i).Value, h.Items(i).Value);
    }
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
}

TEST(XmlTree, NameLookupsIgnoreCase)
{
    TxmlNode root;
    root.SetName("Root");
    TxmlNode* servers = root.Add("servers");
    TxmlNode* s1 = servers->Add("server");
    servers->Add("other");
    TxmlNode* s2 = servers->Add("Server");
    s1->SetValues("Class", "x");
    TxmlNode* umlaut = root.Add("\xc3\x84rger"); // "Ärger"

    EXPECT_EQ(root.FindNode("SERVERS"), servers);
    EXPECT_EQ(root.Find("Servers"), servers);
    EXPECT_EQ(root.FindNode("\xc3\xa4RGER"), umlaut);          // case folding beyond ASCII
    EXPECT_EQ(root.FindNode(Bytes("servers\0junk")), servers); // names compare up to a NUL
    EXPECT_EQ(root.FindNode("serv"), nullptr);
    EXPECT_EQ(root.FindNode(""), &root);
    EXPECT_TRUE(s2->IsName("SERVER"));
    EXPECT_EQ(s1->GetValues("class"), "x");
    EXPECT_TRUE(s1->ValueExists("CLASS"));
    EXPECT_FALSE(s2->ValueExists("class"));

    int index = -1;
    std::vector<TxmlNode*> found;
    while (TxmlNode* n = servers->FindNode("SERVER", index))
        found.push_back(n);
    EXPECT_EQ(found, (std::vector<TxmlNode*>{s1, s2}));
    EXPECT_EQ(index, 2);

    std::shared_ptr<IxmlNodeList> list = servers->List("server");
    servers->Add("server"); // the list is a snapshot
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetNode(1), s2);
    EXPECT_THROW(list->GetNode(2), EListError);

    EXPECT_EQ(s1->Path(), "Root\\servers\\server");
    EXPECT_EQ(root.Path(), "Root");
}

TEST(XmlTree, OpenAndPathLookups)
{
    TxmlNode root;
    EXPECT_EQ(root.OpenNode(""), &root);
    TxmlNode* a = root.OpenNode("a");
    EXPECT_FALSE(a->Valid());
    EXPECT_EQ(root.OpenNode("A"), a);

    EXPECT_EQ(root.GetNode(""), nullptr);
    EXPECT_EQ(root.GetNode("\\\\"), nullptr);
    TxmlNode* b = root.GetNode("a\\\\b\\");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Valid());
    EXPECT_EQ(b->Parent(), a);
    EXPECT_EQ(root.GetNode("\\A\\B"), b);
    EXPECT_EQ(root.Count(), 1);
    EXPECT_EQ(a->Count(), 1);
}

TEST(XmlTree, AttributeSearches)
{
    auto root = ParseXml("<menu>"
                         "<Item Name=\"Open\" id=\"1\"/>"
                         "<Item Name=\"O&amp;pen\" id=\"2\"/>"
                         "<item Name=\"Save\" id=\"3\" k=\"v\"/>"
                         "<other Name=\"x\"><deep Name=\"t\" id=\"4\"/></other>"
                         "<other2><Item Name=\"t\" id=\"5\"/></other2>"
                         "</menu>");
    TxmlNode* menu = root->FindNode("menu");
    auto id = [](const TxmlNode* n) { return n ? n->GetValues("id") : QString("none"); };

    // Ampersands are stripped on both sides, names and values fold A-Z only.
    EXPECT_EQ(id(menu->FindNodeByAttr("item", "NAME", "&Open")), "1");
    EXPECT_EQ(id(menu->FindNodeByAttr("ITEM", "name", "o&pen")), "1");
    EXPECT_EQ(id(menu->FindNodeByAttr("", "name", "save")), "3");
    EXPECT_EQ(id(menu->FindNodeByAttr("Item", "name", "nothing")), "none");
    // The path search strips nothing.
    EXPECT_EQ(id(root->GetNodeAttr("menu\\item", "name", "&Open")), "none");
    EXPECT_EQ(id(root->GetNodeAttr("menu\\item", "name", "O&pen")), "2");
    EXPECT_EQ(id(root->GetNodeAttr("menu\\item", "name", "SAVE")), "3");
    EXPECT_EQ(id(root->GetNodeAttr("nothing\\item", "name", "SAVE")), "none");
    // A value with line breaks adds conditions; a condition list matches every line.
    EXPECT_EQ(id(menu->FindNodeByAttr2("item", "name", "save\r\nk=V")), "3");
    EXPECT_EQ(id(menu->FindNodeByAttr2("item", "name", "save\nk=w")), "none");
    EXPECT_EQ(id(menu->FindNode("item", "name=save\nid=3")), "3");
    EXPECT_EQ(id(menu->FindNode("item", "name=save\nid=4")), "none");
    // A level's children are tried before the search goes below the first of them.
    EXPECT_EQ(id(menu->FindNodeByAttrRecursive("", "name", "t")), "4");
    EXPECT_EQ(id(menu->FindNodeByAttrRecursive("item", "name", "t")), "5");
    // The text match folds only A-Z.
    TxmlNode n;
    n.Add("x")->SetValues("v", QString::fromUtf8("\xc3\x84"));
    EXPECT_EQ(n.FindNodeByAttr("x", "v", QString::fromUtf8("\xc3\xa4")), nullptr);
    EXPECT_NE(n.FindNodeByAttr("X", "V", QString::fromUtf8("\xc3\x84")), nullptr);
}

TEST(XmlTree, PreparationUnescapesAndTrimsOnce)
{
    TxmlNode root;
    TxmlNode* raw = root.Add("a");
    raw->SetValue("  a &amp; b  "); // not prepared yet: counts as file text
    EXPECT_EQ(raw->Value(), "a & b");
    raw->SetValue(" x &amp; "); // prepared now: stored as given
    EXPECT_EQ(raw->Value(), " x &amp; ");

    TxmlNode* attr = root.Add("b");
    attr->SetValues("v", " a &amp; b ");
    EXPECT_EQ(attr->GetValues("v"), " a &amp; b ");

    auto read = ParseXml("<e a=\" y \" b=\"&#32;x\">&#32;x</e>");
    TxmlNode* e = read->Nodes(0);
    EXPECT_EQ(e->Attributes()->Items(0).Value, " y "); // stored as read until first access
    EXPECT_EQ(e->GetValues("a"), "y");
    EXPECT_EQ(e->GetValues("b"), " x"); // attributes: trimmed, then unescaped
    EXPECT_EQ(e->Value(), "x");         // text: unescaped, then trimmed
    EXPECT_EQ(e->Attributes()->Items(0).Value, "y");
}

TEST(XmlTree, StructuralEdits)
{
    TxmlNode root;
    TxmlNode* a = root.Add("a");
    TxmlNode* b = root.Add("Item");
    TxmlNode* c = root.Add("item");
    TxmlNode* d = root.Add("ITEM");
    EXPECT_TRUE(root.Valid());
    EXPECT_FALSE(a->Valid());
    EXPECT_TRUE(root.Add()->Valid());
    root.Delete(4);

    EXPECT_EQ(d->Index(true), 2);
    EXPECT_EQ(d->Index(false), 3);
    EXPECT_EQ(root.Index(false), -1);
    EXPECT_EQ(a->GetNextSibling(), b);
    EXPECT_EQ(a->GetPrevSibling(), nullptr);
    EXPECT_EQ(d->GetNextSibling(), nullptr);
    EXPECT_EQ(root.GetNextSibling(), nullptr);
    EXPECT_EQ(root.Nodes(4), nullptr);
    EXPECT_THROW(root.Nodes(-1), EListError);

    TxmlNode* ins = root.Insert(1);
    EXPECT_TRUE(ins->Valid());
    EXPECT_EQ(root.Nodes(1), ins);
    EXPECT_THROW(root.Insert(6), EListError);
    root.Move(1, 4);
    EXPECT_EQ(root.Nodes(4), ins);
    EXPECT_EQ(root.Nodes(1), b);
    EXPECT_THROW(root.Move(0, 5), EListError);
    EXPECT_THROW(root.Delete(5), EListError);

    root.Delete("ITEM"); // the first match only
    EXPECT_EQ(root.Nodes(1), c);
    TxmlNode other;
    TxmlNode* foreign = other.Add("x");
    root.Delete(foreign); // not a child: nothing
    EXPECT_EQ(other.Count(), 1);
    root.Delete(c);
    EXPECT_EQ(root.Count(), 3);
    d->Remove();
    EXPECT_EQ(DumpXml(root), "a <>");

    // Moving keeps the subtree and puts the node last.
    TxmlNode* x = a->Add("x");
    x->Add("y");
    x->SetParent(&root);
    EXPECT_EQ(DumpXml(root), "a <> x(y)");
    EXPECT_EQ(root.Add(a), a); // already a child: stays where it is
    EXPECT_EQ(root.Nodes(0), a);
    TxmlNode* moved = other.Add(x);
    EXPECT_EQ(moved->Parent(), &other);
    EXPECT_EQ(DumpXml(other), "x x(y)");

    // A root joins a tree only by handing over its ownership.
    auto lone = std::make_unique<TxmlNode>();
    lone->SetName("lone");
    TxmlNode* joined = root.Add(std::move(lone));
    EXPECT_EQ(joined->Parent(), &root);
    EXPECT_TRUE(root.Check());
    root.Clear();
    EXPECT_EQ(root.Count(), 0);
}

TEST(XmlTree, FaultyEditsAreRefused)
{
    TxmlNode root;
    TxmlNode* a = root.Add("a");
    TxmlNode* b = a->Add("b");
    TxmlNode* c = b->Add("c");
    const QByteArray before = DumpXml(root);

    EXPECT_THROW(a->SetParent(a), EAssertionFailed);
    EXPECT_THROW(a->SetParent(c), EAssertionFailed);
    EXPECT_THROW(c->Add(a), EAssertionFailed);
    EXPECT_THROW(b->Add(b), EAssertionFailed);
    EXPECT_THROW(a->SetParent(nullptr), EAssertionFailed);
    TxmlNode other;
    EXPECT_THROW(a->Add(&other), EAssertionFailed); // a root has an owner already
    EXPECT_THROW(a->Add(static_cast<TxmlNode*>(nullptr)), EAssertionFailed);
    EXPECT_EQ(DumpXml(root), before);

    // A root's Remove leaves it to its owner; deleting a child directly takes it out of its parent.
    root.Remove();
    EXPECT_EQ(root.Count(), 1);
    delete b;
    EXPECT_EQ(a->Count(), 0);
    EXPECT_EQ(DumpXml(root), "a");
}

TEST(XmlTree, AssignCopiesTheSourceFirst)
{
    auto src = ParseXml("<s k=\"&amp;v\">text<c x=\"1\"><d/></c><!-- note --></s>");
    TxmlNode* s = src->Nodes(0);
    TxmlNode target;
    target.SetValues("own", "kept?");
    target.Add("gone");
    target.Assign(s);
    EXPECT_EQ(target.Name(), "s");
    EXPECT_EQ(target.Value(), "text");
    EXPECT_EQ(target.GetValues("k"), "&v");
    EXPECT_FALSE(target.ValueExists("own"));
    EXPECT_EQ(DumpXml(target), "c{x=1}(d) #'note'");
    EXPECT_EQ(target.Nodes(1)->NodeType(), xnComment); // a copied comment stays a comment

    // A source without attributes leaves this node's own.
    TxmlNode keeps;
    keeps.SetValues("own", "1");
    TxmlNode bare;
    bare.SetName("bare");
    keeps.Assign(&bare);
    EXPECT_EQ(keeps.GetValues("own"), "1");
    EXPECT_EQ(keeps.Name(), "bare");

    // From itself: nothing changes, the children are the same nodes.
    TxmlNode* first = target.Nodes(0);
    target.Assign(&target);
    EXPECT_EQ(target.Nodes(0), first);
    EXPECT_EQ(DumpXml(target), "c{x=1}(d) #'note'");

    // From its own descendant, which the clearing frees.
    target.Assign(target.FindNode("c"));
    EXPECT_EQ(target.Name(), "c");
    EXPECT_EQ(target.GetValues("x"), "1");
    EXPECT_EQ(DumpXml(target), "d");

    // From its own ancestor.
    TxmlNode top;
    top.SetName("top");
    TxmlNode* mid = top.Add("mid");
    mid->Add("leaf");
    mid->Assign(&top);
    EXPECT_EQ(DumpXml(top), "top(mid(leaf))");
}

TEST(XmlTree, CopyNodeMatchesByNameAttribute)
{
    auto src = ParseXml("<list><Item>one</Item><Item>two</Item><Item>three</Item></list>"
                        "<cfg><opt Name=\"a\">1</opt><opt Name=\"b\" v=\"x\">2</opt></cfg>");
    TxmlNode target;
    target.CopyNode(src->FindNode("list"), true);
    EXPECT_EQ(DumpXml(target), "list(Item='three')");

    auto existing = ParseXml("<cfg><opt Name=\"b\" old=\"y\">old</opt></cfg>");
    existing->CopyNode(src.get(), false);
    EXPECT_EQ(DumpXml(*existing), "cfg(opt{Name=b,v=x}='2' opt{Name=a}='1') list(Item='three')");

    // Copying into its own branch works from the source as it was.
    TxmlNode self;
    self.Add("a")->Add("b");
    self.CopyNode(&self, false);
    EXPECT_EQ(DumpXml(self), "a(b)");
    TxmlNode* a = self.FindNode("a");
    a->CopyNode(&self, true); // the nameless copy reuses a's first child
    EXPECT_EQ(DumpXml(self), "a(b(a(b)))");
}

TEST(XmlTree, MergeOverlaysAndMovesTheRest)
{
    auto target = ParseXml("<a id=\"1\"><x/></a><b/>");
    auto incoming = ParseXml("<a id=\"1\"><y/></a><c/><a id=\"2\"/>");
    target->Merge(incoming.get(), "");
    EXPECT_EQ(DumpXml(*target), "a{id=1}(x y) b c a{id=2}");
    EXPECT_EQ(DumpXml(*incoming), "a{id=1}");

    // With an attribute name only that attribute decides, ampersands stripped; names too.
    auto t2 = ParseXml("<m Name=\"&amp;File\" extra=\"1\"/>");
    auto in2 = ParseXml("<M name=\"file\"><sub/></M>");
    t2->Merge(in2.get(), "Name");
    EXPECT_EQ(DumpXml(*t2), "m{Name=&File,extra=1}(sub)");
    t2->Merge(nullptr, "");

    // Merging its own branch takes a copy and leaves the source alone.
    TxmlNode tree;
    TxmlNode* p = tree.Add("p");
    p->Add("q");
    tree.Merge(p, "");
    EXPECT_EQ(DumpXml(tree), "p(q) q");
    p->Merge(&tree, "");
    EXPECT_EQ(DumpXml(tree), "p(q p(q)) q");
    tree.Merge(&tree, "");
    EXPECT_EQ(DumpXml(tree), "p(q p(q)) q");
}

TEST(XmlTree, DeepTreesNeedNoDeepStack)
{
    // A million levels are walked and destroyed without recursion.
    {
        TxmlNode root;
        TxmlNode* n = &root;
        for (int i = 0; i < 1000000; ++i)
            n = n->Add("d");
        EXPECT_TRUE(root.Check());
    }
    // Copying, merging and searching walk deep trees iteratively as well.
    const int depth = 100000;
    TxmlNode a, b;
    TxmlNode* na = &a;
    TxmlNode* nb = &b;
    for (int i = 0; i < depth; ++i) {
        na = na->Add("d");
        nb = nb->Add("d");
    }
    na->SetValues("Name", "deepest");
    nb->SetValues("Name", "Deepest");
    nb->Add("extra");
    a.Merge(&b, "Name");
    EXPECT_EQ(na->Count(), 1);
    TxmlNode copy;
    copy.Assign(&a);
    TxmlNode copied;
    copied.CopyNode(&a, false);
    TxmlNode* found = copy.FindNodeByAttrRecursive("d", "Name", "deepest");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Nodes(0)->Name(), "extra");
    EXPECT_EQ(found->Path().count('\\'), depth);
    EXPECT_NE(copied.FindNodeByAttrRecursive("", "name", "DEEPEST"), nullptr);
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
}
