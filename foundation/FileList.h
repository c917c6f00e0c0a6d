#pragma once
// The files and folders a batch job works on, stored relative to a common base path.
//
// An entry that ends with "/" (or "\", which is still recognised) is a folder entry; the full name of an
// entry is BasePath followed by the entry. Expand turns folder entries into the files inside them, and
// FindBasePath moves the common leading folder of all entries into BasePath.
//
// File names on this platform are case-sensitive, so every comparison of paths here is exact: a name that
// differs only in case is another file.

#include <QFlags>
#include <QString>

#include <functional>
#include <vector>

class TWideStringHash;

enum TExpandListOptionsType : unsigned {
    eloAddFolders = 0x1, // keep folder entries and add the folders met while scanning
    eloRecursive = 0x2,  // scan the subfolders too
    eloOnlyFirst = 0x4,  // stop after the first entry taken
};
Q_DECLARE_FLAGS(TExpandListOptions, TExpandListOptionsType)
Q_DECLARE_OPERATORS_FOR_FLAGS(TExpandListOptions)

class TFileList {
public:
    // Called for each folder entry and each entry a scan takes. bAllow (True on entry) False skips the
    // entry; bCancel True ends the whole expansion at once.
    using TExpandProgressEvent =
        std::function<void(TFileList& Sender, const QString& FileName, bool& bAllow, bool& bCancel)>;
    // Called by Clear once per entry with the pointer kept beside it.
    using TClearInfoEvent = std::function<void(TFileList& Sender, void* Info)>;

    TFileList() = default;
    virtual ~TFileList();
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;

    // Appends the name as given (no duplicate check, no conversion to the base path); its index.
    int Add(const QString& FileName);
    int Count() const { return int(FList.size()); }
    // The entry as stored; an index outside 0..Count()-1 raises the list index error.
    QString Items(int Index) const;
    // BasePath followed by the entry.
    QString FullName(int Index) const;

    // Replaces the folder entries present at the start by the entries found in them. Filter holds the
    // extensions of the files to take, each with its leading dot ('.txt'); without a filter no file is
    // taken. Paths added by a scan are full paths. Every real folder is scanned at most once, however
    // many links lead to it. Unless eloAddFolders is given the folder entries are dropped at the end,
    // except after a cancel.
    void Expand(const TWideStringHash* Filter, TExpandListOptions Options,
                const TExpandProgressEvent& Progress = {});
    // While BasePath is empty: moves the longest common leading folder of all entries into BasePath.
    void FindBasePath();
    // Deletes every folder entry.
    void RemoveFolders();
    // Empties BasePath, reports each entry's pointer to OnClearInfo, then removes all entries.
    void Clear();
    // The index of the entry whose full name is FullPath, or -1.
    int IndexOF(const QString& FullPath) const;
    // Moves an entry when both indexes lie in the list and differ; otherwise does nothing.
    void Move(int CurIndex, int NewIndex);

    const QString& BasePath() const { return FBasePath; }
    void SetBasePath(const QString& Value) { FBasePath = Value; }
    const TClearInfoEvent& OnClearInfo() const { return FOnClearInfo; }
    void SetOnClearInfo(TClearInfoEvent Value) { FOnClearInfo = std::move(Value); }

    static bool IsFolderEntry(const QString& Entry);

private:
    struct TEntry {
        QString Name;
        void* Info = nullptr; // left for OnClearInfo; nothing in the list itself stores one
    };
    class TExpander;

    void CheckIndex(int Index) const;

    std::vector<TEntry> FList;
    QString FBasePath;
    TClearInfoEvent FOnClearInfo;
};
