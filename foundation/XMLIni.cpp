/*
 * Implements a settings store over one XML document, which is loaded from a file, read from a
 * stream or shared with another store. A current key (FNode) is opened by walking names separated
 * by backslashes, from the root or, when the key starts with a backslash, from the current key.
 * Values are attributes of that key, and lists are child elements. Almost every public operation
 * runs inside Guarded, so callers see only EIniFailure while the details go to the log. Changes
 * reach the file or stream only through DoFlush, which Flush calls and which also runs before a
 * file switch; a read-only store refuses it.
 */
#include "XMLIni.h"

#include "SysUtils.h"
#include "TextLines.h"
#include "xGraphUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcXMLIni, "kelvaro.settings")

namespace {

const QString KeyTestMessage = QStringLiteral("Open key before writing");

// Runs one store operation. Whatever is raised inside, the caller gets EIniFailure; the inner message
// goes to the log only.
template <class F> auto Guarded(const char* Operation, F&& Body) -> decltype(Body())
{
    try {
        return Body();
    } catch (const EIniFailure&) {
        throw; // an inner store operation already reported it
    } catch (const std::exception& e) {
        qCWarning(lcXMLIni, "%s failed: %s", Operation, e.what());
    } catch (...) {
        qCWarning(lcXMLIni, "%s failed", Operation);
    }
    // Reached only after a failure has been logged: a std::exception and an unknown type both end
    // up as EIniFailure.
    throw EIniFailure();
}

// Key paths: "\" separates names, runs of it count as one, and separators at either end add nothing.
QStringList SplitKey(const QString& Key)
{
    // Empty parts are dropped, so "\A\\B\" gives the two names A and B.
    return Key.split(u'\\', Qt::SkipEmptyParts);
}

bool IsRelative(const QString& Key)
{
    // A leading backslash makes the key relative to the current key. SplitKey drops it, so "\A"
    // and "A" walk the same names from different starting keys.
    return Key.startsWith(u'\\');
}

// Word N (from 1) of S, words being the runs of characters outside Delims; empty when there is none.
QString Word(const QString& S, int N, QStringView Delims)
{
    // With "[10,20]" and the delimiters ",]", the words are "[10" and "20", so N=2 gives "20".
    // With ",[", the words are "10" and "20]", so N=1 gives "10".
    int count = 0;
    qsizetype i = 0;
    const qsizetype n = S.size();
    while (i < n) {
        while (i < n && Delims.contains(S.at(i)))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !Delims.contains(S.at(i)))
            ++i;
        if (++count == N)
            return S.mid(start, i - start);
    }
    return QString();
}

QString RectToStr(const TRect& R)
{
    // Gives the form "[1,2,3,4]", the same layout that ReadRect and ReadPoint take apart.
    return QStringLiteral("[%1,%2,%3,%4]")
        .arg(QString::number(R.Left), QString::number(R.Top), QString::number(R.Right),
             QString::number(R.Bottom));
}

