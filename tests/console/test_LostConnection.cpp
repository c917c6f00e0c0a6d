// A server that goes away under open tabs and comes back on the same port, with the main window, the tree,
// an SQL editor and an object tab on real widgets (offscreen) against the TDS test server: one message that
// names the lost connection, then the editor's F9, the tree's expansion and the object tab's Refresh work
// again without any other step, and the server keeps no sessions of the dead connections.
#include "QStringPrinter.h"
#include "WindowTestSupport.h"

#include "Main.h"
#include "dmProject.h"
#include "frAction.h"
#include "frSQLEdit.h"
#include "frSQLEditor.h"
#include "frTableData.h"

#include <QAction>
#include <QLabel>

using namespace windowtest;

namespace {

const QString Connected = QStringLiteral("#800000");
const QString NotConnected = QStringLiteral("#000000");

class LostConnectionTest : public TShopTest {
protected:
    // The window with the tree open down to the tables of "shop", an SQL editor on "shop" and an object
    // tab on its table "orders".
    void OpenWindow()
    {
        AddShopServer();
        Form = std::make_unique<TMainForm>();
        Form->show();
        Tree = Form->TreeFrame->Tree;
        const auto nodes = ExpandPath(Tree, {"shop", "Tables (3)", "orders"});
        ServerNode = nodes[0];
        TablesNode = nodes[2];
        // The tree repaints a row when told that it changed.
        QObject::connect(Tree->model(), &QAbstractItemModel::dataChanged, Form.get(),
                         [this](const QModelIndex& From, const QModelIndex& To) {
                             if (From.row() <= ServerNode.row() && ServerNode.row() <= To.row() &&
                                 From.parent() == ServerNode.parent())
                                 ++ServerRowChanges;
                         });
        Tree->setCurrentIndex(nodes[1]);
        Form->TreeFrame->RunSQLEditor();
        DoubleClick(Tree, nodes[3]);
        for (int i = 0; i < Form->pgMain->count(); ++i) {
            TCommonFrame* frame = Form->pgMain->Page(i)->Frame;
            if (auto* editor = dynamic_cast<TSQLEditFrame*>(frame))
                Editor = editor;
            else if (frame)
                TableData = frame->findChild<TTableDataFrame*>();
        }
        ASSERT_NE(Editor, nullptr);
        ASSERT_NE(TableData, nullptr);
        Editor->Editor->SetSQL(QStringLiteral("SELECT count(*) FROM orders"));
        ASSERT_TRUE(F9());
        ASSERT_TRUE(Refresh());
        ASSERT_TRUE(WaitFor(
            [&] { return Server.Tds().ActiveConnections() == 3; })); // the server's, shop's, the editor's
        ASSERT_TRUE(Said().isEmpty()) << Said().join('\n').toStdString();
    }

    // The server goes away and comes back on the same port: the sessions it had are gone.
    void Restart()
    {
        const uint16_t port = Server.Port();
        Server.Tds().Stop();
        Server.Tds().Start(port);
    }

    // Everything the user was told, in order: message boxes and error boxes.
    QStringList Said() const { return Messages + Errors; }

    // Each answers whether it worked: the result, the rows or the children arrived.
    bool F9()
    {
        Editor->liCount->clear();
        Editor->miExecute->trigger();
        return Editor->liCount->text() == QStringLiteral("1");
    }
    bool Refresh()
    {
        TableData->liCount->clear();
        TableData->miRefresh->trigger();
        return TableData->liCount->text() == QStringLiteral("1 - 4 / 4");
    }
    bool ExpandTable(const QString& Table)
    {
        const QModelIndex node = Child(*Tree->model(), TablesNode, Table);
        return Expand(Tree, node) && Tree->model()->rowCount(node) > 0;
    }

    QString ServerColour() const
    {
        return Tree->model()->data(ServerNode, Qt::ForegroundRole).value<QBrush>().color().name();
    }

    std::unique_ptr<TMainForm> Form;
    TVirtualStringTree* Tree = nullptr;
    QPersistentModelIndex ServerNode;
    QPersistentModelIndex TablesNode;
    TSQLEditFrame* Editor = nullptr;
    TTableDataFrame* TableData = nullptr;
    int ServerRowChanges = 0;
};

TEST_F(LostConnectionTest, TheFirstUseAfterARestartNamesTheLostConnectionAndEveryUseAfterItWorks)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const int tabs = Form->pgMain->count();
    const QString lost = QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName());
    const struct {
        const char* first;
        std::function<bool()> use;
        QString expand; // the table expanded once all works again
    } cases[] = {
        {"F9", [this] { return F9(); }, "customer"},
        {"Refresh", [this] { return Refresh(); }, "orders"},
        // A failed expansion closes the node again: the same node expands at the next try.
        {"expansion", [this] { return ExpandTable(QStringLiteral("stock")); }, "stock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Messages.clear();
        Errors.clear();
        EXPECT_EQ(ServerColour(), Connected);
        Restart();

        int changes = ServerRowChanges;
        EXPECT_FALSE(c.use());
        ASSERT_EQ(Said().size(), 1) << Said().join('\n').toStdString();
        EXPECT_TRUE(Said()[0].startsWith(lost)) << Said()[0].toStdString();
        EXPECT_FALSE(Said()[0].contains(QStringLiteral("Unknown error"))) << Said()[0].toStdString();
        // The server's name no longer shows it connected; the tabs stay as they were.
        EXPECT_EQ(ServerColour(), NotConnected);
        EXPECT_GT(ServerRowChanges, changes);
        changes = ServerRowChanges;
        EXPECT_EQ(Form->pgMain->count(), tabs);
        EXPECT_TRUE(Editor->Editor->isEnabled());
        EXPECT_TRUE(Editor->miExecute->isEnabled());

        EXPECT_TRUE(F9());
        EXPECT_EQ(ServerColour(), Connected);
        EXPECT_GT(ServerRowChanges, changes);
        EXPECT_TRUE(ExpandTable(c.expand));
        EXPECT_TRUE(Refresh());
        EXPECT_EQ(Said().size(), 1) << Said().join('\n').toStdString();
        EXPECT_EQ(ServerColour(), Connected);
        EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 3; }));
    }
}

