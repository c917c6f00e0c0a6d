// The window the program runs: adding a server through the connection wizard, the tabs the tree opens
// and what "Disconnect", "Remove" and adding another server do to them, the SQL editor's own session,
// the desktop settings kept between runs, the start-up with a server list it cannot show, and what the
// window looks like.
#include "WindowTestSupport.h"

#include "ServerMain.h"
#include "WizardMan.h"
#include "XMLIni.h"
#include "cmWizard.h"
#include "cmWizardFrame.h"
#include "dmProject.h"
#include "frAction.h"
#include "frDBWizardConnect.h"
#include "frData.h"
#include "frSQLEdit.h"
#include "frSQLEditor.h"
#include "frSQLHistory.h"
#include "frTableColumns.h"
#include "frTableData.h"
#include "xMemData.h"

#include <QClipboard>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <Qsci/qsciscintilla.h>

using namespace windowtest;

namespace {

class ServerMainTest : public TShopTest {
protected:
    ServerMainTest()
    {
        RegisterFrame<TColumnsFrame>(QStringLiteral("ObjectAction"));
        RegisterFrame<TColumnsFrame>(QStringLiteral("TestColumns"));
        RegisterFrame<TEditorFrame>(QStringLiteral("TestEditor"));
    }

    void MakeWindow()
    {
        Form = std::make_unique<TServerMainForm>();
        Form->show();
        Form->activateWindow();
    }

    // Presses "Add" on the toolbar; the wizard that opens gets Fill, then Start (or Cancel). A wizard
    // that refuses to start is cancelled.
    void AddServer(const std::function<void(QWidget*)>& Fill, bool Start = true)
    {
        bool shown = false;
        // WhenModal is set up before the click because the wizard is modal: the click does not
        // return until the wizard closes, so this handler runs while it is open. shown records
        // whether any modal widget came up at all.
        WhenModal([&](QWidget* w) {
            shown = w != nullptr;
            if (!w)
                return;
            Fill(w);
            // Finish or Cancel is pressed as a user would press it, so the wizard's own checks of
            // the page run.
            w->findChild<QPushButton*>(Start ? QStringLiteral("bnFinish") : QStringLiteral("bnCancel"))
                ->click();
            // A wizard that refused Finish, for example over an empty server name, is still
            // visible. Cancel closes it so the click returns and the test goes on.
            if (w->isVisible())
                w->findChild<QPushButton*>(QStringLiteral("bnCancel"))->click();
        });
        // Focus goes to the button first, as a real click would move it, and then the button is
        // clicked with the mouse rather than triggered directly.
        Form->tbTree->widgetForAction(Form->bnServerAdd)->setFocus();
        QTest::mouseClick(Form->tbTree->widgetForAction(Form->bnServerAdd), Qt::LeftButton);
        // This fails the test when the handler was never handed a modal widget, that is, when the
        // Add button opened nothing.
        EXPECT_TRUE(shown) << "no wizard";
    }

    // Types into the connection page's server, login and password as the user does.
    static std::function<void(QWidget*)> Type(const QString& Name,
                                              const QString& Login = QStringLiteral("sa"),
                                              const QString& Password = QString())
    {
        // The arguments are captured by value because the lambda runs later, inside the wizard,
        // after Type has returned.
        return [=](QWidget* w) {
            auto* page = w->findChild<TDBWizardConnectFrame*>();
            ASSERT_NE(page, nullptr);
            // The server name must start empty so that the typed text is the whole name; a page
            // that pre-fills it stops the test here.
            ASSERT_TRUE(page->edServerName->currentText().isEmpty());
            QTest::keyClicks(page->edServerName->lineEdit(), Name);
            // The login may hold a default, so it is cleared first. An empty Login leaves the
            // field empty, which the wizard refuses with "Enter a login, or tick Windows
            // authentication."
            page->edLogin->clear();
            QTest::keyClicks(page->edLogin, Login);
            QTest::keyClicks(page->edPassword, Password);
        };
    }

    // Both files live in the fixture's data folder: the server list and the desktop settings
    // written on close.
    QString ServersFile() const { return DataFolder() + QStringLiteral("/servers.xml"); }
    QString DesktopFile() const { return DataFolder() + QStringLiteral("/desktop.xml"); }

