// The node tree: structure, attributes, lookups, copying and merging. Reading, writing and the typed values
// are in xXMLReader.cpp, xXMLWriter.cpp and xXMLValues.cpp.
#include "xXML.h"

#include "Exceptions.h"
#include "xXMLText.h"

#include <algorithm>

using namespace xXMLImpl;

namespace {

// Every bounds check in this file ends here, and it never returns; the message carries the
// rejected index, for example "List index out of bounds (-1)".
[[noreturn]] void ListIndexError(qsizetype Index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

// A path of names separated by "\": runs of separators count as one, separators at the ends are ignored.
QList<AnsiString> SplitPath(const AnsiString& Path)
{
    // For example, "\a\\b\" splits into "", "a", "", "b" and "", and only "a" and "b" are kept; a
    // path of separators alone gives an empty list.
    QList<AnsiString> out;
    for (const AnsiString& part : Path.split('\\'))
        if (!part.isEmpty())
            out.append(part);
    return out;
}

// ---- Attribute comparisons ----

bool AttributesMatch(const TxmlNode* Node, const QStringList& Lines)
{
    // Each line is "Name=Value" and every line must hold, so an empty list matches any node. A
    // line without "=" asks for an empty value. A missing attribute reads as empty, so "Name="
    // also matches a node that has no Name at all.
    for (const QString& line : Lines) {
        const qsizetype eq = line.indexOf(u'=');
        const QString name = eq < 0 ? line : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (!TextMatch(StripAmpersands(Node->GetValues(WideToAnsi(name))), StripAmpersands(value)))
            return false;
    }
    return true;
}

// Both nodes without attributes count as equal, because then both pointers are null. With AttrName
// given, only that one attribute is compared, and the counts may differ.
bool AttributesEqual(const TxmlNode* A, const TxmlNode* B, const AnsiString& AttrName)
{
    TStrAttrHash* a = A->Attributes();
    TStrAttrHash* b = B->Attributes();
    if (a == b)
        return true;
    if (!AttrName.isEmpty())
        return TextMatch(StripAmpersands(A->GetValues(AttrName)), StripAmpersands(B->GetValues(AttrName)));
    if (!a || !b || a->Count() != b->Count())
        return false;
    // Attributes() does not prepare, so both nodes are prepared here; without it, raw escaped text
    // would be compared with prepared text.
    A->Value(); // prepares both nodes
    B->Value();
    for (int i = 0; i < a->Count(); ++i) {
        // The lookup takes the first attribute of that name in B, so duplicate names in B are
        // compared only through their first entry.
        const int j = b->IndexOf(a->Items(i).Name);
        if (j < 0 || !TextMatch(StripAmpersands(a->Items(i).Value), StripAmpersands(b->Items(j).Value)))
            return false;
    }
    return true;
}

} // namespace

// ======================================================================================================
// TStrAttrHash

void TStrAttrHash::Clear()
{
    FList.clear();
}

// When the list is full, it grows by 4 up to a capacity of 8, by 16 up to 64, and by a quarter
// beyond that: 0 goes to 4, 8 to 12, 64 to 80 and 100 to 125.
void TStrAttrHash::Add(const AnsiString& AKey, const QString& AValue)
{
    if (FList.size() == FList.capacity()) {
        const size_t cap = FList.capacity();
        FList.reserve(cap + (cap <= 8 ? 4 : cap <= 64 ? 16 : cap / 4));
    }
    FList.push_back({AKey, AValue});
}

// Only the first attribute of that name is replaced; later duplicates keep their values.
void TStrAttrHash::Put(const AnsiString& AKey, const QString& AValue)
{
    const int i = IndexOf(AKey);
    if (i >= 0)
        FList[size_t(i)].Value = AValue;
    else
        Add(AKey, AValue);
}

QString TStrAttrHash::Get(const AnsiString& AKey) const
{
    const int i = IndexOf(AKey);
    return i >= 0 ? FList[size_t(i)].Value : QString();
}

void TStrAttrHash::Assign(const TStrAttrHash& Hash)
{
    if (&Hash == this)
        return;
    // The copy is built aside and swapped in, so the new list has exactly the source's size as its
    // capacity, and the old entries are freed when copy leaves scope.
    std::vector<TAttrRec> copy;
    copy.reserve(Hash.FList.size());
    copy.assign(Hash.FList.begin(), Hash.FList.end());
    FList.swap(copy);
}

int TStrAttrHash::IndexOf(const AnsiString& Name) const
{
    // The key is made once from Name and then matched against each stored name in order; the
    // result is -1 when none matches.
    const TNameKey key(Name);
    for (size_t i = 0; i < FList.size(); ++i)
        if (key.Matches(FList[i].Name))
            return int(i);
    return -1;
}

TAttrRec& TStrAttrHash::Items(int Index)
{
    if (Index < 0 || size_t(Index) >= FList.size())
        ListIndexError(Index);
    return FList[size_t(Index)];
}

const TAttrRec& TStrAttrHash::Items(int Index) const
{
    // The const form reuses the bounds check of the non-const form and changes nothing.
    return const_cast<TStrAttrHash*>(this)->Items(Index);
}

// ======================================================================================================
// TxmlNodeList

TxmlNodeList::TxmlNodeList(const TxmlNode* AParent, const AnsiString& AName)
{
    const TNameKey key(AName);
    // The children are collected once, in their order; later Add or Delete on the parent does not
    // reach the list, although the pointers may then dangle.
    for (const auto& child : AParent->FNodes)
        if (key.Matches(child->FName))
            FList.push_back(child.get());
}

TxmlNode* TxmlNodeList::GetNode(int Index) const
{
    if (Index < 0 || size_t(Index) >= FList.size())
        ListIndexError(Index);
    return FList[size_t(Index)];
}

// ======================================================================================================
// TxmlNode: structure

TxmlNode::TxmlNode() : FValid(true) {}

// A child starts out not Valid. Add() and Insert set the flag afterwards, while Add(Name) and
// copies made by AppendCopy keep it false.
TxmlNode::TxmlNode(TxmlNode* Parent) : FValid(Parent == nullptr) {}

TxmlNode::~TxmlNode()
{
    // The flag is cleared first, so every holder of LivenessToken sees false even when this node
    // is freed as part of a parent's Clear.
    if (FAlive)
        *FAlive = false;
    // Deleted directly while in a tree: leave the parent's list so it never frees this node again.
    if (FParent) {
        auto& siblings = FParent->FNodes;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->get() == this) {
                (void)it->release();
                siblings.erase(it);
                break;
            }
        }
        FParent = nullptr;
    }
    // This node has left its parent by now, so Clear only has to free its own branch.
    Clear();
}

