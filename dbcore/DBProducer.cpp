#include "DBProducer.h"

#include "dmProject.h"
#include "xXML.h"

#include <QStringList>

namespace {

// The class a server-level item made its connection object from and that
// object as it stands (not opened), so that a database item below it gets a
// copy of the same class.
std::pair<const TClassOf<TDBConnectProperties>*, TDBConnectProperties*> ConnectOf(IServerDataItem& Server)
{
    if (auto* server = dynamic_cast<TServerDataItem*>(&Server))
        return {server->GetPropertiesClass(), server->GetConnect()}; // opens nothing
    if (auto* database = dynamic_cast<TDatabaseDataItem*>(&Server))
        return {database->ConnectClass(), database->Connection()};
    throw EInvalidCast();
}

// One item of class T per name, each made with Parent as its parent (and the
// Extra arguments) and the name as its text.
template <class T, class... Args>
std::unique_ptr<cmProducer::TDataList> ItemsFromNames(const IDataItemPtr& Parent, const QStringList& Names,
                                                      const Args&... Extra)
{
    auto result = std::make_unique<cmProducer::TDataList>();
    for (const QString& name : Names) {
        auto item = std::make_shared<T>(Parent, Extra...);
        item->SetText(name);
        result->Add(std::move(item));
    }
    return result;
}

} // namespace

std::unique_ptr<TDBConnectProperties> NewConnectLike(IServerDataItem& Server)
{
    const auto [cls, source] = ConnectOf(Server);
    std::unique_ptr<TDBConnectProperties> result = cls->Create();
    // Copied as they are (Assign would drop a password that is not to be stored).
    result->SetServer(source->Server());
    result->SetLogin(source->Login());
    result->SetPassword(source->Password());
    result->SetWinAuthentication(source->WinAuthentication());
    result->SetStorePassword(source->StorePassword());
    // A database item's connection learns its database when it first opens.
    const auto* database = dynamic_cast<const IDatabaseDataItem*>(&Server);
    result->SetDatabase(database ? database->GetDatabase() : source->GetDatabase());
    return result;
}

// ---- TServerDataItem ----

TServerDataItem::TServerDataItem(IDataItemPtr AParent)
    : TDataItem(std::move(AParent)), FFont(std::make_unique<TFontProperties>())
{
    FFont->Style = fsBold;
}

TServerDataItem::~TServerDataItem() = default;

void TServerDataItem::CreateConnect()
{
    if (FConnect)
        return;
    const TClassOf<TDBConnectProperties>* cls = GetPropertiesClass();
    KV_ASSERT(cls, QStringLiteral("DB Connect properties class not defined"));
    FConnect = cls->Create();
}

QString TServerDataItem::Caption() const
{
    return FConnect ? FConnect->Server() : QString();
}

QString TServerDataItem::ImageName() const
{
    return QStringLiteral("server");
}

TDBConnectProperties* TServerDataItem::GetConnect()
{
    CreateConnect(); // an item made by its constructor alone gets its connection
                     // object here
    return FConnect.get();
}

void TServerDataItem::Detach()
{
    FNode = nullptr;
    // A connection closed as lost would open again at its next use: it too is closed for good.
    if (FConnect && (FConnect->GetConnected() || FConnect->Lost()))
        FConnect->Disconnect();
}

IServerDataItemPtr TServerDataItem::Server()
{
    return std::static_pointer_cast<TServerDataItem>(shared_from_this());
}

TFontProperties* TServerDataItem::Font()
{
    FFont->Color = GetConnect()->GetConnected() ? TColor(0x000080) : TColor(0x000000);
    return FFont.get();
}

// ---- TDBObjectDataItem ----

TDBObjectDataItem::TDBObjectDataItem(IDataItemPtr AParent)
    : TDataItem(std::move(AParent)), FServer(FindServerItem(FParent))
{
}

TDBObjectDataItem::TDBObjectDataItem(IDataItemPtr AParent, IServerDataItemPtr AServer)
    : TDataItem(std::move(AParent)), FServer(std::move(AServer))
{
}

// ---- TDatabaseDataItem ----

