/*
 * Implements the upward search for a server item, the data list, and the creation of producers
 * from the class registry.
 */
#include "cmProducer.h"

#include "DataList.h"

IServerDataItemPtr FindServerItem(const IDataItemPtr& Item)
{
    // The walk starts at Item itself, so a server item passed in is its own answer. A null Item
    // returns null at once.
    for (IDataItemPtr item = Item; item; item = item->GetParent())
        if (IServerDataItemPtr server = Supports<IServerDataItem>(item))
            return server;
    return nullptr;
}

TDataItem::TDataItem(IDataItemPtr AParent) : FParent(std::move(AParent)) {}

TDataItem::~TDataItem() = default;

namespace cmProducer {

const IDataItemPtr& TDataList::GetItem(int Index) const
{
    if (Index < 0 || Index >= Count())
        DataList::RaiseIndexError(Index);
    return FItems[size_t(Index)];
}

void TDataList::AddList(const TDataList& List)
{
    // Appending a list to itself copies it first, because inserting a vector's own range into it
    // can invalidate that range. Two items become four.
    if (&List == this) {
        const std::vector<IDataItemPtr> copy = FItems;
        FItems.insert(FItems.end(), copy.begin(), copy.end());
        return;
    }
    FItems.insert(FItems.end(), List.FItems.begin(), List.FItems.end());
}

} // namespace cmProducer

TDataProducer::TDataProducer(IDataItemPtr AParent) : FParent(std::move(AParent)) {}

TDataProducer::~TDataProducer() = default;

std::unique_ptr<TDataProducer> CreateDataProducer(const QString& ClassName, IDataItemPtr Parent)
{
    const TDataProducerClass* cls =
        ClassManager ? ClassManager->GetClassOf<TDataProducer, IDataItemPtr>(ClassName) : nullptr;
    KV_ASSERT(cls, "Can not find data producer for class \"" + ClassName + "\"");
    return cls->Create(std::move(Parent));
}