    // Returns an empty array when the file is missing or cannot be opened, for example when it has
    // been replaced by a directory, so callers compare contents without checking existence first.
    static QByteArray Read(const QString& Path)
    {
        QFile file(Path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Expands the shop server down to the columns and index columns of "orders".
    QModelIndex ExpandToOrders()
    {
        // The returned indices begin with the server node, so nodes[3] is orders. The tests rely
        // on this: its parent is "Tables (3)", where stock is found, and its grandparent is shop.
        const auto nodes = ExpandPath(Form->TreeFrame->Tree,
                                      {"shop", "Tables (3)", "orders", "Indexes (2)", "IX_orders_placed"});
        // The index itself is expanded too, so the whole branch under orders is built before a
        // test uses it.
        Expand(Form->TreeFrame->Tree, nodes.back());
        return nodes[3];
    }

    // A right click on the server's node, then a click on the popup's item.
    void ServerCommand(const QModelIndex& Server, QAction* Item)
    {
        // The right click is what shows pmServer. The item is then clicked at the centre of its
        // geometry, like a user, and the popup must close afterwards.
        RightClick(Form->TreeFrame->Tree, Server);
        TPopupMenu* popup = Form->TreeFrame->pmServer.get();
        ASSERT_TRUE(popup->isVisible());
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(Item).center());
        EXPECT_FALSE(popup->isVisible());
    }

    // The frame of the current tab.
    TCommonFrame* CurrentFrame() const
    {
        // Page gives null when there is no current tab (currentIndex of -1), and the helper then
        // returns null instead of a frame.
        TPageItem* page = Form->pgMain->Page(Form->pgMain->currentIndex());
        return page ? page->Frame : nullptr;
    }

    // F4 on the node: the SQL editor of the database above it, opened or brought to the front.
    TSQLEditFrame* EditorAt(const QModelIndex& Node)
    {
        // A closed dialog (the wizard) leaves no window active on this platform.
        Form->activateWindow();
        // ASSERT cannot be used in a function that returns a value, so a window that does not
        // become active is only recorded, and the F4 is sent anyway.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        Form->TreeFrame->Tree->setCurrentIndex(Node);
        Form->TreeFrame->Tree->setFocus();
        QTest::keyClick(Form->TreeFrame->Tree, Qt::Key_F4);
        // Null when the current tab is not an SQL editor, for example when F4 opened nothing.
        return qobject_cast<TSQLEditFrame*>(CurrentFrame());
    }

    // F9 in the editor, as the keyboard gives it.
    void PressF9(TSQLEditFrame* Editor)
    {
        Form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        // The frame's editor holds the QsciScintilla widget. Keys are sent there because that is
        // where the keyboard delivers F9.
        Editor->Editor->Editor->setFocus();
        QTest::keyClick(Editor->Editor->Editor, Qt::Key_F9);
    }

    // The statement typed into the editor over its text, then F9.
    void Run(TSQLEditFrame* Editor, const QString& SQL)
    {
        QsciScintilla* text = Editor->Editor->Editor;
        text->setFocus();
        // Everything is selected first so that the typed statement replaces the old text instead
        // of being added to it.
        text->selectAll();
        TypeText(text, SQL);
        PressF9(Editor);
    }

    // The first column of the editor's grid.
    static QStringList FirstColumn(TSQLEditFrame* Editor)
    {
        QStringList values;
        // Data is null before any statement has run; the loop then stops at once and the list is
        // empty.
        const TMemData* data = Editor->DataFrame->Data();
        for (int row = 0; data && row < data->RecordCount(); ++row)
            values << Editor->DataFrame->CellText(row, 1);
        return values;
    }

    // Lists the SQL of the history entries in the frame's order. The tests expect the newest
    // first: after two runs it is {typed, "SELECT id FROM orders"}.
    static QStringList History(TSQLEditFrame* Editor)
    {
        QStringList result;
        for (int i = 0; i < Editor->HistoryFrame->Count(); ++i)
            result << Editor->HistoryFrame->Node(i).SQL;
        return result;
    }

    // Held here so that a test can destroy the window with Form.reset(), closing its sessions, and
    // then build a fresh one with MakeWindow.
    std::unique_ptr<TServerMainForm> Form;
};

TEST_F(ServerMainTest, AddThroughTheConnectionPageRegistersTheServerWritesTheListAndReloadsTheTree)
{
    MakeWindow();
    // The window starts with no registered server.
    ASSERT_TRUE(Form->TreeFrame->IsEmpty());
    // Records every servers.change published from here on, with its payload.
    TBusRecorder changes({QStringLiteral("servers.change")});
    AddServer(Type(Server.ServerName(), QString::fromLatin1(TestLogin), QString::fromLatin1(TestPassword)));
    ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();

    // The written list is read back as text so the attributes, and their order, can be checked as
    // stored.
    const QString text = QString::fromUtf8(Read(ServersFile()));
    const qsizetype at = text.indexOf(QStringLiteral("<server "));
    ASSERT_GE(at, 0) << text.toStdString();
    // Only the start of the element is compared. The value of password follows it, and the next
    // check shows that it is not the typed text.
    EXPECT_TRUE(
        text.mid(at).startsWith(QStringLiteral("<server class=\"MSSQL\" server=\"%1\" login=\"kelvaro\" "
                                               "winauth=\"0\" password=\"")
                                    .arg(Server.ServerName())))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromLatin1(TestPassword)));
    // One addition gives exactly one servers.change, and its payload is the added node itself: the
    // first child of "servers" in the project data.
    ASSERT_EQ(changes.Subjects.size(), 1);
    EXPECT_EQ(VariantToObject<TxmlNode>(changes.Payloads[0]),
              ProjectData->Servers()->FindNode("servers")->Nodes(0));

