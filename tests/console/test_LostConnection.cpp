// A server that goes away under open tabs and comes back on the same port, with the main window, the tree,
// an SQL editor and an object tab on real widgets (offscreen) against the TDS test server: one message that
// names the lost connection, then the editor's F9, the tree's expansion and the object tab's Refresh work
// again without any other step, and the server keeps no sessions of the dead connections. An SQL editor
// whose session was lost runs nothing until F9 is pressed again, and then in the database it was in.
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

#include <mutex>
#include <regex>

using namespace windowtest;

namespace {

const QString Connected = QStringLiteral("#800000");
const QString NotConnected = QStringLiteral("#000000");

// Every statement that reaches the server, as "database: text", but the one the driver sends after each
// login (SET TEXTSIZE).
class TStatementLog {
public:
    explicit TStatementLog(kelvaro::tds::TdsServer& Server)
    {
        Server.AddHandler(std::regex(R"([\s\S]*)"), [state = FState](kelvaro::tds::StatementContext& c) {
            const QString text = QString::fromStdString(c.Text()).trimmed();
            if (!text.startsWith(QStringLiteral("SET TEXTSIZE"), Qt::CaseInsensitive)) {
                const std::lock_guard lock(state->Mutex);
                state->Statements << QString::fromStdString(c.DatabaseName()) + QStringLiteral(": ") + text;
            }
            return false; // only looked at: the server runs it as ever
        });
    }
    // What arrived since the last call.
    QStringList Take()
    {
        const std::lock_guard lock(FState->Mutex);
        return std::exchange(FState->Statements, {});
    }

private:
    struct TState {
        std::mutex Mutex;
        QStringList Statements;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>(); // the server's handler outlives this
};

class LostConnectionTest : public TShopTest {
protected:
    LostConnectionTest()
    {
        Server.AddDatabase("other");
        Server.Run("other", "CREATE TABLE [dbo].[notes] ([n] int NOT NULL)\nGO\n"
                            "INSERT INTO [dbo].[notes] VALUES (10), (11)");
    }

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

    // Runs the text in the editor as F9 does; answers whether it went without a word to the user.
    bool Run(const QString& SQL)
    {
        const qsizetype said = Said().size();
        Editor->Editor->SetSQL(SQL);
        Editor->miExecute->trigger();
        return Said().size() == said;
    }

    // The user's work before the server goes away: a database chosen with USE, a SET option, and a
    // transaction holding an insert.
    void WorkInOther()
    {
        for (const char* sql : {"USE other", "SET ROWCOUNT 1", "BEGIN TRAN", "INSERT INTO notes VALUES (1)"})
            ASSERT_TRUE(Run(QString::fromLatin1(sql))) << sql << "\n" << Said().join('\n').toStdString();
    }

