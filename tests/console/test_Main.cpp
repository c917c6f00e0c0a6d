// The main window's tabs: their colours and painting, which request opens a tab and which re-activates
// one, what a failing frame leaves, the empty state, and the tabs that go with a dropped connection.
#include "WindowTestSupport.h"

#include "Main.h"
#include "dmProject.h"

#include <QStackedLayout>
#include <QTabBar>

using namespace windowtest;

namespace {

// The last two cases are the colours a tab gets for hue 200 (see the colour test below). 0.7 * 255
// = 178.5 also lands on the even 178.
TEST(HSLToRGB, ConvertsWrapsClampsAndRoundsHalvesToEven)
{
    struct Case {
        double h, s, l;
        TColor expected;
    };
    const Case cases[] = {
        {0, 1, 0.5, RGB(255, 0, 0)},
        {1.0 / 3, 1, 0.5, RGB(0, 255, 0)},
        {2.0 / 3, 1, 0.5, RGB(0, 0, 255)},
        {-0.5, 1, 0.5, RGB(0, 255, 255)}, // the hue wraps once at either end
        {1.5, 1, 0.5, RGB(0, 255, 255)},
        {0, 2, 1.2, RGB(255, 255, 255)}, // saturation and lightness are clamped
        {0, 0, 0.3, RGB(76, 76, 76)},    // 76.5: the even neighbour
        {0.4, 0, 0.7, RGB(178, 178, 178)},
        {0.5, 1, 0.25, RGB(0, 127, 128)},
        {200.0 / 360, 0.9, 0.97, RGB(240, 250, 254)}, // a tab's top and bottom colours
        {200.0 / 360, 0.9, 0.97 - 0.2, RGB(144, 214, 249)},
    };
    // Streaming h, s and l names the failing row, since the loop alone would not.
    for (const Case& c : cases)
        EXPECT_EQ(HSLToRGB(c.h, c.s, c.l), c.expected) << c.h << " " << c.s << " " << c.l;
}

// PickTabHue redraws while the plain difference to the previous hue is at most 80. So 10 and 359
// count as 349 apart, not as 11 around the circle.
TEST(TabHue, IsDrawnAgainWhileWithinEightyDegreesOfThePreviousAsAPlainDifference)
{
    struct Case {
        std::optional<double> previous;
        std::vector<int> draws;
        int expected;
    };
    const Case cases[] = {
        {std::nullopt, {5}, 5},      // the first tab takes any hue
        {10, {359}, 359},            // not measured around the circle
        {100, {180, 20, 181}, 181},  // 80 away is too close, 81 is enough
        {200, {120, 280, 119}, 119}, // on both sides
        {300.4, {221, 220}, 220},    // 79.4 away, then 80.4
    };
    // next counts the draws taken; comparing it with draws.size() proves each listed draw was used
    // and no extra one, and at() throws on a draw beyond the list.
    for (const Case& c : cases) {
        size_t next = 0;
        const int hue = PickTabHue(c.previous, [&] { return c.draws.at(next++); });
        EXPECT_EQ(hue, c.expected);
        EXPECT_EQ(next, c.draws.size());
    }
}

// A frame that records how the window treats it; its acceptance is set by the test.
class TProbeFrame : public TCommonFrame {
public:
    using TCommonFrame::TCommonFrame;
    // The window reuses a tab only if its frame accepts the item, so this decides reuse: by
    // default only the item the frame opened, with AcceptAll any item.
    bool Accept(const IDataItemPtr& DataItem, TxmlNode*) override { return AcceptAll || DataItem == Item; }
    void Open(const IDataItemPtr& DataItem, TxmlNode* Scheme) override
    {
        // Throwing here leaves the base Open uncalled and Item unset.
        if (FailBeforeOpen)
            throw Exception(QStringLiteral("Cannot show this"));
        TCommonFrame::Open(DataItem, Scheme);
        Item = DataItem;
        SetCaption(DataItem->Caption());
        // Throwing here comes after the base Open, the item and the caption are all set.
        if (FailAfterOpen)
            throw Exception(QStringLiteral("Only partly built"));
    }
    // Each value is appended in order, so a test reads the latest from the end of the list.
    void SetActive(bool Value) override { ActiveCalls << Value; }

