#include "FileList.h"

#include "Exceptions.h"
#include "xHash.h"
#include "xUtils.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The extension of the last path component with its leading dot; empty when the name has none.
QString ExtractFileExt(const QString& FileName)
{
    const qsizetype sep = std::max(FileName.lastIndexOf(u'/'), FileName.lastIndexOf(u'\\'));
    const qsizetype dot = FileName.lastIndexOf(u'.');
    return dot > sep ? FileName.mid(dot) : QString();
}

// The folder a folder entry names, without its marker ("/" stays "/").
QString FolderPath(const QString& Folder)
{
    return Folder.size() > 1 ? Folder.left(Folder.size() - 1) : QStringLiteral("/");
}

} // namespace

// One expansion: the folders visited so far and whether the user cancelled.
class TFileList::TExpander {
public:
    TExpander(TFileList& AList, const TWideStringHash* AFilter, TExpandListOptions AOptions,
              const TExpandProgressEvent& AProgress)
        : List(AList), Filter(AFilter), Options(AOptions), Progress(AProgress)
    {
    }

    // Calls the progress callback; true when the entry may be used.
    bool Ask(const QString& FileName)
    {
        bool allow = true;
        if (Progress)
            Progress(List, FileName, allow, Cancel);
        return allow;
    }

    // Scans a folder path that ends with a folder marker.
    void Scan(const QString& Folder)
    {
        const QString dir = FolderPath(Folder);
        // A folder is known by its real path: two spellings of it, or a link that leads back up the tree,
        // must not scan it again (a loop of links would otherwise go on until the kernel gives up).
        QString key = QFileInfo(dir).canonicalFilePath();
        if (key.isEmpty())
            key = dir;
        if (Visited.contains(key))
            return;
        Visited.insert(key);

        const QString prefix = dir.endsWith(u'/') ? dir : dir + u'/';
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            QString path = prefix + name;
            bool isFolder;
            const QFileInfo info(path);
            if (info.isSymLink()) {
                path = ResolveShellLink(path);
                isFolder = !path.isEmpty() && QFileInfo(path).isDir();
            } else {
                isFolder = info.isDir();
            }
            // A link is filtered by the extension of its own name, not of its target.
            if (!isFolder && (!Filter || !Filter->Exists(ExtractFileExt(name))))
                continue;
            if (isFolder)
                path = AddPathSeparator(path);

            const bool allow = Ask(path);
            if (Cancel)
                return;
            if (allow) {
                if (!isFolder || Options.testFlag(eloAddFolders))
                    List.Add(path);
                if (isFolder && Options.testFlag(eloRecursive))
                    Scan(path);
                else if (Options.testFlag(eloOnlyFirst))
                    return;
            }
            if (Cancel)
                return;
        }
    }

    TFileList& List;
    const TWideStringHash* Filter;
    TExpandListOptions Options;
    const TExpandProgressEvent& Progress;
    QSet<QString> Visited;
    bool Cancel = false;
};

TFileList::~TFileList()
{
    try {
        Clear();
    } catch (...) {
        // A destructor cannot pass the callback's error on; the entries go with the list regardless.
    }
}

int TFileList::Add(const QString& FileName)
{
    FList.push_back(TEntry{FileName, nullptr});
    return Count() - 1;
}

void TFileList::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

QString TFileList::Items(int Index) const
{
    CheckIndex(Index);
    return FList[size_t(Index)].Name;
}

QString TFileList::FullName(int Index) const
{
    return FBasePath + Items(Index);
}

bool TFileList::IsFolderEntry(const QString& Entry)
{
    return !Entry.isEmpty() && (Entry.back() == u'/' || Entry.back() == u'\\');
}

void TFileList::Expand(const TWideStringHash* Filter, TExpandListOptions Options,
                       const TExpandProgressEvent& Progress)
{
    TExpander expander(*this, Filter, Options, Progress);
    // Entries appended by the scans are not visited by this loop.
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        const QString name = FullName(i);
        if (IsFolderEntry(name)) {
            const bool allow = expander.Ask(name);
            if (expander.Cancel)
                return;
            if (allow) {
                expander.Scan(name);
                if (expander.Cancel)
                    return;
            }
        } else if (Options.testFlag(eloOnlyFirst)) {
            break;
        }
    }
    if (!Options.testFlag(eloAddFolders))
        RemoveFolders();
}

void TFileList::FindBasePath()
{
    if (!FBasePath.isEmpty() || FList.empty())
        return;
    QString base = ExtractFolderPart(FList.front().Name);
    for (size_t i = 1; i < FList.size() && !base.isEmpty(); ++i) {
        const QString& entry = FList[i].Name;
        const qsizetype limit = std::min(base.size(), entry.size());
        qsizetype common = 0;
        while (common < limit && base.at(common) == entry.at(common))
            ++common;
        base.truncate(common);
    }
    if (base.isEmpty())
        return;
    base = ExtractFolderPart(base);
    for (TEntry& entry : FList)
        entry.Name.remove(0, base.size());
    FBasePath = base;
}

void TFileList::RemoveFolders()
{
    for (int i = Count() - 1; i >= 0; --i)
        if (IsFolderEntry(FList[size_t(i)].Name))
            FList.erase(FList.begin() + i);
}

void TFileList::Clear()
{
    FBasePath.clear();
    // By index: a callback that adds entries must not invalidate the walk.
    if (FOnClearInfo)
        for (size_t i = 0; i < FList.size(); ++i)
            FOnClearInfo(*this, FList[i].Info);
    FList.clear();
}

int TFileList::IndexOF(const QString& FullPath) const
{
    if (!FBasePath.isEmpty() && !FullPath.startsWith(FBasePath, Qt::CaseSensitive))
        return -1;
    const QString rest = FullPath.mid(FBasePath.size());
    for (int i = 0; i < Count(); ++i)
        if (FList[size_t(i)].Name == rest)
            return i;
    return -1;
}

void TFileList::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex || CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count())
        return;
    TEntry entry = std::move(FList[size_t(CurIndex)]);
    FList.erase(FList.begin() + CurIndex);
    FList.insert(FList.begin() + NewIndex, std::move(entry));
}
