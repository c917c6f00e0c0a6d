#pragma once
// An ordered list of records that the list creates and frees itself. Each record is a separate heap
// object, so its address stays fixed while it is in the list and callers may keep typed pointers to it.
// A new record is value-initialised (all zero for plain fields). The owner may set a clear callback that
// sees each record just before the list frees it (to release what the record refers to).

#include "Exceptions.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace DataList {

// A position outside the list (the one list-bounds error of the library).
using ::EListError;

[[noreturn]] void RaiseIndexError(int Index);

template <class T> class TDataList {
public:
    // Method form: called with the list and the record.
    using TClearDataEvent = std::function<void(TDataList& Sender, T& Data)>;
    // Closure form: called with the record.
    using TClearDataRef = std::function<void(T& Data)>;
    using TCopyDataRef = std::function<void(const T& Source, T& Dest)>;

    TDataList() = default;
    // Every record still in the list goes through the clear callback. A callback that raises here cannot
    // pass its error on (a destructor must not throw): the error is dropped and the rest still run.
    ~TDataList()
    {
        try {
            Clear();
        } catch (...) {
        }
    }
    TDataList(const TDataList&) = delete;
    TDataList& operator=(const TDataList&) = delete;

    const TClearDataEvent& OnClearData() const { return FOnClearData; }
    void SetOnClearData(TClearDataEvent Value) { FOnClearData = std::move(Value); }
    const TClearDataRef& OnDestroyData() const { return FOnClearDataRef; }
    void SetOnDestroyData(TClearDataRef Value) { FOnClearDataRef = std::move(Value); }

    // Appends a new value-initialised record and returns it.
    T* Add()
    {
        FLst.push_back(std::make_unique<T>());
        return FLst.back().get();
    }

    int Count() const { return int(FLst.size()); }

    // The record at a position (0 = first); a position outside 0..Count-1 raises EListError.
    T* GetItem(int Index) const
    {
        CheckIndex(Index);
        return FLst[size_t(Index)].get();
    }

    // Takes the record out (the records behind it move up), runs the clear callback on it, frees it.
    // When the callback raises, the record is freed all the same and the error goes on to the caller.
    void Delete(int Index)
    {
        CheckIndex(Index);
        std::unique_ptr<T> rec = std::move(FLst[size_t(Index)]);
        FLst.erase(FLst.begin() + Index);
        ClearRecord(*rec);
    }

    // Runs the clear callback on every record from position 0 upwards and frees it; the list is empty
    // afterwards. When a callback raises, the remaining records still pass through theirs, and the first
    // error goes on to the caller once all are freed.
    void Clear()
    {
        std::vector<std::unique_ptr<T>> records = std::exchange(FLst, {});
        std::exception_ptr firstError;
        for (std::unique_ptr<T>& rec : records) {
            try {
                ClearRecord(*rec);
            } catch (...) {
                if (!firstError)
                    firstError = std::current_exception();
            }
            rec.reset();
        }
        if (firstError)
            std::rethrow_exception(firstError);
    }

    // Frees the list, passing every record through ClearData (unless OnClearData is set, which goes
    // first). A null list does nothing.
    static void Release(std::unique_ptr<TDataList> List, TClearDataRef ClearData)
    {
        if (!List)
            return;
        List->SetOnDestroyData(std::move(ClearData));
        List->Clear();
    }

    // Appends a copy of every record of List, in order, behind the records already here: CopyData fills
    // each new (value-initialised) record when given, otherwise the record's copy assignment does. A
    // record joins the list only once it is filled.
    void Assign(const TDataList& List, const TCopyDataRef& CopyData = {})
    {
        const int n = List.Count(); // fixed first: List may be this list
        FLst.reserve(FLst.size() + size_t(n));
        for (int i = 0; i < n; ++i) {
            auto rec = std::make_unique<T>();
            const T& source = *List.FLst[size_t(i)];
            if (CopyData)
                CopyData(source, *rec);
            else
                *rec = source;
            FLst.push_back(std::move(rec));
        }
    }

private:
    void CheckIndex(int Index) const
    {
        if (Index < 0 || Index >= Count())
            RaiseIndexError(Index);
    }

    void ClearRecord(T& Rec)
    {
        if (FOnClearData)
            FOnClearData(*this, Rec);
        else if (FOnClearDataRef)
            FOnClearDataRef(Rec);
    }

    std::vector<std::unique_ptr<T>> FLst;
    TClearDataEvent FOnClearData;
    TClearDataRef FOnClearDataRef;
};

} // namespace DataList