    IDataItemPtr Item;
    QList<bool> ActiveCalls;
    // These flags are static, so they are shared by every probe and outlive a test; the fixture
    // constructor resets them.
    static inline bool AcceptAll = false;
    static inline bool FailBeforeOpen = false;
    static inline bool FailAfterOpen = false;
};

// It is registered under its own name; the reuse test shows that a request for it opens a new tab
// beside an accepting Probe tab.
class TProbeDescendant : public TProbeFrame {
public:
    using TProbeFrame::TProbeFrame;
};

// An item of no server at all.
class TLooseItem : public TDataItem {
public:
    // With a null server, a Probe request for it is reported as "Interface not supported" and
    // leaves no tab.
    TLooseItem() : TDataItem(nullptr) {}
    QString Caption() const override { return QStringLiteral("loose"); }
    QString ImageName() const override { return QStringLiteral("table"); }
};

class MainTest : public TShopTest {
protected:
    // Both probe classes are registered by name before any request, so "Probe" and
    // "ProbeDescendant" resolve.
    MainTest()
    {
        RegisterFrame<TProbeFrame>(QStringLiteral("Probe"));
        RegisterFrame<TProbeDescendant>(QStringLiteral("ProbeDescendant"));
        TProbeFrame::AcceptAll = false;
        TProbeFrame::FailBeforeOpen = false;
        TProbeFrame::FailAfterOpen = false;
    }

    // The window is built separately, so that tests can call AddShopServer first; it is shown
    // because later checks read isVisible.
    void MakeWindow()
    {
        Form = std::make_unique<TMainForm>();
        Form->show();
    }

    // The window expects a list of frame name, item and scheme; publishing a bare string instead
    // is reported as "Data must be array".
    static void Request(const QString& Frame, const IDataItemPtr& Item, TxmlNode* Scheme = nullptr)
    {
        Bus->Publish(QStringLiteral("request.frame"),
                     QVariantList{Frame, ObjectToVariant(Item), ObjectToVariant(Scheme)});
    }

    TProbeFrame* Probe(int Index) const
    {
        // The cast gives null for a frame that is not a probe, such as the editor frame.
        return dynamic_cast<TProbeFrame*>(Form->pgMain->Page(Index)->Frame);
    }

    // The data items of the tree's nodes: the server, and the database "shop" below it.
    IDataItemPtr ServerItem() const
    {
        // Row 0 at the top is the server node that AddShopServer adds.
        return static_cast<TDefaultViewItem*>(
                   Form->TreeFrame->Model()->Node(Form->TreeFrame->Model()->index(0, 0))->ViewItem.get())
            ->Data();
    }
    IDataItemPtr ShopItem()
    {
        TTreeModel& model = *Form->TreeFrame->Model();
        const QModelIndex server = model.index(0, 0);
        // The server node is expanded first so that its "shop" child is in the model for Child to
        // find.
        Expand(Form->TreeFrame->Tree, server);
        const QModelIndex shop = Child(model, server, QStringLiteral("shop"));
        return static_cast<TDefaultViewItem*>(model.Node(shop)->ViewItem.get())->Data();
    }

