#pragma once
// XML documents: the node tree every file of the program is held in, its reader and writer, and the typed
// values kept in attribute text.
//
// Names and element text are 8-bit text (AnsiString, UTF-8); attribute values are UTF-16 (QString). Text
// read from a file is stored as written and unescaped and trimmed on the first access of its node
// ("preparing"), so loading does no per-value work. The reader accepts any input and never fails; the
// writer produces one fixed layout (CR LF line ends, two blanks of indentation per level).
//
// This header is the unit's one public face. Its parts are implemented beside it: the tree (xXML.cpp), the
// reader (xXMLReader.cpp), the writer (xXMLWriter.cpp), the value forms (xXMLValues.cpp), the text forms
// (xXMLText.cpp) and the charset table (xXMLCharsets.cpp); their private headers are in internal/.
//
// Ownership: a node owns its children. A root (a node without parent) belongs to whoever made it, usually
// through a std::unique_ptr. Children are made only through the tree's own operations (Add, Insert,
// GetNode, OpenNode...), which return non-owning pointers.

#include "AnsiText.h"

#include <QDate>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;
class TxmlNode;

// Days since 30 December 1899 in the whole part, the time of day as the fraction.
using TDateTime = double;

enum TxmlNodeType { xnText, xnComment };

struct TAttrRec {
    AnsiString Name;
    QString Value;
};

// The ordered attributes of one node. Duplicates are allowed; lookups by name ignore case and return the
// first match.
class TStrAttrHash {
public:
    int Count() const { return int(FList.size()); }
    void Clear();                                            // keeps the capacity
    void Add(const AnsiString& AKey, const QString& AValue); // appends, even when the name exists
    void Put(const AnsiString& AKey, const QString& AValue); // replaces the first match or appends
    QString Get(const AnsiString& AKey) const;               // first match, empty when none
    void Assign(const TStrAttrHash& Hash);
    int IndexOf(const AnsiString& Name) const;
    TAttrRec& Items(int Index);
    const TAttrRec& Items(int Index) const;

private:
    std::vector<TAttrRec> FList;
};

// A snapshot of the children of one node that carry a given name. Owns nothing; does not follow later
// changes of the parent.
class IxmlNodeList {
public:
    virtual ~IxmlNodeList() = default;
    virtual TxmlNode* GetNode(int Index) const = 0;
    virtual int Count() const = 0;
};

class TxmlNodeList final : public IxmlNodeList {
public:
    TxmlNodeList(const TxmlNode* AParent, const AnsiString& AName);
    TxmlNode* GetNode(int Index) const override;
    int Count() const override { return int(FList.size()); }

private:
    std::vector<TxmlNode*> FList;
};

class TxmlNode {
public:
    TxmlNode(); // a root: no parent, Valid
    ~TxmlNode();
    TxmlNode(const TxmlNode&) = delete;
    TxmlNode& operator=(const TxmlNode&) = delete;

    // Properties.
    const AnsiString& Name() const { return FName; }
    void SetName(const AnsiString& Value) { FName = Value; }
    AnsiString Value() const;                                  // prepares the node
    void SetValue(const AnsiString& Value) { FValue = Value; } // stored unchanged
    TxmlNodeType NodeType() const { return FNodeType; }
    void SetNodeType(TxmlNodeType Value) { FNodeType = Value; }
    TxmlNode* Parent() const { return FParent; }
    void SetParent(TxmlNode* Value); // moves the node to the end of Value's children
    AnsiString Path() const;
    bool Valid() const { return FValid; }
    int LineNumber() const { return FLineNumber; }
    // The stored attribute list, or none; reading it does not prepare the node.
    TStrAttrHash* Attributes() const { return FAttr.get(); }
    // A flag that is true while this node exists and turns false as it is freed, however that happens:
    // holders of a non-owning pointer keep it to learn that the node is gone.
    std::shared_ptr<const bool> LivenessToken() const;