std::shared_ptr<const bool> TxmlNode::LivenessToken() const
{
    // The flag is made on first request, and every later caller shares that same flag.
    if (!FAlive)
        FAlive = std::make_shared<bool>(true);
    return FAlive;
}

void TxmlNode::Clear()
{
    // Iterative, so that a tree of any depth is freed without deep recursion: every node is emptied of
    // its children before it is destroyed.
    std::vector<std::unique_ptr<TxmlNode>> pending;
    // The children leave FNodes at once, so this node shows no children while the branch is being
    // freed.
    pending.swap(FNodes);
    for (auto& n : pending)
        n->FParent = nullptr;
    while (!pending.empty()) {
        std::unique_ptr<TxmlNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->FNodes) {
            c->FParent = nullptr;
            pending.push_back(std::move(c));
        }
        // The moved-out entries are null, and the destructor of n would call Clear on them and
        // dereference each one; emptying the list first leaves n's own Clear nothing to do when n
        // goes out of scope.
        n->FNodes.clear();
    }
}

TxmlNode* TxmlNode::Nodes(int Index) const
{
    if (Index < 0)
        ListIndexError(Index);
    // A negative index raises an error, but an index at or past the end gives nullptr, so a caller
    // can walk the children until nullptr comes back.
    return size_t(Index) < FNodes.size() ? FNodes[size_t(Index)].get() : nullptr;
}

TxmlNode* TxmlNode::AppendOwned(std::unique_ptr<TxmlNode> n)
{
    // The new child goes last among this node's children, and this node owns it from here on.
    n->FParent = this;
    FNodes.push_back(std::move(n));
    return FNodes.back().get();
}

