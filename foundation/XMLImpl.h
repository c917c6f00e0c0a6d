#pragma once
// The node views behind IXMLNode and IAttributeList, and the liveness tracking that lets a view notice
// that its node was freed.

#include "xXMLIntf.h"

#include <memory>

// A non-owning pointer to a node that knows whether the node still exists: it holds the node's own
// liveness flag, which the node clears as it is freed, whichever way that happens (through a view, a
// store, the tree's own operations or its owner). Get() then throws EStaleNode instead of handing out a
// dangling pointer, even when a new node has since been made at the same address.
class TNodeRef {
public:
    TNodeRef() = default;
    explicit TNodeRef(TxmlNode* Node);
    // The node; none for an empty reference; throws EStaleNode when the node was freed.
    TxmlNode* Get() const;
    bool IsNull() const { return FNode == nullptr; }
    bool IsAlive() const { return FNode && *FToken; }

private:
    TxmlNode* FNode = nullptr;
    std::shared_ptr<const bool> FToken;
};

// The node behind a view; none for none. Throws EIntfCastError when the object is not a node view and
// EStaleNode when its node was freed.
TxmlNode* NodeOfInterface(const IXMLNodePtr& Node);

// True for "1" and for "true" in any case of its ASCII letters; false for every other text.
bool TextIsTrue(const QString& S);

class TXMLNodeWrap final : public IXMLNode, public IXMLNodeWrapper {
public:
    explicit TXMLNodeWrap(TxmlNode* Node);
    // A new view of Node; none for none.
    static IXMLNodePtr Create(TxmlNode* Node);

    QString GetPath() override;
    IXMLNodePtr GetNode(int Index) override;
    IXMLNodePtr GetNodeByName(const QString& Name) override;
    QString GetName() override;
    void SetName(const QString& Value) override;
    QString GetValues(const QString& Name) override;
    void SetValues(const QString& Name, const QString& Value) override;
    bool GetValueBool(const QString& Name) override;
    void SetValueBool(const QString& Name, bool Value) override;
    int GetValueInt(const QString& Name) override;
    void SetValueInt(const QString& Name, int Value) override;
    QString GetValue() override;
    void SetValue(const QString& Value) override;
    IAttributeListPtr GetAttr() override;
    IXMLNodePtr GetParent() override;
    void SetParent(const IXMLNodePtr& Value) override;
    TDateTime GetValueDate(const QString& Name) override;
    void SetValueDate(const QString& Name, TDateTime Value) override;
    int Count() override;
    void Clear() override;
    IXMLNodePtr Insert(int Index) override;
    void Delete(int Index) override;
    void Delete(const QString& Name) override;
    void Remove() override;
    void Swap(const IXMLNodePtr& Node) override;
    IXMLNodePtr FindNode(const QString& NodeName) override;
    IXMLNodePtr FindNode(const QString& NodeName, int& Index) override;
    IXMLNodePtr GetNodeByAttr(const QString& NodeName, const QString& Attr, const QString& Value) override;
    IXMLNodePtr FindNodeByAttr(const QString& NodeName, const QString& Attr, const QString& Value) override;
    IXMLNodePtr FindNodeByAttrRecursive(const QString& NodeName, const QString& Attr,
                                        const QString& Value) override;
    void Sort(const QString& AttrName, bool Desc) override;
    int64_t GetEnumValue(const QString& Name, const QString& EnumNames, int64_t Default) override;
    void SetEnumValue(const QString& Name, const QString& EnumNames, int64_t Value) override;
    uint32_t GetOrdValue(const QString& Name, const QString& EnumNames, uint32_t Default) override;
    void SetOrdValue(const QString& Name, const QString& EnumNames, uint32_t Value) override;
    IXMLNodePtr Add() override;
    IXMLNodePtr Add(const QString& Name) override;
    void CopyNode(const IXMLNodePtr& Node, bool AddNode) override;
    void AddFile(const QString& FileName, const QString& AttrName) override;
    void SaveToFile(const QString& FileName) override;
    void LoadFromFile(const QString& FileName) override;
    bool IsName(const QString& Name) override;

    TxmlNode* Get_TXMLNode() override;
    void Set_TXMLNode(const IXMLNodePtr& Value) override;

private:
    TNodeRef FNode;
    IAttributeListPtr FAttr; // made on first use, then kept while the view shows the same node
};

class TAttributeList final : public IAttributeList {
public:
    explicit TAttributeList(TxmlNode* Node);

    void SetText(const QString& Value) override;
    QString GetText() override;
    QString GetValue(const QString& Name) override;
    void SetValue(const QString& Name, const QString& Value) override;
    QString GetItem(int Index) override;
    QString GetName(int Index) override;
    int Count() override;

private:
    const TAttrRec& Item(int Index) const;
    TNodeRef FNode;
};
