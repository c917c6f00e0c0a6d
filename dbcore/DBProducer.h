#pragma once
// The database items of the object tree and their producers: servers (from the
// server list), databases, tables, views, columns, indexes and index columns.
//
// Connections: every server item and every database item owns one connection
// object (std::unique_ptr), so a database node has a connection of its own.
// Making an item or a producer opens nothing. A server item's connection is
// opened by the first database-object producer that builds below it, which
// then publishes "server.connect" before it builds; a database item opens its
// own connection silently the first time it is asked for it (GetConnect).

#include "DBConnectProp.h"
#include "cmProducer.h"

#include <memory>

// A registered server: the top of the tree.
class TServerDataItem : public TDataItem,
                        public IObjectDataItem,
                        public IServerProvider,
                        public IFontProvider,
                        public IServerDataItem {
public:
    // Made through its class (ServerDataItemClassOf), which also creates the
    // connection object.
    explicit TServerDataItem(IDataItemPtr AParent);
    ~TServerDataItem() override;

    // The server name of the connection.
    QString Caption() const override;
    QString ImageName() const override;
    // The class of the connection object the item makes.
    virtual const TClassOf<TDBConnectProperties>* GetPropertiesClass() const = 0;

    void SetNode(TxmlNode* Node) { FNode = Node; }
    // The connection object; opens nothing.
    TDBConnectProperties* GetConnect() override;
    TxmlNode* GetNode() const override { return FNode; }
    void Detach() override;
    IServerDataItemPtr Server() override;
    // Bold; maroon while connected, black otherwise.
    TFontProperties* Font() override;

    // The second step of construction: the connection object of
    // GetPropertiesClass.
    void CreateConnect();

private:
    std::unique_ptr<TDBConnectProperties> FConnect;
    std::unique_ptr<TFontProperties> FFont;
    TxmlNode* FNode = nullptr; // the server element; not owned
};

// The registry family of server items: created without a parent.
using TServerDataItemClass = TClassOf<TServerDataItem, IDataItemPtr>;

// The class of a server item type: creates the item and then its connection
// object.
template <class Cls> const TServerDataItemClass* ServerDataItemClassOf()
{
    static_assert(std::is_base_of_v<TServerDataItem, Cls>);
    static const TServerDataItemClass cls(ClassNameOf<Cls>(), typeid(Cls), MetaObjectOf<Cls>(),
                                          [](IDataItemPtr AParent) -> std::unique_ptr<TServerDataItem> {
                                              auto item = std::make_unique<Cls>(std::move(AParent));
                                              item->CreateConnect();
                                              return item;
                                          });
    return &cls;
}

// A database object: works on the connection of its nearest server-level
// ancestor.
class TDBObjectDataItem : public TDataItem, public IServerProvider {
public:
    explicit TDBObjectDataItem(IDataItemPtr AParent);
    // With the server-level item already found (FindServerItem(AParent)): a
    // producer making many items looks it up once.
    TDBObjectDataItem(IDataItemPtr AParent, IServerDataItemPtr AServer);

    QString Caption() const override { return FText; }
    IServerDataItemPtr Server() override { return FServer; }

    const QString& Text() const { return FText; }
    void SetText(const QString& Value) { FText = Value; }

protected:
    IServerDataItemPtr FServer;
    QString FText;
};

// A database with a connection of its own, a copy of its server's settings
// opened on this database. It is its own server-level item; that reference is
// not counted (Server answers it when asked).
class TDatabaseDataItem : public TDBObjectDataItem, public IServerDataItem, public IDatabaseDataItem {
public:
    // AParent must be a server-level item (EIntfCastError otherwise). Copies the
    // parent's settings; opens nothing.
    explicit TDatabaseDataItem(IDataItemPtr AParent);
    ~TDatabaseDataItem() override;

    QString ImageName() const override;
    // The connection, opened on this database first (EnsureConnected): the tab
    // frames rely on finding it open.
    TDBConnectProperties* GetConnect() override;
    // Opens the connection on this database when it is closed (unless detached);
    // publishes nothing.
    void EnsureConnected();
    // The connection object as it stands, open or not.
    TDBConnectProperties* Connection() const { return FConnect.get(); }
    // The server element of the server-level item the database was made under.
    TxmlNode* GetNode() const override;
    void Detach() override;
    IServerDataItemPtr Server() override;
    QString GetDatabase() const override { return FText; }

