#pragma once
// Small maps keyed by text: two maps from a key to an object, one from a key to 8-bit text, and a set of
// texts. All four sit on one ordered hash table: entries live in a vector of slots in the order their keys
// were first added, and a hash from the (case-folded) key finds the slot. Walking positions 0..n-1 thus
// lists keys in insertion order, which callers rely on (completion lists, subject tables).
//
// Without regard to case means A-Z equal a-z and nothing else: folding is fixed and locale-free, so a key
// never changes its identity with the user's language settings.

#include "AnsiText.h"
#include "Exceptions.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace xHashImpl {

QString FoldKey(const QString& Key);
QByteArray FoldKey(const QByteArray& Key);
[[noreturn]] void RaiseBadPosition(int Index, bool Deleted);

// Slots in first-insertion order plus a hash from the folded key to the slot. Deleting marks the slot;
// the slot vector is compacted only when adding, so a walk that deletes as it goes never sees positions
// move under it.
template <class K, class V> class TOrderedHash {
public:
    explicit TOrderedHash(bool ACaseSensitive) : FCaseSensitive(ACaseSensitive) {}

    int Count() const { return int(FIndex.size()); }
    int PositionCount() const { return int(FSlots.size()); }
    bool CaseSensitive() const { return FCaseSensitive; }

    // The position of the key, or -1.
    int Find(const K& Key) const
    {
        const auto it = FIndex.constFind(Folded(Key));
        return it == FIndex.cend() ? -1 : it.value();
    }

    // Appends a key that is not present yet; returns its position.
    int Insert(const K& Key, V Value)
    {
        if (FDeleted > 16 && FDeleted * 2 > int(FSlots.size()))
            Compact();
        const int pos = int(FSlots.size());
        FSlots.push_back(TSlot{Key, std::move(Value), false});
        FIndex.insert(Folded(Key), pos);
        return pos;
    }

    bool IsDeleted(int Index) const { return Slot(Index, false).Deleted; }
    const K& KeyAt(int Index) const { return Slot(Index, true).Key; }
    V& ValueAt(int Index) { return const_cast<TSlot&>(Slot(Index, true)).Value; }
    const V& ValueAt(int Index) const { return Slot(Index, true).Value; }

    // Marks the entry at a live position deleted and hands its value back.
    V TakeAt(int Index)
    {
        TSlot& s = const_cast<TSlot&>(Slot(Index, true));
        FIndex.remove(Folded(s.Key));
        s.Deleted = true;
        s.Key = K();
        ++FDeleted;
        return std::exchange(s.Value, V());
    }

    // Empties the table and hands the live values back in position order.
    std::vector<V> TakeAll()
    {
        std::vector<V> values;
        values.reserve(FIndex.size());
        for (TSlot& s : FSlots)
            if (!s.Deleted)
                values.push_back(std::move(s.Value));
        FSlots.clear();
        FIndex.clear();
        FDeleted = 0;
        return values;
    }

private:
    struct TSlot {
        K Key;
        V Value;
        bool Deleted;
    };

    K Folded(const K& Key) const { return FCaseSensitive ? Key : FoldKey(Key); }

    const TSlot& Slot(int Index, bool MustBeLive) const
    {
        if (Index < 0 || Index >= int(FSlots.size()))
            RaiseBadPosition(Index, false);
        const TSlot& s = FSlots[size_t(Index)];
        if (MustBeLive && s.Deleted)
            RaiseBadPosition(Index, true);
        return s;
    }

    void Compact()
    {
        std::vector<TSlot> live;
        live.reserve(FIndex.size());
        for (TSlot& s : FSlots)
            if (!s.Deleted)
                live.push_back(std::move(s));
        FSlots = std::move(live);
        FIndex.clear();
        for (int i = 0; i < int(FSlots.size()); ++i)
            FIndex.insert(Folded(FSlots[size_t(i)].Key), i);
        FDeleted = 0;
    }

    std::vector<TSlot> FSlots;
    QHash<K, int> FIndex;
    bool FCaseSensitive;
    int FDeleted = 0;
};

