// The paged data page of a table's object tab against the TDS test server: pages of 100 rows, the position
// and the commands, an empty table, awkward names, and failures that leave the page as it was.
#include "ObjectTabTestSupport.h"

#include "frData.h"
#include "frTableData.h"

#include <QAction>
#include <QLabel>
#include <QTest>

using namespace objtab;

namespace {

class TableDataTest : public TObjectTabTest {
protected:
    // Opens the named table's object tab at the "table" scheme level and returns its page
    // captioned "Data" as a TTableDataFrame. The result can be nullptr, which is why the first
    // test asserts it before use.
    TTableDataFrame* OpenData(const QString& Table)
    {
        TActionFrame* frame = OpenTab(this->Table(Table), QStringLiteral("table"));
        return Page<TTableDataFrame>(frame, QStringLiteral("Data"));
    }

    // The position and which of First, Prev, Next, Last are enabled, as one text: "1 - 100 / 250 ..NL".
    static QString State(const TTableDataFrame* Page)
    {
        QString flags;
        // The order is fixed at First, Prev, Next, Last, so each of the four characters stands for
        // one command. For example, the first page of 250 rows has First and Prev disabled and
        // gives "..NL".
        for (const QAction* a : {Page->miFirst, Page->miPrev, Page->miNext, Page->miLast})
            flags += a->isEnabled() ? a->text().at(0) : QChar(u'.');
        return Page->liCount->text() + u' ' + flags;
    }

