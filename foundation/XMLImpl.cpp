/*
 * Adapts the tree of TxmlNode objects to the IXMLNode and IAttributeList interfaces. Each view
 * holds a TNodeRef and reaches its node only through Get(), so a call on a view whose node was
 * freed throws EStaleNode instead of touching freed memory. Node views convert names between
 * QString and AnsiString at this boundary, hand most work to the node, and return other nodes as
 * new views through Create, which turns a missing node into a null view. A node view makes its
 * attribute view on first use and drops it when it is pointed at a different node.
 */
#include "XMLImpl.h"

// ---- Liveness ----

TNodeRef::TNodeRef(TxmlNode* Node) : FNode(Node), FToken(Node ? Node->LivenessToken() : nullptr) {}

TxmlNode* TNodeRef::Get() const
{
    // The token is read only when there is a node. An empty reference has a null token and returns
    // a null node without reading it.
    if (FNode && !*FToken)
        throw EStaleNode();
    return FNode;
}

// ---- Helpers ----

TxmlNode* NodeOfInterface(const IXMLNodePtr& Node)
{
    if (!Node)
        return nullptr;
    // Only an object that also implements IXMLNodeWrapper can yield a node. Any other IXMLNode
    // raises an error instead of being taken as empty.
    auto* wrapper = dynamic_cast<IXMLNodeWrapper*>(Node.get());
    if (!wrapper)
        throw EIntfCastError();
    return wrapper->Get_TXMLNode();
}

bool TextIsTrue(const QString& S)
{
    // Only an exact match counts here, so " 1" and "01" are false.
    if (S == u"1")
        return true;
    // Only A-Z fold: a Unicode case-insensitive compare would also accept look-alike letters.
    static constexpr char16_t word[] = u"true";
    // Text that is not four characters long cannot be "true", for example "yes" or "true " with a
    // trailing space.
    if (S.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        char16_t c = S.at(i).unicode();
        // Only ASCII capitals are folded. "TRUE" becomes "true" and matches, while any other
        // character is compared as it is.
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != word[i])
            return false;
    }
    return true;
}

