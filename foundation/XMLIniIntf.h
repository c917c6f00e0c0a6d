#pragma once
// The INI-style settings store held in an XML document. A key is an element addressed by a path of
// element names separated by "\" (a key path, not a file path: "\" is the separator on every platform);
// a leading "\" makes the path relative to the current key. A value is an attribute of the current key;
// a list is a child element of the key with one "Item" element per line.
//
// Every operation either completes or throws EIniFailure. Whatever went wrong inside (a key test, a bad
// node, an I/O error) the caller sees the same generic failure and never the inner message.

#include "Exceptions.h"
#include "Types.h"
#include "xXMLIntf.h"

#include <QString>
#include <cstdint>
#include <memory>

// The one error an IXMLIni operation lets out.
class EIniFailure : public Exception {
public:
    EIniFailure() : Exception(QStringLiteral("The settings store could not complete the operation")) {}
};

class IXMLIni {
public:
    virtual ~IXMLIni() = default;

    // Writing the file name flushes to the old file first and loads the new one when the name changed.
    virtual void SetFileName(const QString& Value) = 0;
    virtual QString GetFileName() = 0;
    virtual bool GetReadOnly() = 0;
    // The current key as a node of the store's own document; none closes the key.
    virtual void SetKeyNode(const IXMLNodePtr& Value) = 0;
    virtual IXMLNodePtr GetKeyNode() = 0;
    virtual IXMLNodePtr GetCurrent() = 0;
    virtual IXMLNodePtr GetRoot() = 0;
    // Moves the start of key walks to a node of the store's own document; Flush still writes the whole
    // document.
    virtual void SetRoot(const IXMLNodePtr& Value) = 0;
    // A read-only store is never written by Flush; its document can still change in memory.
    virtual void SetReadOnly(bool Value) = 0;
    // A handle for the current key (0 when none) that SetBookmark of the same store accepts back.
    virtual int GetBookmark() = 0;
    virtual void SetBookmark(int Value) = 0;
    virtual void SectionClear() = 0;
    virtual void SectionDelete() = 0;
    virtual int SectionCount() = 0;
    // Writes the whole document to its file or stream; false when read-only or when writing failed.
    virtual bool Flush() = 0;
    virtual void Reload() = 0;
    virtual bool Check() = 0;
    virtual void AddItem(const QString& Value) = 0;
    virtual void MergeFileName(const QString& FileName) = 0;
    virtual bool FindKey(const QString& Key) = 0;
    virtual bool OpenKey(const QString& Key, bool CanCreate, int Index) = 0;
    // The last element must also carry the attributes of Attr (lines "name=value").
    virtual bool OpenKey(const QString& Key, const QString& Attr, bool CanCreate) = 0;
    virtual IXMLNodePtr MoveKey(const QString& Source, const QString& Dest) = 0;
    virtual void WriteString(const QString& Name, const QString& Value) = 0;
    virtual QString ReadString(const QString& Name, const QString& Default) = 0;
    virtual void WriteInteger(const QString& Name, int Value) = 0;
    virtual int ReadInteger(const QString& Name, int Default) = 0;
    virtual void WriteBool(const QString& Name, bool Value) = 0;
    virtual bool ReadBool(const QString& Name, bool Default) = 0;
    virtual TRect ReadRect(const QString& Name, const TRect& Default) = 0;
    virtual void WriteRect(const QString& Name, const TRect& Value) = 0;
    virtual TPoint ReadPoint(const QString& Name, const TPoint& Default) = 0;
    virtual void WritePoint(const QString& Name, const TPoint& Value) = 0;
    virtual void WriteList(const QString& Name, const QString& Text, int Limit) = 0;
    virtual QString ReadList(const QString& Name) = 0;
    virtual uint32_t ReadOrdValue(const QString& Name, const QString& EnumNames, uint32_t Default) = 0;
    virtual void WriteOrdValues(const QString& Name, const QString& EnumNames, uint32_t Value) = 0;
    virtual void Sort(const QString& Name) = 0;
};

using IXMLIniPtr = std::shared_ptr<IXMLIni>;
