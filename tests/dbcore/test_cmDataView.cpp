// The tree's view model: plain and folder view items, view lists, links and the view manager.
#include "DataView.h"

#include <gtest/gtest.h>

namespace {

// A minimal data item with a fixed caption and the "table" image, standing in for what a producer
// yields.
class TPlainItem : public TDataItem {
public:
    TPlainItem(IDataItemPtr AParent, QString AText) : TDataItem(std::move(AParent)), FText(std::move(AText))
    {
    }
    QString Caption() const override { return FText; }
    QString ImageName() const override { return QStringLiteral("table"); }

private:
    QString FText;
};

// Adds IFontProvider so that a plain view item can hand out the data item's own font.
class TFontItem : public TPlainItem, public IFontProvider {
public:
    using TPlainItem::TPlainItem;
    TFontProperties* Font() override { return &FFont; }
    TFontProperties FFont;
};

// The program's registries for one test, filled as at start-up.
class ViewModel : public ::testing::Test {
protected:
    // Each test gets a fresh view manager filled as at start-up, freed again by the destructor.
    ViewModel()
    {
        CreateDataViewManager();
        InitDataView();
    }
    ~ViewModel() override { FreeDataViewManager(); }

    // Items have no parent; only their captions matter to the view lists.
    static cmProducer::TDataList Items(std::initializer_list<const char*> Names)
    {
        cmProducer::TDataList list;
        for (const char* name : Names)
            list.Add(std::make_shared<TPlainItem>(nullptr, QString::fromLatin1(name)));
        return list;
    }

    static QStringList Captions(TViewList& List)
    {
        QStringList result;
        for (int i = 0; i < List.Count(); ++i)
            result << List.GetItem(i)->Caption();
        return result;
    }

    TClassManagerScope FClasses;
};

// Producer names are looked up without regard to case; a non-empty level becomes one folder
// captioned with the count, and an empty one yields no item at all.
TEST_F(ViewModel, LinkedLevelsGoThroughOneCountedFolderAndEmptyOnesGetNone)
{
    struct Case {
        const char* producer;
        std::initializer_list<const char*> names;
        QStringList expected;
    };
    const Case cases[] = {
        {"table", {"a", "b", "c"}, {"Tables (3)"}},
        {"VIEW", {"v"}, {"Views (1)"}},
        {"Index", {"i1", "i2"}, {"Indexes (2)"}},
        {"table", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.producer);
        TViewLink* link = DataViewManager->GetLink(QString::fromLatin1(c.producer));
        ASSERT_NE(link, nullptr);
        std::unique_ptr<TViewList> list = link->Next(nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Link(), link);
        EXPECT_EQ(list->LinkIndex(), 0);
        list->Build(Items(c.names));
        EXPECT_EQ(Captions(*list), c.expected);
        // A chain of one entry ends after it.
        if (list->Count() > 0) {
            // Each registered chain here has one entry, so asking for the level under its folder
            // gives nothing.
            EXPECT_EQ(link->Next(list->GetItem(0)), nullptr);
        }
    }
    // Producers without a registered link give no link.
    EXPECT_EQ(DataViewManager->GetLink(QStringLiteral("column")), nullptr);
    EXPECT_EQ(DataViewManager->GetLink(QStringLiteral("database")), nullptr);
}

TEST_F(ViewModel, FolderExpandsIntoPlainItemsInOrderAndKeepsThemAlive)
{
    std::weak_ptr<IDataItem> watched;
    std::unique_ptr<TViewItem> folder;
    {
        cmProducer::TDataList produced = Items({"orders", "customers", "items"});
        watched = produced[1];
        TViewLink* link = DataViewManager->GetLink(QStringLiteral("table"));
        std::unique_ptr<TViewList> list = link->Next(nullptr);
        list->Build(produced);
        // TakeItems moves ownership of the built items out and leaves the list empty.
        auto taken = list->TakeItems();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(list->Count(), 0);
        folder = std::move(taken[0]);
    }
    // The producer's list and the view list are gone; the folder still holds every item.
    ASSERT_FALSE(watched.expired());
    EXPECT_TRUE(folder->CanExpand());
    EXPECT_EQ(folder->ImageName(), QStringLiteral("folder"));
    EXPECT_EQ(folder->Font(), nullptr);

    // Each Expand builds a new list over the same items, so two calls give distinct lists with
    // equal captions.
    std::unique_ptr<TViewList> first = folder->Expand();
    std::unique_ptr<TViewList> second = folder->Expand();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->Parent(), folder.get());
    EXPECT_EQ(first->Link(), nullptr);
    EXPECT_EQ(Captions(*first), QStringList({"orders", "customers", "items"}));
    EXPECT_EQ(Captions(*second), Captions(*first));
    for (int i = 0; i < first->Count(); ++i) {
        EXPECT_FALSE(first->GetItem(i)->CanExpand());
        EXPECT_EQ(first->GetItem(i)->ImageName(), QStringLiteral("table"));
        EXPECT_EQ(first->GetItem(i)->Expand(), nullptr);
    }
    // Three items make index 3 out of range, which throws rather than returning null.
    EXPECT_THROW(first->GetItem(3), EListError);

