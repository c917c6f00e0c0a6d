/*
 * Checks the record list TDataList over a plain struct. Records made by Add start zeroed. Delete,
 * Clear and the destructor hand each record to one callback at most, OnClearData ahead of
 * OnDestroyData. Bad positions raise EListError with the index in its text. Assign appends copies,
 * and Release frees a whole list through a given callback. Fill builds the numbered records most
 * tests start from, and TTracked lets a test see through a weak_ptr that every record was
 * destroyed even when callbacks raise.
 */
#include "DataList.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <memory>

using DataList::EListError;

namespace {

// Mixes trivial fields with a QString, so tests catch both left-over raw bytes and a non-trivial
// member that is never constructed or destroyed.
struct TRec {
    int Id;
    double Value;
    char Code[8];
    QString Name;
};
using TList = DataList::TDataList<TRec>;

// Record i (from 0) gets Id i+1, Value i+0.5, Code[0] 'a'+i and Name "rec<i+1>"; n=3 gives Ids 1,
// 2, 3 and names rec1 to rec3, and the other Code bytes stay as Add left them.
void Fill(TList& L, int n)
{
    for (int i = 0; i < n; ++i) {
        TRec* r = L.Add();
        r->Id = i + 1;
        r->Value = i + 0.5;
        r->Code[0] = char('a' + i);
        r->Name = QString("rec%1").arg(i + 1);
    }
}

// A record holding a shared probe: the probe expires once every record holding it is freed.
struct TTracked {
    // The test drops its own reference after filling, so the probe expires only once every record
    // holding Live has been destroyed.
    std::shared_ptr<int> Live;
    int Id = 0;
};

} // namespace

// After Clear, Add must not hand back old contents: every field, all eight Code bytes and the Name
// must be zero or empty.
TEST(DataList, NewRecordsAreZeroWhateverWasFreedBefore)
{
    TList L;
    Fill(L, 3);
    L.Clear();
    for (int i = 0; i < 3; ++i) {
        const TRec* r = L.Add();
        EXPECT_EQ(r->Id, 0);
        EXPECT_EQ(r->Value, 0.0);
        for (char c : r->Code)
            EXPECT_EQ(c, 0);
        EXPECT_TRUE(r->Name.isEmpty());
    }
}

// The callback runs with the record already out: it receives Id 1 while the list already reports 2
// entries.
TEST(DataList, DeleteTakesTheRecordOutBeforeItsCallback)
{
    TList L;
    Fill(L, 3);
    // Taken before Delete to show that the list shifts its pointers and does not move records in
    // memory.
    TRec* second = L.GetItem(1);
    int calls = 0;
    L.SetOnClearData([&](TList& Sender, TRec& Data) {
        ++calls;
        EXPECT_EQ(&Sender, &L);
        EXPECT_EQ(Data.Id, 1);
        EXPECT_EQ(Sender.Count(), 2);
    });
    L.Delete(0);
    // Unset before the list dies, so the lambda, which captures locals, cannot run again from the
    // destructor.
    L.SetOnClearData(nullptr);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(L.Count(), 2);
    EXPECT_EQ(L.GetItem(0), second); // moved up, same address
    EXPECT_EQ(L.GetItem(1)->Id, 3);
}

// A negative index, one equal to Count and one far past it all raise from both GetItem and Delete,
// quoting the index as passed. The count stays 3 and no record reaches the destroy callback.
TEST(DataList, PositionsOutsideTheListRaise)
{
    TList L;
    Fill(L, 3);
    int calls = 0;
    L.SetOnDestroyData([&](TRec&) { ++calls; });
    for (int index : {-1, 3, 100}) {
        try {
            L.GetItem(index);
            ADD_FAILURE() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), QString("List index out of bounds (%1)").arg(index));
        }
        EXPECT_THROW(L.Delete(index), EListError);
    }
    EXPECT_EQ(L.Count(), 3);
    EXPECT_EQ(calls, 0);
    TList empty;
    EXPECT_THROW(empty.GetItem(0), EListError);
}

// Covers all four combinations of the two callbacks. Each record is reported once: through
// OnClearData when it is set, else through OnDestroyData, else not at all.
TEST(DataList, OnlyOneCallbackPerRecordWithClearDataFirst)
{
    struct Case {
        bool clearData, destroyData;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        QList<int> viaClear, viaDestroy;
        {
            TList L;
            Fill(L, 3);
            if (c.clearData)
                L.SetOnClearData([&](TList&, TRec& r) { viaClear << r.Id; });
            if (c.destroyData)
                L.SetOnDestroyData([&](TRec& r) { viaDestroy << r.Id; });
            L.Clear();
            EXPECT_EQ(L.Count(), 0);
            Fill(L, 1); // the destructor clears too
        }
        // 1, 2 and 3 come from Clear; the trailing 1 is the record added afterwards, freed by L's
        // destructor at the closing brace.
        const QList<int> all{1, 2, 3, 1};
        EXPECT_EQ(viaClear, c.clearData ? all : QList<int>{});
        EXPECT_EQ(viaDestroy, !c.clearData && c.destroyData ? all : QList<int>{});
    }
}

