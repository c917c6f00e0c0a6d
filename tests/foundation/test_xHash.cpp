/*
 * Exercises the hash maps and sets declared in xHash.h: case folding of keys, which of two equal
 * keys wins, ownership of stored objects, walking and deleting by position, and loading sets from
 * string lists and file masks. TCounted instances share one int counter, so each test can check
 * exactly how many objects a map has freed. KeysByPosition walks the position table the way
 * callers must, skipping deleted slots. Each test builds its own maps, so no state passes between
 * tests.
 */
#include "xHash.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// Counts the living instances, so tests see exactly what a map freed.
struct TCounted {
    // Raises the shared counter on construction and lowers it on destruction, so a zero counter
    // means every instance created against it is gone.
    explicit TCounted(int& ALive) : Live(ALive) { ++Live; }
    ~TCounted() { --Live; }
    // A reference, so the counter must outlive every instance; each test here declares it before
    // any maps and objects.
    int& Live;
};

// Deleted slots still count in PositionCount, and GetKey throws on them, so they must be skipped
// with IsDeleted.
QStringList KeysByPosition(const TWideStringObjectHash<TCounted>& Map)
{
    QStringList keys;
    for (int i = 0; i < Map.PositionCount(); ++i)
        if (!Map.IsDeleted(i))
            keys << Map.GetKey(i);
    return keys;
}

} // namespace

TEST(xHash, CaseRuleFoldsOnlyAsciiLetters)
{
    struct Case {
        QString a, b;
        bool equal;
    } cases[] = {
        {"Orders", "ORDERS", true},
        {"Ab1_x", "aB1_X", true},
        {"[", "{", false}, // differ by 0x20 like a/A, but are not letters
        {"@", "`", false},
        {"^", "~", false},
        {QString::fromUtf8("ä"), QString::fromUtf8("Ä"), false},
        {QString::fromUtf8("straße"), "STRASSE", false},
        {"", "", true},
    };
    // Each case uses fresh sets, so Count sees only that case's two keys: an equal pair leaves 1
    // because Add refuses the second key, and an unequal pair leaves 2.
    for (const Case& c : cases) {
        TWideStringHash wide;
        wide.Add(c.a);
        EXPECT_EQ(wide.Exists(c.b), c.equal) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(wide.Add(c.b), !c.equal);
        EXPECT_EQ(wide.Count(), c.equal ? 1 : 2);

        // Runs the same pairs through WideToAnsi, so the folding rule is also checked for 8-bit
        // keys.
        TStringStringHash ansi;
        ansi.Add(WideToAnsi(c.a), "1");
        EXPECT_EQ(ansi.Exists(WideToAnsi(c.b)), c.equal) << c.a.toStdString() << " / " << c.b.toStdString();
    }
    // 8-bit keys: bytes beyond ASCII never fold.
    TStringStringHash ansi;
    ansi.Add("\xC4", "upper");
    EXPECT_FALSE(ansi.Exists("\xE4"));
}

TEST(xHash, FirstKeyAndValueStayOnEqualAdd)
{
    int live = 0;
    TCounted a(live), b(live);
    // The flag is false, so the map must not free a and b, which live on the stack.
    TStringObjectHash<TCounted> map(false);
    EXPECT_TRUE(map.Add("mssql", &a));
    EXPECT_FALSE(map.Add("MSSQL", &b));
    EXPECT_EQ(map.Count(), 1);
    // A third spelling finds the first object, showing that the refused b was not swapped in.
    EXPECT_EQ(map.Get("MsSql"), &a);
    EXPECT_EQ(map.Get("mysql"), nullptr);

    // A false second flag makes the wide map case-insensitive; the next test passes true to get
    // the opposite.
    TWideStringObjectHash<TCounted> wide(false, false);
    EXPECT_TRUE(wide.Add("Frame", &a));
    EXPECT_FALSE(wide.Add("FRAME", &b));
    // Position 0 keeps the first spelling, not the later FRAME.
    EXPECT_EQ(wide.GetKey(0), "Frame");
    EXPECT_EQ(wide.Get("frame"), &a);
    // Both stack objects are still alive, so neither non-owning map freed the stored object or the
    // refused one.
    EXPECT_EQ(live, 2);
}

TEST(xHash, CaseSensitiveWideMapKeepsSpellingsApart)
{
    int live = 0;
    TCounted a(live), b(live);
    // Case-sensitive, so the two spellings get separate entries and a third spelling finds
    // neither.
    TWideStringObjectHash<TCounted> map(false, true);
    EXPECT_TRUE(map.Add("server.connect", &a));
    EXPECT_TRUE(map.Add("Server.Connect", &b));
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Get("server.connect"), &a);
    EXPECT_EQ(map.Get("Server.Connect"), &b);
    EXPECT_EQ(map.Get("SERVER.CONNECT"), nullptr);
}

