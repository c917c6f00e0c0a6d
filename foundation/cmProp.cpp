/*
 * Chooses and remembers the job's destination, turns a command-line word into the ConvertType
 * property, and writes or reads the published properties as string values of a settings store's
 * current key. HandledProps builds its name list on first use and keeps it, so SaveToIni and
 * LoadFromIni both work from the same list, and later changes to FIgnoreProps are not seen. Empty
 * sets and empty ANSI strings are saved as marker texts, because LoadFromIni skips empty values.
 */
#include "cmProp.h"

#include "PropInfo.h"
#include "XMLIniIntf.h"
#include "xUtils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// Shared by all objects; InitDestination prefers it to any object's own file list.
QString LastDestinationFolder;

namespace {

// Markers stand in for empty text, which LoadFromIni would otherwise skip; they are matched
// ignoring case when read back.
const QString EmptySetText = QStringLiteral("<empty>");
const QString EmptyAnsiText = QStringLiteral("<#0>");

bool IsSecret(const TPropInfo& Prop, const QString& LowerName)
{
    // Only the two string kinds count: a property of another kind whose name ends with "password"
    // is still saved.
    return (Prop.Kind() == tkUString || Prop.Kind() == tkLString) && LowerName.endsWith(u"password");
}

// The file name with its extension (from the last "." of the last component) replaced by Ext.
QString ChangeFileExt(const QString& FileName, const QString& Ext)
{
    // lastIndexOf gives -1 when absent. "a.b/report.txt" with ".pdf" gives "a.b/report.pdf"; in
    // "dir.x/readme" the dot lies before the separator, so ".pdf" is appended instead.
    const qsizetype sep = std::max(FileName.lastIndexOf(u'/'), FileName.lastIndexOf(u'\\'));
    const qsizetype dot = FileName.lastIndexOf(u'.');
    return (dot > sep ? FileName.left(dot) : FileName) + Ext;
}

} // namespace

TCustomProperties::TCustomProperties() : FList(std::make_unique<TFileList>()) {}

TCustomProperties::~TCustomProperties() = default;

void TCustomProperties::SetDestination(const QString& Value)
{
    FDestination = Value;
    // An existing folder is remembered with a trailing separator; a file path, or a folder that
    // does not exist yet, by its folder part.
    if (!Value.isEmpty() && QFileInfo(Value).isDir())
        LastDestinationFolder = AddPathSeparator(Value);
    else
        LastDestinationFolder = ExtractFolderPart(Value);
}

QString TCustomProperties::GetDefaultFolder()
{
    QString folder;
    if (GetSpecialFolder(CSIDL_PERSONAL, folder))
        return RemovePathSeparator(folder);
    return RemovePathSeparator(QDir::homePath());
}

void TCustomProperties::InitDestination()
{
    QString folder = LastDestinationFolder;
    if (folder.isEmpty()) {
        folder = FList->BasePath();
        // The list's base folder is passed over when it is empty or read-only, in favour of the
        // documents folder.
        if (folder.isEmpty() || IsFolderReadOnly(folder))
            folder = AddPathSeparator(GetDefaultFolder());
    }
    // Only a single-file job gets a file as destination: the first item with DefaultExt, so
    // "photo.jpg" and "pdf" give folder + "photo.pdf".
    if (FList->Count() == 1)
        SetDestination(folder + ChangeFileExt(FList->Items(0), QStringLiteral(".") + DefaultExt));
    else
        SetDestination(folder);
}

void TCustomProperties::SetConvertTypeStr(const AnsiString& Value)
{
    const TPropInfo prop = GetPropInfo(this, QStringLiteral("ConvertType"));
    if (!prop.IsValid() || prop.Kind() != tkEnumeration)
        return;
    const QString word = AnsiToWide(Value).remove(u'_').toLower();
    // A word that is empty after removing underscores matches nothing and raises the error.
    if (!word.isEmpty()) {
        const int n = prop.ElementCount();
        for (int i = 0; i < n; ++i) {
            // The word's first occurrence must end the name, so a word that also occurs earlier in it
            // (such as "t" in the "ct" of "ctRichText") picks nothing.
            const QString name = prop.ElementName(i).toLower();
            const qsizetype at = name.indexOf(word);
            // "pdf" in "ctpdf": found at 2, and 2 + 3 equals the length 5, so element i is chosen.
            if (at >= 0 && at + word.size() == name.size()) {
                SetOrdProp(this, prop, i);
                return;
            }
        }
    }
    throw Exception(QStringLiteral("Invalid convert method: ") + AnsiToWide(Value));
}

const QStringList& TCustomProperties::HandledProps()
{
    if (FPropListBuilt)
        return FPropList;
    // SkipEmptyParts drops the empty entry after the final ";".
    const QStringList ignored = FIgnoreProps.toLower().split(u';', Qt::SkipEmptyParts);
    for (const TPropInfo& prop : GetPropList(this, &TCustomProperties::staticMetaObject)) {
        const QString name = prop.Name().toLower();
        // Whole entries only: "converttype;" must not hide a property named "Type".
        if (ignored.contains(name) || name.startsWith(u"cmd") || name.startsWith(u"wizard") ||
            IsSecret(prop, name))
            continue;
        FPropList.append(prop.Name());
    }
    FPropListBuilt = true;
    return FPropList;
}

void TCustomProperties::SaveToIni(IXMLIni& Ini)
{
    for (const QString& name : HandledProps()) {
        const TPropInfo prop = FindPropInfo(this, name);
        QString text = GetPropText(this, prop);
        if (text.isEmpty() && prop.Kind() == tkSet)
            text = EmptySetText;
        else if (text.isEmpty() && prop.Kind() == tkLString)
            text = EmptyAnsiText;
        Ini.WriteString(name, text);
    }
}

void TCustomProperties::LoadFromIni(IXMLIni& Ini)
{
    for (const QString& name : HandledProps()) {
        const TPropInfo prop = FindPropInfo(this, name);
        // A missing value reads as an empty string and so leaves the property as it is.
        const QString text = Ini.ReadString(name, QString());
        // Class-typed values are references of a past run; a read-only property has nothing to set.
        if (text.isEmpty() || prop.Kind() == tkClass || !prop.IsWritable())
            continue;
        // A set marker clears the set to the ordinal value 0; other set texts go through
        // SetPropText.
        if (prop.Kind() == tkSet && text.compare(EmptySetText, Qt::CaseInsensitive) == 0)
            SetOrdProp(this, prop, 0);
        else if (prop.Kind() == tkLString && text.compare(EmptyAnsiText, Qt::CaseInsensitive) == 0)
            SetPropText(this, prop, QString());
        else
            SetPropText(this, prop, text);
    }
}
