// Large values in a table tab's data page and in an SQL editor's result, against the TDS test server: the
// session asks the server to cut them a little past the grid's cap, the copy keeps at most the cap of each
// value and says which it cut, values up to the cap stay exactly as they are, and catalogue texts longer
// than the cap still arrive whole. Texts of the bounded types, up to their 8,000 bytes, are kept, shown
// and copied whole.
#include "ObjectTabTestSupport.h"

#include "SpTBXDialogs.h"
#include "frData.h"
#include "frSQLEdit.h"
#include "frTableData.h"
#include "xVTSkin.h"

#include <QClipboard>
#include <QPushButton>
#include <QTest>

using namespace objtab;

namespace {

constexpr qint64 Cap = TMemData::MaxValueBytes;
constexpr int BigRows = 20;
const QChar Ellipsis(0x2026);

// The ways a user copies the focused cell of a grid: the "Copy" command, Ctrl+Insert and Ctrl+C pressed in
// it.
const struct {
    const char* Name;
    Qt::Key Key; // Qt::Key_unknown: the command itself
} CopyWays[] = {{"Copy", Qt::Key_unknown}, {"Ctrl+Insert", Qt::Key_Insert}, {"Ctrl+C", Qt::Key_C}};

// Copies a cell one way, over a clipboard that holds "before"; what the clipboard holds afterwards.
QString CopyCell(TDataFrame* Grid, int Row, int Column, Qt::Key Key)
{
    Grid->View->setCurrentIndex(Grid->View->model()->index(Row, Column));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    if (Key == Qt::Key_unknown) {
        Grid->miCopyField->trigger();
    } else {
        Grid->View->setFocus();
        QTest::keyClick(Grid->View, Key, Qt::ControlModifier);
    }
    return QApplication::clipboard()->text();
}

// [k], [b] varbinary(max) and [t] nvarchar(max): rows 1-20 8 MiB of each (4 Mi characters of text), then
// a row a byte (a character) under the cap, one exactly at it, and one a byte (a character) over. The
// values below the cap end in "Z", so that a value kept whole is told from one cut.
const char* const BigTable = R"(
CREATE TABLE [dbo].[big] ([k] int NOT NULL PRIMARY KEY, [b] varbinary(max) NULL, [t] nvarchar(max) NULL)
GO
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO big SELECT i, CAST(replace(hex(zeroblob(4194304)), '0', 'b') AS BLOB),
  replace(hex(zeroblob(2097152)), '0', 'a') FROM n
GO
INSERT INTO big VALUES (21, CAST(replace(hex(zeroblob(1048575)), '0', 'b') || 'Z' AS BLOB),
  replace(hex(zeroblob(524287)), '0', 'a') || 'Z')
GO
INSERT INTO big VALUES (22, CAST(replace(hex(zeroblob(1048576)), '0', 'b') AS BLOB),
  replace(hex(zeroblob(524288)), '0', 'a'))
GO
INSERT INTO big VALUES (23, CAST(replace(hex(zeroblob(1048576)), '0', 'b') || 'Z' AS BLOB),
  replace(hex(zeroblob(524288)), '0', 'a') || 'Z')
)";

class LargeValuesTest : public TObjectTabTest {
protected:
    LargeValuesTest() { Server.Run("shop", BigTable); }

    // The SQL editor tab on the shop database, as the main window opens one.
    TSQLEditFrame* OpenEditor() { return OpenSQLEditTab(Tabs, Shop()); }

