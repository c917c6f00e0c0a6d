#include "xWizardBox.h"

#include "Exceptions.h"
#include "QStringPrinter.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// The list never looks inside the scheme elements; distinct addresses stand in for them.
char Elements[16];
TxmlNode* Element(int i)
{
    return reinterpret_cast<TxmlNode*>(&Elements[i]);
}

struct TBox {
    TxWizardBox box;
    QList<QString> events;

    explicit TBox(const QStringList& captions)
    {
        box.resize(149, 300);
        for (int i = 0; i < captions.size(); ++i)
            box.Pages().AddObject(captions[i], Element(i));
        box.OnChanging = [this](TxWizardBox* sender, int current, int next, bool& allow) {
            EXPECT_EQ(sender, &box);
            events << QStringLiteral("changing %1->%2").arg(QString::number(current), QString::number(next));
            allow = allowChange;
        };
        box.OnChange = [this](TxWizardBox*) { events << QStringLiteral("change %1").arg(box.PageIndex()); };
    }
    bool allowChange = true;

    QStringList Captions() const
    {
        QStringList list;
        for (int i = 0; i < box.Pages().Count(); ++i)
            list << box.Pages().Strings(i);
        return list;
    }
    // Rows as "text@left" with "*" for the selected row, "+" for a heading, "v"/">" for its arrow.
    QStringList RowsText() const
    {
        QStringList list;
        for (const TxWizardBox::TRow& r : box.Rows())
            list << QStringLiteral("%1%2%3@%4")
                        .arg(QLatin1String(r.Selected ? "*" : ""),
                             QLatin1String(r.Heading ? (r.ArrowDown ? "+v" : "+>") : ""), r.Text,
                             QString::number(r.Rect.left()));
        return list;
    }
    void Click(int y)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(60, y), box.mapToGlobal(QPointF(60, y)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
    }
};

const QStringList Grouped = {"Connection", "Options\\General", "Options\\Advanced"};

} // namespace

TEST(xWizardBox, GroupsFoldUnderHeadings)
{
    struct Case {
        QStringList captions;
        int pageIndex;
        QStringList pages;
        int selected;
        QStringList rows;
    } cases[] = {
        {Grouped,
         0,
         {"Connection", "Options", "Options\\General", "Options\\Advanced"},
         0,
         {"*Connection@24", "+>Options@24"}},
        {Grouped,
         1,
         {"Connection", "Options", "Options\\General", "Options\\Advanced"},
         2,
         {"Connection@24", "+vOptions@24", "*General@40", "Advanced@40"}},
        // Two groups: only the selected page's group is open; a heading with "&" keeps it.
        {{"A&B\\x", "A&B\\y", "Other\\z"},
         2,
         {"A&B", "A&B\\x", "A&B\\y", "Other", "Other\\z"},
         4,
         {"+>A&B@24", "+vOther@24", "*z@40"}},
        // A page captioned like a later group is that group's heading; selecting it selects the next entry.
        {{"Options", "Connection", "Options\\General"},
         0,
         {"Options", "Connection", "Options\\General"},
         1,
         {"+>Options@24", "*Connection@24"}},
        // An existing heading is found without regard to case; the arrow compares its text with case.
        {{"options", "Options\\General"},
         1,
         {"options", "Options\\General"},
         1,
         {"+>options@24", "*General@40"}},
    };
    for (const Case& c : cases) {
        TBox t(c.captions);
        t.box.SetPageIndex(c.pageIndex);
        EXPECT_EQ(t.Captions(), c.pages) << c.captions.join('|').toStdString();
        EXPECT_EQ(t.box.PageIndex(), c.selected) << c.captions.join('|').toStdString();
        EXPECT_EQ(t.RowsText(), c.rows) << c.captions.join('|').toStdString();
        // Headings carry no element; pages keep theirs.
        for (int i = 0; i < t.box.Pages().Count(); ++i)
            EXPECT_EQ(t.box.Pages().Objects(i) == nullptr, c.captions.indexOf(t.box.Pages().Strings(i)) < 0);
    }

    // Drawing again inserts nothing more; rows are 32 pixels apart from 16 down and reach the right edge.
    TBox t(Grouped);
    t.box.SetPageIndex(1);
    t.box.SetPageIndex(t.box.PageIndex());
    EXPECT_EQ(t.box.Pages().Count(), 4);
    for (int row = 0; row < t.box.Rows().size(); ++row) {
        EXPECT_EQ(t.box.Rows()[row].Rect.top(), 16 + 32 * row);
        EXPECT_EQ(t.box.Rows()[row].Rect.height(), 32);
        EXPECT_EQ(t.box.Rows()[row].Rect.left() + t.box.Rows()[row].Rect.width(), 149 - 1);
    }
}