// The folders of a settings file hold logins: every level created here is private to the user.
void MakeFolders(const QString& Folder)
{
    QString path = QDir::cleanPath(QDir(Folder).absolutePath());
    QStringList missing;
    // Climbs to the nearest existing ancestor, adding each missing level at the front so the
    // topmost comes first. The parent of the root path is the root itself, which ends the climb.
    while (!QFileInfo::exists(path)) {
        missing.prepend(path);
        const QString up = QFileInfo(path).path();
        if (up == path)
            break;
        path = up;
    }
    for (const QString& level : missing) {
        // Each mkdir makes a single level, so the order matters: every parent exists before its
        // child is made.
        if (!QDir().mkdir(level, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw IniException(QStringLiteral("Cannot create the folder %1").arg(level));
    }
    // Catches a path that already exists but is a file rather than a folder.
    if (!QFileInfo(Folder).isDir())
        throw IniException(QStringLiteral("%1 is not a folder").arg(Folder));
}

void ClearKey(TxmlNode* Node)
{
    // Removes both the subkeys and the values, leaving an empty element that keeps its name.
    Node->Clear();
    if (TStrAttrHash* attr = Node->Attributes())
        attr->Clear();
}

} // namespace

// ---- Creation ----

TXMLIni::TXMLIni(const QString& FileName)
{
    // Loading goes through SetFileName, so the first load and every later switch of file take the
    // same path.
    SetFileName(FileName);
}

TXMLIni::TXMLIni(QIODevice* Stream)
{
    Guarded("Create", [&] {
        if (!Stream)
            throw IniException(QStringLiteral("No stream"));
        // Remembers where the document begins, so WriteToStream can write over it from the same
        // place. A sequential stream has no position to go back to.
        FStreamStart = Stream->isSequential() ? 0 : Stream->pos();
        TxmlParser parser;
        parser.LoadFromStream(*Stream);
        // The store takes the parsed root as its document, and both the root and the current key
        // start at it. If parsing raises, none of these fields is set.
        FDocument = parser.ReleaseRoot();
        FRoot = TNodeRef(FDocument.get());
        FNode = FRoot;
        FStream = Stream;
        FHasStream = true;
    });
}

TXMLIni::TXMLIni(const IXMLIniPtr& XMLIni)
{
    Guarded("Create", [&] {
        // Only another TXMLIni can share its document, and the shared pointer keeps the document
        // alive for both stores.
        auto* other = dynamic_cast<TXMLIni*>(XMLIni.get());
        if (!other)
            throw EIntfCastError();
        FFileName = XMLIni->GetFileName();
        FDocument = other->FDocument;
        // The root and current key become references to the same nodes as in the other store. No
        // stream is taken over, so this store flushes only to the file name.
        FRoot = TNodeRef(NodeOfInterface(XMLIni->GetRoot()));
        FNode = TNodeRef(NodeOfInterface(XMLIni->GetCurrent()));
    });
}

TXMLIni::~TXMLIni() = default;

// ---- Internal ----

TxmlNode* TXMLIni::Root() const
{
    // Get raises EStaleNode when the root was freed; a null root means the store has no document.
    TxmlNode* root = FRoot.Get();
    if (!root)
        throw IniException(QStringLiteral("The store has no document"));
    return root;
}

TxmlNode* TXMLIni::Document() const
{
    if (!FDocument)
        throw IniException(QStringLiteral("The store has no document"));
    return FDocument.get();
}

TxmlNode* TXMLIni::Current() const
{
    return FNode.Get();
}

TxmlNode* TXMLIni::ValueKey() const
{
    TxmlNode* key = Current();
    // Values need a real key. No open key, the root itself and a node without a parent are all
    // refused with the same message.
    if (!key || key == FRoot.Get() || !key->Parent())
        throw IniException(KeyTestMessage);
    return key;
}

TxmlNode* TXMLIni::ListKey() const
{
    // Lists and ordinal values may sit at the root, so only a missing key is refused.
    TxmlNode* key = Current();
    if (!key)
        throw IniException(KeyTestMessage);
    return key;
}

TxmlNode* TXMLIni::WalkStart(const QString& Key) const
{
    if (!IsRelative(Key))
        return Root();
    TxmlNode* key = Current();
    if (!key)
        throw IniException(QStringLiteral("A relative key needs an open key"));
    return key;
}

TxmlNode* TXMLIni::OwnNode(TxmlNode* Node) const
{
    // Climbs to the top of the node's tree, which must be this store's document. A node of another
    // tree can therefore never become the root, the current key or a bookmark.
    const TxmlNode* top = Node;
    while (top->Parent())
        top = top->Parent();
    if (!FDocument || top != FDocument.get())
        throw IniException(QStringLiteral("The node does not belong to this store"));
    return Node;
}

bool TXMLIni::DoOpenKey(const QString& Key, bool CanCreate, int Index)
{
    TxmlNode* node = WalkStart(Key);
    const QStringList names = SplitKey(Key);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const AnsiString name = WideToAnsi(names.at(i));
        TxmlNode* child;
        // Only the last name is looked up with Index; every earlier level takes the first child of
        // that name.
        if (i == names.size() - 1) {
            int from = Index;
            child = node->FindNode(name, from);
        } else {
            child = node->FindNode(name);
        }
        if (!child) {
            if (!CanCreate) {
                // A failed open leaves no key open, so later value calls raise instead of writing
                // to the wrong key.
                FNode = TNodeRef();
                return false;
            }
            // Missing levels are made one by one. Opening "A\B\C" when only A exists adds B under
            // A and then C under B.
            child = node->Add();
            child->SetName(name);
        }
        node = child;
    }
    FNode = TNodeRef(node);
    return true;
}

