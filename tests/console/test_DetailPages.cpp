// The metadata pages of an object tab (columns of tables and views, indexes, foreign keys) against the
// catalogue of the TDS test server, and the grid they share: row numbers, check boxes, focus and colours.
#include "ObjectTabTestSupport.h"

#include "cmDDL.h"
#include "frSQLEditor.h"
#include "frTableColumns.h"
#include "frTableTriggers.h"
#include "xVTSkin.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <Qsci/qsciscintilla.h>
#include <map>

using namespace objtab;

namespace {

const QByteArray GridPages = R"(<actions><action name="table">
  <page name="TableColumns" caption="Columns" />
  <page name="TableIndexes" caption="Indexes" />
  <page name="TableForeignKeys" caption="Foreign keys" />
</action><action name="view"><page name="ViewColumns" caption="Columns" /></action></actions>)";

class DetailPagesTest : public TObjectTabTest {
protected:
    DetailPagesTest() { SetActions(GridPages); }

    TDataGrid* Grid(TActionFrame* Frame, const QString& Caption)
    {
        auto* page = Page<TCommonTableGridFrame>(Frame, Caption);
        return page ? page->View : nullptr;
    }
};

TEST_F(DetailPagesTest, ColumnPagesOfATableAndOfAView)
{
    TActionFrame* table = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    TDataGrid* columns = Grid(table, QStringLiteral("Columns"));
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(GridCaptions(columns),
              QStringList({"NN", "Name", "Type", "Primary", "Not null", "Default", "Comment"}));
    const QList<QStringList> expected = {
        {"1", "order id", "int", "1", "1", "", ""},
        {"2", "line", "smallint", "1", "1", "", ""},
        {"3", "qty", "int", "0", "1", "((1))", "Quantity ordered"},
        {"4", "price", "decimal(10,2)", "0", "0", "", ""},
        {"5", "customer", "int", "0", "0", "", ""},
    };
    EXPECT_EQ(GridTexts(columns), expected);
    // The first row is focused, on its first column the focus can rest on.
    EXPECT_EQ(columns->FocusedNode().row(), 0);
    EXPECT_EQ(columns->FocusedColumn(), 1);
    EXPECT_EQ(columns->Column(0)->Alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(columns->Column(3)->ColumnType(), ctBoolean);

    TActionFrame* view = OpenTab(View(QStringLiteral("big orders")), QStringLiteral("view"));
    TDataGrid* viewColumns = Grid(view, QStringLiteral("Columns"));
    EXPECT_EQ(GridCaptions(viewColumns), QStringList({"NN", "Name", "Origin", "Type"}));
    EXPECT_EQ(GridTexts(viewColumns), QList<QStringList>({{"1", "order id", "dbo.order line.order id", "int"},
                                                          {"2", "qty", "dbo.order line.qty", "int"},
                                                          {"3", "double qty", "", "int"}}));
}

TEST_F(DetailPagesTest, IndexAndForeignKeyPages)
{
    TActionFrame* frame = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    TDataGrid* indexes = Grid(frame, QStringLiteral("Indexes"));
    EXPECT_EQ(GridCaptions(indexes), QStringList({"NN", "Name", "Columns", "Unique"}));
    EXPECT_EQ(GridTexts(indexes), QList<QStringList>({{"1", "PK_order line", "order id,line", "1"},
                                                      {"2", "IX_price", "price,qty", "0"}}));
    EXPECT_FALSE(indexes->FocusedNode().isValid()); // the index page focuses no row

    TDataGrid* keys = Grid(frame, QStringLiteral("Foreign keys"));
    EXPECT_EQ(GridCaptions(keys), QStringList({"NN", "Columns", "Foreign table", "Foreign columns",
                                               "Update rule", "Delete rule"}));
    EXPECT_EQ(GridTexts(keys),
              QList<QStringList>({{"1", "customer", "customer", "id", "NO ACTION", "CASCADE"}}));
    EXPECT_EQ(keys->FocusedNode().row(), 0);

    // A table without foreign keys: the header and no rows.
    TActionFrame* customer = OpenTab(Table(QStringLiteral("customer")), QStringLiteral("table"));
    EXPECT_EQ(Grid(customer, QStringLiteral("Foreign keys"))->RootNodeCount(), 0);
    EXPECT_FALSE(Grid(customer, QStringLiteral("Foreign keys"))->FocusedNode().isValid());
    EXPECT_EQ(GridTexts(Grid(customer, QStringLiteral("Indexes"))),
              QList<QStringList>({{"1", "PK_customer", "id", "1"}, {"2", "UX_customer_name", "name", "1"}}));
}

TEST_F(DetailPagesTest, TheIndexPageOfAPartitionedTableListsKeyColumnsOnly)
{
    // The table partitioned on [customer]: the server adds it to IX_price, as no key column.
    Server.MarkIndex("shop", "dbo", "IX_price", "customer", false);
    TActionFrame* frame = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    EXPECT_EQ(GridTexts(Grid(frame, QStringLiteral("Indexes"))),
              QList<QStringList>(
                  {{"1", "PK_order line", "order id,line", "1"}, {"2", "IX_price", "price,qty", "0"}}));
}

TEST_F(DetailPagesTest, AnAwkwardNameInAnotherSchema)
{
    TActionFrame* frame = OpenTab(Table(AwkwardTable), QStringLiteral("table"));
    EXPECT_EQ(frame->ObjectName(), AwkwardTable);
    EXPECT_EQ(GridTexts(Grid(frame, QStringLiteral("Columns"))),
              QList<QStringList>({{"1", QString::fromUtf8("Nr ü"), "int", "1", "1", "", ""},
                                  {"2", "Stadt", "nvarchar(40)", "0", "0", "", ""}}));
    EXPECT_EQ(GridTexts(Grid(frame, QStringLiteral("Indexes"))).size(), 1);
}

TEST_F(DetailPagesTest, ARefreshKeepsTheRowsUntilTheNewOnesHaveArrived)
{
    TActionFrame* frame = OpenTab(Table(QStringLiteral("customer")), QStringLiteral("table"));
    auto* page = Page<TCommonTableGridFrame>(frame, QStringLiteral("Columns"));
    const QList<QStringList> before = GridTexts(page->View);
    ASSERT_EQ(before.size(), 4);

    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "FROM sys.columns AS c";
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);
    EXPECT_THROW(page->DoRefresh(), EDatabaseError);
    EXPECT_EQ(GridTexts(page->View), before);
    EXPECT_EQ(page->View->FocusedNode().row(), 0);

    Server.Tds().ClearFaults();
    Server.Run("shop", "ALTER TABLE [dbo].[customer] ADD [vip] bit NULL");
    page->DoRefresh();
    QList<QStringList> after = before;
    after << QStringList({"5", "vip", "bit", "0", "0", "", ""});
    EXPECT_EQ(GridTexts(page->View), after);
    EXPECT_EQ(page->View->FocusedNode().row(), 0);
}

