#pragma once
// The view model between the data items and the tree control. Every tree node holds one view item (how
// the node looks and whether it lists its children by itself). A view list turns the items a producer
// returned into view items. A view link, kept by producer name in DataViewManager, sends a producer's
// items through a chain of view lists instead of showing them as plain children.
//
// How the tree shows one level:
//
//     std::unique_ptr<TViewList> list;
//     if (TViewLink* link = DataViewManager->GetLink(producerName))
//         list = link->Next(nullptr);
//     if (!list)
//         list = std::make_unique<TDefaultViewList>(nullptr, nodeViewItem);
//     list->Build(*children);
//     for (auto& item : list->TakeItems())   // the nodes own the view items from here on
//         ...

#include "ClassMan.h"
#include "cmProducer.h"

#include <QStringList>

#include <memory>
#include <vector>

class TViewLink;
class TViewList;

class TViewItem {
public:
    TViewItem() = default;
    virtual ~TViewItem();
    TViewItem(const TViewItem&) = delete;
    TViewItem& operator=(const TViewItem&) = delete;

    // The font of the node's caption; none: the tree's own font.
    virtual TFontProperties* GetFont() { return nullptr; }
    TFontProperties* Font() { return GetFont(); }
    // Whether the item lists its children by itself through Expand.
    virtual bool CanExpand() const = 0;
    virtual QString Caption() const = 0;
    // The name of the node's image in the tree's image list.
    virtual QString ImageName() const = 0;
    // A new list of the item's children; none in the base.
    virtual std::unique_ptr<TViewList> Expand();

    // The item's position in its link's chain (see TViewLink::Next).
    int LinkIndex() const { return FLinkIndex; }

protected:
    int FLinkIndex = 0;
};

// Shows one data item, which it keeps alive.
class TDefaultViewItem : public TViewItem {
public:
    explicit TDefaultViewItem(IDataItemPtr AData);

    const IDataItemPtr& Data() const { return FData; }
    // The data item's font when it provides one.
    TFontProperties* GetFont() override;
    bool CanExpand() const override { return false; }
    QString Caption() const override;
    QString ImageName() const override;

private:
    IDataItemPtr FData;
};

// View items made from a producer's list. The list owns the view items it made until they are taken
// (TakeItems), so none is lost when an expansion fails halfway.
class TViewList {
public:
    TViewList(TViewLink* ALink, TViewItem* AParent);
    virtual ~TViewList();
    TViewList(const TViewList&) = delete;
    TViewList& operator=(const TViewList&) = delete;

    // Appends view items for the data items.
    virtual void Build(const cmProducer::TDataList& DataList) = 0;

    TViewItem* Parent() const { return FParent; }
    TViewLink* Link() const { return FLink; }
    int LinkIndex() const { return FLinkIndex; }

    int Count() const { return int(FItems.size()); }
    // The view item at Index (0 = first); a position outside the list raises EListError.
    TViewItem* GetItem(int Index) const;
    // Hands every view item over to the caller, in order; the list is empty afterwards.
    std::vector<std::unique_ptr<TViewItem>> TakeItems();

protected:
    void AddItem(std::unique_ptr<TViewItem> Item) { FItems.push_back(std::move(Item)); }

private:
    friend class TViewLink;

    TViewItem* FParent;
    TViewLink* FLink;
    std::vector<std::unique_ptr<TViewItem>> FItems;
    int FLinkIndex = 0;
};

// The registry family of view lists: created from their link and parent view item.
using TViewListClass = TClassOf<TViewList, TViewLink*, TViewItem*>;

// One plain view item per data item, in list order.
class TDefaultViewList : public TViewList {
public:
    using TViewList::TViewList;
    void Build(const cmProducer::TDataList& DataList) override;
};

// The view lists a producer's items go through, by registered class name.
class TViewLink {
public:
    TViewLink(const QString& AProducer, const QString& ACaption);
    ~TViewLink();
    TViewLink(const TViewLink&) = delete;
    TViewLink& operator=(const TViewLink&) = delete;

    // Appends a view-list class name to the chain; answers the link so that calls can be chained.
    TViewLink* Add(const QString& ViewName);
    // The next view list of the chain after View's position (the first for none), created with this link
    // and View as parent; none past the end of the chain. The caller owns it. A chain entry that names no
    // registered view-list class fails an assertion.
    std::unique_ptr<TViewList> Next(TViewItem* View);

    const QString& Producer() const { return FProducer; }
    const QString& Caption() const { return FCaption; }
    const QStringList& Views() const { return FViews; }

private:
    QStringList FViews;
    QString FProducer;
    QString FCaption;
};

// The links by producer name (without regard to case).
class TViewManager {
public:
    TViewManager();
    ~TViewManager();
    TViewManager(const TViewManager&) = delete;
    TViewManager& operator=(const TViewManager&) = delete;

    // A new link stored under Producer (replacing one stored under the same name).
    TViewLink* AddLink(const QString& Producer, const QString& Caption);
    // The link stored under Producer, or none.
    TViewLink* GetLink(const QString& Producer) const;

private:
    TStringObjectHash<TViewLink> FLinks; // owns the links
};

// The program's view manager; none outside CreateDataViewManager ... FreeDataViewManager.
extern TViewManager* DataViewManager;

void CreateDataViewManager();
void FreeDataViewManager();
