// The object tab: its pages built from the scheme's actions, nested tab controls, the object it shows,
// the assertions, and what stays when a page fails while the tab is being built.
#include "ObjectTabTestSupport.h"
#include "WindowTestSupport.h"

#include "Main.h"
#include "cmTableFrame.h"
#include "dmProject.h"
#include "frTableData.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QTabBar>

using namespace objtab;

namespace {

// A page that records what it finds when the tab builder initialises it, and fails on request.
class TProbePage : public TCommonTableFrame {
public:
    using TCommonTableFrame::TCommonTableFrame;

    void Init() override
    {
        Owner = OwnerFrame();
        PaintingAtInit = Owner->updatesEnabled();
        NameAtInit = TableName();
        PropertiesAtInit = Properties();
        if (FailInit)
            throw Exception(QStringLiteral("probe init failed"));
    }
    void DoRefresh() override { ++Refreshes; }

    static inline bool FailInit = false;
    TActionFrame* Owner = nullptr;
    bool PaintingAtInit = true;
    QString NameAtInit;
    TDBConnectProperties* PropertiesAtInit = nullptr;
    int Refreshes = 0;
};

class ActionFrameTest : public TObjectTabTest {
protected:
    ActionFrameTest() { RegisterNamedClass(QStringLiteral("Probe"), TableFrameClassOf<TProbePage>()); }

    static QStringList TabTexts(const QTabWidget* Tabs)
    {
        QStringList texts;
        for (int i = 0; i < Tabs->count(); ++i)
            texts << Tabs->tabText(i);
        return texts;
    }
    static TActionFrame::TPageItem* Item(const QTabWidget* Tabs, int Index)
    {
        return qobject_cast<TActionFrame::TPageItem*>(Tabs->widget(Index));
    }
    // The tab control on a page's sheet; none when the page has no pages of its own.
    static QTabWidget* Nested(const TActionFrame::TPageItem* Item)
    {
        return Item->findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
    }
    static QString AssertionOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const EAssertionFailed& e) {
            return e.AssertMessage();
        }
        return QStringLiteral("<no assertion>");
    }
};

TEST_F(ActionFrameTest, BuildsNestedPagesAlternatingTopAndBottom)
{
    SetActions(R"(<actions>
  <action name="Probe">
    <page name="Probe" caption="First" />
    <page name="@group" caption="Group">
      <page name="TableColumns" caption="Columns" />
      <page name="@inner" caption="Inner">
        <page name="Probe" caption="Deep" />
      </page>
      <page name="TableIndexes" caption="Indexes" />
    </page>
    <note name="Probe" caption="not a page" />
  </action>
  <action name="PROBE"><page name="Probe" caption="Second action" /></action>
</actions>)");
    const IDataItemPtr table = Table(QStringLiteral("order line"));
    TxmlNode scheme;
    scheme.SetValues("action", QStringLiteral("pRoBe")); // letter case does not matter
    TActionFrame* frame = AddTab();
    frame->Open(table, &scheme);

    EXPECT_EQ(frame->ObjectName(), QStringLiteral("order line"));
    EXPECT_EQ(Tabs.tabText(0), QStringLiteral("order line"));
    EXPECT_FALSE(Tabs.tabIcon(0).isNull()); // the table's own picture
    EXPECT_EQ(frame->Properties(), As<IServerProvider>(table)->Server()->GetConnect());
    EXPECT_TRUE(frame->updatesEnabled());

    QTabWidget* top = frame->Pages();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->tabPosition(), QTabWidget::North);
    EXPECT_EQ(TabTexts(top), QStringList({"First", "Group"}));
    TxmlNode* action = Data->XML()->FindNode("actions")->Nodes(0);
    EXPECT_EQ(Item(top, 0)->Node, action->Nodes(0));
    EXPECT_EQ(Item(top, 1)->Node, action->Nodes(1));
    EXPECT_EQ(Item(top, 1)->Frame, nullptr); // a group has no frame of its own
    EXPECT_EQ(Nested(Item(top, 0)), nullptr);

    QTabWidget* second = Nested(Item(top, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tabPosition(), QTabWidget::South);
    EXPECT_EQ(TabTexts(second), QStringList({"Columns", "Inner", "Indexes"}));
    QTabWidget* third = Nested(Item(second, 1));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->tabPosition(), QTabWidget::North);
    EXPECT_EQ(TabTexts(third), QStringList({"Deep"}));

    // Each page was placed inside the tab before it was prepared, with painting held, and refreshed once.
    for (TProbePage* page :
         {dynamic_cast<TProbePage*>(Item(top, 0)->Frame), dynamic_cast<TProbePage*>(Item(third, 0)->Frame)}) {
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Owner, frame);
        EXPECT_FALSE(page->PaintingAtInit);
        EXPECT_EQ(page->NameAtInit, QStringLiteral("order line"));
        EXPECT_EQ(page->PropertiesAtInit, frame->Properties());
        EXPECT_EQ(page->Refreshes, 1);
    }
    // Painting resumed everywhere, also in the grids' headers that were fitted while it was held.
    for (const QWidget* w : frame->findChildren<QWidget*>())
        EXPECT_TRUE(w->updatesEnabled()) << w->metaObject()->className();
    // The real pages of the group loaded their data while the tab opened.
    EXPECT_GT(Page<TCommonTableGridFrame>(frame, QStringLiteral("Columns"))->View->RootNodeCount(), 0);
    EXPECT_GT(Page<TCommonTableGridFrame>(frame, QStringLiteral("Indexes"))->View->RootNodeCount(), 0);
}