TxmlNode* TxmlNode::Add()
{
    TxmlNode* n = AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(this)));
    n->FValid = true;
    return n;
}

// Unlike Add(), this leaves the new child not Valid.
TxmlNode* TxmlNode::Add(const AnsiString& Name)
{
    TxmlNode* n = AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(this)));
    n->FName = Name;
    return n;
}

TxmlNode* TxmlNode::Add(TxmlNode* n)
{
    KV_ASSERT(n != nullptr, QStringLiteral("No node to add"));
    // When n already belongs to this node, SetParent returns early and n keeps its place instead
    // of moving to the end.
    n->SetParent(this);
    return n;
}

TxmlNode* TxmlNode::Add(std::unique_ptr<TxmlNode> n)
{
    KV_ASSERT(n != nullptr, QStringLiteral("No node to add"));
    KV_ASSERT(n->FParent == nullptr, QStringLiteral("The node to add already has a parent"));
    return AppendOwned(std::move(n));
}

TxmlNode* TxmlNode::Insert(int Index)
{
    // Index may equal Count, which appends the new child.
    if (Index < 0 || size_t(Index) > FNodes.size())
        ListIndexError(Index);
    auto n = std::unique_ptr<TxmlNode>(new TxmlNode(this));
    n->FParent = this;
    n->FValid = true;
    TxmlNode* raw = n.get();
    FNodes.insert(FNodes.begin() + Index, std::move(n));
    return raw;
}

void TxmlNode::Delete(int Index)
{
    if (Index < 0 || size_t(Index) >= FNodes.size())
        ListIndexError(Index);
    // The child is taken out of the list before it is freed, and its parent is cleared, so its
    // destructor does not search this list again; it is freed when n leaves scope.
    std::unique_ptr<TxmlNode> n = std::move(FNodes[size_t(Index)]);
    FNodes.erase(FNodes.begin() + Index);
    n->FParent = nullptr;
}

void TxmlNode::Delete(const AnsiString& Name)
{
    // Only the first child whose name matches is deleted.
    const TNameKey key(Name);
    for (size_t i = 0; i < FNodes.size(); ++i) {
        if (key.Matches(FNodes[i]->FName)) {
            Delete(int(i));
            return;
        }
    }
}

void TxmlNode::Delete(TxmlNode* Node)
{
    // A null node, or a node that belongs to another parent, is ignored.
    if (Node && Node->FParent == this)
        Delete(Node->IndexInParent());
}

void TxmlNode::Remove()
{
    // After this call the object no longer exists, so the caller must not touch it again.
    if (FParent)
        FParent->Delete(IndexInParent()); // frees this node
}

void TxmlNode::Move(int iFrom, int iTo)
{
    const int count = Count();
    // Both indexes are checked against the count before removal, and iTo is the position in the
    // final list: with A B C, Move(0, 2) gives B C A.
    if (iFrom < 0 || iFrom >= count)
        ListIndexError(iFrom);
    if (iTo < 0 || iTo >= count)
        ListIndexError(iTo);
    std::unique_ptr<TxmlNode> n = std::move(FNodes[size_t(iFrom)]);
    FNodes.erase(FNodes.begin() + iFrom);
    FNodes.insert(FNodes.begin() + iTo, std::move(n));
}

int TxmlNode::IndexInParent() const
{
    // FParent is dereferenced without a check, so callers must first make sure the node has a
    // parent.
    const auto& siblings = FParent->FNodes;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return int(i);
    return -1;
}

std::unique_ptr<TxmlNode> TxmlNode::Detach()
{
    // This needs a parent, as IndexInParent does.
    const int i = IndexInParent();
    std::unique_ptr<TxmlNode> self = std::move(FParent->FNodes[size_t(i)]);
    FParent->FNodes.erase(FParent->FNodes.begin() + i);
    FParent = nullptr;
    return self;
}

bool TxmlNode::Contains(const TxmlNode* Node) const
{
    // The walk goes up from Node, so the result is true when Node is this node or lies anywhere
    // below it.
    for (const TxmlNode* n = Node; n; n = n->FParent)
        if (n == this)
            return true;
    return false;
}