TEST(DataList, Release)
{
    // A null list must not reach the callback.
    TList::Release(nullptr, [](TRec&) { ADD_FAILURE(); });

    QList<int> seen;
    auto L = std::make_unique<TList>();
    Fill(*L, 3);
    TList::Release(std::move(L), [&](TRec& r) { seen << r.Id; });
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));

    // OnClearData, when set, goes first and alone.
    seen.clear();
    L = std::make_unique<TList>();
    Fill(*L, 2);
    L->SetOnClearData([&](TList&, TRec& r) { seen << -r.Id; });
    // The Release callback receives nothing here: seen holds only the negated Ids written by
    // OnClearData.
    TList::Release(std::move(L), [&](TRec& r) { seen << r.Id; });
    EXPECT_EQ(seen, (QList<int>{-1, -2}));
}

// Assign adds to what is there. The existing record stays at position 0, and the three source
// records follow as distinct objects with equal fields; a later change to a source Name leaves the
// copy alone.
TEST(DataList, AssignAppendsCopies)
{
    TList source;
    Fill(source, 3);

    TList target;
    // Assigning from an empty temporary adds nothing.
    target.Assign(TList());
    EXPECT_EQ(target.Count(), 0);

    Fill(target, 1);
    target.Assign(source); // by the record's own copy
    ASSERT_EQ(target.Count(), 4);
    EXPECT_EQ(target.GetItem(0)->Name, "rec1"); // the record already there stays in front
    for (int i = 0; i < 3; ++i) {
        const TRec* a = source.GetItem(i);
        const TRec* b = target.GetItem(i + 1);
        EXPECT_NE(a, b);
        EXPECT_EQ(b->Id, a->Id);
        EXPECT_EQ(b->Value, a->Value);
        EXPECT_EQ(std::string(b->Code, 8), std::string(a->Code, 8));
        EXPECT_EQ(b->Name, a->Name);
    }
    source.GetItem(0)->Name = "changed";
    EXPECT_EQ(target.GetItem(1)->Name, "rec1");

    TList custom;
    // With a copy function each target record arrives zeroed, and only what the function writes is
    // set, so Name stays empty.
    custom.Assign(source, [](const TRec& from, TRec& to) {
        EXPECT_EQ(to.Id, 0); // handed a fresh record
        to.Id = from.Id * 10;
    });
    ASSERT_EQ(custom.Count(), 3);
    EXPECT_EQ(custom.GetItem(2)->Id, 30);
    EXPECT_TRUE(custom.GetItem(2)->Name.isEmpty());

    source.Assign(source); // from itself: the records present at the start, once
    // Three originals plus three copies make six; the last copy is of the third original (Id 3),
    // so records appended during the call are not copied again.
    ASSERT_EQ(source.Count(), 6);
    EXPECT_EQ(source.GetItem(5)->Id, 3);
}

// The destroy callback raises for even Ids, and every record must still be unlinked and destroyed
// once.
TEST(DataList, RaisingCallbacksFreeEveryRecordExactlyOnce)
{
    auto probe = std::make_shared<int>(0);
    std::weak_ptr<int> watch = probe;
    QList<int> seen;
    {
        DataList::TDataList<TTracked> L;
        for (int i = 1; i <= 4; ++i) {
            TTracked* t = L.Add();
            t->Live = probe;
            t->Id = i;
        }
        probe.reset();
        L.SetOnDestroyData([&](TTracked& t) {
            seen << t.Id;
            if (t.Id % 2 == 0)
                throw Exception(QString("bad %1").arg(t.Id));
        });

        // Record 2 leaves the list even though its callback raised, so the count drops to 3 and
        // record 3 moves up.
        EXPECT_THROW(L.Delete(1), Exception); // record 2
        EXPECT_EQ(L.Count(), 3);
        EXPECT_EQ(L.GetItem(1)->Id, 3);

        try {
            L.Clear(); // 1, 3, 4: record 4 raises; all still pass and go
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "bad 4");
        }
        EXPECT_EQ(seen, (QList<int>{2, 1, 3, 4}));
        EXPECT_EQ(L.Count(), 0);
        // Records 1 to 4 all held the probe, so its expiry shows each was destroyed despite the
        // raised errors.
        EXPECT_TRUE(watch.expired());

        TTracked* t = L.Add();
        t->Id = 6;
        probe = std::make_shared<int>(0);
        watch = probe;
        t->Live = std::move(probe);
        // The destructor swallows the callback's error and still frees the record.
    }
    // Record 6 has an even Id and raised inside the destructor, yet it was reported, and the
    // expired probe shows it was freed.
    EXPECT_EQ(seen.last(), 6);
    EXPECT_TRUE(watch.expired());
}
