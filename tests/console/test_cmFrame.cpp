// The tab frame base: caption and picture of the tab that holds it, its current state, and what Open
// takes from the item.
#include "ConsoleTestSupport.h"

#include "DBConnectProp.h"
#include "cmFrame.h"

#include <QTabWidget>

namespace {

// Accepts every item, so what the tests see comes from the base class alone.
class TTestFrame : public TCommonFrame {
public:
    using TCommonFrame::TCommonFrame;
    bool Accept(const IDataItemPtr&, TxmlNode*) override { return true; }
};

// An item that has only a caption and a picture, giving Open an item that offers no server.
class TPlainItem : public TDataItem {
public:
    TPlainItem() : TDataItem(nullptr) {}
    QString Caption() const override { return QStringLiteral("plain"); }
    QString ImageName() const override { return QStringLiteral("table"); }
};

class TFrameTest : public TConsoleTest {
protected:
    TFrameTest() { StartProjectData(); }
};

TEST_F(TFrameTest, CaptionPictureAndStateBelongToTheTabThatHoldsTheFrame)
{
    QTabWidget tabs;
    auto* first = new QWidget;
    auto* second = new QWidget;
    tabs.addTab(first, QString());
    tabs.addTab(second, QString());
    // The frame is a child of the second tab's page, so its caption and picture go to tab 1.
    auto* frame = new TTestFrame(second);

    frame->SetCaption(QStringLiteral("orders"));
    frame->SetImageName(QStringLiteral("table"));
    EXPECT_EQ(tabs.tabText(1), QStringLiteral("orders"));
    EXPECT_EQ(frame->Caption(), QStringLiteral("orders"));
    EXPECT_FALSE(tabs.tabIcon(1).isNull());
    // The frame is active only while its tab is the current one.
    EXPECT_FALSE(frame->Active());
    tabs.setCurrentIndex(1);
    EXPECT_TRUE(frame->Active());

    // An unknown picture name leaves the tab with no icon.
    frame->SetImageName(QStringLiteral("no such picture"));
    EXPECT_TRUE(tabs.tabIcon(1).isNull());

    // A frame that is in no tab keeps no caption and is never active.
    TTestFrame loose;
    loose.SetCaption(QStringLiteral("ignored"));
    EXPECT_EQ(loose.Caption(), QString());
    EXPECT_FALSE(loose.Active());
}

TEST_F(TFrameTest, OpenOnAnItemWithoutAServerFailsWithAnInterfaceCast)
{
    TTestFrame frame;
    // Open throws the interface cast error but has already taken the item's picture name, and it
    // sets no connection properties.
    EXPECT_THROW(frame.Open(std::make_shared<TPlainItem>(), nullptr), EIntfCastError);
    EXPECT_EQ(frame.ImageName(), QStringLiteral("table"));
    EXPECT_EQ(frame.Properties(), nullptr);
}

} // namespace
