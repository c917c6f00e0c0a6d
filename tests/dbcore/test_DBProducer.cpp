// The object tree's items built level by level, as the tree does, from a server list and the delivered
// scheme's producers, through the SQL Server connection and the real ODBC driver against the TDS test
// server.
#include "BusRecorder.h"
#include "CatalogServer.h"
#include "DataView.h"
#include "MSSQLConnectProp.h"
#include "MSSQLData.h"
#include "ShopFixture.h"
#include "dmHelp2.h"
#include "dmMSSQL.h"
#include "xXML.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using kelvaro::dbtest::AddServerElement;
using kelvaro::dbtest::TBusRecorder;
using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

// The small shop, with two more columns of orders and a description.
void CreateShop(TCatalogServer& s)
{
    // Each added column ends with a comma as CreateSmallShop requires, so orders has six columns:
    // id, customer, placed, total, serial, receipt.
    kelvaro::dbtest::CreateSmallShop(s, "  [serial] bigint NULL,\n  [receipt] varbinary(max) NULL,");
    // Gives total the comment that its column caption shows after the type.
    s.SetComment("shop", "dbo", "orders", "total", "in euro");
}

class ProducerTest : public ::testing::Test {
protected:
    // The old XDG_CONFIG_HOME and ProgramName are kept so the destructor can put them back;
    // settings of this test go under the temporary directory.
    ProducerTest() : FOldConfig(qgetenv("XDG_CONFIG_HOME")), FOldName(ProgramName)
    {
        ProgramName = QStringLiteral("Kelvaro");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FTemp.filePath(QStringLiteral("config"))));
        // The start-up registrations, in unit order.
        InitDBProducer();
        InitMSSQLData();
        CreateDataViewManager();
        InitDataView();
        // The catalogue is filled before Start, and the project data is made after the server
        // runs.
        CreateShop(Server);
        Server.Start();
        Data = CreateProjectData<TMSSQLProjectData>();
    }
    ~ProducerTest() override
    {
        // Torn down in reverse: project data first, then the view manager, then the saved
        // environment.
        Data.reset();
        FreeDataViewManager();
        ProgramName = FOldName;
        // A null value means the variable was unset at the start, so it is unset again rather than
        // set to empty text.
        if (FOldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    TxmlNode* AddTestServer(const QString& Password = QString::fromLatin1(TestPassword))
    {
        // Another password than TestPassword gives a server entry whose login the test server
        // refuses.
        return AddServerElement(Server.ServerName(), QString::fromLatin1(TestLogin), Password);
    }

    static std::unique_ptr<cmProducer::TDataList> Servers()
    {
        // With no parent, the producer builds the top level from the project data's server list.
        TServerProducer producer(nullptr);
        return producer.Build();
    }

    // The children one scheme level gives Parent, through the producer registered under Name.
    static std::unique_ptr<cmProducer::TDataList> Children(const IDataItemPtr& Parent, const QString& Name)
    {
        // Building the producer, not making it, is what opens a connection, as
        // MakingProducersAndItemsOpensNothingBuildingDoes checks.
        return CreateDataProducer(Name, Parent)->Build();
    }

    // The view items of one level as the tree shows them: through the producer's link, or plain.
    static std::vector<std::unique_ptr<TViewItem>> Level(const IDataItemPtr& Parent, const QString& Name)
    {
        std::unique_ptr<cmProducer::TDataList> children = Children(Parent, Name);
        std::unique_ptr<TViewList> list;
        // With no link under Name, or a link whose Next gives no list, the default list shows the
        // data items as they are.
        if (TViewLink* link = DataViewManager->GetLink(Name))
            list = link->Next(nullptr);
        if (!list)
            list = std::make_unique<TDefaultViewList>(nullptr, nullptr);
        list->Build(*children);
        return list->TakeItems();
    }

    template <class Items> static QStringList Captions(const Items& List)
    {
        QStringList result;
        for (const auto& item : List)
            result << item->Caption();
        return result;
    }
    template <class Items> static QStringList Images(const Items& List)
    {
        QStringList result;
        for (const auto& item : List)
            result << item->ImageName();
        return result;
    }

    // Returns the first item with that caption; a missing one records a failure and returns null
    // so the test goes on.
    static IDataItemPtr Find(const cmProducer::TDataList& List, const QString& Caption)
    {
        for (const IDataItemPtr& item : List)
            if (item->Caption() == Caption)
                return item;
        ADD_FAILURE() << "no item " << Caption.toStdString();
        return nullptr;
    }

    static QString CurrentDatabase(TDBConnectProperties* Connect)
    {
        // Asks the session which database it is on.
        const std::unique_ptr<TDataSet> ds = Connect->OpenSQL(QStringLiteral("SELECT DB_NAME()"));
        return ds->Fields(0).AsString();
    }

    // Declared first, so it exists before the constructor body puts the config path in it and is
    // destroyed after every other member.
    QTemporaryDir FTemp;
    QByteArray FOldConfig;
    QString FOldName;
    TClassManagerScope FClasses;
    TCatalogServer Server;
    std::unique_ptr<TMSSQLProjectData> Data;
};

TEST_F(ProducerTest, BuildsTheTreeFromTheCatalogueLevelByLevel)
{
    TxmlNode* node = AddTestServer();
    const auto servers = Servers();
    ASSERT_EQ(servers->Count(), 1);
    const IDataItemPtr server = servers->GetItem(0);
    EXPECT_EQ(server->Caption(), Server.ServerName());
    EXPECT_EQ(server->ImageName(), QStringLiteral("server"));
    EXPECT_EQ(server->GetParent(), nullptr);
    EXPECT_EQ(As<IServerDataItem>(server)->GetNode(), node);
    EXPECT_NE(Supports<IObjectDataItem>(server), nullptr);
    TFontProperties* font = As<IFontProvider>(server)->Font();
    // Before any level is built the server's font is black and bold.
    EXPECT_EQ(font->Color, TColor(0x000000));
    EXPECT_EQ(font->Style, TFontStyles(fsBold));

    const auto databases = Children(server, QStringLiteral("database"));
    // Sorted by name; master is there besides the two databases CreateSmallShop adds.
    EXPECT_EQ(Captions(*databases), QStringList({"empty", "master", "shop"}));
    EXPECT_EQ(Images(*databases), QStringList({"database", "database", "database"}));
    EXPECT_EQ(As<IFontProvider>(server)->Font()->Color, TColor(0x000080)); // connected: maroon
    const IDataItemPtr shop = Find(*databases, QStringLiteral("shop"));
    EXPECT_EQ(As<IDatabaseDataItem>(shop)->GetDatabase(), QStringLiteral("shop"));
    // A database item is no object item, unlike the server and the table and view items below.
    EXPECT_EQ(Supports<IObjectDataItem>(shop), nullptr);

    // Tables and views each under one counted folder; an empty database gets no folder at all.
    auto tables = Level(shop, QStringLiteral("table"));
    auto views = Level(shop, QStringLiteral("view"));
    // Three tables (customer, orders, stock) and one view, each group under one folder item.
    EXPECT_EQ(Captions(tables), QStringList({"Tables (3)"}));
    EXPECT_EQ(Captions(views), QStringList({"Views (1)"}));
    EXPECT_EQ(Images(tables), QStringList({"folder"}));
    const IDataItemPtr empty = Find(*databases, QStringLiteral("empty"));
    EXPECT_TRUE(Level(empty, QStringLiteral("table")).empty());
    EXPECT_TRUE(Level(empty, QStringLiteral("view")).empty());

    // The folder item holds the data items it groups; DataList gives them in order.
    const auto* tableFolder = static_cast<TDescriptionViewItem*>(tables[0].get());
    EXPECT_EQ(Captions(tableFolder->DataList()), QStringList({"customer", "orders", "stock"}));
    EXPECT_EQ(Images(tableFolder->DataList()), QStringList({"table", "table", "table"}));
    const auto* viewFolder = static_cast<TDescriptionViewItem*>(views[0].get());
    EXPECT_EQ(Captions(viewFolder->DataList()), QStringList({"recent orders"}));
    EXPECT_EQ(Images(viewFolder->DataList()), QStringList({"view"}));
    const IDataItemPtr orders = Find(tableFolder->DataList(), QStringLiteral("orders"));
    const IDataItemPtr recent = viewFolder->DataList()[0];
    for (const IDataItemPtr& item : {orders, recent}) {
        EXPECT_EQ(item->GetParent(), shop);
        EXPECT_NE(Supports<IObjectDataItem>(item), nullptr);
        // Objects below a database work on the database's own connection.
        EXPECT_EQ(As<IServerProvider>(item)->Server(), As<IServerDataItem>(shop));
    }

    // Columns: captions with the type and the comment, images by kind; a view's columns too.
    const auto columns = Children(orders, QStringLiteral("column"));
    // Only total has a comment, so only its caption has text after the type.
    EXPECT_EQ(Captions(*columns),
              QStringList({"id: int", "customer: int", "placed: datetime", "total: numeric(18,2) in euro",
                           "serial: bigint", "receipt: varbinary(max)"}));
    // id is a key, so it gets field_key instead of the numeric image of an int.
    EXPECT_EQ(Images(*columns), QStringList({"field_key", "field_numeric", "field_date", "field_numeric",
                                             "field_binary", "field_binary"}));
    EXPECT_EQ(Captions(*Children(recent, QStringLiteral("column"))),
              QStringList({"id: int", "placed: datetime"}));
    EXPECT_EQ(
        Captions(*Children(Find(tableFolder->DataList(), QStringLiteral("stock")), QStringLiteral("column"))),
        QStringList({"sku: char(8)"}));

    // Indexes under a counted folder, " (unique)" on unique ones, their columns in key order.
    const IDataItemPtr customer = Find(tableFolder->DataList(), QStringLiteral("customer"));
    auto indexFolder = Level(customer, QStringLiteral("index"));
    EXPECT_EQ(Captions(indexFolder), QStringList({"Indexes (2)"}));
    const auto& customerIndexes = static_cast<TDescriptionViewItem*>(indexFolder[0].get())->DataList();
    // Both customer indexes are unique: the primary key and UX_customer_name.
    EXPECT_EQ(Captions(customerIndexes), QStringList({"PK_customer (unique)", "UX_customer_name (unique)"}));
    const auto orderIndexes = Children(orders, QStringLiteral("index"));
    EXPECT_EQ(Captions(*orderIndexes), QStringList({"PK_orders (unique)", "IX_orders_placed"}));
    EXPECT_EQ(Images(*orderIndexes), QStringList({"index", "index"}));
    // GetItem(1) is IX_orders_placed; its columns come in key order, placed before customer, not
    // by name.
    const auto indexColumns = Children(orderIndexes->GetItem(1), QStringLiteral("index_column"));
    EXPECT_EQ(Captions(*indexColumns), QStringList({"placed", "customer"}));
    EXPECT_EQ(Images(*indexColumns), QStringList({"index_column", "index_column"}));
    // A view has no indexes, so it gets no folder.
    EXPECT_TRUE(Level(recent, QStringLiteral("index")).empty());
}

TEST_F(ProducerTest, ServerConnectIsPublishedOncePerServerConnectionAndNeverBelowADatabase)
{
    AddTestServer();
    // Records only server.connect messages, from here on.
    TBusRecorder recorder({QStringLiteral("server.connect")});
    const auto servers = Servers();
    const IDataItemPtr server = servers->GetItem(0);
    TDBConnectProperties* serverConnect = As<IServerDataItem>(server)->GetConnect();
    // Building the server list leaves the connection closed.
    EXPECT_FALSE(serverConnect->Connected());

    const auto databases = Children(server, QStringLiteral("database"));
    ASSERT_EQ(recorder.Subjects, QStringList({"server.connect"}));
    // The message's payload is the server item's own connection object.
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(recorder.Payloads[0]), serverConnect);
    EXPECT_TRUE(serverConnect->Connected());
    EXPECT_EQ(CurrentDatabase(serverConnect), QStringLiteral("shop")); // no database named: the login's

    // A second level under the open server, and every level below a database item, publish nothing.
    Children(server, QStringLiteral("database"));
    const IDataItemPtr empty = Find(*databases, QStringLiteral("empty"));
    const IDataItemPtr shop = Find(*databases, QStringLiteral("shop"));
    const auto tables = Children(shop, QStringLiteral("table"));
    Children(tables->GetItem(0), QStringLiteral("column"));
    Children(empty, QStringLiteral("view"));
    // Still one message after the five builds above.
    EXPECT_EQ(recorder.Subjects.size(), 1);

    // Each database item has a connection of its own, on its database; the server's stays as it was.
    TDBConnectProperties* shopConnect = As<IServerDataItem>(shop)->GetConnect();
    TDBConnectProperties* emptyConnect = As<IServerDataItem>(empty)->GetConnect();
    EXPECT_NE(shopConnect, serverConnect);
    EXPECT_NE(shopConnect, emptyConnect);
    EXPECT_NE(dynamic_cast<TMSSQLConnectProperties*>(shopConnect), nullptr);
    EXPECT_EQ(shopConnect->GetDatabase(), QStringLiteral("shop"));
    EXPECT_EQ(CurrentDatabase(shopConnect), QStringLiteral("shop"));
    EXPECT_EQ(CurrentDatabase(emptyConnect), QStringLiteral("empty"));
    EXPECT_EQ(serverConnect->GetDatabase(), QString());
    // A database item shares the server item's XML node.
    EXPECT_EQ(As<IServerDataItem>(shop)->GetNode(), As<IServerDataItem>(server)->GetNode());

    // A new connection of the server (after a disconnect) is announced again.
    serverConnect->Disconnect();
    Children(server, QStringLiteral("database"));
    EXPECT_EQ(recorder.Subjects.size(), 2);
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(recorder.Payloads[1]), serverConnect);
}