void TxmlNode::SetParent(TxmlNode* Value)
{
    if (Value == FParent)
        return;
    // A parentless node belongs to whoever made it, and a node without parent has no owner in the tree:
    // ownership passes only through Add(std::unique_ptr) and Remove/Delete.
    KV_ASSERT(Value != nullptr, QStringLiteral("A node cannot be taken out of its tree without being freed"));
    KV_ASSERT(FParent != nullptr, QStringLiteral("A root node joins a tree only through Add of its owner"));
    KV_ASSERT(!Contains(Value), QStringLiteral("A node cannot be moved below itself"));
    // Detach leaves this node without a parent for a moment, and AppendOwned then hangs it last
    // under Value.
    Value->AppendOwned(Detach());
}

TxmlNode* TxmlNode::GetNextSibling() const
{
    if (!FParent)
        return nullptr;
    // This is a linear search of the parent's list, so walking all siblings this way costs time
    // proportional to the square of their number.
    const size_t i = size_t(IndexInParent()) + 1;
    return i < FParent->FNodes.size() ? FParent->FNodes[i].get() : nullptr;
}

TxmlNode* TxmlNode::GetPrevSibling() const
{
    if (!FParent)
        return nullptr;
    const int i = IndexInParent();
    return i > 0 ? FParent->FNodes[size_t(i - 1)].get() : nullptr;
}

int TxmlNode::Index(bool bSameName) const
{
    if (!FParent)
        return -1;
    if (!bSameName)
        return IndexInParent();
    // This counts the earlier siblings whose name matches this node's name: among children a, b, a
    // and this node named a, the result is 2.
    int same = 0;
    for (const auto& sibling : FParent->FNodes) {
        if (sibling.get() == this)
            break;
        if (TextMatch(sibling->FName, FName))
            ++same;
    }
    return same;
}

bool TxmlNode::IsName(const AnsiString& Name) const
{
    return NameMatch(FName, Name);
}

bool TxmlNode::Check() const
{
    try {
        // Every node is visited with an explicit stack; the result is false only when the walk
        // throws.
        std::vector<const TxmlNode*> pending{this};
        while (!pending.empty()) {
            const TxmlNode* n = pending.back();
            pending.pop_back();
            for (const auto& c : n->FNodes)
                pending.push_back(c.get());
        }
        return true;
    } catch (...) {
        return false;
    }
}

AnsiString TxmlNode::Path() const
{
    std::vector<const AnsiString*> names;
    for (const TxmlNode* n = this; n; n = n->FParent)
        names.push_back(&n->FName);
    AnsiString path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // A separator goes before every name but the first. Root "Root", child "a" and grandchild
        // "b" give "Root\a\b"; with an unnamed root the result is "\a\b".
        if (!path.isEmpty() || it != names.rbegin())
            path.append('\\');
        path.append(**it);
    }
    return path;
}

// ======================================================================================================
// TxmlNode: values and attributes

void TxmlNode::Prepare() const
{
    if (FPrepared)
        return;
    // The flag is set before the work, and the mutable fields let const readers prepare; each node
    // is prepared only once, so its text is unescaped only once.
    FPrepared = true;
    // A comment's text is written back without escaping, so it is not unescaped either: unescaping it
    // would drop a character of every "&" at each save.
    FValue =
        FNodeType == xnComment ? TextLines::TrimControl(FValue) : TextLines::TrimControl(XmlUnescape(FValue));
    if (FAttr)
        for (int i = 0; i < FAttr->Count(); ++i) {
            QString& v = FAttr->Items(i).Value;
            // Each stored attribute value is replaced in place by its prepared form.
            v = PrepareAttributeValue(v);
        }
}

AnsiString TxmlNode::Value() const
{
    Prepare();
    return FValue;
}

QString TxmlNode::GetValues(const AnsiString& Key) const
{
    // A node without attributes answers empty and is not prepared.
    if (!FAttr)
        return QString();
    Prepare();
    return FAttr->Get(Key);
}

void TxmlNode::SetValues(const AnsiString& Key, const QString& Value)
{
    if (!FAttr)
        FAttr = std::make_unique<TStrAttrHash>();
    // The stored values are prepared before the new one goes in; otherwise a later Prepare would
    // run over the new value as well and change it.
    Prepare();
    FAttr->Put(Key, Value);
}

