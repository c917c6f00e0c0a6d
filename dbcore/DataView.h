#pragma once
// The tree's own view items and lists: the server node, the counted folder that groups a level's items
// ("Tables (3)"), and the registrations that send the table, view and index levels through such folders.

#include "cmDataView.h"

// The view item of a server at the top of the tree.
class TServerViewItem : public TDefaultViewItem {
public:
    using TDefaultViewItem::TDefaultViewItem;
    // The data item as a server-level item; raises EIntfCastError when it is not one.
    IServerDataItemPtr Server() const { return As<IServerDataItem>(Data()); }
};

// A folder that groups the items of one level under a caption with their number. It keeps its own
// references to the items, so they live as long as the folder whatever becomes of the producer's list.
class TDescriptionViewItem : public TViewItem {
public:
    TDescriptionViewItem(const QString& ACaption, const cmProducer::TDataList& ADataList);
    ~TDescriptionViewItem() override;

    bool CanExpand() const override { return true; }
    // The caption followed by the number of items: "Tables (3)".
    QString Caption() const override;
    QString ImageName() const override;
    // A new list with one plain view item per grouped item, in order, on every call.
    std::unique_ptr<TViewList> Expand() override;

    const cmProducer::TDataList& DataList() const { return *FDataList; }

private:
    QString FCaption;
    std::unique_ptr<cmProducer::TDataList> FDataList;
};

// One folder captioned with the link's caption holding the whole list; nothing for an empty list.
class TDescriptionViewList : public TViewList {
public:
    using TViewList::TViewList;
    void Build(const cmProducer::TDataList& DataList) override;
};

// Start-up registration of this unit (after CreateClassManager and CreateDataViewManager): the view list
// "DescriptionView" and the links "table" -> "Tables", "view" -> "Views", "index" -> "Indexes".
void InitDataView();