// A page whose first refresh fails is skinned like any other: its row numbers keep their fixed column.
TEST_F(DetailPagesTest, APageWhoseFirstRefreshFailsKeepsTheNumberColumnFixed)
{
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "FROM sys.columns AS c";
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);
    const IDataItemPtr customer = Table(QStringLiteral("customer"));
    TActionFrame* frame = AddTab();
    EXPECT_THROW(frame->Open(customer, SchemeNode(QStringLiteral("table"))), EDatabaseError);
    auto* page = Page<TCommonTableGridFrame>(frame, QStringLiteral("Columns"));
    ASSERT_NE(page, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(page->View->RootNodeCount(), 0);
    EXPECT_EQ(page->View->header()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(page->View->header()->sectionResizeMode(1), QHeaderView::Interactive);

    Server.Tds().ClearFaults();
    page->DoRefresh();
    EXPECT_EQ(page->View->RootNodeCount(), 4);
    EXPECT_EQ(page->View->header()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(page->View->header()->sectionResizeMode(1), QHeaderView::Interactive);
}

// A grid page of fixed texts, for what the grid paints.
class TTextGrid : public TCommonTableGridFrame {
public:
    using TCommonTableGridFrame::TCommonTableGridFrame;
    void DoRefresh() override {}
    void Fill(const QList<QStringList>& Rows)
    {
        ResetRows(int(Rows.size()), [&] { FRows = Rows; });
    }

protected:
    void InitColumns() override
    {
        AddColumn(ctString, QStringLiteral("Name"));
        AddColumn(ctBoolean, QStringLiteral("Flag"));
        AddColumn(ctString, QStringLiteral("Note"));
    }
    QString GetCellText(const QModelIndex& Node, int Column) override
    {
        return FRows.value(Node.row()).value(Column - 1);
    }

private:
    QList<QStringList> FRows;
};

void Click(QWidget* Widget, QPoint At)
{
    const QPoint global = Widget->mapToGlobal(At);
    QMouseEvent press(QEvent::MouseButtonPress, At, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, At, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Widget, &release);
}

void Key(QWidget* Widget, int Key)
{
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(Widget, &press);
}

class DataGridTest : public TConsoleTest {
protected:
    DataGridTest()
    {
        Frame = TableFrameClassOf<TTextGrid>()->Create(nullptr);
        Grid = static_cast<TTextGrid*>(Frame.get());
        SkinVirtualTrees(Grid);
        Grid->resize(400, 220);
        Grid->show();
        Grid->Fill({{"alpha", "1", "x"},
                    {"beta", "0", "y"},
                    {"gamma", "", "z"},
                    {"delta", "True", ""},
                    {"omega", "1", "w"}});
        QApplication::processEvents();
    }

    QImage Shot() { return Grid->View->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRect Cell(int Row, int Column)
    {
        return Grid->View->visualRect(Grid->View->Node(Row).siblingAtColumn(Column));
    }
    // The 16 x 16 square of a Boolean cell's check box.
    QRect Box(int Row)
    {
        const QRect r = Cell(Row, 2);
        return QRect((r.left() + r.left() + r.width()) / 2 - 8, (r.top() + r.top() + r.height()) / 2 - 8, 16,
                     16);
    }

    std::unique_ptr<TCommonTableFrame> Frame;
    TTextGrid* Grid;
};

TEST_F(DataGridTest, RowNumbersOnTheirOwnGroundAndBoxesTickedOnlyForOne)
{
    TDataGrid* view = Grid->View;
    view->setCurrentIndex(QModelIndex());
    QApplication::processEvents();
    const QImage image = Shot();
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(view->CellText(view->Node(row), 0), QString::number(row + 1));
        const QRect nn = Cell(row, 0);
        EXPECT_EQ(image.pixelColor(nn.left() + 2, nn.center().y()), QColor(224, 236, 254)) << row;
    }
    // "1" ticks the box; "0", the empty text and "True" leave it empty.
    const QImage ticked = image.copy(Box(0));
    const QImage empty = image.copy(Box(1));
    EXPECT_NE(ticked, empty);
    EXPECT_EQ(image.copy(Box(4)), ticked);
    EXPECT_EQ(image.copy(Box(2)), empty);
    EXPECT_EQ(image.copy(Box(3)), empty);

    // The number column keeps its place and width; the others can be resized and dragged.
    EXPECT_EQ(view->header()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(view->header()->sectionResizeMode(1), QHeaderView::Interactive);
    EXPECT_FALSE(view->header()->isFirstSectionMovable());
    EXPECT_TRUE(view->header()->sectionsMovable());

    // After the rows are filled again the numbers start at 1 once more.
    Grid->Fill({{"new", "1", ""}});
    EXPECT_EQ(GridTexts(view), QList<QStringList>({{"1", "new", "1", ""}}));
}

TEST_F(DataGridTest, TheFocusedRowAndTheHotBox)
{
    TDataGrid* view = Grid->View;
    // A click on a row number focuses the row, in a column the focus can rest on.
    Click(view->viewport(), Cell(1, 0).center());
    EXPECT_EQ(view->FocusedNode().row(), 1);
    EXPECT_EQ(view->FocusedColumn(), 1);
    Key(view, Qt::Key_Left);
    EXPECT_EQ(view->FocusedColumn(), 1);
    Key(view, Qt::Key_Right);
    EXPECT_EQ(view->FocusedColumn(), 2);
    Key(view, Qt::Key_Left);
    QApplication::processEvents();

    // The focused row's Boolean cell outside the focused column lies on the pale ground.
    QImage image = Shot();
    const QRect flag = Cell(1, 2);
    const QColor pale = ColorToQColor(VTFocusColor);
    EXPECT_EQ(image.pixelColor(flag.left() + 1, flag.top() + 1), pale);
    // In the focused column it lies on the selection's colour.
    Key(view, Qt::Key_Right);
    QApplication::processEvents();
    image = Shot();
    EXPECT_EQ(image.pixelColor(flag.left() + 1, flag.top() + 1),
              view->palette().color(QPalette::Active, QPalette::Highlight));
    Key(view, Qt::Key_Left);
    QApplication::processEvents();

    // The mouse over another row's box makes that box hot; the focused row keeps its look.
    const QImage before = Shot();
    QMouseEvent move(QEvent::MouseMove, Box(3).center(), view->viewport()->mapToGlobal(Box(3).center()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QApplication::processEvents();
    EXPECT_EQ(view->HotNode().row(), 3);
    EXPECT_EQ(view->HotColumn(), 2);
    EXPECT_EQ(view->FocusedNode().row(), 1);
    const QImage after = Shot();
    EXPECT_NE(after.copy(Box(3)), before.copy(Box(3)));
    EXPECT_EQ(after.copy(Cell(1, 2)), before.copy(Cell(1, 2)));
    EXPECT_EQ(after.copy(Box(2)), before.copy(Box(2)));
}

} // namespace

namespace {

// The object tabs of the delivered scheme.
class SchemePagesTest : public TObjectTabTest {
protected:
    static QStringList TabTexts(const QTabWidget* Tabs)
    {
        QStringList texts;
        for (int i = 0; i < Tabs->count(); ++i)
            texts << Tabs->tabText(i);
        return texts;
    }
};

TEST_F(SchemePagesTest, TablesAndViewsGetTheSchemesPages)
{
    TActionFrame* table = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    EXPECT_EQ(TabTexts(table->Pages()), QStringList({"Data", "Structure", "DDL"}));
    auto* structure = qobject_cast<TActionFrame::TPageItem*>(table->Pages()->widget(1));
    auto* nested = structure->findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->tabPosition(), QTabWidget::South);
    EXPECT_EQ(TabTexts(nested), QStringList({"Columns", "Indexes", "Triggers", "Foreign keys"}));
    for (const char* page : {"Data", "Columns", "Indexes", "Triggers", "Foreign keys", "DDL"})
        EXPECT_NE(Page(table, QString::fromLatin1(page)), nullptr) << page;

    TActionFrame* view = OpenTab(View(QStringLiteral("big orders")), QStringLiteral("view"));
    EXPECT_EQ(TabTexts(view->Pages()), QStringList({"Columns", "DDL"}));
    EXPECT_EQ(Page<TCommonTableGridFrame>(view, QStringLiteral("Columns"))->View->RootNodeCount(), 3);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(SchemePagesTest, TriggersAndTheFocusedTriggersText)
{
    TActionFrame* frame = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    auto* page = Page<TTableTriggersFrame>(frame, QStringLiteral("Triggers"));
    ASSERT_NE(page, nullptr);
    TDataGrid* grid = page->View;
    EXPECT_EQ(GridCaptions(grid), QStringList({"NN", "Name", "Event", "Type", "For each row"}));
    EXPECT_EQ(GridTexts(grid), QList<QStringList>({{"1", "trg_audit", "Insert", "After", "0"},
                                                   {"2", "trg_keep", "Delete", "Instead Of", "0"}}));
    EXPECT_EQ(grid->Column(4)->ColumnType(), ctBoolean);
    const std::unique_ptr<TDBTriggerList> triggers =
        frame->Properties()->GetTriggers(QStringLiteral("order line"));
    const QString audit = triggers->GetItem(0)->SQL, keep = triggers->GetItem(1)->SQL;

    // The first trigger is shown at once; the editor can be edited.
    EXPECT_EQ(page->Editor->SQL(), audit);
    EXPECT_FALSE(page->Editor->Editor->isReadOnly());
    grid->SetFocusedNode(grid->Node(1));
    EXPECT_EQ(page->Editor->SQL(), keep);
    // What the user typed stays while the focus stays on the row, also in another column of it.
    page->Editor->SetSQL(QStringLiteral("-- my notes"));
    grid->setCurrentIndex(grid->Node(1).siblingAtColumn(3));
    EXPECT_EQ(page->Editor->SQL(), QStringLiteral("-- my notes"));
    // Focus on no row keeps the text too.
    grid->setCurrentIndex(QModelIndex());
    EXPECT_EQ(page->Editor->SQL(), QStringLiteral("-- my notes"));
    grid->SetFocusedNode(grid->Node(0));
    EXPECT_EQ(page->Editor->SQL(), audit);

    // After a refresh the first trigger's text is shown, though its row was focused before.
    page->Editor->SetSQL(QStringLiteral("-- again"));
    page->DoRefresh();
    EXPECT_EQ(grid->FocusedNode().row(), 0);
    EXPECT_EQ(page->Editor->SQL(), audit);

    // A table without triggers: no rows, nothing in the editor.
    TActionFrame* customer = OpenTab(Table(QStringLiteral("customer")), QStringLiteral("table"));
    auto* none = Page<TTableTriggersFrame>(customer, QStringLiteral("Triggers"));
    EXPECT_EQ(none->View->RootNodeCount(), 0);
    EXPECT_EQ(none->Editor->SQL(), QString());
}

TEST_F(SchemePagesTest, ACLRTriggerIsListedWithTheReasonItHasNoText)
{
    Server.AddTrigger("shop", "dbo", "order line", "trg_clr", false, {"INSERT"},
                      "CREATE TRIGGER [dbo].[trg_clr] ON [dbo].[order line] AFTER INSERT AS\n"
                      "EXTERNAL NAME [Audit].[Triggers].[OnInsert]");
    TActionFrame* frame = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    auto* page = Page<TTableTriggersFrame>(frame, QStringLiteral("Triggers"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GridTexts(page->View), QList<QStringList>({{"1", "trg_audit", "Insert", "After", "0"},
                                                         {"2", "trg_clr", "Insert", "After", "0"},
                                                         {"3", "trg_keep", "Delete", "Instead Of", "0"}}));
    page->View->SetFocusedNode(page->View->Node(1));
    EXPECT_EQ(page->Editor->SQL(),
              QStringLiteral("-- Trigger [dbo].[trg_clr] is a CLR trigger: its code is in an "
                             "assembly, so the server keeps no text for it."));
}

// A trigger's name with a line break of any kind (CR LF, VT, FF, NEL, LS, PS) is drawn in its one-line cell
// as one named with the return arrow itself is, focused or not, and the copy key copies the name whole.
TEST_F(SchemePagesTest, ALineBreakInANameIsMarkedAlikeInItsCellAndCopiedWhole)
{
    const QString arrow(QChar(0x21B5));
    const QString marked = QStringLiteral("r") + arrow + QStringLiteral("s");
    QStringList names;
    for (const char16_t c : {u'\v', u'\f', u'\x85', u'\x2028', u'\x2029'})
        names << QStringLiteral("r") + QChar(c) + QStringLiteral("s");
    names << QStringLiteral("r\r\ns") << marked;
    for (const QString& name : names)
        Server.AddTrigger("shop", "dbo", "order line", name.toStdString(), false, {"INSERT"},
                          "CREATE TRIGGER [dbo].[" + name.toStdString() +
                              "] ON [dbo].[order line] AFTER INSERT AS SELECT 1");
    TActionFrame* frame = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    auto* page = Page<TTableTriggersFrame>(frame, QStringLiteral("Triggers"));
    ASSERT_NE(page, nullptr);
    TDataGrid* grid = page->View;
    // The page on show, so that its cells are painted.
    Tabs.show();
    Tabs.setCurrentWidget(frame->parentWidget());
    for (QTabWidget* tabs : frame->findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String("Structure") ||
                tabs->tabText(i) == QLatin1String("Triggers"))
                tabs->setCurrentIndex(i);
    QApplication::processEvents();
    ASSERT_TRUE(grid->isVisible());
    grid->setFocus();

    // The rows by the names they hold.
    std::map<QString, int> rows;
    for (int row = 0; row < grid->RootNodeCount(); ++row)
        rows[grid->CellText(grid->Node(row), 1)] = row;
    ASSERT_EQ(rows.count(marked), 1u);
    const int other = rows.at(QStringLiteral("trg_audit"));
    // The name cell of a row, painted with the focus on another row, or on its own.
    const auto cell = [&](int Row, bool Focused) {
        grid->setCurrentIndex(grid->Node(Focused ? Row : other).siblingAtColumn(1));
        QApplication::processEvents();
        const QRect r = grid->visualRect(grid->Node(Row).siblingAtColumn(1));
        EXPECT_FALSE(r.isEmpty());
        return grid->viewport()->grab(r).toImage();
    };
    const QImage plain = cell(rows.at(marked), false), focused = cell(rows.at(marked), true);
    for (const QString& name : names) {
        SCOPED_TRACE(QString(name).replace(u'\r', u'R').toStdString());
        ASSERT_EQ(rows.count(name), 1u);
        const int row = rows.at(name);
        EXPECT_EQ(cell(row, false), plain);
        EXPECT_EQ(cell(row, true), focused);
        // Ctrl+C on the focused name cell: the name as it stands.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), name);
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// The trigger editor offers table names where one goes. When fetching them fails, typing on does not ask
// the server again with every key (a server that is gone makes each try wait for the login timeout):
// a refresh of the page that reaches the server lets it ask again.
TEST_F(SchemePagesTest, AFailedTableListInTheTriggerEditorIsNotFetchedAgainWithEveryKey)
{
    const auto triggersOf = [&](const char* Name) {
        TActionFrame* frame = OpenTab(Table(QString::fromLatin1(Name)), QStringLiteral("table"));
        auto* page = Page<TTableTriggersFrame>(frame, QStringLiteral("Triggers"));
        EXPECT_NE(page, nullptr);
        page->Editor->SetSQL(QString());
        return page;
    };
    const auto type = [](TTableTriggersFrame* Page, const char* Text) {
        TypeText(Page->Editor->Editor, QString::fromLatin1(Text));
        QApplication::processEvents();
        return Page->Editor->Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCACTIVE) != 0;
    };

    // The server refuses the list, the connection stays open.
    TTableTriggersFrame* page = triggersOf("order line");
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "FROM sys.tables AS t";
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);
    EXPECT_FALSE(type(page, "select * from o"));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("permission"))) << Errors[0].toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(type(page, ", o"));
    Server.Tds().ClearFaults();
    EXPECT_FALSE(type(page, ", o"));
    EXPECT_EQ(Errors.size(), 1) << Errors.join(u'\n').toStdString();
    page->DoRefresh();
    page->Editor->SetSQL(QString()); // the refresh shows the first trigger's text
    EXPECT_TRUE(type(page, "select * from o"));
    EXPECT_EQ(Errors.size(), 1) << Errors.join(u'\n').toStdString();

    // The server gone: one failure, then quiet typing; a refresh that cannot reach it changes nothing.
    TTableTriggersFrame* other = triggersOf("customer");
    Server.Tds().Stop();
    EXPECT_FALSE(type(other, "select * from o"));
    ASSERT_EQ(Errors.size(), 2) << Errors.join(u'\n').toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(type(other, ", o"));
    EXPECT_ANY_THROW(other->DoRefresh());
    EXPECT_FALSE(type(other, ", o"));
    EXPECT_EQ(Errors.size(), 2) << Errors.join(u'\n').toStdString();
}

TEST_F(SchemePagesTest, TheDDLPagesShowTheObjectsSQLReadOnly)
{
    TActionFrame* table = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    auto* ddl = Page<TCommonDDLFrame>(table, QStringLiteral("DDL"));
    ASSERT_NE(ddl, nullptr);
    EXPECT_EQ(ddl->Editor->SQL(), table->Properties()->GetMetaSQL(dbmTable, QStringLiteral("order line")));
    EXPECT_TRUE(ddl->Editor->SQL().startsWith(QStringLiteral("CREATE TABLE [dbo].[order line] (")));
    EXPECT_EQ(ddl->Editor->LexerVariant(), lvAnywhere);
    EXPECT_EQ(ddl->Editor->Properties(), table->Properties());
    // Typing changes nothing.
    const QString text = ddl->Editor->SQL();
    ddl->Editor->Editor->setFocus();
    QTest::keyClicks(ddl->Editor->Editor, QStringLiteral("drop"));
    QTest::keyClick(ddl->Editor->Editor, Qt::Key_Delete);
    EXPECT_EQ(ddl->Editor->SQL(), text);

    TActionFrame* view = OpenTab(View(QStringLiteral("big orders")), QStringLiteral("view"));
    auto* viewDdl = Page<TCommonDDLFrame>(view, QStringLiteral("DDL"));
    const QString definition = QStringLiteral("CREATE VIEW [dbo].[big orders] AS\n"
                                              "SELECT [order id], [qty], [qty] * 2 AS [double qty] FROM "
                                              "[dbo].[order line] WHERE [qty] > 10");
    EXPECT_EQ(viewDdl->Editor->SQL(), definition);

    // A refresh the server refuses keeps the text shown.
    kelvaro::tds::FaultRule refuse;
    refuse.pattern = "OBJECT_DEFINITION";
    refuse.error = kelvaro::tds::Message{229, 5, 14, "The SELECT permission was denied.", 1, {}};
    Server.Tds().AddFault(refuse);
    EXPECT_THROW(viewDdl->DoRefresh(), EDatabaseError);
    EXPECT_EQ(viewDdl->Editor->SQL(), definition);
}

TEST_F(SchemePagesTest, Screenshots)
{
    Tabs.show();
    TActionFrame* frame = OpenTab(Table(QStringLiteral("order line")), QStringLiteral("table"));
    frame->Pages()->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(&Tabs, QStringLiteral("object-tab-columns.png")).isEmpty());
    frame->Pages()->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_FALSE(SaveScreenshot(&Tabs, QStringLiteral("object-tab-ddl.png")).isEmpty());
}

} // namespace