TEST_F(ProducerTest, MakingProducersAndItemsOpensNothingBuildingDoes)
{
    AddTestServer();
    TBusRecorder recorder({QStringLiteral("server.connect")});
    const auto servers = Servers();
    const IDataItemPtr server = servers->GetItem(0);
    TDBConnectProperties* serverConnect = As<IServerDataItem>(server)->GetConnect();

    // Making the producer opens nothing and publishes nothing.
    const std::unique_ptr<TDataProducer> producer = CreateDataProducer(QStringLiteral("database"), server);
    EXPECT_FALSE(serverConnect->Connected());
    EXPECT_TRUE(recorder.Subjects.isEmpty());
    const auto databases = producer->Build();
    EXPECT_EQ(recorder.Subjects, QStringList({"server.connect"}));
    // The connection was already open when the message went out.
    EXPECT_EQ(recorder.OpenWhenPublished, std::vector<bool>({true}));
    EXPECT_EQ(databases->Count(), 3);

    // A database item, and a producer or a database item made below it, leave its connection closed.
    const IDataItemPtr shop = Find(*databases, QStringLiteral("shop"));
    // Connection() hands out the connection without opening it, unlike GetConnect() at the end of
    // the test.
    TDBConnectProperties* shopConnect = static_cast<TDatabaseDataItem&>(*shop).Connection();
    EXPECT_FALSE(shopConnect->Connected());
    const std::unique_ptr<TDataProducer> tables = CreateDataProducer(QStringLiteral("table"), shop);
    auto nested = std::make_shared<TDatabaseDataItem>(shop);
    EXPECT_FALSE(shopConnect->Connected());
    EXPECT_FALSE(nested->Connection()->Connected());
    // Building opens it, without a message; so does asking the item for its connection.
    EXPECT_EQ(tables->Build()->Count(), 3);
    EXPECT_TRUE(shopConnect->Connected());
    EXPECT_EQ(recorder.Subjects.size(), 1);
    EXPECT_TRUE(As<IServerDataItem>(nested)->GetConnect()->Connected());
    EXPECT_EQ(recorder.Subjects.size(), 1);
}