    // The class the connection object was made from.
    const TClassOf<TDBConnectProperties>* ConnectClass() const { return FConnectClass; }

private:
    const TClassOf<TDBConnectProperties>* FConnectClass;
    std::unique_ptr<TDBConnectProperties> FConnect;
    bool FDetached = false;
};

class TTableDataItem : public TDBObjectDataItem, public IObjectDataItem {
public:
    using TDBObjectDataItem::TDBObjectDataItem;
    QString ImageName() const override;
};

class TViewDataItem : public TDBObjectDataItem, public IObjectDataItem {
public:
    using TDBObjectDataItem::TDBObjectDataItem;
    QString ImageName() const override;
};

class TColumnDataItem : public TDBObjectDataItem {
public:
    using TDBObjectDataItem::TDBObjectDataItem;
    QString ImageName() const override { return FImageName; }
    // Caption "Field: Datatype[ Comment]" and the image by the column's kind.
    void SetColumn(const TDBColumn& Column);

private:
    QString FImageName;
};

class TIndexDataItem : public TDBObjectDataItem {
public:
    using TDBObjectDataItem::TDBObjectDataItem;
    ~TIndexDataItem() override;
    QString ImageName() const override;
    // Caption "Name[ (unique)]"; keeps a copy of the index's columns.
    void SetIndex(const TDBIndex& Index);
    // The copied columns; none before SetIndex.
    const TDBIndexColumnList* Columns() const { return FColumns.get(); }

private:
    std::unique_ptr<TDBIndexColumnList> FColumns;
};

class TIndexColumnDataItem : public TDBObjectDataItem {
public:
    using TDBObjectDataItem::TDBObjectDataItem;
    QString ImageName() const override;
};

// A new, closed connection object of the class of a server-level item's (server or database item) with
// the same settings: server, login, password, authentication kind and database. Whoever must not share
// the item's session (its current database, its SET options) opens one of its own with it.
std::unique_ptr<TDBConnectProperties> NewConnectLike(IServerDataItem& Server);

// The image of a column: "field_key", "field_numeric", "field_text",
// "field_date" or "field_binary".
QString ColumnImageName(const TDBColumn& Column);

// The server items of the server list the project data module holds, in
// document order; an entry that cannot be shown (TProjectData::ServerEntryProblem)
// is left out. Not registered: the tree makes it itself.
class TServerProducer : public TDataProducer {
public:
    using TDataProducer::TDataProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

// The common part of the database-object producers: the server-level item whose
// connection they build from. Making one opens nothing; every Build opens the
// connection first (EnsureConnected).
class TDBObjectProducer : public TDataProducer {
public:
    explicit TDBObjectProducer(IDataItemPtr AParent);
    const IServerDataItemPtr& Server() const { return FServer; }

protected:
    // The server-level item's connection, open: a database item opens its own
    // silently; a server item's closed connection is opened without naming a
    // database and "server.connect" is published with it, before anything is
    // built.
    TDBConnectProperties* EnsureConnected();

private:
    IServerDataItemPtr FServer;
};

class TDatabaseProducer : public TDBObjectProducer {
public:
    using TDBObjectProducer::TDBObjectProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

class TTableProducer : public TDBObjectProducer {
public:
    using TDBObjectProducer::TDBObjectProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

class TViewProducer : public TDBObjectProducer {
public:
    using TDBObjectProducer::TDBObjectProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

class TColumnProducer : public TDBObjectProducer {
public:
    using TDBObjectProducer::TDBObjectProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

class TIndexProducer : public TDBObjectProducer {
public:
    using TDBObjectProducer::TDBObjectProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

class TIndexColumnProducer : public TDBObjectProducer {
public:
    using TDBObjectProducer::TDBObjectProducer;
    std::unique_ptr<cmProducer::TDataList> Build() override;
};

// Start-up registration of this unit: the producers "database", "table",
// "view", "column", "index" and "index_column", in that order.
void InitDBProducer();