    // The rows of [big] as a grid shows them, asked of the grid's copy itself: what each value keeps,
    // whether it was cut, and what its cell and its copy say.
    void ExpectCapped(TDataFrame* Grid)
    {
        const TMemData* data = Grid->Data();
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->RecordCount(), BigRows + 3);
        ASSERT_EQ(data->FieldName(1), QStringLiteral("b"));
        ASSERT_EQ(data->FieldName(2), QStringLiteral("t"));
        for (int row = 0; row < BigRows; ++row) {
            for (int field : {1, 2}) {
                EXPECT_TRUE(data->IsCut(row, field)) << row << " " << field;
                EXPECT_EQ(data->KeptBytes(row, field), Cap) << row << " " << field;
                const QString cell = Grid->CellText(row, field + 1);
                EXPECT_TRUE(cell.endsWith(Ellipsis)) << row << " " << field;
                EXPECT_TRUE(cell.startsWith(field == 1 ? QStringLiteral("0x6262") : QStringLiteral("aaaa")));
            }
        }
        // Under the cap, at it and over it by one: kept whole (to the "Z"), whole, cut.
        struct TEdge {
            int Row;
            qint64 Binary, Text;
            bool Cut;
        };
        const TEdge edges[] = {{20, Cap - 1, Cap - 2, false}, {21, Cap, Cap, false}, {22, Cap, Cap, true}};
        for (const TEdge& e : edges) {
            EXPECT_EQ(data->KeptBytes(e.Row, 1), e.Binary) << e.Row;
            EXPECT_EQ(data->KeptBytes(e.Row, 2), e.Text) << e.Row;
            for (int field : {1, 2}) {
                EXPECT_EQ(data->IsCut(e.Row, field), e.Cut) << e.Row << " " << field;
                EXPECT_EQ(Grid->CellText(e.Row, field + 1).endsWith(Ellipsis), e.Cut)
                    << e.Row << " " << field;
            }
        }
        const QString binary = data->AsString(20, 1);
        EXPECT_EQ(binary.size(), 2 + 2 * (Cap - 1));
        EXPECT_TRUE(binary.endsWith(QStringLiteral("62625A")));
        const QString text = data->AsString(20, 2);
        EXPECT_EQ(text.size(), Cap / 2 - 1);
        EXPECT_TRUE(text.endsWith(QStringLiteral("aaZ")));
        EXPECT_EQ(data->AsString(22, 2), QString(Cap / 2, u'a'));
        // A value with no room to spare is not cut: nothing of a value up to the cap is lost.
        EXPECT_EQ(data->AsString(21, 2), QString(Cap / 2, u'a'));

        // Copy of a cut value, however it is asked for, says it is cut and leaves the clipboard alone.
        for (const auto& way : CopyWays) {
            SCOPED_TRACE(way.Name);
            std::vector<QString> dialogs;
            TDialogAnswerer answerer(
                [&](TSpTBXDialog* Dialog) { dialogs.push_back(Dialog->lbMessage->text()); });
            answerer.Answer(QStringLiteral("OK"));
            EXPECT_EQ(CopyCell(Grid, 0, 3, way.Key), QStringLiteral("before"));
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_TRUE(dialogs[0].contains(QStringLiteral("it was cut"))) << dialogs[0].toStdString();
        }
    }
};