    // The tree shows it, and it connects with what the wizard was given.
    TTreeModel& model = *Form->TreeFrame->Model();
    // The reloaded tree holds only the new server, under its name, and no empty-tree picture is
    // shown.
    ASSERT_EQ(Captions(model, {}), QStringList{Server.ServerName()});
    EXPECT_EQ(Form->TreeFrame->EmptyImage(), nullptr);
    // Expanding connects with the login and password typed into the wizard; the listed databases
    // show that the connection succeeded.
    EXPECT_TRUE(Expand(Form->TreeFrame->Tree, model.index(0, 0)));
    EXPECT_EQ(Captions(model, model.index(0, 0)), QStringList({"empty", "master", "shop"}));
}

TEST_F(ServerMainTest, AddLeavesTheListAloneWhenNothingIsToBeAddedOrTheListCannotBeWritten)
{
    MakeWindow();
    TBusRecorder changes({QStringLiteral("servers.change")});

    // A cancelled wizard writes nothing and reports no error.
    AddServer(Type(QStringLiteral("srv1")), false); // cancelled
    // Refused by the wizard, which says what is missing: nothing is written.
    AddServer(Type(QString()));
    // A server name of a single space is refused like an empty one.
    AddServer(Type(QStringLiteral(" ")));
    AddServer(Type(QStringLiteral("srv1"), QString()));
    // Three refusals, in the order of the three calls above: empty name, blank name, empty login.
    EXPECT_EQ(Errors, QStringList({"Enter a server name.", "Enter a server name.",
                                   "Enter a login, or tick Windows authentication."}));
    Errors.clear();
    // Nothing reached the disk or the bus, and no "servers" node was even created in the project
    // data.
    EXPECT_FALSE(QFile::exists(ServersFile()));
    EXPECT_TRUE(changes.Subjects.isEmpty());
    EXPECT_EQ(ProjectData->Servers()->FindNode("servers"), nullptr);

    AddServer(Type(QStringLiteral("srv1")));
    // Names are matched regardless of letter case, so "SRV1" is neither added nor published.
    AddServer(Type(QStringLiteral("SRV1"))); // listed already, in another letter case
    EXPECT_EQ(changes.Subjects.size(), 1);
    EXPECT_EQ(ProjectData->Servers()->FindNode("servers")->Count(), 1);
    // Kept so the end of the test can show that the file on disk held srv1 before it was replaced.
    const QByteArray written = Read(ServersFile());

    // A list that cannot be written stays as the file has it.
    ASSERT_TRUE(QFile::remove(ServersFile()));
    ASSERT_TRUE(QDir().mkpath(ServersFile()));
    AddServer(Type(QStringLiteral("srv2")));
    // The failure is reported once, with a message that names servers.xml.
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("servers.xml"))) << Errors[0].toStdString();
    // The in-memory list keeps its single server, no servers.change is published and the tree
    // still shows only srv1.
    EXPECT_EQ(ProjectData->Servers()->FindNode("servers")->Count(), 1);
    EXPECT_EQ(changes.Subjects.size(), 1);
    EXPECT_EQ(Captions(*Form->TreeFrame->Model(), {}), QStringList{"srv1"});
    EXPECT_TRUE(written.contains("srv1"));
}

TEST_F(ServerMainTest, AddWithoutAWizardInTheSchemeOrAConnectionClassDoesNothing)
{
    MakeWindow();
    // Removing the "wizard" node under "connect" leaves Add with no wizard to open.
    ProjectData->XML()->FindNode("connect")->FindNode("wizard")->Remove();
    bool shown = false;
    // A zero-delay timer closes any modal widget that appears, so a wizard opened by mistake
    // cannot block the test; it only sets shown.
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown = true;
            w->close();
        }
    });
    Form->bnServerAdd->trigger();
    // A zero-length wait lets the queued timer run.
    QTest::qWait(0);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(QFile::exists(ServersFile()));
    EXPECT_TRUE(Errors.isEmpty());

    // std::exchange clears the connection class and keeps the old value, which is put back right
    // after the trigger so the rest of the fixture still has it.
    const auto* saved = std::exchange(ConnectPropertiesClass, nullptr);
    Form->bnServerAdd->trigger();
    ConnectPropertiesClass = saved;
    ASSERT_EQ(Errors.size(), 1);
    // Only the start of the message is compared.
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("DB Connect properties class not defined")));
}