TDatabaseDataItem::TDatabaseDataItem(IDataItemPtr AParent) : TDBObjectDataItem(std::move(AParent))
{
    // The item is its own server-level item; holding itself would keep it alive
    // for ever.
    FServer.reset();
    IServerDataItemPtr parent = As<IServerDataItem>(FParent);
    const auto [cls, source] = ConnectOf(*parent);
    FConnectClass = cls;
    FConnect = FConnectClass->Create();
    FConnect->Assign(source);
}

TDatabaseDataItem::~TDatabaseDataItem() = default;

QString TDatabaseDataItem::ImageName() const
{
    return QStringLiteral("database");
}

TDBConnectProperties* TDatabaseDataItem::GetConnect()
{
    EnsureConnected();
    return FConnect.get();
}

void TDatabaseDataItem::EnsureConnected()
{
    if (!FDetached && !FConnect->GetConnected()) {
        FConnect->SetDatabase(FText);
        FConnect->Connect(QString());
    }
}

TxmlNode* TDatabaseDataItem::GetNode() const
{
    // Never this item itself: the server-level item it was made under.
    IServerDataItemPtr parent = Supports<IServerDataItem>(FParent);
    return parent ? parent->GetNode() : nullptr;
}

void TDatabaseDataItem::Detach()
{
    FDetached = true;
    if (FConnect->GetConnected() || FConnect->Lost())
        FConnect->Disconnect();
}

IServerDataItemPtr TDatabaseDataItem::Server()
{
    return std::static_pointer_cast<TDatabaseDataItem>(shared_from_this());
}

// ---- The other database objects ----

QString TTableDataItem::ImageName() const
{
    return QStringLiteral("table");
}

QString TViewDataItem::ImageName() const
{
    return QStringLiteral("view");
}

QString ColumnImageName(const TDBColumn& Column)
{
    const QString& type = Column.Datatype;
    if (Column.IsKey)
        return QStringLiteral("field_key");
    if (type.startsWith(QLatin1String("int")) || type.startsWith(QLatin1String("numeric")))
        return QStringLiteral("field_numeric");
    if (type.contains(QLatin1String("char")))
        return QStringLiteral("field_text");
    if (type.contains(QLatin1String("date")) || type.contains(QLatin1String("time")))
        return QStringLiteral("field_date");
    return QStringLiteral("field_binary");
}

void TColumnDataItem::SetColumn(const TDBColumn& Column)
{
    FText = Column.Field + QStringLiteral(": ") + Column.Datatype;
    if (!Column.Comment.isEmpty())
        FText += u' ' + Column.Comment;
    FImageName = ColumnImageName(Column);
}

TIndexDataItem::~TIndexDataItem() = default;

QString TIndexDataItem::ImageName() const
{
    return QStringLiteral("index");
}

void TIndexDataItem::SetIndex(const TDBIndex& Index)
{
    auto columns = std::make_unique<TDBIndexColumnList>();
    if (Index.Columns)
        for (int i = 0; i < Index.Columns->Count(); ++i)
            *columns->Add() = *Index.Columns->GetItem(i);
    FColumns = std::move(columns);
    FText = Index.Name;
    if (Index.IsUnique)
        FText += QStringLiteral(" (unique)");
}

QString TIndexColumnDataItem::ImageName() const
{
    return QStringLiteral("index_column");
}

// ---- Producers ----

std::unique_ptr<cmProducer::TDataList> TServerProducer::Build()
{
    KV_ASSERT(ProjectData, QStringLiteral("The project data module is not created"));
    auto result = std::make_unique<cmProducer::TDataList>();
    TxmlNode* servers = ProjectData->Servers()->FindNode("servers");
    if (!servers)
        return result;
    for (int i = 0; i < servers->Count(); ++i) {
        TxmlNode* node = servers->Nodes(i);
        // An entry that cannot be shown (another element, a damaged tag, an unknown class) hides no other:
        // it is left out here, and the start-up report named it.
        if (node->NodeType() == xnComment || !ProjectData->ServerEntryProblem(*node).isEmpty())
            continue;
        const TServerDataItemClass* cls =
            ClassManager->GetClassOf<TServerDataItem, IDataItemPtr>(node->GetValues("class"));
        std::shared_ptr<TServerDataItem> item = cls->Create(nullptr);
        item->GetConnect()->Load(node);
        item->SetNode(node);
        result->Add(std::move(item));
    }
    return result;
}

