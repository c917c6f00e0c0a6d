/*
 * Builds a grid that holds no data of its own. TDataGridModel reports the grid's row and column
 * counts, and it asks CellText, and through it OnGetText, for every text it shows.
 * TDataGridDelegate paints the cells and hands Boolean cells to PaintCheckCell. Each TDataColumn
 * setter calls ColumnChanged, which copies the column's options to its header section. Nested
 * BeginUpdate and EndUpdate calls make one model reset. TCommonTableGridFrame adds the "NN" column
 * first and the page's columns after it, then links the grid's callbacks to its own virtual
 * GetCellText.
 */
#include "cmTableGrid.h"

#include "ExceptionHandler.h"
#include "xVTSkin.h"

#include <QAbstractTableModel>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The side of the check box of a Boolean cell.
constexpr int CheckSize = 16;
// The colour of the vertical grid lines.
const QColor GridLineColor(0xD8, 0xD8, 0xD8);
// The width a column gets when it is made.
constexpr int DefaultColumnWidth = 50;

} // namespace

namespace cmTableGrid {

// The rows and columns of a TDataGrid as Qt's views read them; every text comes from the grid.
class TDataGridModel : public QAbstractTableModel {
public:
    // The model is a child of the grid, so Qt deletes it with the grid and FGrid stays valid for
    // as long as the model lives.
    explicit TDataGridModel(TDataGrid* Grid) : QAbstractTableModel(Grid), FGrid(Grid) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // Only the invisible root has children, so any valid parent reports no rows and the tree
        // view never nests.
        return parent.isValid() ? 0 : FGrid->RootNodeCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : FGrid->ColumnCount();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        // Cell text is asked for by the row's node (its column-0 index) and a column number, the
        // same form OnGetText receives.
        return FGrid->CellText(index.siblingAtColumn(0), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The section is checked against the column count before Column is called, so a header
        // request from outside that range gets no data.
        if (orientation != Qt::Horizontal || section < 0 || section >= FGrid->ColumnCount())
            return QVariant();
        const TDataColumn* column = FGrid->Column(section);
        if (role == Qt::DisplayRole)
            return column->Text();
        // The column's horizontal alignment is joined with vertical centring; a ctInteger column
        // yields AlignRight | AlignVCenter.
        if (role == Qt::TextAlignmentRole)
            return int(column->Alignment() | Qt::AlignVCenter);
        return QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Cells are never editable, because no ItemIsEditable flag is set.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // These wrappers let the grid reach the model's protected notifications.
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void BeginInsertColumn(int Index) { beginInsertColumns(QModelIndex(), Index, Index); }
    void EndInsertColumn() { endInsertColumns(); }
    // Tells the view to repaint the section's caption and alignment after a column setter.
    void HeaderChanged(int Index) { emit headerDataChanged(Qt::Horizontal, Index, Index); }

private:
    TDataGrid* FGrid;
};

// Paints the cells: the before-cell-paint event first, then Boolean cells as check boxes and the other
// cells as the string tree does (column alignment, OnPaintText).
class TDataGridDelegate : public QStyledItemDelegate {
public:
    explicit TDataGridDelegate(TDataGrid* Grid) : QStyledItemDelegate(Grid), FGrid(Grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The paint callbacks work per row, so the cell is turned into its row's column-0 index.
        const QModelIndex node = index.siblingAtColumn(0);
        if (FGrid->OnBeforeCellPaint) {
            // save and restore keep the handler's pen, brush or clip from reaching the cell paint
            // that follows.
            painter->save();
            GuardCall([&] { FGrid->OnBeforeCellPaint(FGrid, *painter, node, index.column(), option.rect); });
            painter->restore();
        }
        const TDataColumn* column = FGrid->Column(index.column());
        // A Boolean cell skips the base paint completely, so its text "0" or "1" is never drawn.
        if (column && column->ColumnType() == ctBoolean) {
            painter->save();
            FGrid->PaintCheckCell(*painter, index, option.rect);
            painter->restore();
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const TDataColumn* column = FGrid->Column(index.column());
        // Boolean columns ask for the box width plus 8, which is 24 px. Every row is at least 18
        // px high so the 16 px box fits.
        if (column && column->ColumnType() == ctBoolean)
            size.setWidth(CheckSize + 8);
        size.setHeight(std::max(size.height(), CheckSize + 2));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // A cell has one line: a line break in a name is marked, not wrapped or dropped.
        SetOneLineText(option, index);
        // Only the horizontal part of the grid's column alignment is kept, and vertical centring
        // is always added.
        option->displayAlignment =
            (FGrid->ColumnAlignment(index.column()) & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
        // The handler may change the font and the colour. The font metrics are rebuilt so that
        // eliding and sizing use the new font.
        if (FGrid->OnPaintText) {
            QFont font = option->font;
            QColor color = option->palette.color(QPalette::Text);
            FGrid->DoPaintText(font, color, index.siblingAtColumn(0), index.column());
            option->font = font;
            option->fontMetrics = QFontMetrics(font);
            option->palette.setColor(QPalette::Text, color);
        }
    }

private:
    TDataGrid* FGrid;
};

} // namespace cmTableGrid

using cmTableGrid::TDataGridDelegate;
using cmTableGrid::TDataGridModel;

// ---- TDataColumn -------------------------------------------------------------------------------------

TDataColumn::TDataColumn(TDataGrid* AOwner, int AIndex) : FOwner(AOwner), FIndex(AIndex) {}

void TDataColumn::SetColumnType(TColumnType Value)
{
    FColumnType = Value;
    // Only ctInteger sets the alignment and only ctBoolean sets owner draw. Switching to another
    // type leaves both values as they were.
    if (Value == ctInteger)
        FAlignment = Qt::AlignRight;
    if (Value == ctBoolean)
        FOwnerDraw = true;
    FOwner->ColumnChanged(FIndex);
}

void TDataColumn::SetText(const QString& Value)
{
    FText = Value;
    FOwner->ColumnChanged(FIndex);
}

void TDataColumn::SetAlignment(Qt::Alignment Value)
{
    FAlignment = Value;
    FOwner->ColumnChanged(FIndex);
}

void TDataColumn::SetOptions(TVTColumnOptions Value)
{
    FOptions = Value;
    FOwner->ColumnChanged(FIndex);
}

// The width lives in the header section at FIndex, not in the column object.
int TDataColumn::Width() const
{
    return FOwner->header()->sectionSize(FIndex);
}

void TDataColumn::SetWidth(int Value)
{
    FOwner->header()->resizeSection(FIndex, Value);
}

// ---- TDataGrid ---------------------------------------------------------------------------------------

TDataGrid::TDataGrid(QWidget* AParent) : TVirtualStringTree(AParent), FModel(new TDataGridModel(this))
{
    setItemDelegate(new TDataGridDelegate(this));
    setModel(FModel);
    // With no root decoration and no expanding, the rows act as a flat list.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    // Mouse tracking together with WA_Hover produces the hover and move events that viewportEvent
    // turns into the hot cell.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // The first column stays first: only the others can be dragged.
    header()->setFirstSectionMovable(false);
}

TDataGrid::~TDataGrid() = default;

TDataColumn* TDataGrid::AddHeaderColumn()
{
    // The new column's index is the current count. The model is told about the insertion around
    // the push_back, so the column count changes between begin and end.
    const int index = ColumnCount();
    FModel->BeginInsertColumn(index);
    FColumns.push_back(std::make_unique<TDataColumn>(this, index));
    FModel->EndInsertColumn();
    // The section exists only after EndInsertColumn, so sizing it and calling ColumnChanged must
    // come here.
    header()->resizeSection(index, DefaultColumnWidth);
    ColumnChanged(index);
    return FColumns.back().get();
}

TDataColumn* TDataGrid::Column(int Index) const
{
    return Index >= 0 && Index < ColumnCount() ? FColumns[size_t(Index)].get() : nullptr;
}

void TDataGrid::ColumnChanged(int Index)
{
    const TDataColumn* column = Column(Index);
    // Skips an index the header does not have yet, which keeps ColumnChanged harmless while a
    // column is still being inserted.
    if (!column || Index >= header()->count())
        return;
    const TVTColumnOptions options = column->Options();
    header()->setSectionHidden(Index, !(options & coVisible));
    // coFixed overrides coResizable. The "NN" column (coVisible | coFixed) therefore gets the
    // Fixed mode.
    const bool resizable = (options & coResizable) && !(options & coFixed);
    header()->setSectionResizeMode(Index, resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
    FModel->HeaderChanged(Index);
}

void TDataGrid::SetRootNodeCount(int Value)
{
    BeginUpdate();
    // A negative count becomes 0. Wrapping the change in an update turns it into a model reset,
    // which waits for an outer update that is still open.
    FRootNodeCount = std::max(Value, 0);
    EndUpdate();
}

void TDataGrid::BeginUpdate()
{
    // Only the outermost BeginUpdate starts the reset; nested calls only count.
    if (FUpdateCount++ == 0)
        FModel->BeginReset();
}

void TDataGrid::EndUpdate()
{
    // An EndUpdate with no open update does nothing. Only the call that brings the count to 0 ends
    // the reset.
    if (FUpdateCount <= 0 || --FUpdateCount > 0)
        return;
    // The rows are new ones: a row focused now is a change of focus even at the same position.
    FLastFocusedRow = -1;
    FLastFocusedColumn = -1;
    // Clearing the hot row is enough, because PaintCheckCell needs both the row and the column to
    // match.
    FHotRow = -1;
    FModel->EndReset();
}

QModelIndex TDataGrid::Node(int Row) const
{
    // Checks against FRootNodeCount, so Node(0) on an empty grid is invalid.
    return Row >= 0 && Row < FRootNodeCount ? FModel->index(Row, 0) : QModelIndex();
}

QModelIndex TDataGrid::HotNode() const
{
    return Node(FHotRow);
}

bool TDataGrid::Focusable(int Column) const
{
    const TDataColumn* column = this->Column(Column);
    // A column index outside the columns is not focusable, and neither is a hidden column.
    return column && (column->Options() & coFocusable) && (column->Options() & coVisible);
}

int TDataGrid::FirstFocusableColumn() const
{
    // Walks the columns in on-screen order, so after a drag the leftmost focusable column wins. It
    // returns the logical index, or -1 if no column is focusable.
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (Focusable(logical))
            return logical;
    }
    return -1;
}

void TDataGrid::SetFocusedNode(const QModelIndex& Node)
{
    if (!Node.isValid()) {
        setCurrentIndex(QModelIndex());
        return;
    }
    // Keeps the focused column if the focus can rest there. Otherwise it takes the first focusable
    // one, and with none (-1) it falls back to column 0.
    int column = FocusedColumn();
    if (!Focusable(column))
        column = FirstFocusableColumn();
    setCurrentIndex(Node.siblingAtColumn(std::max(column, 0)));
}

QString TDataGrid::CellText(const QModelIndex& Node, int Column) const
{
    QString text;
    if (OnGetText && Node.isValid())
        GuardCall([&] { OnGetText(const_cast<TDataGrid*>(this), Node, Column, text); });
    return text;
}

void TDataGrid::AutoFitResizableColumns()
{
    for (int column = 0; column < ColumnCount(); ++column) {
        ColumnChanged(column); // the skinning resets the header's sizing modes; the columns' own win
        const TVTColumnOptions options = Column(column)->Options();
        // Hidden, non-resizable and fixed columns, "NN" among them, keep their width.
        if (!(options & coVisible) || !(options & coResizable) || (options & coFixed))
            continue;
        // sizeHintForColumn measures through the delegate's sizeHint, so a Boolean column fits to
        // 24 px. A hint of 0 leaves the width unchanged.
        const int width = sizeHintForColumn(column);
        if (width > 0)
            header()->resizeSection(column, width);
    }
    DoAfterAutoFitColumns();
}

void TDataGrid::DoAfterCellPaint(QPainter& Canvas, const QModelIndex& Node, int Column, const QRect& CellRect)
{
    const TDataColumn* column = this->Column(Column);
    // The base after-paint is skipped for Boolean cells.
    if (column && column->ColumnType() == ctBoolean)
        return;
    TVirtualStringTree::DoAfterCellPaint(Canvas, Node, Column, CellRect);
}

void TDataGrid::PaintCheckCell(QPainter& Canvas, const QModelIndex& Cell, const QRect& R) const
{
    const QModelIndex node = Cell.siblingAtColumn(0);
    // In the focused row, a Boolean cell gets the highlight colour when it is the focused cell,
    // and VTFocusColor otherwise.
    if (node == FocusedNode()) {
        if (Cell.column() == FocusedColumn())
            Canvas.fillRect(R, palette().brush(QPalette::Active, QPalette::Highlight));
        else
            Canvas.fillRect(R, ColorToQColor(VTFocusColor));
    }
    // Only the exact text "1" ticks the box; "0", an empty text or any other text leaves it clear.
    const bool checked = CellText(node, Cell.column()) == QLatin1String("1");
    const bool hot = node.row() == FHotRow && Cell.column() == FHotColumn;

    QStyleOptionButton box;
    box.initFrom(this);
    // Only the Active bit of the widget's state is kept, so the widget's focus or other states
    // never reach the box.
    box.state = (box.state & QStyle::State_Active) | QStyle::State_Enabled;
    box.state |= checked ? QStyle::State_On : QStyle::State_Off;
    if (hot)
        box.state |= QStyle::State_MouseOver;
    // Centres the box in the cell. For a cell whose left is 100 and width is 24, the centre is 112
    // and the box spans x 104 to 119.
    box.rect = QRect((R.left() + R.left() + R.width()) / 2 - CheckSize / 2,
                     (R.top() + R.top() + R.height()) / 2 - CheckSize / 2, CheckSize, CheckSize);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &Canvas, this);
    // Not every style marks a box under the mouse; a frame in the selection's colour always does.
    if (hot) {
        Canvas.setPen(palette().color(QPalette::Active, QPalette::Highlight));
        Canvas.setBrush(Qt::NoBrush);
        // The -1 adjustment keeps the one-pixel frame inside the 16 px box.
        Canvas.drawRect(box.rect.adjusted(0, 0, -1, -1));
    }
}

void TDataGrid::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    TVirtualStringTree::drawRow(painter, option, index);
    painter->save();
    painter->setPen(GridLineColor);
    for (int column = 0; column < header()->count(); ++column) {
        if (header()->isSectionHidden(column))
            continue;
        // The x position is the last pixel of the column. columnViewportPosition accounts for
        // scrolling and for columns that were dragged.
        const int x = columnViewportPosition(column) + columnWidth(column) - 1;
        painter->drawLine(x, option.rect.top(), x, option.rect.bottom());
    }
    painter->restore();
}

QModelIndex TDataGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex target = TVirtualStringTree::moveCursor(cursorAction, modifiers);
    // A move onto an unfocusable column, such as "NN", is redirected to the current column, or to
    // the first focusable one.
    if (!target.isValid() || Focusable(target.column()))
        return target;
    const QModelIndex current = currentIndex();
    const int column =
        current.isValid() && Focusable(current.column()) ? current.column() : FirstFocusableColumn();
    // With no focusable column at all, the base target is kept.
    return column >= 0 ? target.siblingAtColumn(column) : target;
}

void TDataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    TVirtualStringTree::currentChanged(current, previous);
    if (current.isValid() && !Focusable(current.column())) {
        // A click on a column the focus cannot rest on focuses the row in a column it can.
        const int column =
            previous.isValid() && Focusable(previous.column()) ? previous.column() : FirstFocusableColumn();
        if (column >= 0) {
            // NoUpdate leaves the selection as it is. setCurrentIndex calls currentChanged again
            // with the focusable cell, and that call reports it, so this one returns.
            selectionModel()->setCurrentIndex(current.siblingAtColumn(column), QItemSelectionModel::NoUpdate);
            return;
        }
    }
    const int row = current.isValid() ? current.row() : -1;
    const int column = current.isValid() ? current.column() : -1;
    // A repeat notice for the same cell is ignored. EndUpdate resets these fields to -1, so the
    // same position after a reset still counts as a change.
    if (row == FLastFocusedRow && column == FLastFocusedColumn)
        return;
    FLastFocusedRow = row;
    FLastFocusedColumn = column;
    // Repaints so that the check cells redraw the focused row's ground.
    viewport()->update();
    if (OnFocusChanged)
        GuardCall([&] { OnFocusChanged(this, Node(row), column); });
}

bool TDataGrid::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: {
        const QModelIndex cell = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        // A position outside every cell clears the hot cell to -1, -1.
        SetHot(cell.isValid() ? cell.row() : -1, cell.isValid() ? cell.column() : -1);
        break;
    }
    case QEvent::MouseMove: {
        const QModelIndex cell = indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        SetHot(cell.isValid() ? cell.row() : -1, cell.isValid() ? cell.column() : -1);
        break;
    }
    case QEvent::HoverLeave:
    case QEvent::Leave:
        SetHot(-1, -1);
        break;
    default:
        break;
    }
    // Hot tracking never consumes an event: every event still reaches the base class.
    return TVirtualStringTree::viewportEvent(event);
}

