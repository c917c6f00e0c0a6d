#include "FileList.h"

#include "Exceptions.h"
#include "QStringPrinter.h"
#include "xHash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QStringList Entries(const TFileList& list)
{
    QStringList result;
    for (int i = 0; i < list.Count(); ++i)
        result.append(list.Items(i));
    return result;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

void Link(const QString& target, const QString& link)
{
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// root/ a.txt c.TXT b.log noext sub1/{d.txt deep/{e.txt}} sub2/{f.txt} SUB2/{g.txt}
class ExpandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        Root = tmp.path() + "/root/";
        ASSERT_TRUE(QDir().mkpath(Root + "sub1/deep"));
        ASSERT_TRUE(QDir().mkpath(Root + "sub2"));
        ASSERT_TRUE(QDir().mkpath(Root + "SUB2")); // another folder, not another spelling
        for (const char* f : {"a.txt", "c.TXT", "b.log", "noext", "sub1/d.txt", "sub1/deep/e.txt",
                              "sub2/f.txt", "SUB2/g.txt"})
            Touch(Root + f);
        Txt.Add(".txt");
    }

    QStringList Full(std::initializer_list<const char*> names) const
    {
        QStringList result;
        for (const char* n : names)
            result.append(Root + n);
        return result;
    }

    QTemporaryDir tmp;
    QString Root;
    TWideStringHash Txt;
};