TEST_F(ServerMainTest, ADoubleClickedTableOpensItsTabOnceAndThenReactivatesIt)
{
    AddShopServer();
    MakeWindow();
    const QModelIndex orders = ExpandToOrders();
    TVirtualStringTree* tree = Form->TreeFrame->Tree;
    // stock is a sibling of orders under "Tables (3)".
    const QModelIndex stock = Child(*Form->TreeFrame->Model(), orders.parent(), QStringLiteral("stock"));

    DoubleClick(tree, orders);
    ASSERT_EQ(Form->pgMain->count(), 1);
    TCommonFrame* frame = Form->pgMain->Page(0)->Frame;
    // The table's data item is taken from its tree node so the frame's server and connection can
    // be compared with it.
    const IDataItemPtr table =
        static_cast<TDefaultViewItem*>(Form->TreeFrame->Model()->Node(orders)->ViewItem.get())->Data();
    // The tab works on the table's server and on that server's connection properties, takes its
    // caption from the table and has a picture.
    EXPECT_EQ(frame->ServerItem(), As<IServerProvider>(table)->Server());
    EXPECT_EQ(frame->Properties(), As<IServerProvider>(table)->Server()->GetConnect());
    EXPECT_EQ(Form->pgMain->tabText(0), QStringLiteral("orders"));
    EXPECT_FALSE(Form->pgMain->tabIcon(0).isNull());

    // A second table gets a tab of its own, which becomes current.
    DoubleClick(tree, stock);
    EXPECT_EQ(Form->pgMain->count(), 2);
    EXPECT_EQ(Form->pgMain->currentIndex(), 1);
    // Double-clicking orders again adds no third tab; its existing tab at index 0 becomes current
    // instead.
    DoubleClick(tree, orders);
    EXPECT_EQ(Form->pgMain->count(), 2);
    EXPECT_EQ(Form->pgMain->currentIndex(), 0);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(ServerMainTest, DisconnectAndRemoveCloseTheObjectTabsAndDisableTheEditorsOnTheirConnections)
{
    AddShopServer();
    MakeWindow();
    TTreeModel& model = *Form->TreeFrame->Model();
    TVirtualStringTree* tree = Form->TreeFrame->Tree;
    // The same steps run twice, first with Disconnect and then with Remove. Disconnect keeps the
    // server listed, so the second round can expand it again.
    for (const char* action : {"Disconnect", "Remove"}) {
        SCOPED_TRACE(action);
        const QModelIndex orders = ExpandToOrders();
        const QModelIndex shop = orders.parent().parent();
        const IDataItemPtr table = static_cast<TDefaultViewItem*>(model.Node(orders)->ViewItem.get())->Data();
        const IDataItemPtr server =
            static_cast<TDefaultViewItem*>(model.Node(model.index(0, 0))->ViewItem.get())->Data();
        // Three frames are opened through the bus: columns and an editor on the table, and an
        // editor on the server node. The third element of each payload is left empty.
        Bus->Publish(QStringLiteral("request.frame"),
                     QVariantList{QStringLiteral("TestColumns"), ObjectToVariant(table), QVariant()});
        Bus->Publish(QStringLiteral("request.frame"),
                     QVariantList{QStringLiteral("TestEditor"), ObjectToVariant(table), QVariant()});
        Bus->Publish(QStringLiteral("request.frame"),
                     QVariantList{QStringLiteral("TestEditor"), ObjectToVariant(server), QVariant()});
        ASSERT_EQ(Form->pgMain->count(), 3);
        // A QPointer turns null when its frame is deleted, which lets the test wait for a tab to
        // go away.
        const QPointer<TCommonFrame> object = Form->pgMain->Page(0)->Frame;
        auto* columns = dynamic_cast<TColumnsFrame*>(object.data());
        ASSERT_NE(columns, nullptr);
        // The columns frame has read the four columns of orders, so the database connection is
        // live before the command.
        EXPECT_EQ(columns->Rows(), 4);
        const QPointer<TCommonFrame> databaseEditor = Form->pgMain->Page(1)->Frame;
        const QPointer<TCommonFrame> serverEditor = Form->pgMain->Page(2)->Frame;
        TDBConnectProperties* databaseConnect = object->Properties();
        ASSERT_TRUE(databaseConnect->Connected());
        ASSERT_NE(model.rowCount(shop), 0);

        // The right click shows the server's popup. The item is then triggered directly rather
        // than clicked.
        RightClick(tree, model.index(0, 0));
        ASSERT_TRUE(Form->TreeFrame->pmServer->isVisible());
        (QString::fromLatin1(action) == QStringLiteral("Disconnect") ? Form->TreeFrame->miDisconnect
                                                                     : Form->TreeFrame->miRemove)
            ->trigger();
        ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
        EXPECT_FALSE(databaseConnect->Connected());
        // The object tab may be deleted after the trigger returns, so the test waits for its
        // pointer to clear; afterwards only the two editors remain.
        EXPECT_TRUE(WaitFor([&] { return object.isNull(); }));
        ASSERT_EQ(Form->pgMain->count(), 2);
        // The editors keep their text, switched off.
        ASSERT_FALSE(databaseEditor.isNull());
        EXPECT_FALSE(databaseEditor->isEnabled());
        // The editor on the database is disabled but still holds its text.
        EXPECT_FALSE(static_cast<TEditorFrame*>(databaseEditor.data())->Text->toPlainText().isEmpty());
        ASSERT_FALSE(serverEditor.isNull());
        EXPECT_FALSE(serverEditor->isEnabled());
        // Every session on the test server ends, including those behind the editors.
        EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));

        // Each tab is closed through its close button until none is left, so the next round starts
        // with no tabs.
        while (Form->pgMain->count() > 0)
            QTest::mouseClick(Form->pgMain->tabBar()->tabButton(0, QTabBar::RightSide), Qt::LeftButton);
    }
    // Removed: the list is empty and so is the tree.
    EXPECT_TRUE(Form->TreeFrame->IsEmpty());
    // After Remove, the written file no longer names the server.
    EXPECT_FALSE(QString::fromUtf8(Read(ServersFile())).contains(Server.ServerName()));
}