void TDataGrid::SetHot(int Row, int Column)
{
    // Repaints only when the hot cell actually changes.
    if (Row == FHotRow && Column == FHotColumn)
        return;
    FHotRow = Row;
    FHotColumn = Column;
    viewport()->update();
}

// ---- TCommonTableGridFrame ---------------------------------------------------------------------------

TCommonTableGridFrame::TCommonTableGridFrame(QWidget* AOwner)
    : TCommonTableFrame(AOwner), View(new TDataGrid(this))
{
    auto* layout = new QVBoxLayout(this);
    // The grid fills the frame with no margins and no spacing.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    View->setFrameShape(QFrame::NoFrame);
    layout->addWidget(View);

    View->Header()->SetOptions(hoColumnResize | hoVisible);
    View->SetSelectionOptions(toExtendedFocus | toFullRowSelect);
    // These lambdas capture this; the destructor clears them.
    View->OnGetText = [this](TDataGrid* Sender, const QModelIndex& Node, int Column, QString& Text) {
        ViewGetText(Sender, Node, Column, Text);
    };
    View->OnBeforeCellPaint = [this](TDataGrid* Sender, QPainter& Canvas, const QModelIndex& Node, int Column,
                                     const QRect& R) {
        ViewBeforeCellPaint(Sender, Canvas, Node, Column, R);
    };
}