TEST(xWizardBox, PageAtRows)
{
    TBox t(Grouped);
    t.box.SetPageIndex(0); // rows: Connection (0), Options (1)
    struct Case {
        int y;
        int entry;
    } cases[] = {{10, 0}, {0, 0}, {16, 0}, {47, 0}, {48, 1}, {79, 1}, {80, -1}, {-20, -1}, {1000, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(t.box.PageAt(c.y), c.entry) << c.y;
}

TEST(xWizardBox, ClicksAskThenSelect)
{
    TBox t(Grouped);
    t.box.SetPageIndex(0);
    t.Click(60); // the folded heading "Options": its first page
    EXPECT_EQ(t.events, QStringList({"changing 0->2", "change 2"}));
    EXPECT_EQ(t.RowsText(), QStringList({"Connection@24", "+vOptions@24", "*General@40", "Advanced@40"}));

    t.events.clear();
    t.Click(80 + 16); // the selected row
    t.Click(200);     // below the last row
    EXPECT_TRUE(t.events.isEmpty());

    t.Click(10); // 10 pixels from the top: the first row
    EXPECT_EQ(t.events, QStringList({"changing 2->0", "change 0"}));

    t.events.clear();
    t.allowChange = false;
    t.Click(60);
    EXPECT_EQ(t.events, QStringList({"changing 0->2"}));
    EXPECT_EQ(t.box.PageIndex(), 0);
    EXPECT_EQ(t.RowsText(), QStringList({"*Connection@24", "+>Options@24"}));
}

TEST(xWizardBox, NoSelectionKeepsThePicture)
{
    TBox t(Grouped);
    t.box.SetPageIndex(1);
    const QImage drawn = t.box.grab().toImage();
    for (int index : {-1, 4, 99, -7}) {
        t.box.SetPageIndex(index);
        EXPECT_EQ(t.box.PageIndex(), -1) << index;
        EXPECT_EQ(t.box.grab().toImage(), drawn) << index;
    }
    // The wizard refills the list: the old rows still show but pick nothing that is gone.
    t.box.Pages().Clear();
    t.box.Pages().AddObject("Only", Element(0));
    t.box.SetPageIndex(-1);
    t.Click(16 + 32 * 3);
    t.Click(16 + 32 * 1);
    EXPECT_TRUE(t.events.isEmpty());
    EXPECT_EQ(t.box.PageIndex(), -1);
    EXPECT_THROW(t.box.Pages().Strings(1), Exception);
}

TEST(xWizardBox, PictureShowsSelectionOnPlainBackground)
{
    TBox t(Grouped);
    t.box.SetBorderColor(QColor(255, 0, 0));
    t.box.SetPageIndex(1);
    const QImage image = t.box.grab().toImage();
    const QColor panel = t.box.palette().color(QPalette::Window);
    const QRect selected = t.box.Rows()[2].Rect; // "General"
    EXPECT_EQ(image.pixelColor(selected.left() - 7, selected.center().y()), panel);
    EXPECT_EQ(image.pixelColor(148, selected.center().y()), panel); // up to the right edge
    // Elsewhere the face: light, so rows in the black inactive font stay readable, and not the panel.
    for (const QColor face :
         {image.pixelColor(selected.left() - 10, selected.center().y()), image.pixelColor(10, 290)}) {
        EXPECT_NE(face, panel);
        EXPECT_GT(face.lightness(), 180);
        EXPECT_LT(face.red(), face.blue()); // tinted with the blue background colour
    }
    EXPECT_EQ(image.pixelColor(0, 150), QColor(255, 0, 0));

    // Resizing redraws at the new size.
    t.box.resize(200, 120);
    EXPECT_EQ(t.box.grab().size(), QSize(200, 120));
    EXPECT_EQ(t.box.Rows()[0].Rect.left() + t.box.Rows()[0].Rect.width(), 199);
    EXPECT_EQ(t.box.grab().toImage().pixelColor(199, t.box.Rows()[2].Rect.center().y()), panel);
}