TXMLIni::TFlushResult TXMLIni::DoFlush()
{
    // A read-only store is refused without touching the file or stream. SetFileName goes on after
    // Refused and stops only on Failed.
    if (FReadOnly)
        return TFlushResult::Refused;
    try {
        if (FHasStream)
            WriteToStream();
        else
            WriteToFile();
        return TFlushResult::Written;
    } catch (const std::exception& e) {
        qCWarning(lcXMLIni, "Flush failed: %s", e.what());
    } catch (...) {
        qCWarning(lcXMLIni, "Flush failed");
    }
    return TFlushResult::Failed;
}

void TXMLIni::WriteToFile()
{
    // The file name must contain a slash: "/x.xml" gives the folder "/", while a bare
    // "settings.xml" raises.
    const qsizetype slash = FFileName.lastIndexOf(u'/');
    if (slash < 0)
        throw IniException(QStringLiteral("The file name %1 names no folder").arg(FFileName));
    MakeFolders(slash == 0 ? QStringLiteral("/") : FFileName.left(slash));
    Document()->SaveToFile(FFileName, AnsiString());
}

void TXMLIni::WriteToStream()
{
    QIODevice* stream = FStream.data();
    if (!stream)
        throw IniException(QStringLiteral("The stream is gone"));
    TxmlNode* root = Document();
    // The document replaces what was read from the stream, so a shorter one leaves no stale tail.
    if (!stream->isSequential() && !stream->seek(FStreamStart))
        throw IniException(QStringLiteral("Cannot rewind the stream"));
    root->SaveToStream(*stream, AnsiString());
    // A sequential stream is left as written, with no cut.
    if (stream->isSequential())
        return;
    const qint64 end = stream->pos();
    // Files and buffers are cut at the end of the new document. Any other device is accepted only
    // when it is no longer than the document.
    if (auto* file = qobject_cast<QFileDevice*>(stream)) {
        if (!file->resize(end))
            throw IniException(QStringLiteral("Cannot cut the stream to the document"));
    } else if (auto* buffer = qobject_cast<QBuffer*>(stream)) {
        buffer->buffer().resize(end);
    } else if (stream->size() > end) {
        throw IniException(QStringLiteral("Cannot cut the stream to the document"));
    }
}

// ---- The document ----

void TXMLIni::SetFileName(const QString& Value)
{
    Guarded("SetFileName", [&] {
        // Changes go to the old file first; a failed write stops the switch so they are not lost.
        if ((!FFileName.isEmpty() || FHasStream) && DoFlush() == TFlushResult::Failed)
            throw IniException(QStringLiteral("The settings could not be written"));
        // A name that has not changed stops here after the flush, keeping the loaded document, the
        // open key and the bookmarks.
        if (Value == FFileName)
            return;
        // The new document is loaded before any field changes, so a failed load leaves the store
        // exactly as it was.
        std::shared_ptr<TxmlNode> document;
        if (!Value.isEmpty())
            document = LoadXMLFile(Value);
        FStream = nullptr;
        FHasStream = false;
        FFileName = Value;
        FDocument = std::move(document);
        FRoot = TNodeRef(FDocument.get());
        FNode = FRoot;
        // Bookmarks point into the old document, so they are dropped with it.
        FBookmarks.clear();
    });
}

QString TXMLIni::GetFileName()
{
    return FFileName;
}

bool TXMLIni::GetReadOnly()
{
    return FReadOnly;
}

void TXMLIni::SetReadOnly(bool Value)
{
    FReadOnly = Value;
}

bool TXMLIni::Flush()
{
    // False both when a read-only store refuses and when the write fails; the reason goes only to
    // the log.
    return DoFlush() == TFlushResult::Written;
}

