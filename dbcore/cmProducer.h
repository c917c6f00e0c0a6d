#pragma once
// The object tree's data items and the producers that make them.
//
// A data item is a shared object (std::shared_ptr) that knows its parent, its caption and the name of its
// image. The interfaces below are abstract classes; whether an item supports one is a cross-cast:
//
//     if (auto server = Supports<IServerProvider>(item))      // null when the item lacks it
//         TDBConnectProperties* c = server->Server()->GetConnect();
//     auto db = As<IDatabaseDataItem>(item);                  // raises EIntfCastError when it lacks it
//
// Every child counts its parent, so a whole branch lives as long as anything holds one of its leaves; no
// item ever counts itself or a child, so there is no reference cycle.
//
// A producer is made for one parent item, builds that item's children once (Build) and is freed. The tree
// finds producers by name in the class registry, in the family TDataProducerClass:
//
//     std::unique_ptr<TDataProducer> producer = CreateDataProducer(name, parentItem);
//     std::unique_ptr<cmProducer::TDataList> children = producer->Build();

#include "ClassMan.h"
#include "Exceptions.h"
#include "xGraphUtils.h"
#include "xXMLIntf.h"

#include <QFlags>
#include <QString>

#include <memory>
#include <vector>

class TDBConnectProperties;
class TxmlNode;

// A forced conversion of an object to a class it is not of.
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception(QStringLiteral("Invalid class typecast")) {}
};

enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFontStyles)

// How an item wants its caption drawn. Color clNone leaves the tree's colour unchanged; Style always
// applies.
class TFontProperties {
public:
    TColor Color = clNone;
    TFontStyles Style;
};

class IDataItem;
using IDataItemPtr = std::shared_ptr<IDataItem>;

// {AD50AFBF-0825-4C31-AEC0-EF88BE245CE3}
class IDataItem {
public:
    virtual ~IDataItem() = default;
    virtual IDataItemPtr GetParent() const = 0;
    virtual QString Caption() const = 0;
    virtual QString ImageName() const = 0;
};

// {17968042-6F92-440D-ACC8-1C7781E1D517}: the server-level items, the ones that own a connection (server
// and database items).
class IServerDataItem {
public:
    virtual ~IServerDataItem() = default;
    // The item's own connection object; it stays owned by the item.
    virtual TDBConnectProperties* GetConnect() = 0;
    // The server element of the server list the item was made from; none once detached.
    virtual TxmlNode* GetNode() const = 0;
    // Called by whoever drops the item from the tree while others may still hold it (an open tab):
    // closes the connection and keeps it closed, and forgets the server element, which may be freed.
    virtual void Detach() = 0;
};
using IServerDataItemPtr = std::shared_ptr<IServerDataItem>;

// {1C0FD966-7F1B-4284-BB0F-2D9733278ABF}
class IServerProvider {
public:
    virtual ~IServerProvider() = default;
    // The server-level item whose connection the item works on.
    virtual IServerDataItemPtr Server() = 0;
};

// {C22116B8-9EE4-4A34-AEC1-9C83E8658A0F}
class IDatabaseDataItem {
public:
    virtual ~IDatabaseDataItem() = default;
    virtual QString GetDatabase() const = 0;
};

// {5009CC38-B206-42EB-8303-5F88CC555522}
class IFontProvider {
public:
    virtual ~IFontProvider() = default;
    // Owned by the item.
    virtual TFontProperties* Font() = 0;
};

// {A43DC329-D773-468D-A9F6-9D9825B068D0}: the items an object tab shows.
class IObjectDataItem {
public:
    virtual ~IObjectDataItem() = default;
};

// The interface I of an item, sharing the item's ownership; null when the item is null or lacks it.
template <class I, class T> std::shared_ptr<I> Supports(const std::shared_ptr<T>& Item)
{
    return std::dynamic_pointer_cast<I>(Item);
}

// The interface I of an item; raises EIntfCastError when the item is null or lacks it.
template <class I, class T> std::shared_ptr<I> As(const std::shared_ptr<T>& Item)
{
    std::shared_ptr<I> result = std::dynamic_pointer_cast<I>(Item);
    if (!result)
        throw EIntfCastError();
    return result;
}

// The first item from Item (included) upwards that is a server-level item; null when there is none.
IServerDataItemPtr FindServerItem(const IDataItemPtr& Item);

// Base of every data item. Items must be owned by std::shared_ptr (they hand out references to
// themselves).
class TDataItem : public IDataItem, public std::enable_shared_from_this<TDataItem> {
public:
    explicit TDataItem(IDataItemPtr AParent);
    ~TDataItem() override;
    TDataItem(const TDataItem&) = delete;
    TDataItem& operator=(const TDataItem&) = delete;

    IDataItemPtr GetParent() const override { return FParent; }

protected:
    IDataItemPtr FParent;
};

namespace cmProducer {

// An ordered list of counted item references: what a producer's Build returns (the caller owns it).
class TDataList {
public:
    using const_iterator = std::vector<IDataItemPtr>::const_iterator;

    int Count() const { return int(FItems.size()); }
    // The item at Index (0 = first); a position outside the list raises EListError.
    const IDataItemPtr& GetItem(int Index) const;
    const IDataItemPtr& operator[](int Index) const { return GetItem(Index); }
    void Add(IDataItemPtr Item) { FItems.push_back(std::move(Item)); }
    // Appends every item of List, in order.
    void AddList(const TDataList& List);
    void Clear() { FItems.clear(); }
    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

private:
    std::vector<IDataItemPtr> FItems;
};

} // namespace cmProducer

// Builds the children of one item. Made for one expansion; Build is called once.
class TDataProducer {
public:
    explicit TDataProducer(IDataItemPtr AParent);
    virtual ~TDataProducer();
    TDataProducer(const TDataProducer&) = delete;
    TDataProducer& operator=(const TDataProducer&) = delete;

    const IDataItemPtr& Parent() const { return FParent; }
    // A new list of the children, each made with Parent as its parent.
    virtual std::unique_ptr<cmProducer::TDataList> Build() = 0;

private:
    IDataItemPtr FParent;
};

// The registry family of producers: created from their parent item.
using TDataProducerClass = TClassOf<TDataProducer, IDataItemPtr>;

// The producer registered under ClassName (without regard to case), made for Parent. A name under which no
// producer is registered fails the assertion: Can not find data producer for class "<ClassName>".
std::unique_ptr<TDataProducer> CreateDataProducer(const QString& ClassName, IDataItemPtr Parent);
