#pragma once
// TXMLIni: the settings store over an XML document, loaded from a file or a stream and written back by
// Flush. Destroying a store never writes: changes not flushed are lost.
//
//   IXMLIniPtr ini = std::make_shared<TXMLIni>(dataFolder + "/desktop.xml");
//   if (ini->OpenKey("desktop\\mainwindow", true, -1))
//       ini->WriteInteger("tree", 240);
//   ini->Flush();
//
// The form placement functions at the end keep a window's bounds and maximized state in a store.

#include "XMLImpl.h"
#include "XMLIniIntf.h"

#include <QPointer>
#include <QSize>
#include <map>

class QIODevice;
class QWidget;

// Raised inside the store when a value operation has no key to work on; callers see EIniFailure.
class IniException : public Exception {
public:
    using Exception::Exception;
};

class TXMLIni final : public IXMLIni {
public:
    // Loads FileName (a missing file gives an empty document). An empty name gives a store without a
    // document, on which every key and value operation fails.
    explicit TXMLIni(const QString& FileName);
    // Reads the document from Stream's current position to its end. The stream is not owned; Flush
    // writes the document back over what was read and cuts off anything after it.
    explicit TXMLIni(QIODevice* Stream);
    // A second view on the document of another store, with its own current key. Both share the
    // document: it lives while either of them does.
    explicit TXMLIni(const IXMLIniPtr& XMLIni);
    ~TXMLIni() override;

    void SetFileName(const QString& Value) override;
    QString GetFileName() override;
    bool GetReadOnly() override;
    void SetKeyNode(const IXMLNodePtr& Value) override;
    IXMLNodePtr GetKeyNode() override;
    IXMLNodePtr GetCurrent() override;
    IXMLNodePtr GetRoot() override;
    void SetRoot(const IXMLNodePtr& Value) override;
    void SetReadOnly(bool Value) override;
    int GetBookmark() override;
    void SetBookmark(int Value) override;
    void SectionClear() override;
    void SectionDelete() override;
    int SectionCount() override;
    bool Flush() override;
    void Reload() override;
    bool Check() override;
    void AddItem(const QString& Value) override;
    void MergeFileName(const QString& FileName) override;
    bool FindKey(const QString& Key) override;
    bool OpenKey(const QString& Key, bool CanCreate, int Index) override;
    bool OpenKey(const QString& Key, const QString& Attr, bool CanCreate) override;
    IXMLNodePtr MoveKey(const QString& Source, const QString& Dest) override;
    void WriteString(const QString& Name, const QString& Value) override;
    QString ReadString(const QString& Name, const QString& Default) override;
    void WriteInteger(const QString& Name, int Value) override;
    int ReadInteger(const QString& Name, int Default) override;
    void WriteBool(const QString& Name, bool Value) override;
    bool ReadBool(const QString& Name, bool Default) override;
    TRect ReadRect(const QString& Name, const TRect& Default) override;
    void WriteRect(const QString& Name, const TRect& Value) override;
    TPoint ReadPoint(const QString& Name, const TPoint& Default) override;
    void WritePoint(const QString& Name, const TPoint& Value) override;
    void WriteList(const QString& Name, const QString& Text, int Limit) override;
    QString ReadList(const QString& Name) override;
    uint32_t ReadOrdValue(const QString& Name, const QString& EnumNames, uint32_t Default) override;
    void WriteOrdValues(const QString& Name, const QString& EnumNames, uint32_t Value) override;
    void Sort(const QString& Name) override;

private:
    enum class TFlushResult { Written, Refused, Failed };

    TFlushResult DoFlush();
    void WriteToStream();
    void WriteToFile();
    TxmlNode* Document() const; // the top of the tree; throws when the store has no document
    TxmlNode* Root() const;     // where key walks start; throws when the store has no document
    TxmlNode* Current() const;  // the current key, or none
    TxmlNode* ValueKey() const; // the current key for value operations: not none, not the root
    TxmlNode* ListKey() const;  // the current key for list operations: not none, the root allowed
    TxmlNode* WalkStart(const QString& Key) const;
    TxmlNode* OwnNode(TxmlNode* Node) const; // Node, when it lies in the store's document
    bool DoOpenKey(const QString& Key, bool CanCreate, int Index);

    QString FFileName;
    TNodeRef FNode; // the current key
    bool FReadOnly = false;
    QPointer<QIODevice> FStream; // not owned
    bool FHasStream = false;
    qint64 FStreamStart = 0;
    std::shared_ptr<TxmlNode> FDocument; // the top of the tree, shared with second views
    TNodeRef FRoot;
    std::map<int, TNodeRef> FBookmarks;
    int FNextBookmark = 1;
};

// ---- Form placement ----

// A window's bounds as the placement keeps them: position and size, not a right and bottom edge.
struct TFormBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    friend bool operator==(const TFormBounds&, const TFormBounds&) = default;
};

// The first-run placement on a screen of the given size: an eighth of the screen from its top left
// corner, three quarters of it in size.
TFormBounds DefaultFormBounds(const QSize& Screen);

// Applies the placement kept under Prefix\<Form's objectName>, or DefaultBounds and DefaultMaximized when
// the key is missing. A stored size of 100 pixels or less in either direction is ignored. Errors of the
// store reach the caller.
void RestoreFormPlacement(QWidget* Form, const TFormBounds& DefaultBounds, const IXMLIniPtr& Ini,
                          const QString& Prefix, bool DefaultMaximized);
// Writes "Maximize" and, for a window in the normal state, its bounds as "Rect".
void SaveFormPlacement(QWidget* Form, const IXMLIniPtr& Ini, const QString& Prefix);