TEST_F(ServerMainTest, AfterAnotherServerIsAddedTheTabsWorkOnAndDisconnectAndRemoveStillReachThem)
{
    AddShopServer();
    MakeWindow();
    TTreeModel& model = *Form->TreeFrame->Model();
    TVirtualStringTree* tree = Form->TreeFrame->Tree;
    // Counts the servers added so far, which names them added1 and added2 across the two rounds.
    int added = 0;
    for (const char* action : {"Disconnect", "Remove"}) {
        SCOPED_TRACE(action);
        // Before the reload: the table's tab, and an editor on its database that has run a statement.
        QModelIndex orders = ExpandToOrders();
        // Opens the table's tab, then the editor of its database through F4 below orders. That
        // editor runs a statement, and orders has four ids.
        DoubleClick(tree, orders);
        ASSERT_EQ(Form->pgMain->count(), 1);
        const QPointer<TCommonFrame> ordersTab = CurrentFrame();
        const QPointer<TSQLEditFrame> editor = EditorAt(ExpandToOrders());
        ASSERT_FALSE(editor.isNull());
        Run(editor, QStringLiteral("SELECT id FROM orders"));
        ASSERT_EQ(FirstColumn(editor).size(), 4);

        // Another server is added: the tree reloads and keeps this server's nodes as they were.
        AddServer(Type(QStringLiteral("added%1").arg(++added)));
        ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
        ASSERT_EQ(model.rowCount(), 1 + added);
        const QModelIndex server = model.index(0, 0);
        EXPECT_TRUE(tree->isExpanded(server));
        // Recording starts after the reload, so any fresh connect made while expanding again would
        // show up here.
        TBusRecorder asked({QStringLiteral("server.connect")});
        orders = ExpandToOrders();
        EXPECT_TRUE(asked.Subjects.isEmpty()) << "nothing is built again";
        // The table's tab comes to the front instead of a second one; a tab opened now joins them.
        DoubleClick(tree, orders);
        EXPECT_EQ(Form->pgMain->count(), 2);
        EXPECT_EQ(CurrentFrame(), ordersTab.data());
        // A tab opened after the reload joins the existing ones, making three.
        DoubleClick(tree, Child(model, orders.parent(), QStringLiteral("stock")));
        ASSERT_EQ(Form->pgMain->count(), 3);
        const QPointer<TCommonFrame> stockTab = CurrentFrame();
        // F4 brings back the same editor rather than opening a second one, and that editor still
        // runs statements.
        EXPECT_EQ(EditorAt(ExpandToOrders()), editor.data());
        Run(editor, QStringLiteral("SELECT name FROM customer"));
        EXPECT_EQ(FirstColumn(editor), QStringList({"Alder & Co", "Birchwood Ltd", "Cedar Supplies"}));
        // The server, the database the tabs share, and the editor's own session.
        EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 3; }));

        // Disconnect in the first round and Remove in the second; the servers added in between
        // stay.
        ServerCommand(server, QString::fromLatin1(action) == QStringLiteral("Disconnect")
                                  ? Form->TreeFrame->miDisconnect
                                  : Form->TreeFrame->miRemove);
        ASSERT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
        // Tabs opened both before and after the reload are closed by the command.
        EXPECT_TRUE(WaitFor([&] { return ordersTab.isNull() && stockTab.isNull(); }));
        ASSERT_FALSE(editor.isNull());
        EXPECT_FALSE(editor->Connected());
        // The disconnected editor keeps the last statement it ran.
        EXPECT_EQ(editor->Editor->SQL(), QStringLiteral("SELECT name FROM customer"));
        EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));
        while (Form->pgMain->count() > 0)
            QTest::mouseClick(Form->pgMain->tabBar()->tabButton(0, QTabBar::RightSide), Qt::LeftButton);
    }
    // After Remove, only the two added servers are left, in the order they were added.
    EXPECT_EQ(Captions(model, {}), QStringList({"added1", "added2"}));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
}