namespace {

TxmlNode* RequireNode(const IXMLNodePtr& Node)
{
    TxmlNode* n = NodeOfInterface(Node);
    // Turns a null interface into an error, for the operations that cannot work without a target
    // node.
    if (!n)
        throw Exception(QStringLiteral("An XML node is required"));
    return n;
}

[[noreturn]] void RaiseListIndex(int Index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

} // namespace

// ---- TXMLNodeWrap ----

TXMLNodeWrap::TXMLNodeWrap(TxmlNode* Node) : FNode(Node)
{
    KV_ASSERT(Node, QStringLiteral("A node view needs a node"));
}

IXMLNodePtr TXMLNodeWrap::Create(TxmlNode* Node)
{
    return Node ? std::make_shared<TXMLNodeWrap>(Node) : nullptr;
}

TxmlNode* TXMLNodeWrap::Get_TXMLNode()
{
    // Raises EStaleNode for a freed node, so the pointer that NodeOfInterface hands out is never a
    // dangling one.
    return FNode.Get();
}

void TXMLNodeWrap::Set_TXMLNode(const IXMLNodePtr& Value)
{
    TxmlNode* node = RequireNode(Value);
    if (node != FNode.Get())
        FAttr.reset(); // an attribute view always shows the node of its view
    // The new reference takes the liveness flag of the new node.
    FNode = TNodeRef(node);
}

QString TXMLNodeWrap::GetPath()
{
    return AnsiToWide(FNode.Get()->Path());
}

IXMLNodePtr TXMLNodeWrap::GetNode(int Index)
{
    TxmlNode* node = FNode.Get();
    // Only a negative index is refused here; an index at or past the end goes to Nodes as it is.
    if (Index < 0)
        RaiseListIndex(Index);
    return Create(node->Nodes(Index));
}

IXMLNodePtr TXMLNodeWrap::GetNodeByName(const QString& Name)
{
    return Create(FNode.Get()->GetNode(WideToAnsi(Name)));
}

QString TXMLNodeWrap::GetName()
{
    return AnsiToWide(FNode.Get()->Name());
}

void TXMLNodeWrap::SetName(const QString& Value)
{
    FNode.Get()->SetName(WideToAnsi(Value));
}

QString TXMLNodeWrap::GetValues(const QString& Name)
{
    // Goes through the cached attribute view, so both read and write the same attributes of the
    // node.
    return GetAttr()->GetValue(Name);
}

void TXMLNodeWrap::SetValues(const QString& Name, const QString& Value)
{
    GetAttr()->SetValue(Name, Value);
}

bool TXMLNodeWrap::GetValueBool(const QString& Name)
{
    return TextIsTrue(GetValues(Name));
}

void TXMLNodeWrap::SetValueBool(const QString& Name, bool Value)
{
    // Writes "True" or "False", which GetValueBool reads back through TextIsTrue without regard to
    // case.
    SetValues(Name, Value ? QStringLiteral("True") : QStringLiteral("False"));
}

int TXMLNodeWrap::GetValueInt(const QString& Name)
{
    return FNode.Get()->GetValueInt(WideToAnsi(Name));
}

void TXMLNodeWrap::SetValueInt(const QString& Name, int Value)
{
    SetValues(Name, QString::number(Value));
}

QString TXMLNodeWrap::GetValue()
{
    return AnsiToWide(FNode.Get()->Value());
}

void TXMLNodeWrap::SetValue(const QString& Value)
{
    FNode.Get()->SetValue(WideToAnsi(Value));
}

IAttributeListPtr TXMLNodeWrap::GetAttr()
{
    TxmlNode* node = FNode.Get();
    // Made once per node. Set_TXMLNode clears it when the target changes, so it never shows an
    // earlier node.
    if (!FAttr)
        FAttr = std::make_shared<TAttributeList>(node);
    return FAttr;
}

IXMLNodePtr TXMLNodeWrap::GetParent()
{
    return Create(FNode.Get()->Parent());
}

void TXMLNodeWrap::SetParent(const IXMLNodePtr& Value)
{
    TxmlNode* node = FNode.Get();
    // A null Value raises here, before the node is checked or moved.
    TxmlNode* parent = RequireNode(Value);
    // A node without parent belongs to whoever made it; adopting it into a tree would give it two owners.
    if (!node->Parent())
        throw Exception(QStringLiteral("A root node cannot be moved into a tree"));
    node->SetParent(parent);
}

TDateTime TXMLNodeWrap::GetValueDate(const QString& Name)
{
    return FNode.Get()->GetValueDate(WideToAnsi(Name));
}

void TXMLNodeWrap::SetValueDate(const QString& Name, TDateTime Value)
{
    FNode.Get()->SetValueDate(WideToAnsi(Name), Value);
}

int TXMLNodeWrap::Count()
{
    return FNode.Get()->Count();
}

void TXMLNodeWrap::Clear()
{
    FNode.Get()->Clear();
}

IXMLNodePtr TXMLNodeWrap::Insert(int Index)
{
    return Create(FNode.Get()->Insert(Index));
}

void TXMLNodeWrap::Delete(int Index)
{
    TxmlNode* node = FNode.Get();
    // Both bounds are checked here, so Delete(Count()) raises "List index out of bounds".
    if (Index < 0 || Index >= node->Count())
        RaiseListIndex(Index);
    node->Delete(Index);
}

void TXMLNodeWrap::Delete(const QString& Name)
{
    TxmlNode* node = FNode.Get();
    const AnsiString name = WideToAnsi(Name);
    // Only the first child with a matching name is deleted. A name that matches no child does
    // nothing.
    for (int i = 0; i < node->Count(); ++i) {
        if (node->Nodes(i)->IsName(name)) {
            node->Delete(i);
            return;
        }
    }
}

void TXMLNodeWrap::Remove()
{
    TxmlNode* node = FNode.Get();
    if (!node->Parent())
        return; // a root stays with its owner
    node->Remove();
}

void TXMLNodeWrap::Swap(const IXMLNodePtr& Node)
{
    TxmlNode* node = FNode.Get();
    TxmlNode* other = NodeOfInterface(Node);
    TxmlNode* parent = node->Parent();
    // Both places are checked before either node moves.
    if (!parent || !other || other->Parent() != parent)
        RaiseListIndex(other ? other->Index(false) : -1);
    int i = node->Index(false);
    int j = other->Index(false);
    // The same place on both sides means the same node, so there is nothing to swap.
    if (i == j)
        return;
    if (i > j)
        std::swap(i, j);
    // Moving the later node to the earlier place shifts the earlier node one step right, and
    // moving it from there to the later place finishes the swap. With children A B C D, i=1 and
    // j=3, Move(3,1) gives A D B C and Move(2,3) gives A D C B.
    parent->Move(j, i);
    parent->Move(i + 1, j);
}

IXMLNodePtr TXMLNodeWrap::FindNode(const QString& NodeName)
{
    return Create(FNode.Get()->FindNode(WideToAnsi(NodeName)));
}

IXMLNodePtr TXMLNodeWrap::FindNode(const QString& NodeName, int& Index)
{
    return Create(FNode.Get()->FindNode(WideToAnsi(NodeName), Index));
}

IXMLNodePtr TXMLNodeWrap::GetNodeByAttr(const QString& NodeName, const QString& Attr, const QString& Value)
{
    TxmlNode* node = FNode.Get();
    TxmlNode* found = node->FindNodeByAttr(WideToAnsi(NodeName), WideToAnsi(Attr), Value);
    // When no child matches, a new child with this name is added and returned. Unlike
    // FindNodeByAttr, this never gives a null view.
    if (!found) {
        found = node->Add();
        found->SetName(WideToAnsi(NodeName));
    }
    return Create(found);
}

IXMLNodePtr TXMLNodeWrap::FindNodeByAttr(const QString& NodeName, const QString& Attr, const QString& Value)
{
    return Create(FNode.Get()->FindNodeByAttr(WideToAnsi(NodeName), WideToAnsi(Attr), Value));
}

IXMLNodePtr TXMLNodeWrap::FindNodeByAttrRecursive(const QString& NodeName, const QString& Attr,
                                                  const QString& Value)
{
    return Create(FNode.Get()->FindNodeByAttrRecursive(NodeName, Attr, Value));
}

void TXMLNodeWrap::Sort(const QString&, bool)
{
    throw Exception(QStringLiteral("not implemented"));
}

int64_t TXMLNodeWrap::GetEnumValue(const QString& Name, const QString& EnumNames, int64_t Default)
{
    return FNode.Get()->GetEnumValue(WideToAnsi(Name), WideToAnsi(EnumNames), Default);
}

void TXMLNodeWrap::SetEnumValue(const QString& Name, const QString& EnumNames, int64_t Value)
{
    FNode.Get()->SetEnumValue(WideToAnsi(Name), WideToAnsi(EnumNames), Value);
}

uint32_t TXMLNodeWrap::GetOrdValue(const QString& Name, const QString& EnumNames, uint32_t Default)
{
    return FNode.Get()->GetOrdValue(WideToAnsi(Name), WideToAnsi(EnumNames), Default);
}

void TXMLNodeWrap::SetOrdValue(const QString& Name, const QString& EnumNames, uint32_t Value)
{
    FNode.Get()->SetOrdValue(WideToAnsi(Name), WideToAnsi(EnumNames), Value);
}

IXMLNodePtr TXMLNodeWrap::Add()
{
    return Create(FNode.Get()->Add());
}

IXMLNodePtr TXMLNodeWrap::Add(const QString& Name)
{
    return Create(FNode.Get()->Add(WideToAnsi(Name)));
}

void TXMLNodeWrap::CopyNode(const IXMLNodePtr& Node, bool AddNode)
{
    TxmlNode* node = FNode.Get();
    node->CopyNode(RequireNode(Node), AddNode);
}

void TXMLNodeWrap::AddFile(const QString& FileName, const QString& AttrName)
{
    FNode.Get()->AddFile(FileName, WideToAnsi(AttrName));
}

void TXMLNodeWrap::SaveToFile(const QString& FileName)
{
    FNode.Get()->SaveToFile(FileName, AnsiString());
}

void TXMLNodeWrap::LoadFromFile(const QString& FileName)
{
    FNode.Get()->LoadFromFile(FileName, AnsiString());
}

bool TXMLNodeWrap::IsName(const QString& Name)
{
    return FNode.Get()->IsName(WideToAnsi(Name));
}

// ---- TAttributeList ----

TAttributeList::TAttributeList(TxmlNode* Node) : FNode(Node)
{
    KV_ASSERT(Node, QStringLiteral("An attribute view needs a node"));
}

void TAttributeList::SetText(const QString&)
{
    throw Exception(QStringLiteral("Not implemented"));
}

QString TAttributeList::GetText()
{
    return AnsiToWide(FNode.Get()->AttrText());
}

QString TAttributeList::GetValue(const QString& Name)
{
    return FNode.Get()->GetValues(WideToAnsi(Name));
}

void TAttributeList::SetValue(const QString& Name, const QString& Value)
{
    FNode.Get()->SetValues(WideToAnsi(Name), Value);
}

const TAttrRec& TAttributeList::Item(int Index) const
{
    const TStrAttrHash* attr = FNode.Get()->Attributes();
    // A node without an attribute table has no items, so any index raises, the same as an index
    // out of range.
    if (!attr || Index < 0 || Index >= attr->Count())
        RaiseListIndex(Index);
    return attr->Items(Index);
}

QString TAttributeList::GetItem(int Index)
{
    const TAttrRec& rec = Item(Index);
    // Formats as Name=Value; an attribute width with value 10 gives "width=10".
    return AnsiToWide(rec.Name) + u'=' + rec.Value;
}

QString TAttributeList::GetName(int Index)
{
    return AnsiToWide(Item(Index).Name);
}

int TAttributeList::Count()
{
    const TStrAttrHash* attr = FNode.Get()->Attributes();
    // A node without an attribute table counts as having no attributes.
    return attr ? attr->Count() : 0;
}