TEST_F(ActionFrameTest, AColumnOpensItsTablesTabWithItsOwnPicture)
{
    SetActions(R"(<actions><action name="table"><page name="Probe" caption="P" /></action></actions>)");
    const IDataItemPtr table = Table(QStringLiteral("order line"));
    const IDataItemPtr column =
        Child(table, QStringLiteral("column"), QStringLiteral("qty: int Quantity ordered"));
    TActionFrame* frame = AddTab();
    frame->Open(column, SchemeNode(QStringLiteral("table")));
    EXPECT_EQ(frame->ObjectName(), QStringLiteral("order line"));
    EXPECT_EQ(Tabs.tabText(0), QStringLiteral("order line"));
    EXPECT_EQ(frame->ImageName(), QStringLiteral("field_numeric"));

    // The tab shows the table for the table, its column and its indexes, and for nothing else; names
    // compare with case.
    EXPECT_TRUE(frame->Accept(table, nullptr));
    EXPECT_TRUE(frame->Accept(column, nullptr));
    EXPECT_TRUE(frame->Accept(Child(table, QStringLiteral("index"), QStringLiteral("IX_price")), nullptr));
    EXPECT_FALSE(frame->Accept(Table(QStringLiteral("customer")), nullptr));
    auto upper = std::make_shared<TTableDataItem>(Shop());
    upper->SetText(QStringLiteral("ORDER LINE"));
    EXPECT_FALSE(frame->Accept(upper, nullptr));
    EXPECT_FALSE(frame->Accept(Shop(), nullptr)); // its object is the server, not this table

    // A database opens the tab of its server.
    TActionFrame* server = AddTab();
    server->Open(Shop(), SchemeNode(QStringLiteral("table")));
    EXPECT_EQ(server->ObjectName(), Server.ServerName());
}