TEST_F(ExpandTest, FilterAndOptions)
{
    struct Case {
        const char* name;
        bool filter;
        TExpandListOptions options;
        std::initializer_list<const char*> expected; // besides the root entry, which stays with eloAddFolders
    };
    const Case cases[] = {
        {"files directly in the folder", true, {}, {"a.txt", "c.TXT"}},
        {"recursive files only",
         true,
         eloRecursive,
         {"a.txt", "c.TXT", "sub1/d.txt", "sub1/deep/e.txt", "sub2/f.txt", "SUB2/g.txt"}},
        {"recursive with folders",
         true,
         eloRecursive | eloAddFolders,
         {"a.txt", "c.TXT", "sub1/", "sub1/d.txt", "sub1/deep/", "sub1/deep/e.txt", "sub2/", "sub2/f.txt",
          "SUB2/", "SUB2/g.txt"}},
        {"folders without recursion", true, eloAddFolders, {"a.txt", "c.TXT", "sub1/", "sub2/", "SUB2/"}},
        {"no filter takes no files",
         false,
         eloRecursive | eloAddFolders,
         {"sub1/", "sub1/deep/", "sub2/", "SUB2/"}},
        {"no filter, no folders", false, eloRecursive, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileList list;
        list.Add(Root);
        list.Expand(c.filter ? &Txt : nullptr, c.options);
        QStringList got = Entries(list);
        if (c.options.testFlag(eloAddFolders)) {
            ASSERT_FALSE(got.isEmpty());
            EXPECT_EQ(got.takeFirst(), Root); // the folder entry keeps its place
        }
        EXPECT_EQ(Sorted(got), Sorted(Full(c.expected)));
    }
}

TEST_F(ExpandTest, FileEntriesStayAndBackslashMarksAFolder)
{
    TFileList list;
    list.Add("keep.dat");
    list.Add(Root + "sub2\\");
    list.Expand(&Txt, {});
    EXPECT_EQ(Entries(list), QStringList({"keep.dat", Root + "sub2/f.txt"}));
}

TEST_F(ExpandTest, OnlyFirst)
{
    // A file entry ahead of the folder ends the loop before anything is scanned.
    TFileList list;
    list.Add("first.dat");
    list.Add(Root);
    list.Expand(&Txt, eloOnlyFirst);
    EXPECT_EQ(Entries(list), QStringList({"first.dat"}));

    // Inside a folder the scan ends after the first entry taken.
    const QString flat = tmp.path() + "/flat/";
    ASSERT_TRUE(QDir().mkpath(flat));
    for (const char* f : {"x.txt", "y.txt", "z.txt"})
        Touch(flat + f);
    TFileList one;
    one.Add(flat);
    one.Expand(&Txt, eloOnlyFirst);
    ASSERT_EQ(one.Count(), 1);
    EXPECT_TRUE(QStringList({flat + "x.txt", flat + "y.txt", flat + "z.txt"}).contains(one.Items(0)));
}

TEST_F(ExpandTest, ProgressSkipsAndCancels)
{
    // Refusing a subfolder: neither added nor scanned; the rest goes on.
    TFileList list;
    list.Add(Root);
    QStringList seen;
    list.Expand(&Txt, eloRecursive | eloAddFolders,
                [&](TFileList& sender, const QString& name, bool& allow, bool&) {
                    EXPECT_EQ(&sender, &list);
                    EXPECT_TRUE(allow);
                    seen.append(name);
                    if (name == Root + "sub1/")
                        allow = false;
                });
    EXPECT_EQ(seen.first(), Root);
    EXPECT_EQ(Sorted(seen),
              Sorted(Full({"", "a.txt", "c.TXT", "sub1/", "sub2/", "sub2/f.txt", "SUB2/", "SUB2/g.txt"})));
    EXPECT_EQ(Sorted(Entries(list)),
              Sorted(Full({"", "a.txt", "c.TXT", "sub2/", "sub2/f.txt", "SUB2/", "SUB2/g.txt"})));

    // Cancelling: no callback after it, the entry not added, the folder entry kept although folders
    // are not asked for.
    for (const QString& stopAt : {Root, Root + "sub2/", Root + "sub1/deep/e.txt"}) {
        SCOPED_TRACE(stopAt.toStdString());
        TFileList cancelled;
        cancelled.Add(Root);
        QStringList calls;
        cancelled.Expand(&Txt, eloRecursive, [&](TFileList&, const QString& name, bool&, bool& cancel) {
            calls.append(name);
            cancel = name == stopAt;
        });
        EXPECT_EQ(calls.last(), stopAt);
        EXPECT_EQ(cancelled.Items(0), Root);
        EXPECT_FALSE(Entries(cancelled).contains(stopAt) && stopAt != Root);
    }
}

TEST_F(ExpandTest, MissingFolderIsSkipped)
{
    TFileList list;
    list.Add(Root + "nothere/");
    list.Add(Root + "a.txt/"); // a file used as a folder
    list.Expand(&Txt, eloRecursive);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ExpandTest, LinksAreFollowedAndLoopsEnd)
{
    // inner/up leads back to the root, inner/self to its own folder, alias (at the top) to inner; a link
    // to a file is filtered by its own name and added as its target.
    Link(Root + "sub1", Root + "alias");
    Link(Root, Root + "sub1/up");
    Link(".", Root + "sub1/self");
    Link(Root + "b.log", Root + "sub2/link.txt");
    Link(Root + "a.txt", Root + "sub2/link.dat");

    // The root also reached through a second spelling: a link to the whole tree.
    const QString other = tmp.path() + "/other";
    Link(Root, other);

    TFileList list;
    list.Add(Root);
    list.Add(other + "/");
    int calls = 0;
    list.Expand(&Txt, eloRecursive | eloAddFolders, [&](TFileList&, const QString&, bool&, bool& cancel) {
        cancel = ++calls > 1000; // a guard only: the expansion must end long before
    });
    ASSERT_LE(calls, 1000);

    QStringList files;
    QStringList folders;
    for (const QString& e : Entries(list))
        (TFileList::IsFolderEntry(e) ? folders : files).append(e);
    // Every real file once, in spite of the loops and the second spelling.
    EXPECT_EQ(Sorted(files), Sorted(Full({"a.txt", "c.TXT", "sub1/d.txt", "sub1/deep/e.txt", "sub2/f.txt",
                                          "SUB2/g.txt", "b.log"})));
    // Links to folders are taken as folder entries (by their targets), their folders scanned once.
    EXPECT_EQ(folders.count(Root + "sub1/"), 3); // the folder itself, alias and self
    EXPECT_EQ(folders.count(Root), 2);           // the entry and up
    EXPECT_EQ(folders.count(other + "/"), 1);    // the second spelling, never scanned
}

TEST(FileList, FindBasePath)
{
    struct Case {
        QStringList entries;
        QString base;
        QStringList after;
    };
    const Case cases[] = {
        {{"C:\\a\\b\\x.txt", "C:\\a\\c\\y.txt"}, "C:\\a\\", {"b\\x.txt", "c\\y.txt"}},
        {{"/a/b/x.txt", "/a/"}, "/a/", {"b/x.txt", ""}},
        {{"/a/bc/x", "/a/bd/y", "/a/bc/z"}, "/a/", {"bc/x", "bd/y", "bc/z"}},
        {{"/in/a/x.txt"}, "/in/a/", {"x.txt"}},
        {{"C:\\x.txt", "D:\\y.txt"}, "", {"C:\\x.txt", "D:\\y.txt"}},
        {{"abc", "abd"}, "", {"abc", "abd"}},
        // Names differing in case are different folders here.
        {{"/data/x", "/Data/y"}, "/", {"data/x", "Data/y"}},
        {{}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.join(' ').toStdString());
        TFileList list;
        for (const QString& e : c.entries)
            list.Add(e);
        list.FindBasePath();
        EXPECT_EQ(list.BasePath(), c.base);
        EXPECT_EQ(Entries(list), c.after);
        if (!c.entries.isEmpty()) {
            EXPECT_EQ(list.FullName(0), c.entries.first());
        }
    }

    // A base path already set is left alone.
    TFileList set;
    set.SetBasePath("/x/");
    set.Add("/a/b/c");
    set.FindBasePath();
    EXPECT_EQ(set.BasePath(), "/x/");
    EXPECT_EQ(set.Items(0), "/a/b/c");
}

TEST(FileList, IndexOfMoveRemoveFolders)
{
    TFileList list;
    list.SetBasePath("/a/");
    for (const char* e : {"b.txt", "sub/", "B.TXT", "b.txt", "x\\"})
        list.Add(e);
    const std::pair<const char*, int> lookups[] = {
        {"/a/b.txt", 0}, {"/a/B.TXT", 2}, {"/A/b.txt", -1}, {"/a/zz", -1}, {"b.txt", -1}, {"/a/sub/", 1},
    };
    for (const auto& [path, index] : lookups)
        EXPECT_EQ(list.IndexOF(path), index) << path;

    TFileList bare;
    bare.Add("/q/r");
    EXPECT_EQ(bare.IndexOF("/q/r"), 0);
    EXPECT_EQ(bare.IndexOF("/q/R"), -1);

    list.RemoveFolders();
    EXPECT_EQ(Entries(list), QStringList({"b.txt", "B.TXT", "b.txt"}));

    struct MoveCase {
        int from, to;
        QStringList after;
    };
    const MoveCase moves[] = {
        {0, 2, {"x", "y", "w"}},  {2, 0, {"y", "w", "x"}}, {1, 1, {"w", "x", "y"}},
        {-1, 0, {"w", "x", "y"}}, {0, 3, {"w", "x", "y"}}, {3, 0, {"w", "x", "y"}},
    };
    for (const MoveCase& m : moves) {
        TFileList l;
        for (const char* e : {"w", "x", "y"})
            l.Add(e);
        l.Move(m.from, m.to);
        EXPECT_EQ(Entries(l), m.after) << m.from << "->" << m.to;
    }
}

TEST(FileList, ClearAndIndexErrors)
{
    TFileList list;
    list.SetBasePath("/base/");
    EXPECT_EQ(list.Add("one"), 0);
    EXPECT_EQ(list.Add("one"), 1); // duplicates kept
    EXPECT_EQ(list.Add(""), 2);

    try {
        (void)list.Items(3);
        FAIL() << "no index error";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (3)");
    }
    EXPECT_THROW((void)list.FullName(-1), EListError);

    int calls = 0;
    list.SetOnClearInfo([&](TFileList& sender, void* info) {
        EXPECT_EQ(&sender, &list);
        EXPECT_EQ(info, nullptr);
        EXPECT_TRUE(sender.BasePath().isEmpty());
        ++calls;
    });
    list.Clear();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.BasePath().isEmpty());
}

} // namespace