    // The fixture owns the window, so it is destroyed after each test.
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainTest, ARequestReactivatesTheFirstTabOfExactlyThatClassAndConnectionThatAcceptsIt)
{
    AddShopServer();
    MakeWindow();
    const IDataItemPtr server = ServerItem();
    const IDataItemPtr shop = ShopItem(); // a connection of its own: a copy of the server's
    const IDataItemPtr other = std::make_shared<TTableDataItem>(shop);
    struct Step {
        const char* what;
        QString frame;
        IDataItemPtr item;
        bool acceptAll;
        int tabs;
        int current;
    };
    // The steps trace one sequence of requests. Server opens tab 0; shop has its own connection,
    // so tab 1. Server again is accepted by tab 0. The descendant class needs exact class, so tab
    // 2. Other is refused by tab 1, so tab 3. With AcceptAll, tabs 1 and 3 share shop's connection
    // and tab 1 comes first, while tab 0 accepts but has the server's connection. "PROBE" reaches
    // tab 0.
    const Step steps[] = {
        {"a new tab", "Probe", server, false, 1, 0},
        {"the database's copy of the connection", "Probe", shop, false, 2, 1},
        {"the same item again", "Probe", server, false, 2, 0},
        {"a descendant class", "ProbeDescendant", server, false, 3, 2},
        {"not accepted", "Probe", other, false, 4, 3},
        {"the first accepting tab wins", "Probe", other, true, 4, 1},
        {"the name without regard to case", "PROBE", server, false, 4, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        TProbeFrame::AcceptAll = s.acceptAll;
        Request(s.frame, s.item);
        EXPECT_EQ(Form->pgMain->count(), s.tabs);
        EXPECT_EQ(Form->pgMain->currentIndex(), s.current);
    }
    // Properties holds the frame's connection, which proves the two tabs hold distinct
    // connections.
    EXPECT_EQ(Probe(0)->Properties(), As<IServerDataItem>(server)->GetConnect());
    EXPECT_EQ(Probe(1)->Properties(), As<IServerDataItem>(shop)->GetConnect());
    EXPECT_NE(Probe(0)->Properties(), Probe(1)->Properties());
    // The caption comes from the item through SetCaption in Open.
    EXPECT_EQ(Form->pgMain->tabText(1), QStringLiteral("shop"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

// A caption given with the page is the frame's, and its tab shows it as it stands.
TEST_F(MainTest, APageAddedWithACaptionReadsItAsItStands)
{
    MakeWindow();
    const auto* cls = ClassManager->GetClassOf<TCommonFrame, QWidget*>(QStringLiteral("Probe"));
    ASSERT_NE(cls, nullptr);
    TCommonFrame* frame = Form->AddPage(cls, QStringLiteral("P&L"));
    const int index = Form->pgMain->indexOf(frame->parentWidget());
    EXPECT_EQ(Form->pgMain->currentIndex(), index);
    EXPECT_EQ(frame->Caption(), QStringLiteral("P&L"));
    // The tab text doubles the ampersand so Qt shows it literally instead of taking it as a
    // shortcut mnemonic; ShownTabText gives what is drawn.
    EXPECT_EQ(Form->pgMain->tabText(index), QStringLiteral("P&&L"));
    EXPECT_EQ(ShownTabText(Form->pgMain->tabBar(), index), QStringLiteral("P&L"));
}

TEST_F(MainTest, MalformedRequestsAndFailingFramesAreReportedAndLeaveNoBrokenTab)
{
    AddShopServer();
    MakeWindow();
    // This payload is a bare string, not the list Request builds.
    Bus->Publish(QStringLiteral("request.frame"), QStringLiteral("Probe"));
    Request(QStringLiteral("Nope"), ServerItem());
    ASSERT_EQ(Errors.size(), 2);
    // startsWith allows further detail after the message.
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Data must be array"))) << Errors[0].toStdString();
    EXPECT_TRUE(Errors[1].startsWith(QStringLiteral("Frame not found: Nope"))) << Errors[1].toStdString();

    // A frame that never got its connection goes again; one that did stays with what it built.
    Errors.clear();
    Request(QStringLiteral("Probe"), std::make_shared<TLooseItem>());
    TProbeFrame::FailBeforeOpen = true;
    Request(QStringLiteral("Probe"), ServerItem());
    TProbeFrame::FailBeforeOpen = false;
    TProbeFrame::FailAfterOpen = true;
    Request(QStringLiteral("Probe"), ServerItem());
    ASSERT_EQ(Errors.size(), 3);
    EXPECT_EQ(Errors[0], QStringLiteral("Interface not supported"));
    EXPECT_EQ(Errors[1], QStringLiteral("Cannot show this"));
    EXPECT_EQ(Errors[2], QStringLiteral("Only partly built"));
    // Processing deferred deletions makes any page scheduled for deletion go before the tabs are
    // counted. Only the frame that failed after its base Open is left, captioned with the server's
    // name.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Form->pgMain->count(), 1);
    EXPECT_EQ(Form->pgMain->tabText(0), Server.ServerName());
    // A remaining tab means no empty picture.
    EXPECT_EQ(Form->FEmptyImage, nullptr);
}

TEST_F(MainTest, ClosingTheLastTabShowsTheEmptyPictureAndOpeningOneFreesIt)
{
    AddShopServer();
    MakeWindow();
    ASSERT_NE(Form->FEmptyImage, nullptr);
    EXPECT_TRUE(Form->FEmptyImage->isVisible());
    EXPECT_TRUE(Form->FEmptyImage->HasPicture());
    EXPECT_FALSE(Form->pgMain->isVisible());

    Request(QStringLiteral("Probe"), ServerItem());
    EXPECT_TRUE(Form->pgMain->isVisible());
    EXPECT_EQ(Form->FEmptyImage, nullptr);
    // The QPointer turns null once the frame is destroyed, which shows the close freed it.
    const QPointer<TCommonFrame> frame = Form->pgMain->Page(0)->Frame;

    // The close button on the tab.
    QWidget* close = Form->pgMain->tabBar()->tabButton(0, QTabBar::RightSide);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // Closing completes later, so the test waits for both the freed frame and the returned
    // picture.
    EXPECT_TRUE(WaitFor([&] { return frame.isNull() && Form->FEmptyImage != nullptr; }));
    EXPECT_EQ(Form->pgMain->count(), 0);
    EXPECT_FALSE(Form->pgMain->isVisible());
    EXPECT_TRUE(Form->FEmptyImage->isVisible());
}

TEST_F(MainTest, TabsTakeColoursApartFromTheTabBeforeAndPaintTheirOwnGradient)
{
    AddShopServer();
    MakeWindow();
    std::vector<int> draws = {100, 150, 200, 20, 300};
    size_t next = 0;
    // Tab 1 takes 100. For tab 2, 150 is 50 away and is redrawn, then 200 is taken. Tab 3 takes
    // 20, which is 180 away. 300 is never drawn.
    SetTabHueSource([&] { return draws.at(next++); });
    const IDataItemPtr server = ServerItem();
    for (int i = 0; i < 3; ++i) {
        TProbeFrame::AcceptAll = false;
        // A fresh item each time keeps any tab from accepting it, so each request adds a tab.
        Request(QStringLiteral("Probe"), std::make_shared<TTableDataItem>(server));
    }
    // The source is reset while draws and next, which the lambda captures by reference, still
    // exist.
    SetTabHueSource({});
    ASSERT_EQ(Form->pgMain->count(), 3);
    EXPECT_EQ(next, 4u); // 150 was too close to 100
    const int expected[] = {100, 200, 20};
    for (int i = 0; i < 3; ++i) {
        const TPageItem* page = Form->pgMain->Page(i);
        // The bottom lightness is the top's 0.97 less 0.2; for hue 200 these are the last two rows
        // of the colour test.
        EXPECT_EQ(page->ColorTop(), HSLToRGB(expected[i] / 360.0, 0.9, 0.97));
        EXPECT_EQ(page->ColorBottom(), HSLToRGB(expected[i] / 360.0, 0.9, 0.77));
    }

    // Activation: the old frame is told it is no longer active, the new one that it is.
    Form->pgMain->setCurrentIndex(0);
    EXPECT_EQ(Probe(2)->ActiveCalls.value(Probe(2)->ActiveCalls.size() - 1), false);
    EXPECT_EQ(Probe(0)->ActiveCalls.value(Probe(0)->ActiveCalls.size() - 1), true);
    EXPECT_TRUE(Probe(0)->Active());

    // The current tab wears a gold line on top of its darkened gradient; the others their own light one.
    QTabBar* bar = Form->pgMain->tabBar();
    const QImage image = bar->grab().toImage();
    const QRect current = bar->tabRect(0);
    // One row below the current tab's top edge is the gold line.
    EXPECT_EQ(image.pixelColor(current.center().x(), current.top() + 1), QColor(228, 175, 15));
    const QRect other = bar->tabRect(1);
    // Three pixels in from the left at mid-height is inside the gradient, so its red lies between
    // the top and bottom reds.
    const QColor middle = image.pixelColor(other.left() + 3, other.center().y());
    const QColor top = ColorToQColor(Form->pgMain->Page(1)->ColorTop());
    const QColor bottom = ColorToQColor(Form->pgMain->Page(1)->ColorBottom());
    EXPECT_LE(std::min(top.red(), bottom.red()), middle.red());
    EXPECT_GE(std::max(top.red(), bottom.red()), middle.red());
    EXPECT_GT(std::abs(middle.red() - middle.blue()), 20) << "the tab is tinted";
    // The column one in from the edge is checked against a fixed colour, not the tab's gradient.
    EXPECT_EQ(image.pixelColor(other.left() + 1, other.center().y()), QColor(166, 202, 240));
}

TEST_F(MainTest, ADetachedConnectionClosesTheTabsThatHoldNoWorkOfTheUser)
{
    RegisterFrame<TEditorFrame>(QStringLiteral("TestEditor"));
    AddShopServer();
    MakeWindow();
    const IDataItemPtr server = ServerItem();
    const IDataItemPtr shop = ShopItem();
    // Tabs 0 and 1 use shop's connection; tab 2 uses the server's.
    Request(QStringLiteral("Probe"), shop);
    Request(QStringLiteral("TestEditor"), shop);
    Request(QStringLiteral("Probe"), server);
    ASSERT_EQ(Form->pgMain->count(), 3);
    const QPointer<TCommonFrame> object = Form->pgMain->Page(0)->Frame;

    // Detaching shop's connection removes the Probe tab on it but keeps the editor tab on the same
    // connection and the server's tab.
    Bus->Publish(QStringLiteral("server.detach"), ObjectToVariant(As<IServerDataItem>(shop)->GetConnect()));
    // Out of the tab control at once, freed after the delivery.
    EXPECT_EQ(Form->pgMain->count(), 2);
    // The frame still exists right after removal and is freed only later, hence WaitFor.
    EXPECT_FALSE(object.isNull());
    EXPECT_TRUE(WaitFor([&] { return object.isNull(); }));
    EXPECT_EQ(Form->pgMain->tabText(0), QStringLiteral("SQL: shop"));
    EXPECT_EQ(Form->pgMain->tabText(1), Server.ServerName());
}

} // namespace