TCommonTableGridFrame::~TCommonTableGridFrame()
{
    // The grid outlives this part of the frame (it is a child widget): it must not call back into it.
    View->OnGetText = nullptr;
    View->OnBeforeCellPaint = nullptr;
    View->OnFocusChanged = nullptr;
}

void TCommonTableGridFrame::AfterConstruction()
{
    // "NN" is added first so it gets index 0. The page's columns start at 1, which is what
    // ViewGetText's test for Column 0 relies on.
    TCommonTableFrame::AfterConstruction();
    TDataColumn* number = AddColumn(ctInteger, QStringLiteral("NN"));
    // These options replace the defaults, so "NN" is visible and fixed but not draggable,
    // resizable or focusable.
    number->SetOptions(coVisible | coFixed);
    InitColumns();
}

TDataColumn* TCommonTableGridFrame::AddColumn(TColumnType ColumnType, const QString& Caption)
{
    TDataColumn* column = View->AddHeaderColumn();
    column->SetColumnType(ColumnType);
    column->SetText(Caption);
    column->SetOwnerDraw(true);
    column->SetOptions(coDraggable | coEnabled | coParentBidiMode | coResizable | coVisible | coFocusable);
    return column;
}

void TCommonTableGridFrame::ResetRows(int Count, const std::function<void()>& Fill)
{
    {
        // Clear, Fill and the new count share one update and so make one model reset. During Fill
        // the grid reports no rows, so no cell text is asked for.
        TDataGridUpdate update(View);
        View->Clear();
        Fill();
        View->SetRootNodeCount(Count);
    }
    // Fitting comes after the update has closed, so it measures the new rows.
    View->AutoFitResizableColumns();
}

void TCommonTableGridFrame::ViewGetText(TDataGrid*, const QModelIndex& Node, int Column, QString& Text)
{
    // Column 0 shows the row number counted from 1: row 0 shows "1".
    Text = Column == 0 ? QString::number(Node.row() + 1) : GetCellText(Node, Column);
}

void TCommonTableGridFrame::ViewBeforeCellPaint(TDataGrid*, QPainter& Canvas, const QModelIndex&, int Column,
                                                const QRect& R)
{
    // Only the cells of "NN" get the RowNumberColor ground; the other columns are left as they
    // are.
    if (Column == 0)
        Canvas.fillRect(R, QColor::fromRgb(RowNumberColor));
}