TEST_F(LostConnectionTest, TwentyRestartsLeaveOneMessageEachAndNoSessionsBehind)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        Restart();
        EXPECT_FALSE(F9());
        EXPECT_TRUE(F9());
        EXPECT_TRUE(Refresh());
        EXPECT_EQ(Said().size(), cycle + 1);
        EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 3; }))
            << Server.Tds().ActiveConnections();
    }
    for (const QString& message : Said())
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())))
            << message.toStdString();
}

TEST_F(LostConnectionTest, WhileTheServerIsDownEachUseNamesItAndTheFirstUseOnceItIsBackWorks)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const uint16_t port = Server.Port();
    Server.Tds().Stop();
    EXPECT_FALSE(F9());
    EXPECT_FALSE(F9());
    EXPECT_FALSE(Refresh());
    ASSERT_EQ(Said().size(), 3) << Said().join('\n').toStdString();
    EXPECT_TRUE(
        Said()[0].startsWith(QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())));
    for (const QString& message : Said().mid(1)) {
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("Unable to connect to %1: no SQL Server answered at 127.0.0.1, "
                                              "port %2.")
                                   .arg(Server.ServerName(), QString::number(port))))
            << message.toStdString();
        EXPECT_FALSE(message.contains(QString::fromLatin1(TestPassword))) << message.toStdString();
    }
    EXPECT_EQ(ServerColour(), NotConnected);

    Server.Tds().Start(port);
    EXPECT_TRUE(Refresh());
    EXPECT_TRUE(F9());
    EXPECT_EQ(Said().size(), 3);
    EXPECT_EQ(ServerColour(), Connected);
}

TEST_F(LostConnectionTest, ADisconnectAfterALostLinkClosesEveryConnectionForGood)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    TDBConnectProperties* shop = Editor->Properties();
    Restart();
    EXPECT_FALSE(F9());
    ASSERT_TRUE(shop->Lost());

    RightClick(Tree, ServerNode);
    Form->TreeFrame->miDisconnect->trigger();
    // The editor waits for its server to be connected again; nothing opens the lost connection meanwhile.
    EXPECT_FALSE(Editor->miExecute->isEnabled());
    EXPECT_FALSE(shop->Lost());
    EXPECT_THROW(shop->OpenSQL(QStringLiteral("SELECT 1")), EDatabaseError);
    EXPECT_FALSE(shop->Connected());
    EXPECT_EQ(ServerColour(), NotConnected);
    EXPECT_EQ(Server.Tds().ActiveConnections(), 0);
    EXPECT_EQ(Said().size(), 1) << Said().join('\n').toStdString();
}

TEST_F(LostConnectionTest, OneLostLinkClosesEveryConnectionOfItsServerAndEachOpensAgainAtItsOwnUse)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    TTreeModel& model = *Form->TreeFrame->Model();
    const QModelIndex emptyNode = Child(model, ServerNode, QStringLiteral("empty"));
    Expand(Tree, emptyNode); // opens its connection; it has nothing to list
    const auto itemOf = [&](const QModelIndex& Node) {
        return As<IServerDataItem>(static_cast<TDefaultViewItem*>(model.Node(Node)->ViewItem.get())->Data());
    };
    // As the items stand: asking a database item for its connection would open it.
    TDBConnectProperties* empty = dynamic_cast<TDatabaseDataItem&>(*itemOf(emptyNode)).Connection();
    TDBConnectProperties* server = itemOf(ServerNode)->GetConnect();
    ASSERT_TRUE(empty->Connected());
    ASSERT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 4; }));

    Restart();
    EXPECT_FALSE(F9());
    for (TDBConnectProperties* c : {Editor->Properties(), empty, server}) {
        EXPECT_FALSE(c->Connected());
        EXPECT_TRUE(c->Lost());
    }
    // The server's own connection opens again with the first that does, for its name to show it.
    EXPECT_TRUE(F9());
    EXPECT_TRUE(server->Connected());
    EXPECT_TRUE(empty->Lost());
    EXPECT_EQ(ServerColour(), Connected);
    // The other database's connection opens again at its own use, without a word.
    QStringList tables;
    empty->GetTableNames(tables);
    EXPECT_TRUE(empty->Connected());
    EXPECT_EQ(Said().size(), 1) << Said().join('\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 4; }));
}

} // namespace