    // The rows of "other"'s notes as the server keeps them, committed or not.
    std::vector<int64_t> Notes()
    {
        std::vector<int64_t> result;
        for (const auto& row : Server.Tds().Query("other", "SELECT n FROM notes ORDER BY n").rows)
            result.push_back(std::get<int64_t>(row[0]));
        return result;
    }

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
    TStatementLog Log{Server.Tds()};
};

TEST_F(LostConnectionTest, TheFirstUseAfterARestartNamesTheLostConnectionAndEveryUseAfterItWorks)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const int tabs = Form->pgMain->count();
    const QString lost = QStringLiteral("The connection to %1 was lost").arg(Server.ServerName());
    const struct {
        const char* first;
        std::function<bool()> use;
        QString expand; // the table expanded once all works again
        bool byEditor;  // the editor found the loss itself, and opened its session again at once
    } cases[] = {
        {"F9", [this] { return F9(); }, "customer", true},
        {"Refresh", [this] { return Refresh(); }, "orders", false},
        // A failed expansion closes the node again: the same node expands at the next try.
        {"expansion", [this] { return ExpandTable(QStringLiteral("stock")); }, "stock", false},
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
        // The server's name no longer shows it connected, until the editor opens its session again; the
        // tabs stay as they were.
        EXPECT_EQ(ServerColour(), c.byEditor ? Connected : NotConnected);
        EXPECT_GT(ServerRowChanges, changes);
        changes = ServerRowChanges;
        EXPECT_EQ(Form->pgMain->count(), tabs);
        EXPECT_TRUE(Editor->Editor->isEnabled());
        EXPECT_TRUE(Editor->miExecute->isEnabled());
        if (!c.byEditor) {
            // The editor's session went with the server: its next F9 finds that out, says so and runs
            // nothing; the item's connection opens again with the session.
            EXPECT_FALSE(F9());
            ASSERT_EQ(Said().size(), 2) << Said().join('\n').toStdString();
            EXPECT_TRUE(
                Messages.value(0).startsWith(lost + QStringLiteral(", so your statement was not run.\n")))
                << Messages.value(0).toStdString();
            EXPECT_EQ(ServerColour(), Connected);
            EXPECT_GT(ServerRowChanges, changes);
        }

        EXPECT_TRUE(F9());
        EXPECT_EQ(ServerColour(), Connected);
        EXPECT_TRUE(ExpandTable(c.expand));
        EXPECT_TRUE(Refresh());
        EXPECT_EQ(Said().size(), c.byEditor ? 1 : 2) << Said().join('\n').toStdString();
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
            message.startsWith(QStringLiteral("The connection to %1 was lost while your statement ran.\n")
                                   .arg(Server.ServerName())))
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
    // The editor's session cannot be opened again where it was, and says why.
    EXPECT_TRUE(
        Said()[0].startsWith(QStringLiteral("The connection to %1 was lost while your statement ran.\n"
                                            "It could not be opened again in the database \"shop\", "
                                            "where it was:\n")
                                 .arg(Server.ServerName())))
        << Said()[0].toStdString();
    EXPECT_TRUE(Said()[1].startsWith(
        QStringLiteral("The connection to %1 could not be opened again in the database \"shop\":\n")
            .arg(Server.ServerName())))
        << Said()[1].toStdString();
    for (const QString& message : Said()) {
        EXPECT_TRUE(
            message.contains(QStringLiteral("Unable to connect to %1: no SQL Server answered at 127.0.0.1, "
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
    EXPECT_FALSE(Refresh());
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

    // Once the server shows the database again, the editor's first F9 says that its session went with the
    // server (the Disconnect closed it before anyone found out) and runs nothing; the next one runs.
    Log.Take();
    ExpandPath(Tree, {"shop"});
    ASSERT_TRUE(Editor->miExecute->isEnabled());
    EXPECT_FALSE(F9());
    ASSERT_EQ(Said().size(), 2) << Said().join('\n').toStdString();
    EXPECT_TRUE(Messages.value(0).startsWith(
        QStringLiteral("The connection to %1 was lost, so your statement was not run.\n"
                       "It has been opened again in the database \"shop\"")
            .arg(Server.ServerName())))
        << Messages.value(0).toStdString();
    EXPECT_FALSE(Log.Take().join('\n').contains(QStringLiteral("orders")))
        << "the statement reached the server";
    EXPECT_TRUE(F9());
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
    EXPECT_FALSE(Refresh());
    for (TDBConnectProperties* c : {Editor->Properties(), empty, server}) {
        EXPECT_FALSE(c->Connected());
        EXPECT_TRUE(c->Lost());
    }
    // The server's own connection opens again with the first that does, for its name to show it.
    EXPECT_TRUE(Refresh());
    EXPECT_TRUE(server->Connected());
    EXPECT_TRUE(empty->Lost());
    EXPECT_EQ(ServerColour(), Connected);
    // The other database's connection opens again at its own use, without a word.
    QStringList tables;
    empty->GetTableNames(tables);
    EXPECT_TRUE(empty->Connected());
    EXPECT_EQ(Said().size(), 1) << Said().join('\n').toStdString();
    // The editor's session at its next F9, which says so and runs nothing.
    EXPECT_FALSE(F9());
    EXPECT_EQ(Said().size(), 2) << Said().join('\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 4; }))
        << Server.Tds().ActiveConnections();
}

// The user moved to "other", set an option and began a transaction with an insert; the server went away
// and came back. Whoever finds the loss first, the editor runs nothing until F9 is pressed again, says once
// what was lost, and then runs the statement in "other".
TEST_F(LostConnectionTest, AnEditorWhoseSessionWasLostRunsNothingUntilF9AndThenInTheDatabaseItWasIn)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const QString insert = QStringLiteral("INSERT INTO notes VALUES (2)");
    const QString told =
        QStringLiteral("It has been opened again in the database \"other\", where it was.\n"
                       "The transaction that was open was rolled back by the server: nothing "
                       "done in it was kept.\n"
                       "Options set with SET are back to their defaults.\n");
    const struct {
        const char* first;
        std::function<bool()> use;
        bool byTree;  // the tree found the loss and said so; the editor finds out at its next F9
        QString said; // the editor's message
    } cases[] = {
        {"the editor's statement", [&] { return Run(insert); }, false,
         QStringLiteral("The connection to %1 was lost while your statement ran.\n%2"
                        "Press F9 to run the statement again.")
             .arg(Server.ServerName(), told)},
        {"an expansion", [this] { return ExpandTable(QStringLiteral("stock")); }, true,
         QStringLiteral("The connection to %1 was lost, so your statement was not run.\n%2"
                        "Press F9 to run the statement.")
             .arg(Server.ServerName(), told)},
        {"a refresh", [this] { return Refresh(); }, true,
         QStringLiteral("The connection to %1 was lost, so your statement was not run.\n%2"
                        "Press F9 to run the statement.")
             .arg(Server.ServerName(), told)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Server.Tds().Query("other", "DELETE FROM notes WHERE n < 10");
        ASSERT_NO_FATAL_FAILURE(WorkInOther());
        Messages.clear();
        Errors.clear();
        Restart();
        Log.Take();

        EXPECT_FALSE(c.use());
        if (c.byTree) {
            ASSERT_EQ(Errors.size(), 1) << Said().join('\n').toStdString();
            EXPECT_TRUE(Errors[0].startsWith(
                QStringLiteral("The connection to %1 was lost: ").arg(Server.ServerName())))
                << Errors[0].toStdString();
            EXPECT_FALSE(Run(insert));
        }
        EXPECT_EQ(Messages, QStringList{c.said});
        EXPECT_EQ(Said().size(), c.byTree ? 2 : 1) << Said().join('\n').toStdString();
        EXPECT_EQ(Log.Take(), QStringList()); // nothing reached the server
        ASSERT_NE(Editor->Session(), nullptr);
        EXPECT_EQ(Editor->Session()->CurrentDatabase(), QStringLiteral("other"));
        EXPECT_EQ(Notes(), (std::vector<int64_t>{10, 11})); // the lost transaction's insert is gone

        // F9 runs the statement, in "other", on its own: the transaction and SET ROWCOUNT are gone.
        const qsizetype said = Said().size();
        EXPECT_TRUE(Run(insert));
        EXPECT_EQ(Log.Take(), (QStringList{QStringLiteral("other: ") + insert,
                                           QStringLiteral("other: SELECT @@TRANCOUNT")}));
        EXPECT_TRUE(Run(QStringLiteral("SELECT n FROM notes ORDER BY n")));
        EXPECT_EQ(Editor->liCount->text(), QStringLiteral("3"));
        EXPECT_FALSE(Run(QStringLiteral("COMMIT")));
        EXPECT_TRUE(Messages.back().startsWith(
            QStringLiteral("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")))
            << Messages.back().toStdString();
        EXPECT_EQ(Notes(), (std::vector<int64_t>{2, 10, 11}));
        EXPECT_EQ(Said().size(), said + 1) << Said().join('\n').toStdString();
    }
}

// The database the session was in is gone when the server comes back: the editor says so, stays closed
// and never falls back to its item's database; once the database is back, F9 runs there.
TEST_F(LostConnectionTest, AnEditorWhoseDatabaseCannotBeOpenedAgainStaysClosed)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_NO_FATAL_FAILURE(WorkInOther());
    const uint16_t port = Server.Port();
    Server.Tds().Stop();
    Server.Tds().RemoveDatabase("other");
    Server.Tds().Start(port);
    Log.Take();

    const QString insert = QStringLiteral("INSERT INTO notes VALUES (2)");
    EXPECT_FALSE(Run(insert));
    ASSERT_EQ(Said().size(), 1) << Said().join('\n').toStdString();
    // The driver's words, beginning with the server's name, and the server's, naming the database.
    const QString cause = QStringLiteral("Unable to connect to %1: ").arg(Server.ServerName());
    const QString why = QStringLiteral("\nCannot open database \"other\" requested by the login.");
    const QString retry =
        QStringLiteral("Press F9 to try again: the statement runs once the connection opens in "
                       "the database \"other\". To work in another database, close this tab "
                       "and open the SQL editor again.");
    EXPECT_TRUE(
        Said()[0].startsWith(QStringLiteral("The connection to %1 was lost while your statement ran.\n"
                                            "It could not be opened again in the database \"other\", "
                                            "where it was:\n%2")
                                 .arg(Server.ServerName(), cause)))
        << Said()[0].toStdString();
    EXPECT_TRUE(Said()[0].contains(why)) << Said()[0].toStdString();
    EXPECT_TRUE(
        Said()[0].contains(QStringLiteral("\nThe transaction that was open was rolled back by the server")))
        << Said()[0].toStdString();
    EXPECT_TRUE(
        Said()[0].endsWith(QStringLiteral("\nOptions set with SET are back to their defaults.\n") + retry))
        << Said()[0].toStdString();
    EXPECT_EQ(Editor->Session(), nullptr);

    // Each F9 tries "other" again, and only "other".
    EXPECT_FALSE(Run(QStringLiteral("SELECT DB_NAME()")));
    ASSERT_EQ(Said().size(), 2);
    EXPECT_TRUE(Said()[1].startsWith(
        QStringLiteral("The connection to %1 could not be opened again in the database \"other\":\n%2")
            .arg(Server.ServerName(), cause)))
        << Said()[1].toStdString();
    EXPECT_TRUE(Said()[1].contains(why)) << Said()[1].toStdString();
    EXPECT_TRUE(Said()[1].endsWith(QStringLiteral("\nYour statement was not run. ") + retry))
        << Said()[1].toStdString();
    EXPECT_EQ(Editor->Session(), nullptr);
    EXPECT_EQ(Log.Take(), QStringList());
    // The tree and the object tabs work on as ever, on the item's database.
    EXPECT_TRUE(Refresh());
    Log.Take();

    Server.Tds().AddDatabase("other");
    Server.Run("other", "CREATE TABLE [dbo].[notes] ([n] int NOT NULL)");
    EXPECT_TRUE(Run(insert));
    EXPECT_EQ(Log.Take(),
              (QStringList{QStringLiteral("other: ") + insert, QStringLiteral("other: SELECT @@TRANCOUNT")}));
    EXPECT_EQ(Said().size(), 2) << Said().join('\n').toStdString();
}

} // namespace