TEST_F(ServerMainTest, AnEditorOfADisconnectedServerComesBackWhenItsDatabaseIsShownAgain)
{
    AddShopServer();
    MakeWindow();
    TTreeModel& model = *Form->TreeFrame->Model();
    TVirtualStringTree* tree = Form->TreeFrame->Tree;
    const QPointer<TSQLEditFrame> editor = EditorAt(ExpandToOrders());
    ASSERT_FALSE(editor.isNull());
    Run(editor, QStringLiteral("SELECT id FROM orders"));
    const QString typed = QStringLiteral("SELECT name FROM customer");
    // SetSQL changes the text without running it, so the history still holds only the first
    // statement.
    editor->Editor->SetSQL(typed);

    ServerCommand(model.index(0, 0), Form->TreeFrame->miDisconnect);
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));
    ASSERT_FALSE(editor->Connected());
    // Switched off, and its text still within reach: selectable and copyable, not editable.
    QsciScintilla* text = editor->Editor->Editor;
    // Enabled but read-only: the text can be selected and copied, as the clipboard check shows.
    EXPECT_TRUE(text->isEnabled());
    EXPECT_TRUE(text->isReadOnly());
    text->setFocus();
    text->selectAll();
    text->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), typed);
    // Typing and F9 have no effect while disconnected. The text, the history and the session count
    // below are unchanged.
    TypeText(text, QStringLiteral("x"));
    PressF9(editor);
    // Double-clicking the history's first entry, "SELECT id FROM orders", does not replace the
    // text either.
    editor->HistoryFrame->View->setCurrentIndex(editor->HistoryFrame->View->model()->index(0, 0));
    editor->HistoryFrame->ViewDblClick();
    EXPECT_EQ(editor->Editor->SQL(), typed);
    EXPECT_EQ(History(editor), QStringList{"SELECT id FROM orders"});
    EXPECT_EQ(Server.Tds().ActiveConnections(), 0);

    // The user expands the server again: the editor takes up the database shown anew.
    Expand(tree, model.index(0, 0));
    const QModelIndex shop = Child(model, model.index(0, 0), QStringLiteral("shop"));
    const IDataItemPtr shopItem = static_cast<TDefaultViewItem*>(model.Node(shop)->ViewItem.get())->Data();
    ASSERT_TRUE(editor->Connected());
    EXPECT_EQ(editor->ServerItem(), As<IServerDataItem>(shopItem));
    EXPECT_EQ(editor->Properties(), As<IServerDataItem>(shopItem)->GetConnect());
    EXPECT_FALSE(text->isReadOnly());
    EXPECT_EQ(editor->Editor->SQL(), typed);
    // The grid still shows the four rows from before the disconnect until the next run.
    EXPECT_EQ(FirstColumn(editor).size(), 4) << "the last result stays";
    // F9 now runs the statement typed before the disconnect and puts it at the top of the history.
    PressF9(editor);
    EXPECT_EQ(FirstColumn(editor), QStringList({"Alder & Co", "Birchwood Ltd", "Cedar Supplies"}));
    EXPECT_EQ(History(editor), QStringList({typed, "SELECT id FROM orders"}));
    // It is the database's editor again: F4 there brings it to the front.
    const int tabs = Form->pgMain->count();
    EXPECT_EQ(EditorAt(shop), editor.data());
    EXPECT_EQ(Form->pgMain->count(), tabs);

    // The same database under another registered server is not its database.
    ServerCommand(model.index(0, 0), Form->TreeFrame->miDisconnect);
    ASSERT_FALSE(editor->Connected());
    AddServerElement(QStringLiteral("localhost,%1").arg(Server.Port()), QString::fromLatin1(TestLogin),
                     QString::fromLatin1(TestPassword));
    Bus->Publish(QStringLiteral("servers.change"));
    ASSERT_EQ(model.rowCount(), 2);
    // Expanding the second entry shows shop but does not reconnect the editor; only expanding its
    // own server's entry does.
    ASSERT_TRUE(Expand(tree, model.index(1, 0)));
    EXPECT_EQ(Captions(model, model.index(1, 0)), QStringList({"empty", "master", "shop"}));
    EXPECT_FALSE(editor->Connected());
    ASSERT_TRUE(Expand(tree, model.index(0, 0)));
    EXPECT_TRUE(editor->Connected());

    // Removed: no session of the server stays open, the editor's own included.
    ServerCommand(model.index(0, 0), Form->TreeFrame->miRemove);
    EXPECT_FALSE(editor->Connected());
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 1; })) << "the other server's";
    // Once the first entry is gone, the second one has moved to row 0.
    ServerCommand(model.index(0, 0), Form->TreeFrame->miRemove);
    EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
}

