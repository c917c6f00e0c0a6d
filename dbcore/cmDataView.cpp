/*
 * Implements the view items, view lists, view links and the manager that keeps the links by
 * producer name. A link's Next reads the chain position from the view item it is given, creates
 * the next registered view list with the link and that item, and records the position on the new
 * list. The global manager exists only between CreateDataViewManager and FreeDataViewManager.
 */
#include "cmDataView.h"

#include "AnsiText.h"
#include "DataList.h"

TViewManager* DataViewManager = nullptr;

// ---- TViewItem ----

TViewItem::~TViewItem() = default;

std::unique_ptr<TViewList> TViewItem::Expand()
{
    return nullptr;
}

// ---- TDefaultViewItem ----

TDefaultViewItem::TDefaultViewItem(IDataItemPtr AData) : FData(std::move(AData)) {}

TFontProperties* TDefaultViewItem::GetFont()
{
    if (auto provider = Supports<IFontProvider>(FData))
        return provider->Font();
    return nullptr;
}

QString TDefaultViewItem::Caption() const
{
    return FData->Caption();
}

QString TDefaultViewItem::ImageName() const
{
    return FData->ImageName();
}

// ---- TViewList ----

TViewList::TViewList(TViewLink* ALink, TViewItem* AParent) : FParent(AParent), FLink(ALink) {}

TViewList::~TViewList() = default;

TViewItem* TViewList::GetItem(int Index) const
{
    if (Index < 0 || Index >= Count())
        DataList::RaiseIndexError(Index);
    return FItems[size_t(Index)].get();
}

std::vector<std::unique_ptr<TViewItem>> TViewList::TakeItems()
{
    // The list is left with an empty vector, so Count is then 0 and GetItem raises for any index.
    return std::exchange(FItems, {});
}

void TDefaultViewList::Build(const cmProducer::TDataList& DataList)
{
    for (const IDataItemPtr& item : DataList)
        AddItem(std::make_unique<TDefaultViewItem>(item));
}

// ---- TViewLink ----

TViewLink::TViewLink(const QString& AProducer, const QString& ACaption)
    : FProducer(AProducer), FCaption(ACaption)
{
}

TViewLink::~TViewLink() = default;

TViewLink* TViewLink::Add(const QString& ViewName)
{
    FViews.append(ViewName);
    return this;
}

std::unique_ptr<TViewList> TViewLink::Next(TViewItem* View)
{
    // With no view the chain starts at entry 0; otherwise it moves one past the view's own
    // position. For example, an item at LinkIndex 1 asks for entry 2, which a chain of two names
    // does not have.
    const int position = View ? View->LinkIndex() + 1 : 0;
    if (position >= FViews.size())
        return nullptr;
    const QString& name = FViews[position];
    const TViewListClass* cls =
        ClassManager ? ClassManager->GetClassOf<TViewList, TViewLink*, TViewItem*>(name) : nullptr;
    KV_ASSERT(cls, "ViewList for class " + name + " not found");
    std::unique_ptr<TViewList> list = cls->Create(this, View);
    // Set through friendship after creation, since the registry's Create takes only the link and
    // the parent.
    list->FLinkIndex = position;
    return list;
}

// ---- TViewManager ----

TViewManager::TViewManager() : FLinks(true) {}

TViewManager::~TViewManager() = default;

TViewLink* TViewManager::AddLink(const QString& Producer, const QString& Caption)
{
    auto* link = new TViewLink(Producer, Caption);
    // The key is the producer name converted to 8-bit text, the same conversion GetLink uses, so a
    // lookup finds what was stored here.
    FLinks.Update(WideToAnsi(Producer), link);
    return link;
}

TViewLink* TViewManager::GetLink(const QString& Producer) const
{
    return FLinks.Get(WideToAnsi(Producer));
}

void CreateDataViewManager()
{
    // A second call keeps the manager that already exists.
    if (!DataViewManager)
        DataViewManager = new TViewManager();
}

void FreeDataViewManager()
{
    // The global is cleared before the delete. A second call deletes null, which does nothing.
    delete std::exchange(DataViewManager, nullptr);
}