TEST_F(LargeValuesTest, ATableTabsDataPageKeepsAtMostTheCapOfEachValueAndShowsTheCut)
{
    TActionFrame* frame = OpenTab(Table(QStringLiteral("big")), QStringLiteral("table"));
    auto* page = Page<TTableDataFrame>(frame, QStringLiteral("Data"));
    ASSERT_NE(page, nullptr);
    ExpectCapped(page->DataFrame);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(LargeValuesTest, AnSQLEditorsResultKeepsAtMostTheCapOfEachValueAndShowsTheCut)
{
    TSQLEditFrame* editor = OpenEditor();
    editor->ExecuteSQL(QStringLiteral("select @@TEXTSIZE"));
    // The session asks the server to cut: the values never cross the network whole.
    EXPECT_EQ(editor->DataFrame->CellText(0, 1), QString::number(Cap + 2));
    editor->ExecuteSQL(QStringLiteral("select * from [big] order by [k]"));
    ExpectCapped(editor->DataFrame);
    EXPECT_TRUE(Messages.isEmpty() && Errors.isEmpty()) << (Messages + Errors).join(u'\n').toStdString();
}

// Units UTF-16 units of text cycling through Letters.
QString Cycle(const QString& Letters, qsizetype Units)
{
    QString text;
    text.reserve(Units);
    while (text.size() < Units)
        text += Letters.at(text.size() % Letters.size());
    return text;
}

// Texts of bounded columns around the width a grid once cut them to (1,024 characters) and at the most
// their types hold, all with letters beyond ASCII: [s] nvarchar(4000), [v] varchar(8000) (one byte a
// character on the server, 8,000 bytes at most), [c] char(1500) (padded with blanks by the server); and
// [m] nvarchar(max), which makes the columns after it be read a row at a time.
struct TBoundedRow {
    QString S, V, C; // a null QString for NULL
};

std::vector<TBoundedRow> BoundedRows()
{
    const QString wide = QString::fromUtf8("grüße Łódź Ωμέγα Жизнь ");
    const QString latin = QString::fromUtf8("Käse Brötchen Öl €5 ß ");
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    return {
        {Cycle(wide, 1023), QString(), QString()},
        {Cycle(wide, 1024), QString(), QString()},
        {Cycle(wide, 1025), QString(), Cycle(latin, 1025) + QString(1500 - 1025, u' ')},
        // A pair on the 1,024th and 1,025th units, where the old cut fell.
        {Cycle(wide, 1023) + pair + QStringLiteral("tail"), QString(), QString()},
        {Cycle(wide, 4000), Cycle(latin, 8000), QString()},
    };
}

std::string SqlText(const QString& Text, const char* Prefix)
{
    return Text.isNull() ? std::string("NULL") : Prefix + ("'" + Text.toStdString() + "'");
}

class BoundedTextTest : public TObjectTabTest {
protected:
    BoundedTextTest()
    {
        std::string sql =
            "CREATE TABLE [dbo].[bounded] ([k] int NOT NULL PRIMARY KEY, [s] nvarchar(4000) NULL, "
            "[v] varchar(8000) NULL, [c] char(1500) NULL, [m] nvarchar(max) NULL)";
        int k = 0;
        for (const TBoundedRow& row : Rows)
            sql += "\nGO\nINSERT INTO [dbo].[bounded] VALUES (" + std::to_string(++k) + ", " +
                   SqlText(row.S, "N") + ", " + SqlText(row.V, "") + ", " + SqlText(row.C, "") + ", N'm')";
        Server.Run("shop", sql);
    }

    // Every value of [bounded] in the grid: kept whole, its cell the start of it with no mark of a cut, and
    // Copy puts the whole of it on the clipboard.
    void ExpectWhole(TDataFrame* Grid)
    {
        const TMemData* data = Grid->Data();
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->RecordCount(), int(Rows.size()));
        for (const char* name : {"s", "v", "c"}) {
            const int field = data->FindField(QString::fromLatin1(name));
            ASSERT_GE(field, 0) << name;
            for (int row = 0; row < data->RecordCount(); ++row) {
                const TBoundedRow& r = Rows[size_t(row)];
                const QString& value = *name == 's' ? r.S : *name == 'v' ? r.V : r.C;
                const std::string where = std::to_string(row) + " " + name;
                if (value.isNull()) {
                    EXPECT_TRUE(data->IsNull(row, field)) << where;
                    for (const auto& way : CopyWays)
                        EXPECT_EQ(CopyCell(Grid, row, field + 1, way.Key), QStringLiteral("null"))
                            << where << " " << way.Name;
                    continue;
                }
                EXPECT_FALSE(data->IsCut(row, field)) << where;
                EXPECT_EQ(data->KeptBytes(row, field), 2 * value.size()) << where;
                EXPECT_EQ(data->AsString(row, field), value) << where;
                const QString cell = Grid->CellText(row, field + 1);
                EXPECT_FALSE(cell.endsWith(Ellipsis)) << where;
                EXPECT_EQ(cell, value.left(255)) << where;
                for (const auto& way : CopyWays)
                    EXPECT_EQ(CopyCell(Grid, row, field + 1, way.Key), value) << where << " " << way.Name;
            }
        }
    }

    const std::vector<TBoundedRow> Rows = BoundedRows();
};

TEST_F(BoundedTextTest, ATableTabsDataPageShowsAndCopiesBoundedTextsWhole)
{
    TActionFrame* frame = OpenTab(Table(QStringLiteral("bounded")), QStringLiteral("table"));
    auto* page = Page<TTableDataFrame>(frame, QStringLiteral("Data"));
    ASSERT_NE(page, nullptr);
    ExpectWhole(page->DataFrame);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(BoundedTextTest, AnSQLEditorsResultShowsAndCopiesBoundedTextsWhole)
{
    TSQLEditFrame* editor = OpenSQLEditTab(Tabs, Shop());
    // Block-fetched, and read a row at a time behind a large object.
    editor->ExecuteSQL(QStringLiteral("select [k], [s], [v], [c] from [bounded] order by [k]"));
    ExpectWhole(editor->DataFrame);
    editor->ExecuteSQL(QStringLiteral("select [k], [m], [s], [v], [c] from [bounded] order by [k]"));
    ASSERT_TRUE(editor->DataFrame->Data()->IsBlob(editor->DataFrame->Data()->FindField(QStringLiteral("m"))));
    ExpectWhole(editor->DataFrame);
    EXPECT_TRUE(Messages.isEmpty() && Errors.isEmpty()) << (Messages + Errors).join(u'\n').toStdString();
}

} // namespace