TEST_F(ProducerTest, RefusedLoginPublishesNothingRaisesTheServersMessageAndIsTriedAgain)
{
    AddTestServer(QStringLiteral("wrong"));
    TBusRecorder recorder({QStringLiteral("server.connect")});
    const auto servers = Servers();
    const IDataItemPtr server = servers->GetItem(0);
    TDBConnectProperties* connect = As<IServerDataItem>(server)->GetConnect();
    // The second attempt shows the refused login left the connection closed and unannounced, and
    // the next build tries the server again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Children(server, QStringLiteral("database"));
            FAIL() << "no error";
        } catch (const Exception& e) {
            // The server's own refusal text reaches the caller in the exception message.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Login failed for user 'kelvaro'.")))
                << e.Message().toStdString();
        }
        EXPECT_TRUE(recorder.Subjects.isEmpty());
        EXPECT_FALSE(connect->Connected());
    }
    // Correcting the password on the same connection object is enough; no new server item is
    // needed.
    connect->SetPassword(QString::fromLatin1(TestPassword));
    EXPECT_EQ(Children(server, QStringLiteral("database"))->Count(), 3);
    EXPECT_EQ(recorder.Subjects.size(), 1);
}

TEST_F(ProducerTest, ServerListNamesAndPasswordsSurviveASaveAndTheNextStart)
{
    struct Case {
        QString server, login, password;
        bool reachable;
    };
    const QString here = Server.ServerName();
    // Four users the test server knows, with non-ASCII passwords among them, and one server name
    // that is never reached.
    const std::vector<Case> cases = {
        {here, "user_fb", "fb", true},
        {here, "user_ai", "ai", true},
        {here, "user_fha", "fha", true},
        {here, "user_uml", QStringLiteral("pässwörd €"), true},
        {QStringLiteral("Sérvér-Ä\\ИНСТ"), "sa", "", false},
    };
    for (const Case& c : cases) {
        // Only reachable entries get a user on the test server, with shop as its database.
        if (c.reachable)
            Server.Tds().AddUser(c.login.toStdString(), c.password.toStdString(), "shop");
        AddServerElement(c.server, c.login, c.password);
    }
    // Saving, then dropping and making the project data again, as a new start of the program
    // would, so the list below comes from what was saved.
    Data->SaveServers();
    Data.reset();
    Data = CreateProjectData<TMSSQLProjectData>();

    const auto servers = Servers();
    ASSERT_EQ(servers->Count(), int(cases.size()));
    for (int i = 0; i < servers->Count(); ++i) {
        const Case& c = cases[size_t(i)];
        SCOPED_TRACE(c.password.toStdString());
        const IDataItemPtr& item = servers->GetItem(i);
        TDBConnectProperties* connect = As<IServerDataItem>(item)->GetConnect();
        EXPECT_EQ(item->Caption(), c.server);
        EXPECT_EQ(connect->Login(), c.login);
        EXPECT_EQ(connect->Password(), c.password);
        // Connecting with the reloaded login and password proves the password survived, not just
        // its text.
        if (c.reachable) {
            EXPECT_EQ(Children(item, QStringLiteral("database"))->Count(), 3);
        }
    }
}