void TXMLIni::Reload()
{
    Guarded("Reload", [&] { SetFileName(GetFileName()); });
}

bool TXMLIni::Check()
{
    return Guarded("Check", [&] { return Root()->Check(); });
}

void TXMLIni::AddItem(const QString&)
{
    Guarded("AddItem", [] { throw Exception(QStringLiteral("not implemented")); });
}

void TXMLIni::Sort(const QString&)
{
    Guarded("Sort", [] { throw Exception(QStringLiteral("not implemented")); });
}

void TXMLIni::MergeFileName(const QString&)
{
    // Merging another file into the store has no defined meaning; the store stays as it is.
}

// ---- Keys ----

void TXMLIni::SetKeyNode(const IXMLNodePtr& Value)
{
    Guarded("SetKeyNode", [&] {
        TxmlNode* node = NodeOfInterface(Value);
        // A null value closes the key; a node from another tree raises through OwnNode.
        FNode = node ? TNodeRef(OwnNode(node)) : TNodeRef();
    });
}

IXMLNodePtr TXMLIni::GetKeyNode()
{
    return Guarded("GetKeyNode", [&] { return TXMLNodeWrap::Create(Current()); });
}

IXMLNodePtr TXMLIni::GetCurrent()
{
    return Guarded("GetCurrent", [&] { return TXMLNodeWrap::Create(Current()); });
}

IXMLNodePtr TXMLIni::GetRoot()
{
    return Guarded("GetRoot", [&] { return TXMLNodeWrap::Create(FRoot.Get()); });
}

void TXMLIni::SetRoot(const IXMLNodePtr& Value)
{
    // Only a node of the store's own document: the store keeps owning the whole tree, so the new root
    // can never outlive it.
    Guarded("SetRoot", [&] {
        TxmlNode* node = NodeOfInterface(Value);
        if (!node)
            throw IniException(QStringLiteral("No root node"));
        FRoot = TNodeRef(OwnNode(node));
    });
}

int TXMLIni::GetBookmark()
{
    return Guarded("GetBookmark", [&] {
        TxmlNode* key = Current();
        // Zero stands for "no key open", and SetBookmark(0) in turn closes the key.
        if (!key)
            return 0;
        // Dead entries are removed during the search, and a key that already has a bookmark gets
        // its existing handle back.
        for (auto it = FBookmarks.begin(); it != FBookmarks.end();) {
            if (!it->second.IsAlive())
                it = FBookmarks.erase(it);
            else if (it->second.Get() == key)
                return it->first;
            else
                ++it;
        }
        // Handles are never reused, so an old handle cannot come to mean another key.
        if (FNextBookmark == std::numeric_limits<int>::max())
            throw IniException(QStringLiteral("No bookmark handles left"));
        const int handle = FNextBookmark++;
        FBookmarks.emplace(handle, TNodeRef(key));
        return handle;
    });
}

void TXMLIni::SetBookmark(int Value)
{
    Guarded("SetBookmark", [&] {
        if (Value == 0) {
            FNode = TNodeRef();
            return;
        }
        const auto it = FBookmarks.find(Value);
        if (it == FBookmarks.end())
            throw IniException(QStringLiteral("Unknown bookmark %1").arg(Value));
        // Get raises EStaleNode when the bookmarked key was freed, and OwnNode refuses a key that
        // no longer belongs to this document.
        FNode = TNodeRef(OwnNode(it->second.Get()));
    });
}

void TXMLIni::SectionClear()
{
    // Empties the values and subkeys of the current key but leaves it open.
    Guarded("SectionClear", [&] { ClearKey(ValueKey()); });
}

void TXMLIni::SectionDelete()
{
    Guarded("SectionDelete", [&] {
        ValueKey()->Remove();
        // The removed key is closed, so no later call writes to a node outside the document.
        FNode = TNodeRef();
    });
}

int TXMLIni::SectionCount()
{
    // Runs outside Guarded and raises nothing: a closed or freed key counts as having no values.
    if (!FNode.IsAlive())
        return 0;
    const TStrAttrHash* attr = FNode.Get()->Attributes();
    return attr ? attr->Count() : 0;
}

