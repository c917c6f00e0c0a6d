// The object tree against the TDS test server with SQL Server's catalogue: expansion level by level, what
// a failed expansion leaves, the requests for tabs, the server popup's commands and the empty state.
#include "WindowTestSupport.h"

#include "DataView.h"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTcpServer>

using namespace windowtest;

namespace {

// The fixture for the object tree. It builds a shown TTreeFrame over the shop server and resolves
// scheme levels and the data behind model indexes.
class TreeTest : public TShopTest {
protected:
    // The frame, shown (as in the window) so that clicks reach its nodes.
    std::unique_ptr<TTreeFrame> MakeFrame()
    {
        auto frame = std::make_unique<TTreeFrame>();
        frame->resize(320, 600);
        frame->show();
        // The tester is kept in the fixture so that it keeps checking the model's signals and
        // answers while the test runs. In Fatal mode the first inconsistency aborts the test.
        Tester = std::make_unique<QAbstractItemModelTester>(
            frame->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return frame;
    }

    // Resolves a scheme level from the tree's static server level. "server" gives the root,
    // "database" gives its database child, and any other class is looked up under the database
    // level.
    static TxmlNode* Level(const QString& ClassName)
    {
        TxmlNode* server = TTreeFrame::ServerLevel();
        if (ClassName == QStringLiteral("server"))
            return server;
        TxmlNode* database = server->GetNodeAttr("node", "class", "database");
        if (ClassName == QStringLiteral("database"))
            return database;
        return database->GetNodeAttr("node", "class", WideToAnsi(ClassName));
    }

    static TDBConnectProperties* ConnectOf(const QModelIndex& Index, const TTreeFrame& Frame)
    {
        // Expects the node's view item to be a TDefaultViewItem whose data provides
        // IServerProvider, which holds for the server and database rows that callers pass. DataOf,
        // below, returns nullptr instead when the cast fails.
        auto* item = dynamic_cast<TDefaultViewItem*>(Frame.Model()->Node(Index)->ViewItem.get());
        return As<IServerProvider>(item->Data())->Server()->GetConnect();
    }

    static IDataItemPtr DataOf(const QModelIndex& Index, const TTreeFrame& Frame)
    {
        auto* item = dynamic_cast<TDefaultViewItem*>(Frame.Model()->Node(Index)->ViewItem.get());
        return item ? item->Data() : nullptr;
    }

    std::unique_ptr<QAbstractItemModelTester> Tester;
};

TEST_F(TreeTest, ExpandsServerDatabaseTablesTableColumnsIndexesAndIndexColumns)
{
    AddShopServer();
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    // An empty index asks for the top-level rows, one per listed server.
    ASSERT_EQ(Captions(model, {}), QStringList{Server.ServerName()});
    const QModelIndex server = model.index(0, 0);
    EXPECT_EQ(frame->Tree->currentIndex(), server);
    EXPECT_TRUE(model.hasChildren(server));
    EXPECT_TRUE(model.data(server, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model.data(server, Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 0));

    // The server row repaints once it is connected: maroon.
    QSignalSpy changed(frame->Model(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(Expand(frame->Tree, server));
    EXPECT_EQ(Captions(model, server), QStringList({"empty", "master", "shop"}));
    ASSERT_FALSE(changed.isEmpty());
    // The last dataChanged signal's first argument is the server row, which proves that the change
    // in colour was announced for that row.
    EXPECT_EQ(changed.last().at(0).value<QModelIndex>(), server);
    EXPECT_EQ(model.data(server, Qt::ForegroundRole).value<QBrush>().color(), QColor(128, 0, 0));

    const QModelIndex shop = Child(model, server, QStringLiteral("shop"));
    ASSERT_TRUE(Expand(frame->Tree, shop));
    EXPECT_EQ(Captions(model, shop), QStringList({"Tables (3)", "Views (1)"}));
    const QModelIndex tables = Child(model, shop, QStringLiteral("Tables (3)"));
    // The "Tables" group node carries the table scheme level, the same level as each table under
    // it (see orders below).
    EXPECT_EQ(model.Node(tables)->Scheme, Level("table"));
    ASSERT_TRUE(Expand(frame->Tree, tables));
    EXPECT_EQ(Captions(model, tables), QStringList({"customer", "orders", "stock"}));

    const QModelIndex orders = Child(model, tables, QStringLiteral("orders"));
    EXPECT_EQ(model.Node(orders)->Scheme, Level("table"));
    ASSERT_TRUE(Expand(frame->Tree, orders));
    // Columns appear as "name: type" in table order, and the Indexes group comes after the last
    // column.
    EXPECT_EQ(Captions(model, orders), QStringList({"id: int", "customer: int", "placed: datetime",
                                                    "total: numeric(18,2)", "Indexes (2)"}));
    const QModelIndex indexes = Child(model, orders, QStringLiteral("Indexes (2)"));
    ASSERT_TRUE(Expand(frame->Tree, indexes));
    EXPECT_EQ(Captions(model, indexes), QStringList({"PK_orders (unique)", "IX_orders_placed"}));
    const QModelIndex placed = Child(model, indexes, QStringLiteral("IX_orders_placed"));
    ASSERT_TRUE(Expand(frame->Tree, placed));
    // Index columns appear in key order (placed, then customer), not in alphabetical order.
    EXPECT_EQ(Captions(model, placed), QStringList({"placed", "customer"}));
    // Leaves have no button; every node shows its picture.
    EXPECT_FALSE(model.hasChildren(model.index(0, 0, placed)));
    for (const QModelIndex& i : {server, shop, tables, orders, indexes, placed, model.index(0, 0, placed)})
        EXPECT_FALSE(model.data(i, Qt::DecorationRole).value<QIcon>().isNull())
            << i.data().toString().toStdString();

    // Collapsing and expanding again shows the very same nodes: nothing is asked again.
    const TTreeNode* firstColumn = model.Node(model.index(0, 0, orders));
    frame->Tree->collapse(orders);
    ASSERT_TRUE(Expand(frame->Tree, orders));
    // The pointer is the same, so the collapse kept the built nodes rather than asking the server
    // again.
    EXPECT_EQ(model.Node(model.index(0, 0, orders)), firstColumn);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(TreeTest, AnIndexOfAPartitionedTableShowsItsKeyColumnsOnly)
{
    // The table partitioned on [total]: the server adds it to the index, as no key column.
    Server.MarkIndex("shop", "dbo", "IX_orders_placed", "total", false);
    AddShopServer();
    const auto frame = MakeFrame();
    // ExpandPath returns the server row followed by one index for each name in the path, so six
    // names are bound for five path entries.
    const auto [server, shop, tables, orders, indexes, placed] =
        ExpandPath(frame->Tree, {"shop", "Tables (3)", "orders", "Indexes (2)", "IX_orders_placed"});
    ASSERT_TRUE(Expand(frame->Tree, placed));
    EXPECT_EQ(Captions(*frame->Model(), placed), QStringList({"placed", "customer"}));
}

TEST_F(TreeTest, AFailedExpansionShowsTheErrorStaysClosedAndIsTriedAgain)
{
    // A refused login, and a host where nothing listens.
    QTcpServer closed;
    // Listening on any free port and then closing it yields a port on which nothing listens, so
    // the connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString nowhere = QStringLiteral("127.0.0.1,%1").arg(closed.serverPort());
    closed.close();
    // Row 0 is the shop server with a wrong password, and row 1 is the host where nothing listens.
    AddShopServer(QStringLiteral("wrong password"));
    AddServerElement(nowhere, QString::fromLatin1(TestLogin), QString::fromLatin1(TestPassword));
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    for (int row = 0; row < 2; ++row) {
        const QModelIndex server = model.index(row, 0);
        // Each of the two attempts reports exactly one error and leaves no rows while the expand
        // button remains, so the second attempt shows the failure is not remembered.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            Errors.clear();
            EXPECT_FALSE(Expand(frame->Tree, server));
            ASSERT_EQ(Errors.size(), 1) << "row " << row << " attempt " << attempt;
            // Only the refused login's text is checked, and row 1's message is not compared.
            if (row == 0) {
                EXPECT_TRUE(Errors[0].contains(QStringLiteral("Login failed for user 'kelvaro'.")))
                    << Errors[0].toStdString();
            }
            EXPECT_EQ(model.rowCount(server), 0);
            EXPECT_TRUE(model.hasChildren(server));
            EXPECT_FALSE(ConnectOf(server, *frame)->Connected());
        }
    }

    // With the right password the next expansion succeeds.
    TxmlNode* element = ProjectData->Servers()->FindNode("servers")->Nodes(0);
    TMSSQLConnectProperties props;
    props.Load(element);
    props.SetPassword(QString::fromLatin1(TestPassword));
    props.Save(element);
    Bus->Publish(QStringLiteral("servers.change"));
    Errors.clear();
    EXPECT_TRUE(Expand(frame->Tree, model.index(0, 0)));
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 3);
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(TreeTest, ALevelThatFailsKeepsTheLevelsBuiltBeforeIt)
{
    // arrange makes one level fail and undo restores the shared state, so the next case starts
    // from a clean setup.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        QString error;
    };
    const std::vector<Case> cases = {
        {"unknown producer",
         [] { Level("database")->Add("node")->SetValues("class", QStringLiteral("nosuch")); },
         [] { Level("database")->GetNodeAttr("node", "class", "nosuch")->Remove(); },
         QStringLiteral("Can not find data producer for class \"nosuch\"")},
        {"database error",
         [this] {
             kelvaro::tds::FaultRule fault;
             // The rule matches the statement that lists views, so the Views level fails after the
             // Tables level has been built.
             fault.pattern = "FROM sys.views";
             kelvaro::tds::Message denied;
             denied.number = 229;
             denied.severity = 14;
             denied.text = "The SELECT permission was denied on sys.views.";
             fault.error = denied;
             Server.Tds().AddFault(fault);
         },
         [this] { Server.Tds().ClearFaults(); },
         QStringLiteral("The SELECT permission was denied on sys.views.")},
    };
    AddShopServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Errors.clear();
        // A new frame for each case, so no level was built before the failing expansion.
        const auto frame = MakeFrame();
        const TTreeModel& model = *frame->Model();
        const QModelIndex server = model.index(0, 0);
        ASSERT_TRUE(Expand(frame->Tree, server));
        const QModelIndex shop = Child(model, server, QStringLiteral("shop"));
        // A plain expand is used because this expansion partly fails, and the failure is checked
        // through Errors instead.
        frame->Tree->expand(shop);
        ASSERT_EQ(Errors.size(), 1);
        EXPECT_TRUE(Errors[0].contains(c.error)) << Errors[0].toStdString();
        // The Tables level, built before the failing one, is still the first child.
        EXPECT_EQ(Captions(model, shop).value(0), QStringLiteral("Tables (3)"));
        // The node counts as built: expanding it again asks nothing.
        frame->Tree->collapse(shop);
        EXPECT_TRUE(Expand(frame->Tree, shop));
        // There is still one error after the second expansion, so nothing was asked again.
        EXPECT_EQ(Errors.size(), 1);
        c.undo();
    }
}

TEST_F(TreeTest, DoubleClickAsksForAnObjectTabOnlyOnLevelsWithAnAction)
{
    AddShopServer();
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    // Records the subject and payload of each publication on the bus for the listed subjects.
    TBusRecorder requests({QStringLiteral("request.frame")});
    const auto [server, shop, tables, orders] = ExpandPath(frame->Tree, {"shop", "Tables (3)", "orders"});
    Expand(frame->Tree, orders);
    const QModelIndex column = model.index(0, 0, orders);

    // The server, the database, the Tables group and a column all lack an action, so none of them
    // publishes.
    for (const QModelIndex& none : {server, shop, tables, column})
        DoubleClick(frame->Tree, none);
    EXPECT_TRUE(requests.Subjects.isEmpty());

    DoubleClick(frame->Tree, orders);
    ASSERT_EQ(requests.Subjects.size(), 1);
    const QVariantList payload = requests.Payloads[0].toList();
    // The payload holds the action name, the node's data item and its scheme level.
    ASSERT_EQ(payload.size(), 3);
    EXPECT_EQ(payload[0].toString(), QStringLiteral("ObjectAction"));
    // The request carries the tree's own item, the same pointer as the node holds.
    EXPECT_EQ(VariantToShared<IDataItem>(payload[1]), DataOf(orders, *frame));
    EXPECT_EQ(VariantToObject<TxmlNode>(payload[2]), Level("table"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(TreeTest, SQLEditorIsAskedForTheDatabaseAboveTheFocusedNode)
{
    AddShopServer();
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    TBusRecorder requests({QStringLiteral("request.frame")});
    const auto [server, shop, tables, stock] = ExpandPath(frame->Tree, {"shop", "Tables (3)", "stock"});
    Expand(frame->Tree, stock);

    // On the server no database lies above.
    frame->Tree->setCurrentIndex(server);
    frame->RunSQLEditor();
    EXPECT_TRUE(requests.Subjects.isEmpty());

    // Every node at or below "shop", down to a column of a table, resolves to the shop database
    // item and the database level.
    for (const QModelIndex& focused : {shop, tables, stock, model.index(0, 0, stock)}) {
        requests.Payloads.clear();
        frame->Tree->setCurrentIndex(focused);
        frame->RunSQLEditor();
        ASSERT_EQ(requests.Payloads.size(), 1);
        const QVariantList payload = requests.Payloads[0].toList();
        EXPECT_EQ(payload[0].toString(), QStringLiteral("SQLEditor"));
        const IDataItemPtr item = VariantToShared<IDataItem>(payload[1]);
        ASSERT_NE(Supports<IDatabaseDataItem>(item), nullptr);
        EXPECT_EQ(As<IDatabaseDataItem>(item)->GetDatabase(), QStringLiteral("shop"));
        EXPECT_EQ(VariantToObject<TxmlNode>(payload[2]), Level("database"));
    }
}

TEST_F(TreeTest, WithoutATreeSectionServersCannotExpandAndTheEditorOpensOnTheServer)
{
    // With no tree section the server nodes get no scheme, so they cannot expand and a double
    // click publishes nothing.
    ProjectData->XML()->FindNode("tree")->Remove();
    AddShopServer();
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    TBusRecorder requests({QStringLiteral("request.frame"), QStringLiteral("request.sql.editor")});
    const QModelIndex server = model.index(0, 0);
    EXPECT_EQ(model.Node(server)->Scheme, nullptr);
    EXPECT_FALSE(model.hasChildren(server));
    DoubleClick(frame->Tree, server);
    EXPECT_TRUE(requests.Subjects.isEmpty());

    // With no database level to use, the editor is requested for the server's item, and the scheme
    // is an empty QVariant.
    frame->RunSQLEditor();
    ASSERT_EQ(requests.Subjects, QStringList{"request.frame"});
    const QVariantList payload = requests.Payloads[0].toList();
    EXPECT_EQ(VariantToShared<IDataItem>(payload[1]), DataOf(server, *frame));
    EXPECT_EQ(payload[2], QVariant());

    // The popup's SQL Editor is offered and answers F4 while the popup is open, not while it is closed.
    requests.Subjects.clear();
    requests.Payloads.clear();
    // With the popup closed, F4 on the tree publishes nothing.
    QTest::keyClick(frame->Tree, Qt::Key_F4);
    EXPECT_TRUE(requests.Subjects.isEmpty());
    RightClick(frame->Tree, server);
    ASSERT_TRUE(frame->pmServer->isVisible());
    EXPECT_TRUE(frame->miSQLEditor->isEnabled());
    // F4 inside the open popup triggers its SQL Editor item, which publishes the server's connect
    // properties and closes the popup.
    QTest::keyClick(frame->pmServer.get(), Qt::Key_F4);
    EXPECT_EQ(requests.Subjects, QStringList{"request.sql.editor"});
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(requests.Payloads.value(0)), ConnectOf(server, *frame));
    EXPECT_FALSE(frame->pmServer->isVisible());
}

TEST_F(TreeTest, PopupOnServersOnlyAndItsNodeGoesWithAReload)
{
    AddShopServer();
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    const auto [server, shop] = ExpandPath(frame->Tree, {"shop"});

    // The popup opens on server rows only, and a right click elsewhere leaves PopupNode invalid.
    RightClick(frame->Tree, shop);
    EXPECT_FALSE(frame->pmServer->isVisible());
    EXPECT_FALSE(frame->PopupNode().isValid());

    RightClick(frame->Tree, server);
    ASSERT_TRUE(frame->pmServer->isVisible());
    EXPECT_EQ(frame->PopupNode(), server);
    // The right click also makes the server row current.
    EXPECT_EQ(frame->Tree->currentIndex(), server);
    // With a database level there is no editor on a server row.
    EXPECT_FALSE(frame->miSQLEditor->isEnabled());
    QStringList captions;
    for (QAction* a : frame->pmServer->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions, QStringList({"SQL Editor", "Disconnect", "-", "Remove"}));
    EXPECT_EQ(frame->miRemove->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    frame->pmServer->hide();

    // A reload frees the node: the popup's commands then act on nothing.
    Bus->Publish(QStringLiteral("servers.change"));
    EXPECT_FALSE(frame->PopupNode().isValid());
    TBusRecorder published({QStringLiteral("server.disconnect"), QStringLiteral("request.sql.editor")});
    frame->miDisconnect->trigger();
    frame->miRemove->trigger();
    // The item is enabled by hand so that its trigger runs, which shows that with no popup node it
    // publishes nothing.
    frame->miSQLEditor->setEnabled(true);
    frame->miSQLEditor->trigger();
    EXPECT_TRUE(published.Subjects.isEmpty());
    // Still one row, so Remove on a freed popup node removed nothing.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(TreeTest, DisconnectClosesEveryConnectionBelowTheServerAndKeepsTheButton)
{
    AddShopServer();
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    const auto [server, shop] = ExpandPath(frame->Tree, {"shop"});
    Expand(frame->Tree, shop);
    TDBConnectProperties* serverConnect = ConnectOf(server, *frame);
    // Held as an open tab holds it.
    const IDataItemPtr database = DataOf(shop, *frame);
    TDBConnectProperties* databaseConnect = As<IServerDataItem>(database)->GetConnect();
    ASSERT_TRUE(serverConnect->Connected());
    ASSERT_TRUE(databaseConnect->Connected());
    // Two connections are open: the server's own and the one held by the expanded "shop" database.
    ASSERT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 2; }));

    TBusRecorder published({QStringLiteral("server.disconnect"), QStringLiteral("server.detach")});
    RightClick(frame->Tree, server);
    frame->miDisconnect->trigger();
    EXPECT_FALSE(serverConnect->Connected());
    EXPECT_FALSE(databaseConnect->Connected());
    EXPECT_EQ(model.rowCount(server), 0);
    EXPECT_TRUE(model.hasChildren(server));
    EXPECT_FALSE(frame->Tree->isExpanded(server));
    EXPECT_EQ(model.data(server, Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 0));
    // Each database ("empty", "master", "shop") is detached and announced, then the server disconnected.
    EXPECT_EQ(published.Subjects,
              QStringList({"server.disconnect", "server.detach", "server.disconnect", "server.detach",
                           "server.disconnect", "server.detach", "server.disconnect"}));
    // Payloads 4 and 5 belong to the third database, "shop", and payload 6 to the server itself.
    // The databases are therefore handled in caption order, and the server comes last.
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(published.Payloads.value(4)), databaseConnect);
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(published.Payloads.value(5)), databaseConnect);
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(published.Payloads.value(6)), serverConnect);
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));
    // The dropped database stays closed for whoever still holds it.
    EXPECT_FALSE(As<IServerDataItem>(database)->GetConnect()->Connected());

    // The next expansion connects again; a disconnect of a closed server still publishes.
    TBusRecorder connects({QStringLiteral("server.connect")});
    // Expanding publishes one server.connect, which is for the server. The rebuilt databases are
    // not connected until they are expanded.
    ASSERT_TRUE(Expand(frame->Tree, server));
    EXPECT_EQ(model.rowCount(server), 3);
    EXPECT_EQ(connects.Subjects.size(), 1);
    RightClick(frame->Tree, server);
    frame->miDisconnect->trigger();
    // The second disconnect has just closed the rebuilt server. This third one finds no built
    // databases, so it publishes only "server.disconnect" and no detach.
    published.Subjects.clear();
    RightClick(frame->Tree, server);
    frame->miDisconnect->trigger();
    EXPECT_EQ(published.Subjects, QStringList{"server.disconnect"});
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(TreeTest, AReloadKeepsTheNodesOfListedServersAndDetachesTheItemsOfTheOthers)
{
    AddShopServer();
    // The second entry reaches the same test server through a different name, "localhost,<port>".
    TxmlNode* second = AddServerElement(QStringLiteral("localhost,%1").arg(Server.Port()),
                                        QString::fromLatin1(TestLogin), QString::fromLatin1(TestPassword));
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    const auto [first, shop] = ExpandPath(frame->Tree, {"shop"});
    Expand(frame->Tree, shop);
    Expand(frame->Tree, model.index(1, 0));
    const IDataItemPtr firstServer = DataOf(first, *frame);
    const IDataItemPtr firstShop = DataOf(shop, *frame);
    const IDataItemPtr secondServer = DataOf(model.index(1, 0), *frame);
    const IDataItemPtr secondEmpty = DataOf(Child(model, model.index(1, 0), QStringLiteral("empty")), *frame);
    TDBConnectProperties* secondEmptyConnect = As<IServerDataItem>(secondEmpty)->GetConnect();
    ASSERT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 4; }));

    // The second server leaves the list (as another program might have written it) and the tree reloads.
    second->Parent()->Delete(second);
    TBusRecorder published({QStringLiteral("server.disconnect"), QStringLiteral("server.detach")});
    Bus->Publish(QStringLiteral("servers.change"));
    // Only the first server remains listed, and its row is kept rather than rebuilt.
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex kept = model.index(0, 0);
    EXPECT_EQ(DataOf(kept, *frame), firstServer);
    EXPECT_TRUE(frame->Tree->isExpanded(kept));
    EXPECT_EQ(Captions(model, kept), QStringList({"empty", "master", "shop"}));
    const QModelIndex keptShop = Child(model, kept, QStringLiteral("shop"));
    EXPECT_EQ(DataOf(keptShop, *frame), firstShop);
    EXPECT_TRUE(frame->Tree->isExpanded(keptShop));
    EXPECT_TRUE(ConnectOf(keptShop, *frame)->Connected());
    EXPECT_EQ(frame->Tree->currentIndex(), kept);
    // The one no longer listed: its server and its database that was opened are detached and announced.
    EXPECT_EQ(As<IServerDataItem>(secondServer)->GetNode(), nullptr);
    EXPECT_FALSE(secondEmptyConnect->Connected());
    // Four detaches: the removed server and its three databases.
    EXPECT_EQ(published.Subjects.count(QStringLiteral("server.detach")), 4);
    EXPECT_TRUE(std::any_of(published.Payloads.begin(), published.Payloads.end(), [&](const QVariant& v) {
        return VariantToObject<TDBConnectProperties>(v) == secondEmptyConnect;
    }));
    // Two connections remain: the kept server and its "shop" database.
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 2; }));

    // An entry the tree cannot show (an unknown class) is left out and hides no other: the listed server
    // keeps its node, built and connected.
    AddServerElement(QStringLiteral("other"), QStringLiteral("sa"), QString())
        ->SetValues("class", QStringLiteral("Oracle"));
    Bus->Publish(QStringLiteral("servers.change"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(DataOf(model.index(0, 0), *frame), firstServer);
    // The kept server is still bound to its element after the reload that skipped the Oracle
    // entry.
    EXPECT_NE(As<IServerDataItem>(firstServer)->GetNode(), nullptr);
    EXPECT_TRUE(ConnectOf(Child(model, model.index(0, 0), QStringLiteral("shop")), *frame)->Connected());
}

TEST_F(TreeTest, RemoveWritesTheListWithoutTheServerEvenWhileConnected)
{
    AddShopServer();
    AddServerElement(QStringLiteral("localhost,%1").arg(Server.Port()), QString::fromLatin1(TestLogin),
                     QString::fromLatin1(TestPassword));
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    const QModelIndex server = model.index(0, 0);
    Expand(frame->Tree, server);
    Expand(frame->Tree, Child(model, server, QStringLiteral("shop")));
    const IDataItemPtr held = DataOf(server, *frame);
    TDBConnectProperties* connect = As<IServerDataItem>(held)->GetConnect();

    TBusRecorder published({QStringLiteral("server.disconnect"), QStringLiteral("server.detach")});
    RightClick(frame->Tree, server);
    frame->miRemove->trigger();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(Captions(model, {}), QStringList{QStringLiteral("localhost,%1").arg(Server.Port())});
    EXPECT_FALSE(frame->PopupNode().isValid());
    EXPECT_FALSE(connect->Connected());
    EXPECT_EQ(As<IServerDataItem>(held)->GetNode(), nullptr);
    // The server and its three databases.
    ASSERT_EQ(published.Subjects.size(), 8);
    EXPECT_EQ(published.Subjects.count(QStringLiteral("server.detach")), 4);
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(published.Payloads.value(0)), connect);
    EXPECT_EQ(VariantToObject<TDBConnectProperties>(published.Payloads.value(1)), connect);
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));

    // The list is checked on disk, which shows the remove was written and not only applied in
    // memory.
    QFile file(DataFolder() + QStringLiteral("/servers.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(text.contains(Server.ServerName()));
    EXPECT_TRUE(text.contains(QStringLiteral("localhost,%1").arg(Server.Port())));
}

TEST_F(TreeTest, RemoveThatCannotWriteTheListPutsTheServerBackWhereItWas)
{
    // Three entries that are never expanded, so no connection is involved in the remove.
    for (const char* name : {"alpha", "beta", "gamma"})
        AddServerElement(QString::fromLatin1(name), QStringLiteral("sa"), QString());
    const auto frame = MakeFrame();
    const TTreeModel& model = *frame->Model();
    // A folder where the list's file should be: it cannot be written.
    ASSERT_TRUE(QDir().mkpath(DataFolder() + QStringLiteral("/servers.xml")));

    RightClick(frame->Tree, model.index(1, 0));
    frame->miRemove->trigger();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("servers.xml"))) << Errors[0].toStdString();
    // "beta" is back in the middle, at index 1, and not appended at the end.
    EXPECT_EQ(Captions(model, {}), QStringList({"alpha", "beta", "gamma"}));
    const TxmlNode* list = ProjectData->Servers()->FindNode("servers");
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Nodes(1)->GetValues("server"), QStringLiteral("beta"));
    // The reloaded node works on the element that is back.
    EXPECT_EQ(As<IServerDataItem>(DataOf(model.index(1, 0), *frame))->GetNode(), list->Nodes(1));

    // With the directory gone the write succeeds, and the same remove goes through.
    ASSERT_TRUE(QDir(DataFolder() + QStringLiteral("/servers.xml")).removeRecursively());
    Errors.clear();
    RightClick(frame->Tree, model.index(1, 0));
    frame->miRemove->trigger();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_EQ(Captions(model, {}), QStringList({"alpha", "gamma"}));
}