TEST_F(ActionFrameTest, Assertions)
{
    const IDataItemPtr table = Table(QStringLiteral("customer"));
    // No action of the node's name, then no actions section at all: nothing is built.
    SetActions(R"(<actions><action name="view"><page name="Probe" caption="P" /></action></actions>)");
    TActionFrame* frame = AddTab();
    EXPECT_EQ(AssertionOf([&] { frame->Open(table, SchemeNode(QStringLiteral("table"))); }),
              QStringLiteral("Action table not defined"));
    EXPECT_EQ(frame->Pages(), nullptr);
    Data->XML()->Delete(Data->XML()->FindNode("actions"));
    EXPECT_EQ(AssertionOf([&] { AddTab()->Open(table, SchemeNode(QStringLiteral("table"))); }),
              QStringLiteral("Action table not defined"));

    // A page name that no page class is registered under (names of other kinds of class included): the
    // tabs before it stay, painting resumes.
    for (const QString& name : {QString(), QStringLiteral("NoSuchPage"), QStringLiteral("ObjectAction"),
                                QStringLiteral("table"), QStringLiteral("mssql")}) {
        SCOPED_TRACE(name.toStdString());
        SetActions(QStringLiteral(R"(<actions><action name="table">
  <page name="Probe" caption="Before" /><page name="%1" caption="Bad" /><page name="Probe" caption="After" />
</action></actions>)")
                       .arg(name)
                       .toUtf8());
        TActionFrame* f = AddTab();
        EXPECT_EQ(AssertionOf([&] { f->Open(table, SchemeNode(QStringLiteral("table"))); }),
                  QStringLiteral("Frame for page ") + name + QStringLiteral(" not found"));
        ASSERT_NE(f->Pages(), nullptr);
        EXPECT_EQ(TabTexts(f->Pages()), QStringList({"Before", "Bad"}));
        EXPECT_NE(Item(f->Pages(), 0)->Frame, nullptr);
        EXPECT_EQ(Item(f->Pages(), 1)->Frame, nullptr);
        EXPECT_TRUE(f->updatesEnabled());
    }

    // An action without pages gives an empty tab strip.
    SetActions(R"(<actions><action name="table" /></actions>)");
    TActionFrame* empty = AddTab();
    empty->Open(table, SchemeNode(QStringLiteral("table")));
    ASSERT_NE(empty->Pages(), nullptr);
    EXPECT_EQ(empty->Pages()->count(), 0);

    // An item with a connection but nothing above it that a tab could show.
    struct TLooseItem : TDataItem, IServerProvider {
        explicit TLooseItem(IServerDataItemPtr AServer) : TDataItem(nullptr), FServer(std::move(AServer)) {}
        QString Caption() const override { return QStringLiteral("loose"); }
        QString ImageName() const override { return QString(); }
        IServerDataItemPtr Server() override { return FServer; }
        IServerDataItemPtr FServer;
    };
    SetActions(R"(<actions><action name="table"><page name="Probe" caption="P" /></action></actions>)");
    auto loose = std::make_shared<TLooseItem>(As<IServerDataItem>(ServerItem()));
    EXPECT_EQ(AssertionOf([&] { AddTab()->Open(loose, SchemeNode(QStringLiteral("table"))); }),
              QStringLiteral("Object item not found"));

    // A page outside an object tab has no connection to ask.
    auto* cls = ClassManager->GetClassOf<TCommonTableFrame, QWidget*>(QStringLiteral("TableColumns"));
    ASSERT_NE(cls, nullptr);
    QWidget outside;
    std::unique_ptr<TCommonTableFrame> page = cls->Create(&outside);
    EXPECT_EQ(AssertionOf([&] { page->Properties(); }), QStringLiteral("Owner frame is invalid"));
    EXPECT_EQ(AssertionOf([&] { page->DoRefresh(); }), QStringLiteral("Owner frame is invalid"));
}

TEST_F(ActionFrameTest, APageFoundInATabKeepsItsOwner)
{
    SetActions(R"(<actions><action name="table"><page name="Probe" caption="P" /></action></actions>)");
    TActionFrame* frame = OpenTab(Table(QStringLiteral("customer")), QStringLiteral("table"));
    TCommonTableFrame* page = Item(frame->Pages(), 0)->Frame;
    QWidget elsewhere;
    page->setParent(&elsewhere); // found once, kept: the page still knows its tab
    EXPECT_EQ(page->TableName(), QStringLiteral("customer"));
    EXPECT_EQ(page->OwnerFrame(), frame);
    page->setParent(nullptr);
    delete page;
}