    // Structure.
    void Clear();
    int Count() const { return int(FNodes.size()); }
    TxmlNode* Nodes(int Index) const; // none at or past the end
    TxmlNode* Add();
    TxmlNode* Add(const AnsiString& Name);
    TxmlNode* Add(TxmlNode* n);                 // moves n, which must have a parent, under this node
    TxmlNode* Add(std::unique_ptr<TxmlNode> n); // takes a root over as the last child
    TxmlNode* AddNode(const AnsiString& NodeName) { return Add(NodeName); }
    TxmlNode* Insert(int Index);
    void Delete(int Index);
    void Delete(const AnsiString& Name);
    void Delete(TxmlNode* Node);
    void Remove(); // frees this node when it has a parent; a root stays with its owner
    void Move(int iFrom, int iTo);
    TxmlNode* GetNextSibling() const;
    TxmlNode* GetPrevSibling() const;
    int Index(bool bSameName) const;
    bool IsName(const AnsiString& Name) const;
    bool Check() const;

    // Lookups.
    TxmlNode* FindNode(const AnsiString& NodeName) const;
    TxmlNode* FindNode(const AnsiString& NodeName, int& Index) const;
    TxmlNode* FindNode(const AnsiString& NodeName, const AnsiString& Attr) const;
    TxmlNode* FindNode(const TxmlNode* Node, const AnsiString& AttrName) const;
    TxmlNode* Find(const AnsiString& NodeName) const { return FindNode(NodeName); }
    TxmlNode* OpenNode(const AnsiString& NodeName);
    TxmlNode* GetNode(const AnsiString& NodeName);
    TxmlNode* GetNodeAttr(const AnsiString& NodePath, const AnsiString& Attr, const AnsiString& Value) const;
    TxmlNode* FindNodeByAttr(const AnsiString& NodeName, const AnsiString& Attr, const QString& Value) const;
    TxmlNode* FindNodeByAttr2(const AnsiString& NodeName, const AnsiString& Attr, const QString& Value) const;
    TxmlNode* FindNodeByAttrRecursive(const QString& NodeName, const QString& Attr,
                                      const QString& Value) const;
    std::shared_ptr<IxmlNodeList> List(const AnsiString& Name) const;

    // Attributes.
    QString GetValues(const AnsiString& Key) const;
    void SetValues(const AnsiString& Key, const QString& Value);
    bool ValueExists(const AnsiString& Name) const;
    AnsiString AttrText() const;

    // Copying and merging.
    void Assign(const TxmlNode* Node);
    void CopyNode(const TxmlNode* Node, bool AddNode);
    void Merge(TxmlNode* Node, const AnsiString& AttrName);
    void CopyChildren(const TxmlNode* Node);

    // Files.
    void SaveToStream(QIODevice& Stream, const AnsiString& Encoding = AnsiString());
    void SaveToFile(const QString& FileName, const AnsiString& Encoding = AnsiString());
    void LoadFromFile(const QString& FileName, const AnsiString& Encoding = AnsiString());
    void AddFile(const QString& FileName, const AnsiString& AttrName);

    // Typed values.
    bool GetValueBool(const AnsiString& Name) const;
    void SetValueBool(const AnsiString& Name, bool Value);
    int GetValueInt(const AnsiString& Name) const;
    TDateTime GetValueDate(const AnsiString& Name) const;
    void SetValueDate(const AnsiString& Name, TDateTime Value);
    int64_t GetEnumValue(const AnsiString& Name, const AnsiString& EnumNames, int64_t Default) const;
    void SetEnumValue(const AnsiString& Name, const AnsiString& EnumNames, int64_t Value);
    uint32_t GetOrdValue(const AnsiString& Name, const AnsiString& EnumNames, uint32_t Default) const;
    void SetOrdValue(const AnsiString& Name, const AnsiString& EnumNames, uint32_t Value);
    void ReadList(QStringList& Strings) const;
    void WriteList(const QStringList& Strings, int Count);
    AnsiString OutDentValue() const;

private:
    friend class TxmlParser;
    friend class TxmlNodeList;