TEST_F(TreeTest, AnEmptyListShowsThePictureAndAnAddedServerTheTree)
{
    const auto frame = MakeFrame();
    // With no servers the picture shows and the tree stays hidden, and the SQL Editor command
    // requests nothing.
    EXPECT_TRUE(frame->IsEmpty());
    ASSERT_NE(frame->EmptyImage(), nullptr);
    EXPECT_TRUE(frame->EmptyImage()->isVisible());
    EXPECT_TRUE(frame->EmptyImage()->HasPicture());
    EXPECT_FALSE(frame->EmptyImage()->PictureRect().isEmpty());
    EXPECT_TRUE(frame->EmptyImage()->PictureRect().left() >= 32);
    EXPECT_FALSE(frame->Tree->isVisible());
    TBusRecorder requests({QStringLiteral("request.frame")});
    frame->RunSQLEditor();
    EXPECT_TRUE(requests.Subjects.isEmpty());

    // Once a server is added and announced, the empty picture is deleted (EmptyImage returns
    // nullptr) and the tree is shown.
    AddShopServer();
    Bus->Publish(QStringLiteral("servers.change"));
    EXPECT_FALSE(frame->IsEmpty());
    EXPECT_EQ(frame->EmptyImage(), nullptr);
    EXPECT_TRUE(frame->Tree->isVisible());
}