bool TxmlNode::ValueExists(const AnsiString& Name) const
{
    // This checks the name only and does not prepare the node.
    return FAttr && FAttr->IndexOf(Name) >= 0;
}

AnsiString TxmlNode::AttrText() const
{
    if (!FAttr)
        return AnsiString();
    Prepare();
    AnsiString text;
    for (int i = 0; i < FAttr->Count(); ++i) {
        if (i > 0)
            text.append(' ');
        const TAttrRec& rec = FAttr->Items(i);
        // Attributes come out as Name="x" Kind="y", separated by one blank, with each value
        // escaped for writing.
        text.append(rec.Name).append("=\"").append(EscapeAttributeValue(rec.Value)).append('"');
    }
    return text;
}

// ======================================================================================================
// TxmlNode: lookups

TxmlNode* TxmlNode::FindNode(const AnsiString& NodeName) const
{
    // An empty name gives this node itself, so OpenNode("") and Find("") return this node.
    if (NodeName.isEmpty())
        return const_cast<TxmlNode*>(this);
    const TNameKey key(NodeName);
    for (const auto& c : FNodes)
        if (key.Matches(c->FName))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(const AnsiString& NodeName, int& Index) const
{
    const TNameKey key(NodeName);
    // The search begins after Index, so -1 starts at the first child. On a match Index moves to
    // it, so calling again with the same variable walks every match; on failure Index stays
    // unchanged.
    for (size_t i = size_t(std::max(Index + 1, 0)); i < FNodes.size(); ++i) {
        if (key.Matches(FNodes[i]->FName)) {
            Index = int(i);
            return FNodes[i].get();
        }
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(const AnsiString& NodeName, const AnsiString& Attr) const
{
    // Attr holds "Name=Value" lines, and the child must satisfy all of them, as AttributesMatch
    // checks.
    const QStringList lines = TextLines::SplitLines(AnsiToWide(Attr));
    for (const auto& c : FNodes)
        if (TextMatch(c->FName, NodeName) && AttributesMatch(c.get(), lines))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(const TxmlNode* Node, const AnsiString& AttrName) const
{
    if (!Node)
        return nullptr;
    // Names are compared with their ampersands removed, and the attributes are compared by
    // AttributesEqual.
    const AnsiString name = StripAmpersands(Node->FName);
    for (const auto& c : FNodes)
        if (TextMatch(StripAmpersands(c->FName), name) && AttributesEqual(Node, c.get(), AttrName))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::OpenNode(const AnsiString& NodeName)
{
    TxmlNode* n = FindNode(NodeName);
    return n ? n : Add(NodeName);
}

TxmlNode* TxmlNode::GetNode(const AnsiString& NodeName)
{
    // Missing levels are created along the way, and the nodes made here are Valid because they
    // come from Add(). "a\b" under a node without children makes both a and b.
    const QList<AnsiString> names = SplitPath(NodeName);
    if (names.isEmpty())
        return nullptr;
    TxmlNode* node = this;
    for (const AnsiString& name : names) {
        TxmlNode* next = node->FindNode(name);
        if (!next) {
            next = node->Add();
            next->FName = name;
        }
        node = next;
    }
    return node;
}

TxmlNode* TxmlNode::GetNodeAttr(const AnsiString& NodePath, const AnsiString& Attr,
                                const AnsiString& Value) const
{
    const QList<AnsiString> names = SplitPath(NodePath);
    if (names.isEmpty())
        return nullptr;
    const TxmlNode* node = this;
    // Every name but the last must already exist, and only the first match is followed at each
    // level; nothing is created.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        node = node->FindNode(names.at(i));
        if (!node)
            return nullptr;
    }
    const QString wanted = AnsiToWide(Value);
    for (const auto& c : node->FNodes)
        if (TextMatch(c->FName, names.last()) && TextMatch(c->GetValues(Attr), wanted))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttr(const AnsiString& NodeName, const AnsiString& Attr,
                                   const QString& Value) const
{
    // An empty NodeName accepts any child; the ampersands are removed from both the stored and the
    // wanted value.
    const QString wanted = StripAmpersands(Value);
    for (const auto& c : FNodes)
        if ((NodeName.isEmpty() || TextMatch(c->FName, NodeName)) &&
            TextMatch(StripAmpersands(c->GetValues(Attr)), wanted))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttr2(const AnsiString& NodeName, const AnsiString& Attr,
                                    const QString& Value) const
{
    // The condition becomes a single "Attr=Value" line and is checked the way FindNode checks an
    // attribute list.
    const QStringList lines = TextLines::SplitLines(AnsiToWide(Attr) + u'=' + Value);
    for (const auto& c : FNodes)
        if ((NodeName.isEmpty() || TextMatch(c->FName, NodeName)) && AttributesMatch(c.get(), lines))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttrRecursive(const QString& NodeName, const QString& Attr,
                                            const QString& Value) const
{
    // Each node's children are tried before the search descends into the first of them; an explicit
    // stack keeps deep trees off the call stack.
    const AnsiString name = WideToAnsi(NodeName), attr = WideToAnsi(Attr);
    // This node itself is never tested: FindNodeByAttr2 looks only at its children, then at the
    // children of each descendant, with the first child's branch searched before the second
    // child's.
    std::vector<const TxmlNode*> pending{this};
    while (!pending.empty()) {
        const TxmlNode* n = pending.back();
        pending.pop_back();
        if (TxmlNode* found = n->FindNodeByAttr2(name, attr, Value))
            return found;
        for (auto it = n->FNodes.rbegin(); it != n->FNodes.rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

std::shared_ptr<IxmlNodeList> TxmlNode::List(const AnsiString& Name) const
{
    // The list is a snapshot taken now; see TxmlNodeList.
    return std::make_shared<TxmlNodeList>(this, Name);
}

// ======================================================================================================
// TxmlNode: copying and merging

TxmlNode* TxmlNode::AppendCopy(const TxmlNode* Source)
{
    // The source is prepared first because the copy is marked prepared; copying raw text would
    // leave it unescaped for good.
    Source->Prepare();
    // The copy keeps FValid false and no line number, since neither is copied.
    TxmlNode* n = AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(this)));
    n->FName = Source->FName;
    n->FNodeType = Source->FNodeType;
    n->FValue = Source->FValue;
    n->FPrepared = true;
    if (Source->FAttr) {
        n->FAttr = std::make_unique<TStrAttrHash>();
        n->FAttr->Assign(*Source->FAttr);
    }
    return n;
}

void TxmlNode::DeepCopyChildrenTo(const TxmlNode* Source, TxmlNode* Target) const
{
    std::vector<std::pair<const TxmlNode*, TxmlNode*>> pending{{Source, Target}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const auto& c : from->FNodes) {
            TxmlNode* copy = to->AppendCopy(c.get());
            // Only nodes that have children go on the stack; within each parent the children keep
            // their order.
            if (!c->FNodes.empty())
                pending.emplace_back(c.get(), copy);
        }
    }
}

void TxmlNode::CopyChildren(const TxmlNode* Node)
{
    KV_ASSERT(Node != nullptr, QStringLiteral("No node to copy"));
    // The copies are made aside first, so copying a node into itself or its own branch sees the source
    // as it was.
    TxmlNode copies;
    DeepCopyChildrenTo(Node, &copies);
    // The copies are appended after this node's existing children, and this node's own name, value
    // and attributes stay as they were.
    for (auto& c : copies.FNodes)
        AppendOwned(std::move(c));
    copies.FNodes.clear();
}

void TxmlNode::Assign(const TxmlNode* Node)
{
    KV_ASSERT(Node != nullptr, QStringLiteral("No node to assign"));
    Prepare(); // an own attribute list that is kept must not be marked prepared unread
    Node->Prepare();
    if (Node == this)
        return;
    // Everything is copied before this node's children go, since Node may be one of them.
    TxmlNode copies;
    DeepCopyChildrenTo(Node, &copies);
    const AnsiString name = Node->FName, value = Node->FValue;
    std::unique_ptr<TStrAttrHash> attr;
    if (Node->FAttr) {
        attr = std::make_unique<TStrAttrHash>();
        attr->Assign(*Node->FAttr);
    }
    // Clear may free Node itself when Node lay below this node, so Node must not be read after
    // this line.
    Clear();
    FName = name;
    FValue = value;
    FPrepared = true;
    // When Node has no attribute list, this node keeps its own, which is why it was prepared
    // above.
    if (attr)
        FAttr = std::move(attr);
    for (auto& c : copies.FNodes)
        AppendOwned(std::move(c));
    copies.FNodes.clear();
}

void TxmlNode::CopyInto(const TxmlNode* Source)
{
    // Each source node is matched by its name and "Name" attribute among the target's children, reused or
    // appended, and then its children follow in order (depth first, as a recursive copy would go).
    std::vector<std::pair<const TxmlNode*, TxmlNode*>> pending{{Source, this}};
    while (!pending.empty()) {
        const auto [from, parent] = pending.back();
        pending.pop_back();
        from->Prepare();
        // A child matches when it has the same name and the same "Name" attribute value; a source
        // without Name matches a child whose Name is empty or missing.
        TxmlNode* to = parent->FindNodeByAttr(from->FName, "Name", from->GetValues("Name"));
        if (!to) {
            to = parent->Add(from->FName);
            to->FNodeType = from->FNodeType;
        }
        to->Prepare();
        // The value is overwritten even for a child that matched, and its attributes are replaced
        // as a whole, unless the source has none.
        to->FValue = from->FValue;
        to->FPrepared = true;
        if (from->FAttr) {
            if (!to->FAttr)
                to->FAttr = std::make_unique<TStrAttrHash>();
            to->FAttr->Assign(*from->FAttr);
        }
        // The children are pushed in reverse, so the first child is taken first.
        for (auto it = from->FNodes.rbegin(); it != from->FNodes.rend(); ++it)
            pending.emplace_back(it->get(), to);
    }
}

void TxmlNode::CopyNode(const TxmlNode* Node, bool AddNode)
{
    KV_ASSERT(Node != nullptr, QStringLiteral("No node to copy"));
    // Copying within one branch (Node above, below or equal to this node) works from a copy taken first,
    // so the walk never meets nodes it has just made.
    TxmlNode snapshot;
    if (Contains(Node) || Node->Contains(this)) {
        Node->Prepare();
        snapshot.FName = Node->FName;
        snapshot.FNodeType = Node->FNodeType;
        snapshot.FValue = Node->FValue;
        snapshot.FPrepared = true;
        if (Node->FAttr) {
            snapshot.FAttr = std::make_unique<TStrAttrHash>();
            snapshot.FAttr->Assign(*Node->FAttr);
        }
        DeepCopyChildrenTo(Node, &snapshot);
        Node = &snapshot;
    }
    // With AddNode, Node itself is matched or appended among this node's children; without it,
    // Node's children are merged straight into this node.
    if (AddNode) {
        CopyInto(Node);
    } else {
        for (const auto& c : Node->FNodes)
            CopyInto(c.get());
    }
}

// Unmatched children of Node are moved under this node and leave Node, while a matched child keeps
// its own value and attributes and only its children are merged further.
void TxmlNode::Merge(TxmlNode* Node, const AnsiString& AttrName)
{
    if (!Node)
        return;
    // Merging a node of this node's own branch would move nodes below themselves: the merge then takes a
    // copy of Node and leaves Node as it is.
    TxmlNode snapshot;
    if (Contains(Node) || Node->Contains(this)) {
        DeepCopyChildrenTo(Node, &snapshot);
        Node = &snapshot;
    }
    struct Frame {
        TxmlNode* target;
        TxmlNode* source;
        // next is the index of the next source child to look at in this frame.
        size_t next;
    };
    std::vector<Frame> pending{{this, Node, 0}};
    while (!pending.empty()) {
        Frame& f = pending.back();
        if (f.next >= f.source->FNodes.size()) {
            pending.pop_back();
            continue;
        }
        TxmlNode* c = f.source->FNodes[f.next].get();
        // A match needs the same name without ampersands and equal attributes, as FindNode(Node,
        // AttrName) decides.
        if (TxmlNode* counterpart = f.target->FindNode(c, AttrName)) {
            ++f.next;
            pending.push_back({counterpart, c, 0}); // f is not used after this
        } else {
            c->SetParent(f.target); // leaves the source list: the walk stays at this position
        }
    }
}
