/*
 * Loads a language file into an XML tree, answers message lookups through a per-key cache, and
 * writes translated texts into the text properties and string lists of Qt objects. SetLanguage
 * must come first. It picks the file, drops the cache and the node pointers into the old tree,
 * then parses the new file. Translate walks a form's object tree and hands each object to
 * TranslateCmp with the form's element. Frames recurse with their own elements, and FTranslating
 * holds the chain of elements being applied so that Source references cannot loop.
 */
#include "xLang2009.h"

#include "CharsetConv.h"
#include "PropInfo.h"
#include "xUtils.h"
#include "xXML.h"

#include <QComboBox>
#include <QDir>
#include <QMetaClassInfo>
#include <QMetaProperty>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace {

// The text properties a translation may set: the captions, titles, hints and prompts of Qt's widgets and
// actions. Anything else a class publishes (style sheets, file paths, names) is never a translatable text.
const char* const TextProperties[] = {"placeholderText", "statusTip", "text",       "title",
                                      "toolTip",         "whatsThis", "windowTitle"};

// Compared without regard to case, so "ToolTip" or "TEXT" qualifies as well.
bool IsTextProperty(const QString& name)
{
    for (const char* p : TextProperties)
        if (name.compare(QLatin1String(p), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool IsStringKind(TTypeKind kind)
{
    return kind == tkString || kind == tkLString || kind == tkWString || kind == tkUString;
}

// "<language>.XML" in the folder, its name matched without regard to case (an exact match first). Only
// names listed in the folder can match, so a language never leads out of it.
QString FindLanguageFile(const QString& folder, const QString& language)
{
    if (folder.isEmpty())
        return {};
    // "French" looks for "French.XML". The folder already ends in a separator because the
    // constructor passes LangPath through AddPathSeparator.
    const QString wanted = language + QStringLiteral(".XML");
    // QDir::Hidden lets a hidden file match too. Sorting by name makes the case-insensitive pass
    // pick the same file each time when several spellings exist.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    if (files.contains(wanted))
        return folder + wanted;
    for (const QString& f : files)
        if (f.compare(wanted, Qt::CaseInsensitive) == 0)
            return folder + f;
    return {};
}

QString FormName(const QObject* form)
{
    if (!form->objectName().isEmpty())
        return form->objectName();
    // Without an object name, the class name minus its first character is used: class "TMainForm"
    // gives "MainForm".
    return QString::fromLatin1(form->metaObject()->className()).mid(1);
}

// The string-list values of a component: its QStringList properties, and the items of a combo box.
struct TStringList {
    QStringList Lines;
    std::function<void(const QStringList&)> Write;
};

QList<TStringList> StringLists(QObject* comp)
{
    QList<TStringList> lists;
    const QMetaObject* mo = comp->metaObject();
    // Starting at QObject's own property count skips the properties QObject itself declares.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (p.metaType().id() != QMetaType::QStringList || !p.isReadable() || !p.isWritable())
            continue;
        // The writer captures comp and the property by value, so it stays usable after the list is
        // returned, as long as comp lives.
        lists.append({p.read(comp).toStringList(), [comp, p](const QStringList& l) { p.write(comp, l); }});
    }
    if (auto* combo = qobject_cast<QComboBox*>(comp)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        lists.append({items, [combo](const QStringList& l) {
                          // Only as many items as both the list and the box have are written.
                          // Surplus lines are ignored, and items without a line keep their text.
                          for (int i = 0; i < l.size() && i < combo->count(); ++i)
                              combo->setItemText(i, l.at(i));
                      }});
    }
    return lists;
}

} // namespace

bool IsFrame(const QObject* Object)
{
    const QMetaObject* mo = Object->metaObject();
    const int index = mo->indexOfClassInfo("Frame");
    // The class info value must be exactly "true". Any other value, or none, means the object is
    // not a frame.
    return index >= 0 && qstrcmp(mo->classInfo(index).value(), "true") == 0;
}

QString ExpandLineBreaks(const QString& S)
{
    const QString crlf = QStringLiteral("\r\n");
    // Both the slash form and the two-character backslash-n sequence become CR LF, so
    // "Line1/nLine2" gives two lines.
    return ReplaceText(ReplaceText(S, QStringLiteral("/n"), crlf), QStringLiteral("\\n"), crlf);
}

int EncodingToCharset(const QString& Name)
{
    if (Name.isEmpty())
        return 1;
    for (const TEncodingCharset& row : EncodingCharsets)
        if (EqualText(Name, QLatin1String(row.Encoding)))
            return row.Charset;
    return 1;
}

TLang::TLang(const QString& ALangPath) : LangPath(AddPathSeparator(ALangPath)) {}

TLang::~TLang() = default;

void TLang::SetLanguage(const QString& Value)
{
    // Selecting the current language again keeps the loaded tree and the message cache.
    if (Value == FLanguage)
        return;
    // A language without a file falls back to "English". When English has no file either, nothing
    // is loaded and every lookup returns defaults.
    FLanguage = FindLanguageFile(LangPath, Value).isEmpty() ? QStringLiteral("English") : Value;
    English = EqualText(FLanguage, QStringLiteral("English"));

    // Cached texts belong to the old language, and Msg and Common point into the old tree, so all
    // are cleared before the tree is freed. An early return below leaves no language loaded.
    FHash.clear();
    Msg = nullptr;
    Common = nullptr;
    LangXML.reset();

    const QString file = FindLanguageFile(LangPath, FLanguage);
    if (file.isEmpty())
        return;
    TxmlParser parser;
    parser.LoadFromFile(file);
    LangXML = parser.ReleaseRoot();
    // The declared encoding sets both the charset FileText uses for form texts and the Encoding
    // name GetMessageW decodes with.
    FCharset = EncodingToCharset(AnsiToWide(parser.Encoding()));
    Encoding = AnsiToWide(parser.Encoding());
    Common = LangXML->FindNode("Common");
    int index = -1;
    Msg = LangXML->FindNode("Messages", index);
    if (Msg == nullptr)
        return;
    // Later "Messages" elements are merged into the first, so every key is found there.
    while (TxmlNode* more = LangXML->FindNode("Messages", index))
        Msg->Merge(more, AnsiString());
}

const std::optional<QString>& TLang::Lookup(const QString& MsgIndex)
{
    // The cache key is case-folded, so "Save" and "SAVE" share one entry. The file is searched
    // with the key as spelled on the first request.
    const QString key = MsgIndex.toCaseFolded();
    auto it = FHash.constFind(key);
    if (it != FHash.constEnd())
        return *it;
    std::optional<QString> text;
    if (Msg != nullptr)
        if (const TxmlNode* item = Msg->FindNodeByAttr("Item", "Name", MsgIndex))
            text = ExpandLineBreaks(item->GetValues("value"));
    // Misses are cached too, as std::nullopt, so a key absent from the file is searched only once
    // per language.
    return *FHash.insert(key, text);
}

QString TLang::GetMessage(const QString& MsgIndex, const QString& Default)
{
    const std::optional<QString>& text = Lookup(MsgIndex);
    if (text)
        return *text;
    // The fallback gets its line breaks expanded here, unlike in GetMessageW.
    return ExpandLineBreaks(Default.isEmpty() ? MsgIndex : Default);
}

QString TLang::GetMessageW(const QString& MsgIndex, const QString& Default)
{
    const std::optional<QString>& text = Lookup(MsgIndex);
    if (text)
        return DecodeCharset(WideToAnsi(*text), Encoding);
    return Default.isEmpty() ? MsgIndex : Default;
}

// Texts of the Forms and Common sections reach the properties decoded from the file's code page.
QString TLang::FileText(const QString& Text) const
{
    return AnsiToWideByCharset(WideToAnsi(Text), FCharset);
}

TxmlNode* TLang::FindForm(const QString& Name) const
{
    // LangXML is dereferenced without a check. Translate tests it before any call reaches here.
    const TxmlNode* forms = LangXML->FindNode("Forms");
    return forms != nullptr ? forms->FindNodeByAttr("Form", "Name", Name) : nullptr;
}

void TLang::Translate(QObject* Form, TxmlNode* Node)
{
    if (LangXML == nullptr || Form == nullptr)
        return;
    if (Node == nullptr)
        Node = FindForm(FormName(Form));
    // An element already in FTranslating is being applied further up the call chain. Returning
    // ends a cycle such as form A with Source B and B with Source A.
    if (Node == nullptr || FTranslating.contains(Node))
        return;
    FTranslating.append(Node);
    // The guard pops the element on every exit, an exception from a property write included, so
    // FTranslating always mirrors the active chain.
    struct TPop {
        QList<const TxmlNode*>& List;
        ~TPop() { List.removeLast(); }
    } pop{FTranslating};

    // The Source form is applied first, so this element's texts, applied afterwards, win for
    // controls that both name.
    const QString source = Node->GetValues("Source");
    if (!source.isEmpty())
        if (TxmlNode* sourceNode = FindForm(source))
            Translate(Form, sourceNode);
    const QString caption = Node->GetValues("Caption");
    if (auto* window = qobject_cast<QWidget*>(Form);
        window != nullptr && window->isWindow() && !caption.isEmpty())
        window->setWindowTitle(FileText(caption));

    // Every object the form holds, in order; a frame stands for everything inside it.
    std::function<void(QObject*)> walk = [&](QObject* parent) {
        for (QObject* child : parent->children()) {
            // A frame is translated with the element of its own name, and its children are left to
            // that call. A frame without its own element stays untranslated.
            if (IsFrame(child)) {
                Translate(child, nullptr);
                continue;
            }
            // Every object, layouts and other non-widgets included, goes through TranslateCmp. The
            // walk is depth-first in children() order.
            TranslateCmp(child, Node);
            walk(child);
        }
    };
    walk(Form);
}

void TLang::TranslateCmp(QObject* Comp, TxmlNode* Node)
{
    if (LangXML == nullptr || Comp == nullptr)
        return;
    // An object without a name never takes a Control element (a nameless Control would fit them all).
    const TxmlNode* control = Node != nullptr && !Comp->objectName().isEmpty()
                                  ? Node->FindNodeByAttr("Control", "Name", Comp->objectName())
                                  : nullptr;

    // Only writable string properties with a translatable name are kept. They are sorted by name
    // so they are set in a fixed order.
    TPropList props;
    for (const TPropInfo& p : GetPropList(Comp))
        if (IsStringKind(p.Kind()) && p.IsWritable() && IsTextProperty(p.Name()))
            props.append(p);
    std::sort(props.begin(), props.end(), [](const TPropInfo& a, const TPropInfo& b) {
        return a.Name().compare(b.Name(), Qt::CaseInsensitive) < 0;
    });
    // Trailing dots and colons are kept out of the Common lookup and added back: "Save as..."
    // looks up "Save as" and appends "..." to its translation.
    const TSysCharSet stops = MakeCharSet(".:");
    for (const TPropInfo& p : props) {
        // A matching Control element decides alone. Common is not consulted for that object, even
        // for properties the element leaves out.
        if (control != nullptr) {
            const QString text = control->GetValues(WideToAnsi(p.Name()));
            // An empty text from the element leaves the property as it is.
            if (!text.isEmpty())
                SetPropText(Comp, p, FileText(ExpandLineBreaks(text)));
        } else if (Common != nullptr) {
            const QString value = GetPropText(Comp, p);
            const QString stem = TrimRightCharSet(value, stops);
            // An empty value, or one made only of dots and colons, has nothing to translate.
            if (stem.isEmpty())
                continue;
            // Common texts are set without expanding line breaks, unlike Control texts.
            if (const TxmlNode* item = Common->FindNodeByAttr("Item", "Name", stem))
                SetPropText(Comp, p, FileText(item->GetValues("value")) + value.mid(stem.size()));
        }
    }

    // String lists are replaced only from a Control element; Common never applies to them.
    if (control == nullptr)
        return;
    for (TStringList& list : StringLists(Comp)) {
        if (list.Lines.isEmpty())
            continue;
        // The Control element's child nodes replace lines by position. Lines beyond its child
        // count keep their text, and the whole list is written back.
        for (int i = 0; i < list.Lines.size() && i < control->Count(); ++i)
            list.Lines[i] = AnsiToWideByCharset(control->Nodes(i)->Value(), FCharset);
        list.Write(list.Lines);
    }
}