bool TXMLIni::FindKey(const QString& Key)
{
    return Guarded("FindKey", [&] {
        TxmlNode* node = WalkStart(Key);
        // Opens the deepest key that exists even when the full path does not. With only A\B
        // present, "A\B\C" leaves B open and returns false.
        for (const QString& name : SplitKey(Key)) {
            TxmlNode* child = node->FindNode(WideToAnsi(name));
            if (!child) {
                FNode = TNodeRef(node);
                return false;
            }
            node = child;
        }
        FNode = TNodeRef(node);
        return true;
    });
}

bool TXMLIni::OpenKey(const QString& Key, bool CanCreate, int Index)
{
    return Guarded("OpenKey", [&] { return DoOpenKey(Key, CanCreate, Index); });
}

bool TXMLIni::OpenKey(const QString& Key, const QString& Attr, bool CanCreate)
{
    return Guarded("OpenKey", [&] {
        TxmlNode* node = WalkStart(Key);
        const QStringList names = SplitKey(Key);
        for (qsizetype i = 0; i < names.size(); ++i) {
            const AnsiString name = WideToAnsi(names.at(i));
            const bool last = i == names.size() - 1;
            // Only the last name is matched against the conditions in Attr; every earlier level
            // takes the first child of that name.
            TxmlNode* child = last ? node->FindNode(name, WideToAnsi(Attr)) : node->FindNode(name);
            if (child) {
                node = child;
                continue;
            }
            FNode = TNodeRef();
            // FNode is already cleared, so a failed lookup leaves no key open.
            if (!CanCreate)
                return false;
            // The new element is made below the parent path, opened from the root.
            if (IsRelative(Key))
                throw IniException(QStringLiteral("A relative key cannot be created with attributes"));
            // Reopens the parent path from the root, creating what is missing. "A\B" with Attr
            // "id=5" ends with a new element B under A that carries id="5".
            if (!DoOpenKey(names.mid(0, names.size() - 1).join(u'\\'), true, -1))
                return false;
            TxmlNode* element = Current()->Add();
            element->SetName(WideToAnsi(names.last()));
            // It carries every condition of Attr, split as the lookup splits it, so it is found again.
            for (const QString& line : TextLines::SplitLines(Attr)) {
                // A line without "=" sets the attribute to an empty value; a line whose name is
                // empty is skipped.
                const qsizetype eq = line.indexOf(u'=');
                const QString attrName = eq < 0 ? line : line.left(eq);
                if (!attrName.isEmpty())
                    element->SetValues(WideToAnsi(attrName), eq < 0 ? QString() : line.mid(eq + 1));
            }
            FNode = TNodeRef(element);
            return true;
        }
        FNode = TNodeRef(node);
        return true;
    });
}

IXMLNodePtr TXMLIni::MoveKey(const QString& Source, const QString& Dest)
{
    return Guarded("MoveKey", [&] {
        // Both keys are opened with creation, so a missing source or destination is made first.
        // ValueKey then refuses the root as either of them.
        DoOpenKey(Source, true, -1);
        TxmlNode* source = ValueKey();
        DoOpenKey(Dest, true, -1);
        TxmlNode* dest = ValueKey();
        // Clearing a destination that holds the source would free the source with it.
        for (const TxmlNode* n = source; n; n = n->Parent()) {
            if (n == dest)
                throw IniException(QStringLiteral("The destination key holds the source key"));
        }
        // The destination is emptied and placed beside the source, and then the two names are
        // swapped. With source A\X and destination A\Y, the content of X now reads under Y, and an
        // empty key named X remains and becomes the open key.
        ClearKey(dest);
        TxmlNode* parent = source->Parent();
        if (dest->Parent() != parent)
            dest->SetParent(parent);
        const AnsiString destName = dest->Name();
        dest->SetName(source->Name());
        source->SetName(destName);
        FNode = TNodeRef(dest);
        return TXMLNodeWrap::Create(dest);
    });
}

// ---- Values ----