    first.reset();
    second.reset();
    EXPECT_FALSE(watched.expired());
    // The folder holds the last reference, so releasing it frees the watched item.
    folder.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(ViewModel, PlainItemsShowTheirDataItemAndItsFontWhenItHasOne)
{
    auto withFont = std::make_shared<TFontItem>(nullptr, QStringLiteral("srv"));
    withFont->FFont.Style = fsBold;
    cmProducer::TDataList data;
    data.Add(withFont);
    data.Add(std::make_shared<TPlainItem>(nullptr, QStringLiteral("plain")));

    TDefaultViewList list(nullptr, nullptr);
    list.Build(data);
    ASSERT_EQ(list.Count(), 2);
    // The view item returns the data item's own font object, not a copy, and null when the item
    // provides no font.
    EXPECT_EQ(list.GetItem(0)->Font(), &withFont->FFont);
    EXPECT_EQ(list.GetItem(1)->Font(), nullptr);
    EXPECT_EQ(Captions(list), QStringList({"srv", "plain"}));
    EXPECT_EQ(static_cast<TDefaultViewItem*>(list.GetItem(0))->Data(), data[0]);

    // A server view item over an item that is not a server-level item.
    TServerViewItem server(data[1]);
    // Asking a server view item for its server fails with a cast error when the data item is not
    // server-level.
    EXPECT_THROW(server.Server(), EIntfCastError);
}

TEST_F(ViewModel, ChainsEndOrFailOnAnUnregisteredViewList)
{
    TViewLink empty(QStringLiteral("x"), QStringLiteral("X"));
    // A link with no entries ends at once.
    EXPECT_EQ(empty.Next(nullptr), nullptr);

    TViewLink broken(QStringLiteral("y"), QStringLiteral("Y"));
    // Add returns the link itself and accepts an unknown class name; the failure comes only when
    // Next looks it up.
    EXPECT_EQ(broken.Add(QStringLiteral("NoSuchView")), &broken);
    try {
        broken.Next(nullptr);
        // Reached only if Next did not throw.
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), QStringLiteral("ViewList for class NoSuchView not found"));
    }

    // Class names compare without regard to case.
    TViewLink link(QStringLiteral("z"), QStringLiteral("Zs"));
    // Lower-case spelling still finds the registered description view list.
    link.Add(QStringLiteral("descriptionview"));
    std::unique_ptr<TViewList> list = link.Next(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(dynamic_cast<TDescriptionViewList*>(list.get()), nullptr);
}

TEST_F(ViewModel, AddLinkReplacesALinkOfTheSameNameWithoutRegardToCase)
{
    TViewManager manager;
    TViewLink* first = manager.AddLink(QStringLiteral("table"), QStringLiteral("Tables"));
    EXPECT_EQ(manager.GetLink(QStringLiteral("Table")), first);
    // A second AddLink with the same name in another case replaces the first, and the replacement
    // keeps the new caption and the new spelling of the producer name.
    TViewLink* second = manager.AddLink(QStringLiteral("TABLE"), QStringLiteral("Relations"));
    EXPECT_EQ(manager.GetLink(QStringLiteral("table")), second);
    EXPECT_EQ(second->Caption(), QStringLiteral("Relations"));
    EXPECT_EQ(second->Producer(), QStringLiteral("TABLE"));
}

TEST_F(ViewModel, ViewItemsNotTakenAreFreedWithTheirList)
{
    // What a failed expansion leaves behind goes with the list (the sanitizer build checks for leaks).
    cmProducer::TDataList data = Items({"a", "b"});
    std::weak_ptr<IDataItem> watched = data[0];
    {
        // The list's view items keep the data alive after the producer's list is cleared, and
        // leaving this scope frees them.
        TDefaultViewList list(nullptr, nullptr);
        list.Build(data);
        data.Clear();
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

} // namespace