TEST_F(ActionFrameTest, AFailingPageEndsTheBuildAndThePagesBeforeItStay)
{
    SetActions(R"(<actions><action name="table">
  <page name="TableColumns" caption="Columns" />
  <page name="TableForeignKeys" caption="Foreign keys" />
  <page name="TableIndexes" caption="Indexes" />
</action></actions>)");
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "FROM sys.foreign_keys";
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);

    TActionFrame* frame = AddTab();
    try {
        frame->Open(Table(QStringLiteral("order line")), SchemeNode(QStringLiteral("table")));
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("The SELECT permission was denied."))) << e.what();
    }
    EXPECT_TRUE(frame->updatesEnabled());
    EXPECT_EQ(TabTexts(frame->Pages()), QStringList({"Columns", "Foreign keys"}));
    EXPECT_EQ(Page<TCommonTableGridFrame>(frame, QStringLiteral("Columns"))->View->RootNodeCount(), 5);
    auto* keys = Page<TCommonTableGridFrame>(frame, QStringLiteral("Foreign keys"));
    EXPECT_EQ(keys->View->RootNodeCount(), 0);

    // Once the server answers again the failed page loads.
    Server.Tds().ClearFaults();
    keys->DoRefresh();
    EXPECT_EQ(keys->View->RootNodeCount(), 1);

    // A table dropped after the tree listed it: the server's message, nothing built.
    const IDataItemPtr customer = Table(QStringLiteral("customer"));
    Server.Run("shop", "DROP TABLE [dbo].[order line]\nGO\nDROP TABLE [dbo].[customer]");
    TActionFrame* dropped = AddTab();
    try {
        dropped->Open(customer, SchemeNode(QStringLiteral("table")));
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid object name 'customer'."));
    }
    EXPECT_EQ(TabTexts(dropped->Pages()), QStringList({"Columns"}));
}

TEST_F(ActionFrameTest, AnErrorInInitAlsoEndsTheBuild)
{
    SetActions(R"(<actions><action name="table">
  <page name="Probe" caption="One" /><page name="@g" caption="Group"><page name="Probe" caption="Two" /></page>
  <page name="Probe" caption="Three" />
</action></actions>)");
    TActionFrame* frame = AddTab();
    frame->Open(Table(QStringLiteral("customer")), SchemeNode(QStringLiteral("table")));
    EXPECT_EQ(TabTexts(frame->Pages()), QStringList({"One", "Group", "Three"}));

    TProbePage::FailInit = true;
    TActionFrame* failing = AddTab();
    EXPECT_THROW(failing->Open(Table(QStringLiteral("customer")), SchemeNode(QStringLiteral("table"))),
                 Exception);
    TProbePage::FailInit = false;
    EXPECT_EQ(TabTexts(failing->Pages()), QStringList({"One"}));
    EXPECT_EQ(dynamic_cast<TProbePage*>(Item(failing->Pages(), 0)->Frame)->Refreshes, 0);
    EXPECT_TRUE(failing->updatesEnabled());
}

} // namespace

namespace {

// The object tab in the program's main window, opened from its tree as the user does it.

class MainWindowObjectTabTest : public TObjectTabTest {
protected:
    MainWindowObjectTabTest()
    {
        // An SQL editor tab is asked for when a server connects; a simple one stands in for it here.
        windowtest::RegisterFrame<windowtest::TEditorFrame>(QStringLiteral("SQLEditor"));
        Window = std::make_unique<TMainForm>();
        Window->resize(1200, 760);
        Window->show();
    }
    ~MainWindowObjectTabTest() override { Window.reset(); }