TDBObjectProducer::TDBObjectProducer(IDataItemPtr AParent)
    : TDataProducer(std::move(AParent)), FServer(FindServerItem(Parent()))
{
    KV_ASSERT(FServer, QStringLiteral("No server item above the items to build"));
}

TDBConnectProperties* TDBObjectProducer::EnsureConnected()
{
    TDBConnectProperties* connect = FServer->GetConnect();
    // Only a server item's connection can still be closed here: a database item
    // opens its own when asked, and one that was detached stays closed without a
    // message.
    if (!connect->GetConnected() && !Supports<IDatabaseDataItem>(FServer)) {
        connect->Connect(QString());
        if (Bus)
            Bus->Publish(QStringLiteral("server.connect"), ObjectToVariant(connect));
    }
    return connect;
}

std::unique_ptr<cmProducer::TDataList> TDatabaseProducer::Build()
{
    auto* connect = dynamic_cast<TDBServerConnectProperties*>(EnsureConnected());
    if (!connect)
        throw EInvalidCast();
    QStringList names;
    connect->GetDatabaseNames(names);
    return ItemsFromNames<TDatabaseDataItem>(Parent(), names);
}

std::unique_ptr<cmProducer::TDataList> TTableProducer::Build()
{
    QStringList names;
    EnsureConnected()->GetTableNames(names);
    return ItemsFromNames<TTableDataItem>(Parent(), names, Server());
}

std::unique_ptr<cmProducer::TDataList> TViewProducer::Build()
{
    QStringList names;
    EnsureConnected()->GetViewNames(names);
    return ItemsFromNames<TViewDataItem>(Parent(), names, Server());
}

std::unique_ptr<cmProducer::TDataList> TColumnProducer::Build()
{
    const std::unique_ptr<TDBColumnList> columns = EnsureConnected()->GetColumns(Parent()->Caption());
    auto result = std::make_unique<cmProducer::TDataList>();
    for (int i = 0; i < columns->Count(); ++i) {
        auto item = std::make_shared<TColumnDataItem>(Parent(), Server());
        item->SetColumn(*columns->GetItem(i));
        result->Add(std::move(item));
    }
    return result;
}

std::unique_ptr<cmProducer::TDataList> TIndexProducer::Build()
{
    const std::unique_ptr<TDBIndexList> indexes = EnsureConnected()->GetIndexes(Parent()->Caption());
    auto result = std::make_unique<cmProducer::TDataList>();
    for (int i = 0; i < indexes->Count(); ++i) {
        auto item = std::make_shared<TIndexDataItem>(Parent(), Server());
        item->SetIndex(*indexes->GetItem(i));
        result->Add(std::move(item));
    }
    return result;
}

std::unique_ptr<cmProducer::TDataList> TIndexColumnProducer::Build()
{
    // Nothing is read here, but the level announces its server's connection as every other does.
    EnsureConnected();
    auto index = std::dynamic_pointer_cast<TIndexDataItem>(Parent());
    if (!index)
        throw EInvalidCast();
    auto result = std::make_unique<cmProducer::TDataList>();
    if (const TDBIndexColumnList* columns = index->Columns()) {
        for (int i = 0; i < columns->Count(); ++i) {
            auto item = std::make_shared<TIndexColumnDataItem>(Parent(), Server());
            item->SetText(columns->GetItem(i)->Field);
            result->Add(std::move(item));
        }
    }
    return result;
}

void InitDBProducer()
{
    RegisterNamedClass(QStringLiteral("database"), ClassOf<TDatabaseProducer, TDataProducer, IDataItemPtr>());
    RegisterNamedClass(QStringLiteral("table"), ClassOf<TTableProducer, TDataProducer, IDataItemPtr>());
    RegisterNamedClass(QStringLiteral("view"), ClassOf<TViewProducer, TDataProducer, IDataItemPtr>());
    RegisterNamedClass(QStringLiteral("column"), ClassOf<TColumnProducer, TDataProducer, IDataItemPtr>());
    RegisterNamedClass(QStringLiteral("index"), ClassOf<TIndexProducer, TDataProducer, IDataItemPtr>());
    RegisterNamedClass(QStringLiteral("index_column"),
                       ClassOf<TIndexColumnProducer, TDataProducer, IDataItemPtr>());
}