TEST(xHash, OwningMapFreesWhatItHoldsAndNothingElse)
{
    int live = 0;
    {
        // Owning and case-insensitive, so from here on the map deletes whatever it accepts.
        TWideStringObjectHash<TCounted> map(true, false);
        auto* a = new TCounted(live);
        ASSERT_TRUE(map.Add("a", a));
        ASSERT_TRUE(map.Add("b", new TCounted(live)));
        ASSERT_TRUE(map.Add("c", new TCounted(live)));

        // An equal key: the new object is neither stored nor freed; it stays the caller's.
        auto* dup = new TCounted(live);
        EXPECT_FALSE(map.Add("A", dup));
        // 4 is the three stored objects plus dup, which was refused and not freed.
        EXPECT_EQ(live, 4);
        delete dup;

        // The owning form leaves a refused object with the caller.
        auto kept = std::make_unique<TCounted>(live);
        // The unique_ptr overload gives up the pointer only when Add succeeds, so kept stays
        // non-null after this refusal.
        EXPECT_FALSE(map.Add("B", std::move(kept)));
        ASSERT_NE(kept, nullptr);
        kept.reset();
        // live goes 4 to 3 on the reset above and back to 4 for d, which the map now owns.
        EXPECT_TRUE(map.Add("d", std::make_unique<TCounted>(live)));
        EXPECT_EQ(live, 4);

        // Delete frees the removed entry's object, taking live from 4 to 3.
        map.Delete("a");
        EXPECT_EQ(live, 3);
        map.Delete("a"); // absent: nothing happens
        EXPECT_EQ(map.Count(), 3);

        // Clear frees the three remaining objects; the second Clear on the empty map must pass
        // quietly.
        map.Clear();
        EXPECT_EQ(live, 0);
        EXPECT_EQ(map.Count(), 0);
        map.Clear();

        // Adding after Clear works, and no earlier key is visible through the positions.
        ASSERT_TRUE(map.Add("e", new TCounted(live)));
        EXPECT_EQ(KeysByPosition(map), QStringList{"e"});
    }
    EXPECT_EQ(live, 0); // the destructor freed "e"
}

TEST(xHash, NonOwningMapFreesOnlyThroughDestroyObjects)
{
    int live = 0;
    TCounted a(live), b(live);
    {
        TStringObjectHash<TCounted> map(false);
        (void)map.Add("a", &a);
        map.Update("b", &b);
        // Clear on the non-owning map drops the entries without deleting a or b, and the map's
        // destructor frees nothing either.
        map.Clear();
        (void)map.Add("a", &a);
    }
    EXPECT_EQ(live, 2);

    // DestroyObjects frees the held objects whatever the ownership flag and empties the map; in
    // each round live goes from 2 to 4 and back to 2.
    for (bool own : {false, true}) {
        TStringObjectHash<TCounted> map(own);
        (void)map.Add("x", new TCounted(live));
        (void)map.Add("y", new TCounted(live));
        map.DestroyObjects();
        EXPECT_EQ(live, 2) << own;
        EXPECT_EQ(map.Count(), 0);
    }
}

TEST(xHash, UpdateReplacesAndFreesTheOldObjectOnce)
{
    int live = 0;
    TStringObjectHash<TCounted> map(true);
    auto* first = new TCounted(live);
    map.Update("k", first); // absent: added
    EXPECT_EQ(map.Get("K"), first);

    // Storing the pointer the entry already holds must not delete it first.
    map.Update("K", first); // the object it already holds: must stay alive
    EXPECT_EQ(live, 1);
    EXPECT_EQ(map.Get("k"), first);
    EXPECT_EQ(&first->Live, &live); // reading it is fine (ASan would see a freed object)

    // A different object replaces the old one and frees it: live rises to 2 here and Update brings
    // it back to 1.
    auto* second = new TCounted(live);
    map.Update("k", second);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(map.Get("k"), second);
    EXPECT_EQ(map.Count(), 1);
}