    // Expands the path of captions from the server node down and answers the last node.
    template <size_t N> QModelIndex Node(const QString (&Path)[N])
    {
        return windowtest::ExpandPath(Window->TreeFrame->Tree, Path).back();
    }
    // The object tab frames of the window's tabs, in tab order.
    std::vector<TActionFrame*> ObjectTabs() const
    {
        std::vector<TActionFrame*> frames;
        for (int i = 0; i < Window->pgMain->count(); ++i)
            if (auto* frame = qobject_cast<TActionFrame*>(Window->pgMain->Page(i)->Frame))
                frames.push_back(frame);
        return frames;
    }

    std::unique_ptr<TMainForm> Window;
};

TEST_F(MainWindowObjectTabTest, DoubleClickedTablesAndViewsOpenTheirTabsOnce)
{
    const int editors = Window->pgMain->count(); // the server's SQL editor, once it connected
    const QModelIndex table = Node({"shop", "Tables (6)", "order line"});
    windowtest::DoubleClick(Window->TreeFrame->Tree, table);
    ASSERT_EQ(ObjectTabs().size(), 1u);
    TActionFrame* frame = ObjectTabs()[0];
    EXPECT_EQ(Window->pgMain->currentWidget(), frame->parentWidget());
    EXPECT_EQ(Window->pgMain->tabText(Window->pgMain->currentIndex()), QStringLiteral("order line"));
    EXPECT_EQ(Page<TCommonTableGridFrame>(frame, QStringLiteral("Columns"))->View->RootNodeCount(), 5);
    EXPECT_EQ(Page<TCommonTableGridFrame>(frame, QStringLiteral("Triggers"))->View->RootNodeCount(), 2);

    const QModelIndex view = Node({"shop", "Views (1)", "big orders"});
    windowtest::DoubleClick(Window->TreeFrame->Tree, view);
    ASSERT_EQ(ObjectTabs().size(), 2u);
    EXPECT_EQ(ObjectTabs()[1]->ObjectName(), QStringLiteral("big orders"));
    EXPECT_EQ(Page<TCommonTableGridFrame>(ObjectTabs()[1], QStringLiteral("Columns"))->View->RootNodeCount(),
              3);

    // The table again: its tab comes to the front, no new one.
    windowtest::DoubleClick(Window->TreeFrame->Tree, Node({"shop", "Tables (6)", "order line"}));
    EXPECT_EQ(ObjectTabs().size(), 2u);
    EXPECT_EQ(Window->pgMain->count(), editors + 2);
    EXPECT_EQ(Window->pgMain->currentWidget(), frame->parentWidget());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();

    windowtest::DoubleClick(Window->TreeFrame->Tree, Node({"shop", "Tables (6)", "customer"}));
    ASSERT_EQ(ObjectTabs().size(), 3u);
    QApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(Window.get(), QStringLiteral("object-tab-window.png")).isEmpty());