TEST_F(ServerMainTest, WhatAnEditorsStatementsChangeInTheirSessionLeavesTheTreeAndTheTablesTabAlone)
{
    AddShopServer();
    // Each case runs a statement that changes session state, then a check whose result shows that
    // state.
    const struct {
        const char* Typed;
        const char* Check;
        // For example, SET ROWCOUNT 2 cuts the check down to the ids 1001 and 1002.
        QStringList Seen; // by the check in the editor's session
    } cases[] = {
        {"USE empty", "SELECT DB_NAME()", {"empty"}},
        {"SET ROWCOUNT 2", "SELECT id FROM orders ORDER BY id", {"1001", "1002"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        // Each case gets a fresh window; the one before it was destroyed at the end of its
        // iteration.
        MakeWindow();
        TTreeModel& model = *Form->TreeFrame->Model();
        TVirtualStringTree* tree = Form->TreeFrame->Tree;
        // Only shop is expanded before the statements run, so everything below it is built after
        // the session has changed.
        const QModelIndex shop = ExpandPath(tree, {"shop"}).back();
        TSQLEditFrame* editor = EditorAt(shop);
        ASSERT_NE(editor, nullptr);
        Run(editor, QString::fromLatin1(c.Typed));
        Run(editor, QString::fromLatin1(c.Check));
        EXPECT_EQ(FirstColumn(editor), c.Seen);

        // The tree and the table's tab, built only now, show shop as it is.
        Expand(tree, shop);
        ASSERT_EQ(Captions(model, shop), QStringList({"Tables (3)", "Views (1)"}));
        const QModelIndex tables = Child(model, shop, QStringLiteral("Tables (3)"));
        Expand(tree, tables);
        DoubleClick(tree, Child(model, tables, QStringLiteral("orders")));
        auto* tab = qobject_cast<TActionFrame*>(CurrentFrame());
        ASSERT_NE(tab, nullptr);
        auto* data = tab->findChild<TTableDataFrame*>();
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->DataFrame->Data(), nullptr);
        // The table's tab shows all four rows despite ROWCOUNT 2 in the editor's session, and the
        // columns frame shows four columns.
        EXPECT_EQ(data->DataFrame->Data()->RecordCount(), 4);
        auto* columns = tab->findChild<TTableColumnsFrame*>();
        ASSERT_NE(columns, nullptr);
        EXPECT_EQ(columns->View->RootNodeCount(), 4);
        // The editor's session keeps what was typed.
        ASSERT_EQ(EditorAt(shop), editor);
        PressF9(editor);
        EXPECT_EQ(FirstColumn(editor), c.Seen);
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
        // Destroying the window must close every session before the next case starts.
        Form.reset();
        EXPECT_TRUE(WaitFor([&] { return Server.Tds().ActiveConnections() == 0; }));
    }
}

TEST_F(ServerMainTest, TheWindowIsTheServerWindowWithItsToolbarMenusAndFocusOnTheTree)
{
    AddShopServer();
    MakeWindow();
    // The window must be active before the focus check can hold.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    EXPECT_EQ(Form->objectName(), QStringLiteral("ServerMainForm"));
    EXPECT_EQ(QApplication::focusWidget(), Form->TreeFrame->Tree);
    EXPECT_EQ(Form->palette().color(QPalette::Window), QColor(152, 198, 254));

    EXPECT_EQ(Form->tbTree->iconSize(), QSize(24, 24));
    QStringList buttons;
    // Separators are listed as "-", so the order of the buttons and separators is compared
    // together.
    for (QAction* a : Form->tbTree->actions())
        buttons << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(buttons, QStringList({"Add", "Remove", "-", "Show all"}));
    // Each of the three buttons draws a 24 by 24 picture.
    for (QAction* a : {Form->bnServerAdd, Form->bnServerRemove, Form->bnServerShowAll})
        EXPECT_FALSE(a->icon().pixmap(24, 24).isNull());
    EXPECT_TRUE(Form->bnServerAdd->isEnabled());

    QStringList menus;
    for (QAction* a : Form->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"&Database", "SQL", "View", "Help"}));
    // Connect and Disconnect in the menu start disabled.
    EXPECT_FALSE(Form->miConnect->isEnabled());
    EXPECT_FALSE(Form->miDisconnect->isEnabled());
    EXPECT_EQ(Form->miEditor->shortcut(), QKeySequence(Qt::Key_F4));
    EXPECT_FALSE(Form->mnView->actions().isEmpty());
    EXPECT_EQ(Form->miExit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));

    // F4 on the window asks for an editor on the database above the focused node.
    const QModelIndex orders = ExpandToOrders();
    Form->TreeFrame->Tree->setCurrentIndex(orders);
    TBusRecorder requests({QStringLiteral("request.frame")});
    QTest::keyClick(Form->TreeFrame->Tree, Qt::Key_F4);
    ASSERT_EQ(requests.Subjects.size(), 1);
    EXPECT_EQ(requests.Payloads[0].toList().value(0).toString(), QStringLiteral("SQLEditor"));
    // The editor's tab opens with the keyboard in its editor, so typing goes on there.
    ASSERT_EQ(Form->pgMain->count(), 1);
    auto* editor = qobject_cast<TSQLEditFrame*>(Form->pgMain->Page(0)->Frame);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(editor->Editor->Editor));
}