TEST(xHash, PositionsFollowInsertionAndSurviveDeletions)
{
    int live = 0;
    // Owning and case-sensitive, so Delete frees objects and live tracks the entry count.
    TWideStringObjectHash<TCounted> map(true, true);
    QStringList expected;
    for (int i = 0; i < 100; ++i) {
        (void)map.Add(QString::number(i), new TCounted(live));
        expected << QString::number(i);
    }
    EXPECT_EQ(KeysByPosition(map), expected);

    // Key "5" sits at position 5 because keys 0 to 99 were added in order with no earlier
    // deletions.
    map.Delete("5");
    EXPECT_TRUE(map.IsDeleted(5));
    // Deleted, negative and one-past-the-end positions all throw Exception rather than return a
    // blank key.
    EXPECT_THROW(map.GetKey(5), Exception);
    EXPECT_THROW(map.GetKey(-1), Exception);
    EXPECT_THROW(map.IsDeleted(map.PositionCount()), Exception);
    expected.removeAll("5");

    // Enough deletions and additions to make the table compact itself: every remaining key is still
    // visited exactly once, in the order it was added.
    for (int i = 10; i < 80; ++i) {
        // Together with "5", this removes 71 of the 100 keys before ten more are added.
        map.Delete(QString::number(i));
        expected.removeAll(QString::number(i));
    }
    for (int i = 100; i < 110; ++i) {
        (void)map.Add(QString::number(i), new TCounted(live));
        expected << QString::number(i);
    }
    // 39 keys remain, in this order: 0-4, 6-9, 80-99 and 100-109.
    EXPECT_EQ(KeysByPosition(map), expected);
    EXPECT_EQ(map.Count(), expected.size());
    EXPECT_EQ(live, expected.size());
    for (const QString& k : expected)
        EXPECT_NE(map.Get(k), nullptr) << k.toStdString();

    // Deleting while walking down the positions reaches every key.
    std::set<QString> seen;
    // Deleting the current key while walking down must not put an unvisited key out of reach; the
    // set catches any key that is visited twice.
    for (int pos = map.PositionCount() - 1; pos >= 0; --pos) {
        if (map.IsDeleted(pos))
            continue;
        const QString key = map.GetKey(pos);
        EXPECT_TRUE(seen.insert(key).second);
        map.Delete(key);
    }
    EXPECT_EQ(int(seen.size()), expected.size());
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(live, 0);
}

TEST(xHash, StringStringHash)
{
    TStringStringHash map;
    EXPECT_EQ(map.Count(), 0);
    map.Clear();
    EXPECT_TRUE(map.Add("Empty", ""));
    // An empty stored value and an absent key both give the empty string, so only Exists tells
    // them apart.
    EXPECT_EQ(map.Get("empty"), AnsiString(""));
    EXPECT_EQ(map.Get("absent"), map.Get("EMPTY"));
    EXPECT_TRUE(map.Exists("EMPTY"));
    EXPECT_FALSE(map.Exists("absent"));

    EXPECT_TRUE(map.Add("Key", "one"));
    EXPECT_FALSE(map.Add("KEY", "two"));
    EXPECT_EQ(map.Get("key"), AnsiString("one"));
    // SetValue overwrites the value under any spelling and adds a key that is missing, so Count
    // reaches 3: Empty, Key and New.
    map.SetValue("kEy", "three");
    EXPECT_EQ(map.Get("Key"), AnsiString("three"));
    map.SetValue("New", "four");
    EXPECT_EQ(map.Get("new"), AnsiString("four"));
    EXPECT_EQ(map.Count(), 3);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_FALSE(map.Exists("key"));
}

TEST(xHash, WideStringHashLoads)
{
    TWideStringHash set;
    // Keys that are equal under case folding are dropped, and the first spelling is kept in load
    // order.
    set.LoadStrings({"Orders", "ORDERS", "Items", "orders"});
    ASSERT_EQ(set.Count(), 2);
    EXPECT_EQ(set.GetKey(0), "Orders");
    EXPECT_EQ(set.GetKey(1), "Items");
    EXPECT_THROW(set.GetKey(2), Exception);

    struct Case {
        QString mask;
        QStringList keys;
    } cases[] = {
        {"txt;log", {".txt", ".log"}},
        {"txt; log", {".txt", ". log"}},
        {"TXT;txt", {".TXT"}},
        {"a;;b", {".a", ".", ".b"}},
        {"", {"."}},
    };
    for (const Case& c : cases) {
        TWideStringHash mask;
        // LoadFileMask splits on ';', puts a dot before each part without trimming it, and drops
        // case-insensitive duplicates, so an empty mask or an empty part yields the key ".".
        mask.LoadFileMask(c.mask);
        QStringList keys;
        for (int i = 0; i < mask.Count(); ++i)
            keys << mask.GetKey(i);
        EXPECT_EQ(keys, c.keys) << c.mask.toStdString();
    }
}