    // Disconnecting the server closes its object tabs.
    windowtest::RightClick(Window->TreeFrame->Tree, Window->TreeFrame->Model()->index(0, 0));
    Window->TreeFrame->miDisconnect->trigger();
    EXPECT_TRUE(windowtest::WaitFor([&] { return ObjectTabs().empty(); }));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// A name as an attribute value of the scheme, line breaks kept.
QByteArray XmlAttribute(const QString& Text)
{
    QString value = Text.toHtmlEscaped();
    value.replace(u'\r', QStringLiteral("&#13;")).replace(u'\n', QStringLiteral("&#10;"));
    return value.toUtf8();
}

// A table's name on its tab, on its row of the tree and a page's caption from the scheme read as they stand:
// "&" marks no shortcut letter, markup is text, and a line break shows as a mark in the one line.
TEST_F(MainWindowObjectTabTest, TabsReadNamesAndPageCaptionsAsTheyStand)
{
    const QString arrow(QChar(0x21B5));
    const struct {
        QString Name;
        QString TabText; // what the tab holds
        QString Shown;   // what the tab reads
        int Mnemonic;    // the letter the name would have taken as a shortcut; 0 for none
    } cases[] = {
        {"P&L", "P&&L", "P&L", Qt::Key_L},
        {"A&&B", "A&&&&B", "A&&B", 0},
        {"<b>x</b>", "<b>x</b>", "<b>x</b>", 0},
        {"line\nbreak", "line" + arrow + "break", "line" + arrow + "break", 0},
        {"two\r\nlines", "two" + arrow + "lines", "two" + arrow + "lines", 0},
    };
    std::string tables;
    for (const auto& c : cases)
        tables += "CREATE TABLE [dbo].[" + c.Name.toStdString() + "] ([x] int NULL)\nGO\n";
    Server.Run("shop", tables);
    const QString folder = QStringLiteral("Tables (%1)").arg(6 + int(std::size(cases)));

    QTabWidget* main = Window->pgMain;
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        SetActions("<actions><action name=\"table\"><page name=\"TableColumns\" caption=\"" +
                   XmlAttribute(c.Name) + "\" /></action></actions>");
        // The tree's row reads the name as the tab does, a line break marked in its one line.
        const QModelIndex row = Node({"shop", folder, c.Shown});
        windowtest::DoubleClick(Window->TreeFrame->Tree, row);
        ASSERT_FALSE(ObjectTabs().empty());
        // The copy key on the tree's row copies the name as it stands.
        Window->TreeFrame->Tree->setCurrentIndex(row);
        Window->TreeFrame->Tree->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(Window->TreeFrame->Tree, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c.Name);
        TActionFrame* frame = ObjectTabs().back();
        const int index = main->indexOf(frame->parentWidget());
        ASSERT_EQ(main->currentIndex(), index);
        EXPECT_EQ(frame->Caption(), c.Name);
        EXPECT_EQ(main->tabText(index), c.TabText);
        EXPECT_EQ(ShownTabText(main->tabBar(), index), c.Shown);
        ASSERT_NE(frame->Pages(), nullptr);
        EXPECT_EQ(frame->Pages()->tabText(0), c.TabText);
        EXPECT_EQ(ShownTabText(frame->Pages()->tabBar(), 0), c.Shown);
        auto* columns = Page<TCommonTableGridFrame>(frame, c.TabText);
        EXPECT_NE(columns, nullptr);
        if (columns) {
            EXPECT_EQ(columns->View->RootNodeCount(), 1); // the page found the table by its name
        }
    }
    // Alt and the letter after an "&" do not bring the name's tab to the front.
    ASSERT_EQ(ObjectTabs().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].Mnemonic)
            continue;
        SCOPED_TRACE(cases[i].Name.toStdString());
        const int other = main->indexOf(ObjectTabs()[(i + 1) % std::size(cases)]->parentWidget());
        main->setCurrentIndex(other);
        QTest::keyClick(main->tabBar(), Qt::Key(cases[i].Mnemonic), Qt::AltModifier);
        EXPECT_EQ(main->currentIndex(), other);
    }
    QApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(Window.get(), QStringLiteral("object-tab-names.png")).isEmpty());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(MainWindowObjectTabTest, AFailingTabShowsTheErrorAndKeepsWhatItBuilt)
{
    const QModelIndex table = Node({"shop", "Tables (6)", "hundred"});
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "count_big";
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);
    windowtest::DoubleClick(Window->TreeFrame->Tree, table);
    EXPECT_EQ(Errors, QStringList({"The SELECT permission was denied."}));
    ASSERT_EQ(ObjectTabs().size(), 1u);
    EXPECT_EQ(ObjectTabs()[0]->Pages()->count(), 1); // the data page, which could not count the rows

    // Later, the same page loads.
    Server.Tds().ClearFaults();
    auto* data = Page<TTableDataFrame>(ObjectTabs()[0], QStringLiteral("Data"));
    ASSERT_NE(data, nullptr);
    data->miRefresh->trigger();
    EXPECT_EQ(data->liCount->text(), QStringLiteral("1 - 100 / 100"));
    EXPECT_EQ(Errors.size(), 1);
}

} // namespace