TEST_F(TreeTest, AnEntryItCannotShowHidesNoOther)
{
    // The entry with the unknown class, the element named "serve" and the valid shop server are
    // all in the list. Only the last is shown, as row 0, and no load error is reported.
    AddShopServer()->SetValues("class", QStringLiteral("nosuch"));
    ProjectData->Servers()->FindNode("servers")->Add("serve")->SetValues("class", QStringLiteral("MSSQL"));
    AddShopServer();
    const auto frame = MakeFrame();
    EXPECT_EQ(frame->LoadError().toStdString(), "");
    ASSERT_EQ(frame->Model()->rowCount(), 1);
    EXPECT_EQ(As<IServerDataItem>(DataOf(frame->Model()->index(0, 0), *frame))->GetNode(),
              ProjectData->Servers()->FindNode("servers")->Nodes(2));
}

TEST_F(TreeTest, StarExpandsNothing)
{
    AddShopServer();
    const auto frame = MakeFrame();
    const QModelIndex server = frame->Model()->index(0, 0);
    frame->Tree->setFocus();
    frame->Tree->setCurrentIndex(server);
    // In QTreeView, "*" expands the current item's subtree. Here it expands nothing and loads no
    // children.
    QTest::keyClick(frame->Tree, Qt::Key_Asterisk);
    EXPECT_FALSE(frame->Tree->isExpanded(server));
    EXPECT_EQ(frame->Model()->rowCount(server), 0);
}

TEST_F(TreeTest, PicturesComeFromTheTreeImageListByName)
{
    class TItem : public TViewItem {
    public:
        // A minimal view item whose caption and image name are the same string, which cannot
        // expand.
        explicit TItem(QString AImage) : FImage(std::move(AImage)) {}
        bool CanExpand() const override { return false; }
        QString Caption() const override { return FImage; }
        QString ImageName() const override { return FImage; }

    private:
        QString FImage;
    };
    TTreeModel model;
    std::vector<TTreeModel::TNewNode> nodes;
    // No scheme level is given, so the rows differ only in their image names.
    nodes.push_back({std::make_unique<TItem>(QStringLiteral("table")), nullptr});
    nodes.push_back({std::make_unique<TItem>(QStringLiteral("Table")), nullptr});
    model.AddNodes({}, std::move(nodes));
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    // The picture lookup uses the exact name: "table" finds an icon and "Table" finds none. The
    // second row also has no font.
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::FontRole).isValid());
}

} // namespace