TEST_F(ServerMainTest, DesktopSettingsAreWrittenOnCloseAndRestoredOnTheNextStart)
{
    // The first start: the default placement, the designed tree width, no ShowQuest.
    MakeWindow();
    const QSize screen = Form->screen()->size();
    const TFormBounds defaults = DefaultFormBounds(screen);
    // Reads the window's geometry into a TFormBounds so it can be compared with the stored bounds.
    const auto bounds = [this] {
        const QRect g = Form->geometry();
        return TFormBounds({g.x(), g.y(), g.width(), g.height()});
    };
    EXPECT_EQ(bounds(), defaults);
    // Checked only on an 800 by 800 screen, where the defaults are 100,100 with a size of 600 by
    // 600.
    if (screen == QSize(800, 800)) {
        EXPECT_EQ(defaults, TFormBounds({100, 100, 600, 600}));
    }
    EXPECT_EQ(Form->TreeWidth(), 185);
    EXPECT_FALSE(Form->bShowQuest);

    Form->setGeometry(40, 30, 700, 500);
    Form->SetTreeWidth(240);
    // Lets pending events run before the tree width is read back.
    QTest::qWait(0);
    EXPECT_EQ(Form->TreeWidth(), 240);
    Form->bShowQuest = true;
    // Alt+X is "Exit".
    QTest::keyClick(Form.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
    const QString text = QString::fromUtf8(Read(DesktopFile()));
    EXPECT_TRUE(text.contains(QStringLiteral("ShowQuest=\"True\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("tree=\"240\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<ServerMainForm"))) << text.toStdString();
    // The window is destroyed before the project data is reset.
    Form.reset();

    // The next start reads them back.
    Data.reset();
    StartProjectData();
    MakeWindow();
    EXPECT_EQ(bounds(), TFormBounds({40, 30, 700, 500}));
    EXPECT_EQ(Form->TreeWidth(), 240);
    EXPECT_TRUE(Form->bShowQuest);

    // A file that cannot be written is told; the window closes all the same.
    Form->close();
    Form.reset();
    // A directory in place of desktop.xml makes the write fail.
    ASSERT_TRUE(QFile::remove(DesktopFile()));
    ASSERT_TRUE(QDir().mkpath(DesktopFile()));
    MakeWindow();
    // close still returns true, so the window closes anyway, and exactly one message names the
    // file.
    EXPECT_TRUE(Form->close());
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].contains(QStringLiteral("desktop.xml"))) << Messages[0].toStdString();
}

TEST_F(ServerMainTest, AServerListEntryItCannotShowIsToldOnceAndHidesNoOther)
{
    // Added before the shop server, so the message below calls it entry 1.
    AddServerElement(QStringLiteral("other"), QStringLiteral("sa"), QString())
        ->SetValues("class", QStringLiteral("Oracle"));
    AddShopServer();
    // The list is saved and the project data restarted, so the window starts from the file.
    ProjectData->SaveServers();
    const QByteArray before = Read(ServersFile());
    Data.reset();
    StartProjectData();

    MakeWindow();
    // The message arrives later than the window's start. After it, a short wait gives any second
    // message time to appear.
    EXPECT_TRUE(WaitFor([&] { return !Messages.isEmpty(); }));
    QTest::qWait(20);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].contains(QStringLiteral("Server list entry 1 (\"other\") is not shown: its class "
                                                    "\"Oracle\" is not a server class the program knows.")))
        << Messages[0].toStdString();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    // Only the unknown entry is hidden; the shop server is still shown.
    ASSERT_EQ(Form->TreeFrame->Model()->rowCount(), 1);
    EXPECT_EQ(Form->TreeFrame->Model()->index(0, 0).data().toString(), Server.ServerName());
    // The window works; the file is not touched by looking at it.
    Form->hide();
    Form->show();
    QTest::qWait(20);
    EXPECT_EQ(Messages.size(), 1);
    Form->close();
    // Closing the window leaves servers.xml byte for byte as it was, with the Oracle entry still
    // in it.
    EXPECT_EQ(Read(ServersFile()), before);
}

TEST_F(ServerMainTest, Screenshots)
{
    // The first screenshot shows the window with no server.
    MakeWindow();
    Form->resize(1000, 640);
    QTest::qWait(20);
    ASSERT_TRUE(Form->TreeFrame->IsEmpty());
    EXPECT_FALSE(SaveScreenshot(Form.get(), QStringLiteral("main-empty.png")).isEmpty());
    Form->close();
    Form.reset();

    // The second shows the shop server, the table's tab and a test editor opened through the bus.
    AddShopServer();
    MakeWindow();
    Form->resize(1000, 640);
    Form->SetTreeWidth(260);
    QModelIndex orders = ExpandToOrders();
    // The double click opens the tab and closes the node again; it is opened once more.
    DoubleClick(Form->TreeFrame->Tree, orders);
    orders = ExpandToOrders();
    Form->TreeFrame->Tree->setCurrentIndex(orders);
    const IDataItemPtr table =
        static_cast<TDefaultViewItem*>(Form->TreeFrame->Model()->Node(orders)->ViewItem.get())->Data();
    Bus->Publish(QStringLiteral("request.frame"),
                 QVariantList{QStringLiteral("TestEditor"), ObjectToVariant(table), QVariant()});
    // The table's tab is made current for the picture.
    Form->pgMain->setCurrentIndex(0);
    QTest::qWait(20);
    EXPECT_EQ(Form->pgMain->count(), 2);
    EXPECT_FALSE(SaveScreenshot(Form.get(), QStringLiteral("main-window.png")).isEmpty());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

} // namespace