// The object maps. Whether the map owns its objects is chosen at creation; an owning map deletes an
// object when its entry goes (Delete, Clear, destruction). Objects are taken out of the table before
// they are deleted, so a destructor that looks at the map sees it already without them.
template <class K, class T> class TObjectHash {
public:
    TObjectHash(bool AOwnObjects, bool ACaseSensitive) : FHash(ACaseSensitive), FOwnObjects(AOwnObjects) {}
    ~TObjectHash() { Clear(); }
    TObjectHash(const TObjectHash&) = delete;
    TObjectHash& operator=(const TObjectHash&) = delete;

    bool OwnObjects() const { return FOwnObjects; }

    // Stores the pair when no equal key is present and answers true; an owning map then owns Value.
    // With an equal key present nothing changes and the answer is false: Value stays the caller's.
    [[nodiscard]] bool Add(const K& Key, T* Value)
    {
        if (FHash.Find(Key) >= 0)
            return false;
        FHash.Insert(Key, Value);
        return true;
    }

    // The owning form: Value moves into the map only when it is stored; otherwise it stays with the
    // caller, who frees it by letting it go.
    bool Add(const K& Key, std::unique_ptr<T>&& Value)
    {
        KV_ASSERT(FOwnObjects, QStringLiteral("Only an owning map can take an object over"));
        if (!Add(Key, Value.get()))
            return false;
        Value.release();
        return true;
    }

    T* Get(const K& Key) const
    {
        const int pos = FHash.Find(Key);
        return pos < 0 ? nullptr : FHash.ValueAt(pos);
    }

    bool Exists(const K& Key) const { return FHash.Find(Key) >= 0; }
    int Count() const { return FHash.Count(); }

    void Clear()
    {
        std::vector<T*> objects = FHash.TakeAll();
        if (FOwnObjects)
            DeleteAll(objects);
    }

    // Frees every stored object, owning or not, and empties the map.
    void DestroyObjects() { DeleteAll(FHash.TakeAll()); }

protected:
    void DoDelete(const K& Key)
    {
        const int pos = FHash.Find(Key);
        if (pos < 0)
            return;
        T* obj = FHash.TakeAt(pos);
        if (FOwnObjects)
            delete obj;
    }

    void DoUpdate(const K& Key, T* Value)
    {
        const int pos = FHash.Find(Key);
        if (pos < 0) {
            FHash.Insert(Key, Value);
            return;
        }
        T*& stored = FHash.ValueAt(pos);
        if (stored == Value)
            return; // storing the object the entry already holds must not free it
        T* old = std::exchange(stored, Value);
        if (FOwnObjects)
            delete old;
    }

    static void DeleteAll(const std::vector<T*>& Objects)
    {
        for (T* obj : Objects)
            delete obj;
    }

    TOrderedHash<K, T*> FHash;
    bool FOwnObjects;
};

} // namespace xHashImpl

// Subject table of the bus and similar: 16-bit keys, case rule chosen at creation; entries can be deleted
// and the table walked by position.
template <class T> class TWideStringObjectHash : public xHashImpl::TObjectHash<QString, T> {
    using Base = xHashImpl::TObjectHash<QString, T>;

public:
    TWideStringObjectHash(bool AOwnObjects, bool ACaseSensitive) : Base(AOwnObjects, ACaseSensitive) {}

    // Removes the entry (an owning map frees its object); an absent key does nothing.
    void Delete(const QString& Key) { Base::DoDelete(Key); }
    // Positions run 0..PositionCount()-1; a deleted position stays marked until the table is compacted
    // by a later Add.
    int PositionCount() const { return Base::FHash.PositionCount(); }
    bool IsDeleted(int Index) const { return Base::FHash.IsDeleted(Index); }
    // The key at a live position, spelled as first added; a deleted or outside position raises.
    QString GetKey(int Index) const { return Base::FHash.KeyAt(Index); }
};

// 8-bit keys without regard to case (the class registry, view links).
template <class T> class TStringObjectHash : public xHashImpl::TObjectHash<AnsiString, T> {
    using Base = xHashImpl::TObjectHash<AnsiString, T>;

public:
    explicit TStringObjectHash(bool AOwnObjects) : Base(AOwnObjects, false) {}

    // Replaces the object of an existing key (an owning map frees the one it held, unless it is Value
    // itself) or adds the pair. An owning map owns Value afterwards in every case.
    void Update(const AnsiString& Key, T* Value) { Base::DoUpdate(Key, Value); }
};

// 8-bit key to 8-bit text, without regard to case.
class TStringStringHash {
public:
    TStringStringHash();

    // Adds the pair unless an equal key is present (then nothing changes); true when added.
    bool Add(const AnsiString& Key, const AnsiString& Value);
    // The stored text, or the empty text when the key is absent.
    AnsiString Get(const AnsiString& Key) const;
    // Replaces the text of an existing key, keeping its spelling, or adds the pair.
    void SetValue(const AnsiString& Key, const AnsiString& Value);
    bool Exists(const AnsiString& Key) const;
    void Clear();
    int Count() const;

private:
    xHashImpl::TOrderedHash<AnsiString, AnsiString> FHash;
};

// A set of 16-bit texts without regard to case, listed in first-insertion order.
class TWideStringHash {
public:
    TWideStringHash();

    // Adds the key unless an equal one is present; true when added.
    bool Add(const QString& Key);
    bool Exists(const QString& Key) const;
    void Clear();
    int Count() const;
    // Adds every line in order.
    void LoadStrings(const QStringList& SL);
    // Adds "." + item for every ";"-separated item of the mask, blanks and empty items included.
    void LoadFileMask(const QString& FileMask);
    QString GetKey(int Index) const;

private:
    struct TNone {};
    xHashImpl::TOrderedHash<QString, TNone> FHash;
};
