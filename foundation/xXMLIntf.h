#pragma once
// Reference-counted interface views of the XML node tree. Text at these interfaces is UTF-16; node
// names, element text and attribute names are 8-bit in the tree and pass through the shared codec.
// A view never owns its node. Every call that returns a node makes a new view, so two results are never
// the same object: compare nodes through IXMLNodeWrapper::Get_TXMLNode. A view whose node has been freed
// (removed, deleted, or gone with its tree) throws on every use instead of touching freed memory.

#include "Exceptions.h"
#include "xXML.h"

#include <QString>
#include <cstdint>
#include <memory>

class IXMLNode;
class IAttributeList;
using IXMLNodePtr = std::shared_ptr<IXMLNode>;
using IAttributeListPtr = std::shared_ptr<IAttributeList>;

// Raised when a view is asked for an interface its object does not implement.
class EIntfCastError : public Exception {
public:
    EIntfCastError() : Exception(QStringLiteral("Interface not supported")) {}
};

// Raised when a view is used after its node was freed.
class EStaleNode : public Exception {
public:
    EStaleNode() : Exception(QStringLiteral("The XML node was freed")) {}
};

class IAttributeList {
public:
    virtual ~IAttributeList() = default;
    virtual void SetText(const QString& Value) = 0;
    // Every attribute as in a start tag: name="escaped value", separated by one blank.
    virtual QString GetText() = 0;
    virtual QString GetValue(const QString& Name) = 0;
    virtual void SetValue(const QString& Name, const QString& Value) = 0;
    // "name=value" of the attribute at Index (0-based), read as stored, without preparing the node.
    virtual QString GetItem(int Index) = 0;
    virtual QString GetName(int Index) = 0;
    virtual int Count() = 0;
};

class IXMLNode {
public:
    virtual ~IXMLNode() = default;
    virtual QString GetPath() = 0;
    // The child at Index; none at or past the end.
    virtual IXMLNodePtr GetNode(int Index) = 0;
    // A "\"-separated path below this node; missing elements are appended.
    virtual IXMLNodePtr GetNodeByName(const QString& Name) = 0;
    virtual QString GetName() = 0;
    virtual void SetName(const QString& Value) = 0;
    virtual QString GetValues(const QString& Name) = 0;
    virtual void SetValues(const QString& Name, const QString& Value) = 0;
    // True for "1" and "true" in any ASCII case; stored as "True" / "False".
    virtual bool GetValueBool(const QString& Name) = 0;
    virtual void SetValueBool(const QString& Name, bool Value) = 0;
    virtual int GetValueInt(const QString& Name) = 0;
    virtual void SetValueInt(const QString& Name, int Value) = 0;
    virtual QString GetValue() = 0;
    virtual void SetValue(const QString& Value) = 0;
    // The same attribute view on every call to one node view.
    virtual IAttributeListPtr GetAttr() = 0;
    virtual IXMLNodePtr GetParent() = 0;
    virtual void SetParent(const IXMLNodePtr& Value) = 0;
    virtual TDateTime GetValueDate(const QString& Name) = 0;
    virtual void SetValueDate(const QString& Name, TDateTime Value) = 0;
    virtual int Count() = 0;
    virtual void Clear() = 0;
    virtual IXMLNodePtr Insert(int Index) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Delete(const QString& Name) = 0;
    // Frees the node with its subtree; this view and every other view of it become stale.
    virtual void Remove() = 0;
    // Exchanges the places of this node and Node among the children of their common parent.
    virtual void Swap(const IXMLNodePtr& Node) = 0;
    virtual IXMLNodePtr FindNode(const QString& NodeName) = 0;
    virtual IXMLNodePtr FindNode(const QString& NodeName, int& Index) = 0;
    virtual IXMLNodePtr GetNodeByAttr(const QString& NodeName, const QString& Attr, const QString& Value) = 0;
    virtual IXMLNodePtr FindNodeByAttr(const QString& NodeName, const QString& Attr,
                                       const QString& Value) = 0;
    virtual IXMLNodePtr FindNodeByAttrRecursive(const QString& NodeName, const QString& Attr,
                                                const QString& Value) = 0;
    virtual void Sort(const QString& AttrName, bool Desc) = 0;
    virtual int64_t GetEnumValue(const QString& Name, const QString& EnumNames, int64_t Default) = 0;
    virtual void SetEnumValue(const QString& Name, const QString& EnumNames, int64_t Value) = 0;
    virtual uint32_t GetOrdValue(const QString& Name, const QString& EnumNames, uint32_t Default) = 0;
    virtual void SetOrdValue(const QString& Name, const QString& EnumNames, uint32_t Value) = 0;
    virtual IXMLNodePtr Add() = 0;
    virtual IXMLNodePtr Add(const QString& Name) = 0;
    virtual void CopyNode(const IXMLNodePtr& Node, bool AddNode) = 0;
    virtual void AddFile(const QString& FileName, const QString& AttrName) = 0;
    virtual void SaveToFile(const QString& FileName) = 0;
    virtual void LoadFromFile(const QString& FileName) = 0;
    virtual bool IsName(const QString& Name) = 0;
};

// Takes the node behind a view back.
class IXMLNodeWrapper {
public:
    virtual ~IXMLNodeWrapper() = default;
    virtual TxmlNode* Get_TXMLNode() = 0;
    virtual void Set_TXMLNode(const IXMLNodePtr& Value) = 0;
};