    // The record numbers and key column of the rows shown.
    static QStringList Rows(const TTableDataFrame* Page, int Column = 1)
    {
        QStringList rows;
        // Counts only the rows loaded for the current page, not the table's total. Column 0 holds
        // the record number, so "101:100" is record 101 with key 100.
        for (int row = 0; row < Page->DataFrame->Data()->RecordCount(); ++row)
            rows << Page->DataFrame->CellText(row, 0) + u':' + Page->DataFrame->CellText(row, Column);
        return rows;
    }
};

// The table "paged" has 250 rows, and its keys run one below the record numbers. Every position
// below can be traced by steps of 100, clamped at both ends.
TEST_F(TableDataTest, PagesOfAHundredRows)
{
    TTableDataFrame* page = OpenData(QStringLiteral("paged"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->liCountCaption->text(), QStringLiteral("Records:"));
    EXPECT_EQ(page->RecordCount(), 250);
    EXPECT_EQ(State(page), QStringLiteral("1 - 100 / 250 ..NL"));
    EXPECT_EQ(Rows(page).first(), QStringLiteral("1:0"));
    EXPECT_EQ(Rows(page).last(), QStringLiteral("100:99"));

    page->miNext->trigger();
    EXPECT_EQ(State(page), QStringLiteral("101 - 200 / 250 FPNL"));
    EXPECT_EQ(Rows(page).first(), QStringLiteral("101:100")); // numbered from the page's offset
    page->miNext->trigger();
    EXPECT_EQ(State(page), QStringLiteral("201 - 250 / 250 FP.."));
    EXPECT_EQ(Rows(page).size(), 50);
    EXPECT_EQ(Rows(page).last(), QStringLiteral("250:249"));

    page->miFirst->trigger();
    EXPECT_EQ(State(page), QStringLiteral("1 - 100 / 250 ..NL"));
    // Last fills the last page to a full hundred: 250 - 100 + 1 = 151. That page therefore
    // overlaps the page that Next reached before.
    page->miLast->trigger();
    EXPECT_EQ(State(page), QStringLiteral("151 - 250 / 250 FP.."));
    EXPECT_EQ(Rows(page).first(), QStringLiteral("151:150"));
    page->miPrev->trigger();
    EXPECT_EQ(State(page), QStringLiteral("51 - 150 / 250 FPNL"));
    // Prev from 51 would reach 51 - 100 = -49. It is clamped to the first record, so First and
    // Prev are disabled again.
    page->miPrev->trigger();
    EXPECT_EQ(State(page), QStringLiteral("1 - 100 / 250 ..NL"));
    EXPECT_EQ(Rows(page).first(), QStringLiteral("1:0"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(TableDataTest, AnEmptyTableAndOneOfExactlyOnePage)
{
    TTableDataFrame* empty = OpenData(QStringLiteral("empty"));
    // Even with no rows the first shown number stays 1, and all four commands are disabled.
    EXPECT_EQ(State(empty), QStringLiteral("1 - 0 / 0 ...."));
    EXPECT_EQ(empty->DataFrame->Data()->FieldCount(), 1); // the header of its one column
    TTableDataFrame* hundred = OpenData(QStringLiteral("hundred"));
    // Exactly one page of rows leaves Next and Last disabled, because no row lies beyond it.
    EXPECT_EQ(State(hundred), QStringLiteral("1 - 100 / 100 ...."));
}

TEST_F(TableDataTest, NamesReachTheServerQuotedOnly)
{
    TTableDataFrame* awkward = OpenData(AwkwardTable);
    EXPECT_EQ(State(awkward), QStringLiteral("1 - 3 / 3 ...."));
    EXPECT_EQ(Rows(awkward, 2),
              QStringList({QString::fromUtf8("1:Köln"), "2:", QString::fromUtf8("3:Zürich")}));

    // A name that reads as SQL is a name: the table opens, nothing else runs.
    Server.Run("shop", "CREATE TABLE [x]] DROP TABLE [customer]]] ([a] int NULL)\nGO\n"
                       "INSERT INTO [x]] DROP TABLE [customer]]] VALUES (1), (2)");
    // In the bracket quoting each "]" of the name is doubled, so this whole string is one table
    // name.
    TTableDataFrame* sql = OpenData(QStringLiteral("x] DROP TABLE [customer]"));
    EXPECT_EQ(State(sql), QStringLiteral("1 - 2 / 2 ...."));
    // "customer" still has its 4 rows, which shows that no DROP ran.
    EXPECT_EQ(State(OpenData(QStringLiteral("customer"))), QStringLiteral("1 - 4 / 4 ...."));
}

TEST_F(TableDataTest, RefreshReloadsThePageButNotTheCount)
{
    TTableDataFrame* page = OpenData(QStringLiteral("paged"));
    page->miNext->trigger();
    // Key 100 is the first row of the page shown (record 101). The update and the insert let the
    // refresh below be told apart from the count.
    Server.Run("shop", "UPDATE [paged] SET [v] = N'changed' WHERE [k] = 100\nGO\n"
                       "INSERT INTO [paged] VALUES (1000, N'late')");
    // F5 in the page, as the user presses it.
    Tabs.show();
    Tabs.activateWindow();
    // The F5 key goes through the window, so the tab window is made active first and the wait is
    // asserted.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Tabs));
    page->DataFrame->View->setFocus();
    QTest::keyClick(page->DataFrame->View, Qt::Key_F5);
    EXPECT_EQ(State(page), QStringLiteral("101 - 200 / 250 FPNL"));
    EXPECT_EQ(page->DataFrame->CellText(0, 2), QStringLiteral("changed"));
    // The count is still 250 after Last, so the inserted row is left out of the paging.
    page->miLast->trigger();
    EXPECT_EQ(State(page), QStringLiteral("151 - 250 / 250 FP.."));
}

TEST_F(TableDataTest, APageThatCannotBeReadLeavesThePositionAndRows)
{
    TTableDataFrame* page = OpenData(QStringLiteral("paged"));
    page->miNext->trigger();
    const QStringList shown = Rows(page);

    // The rule matches statements that contain "OFFSET", which are the page reads. The count read
    // does not match it and is untouched.
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "OFFSET";
    refuse.error = kelvaro::tds::Message{1205, 51, 13, "Transaction was deadlocked.", 1, {}};
    Server.Tds().AddFault(refuse);
    page->miNext->trigger(); // a click: the error reaches the user as a message
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("Transaction was deadlocked."))) << Errors[0].toStdString();
    EXPECT_EQ(State(page), QStringLiteral("101 - 200 / 250 FPNL"));
    EXPECT_EQ(Rows(page), shown);
    // While the fault remains, Prev fails too, and the position stays at 101.
    page->miPrev->trigger();
    EXPECT_EQ(State(page), QStringLiteral("101 - 200 / 250 FPNL"));

    Server.Tds().ClearFaults();
    // Once the faults are cleared, Next moves on from the kept position 101 to 201.
    page->miNext->trigger();
    EXPECT_EQ(State(page), QStringLiteral("201 - 250 / 250 FP.."));
}

TEST_F(TableDataTest, ACountThatFailedIsTakenAgainByRefresh)
{
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "count_big";
    // With remaining = 1 only one matching statement fails. The count fails while the tab opens
    // and succeeds on the refresh.
    refuse.remaining = 1;
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);
    TActionFrame* frame = AddTab();
    // Opening throws, yet the Data page exists, and its count label is left empty.
    EXPECT_THROW(frame->Open(Table(QStringLiteral("paged")), SchemeNode(QStringLiteral("table"))),
                 EDatabaseError);
    auto* page = Page<TTableDataFrame>(frame, QStringLiteral("Data"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->liCount->text(), QString());

    // No count was recorded, so the refresh takes it and then loads the first page.
    page->miRefresh->trigger();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(State(page), QStringLiteral("1 - 100 / 250 ..NL"));
}

TEST_F(TableDataTest, Screenshot)
{
    Tabs.show();
    TTableDataFrame* page = OpenData(QStringLiteral("customer"));
    QApplication::processEvents();
    EXPECT_EQ(State(page), QStringLiteral("1 - 4 / 4 ...."));
    EXPECT_FALSE(SaveScreenshot(&Tabs, QStringLiteral("object-tab-data.png")).isEmpty());
}

} // namespace