void TXMLIni::WriteString(const QString& Name, const QString& Value)
{
    Guarded("WriteString", [&] { ValueKey()->SetValues(WideToAnsi(Name), Value); });
}

QString TXMLIni::ReadString(const QString& Name, const QString& Default)
{
    return Guarded("ReadString", [&] {
        const QString value = ValueKey()->GetValues(WideToAnsi(Name));
        // An empty attribute reads as Default, so a stored empty text cannot be told apart from a
        // missing value.
        return value.isEmpty() ? Default : value;
    });
}

void TXMLIni::WriteInteger(const QString& Name, int Value)
{
    WriteString(Name, QString::number(Value));
}

int TXMLIni::ReadInteger(const QString& Name, int Default)
{
    // The raw text is read with an empty default, so StrToIntDef gets Default both when the value
    // is missing and when its text is not a number.
    return StrToIntDef(ReadString(Name, QString()), Default);
}

void TXMLIni::WriteBool(const QString& Name, bool Value)
{
    WriteString(Name, Value ? QStringLiteral("True") : QStringLiteral("False"));
}

bool TXMLIni::ReadBool(const QString& Name, bool Default)
{
    const QString value = ReadString(Name, QString());
    // A missing or empty value gives Default. Any other text is true only for "1" or "true" in any
    // ASCII case.
    return value.isEmpty() ? Default : TextIsTrue(value);
}

TRect TXMLIni::ReadRect(const QString& Name, const TRect& Default)
{
    // The program's one rectangle reader. It takes a part only when a comma follows it (the fourth
    // excepted), so "[1,2]", which this store never writes, sets Left alone and not Left and Top.
    return StrToRect(ReadString(Name, RectToStr(Default)), Default);
}

void TXMLIni::WriteRect(const QString& Name, const TRect& Value)
{
    WriteString(Name, RectToStr(Value));
}

TPoint TXMLIni::ReadPoint(const QString& Name, const TPoint& Default)
{
    const QString text = ReadString(Name, QString());
    TPoint p = Default;
    int v;
    // For "[10,20]", the second word split by ",]" is "20" and the first word split by ",[" is
    // "10". A part that does not parse keeps the default coordinate.
    if (TryStrToInt(Word(text, 2, u",]"), v))
        p.Y = v;
    if (TryStrToInt(Word(text, 1, u",["), v))
        p.X = v;
    return p;
}

void TXMLIni::WritePoint(const QString& Name, const TPoint& Value)
{
    WriteString(Name, QStringLiteral("[%1,%2]").arg(QString::number(Value.X), QString::number(Value.Y)));
}

void TXMLIni::WriteList(const QString& Name, const QString& Text, int Limit)
{
    Guarded("WriteList", [&] {
        TxmlNode* key = ListKey();
        // An empty name would find the key itself and replace its subkeys with the list.
        if (Name.isEmpty())
            throw IniException(QStringLiteral("A list needs a name"));
        const AnsiString name = WideToAnsi(Name);
        // Writes over an existing child list of this name, and otherwise adds one.
        TxmlNode* list = key->FindNode(name);
        if (!list) {
            list = key->Add();
            list->SetName(name);
        }
        list->WriteList(TextLines::SplitLines(Text), Limit);
    });
}

QString TXMLIni::ReadList(const QString& Name)
{
    return Guarded("ReadList", [&] {
        TxmlNode* key = ListKey();
        if (Name.isEmpty())
            throw IniException(QStringLiteral("A list needs a name"));
        const TxmlNode* list = key->FindNode(WideToAnsi(Name));
        if (!list)
            return QString();
        QStringList lines;
        list->ReadList(lines);
        QString text;
        for (const QString& line : lines)
            text += line + QStringLiteral("\r\n");
        return TextLines::TrimControl(text);
    });
}

uint32_t TXMLIni::ReadOrdValue(const QString& Name, const QString& EnumNames, uint32_t Default)
{
    // The read may use the root (ListKey), while WriteOrdValues needs a real value key.
    return Guarded("ReadOrdValue",
                   [&] { return ListKey()->GetOrdValue(WideToAnsi(Name), WideToAnsi(EnumNames), Default); });
}

