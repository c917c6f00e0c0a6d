// The result grid on real widgets (offscreen) against the TDS test server: the question about loading
// every row, the texts and colours of cells, "Copy", offsets, empty results and a load that breaks off.
#include "CatalogServer.h"
#include "ConsoleTestSupport.h"
#include "DialogTestSupport.h"
#include "MSSQLConnectProp.h"
#include "SpTBXDialogs.h"
#include "frData.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

const QString Question = QStringLiteral("Too many records. Do you want to load them all?");

// What the skinned dialogs showed: their texts, icons and buttons, and the answers given.
struct TDialogSeen {
    QString Text;
    QStringList Buttons;
    int Rows = -1; // rows the grid showed meanwhile
};

class DataFrameTest : public TConsoleTest {
protected:
    DataFrameTest()
    {
        FServer.AddDatabase("grid");
        FServer.Run("grid", R"(
CREATE TABLE [dbo].[people] ([id] int NOT NULL, [name] nvarchar(400), [note] nvarchar(max),
  [photo] varbinary(max), [code] varbinary(4))
GO
INSERT INTO [dbo].[people] VALUES (1, N'Ann', N'first', 0x0102, 0xCAFE)
GO
INSERT INTO [dbo].[people] VALUES (2, NULL, NULL, NULL, NULL)
GO
INSERT INTO [dbo].[people] VALUES (3, N'line one
line two', N'x', 0x, 0x00)
)");
        FServer.Start();
        Connection.SetServer(FServer.ServerName());
        Connection.SetLogin(QString::fromLatin1(TestLogin));
        Connection.SetPassword(QString::fromLatin1(TestPassword));
        Connection.Connect(QString());
        Frame.resize(640, 360);
        Frame.show();
    }

    // Opens the frame on a query, answering every skinned dialog with Answer (a button caption).
    void OpenSQL(const QString& Sql, int Offset = 0, const QString& Answer = QStringLiteral("OK"))
    {
        auto ds = Connection.OpenSQL(Sql);
        Answerer.Answer(Answer);
        Frame.Open(ds.get(), Offset);
    }

    int Rows() const { return Frame.View->model()->rowCount(); }
    int Columns() const { return Frame.View->model()->columnCount(); }
    QVariant Role(int Row, int Column, int Role) const
    {
        return Frame.View->model()->data(Frame.View->model()->index(Row, Column), Role);
    }
    QString Header(int Column) const
    {
        return Frame.View->model()->headerData(Column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    // The ways a user copies a cell: the command ("Copy" in the popup menu), Ctrl+Insert and the platform's
    // copy key (Ctrl+C), both pressed in the grid as a user presses them.
    enum class TCopyBy { Command, CtrlInsert, CtrlC };
    TCopyBy CopyBy = TCopyBy::Command;

    // Copies a cell the current way; what the clipboard holds afterwards.
    QString CopyCell(int Row, int Column)
    {
        Frame.View->setCurrentIndex(Frame.View->model()->index(Row, Column));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        switch (CopyBy) {
        case TCopyBy::Command:
            Frame.miCopyField->trigger();
            break;
        case TCopyBy::CtrlInsert:
            QTest::keyClick(Frame.View, Qt::Key_Insert, Qt::ControlModifier);
            break;
        case TCopyBy::CtrlC:
            QTest::keyClick(Frame.View, Qt::Key_C, Qt::ControlModifier);
            break;
        }
        return QApplication::clipboard()->text();
    }

    TCatalogServer FServer;
    TMSSQLConnectProperties Connection;
    TDataFrame Frame;
    std::vector<TDialogSeen> Dialogs;
    // Every skinned dialog, once asked to answer: recorded, then answered.
    TDialogAnswerer Answerer{[this](TSpTBXDialog* dialog) {
        TDialogSeen seen;
        seen.Text = dialog->lbMessage->text();
        for (QPushButton* b : dialog->Buttons())
            seen.Buttons << b->text();
        seen.Rows = Frame.View->model()->rowCount();
        // The grid may paint while the question waits.
        Frame.grab();
        Dialogs.push_back(seen);
    }};
};

TEST_F(DataFrameTest, AskingToLoadEveryRowComesOnceAfterThe1001stRow)
{
    struct Case {
        int Rows;
        const char* Answer;
        int Asked;
        int Kept;
    } cases[] = {
        {1000, "OK", 0, 1000},     {1001, "OK", 1, 1001}, {1001, "Cancel", 1, 1001},
        {5000, "Cancel", 1, 1001}, {5000, "OK", 1, 5000},
    };
    for (const Case& c : cases) {
        Dialogs.clear();
        OpenSQL(QStringLiteral("GENERATE %1 ROWS (i int)").arg(c.Rows), 0, QString::fromLatin1(c.Answer));
        ASSERT_EQ(int(Dialogs.size()), c.Asked) << c.Rows << c.Answer;
        EXPECT_EQ(Rows(), c.Kept) << c.Rows << c.Answer;
        EXPECT_EQ(Frame.Data()->RecordCount(), c.Kept);
        EXPECT_EQ(Frame.CellText(c.Kept - 1, 1), QString::number(c.Kept));
        if (c.Asked) {
            EXPECT_EQ(Dialogs[0].Text, Question);
            EXPECT_EQ(Dialogs[0].Buttons, QStringList({"OK", "Cancel"}));
            EXPECT_EQ(Dialogs[0].Rows, 0); // the copy being made is not on show yet
        }
    }
    // Escape (or closing the window) counts as no.
    Dialogs.clear();
    OpenSQL(QStringLiteral("GENERATE 3000 ROWS (i int)"), 0, QStringLiteral("none of them"));
    EXPECT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Rows(), 1001);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(DataFrameTest, NullsShowAsBracedNullInGreyOnlyWhenAskedAndCopyAsNull)
{
    OpenSQL(QStringLiteral("SELECT [id], [name], [note], [photo] FROM [dbo].[people] ORDER BY [id]"));
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Frame.Options(), TDataOptions());
    EXPECT_EQ(Frame.CellText(1, 2), "");
    EXPECT_FALSE(Role(1, 2, Qt::ForegroundRole).isValid());
    EXPECT_EQ(CopyCell(1, 2), "null");

    Frame.SetOptions(dotShowNull);
    for (int column : {2, 3, 4}) {
        EXPECT_EQ(Role(1, column, Qt::DisplayRole).toString(), "{null}") << column;
        EXPECT_EQ(Role(1, column, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128)) << column;
        // NULL wins over the refusal of large objects.
        EXPECT_EQ(CopyCell(1, column), "null") << column;
    }
    EXPECT_EQ(Frame.CellText(1, 1), "2");
    EXPECT_EQ(Frame.CellText(0, 2), "Ann");
    EXPECT_FALSE(Role(0, 2, Qt::ForegroundRole).isValid());
    // Options outlive an Open.
    OpenSQL(QStringLiteral("SELECT [name] FROM [dbo].[people] WHERE [id] = 2"));
    EXPECT_EQ(Frame.CellText(0, 1), "{null}");
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(DataFrameTest, CopyPutsTheWholeValueOnTheClipboardButRefusesLargeObjects)
{
    const QString v300 = QString(299, u'x') + QStringLiteral("y");
    const QString v2000 = QString(1999, u'z') + QStringLiteral("!");
    const QString pair = QString(254, u'p') + QStringLiteral("😀");
    FServer.Run("grid", "INSERT INTO [dbo].[people] VALUES (4, N'" + v300.toStdString() +
                            "', NULL, NULL, NULL)\nGO\nINSERT INTO [dbo].[people] VALUES (5, N'" +
                            pair.toStdString() +
                            "', NULL, NULL, NULL)\nGO\nINSERT INTO [dbo].[people] VALUES (6, N'a\r\nb\rc', "
                            "NULL, NULL, NULL)");
    // Every way of copying is the one command: whole texts, "null", the record number, the refusals.
    const struct {
        TCopyBy By;
        const char* Name;
    } ways[] = {{TCopyBy::Command, "Copy"}, {TCopyBy::CtrlInsert, "Ctrl+Insert"}, {TCopyBy::CtrlC, "Ctrl+C"}};
    Frame.activateWindow();
    Frame.View->setFocus();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        CopyBy = way.By;
        Dialogs.clear();
        OpenSQL(QStringLiteral("SELECT [id], [name], [note], [photo], [code], N'") + v2000 +
                    QStringLiteral("' AS [big] FROM [dbo].[people] ORDER BY [id]"),
                200);
        ASSERT_EQ(Rows(), 6);
        // 300 characters: 255 shown, all copied; 2000 characters: the same, nothing of it cut.
        EXPECT_EQ(Frame.CellText(3, 2), v300.left(255));
        EXPECT_EQ(CopyCell(3, 2), v300);
        EXPECT_EQ(CopyCell(0, 6), v2000);
        EXPECT_EQ(Frame.CellText(0, 6), v2000.left(255));
        // A pair that would straddle the 255th character is left out whole.
        EXPECT_EQ(Frame.CellText(4, 2), QString(254, u'p'));
        EXPECT_EQ(CopyCell(4, 2), pair);
        // A line break shows as a blank and is copied as it is.
        EXPECT_EQ(Frame.CellText(2, 2), "line one line two");
        EXPECT_EQ(CopyCell(2, 2), "line one\nline two");
        EXPECT_EQ(Frame.CellText(5, 2), "a b c");
        EXPECT_EQ(CopyCell(5, 2), "a\r\nb\rc");
        // Binaries of a bounded size copy as text; the record-number column copies the number without offset.
        EXPECT_EQ(CopyCell(0, 5), "0xCAFE");
        EXPECT_EQ(Frame.CellText(0, 0), "201");
        EXPECT_EQ(CopyCell(0, 0), "1");
        EXPECT_EQ(CopyCell(4, 0), "5");
        EXPECT_EQ(CopyCell(1, 2), "null");
        EXPECT_TRUE(Dialogs.empty());

        // Large objects (text and binary) are refused with the error dialog; the clipboard keeps its text.
        for (int column : {3, 4}) {
            Dialogs.clear();
            Answerer.Answer(QStringLiteral("OK"));
            EXPECT_EQ(CopyCell(0, column), "before") << column;
            ASSERT_EQ(Dialogs.size(), 1u) << column;
            EXPECT_EQ(Dialogs[0].Text, "Can not put blob data to clipboard");
            EXPECT_EQ(Dialogs[0].Buttons, QStringList({"OK"}));
        }
    }
    // Without a focused cell nothing happens.
    Frame.View->setCurrentIndex(QModelIndex());
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    Frame.miCopyFieldClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
    // The command: "Copy" in the grid's popup menu, shown with Ctrl+Insert, also on the copy key.
    EXPECT_EQ(Frame.miCopyField->text(), "Copy");
    EXPECT_EQ(Frame.miCopyField->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    EXPECT_TRUE(Frame.miCopyField->shortcuts().contains(QKeySequence(QKeySequence::Copy)));
    EXPECT_TRUE(Frame.pmTable->actions().contains(Frame.miCopyField));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(DataFrameTest, ColumnsNumbersColoursAndTheFirstRowFocused)
{
    EXPECT_EQ(Frame.Data(), nullptr);
    EXPECT_EQ(Columns(), 0);
    OpenSQL(QStringLiteral("SELECT [id], [name] FROM [dbo].[people] ORDER BY [id]"), 200);
    ASSERT_EQ(Columns(), 3);
    EXPECT_EQ(Header(0), "NN");
    EXPECT_EQ(Header(1), "id");
    EXPECT_EQ(Header(2), "name");
    EXPECT_EQ(Frame.CellText(0, 0), "201");
    EXPECT_EQ(Frame.CellText(2, 0), "203");
    EXPECT_EQ(Role(0, 0, Qt::BackgroundRole).value<QColor>(), QColor(224, 236, 254));
    EXPECT_FALSE(Role(0, 1, Qt::BackgroundRole).isValid());
    EXPECT_EQ(Role(0, 0, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(Frame.View->currentIndex().row(), 0);
    // Every row has the same height; the fitted columns are at least as wide as caption + 20.
    EXPECT_EQ(Frame.View->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    const QFontMetrics metrics = Frame.View->horizontalHeader()->fontMetrics();
    for (int c = 0; c < Columns(); ++c)
        EXPECT_GE(Frame.View->columnWidth(c), metrics.horizontalAdvance(Header(c)) + 20) << c;
    EXPECT_GE(Frame.View->columnWidth(2), Frame.View->fontMetrics().horizontalAdvance(Frame.CellText(2, 2)));
    // The number column is as wide as its widest number needs, though only early rows are measured.
    OpenSQL(QStringLiteral("GENERATE 3000 ROWS (i int)"), 99999000);
    ASSERT_EQ(Rows(), 3000);
    EXPECT_EQ(Frame.CellText(2999, 0), "100002000");
    EXPECT_GE(Frame.View->columnWidth(0),
              Frame.View->fontMetrics().horizontalAdvance(QStringLiteral("100002000")));

    // No fields, or nothing to read: only "NN" and no rows.
    OpenSQL(QStringLiteral("SET NOCOUNT ON"));
    EXPECT_EQ(Columns(), 1);
    EXPECT_EQ(Header(0), "NN");
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(Frame.Data()->Active());
    Frame.Open(nullptr, 0);
    EXPECT_EQ(Columns(), 1);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(CopyCell(0, 0), "before");
}

TEST_F(DataFrameTest, ConnectedEnablesTheGridAndGreysItOtherwise)
{
    EXPECT_TRUE(Frame.Connected());
    Frame.SetConnected(false);
    EXPECT_FALSE(Frame.Connected());
    EXPECT_FALSE(Frame.View->isEnabled());
    EXPECT_EQ(Frame.View->palette().color(QPalette::Base), QColor(232, 232, 232));
    Frame.SetConnected(true);
    EXPECT_TRUE(Frame.Connected());
    EXPECT_EQ(Frame.View->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    // It reads the grid's own state, not its parents'.
    QWidget parent;
    Frame.setParent(&parent);
    parent.setEnabled(false);
    EXPECT_TRUE(Frame.Connected());
    Frame.setParent(nullptr);
}

TEST_F(DataFrameTest, ALoadThatBreaksOffKeepsTheRowsCopiedAndTheGridUsable)
{
    OpenSQL(QStringLiteral("SELECT [id] FROM [dbo].[people]"));
    auto ds = Connection.OpenSQL(
        QStringLiteral("GENERATE 50000 ROWS (i int, s nvarchar(20)) DISCONNECT AFTER 20000"));
    Answerer.Answer(QStringLiteral("OK"));
    EXPECT_THROW(Frame.Open(ds.get(), 10), EDatabaseError);
    ds.reset();
    ASSERT_NE(Frame.Data(), nullptr);
    const int kept = Frame.Data()->RecordCount();
    ASSERT_GT(kept, 1001);
    ASSERT_LE(kept, 20000);
    EXPECT_EQ(Rows(), kept);
    EXPECT_EQ(Columns(), 3);
    EXPECT_EQ(Frame.CellText(kept - 1, 0), QString::number(kept + 10));
    EXPECT_EQ(Frame.CellText(kept - 1, 2), QStringLiteral("row %1").arg(kept));
    EXPECT_EQ(Frame.View->currentIndex().row(), 0);
    EXPECT_EQ(CopyCell(kept - 1, 1), QString::number(kept));
    Frame.View->scrollToBottom();
    EXPECT_FALSE(Frame.grab().isNull());
    EXPECT_EQ(Dialogs.size(), 1u);
}

TEST_F(DataFrameTest, EveryTypeShowsAsItsFieldReadsIt)
{
    FServer.Run("grid", R"(
CREATE TABLE [dbo].[kinds] ([k] int, [bi] bigint, [b] bit, [f] float, [r] real, [d] decimal(18,4),
  [m] money, [nc] nchar(4), [vb] varbinary(8), [g] uniqueidentifier, [dt] date, [tm] time(3),
  [dtm] datetime, [dt2] datetime2, [dto] datetimeoffset)
GO
INSERT INTO [dbo].[kinds] VALUES (1, -5, 1, 0.1, 1.5, -0.25, 1.5, N'ab', 0x0A, '6F9619FF-8B86-D011-B42D-00C04FC964FF',
  '2024-02-29', '10:11:12.123', '2024-03-31 02:30:05.123', '2024-03-31 02:30:05.1234567', '2024-01-02 03:04:05 +01:00')
)");
    const QString sql = QStringLiteral("SELECT * FROM [dbo].[kinds]");
    OpenSQL(sql);
    auto ds = Connection.OpenSQL(sql);
    ASSERT_EQ(Columns(), ds->FieldCount() + 1);
    for (int f = 0; f < ds->FieldCount(); ++f)
        EXPECT_EQ(Frame.CellText(0, f + 1), ds->Fields(f).AsString())
            << ds->Fields(f).FieldName().toStdString();
}

TEST_F(DataFrameTest, TheGridReadsWell)
{
    OpenSQL(QStringLiteral("SELECT [id], [name], [note], [code], N'2024-05-01' AS [day], 12.5 AS [amount] "
                           "FROM [dbo].[people] ORDER BY [id]"),
            200);
    Frame.SetOptions(dotShowNull);
    Frame.View->setCurrentIndex(Frame.View->model()->index(0, 2));
    Frame.View->setFocus();
    const QString path = SaveScreenshot(&Frame, QStringLiteral("data-grid.png"));
    EXPECT_FALSE(path.isEmpty());
    // Scrolled sideways, the number column stays where it is.
    Frame.resize(220, 200);
    Frame.View->horizontalScrollBar()->setValue(Frame.View->horizontalScrollBar()->maximum());
    auto* fixed = Frame.View->findChild<QWidget*>(QStringLiteral("FixedColumn"));
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(fixed->isVisible());
    EXPECT_EQ(fixed->x(), Frame.View->viewport()->x());
    EXPECT_EQ(fixed->width(), Frame.View->columnWidth(0));
    EXPECT_FALSE(SaveScreenshot(&Frame, QStringLiteral("data-grid-scrolled.png")).isEmpty());
}

} // namespace