    explicit TxmlNode(TxmlNode* Parent);
    void Prepare() const;
    bool Contains(const TxmlNode* Node) const; // Node is this node or lies below it
    int IndexInParent() const;
    std::unique_ptr<TxmlNode> Detach(); // out of the parent's list; the caller owns the result
    TxmlNode* AppendOwned(std::unique_ptr<TxmlNode> n);
    TxmlNode* AppendCopy(const TxmlNode* Source); // name, type, value and attributes, no children
    void DeepCopyChildrenTo(const TxmlNode* Source, TxmlNode* Target) const;
    void CopyInto(const TxmlNode* Source);
    void WriteDocument(QIODevice& Stream);

    // The small fields together, so the liveness flag costs no more memory per node.
    mutable AnsiString FValue;
    AnsiString FName;
    TxmlNode* FParent = nullptr;
    std::vector<std::unique_ptr<TxmlNode>> FNodes;
    std::unique_ptr<TStrAttrHash> FAttr;
    mutable std::shared_ptr<bool> FAlive; // made on first request (most nodes never have a view)
    TxmlNodeType FNodeType = xnText;
    int FLineNumber = -1;
    mutable bool FPrepared = false;
    bool FValid = false;
    mutable bool FSkip = false; // set by the writer: the node leaves no line in the output
};

// ---- Reading ----

// Reads documents into a tree. The reader's working parts are private to the library.
class TxmlParser {
public:
    explicit TxmlParser(TxmlNode* Root = nullptr); // none: the parser makes a root named "Root"
    ~TxmlParser();
    TxmlParser(const TxmlParser&) = delete;
    TxmlParser& operator=(const TxmlParser&) = delete;

    void LoadFromFile(const QString& FileName); // a missing file changes nothing
    void LoadFromStream(QIODevice& Stream);     // from the current position to the end
    void SaveToFile(const QString& FileName);
    const AnsiString& Encoding() const { return FEncoding; }
    // Empty when the last read met nothing that a whole file never holds; otherwise what it met first,
    // as words for the user ("it ends inside a quoted value"): the input was cut short, damaged or is not
    // 8-bit text. It only reports: what was read is the same either way.
    const QString& Damage() const { return FDamage; }
    // An element whose tag held an attribute name without "=" and a value, and that name (the first such
    // in the tag). The name is not kept in the tree; Damage names the first one.
    struct TDroppedName {
        const TxmlNode* Element;
        AnsiString Name;
    };
    // Those elements of the last read, in document order; valid while the tree read is unchanged.
    const std::vector<TDroppedName>& DroppedNames() const { return FDroppedNames; }
    TxmlNode* Root() const { return FRoot; }
    // Hands the root the parser made over to the caller; none when the caller gave the root.
    std::unique_ptr<TxmlNode> ReleaseRoot();

private:
    void Parse(const QByteArray& Data);

    AnsiString FEncoding;
    QString FDamage;
    std::vector<TDroppedName> FDroppedNames;
    TxmlNode* FRoot = nullptr;
    std::unique_ptr<TxmlNode> FOwnedRoot;
};

// Reads a file into a new tree under a root named "Root"; a missing file gives a root without children.
std::unique_ptr<TxmlNode> LoadXMLFile(const QString& FileName);

AnsiString XmlEscape(const AnsiString& S);
AnsiString XmlUnescape(const AnsiString& S);
bool IsBlankText(const AnsiString& S); // empty, or blanks (code 32) only

// Accelerator ampersands removed: "&File" -> "File", "a&&b" -> "a&b".
QString StripAmpersands(const QString& S);
AnsiString StripAmpersands(const AnsiString& S);

struct TEncodingCharset {
    const char* Encoding;
    int Charset;
    int ACP;
};
extern const std::array<TEncodingCharset, 14> EncodingCharsets;

int CharsetToCodePage(int Charset); // 0 (the program's own 8-bit code page) when no row has it
QString AnsiToWideByCharset(const AnsiString& S, int Charset);

// The clock behind "today" in the date form. Tests replace it; none restores the system clock. Returns the
// clock that was in use.
using TTodayClock = QDate (*)();
TTodayClock SetTodayClock(TTodayClock Clock);