TEST_F(ProducerTest, ServerListDocuments)
{
    // An entry that cannot be shown (no class, one nobody registered, one that is no server item class,
    // another element) is left out and hides none of the others.
    struct Case {
        const char* name;
        QByteArray document;
        QStringList servers; // the captions
    };
    // Only the first servers element is read, the class compares without case, and elements other
    // than server are skipped without hiding the entries after them.
    const Case cases[] = {
        {"no list", "<other><server class=\"MSSQL\" server=\"a\" /></other>", {}},
        {"empty list", "<servers><!-- none --></servers>", {}},
        {"two lists",
         "<servers><server class=\"MSSQL\" server=\"b\" /><server class=\"mssql\" server=\"a\" />"
         "<note /></servers><servers><server class=\"MSSQL\" server=\"c\" /></servers>",
         {"b", "a"}},
        {"no class",
         "<servers><server server=\"a\" /><server class=\"MSSQL\" server=\"b\" /></servers>",
         {"b"}},
        {"unknown class",
         "<servers><server class=\"MSSQL$\" server=\"a\" /><server class=\"MSSQL\" server=\"b\" />"
         "<server class=\"Oracle\" server=\"c\" /></servers>",
         {"b"}},
        {"not a server item class",
         "<servers><server class=\"table\" server=\"a\" /><server class=\"MSSQL\" server=\"b\" /></servers>",
         {"b"}},
        {"another element",
         "<servers><serve class=\"MSSQL\" server=\"a\" /><server class=\"MSSQL\" server=\"b\" /></servers>",
         {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each load, so each case starts from an empty server list.
        Data->Servers()->Clear();
        QFile file(FTemp.filePath(QStringLiteral("list.xml")));
        // Truncate makes each case's file hold only its own document.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.document);
        file.close();
        Data->Servers()->LoadFromFile(file.fileName());
        const auto servers = Servers();
        EXPECT_EQ(Captions(*servers), c.servers);
        for (const IDataItemPtr& item : *servers) {
            // Every shown entry is a SQL Server item with SQL Server connection properties.
            EXPECT_NE(std::dynamic_pointer_cast<TMSSQLServerDataItem>(item), nullptr);
            EXPECT_NE(dynamic_cast<TMSSQLConnectProperties*>(As<IServerDataItem>(item)->GetConnect()),
                      nullptr);
        }
    }
}

TEST_F(ProducerTest, ProducersAreFoundByTheirRegisteredNamesOnly)
{
    AddTestServer();
    const auto servers = Servers();
    struct Case {
        const char* name;
        bool found;
    };
    // Registered in order; names compare without regard to case; classes of other kinds are no producers.
    const Case cases[] = {{"database", true}, {"DATABASE", true}, {"nosuch", false},
                          {"", false},        {"mssql", false},   {"DescriptionView", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        if (c.found) {
            // Both spellings of "database" give the database producer.
            EXPECT_NE(dynamic_cast<TDatabaseProducer*>(CreateDataProducer(name, servers->GetItem(0)).get()),
                      nullptr);
            continue;
        }
        try {
            CreateDataProducer(name, servers->GetItem(0));
            ADD_FAILURE() << "no assertion";
        } catch (const EAssertionFailed& e) {
            // The message names the class as it was asked for, the empty name included.
            EXPECT_EQ(e.AssertMessage(), "Can not find data producer for class \"" + name + "\"");
        }
    }
    const std::pair<const char*, const std::type_info&> classes[] = {
        {"database", typeid(TDatabaseProducer)}, {"table", typeid(TTableProducer)},
        {"view", typeid(TViewProducer)},         {"column", typeid(TColumnProducer)},
        {"index", typeid(TIndexProducer)},       {"index_column", typeid(TIndexColumnProducer)}};
    // Each producer name maps to its own class in the class manager.
    for (const auto& [name, type] : classes)
        EXPECT_EQ(ClassManager->GetClass(QString::fromLatin1(name))->TypeInfo(), type) << name;
}

TEST_F(ProducerTest, LevelsInThePlaceOfOthersFail)
{
    AddTestServer();
    const auto servers = Servers();
    const IDataItemPtr server = servers->GetItem(0);
    const auto databases = Children(server, QStringLiteral("database"));
    const IDataItemPtr shop = Find(*databases, QStringLiteral("shop"));
    const IDataItemPtr table = Children(shop, QStringLiteral("table"))->GetItem(0);

    // A level in the wrong place fails: index_column below a table raises EInvalidCast, database
    // below a table raises EIntfCastError.
    EXPECT_THROW(Children(table, QStringLiteral("index_column")), EInvalidCast);
    EXPECT_THROW(Children(table, QStringLiteral("database")), EIntfCastError);
    try {
        // A table item with no parent has no server item to build on.
        Children(std::make_shared<TTableDataItem>(nullptr), QStringLiteral("column"));
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), QStringLiteral("No server item above the items to build"));
    }
    // An object the engine does not have: the engine's error reaches the caller.
    auto missing = std::make_shared<TTableDataItem>(shop);
    // The name the column level asks the engine for.
    missing->SetText(QStringLiteral("no such table"));
    EXPECT_THROW(Children(missing, QStringLiteral("column")), Exception);
}

TEST(ColumnAndIndexItems, CaptionsAndImages)
{
    struct Case {
        const char* type;
        bool key;
        const char* comment;
        const char* caption;
        const char* image;
    };
    // The image follows the type text exactly: int, integer and numeric(18,2) are numeric, but
    // INT, bigint, smallint, decimal and float are not. Text and image are binary, timestamp is a
    // date, and the key flag wins over any type. The comment follows the type in the caption.
    const Case cases[] = {
        {"int", false, "", "id: int", "field_numeric"},
        {"int", false, "counter", "id: int counter", "field_numeric"},
        {"integer", false, "", "id: integer", "field_numeric"},
        {"numeric(18,2)", false, "", "id: numeric(18,2)", "field_numeric"},
        {"bigint", false, "", "id: bigint", "field_binary"},
        {"smallint", false, "", "id: smallint", "field_binary"},
        {"decimal", false, "", "id: decimal", "field_binary"},
        {"float", false, "", "id: float", "field_binary"},
        {"INT", false, "", "id: INT", "field_binary"},
        {"varchar", false, "", "id: varchar", "field_text"},
        {"nchar", false, "", "id: nchar", "field_text"},
        {"datetime", false, "", "id: datetime", "field_date"},
        {"datetime2(7)", false, "", "id: datetime2(7)", "field_date"},
        {"time", false, "", "id: time", "field_date"},
        {"timestamp", false, "", "id: timestamp", "field_date"},
        {"text", false, "", "id: text", "field_binary"},
        {"image", false, "", "id: image", "field_binary"},
        {"nvarchar(20)", true, "", "id: nvarchar(20)", "field_key"},
        {"", false, "", "id: ", "field_binary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TColumnDataItem item(nullptr);
        TDBColumn column;
        column.Field = QStringLiteral("id");
        column.Datatype = QString::fromLatin1(c.type);
        column.IsKey = c.key;
        column.Comment = QString::fromLatin1(c.comment);
        // Origin and default value are set so the test shows they do not reach the caption.
        column.Origin = QStringLiteral("dbo.t.id");
        column.DefaultValue = QStringLiteral("((0))");
        item.SetColumn(column);
        EXPECT_EQ(item.Caption(), QString::fromLatin1(c.caption));
        EXPECT_EQ(item.ImageName(), QString::fromLatin1(c.image));
    }

    // Index items keep their own copy of the columns; the caption shows uniqueness only.
    for (bool unique : {true, false}) {
        TIndexDataItem item(nullptr);
        {
            TDBIndexList list;
            TDBIndex* index = list.Add();
            index->Name = QStringLiteral("PK_orders");
            index->IsUnique = unique;
            *index->Columns->Add() =
                TDBIndexColumn{QStringLiteral("id"), QStringLiteral("DESC"), QStringLiteral("x")};
            item.SetIndex(*index);
        }
        EXPECT_EQ(item.Caption(),
                  unique ? QStringLiteral("PK_orders (unique)") : QStringLiteral("PK_orders"));
        ASSERT_EQ(item.Columns()->Count(), 1);
        // The column's order is kept with the copy.
        EXPECT_EQ(item.Columns()->GetItem(0)->Order, QStringLiteral("DESC"));
    }
}

TEST_F(ProducerTest, ItemsATabKeepsStaySafeAndDisconnectedWhenTheTreeDropsEverything)
{
    AddTestServer();
    std::shared_ptr<IDataItem> kept; // what an open tab holds
    std::weak_ptr<IDataItem> server, shop, table;
    std::vector<std::weak_ptr<IDataItem>> dropped;
    {
        auto servers = Servers();
        auto databases = Children(servers->GetItem(0), QStringLiteral("database"));
        server = servers->GetItem(0);
        shop = Find(*databases, QStringLiteral("shop"));
        auto tables = Level(shop.lock(), QStringLiteral("table"));
        auto& folder = static_cast<TDescriptionViewItem&>(*tables[0]);
        table = Find(folder.DataList(), QStringLiteral("orders"));
        auto indexes = Children(table.lock(), QStringLiteral("index"));
        auto indexColumns = Children(indexes->GetItem(0), QStringLiteral("index_column"));
        kept = indexColumns->GetItem(0);
        // Collects every item that only the tree holds: all but server, shop, orders and the first
        // index, which the kept item's parents keep alive.
        for (const cmProducer::TDataList* list : std::initializer_list<const cmProducer::TDataList*>{
                 servers.get(), databases.get(), &folder.DataList(), indexes.get()})
            for (const IDataItemPtr& item : *list)
                if (item != shop.lock() && item != server.lock() && item != table.lock() &&
                    item != indexes->GetItem(0))
                    dropped.push_back(item);
        // Building the tables opened shop's connection, so the Detach calls below have an open
        // connection to close.
        ASSERT_TRUE(As<IServerDataItem>(shop.lock())->GetConnect()->Connected());

        // The tree lets go: first it detaches every server-level item it drops.
        for (const IDataItemPtr& item : *servers)
            As<IServerDataItem>(item)->Detach();
        // Database items are server items too and are detached as well.
        for (const IDataItemPtr& item : *databases)
            As<IServerDataItem>(item)->Detach();
    }
    // Every item outside the kept branch is freed once the tree's lists are gone.
    for (const auto& item : dropped)
        EXPECT_TRUE(item.expired());
    // The kept item holds its branch alive through its parents.
    ASSERT_FALSE(server.expired());
    ASSERT_FALSE(shop.expired());

    // The tab's item still reaches its connection: closed, and not opened again behind its back.
    IServerDataItemPtr owner = As<IServerProvider>(kept)->Server();
    EXPECT_EQ(owner, As<IServerDataItem>(shop.lock()));
    TDBConnectProperties* connect = owner->GetConnect();
    EXPECT_FALSE(connect->Connected());
    // Detach also drops the link to the XML node, on the database item and on the server item
    // alike.
    EXPECT_EQ(owner->GetNode(), nullptr);
    EXPECT_EQ(As<IServerDataItem>(server.lock())->GetNode(), nullptr);
    EXPECT_FALSE(As<IServerDataItem>(server.lock())->GetConnect()->Connected());
    EXPECT_EQ(kept->Caption(), QStringLiteral("id"));
    // Released, so only kept holds the branch for the last check.
    owner.reset();

    // The tab closes: the rest of the branch goes with it.
    kept.reset();
    // With the kept item gone nothing holds the branch, so every item up to the server is freed.
    EXPECT_TRUE(server.expired());
    EXPECT_TRUE(shop.expired());
    EXPECT_TRUE(table.expired());
}

TEST_F(ProducerTest, DroppingATreeFreesItsItemsAndClosesTheirConnections)
{
    AddTestServer();
    std::weak_ptr<IDataItem> server, shop;
    {
        auto servers = Servers();
        auto databases = Children(servers->GetItem(0), QStringLiteral("database"));
        server = servers->GetItem(0);
        shop = Find(*databases, QStringLiteral("shop"));
        // The items are dropped at once, but building them opened shop's connection.
        Level(shop.lock(), QStringLiteral("table"));
        EXPECT_TRUE(As<IServerDataItem>(shop.lock())->GetConnect()->Connected());
    }
    // Nothing outside the lists held the items, so they are freed when the lists go.
    EXPECT_TRUE(server.expired());
    EXPECT_TRUE(shop.expired());
    // The server notices the closed sessions shortly after (it runs in its own threads).
    for (int i = 0; i < 500 && Server.Tds().ActiveConnections() > 0; ++i)
        QThread::msleep(10);
    // Waits at most 500 times 10 ms, five seconds, for the server to count no open sessions.
    EXPECT_EQ(Server.Tds().ActiveConnections(), 0);
}

} // namespace