void TXMLIni::WriteOrdValues(const QString& Name, const QString& EnumNames, uint32_t Value)
{
    Guarded("WriteOrdValues",
            [&] { ValueKey()->SetOrdValue(WideToAnsi(Name), WideToAnsi(EnumNames), Value); });
}

// ---- Form placement ----

namespace {

QString PlacementKey(QWidget* Form, const QString& Prefix)
{
    KV_ASSERT(Form, QStringLiteral("No form to place"));
    KV_ASSERT(!Form->objectName().isEmpty(), QStringLiteral("A placed form needs a name"));
    // Key paths always use "\", whatever the platform's file paths use.
    QString key = Prefix;
    // The prefix "Forms" with the form "Main" gives "Forms\Main"; with an empty prefix the key is
    // just the form's name.
    if (!key.isEmpty() && !key.endsWith(u'\\'))
        key += u'\\';
    return key + Form->objectName();
}

void Maximize(QWidget* Form)
{
    // Minimized is cleared so the window is shown maximized; every other state flag stays as it
    // was.
    Form->setWindowState((Form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

} // namespace

TFormBounds DefaultFormBounds(const QSize& Screen)
{
    const int w = Screen.width();
    const int h = Screen.height();
    // A 1920×1080 screen gives left 240, top 135, width 1440 and height 810: a window three
    // quarters of the screen's size, centred on it.
    return {w / 8, h / 8, int(std::lround(w * 3.0 / 4.0)), int(std::lround(h * 3.0 / 4.0))};
}

void RestoreFormPlacement(QWidget* Form, const TFormBounds& DefaultBounds, const IXMLIniPtr& Ini,
                          const QString& Prefix, bool DefaultMaximized)
{
    const IXMLIniPtr ini = Ini; // the store stays alive for the whole call
    KV_ASSERT(ini, QStringLiteral("No settings store"));
    const QString key = PlacementKey(Form, Prefix);
    // FindKey may stop at a partial path, so OpenKey below reopens the full key. When the key is
    // missing, the default bounds and maximized state apply.
    if (!ini->FindKey(key)) {
        Form->setGeometry(DefaultBounds.Left, DefaultBounds.Top, DefaultBounds.Width, DefaultBounds.Height);
        if (DefaultMaximized)
            Maximize(Form);
        return;
    }
    ini->OpenKey(key, false, -1);
    // The stored record holds left, top, width and height in the four rectangle fields.
    const TRect r = ini->ReadRect(QStringLiteral("Rect"), {DefaultBounds.Left, DefaultBounds.Top,
                                                           DefaultBounds.Width, DefaultBounds.Height});
    // A stored width or height of 100 or less leaves the form's geometry as it is; [0,0,50,400] is
    // one such record.
    if (r.Right > 100 && r.Bottom > 100)
        Form->setGeometry(r.Left, r.Top, r.Right, r.Bottom);
    if (ini->ReadBool(QStringLiteral("Maximize"), DefaultMaximized))
        Maximize(Form);
}

void SaveFormPlacement(QWidget* Form, const IXMLIniPtr& Ini, const QString& Prefix)
{
    const IXMLIniPtr ini = Ini;
    KV_ASSERT(ini, QStringLiteral("No settings store"));
    ini->OpenKey(PlacementKey(Form, Prefix), true, -1);
    // Reset first, so a minimized or full-screen window, which returns early, is saved as not
    // maximized and keeps its earlier Rect.
    ini->WriteBool(QStringLiteral("Maximize"), false);
    // Qt lets a window be minimized and maximized at once; minimized wins, as the user sees it.
    const Qt::WindowStates state = Form->windowState();
    if (state & (Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    if (state & Qt::WindowMaximized) {
        ini->WriteBool(QStringLiteral("Maximize"), true);
        return;
    }
    // geometry() and setGeometry() both mean the client area, so a save and a restore never drift.
    const QRect g = Form->geometry();
    // The Right and Bottom fields carry width and height, which is how RestoreFormPlacement reads
    // them back.
    ini->WriteRect(QStringLiteral("Rect"), {g.x(), g.y(), g.width(), g.height()});
}
