/*
 * Implements the tree controls on top of QTreeView and QHeaderView. The header tracks its hot and
 * pressed columns and can hand each section to the tree's OnHeaderDraw. The tree wraps its row
 * painting with the before-erase and after-cell events. The string tree installs a delegate that
 * flattens cell text to one line, applies column alignment and routes font and colour through
 * DoPaintText before Qt paints. Extended focus lives in moveCursor and the copy key in
 * keyPressEvent; an unset event handler leaves Qt's default behaviour.
 */
#include "VirtualTrees.h"

#include "xUtils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// Header and item data may hold an alignment as the flags type, as a single flag or as a plain
// int; an invalid variant converts to 0, meaning no alignment.
Qt::Alignment AlignmentFromVariant(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<Qt::Alignment>())
        return v.value<Qt::Alignment>();
    if (v.metaType() == QMetaType::fromType<Qt::AlignmentFlag>())
        return Qt::Alignment(v.value<Qt::AlignmentFlag>());
    return Qt::Alignment(v.toInt());
}

// Lets OnPaintText and the column alignment reach the ordinary cell painting of a string tree.
class TVSTDelegate : public QStyledItemDelegate {
public:
    explicit TVSTDelegate(TVirtualStringTree* Tree) : QStyledItemDelegate(Tree), FTree(Tree) {}

protected:
    // Runs for every cell the string tree paints or measures, so the changes below also affect
    // size hints and auto-fitting.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        SetOneLineText(option, index);
        // The column's header alignment applies only when the cell sets none. Only its horizontal
        // bits are kept, and the text is always centred vertically.
        if (!index.data(Qt::TextAlignmentRole).isValid())
            option->displayAlignment =
                (FTree->ColumnAlignment(index.column()) & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
        // DoPaintText runs only when a handler is set. The font metrics are rebuilt so that
        // elision and layout measure with the changed font.
        if (FTree->OnPaintText) {
            QFont font = option->font;
            QColor color = option->palette.color(QPalette::Text);
            // The handler gets the row's column-0 index plus the column, the same pair the tree's
            // other events pass.
            FTree->DoPaintText(font, color, index.siblingAtColumn(0), index.column());
            option->font = font;
            option->fontMetrics = QFontMetrics(font);
            option->palette.setColor(QPalette::Text, color);
        }
    }

private:
    TVirtualStringTree* FTree;
};

} // namespace

void SetOneLineText(QStyleOptionViewItem* Option, const QModelIndex& Index)
{
    // Values of other types, such as numbers, keep the text the base delegate formatted.
    if (const QVariant text = Index.data(Qt::DisplayRole); text.typeId() == QMetaType::QString)
        Option->text = OneLineText(text.toString());
}

// ---- TVTHeader ---------------------------------------------------------------------------------------

TVTHeader::TVTHeader(TBaseVirtualTree* Tree) : QHeaderView(Qt::Horizontal, Tree), FTree(Tree)
{
    // The defaults QTreeView gives its own header.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMouseTracking(true);
    // Without WA_Hover the viewport gets no hover events, and viewportEvent could not track the
    // hot column.
    viewport()->setAttribute(Qt::WA_Hover);
}

TVTHeaderOptions TVTHeader::Options() const
{
    // hoVisible is read from whether the header is actually shown, not from the stored bit, so a
    // header hidden directly is reported as not visible.
    TVTHeaderOptions result = FOptions & ~TVTHeaderOptions(hoVisible);
    if (!isHidden())
        result |= hoVisible;
    return result;
}

void TVTHeader::SetOptions(TVTHeaderOptions Value)
{
    // The sizing mode goes to every column only when it changes (or before there are columns): adding
    // another option, as the skinning adds owner drawing, must not undo a column's own mode.
    const bool resizeChanged = (FOptions & hoColumnResize) != (Value & hoColumnResize);
    FOptions = Value;
    setHidden(!(Value & hoVisible));
    if (resizeChanged || count() == 0)
        setSectionResizeMode(Value & hoColumnResize ? QHeaderView::Interactive : QHeaderView::Fixed);
    // Repaints so that a change of hoOwnerDraw takes effect at once.
    viewport()->update();
}

void TVTHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (FOptions & hoOwnerDraw) {
        // The handler may change the pen, brush or clipping freely; the restore keeps those
        // changes from reaching other sections.
        painter->save();
        const bool drawn = FTree->DoHeaderDraw(*painter, logicalIndex, rect, logicalIndex == FHotColumn,
                                               logicalIndex == FPressedColumn);
        painter->restore();
        // With no handler set, the section falls back to QHeaderView's own painting.
        if (drawn)
            return;
    }
    QHeaderView::paintSection(painter, rect, logicalIndex);
}

bool TVTHeader::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        SetHotColumn(logicalIndexAt(static_cast<QHoverEvent*>(event)->position().toPoint()));
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        // Leaving the viewport clears the hot column, so no section stays highlighted.
        SetHotColumn(-1);
        break;
    default:
        break;
    }
    return QHeaderView::viewportEvent(event);
}

void TVTHeader::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse moves update the hot column as well as the hover events do.
    SetHotColumn(logicalIndexAt(event->position().toPoint()));
    QHeaderView::mouseMoveEvent(event);
}

void TVTHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        SetPressedColumn(logicalIndexAt(event->position().toPoint()));
    QHeaderView::mousePressEvent(event);
}

void TVTHeader::mouseReleaseEvent(QMouseEvent* event)
{
    // The pressed column is cleared on any left release, even if the mouse has left the section.
    if (event->button() == Qt::LeftButton)
        SetPressedColumn(-1);
    QHeaderView::mouseReleaseEvent(event);
}

void TVTHeader::SetHotColumn(int Column)
{
    // Repaints only on a change, since hover and move events arrive continually.
    if (Column == FHotColumn)
        return;
    FHotColumn = Column;
    viewport()->update();
}

void TVTHeader::SetPressedColumn(int Column)
{
    if (Column == FPressedColumn)
        return;
    FPressedColumn = Column;
    viewport()->update();
}

// ---- TBaseVirtualTree --------------------------------------------------------------------------------

TBaseVirtualTree::TBaseVirtualTree(QWidget* Parent) : QTreeView(Parent), FHeader(new TVTHeader(this))
{
    // Replaces QTreeView's own header with the one made above.
    setHeader(FHeader);
    // Without hoVisible the header starts hidden; with no columns yet, the resize mode is set
    // regardless of any change.
    FHeader->SetOptions(hoColumnResize);
    SetSelectionOptions({});
}

void TBaseVirtualTree::SetSelectionOptions(TVTSelectionOptions Value)
{
    FSelectionOptions = Value;
    setSelectionBehavior(Value & toFullRowSelect ? QAbstractItemView::SelectRows
                                                 : QAbstractItemView::SelectItems);
    viewport()->update();
}

void TBaseVirtualTree::SetTextMargin(int Value)
{
    FTextMargin = Value;
    viewport()->update();
}

QModelIndex TBaseVirtualTree::FocusedNode() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.siblingAtColumn(0) : QModelIndex();
}

int TBaseVirtualTree::FocusedColumn() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() : -1;
}

QRect TBaseVirtualTree::GetDisplayRect(const QModelIndex& Node, int Column, bool TextOnly) const
{
    if (!Node.isValid())
        return QRect();
    const QModelIndex cell = Node.siblingAtColumn(Column);
    const QRect cellRect = visualRect(cell);
    // An off-screen or collapsed cell has an empty visual rect and is returned as it is.
    if (!TextOnly || cellRect.isEmpty())
        return cellRect;

    // Where the style puts the text inside the cell (after an icon, if any), then as wide as the text.
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = cellRect;
    opt.index = cell;
    // Measures the same one-line text the delegate paints, so the width matches what is drawn.
    opt.text = OneLineText(cell.data(Qt::DisplayRole).toString());
    opt.features |= QStyleOptionViewItem::HasDisplay;
    const QVariant fontData = cell.data(Qt::FontRole);
    // A model font overrides only the attributes it sets.
    if (fontData.isValid() && !fontData.isNull())
        opt.font = qvariant_cast<QFont>(fontData).resolve(opt.font);
    opt.fontMetrics = QFontMetrics(opt.font);
    if (cell.data(Qt::DecorationRole).isValid())
        opt.features |= QStyleOptionViewItem::HasDecoration;
    const QRect area = style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this) & cellRect;
    // When there is no room for text, the result is a zero-width rectangle at the cell's left
    // edge.
    if (area.isEmpty())
        return QRect(cellRect.left(), cellRect.top(), 0, cellRect.height());
    // A text 60 pixels wide with a margin of 4 gives 68, capped at the text area's width.
    const int width = std::min(opt.fontMetrics.horizontalAdvance(opt.text) + 2 * FTextMargin, area.width());
    // Placed where the cell's alignment puts the text, so that painting over it covers the text.
    const QVariant alignmentData = cell.data(Qt::TextAlignmentRole);
    const Qt::Alignment alignment =
        alignmentData.isValid() ? AlignmentFromVariant(alignmentData) : ColumnAlignment(Column);
    int left = area.left();
    // With an area at x 10 and 200 wide, so its right edge is 209, right alignment gives left =
    // 210 - 68 = 142. Centring gives 10 + (200 - 68) / 2 = 76.
    if (alignment & Qt::AlignRight)
        left = area.right() + 1 - width;
    else if (alignment & Qt::AlignHCenter)
        left = area.left() + (area.width() - width) / 2;
    return QRect(left, cellRect.top(), width, cellRect.height());
}

Qt::Alignment TBaseVirtualTree::ColumnAlignment(int Column) const
{
    if (!model())
        return Qt::AlignLeft;
    const QVariant v = model()->headerData(Column, Qt::Horizontal, Qt::TextAlignmentRole);
    const Qt::Alignment a =
        v.isValid() ? AlignmentFromVariant(v) & Qt::AlignHorizontal_Mask : Qt::Alignment();
    // A header that sets only vertical bits, or none, counts as left.
    return a ? a : Qt::AlignLeft;
}

void TBaseVirtualTree::AutoFitColumns()
{
    for (int column = 0; column < FHeader->count(); ++column) {
        if (FHeader->isSectionHidden(column))
            continue;
        const int width = sizeHintForColumn(column); // content only, the caption is not considered
        // A width of 0, as for a column with nothing to measure, keeps the current width.
        if (width > 0)
            FHeader->resizeSection(column, width);
    }
    DoAfterAutoFitColumns();
}

void TBaseVirtualTree::DoAfterAutoFitColumns()
{
    if (OnAfterAutoFitColumns)
        OnAfterAutoFitColumns(FHeader);
}

bool TBaseVirtualTree::DoHeaderDraw(QPainter& Canvas, int Column, const QRect& R, bool Hover, bool Pressed)
{
    // True means the handler took the section, whatever it actually drew.
    if (!OnHeaderDraw)
        return false;
    OnHeaderDraw(FHeader, Canvas, Column, R, Hover, Pressed);
    return true;
}

void TBaseVirtualTree::DoAfterCellPaint(QPainter& Canvas, const QModelIndex& Node, int Column,
                                        const QRect& CellRect)
{
    if (OnAfterCellPaint)
        OnAfterCellPaint(this, Canvas, Node, Column, CellRect);
}

void TBaseVirtualTree::DoBeforeItemErase(QPainter& Canvas, const QModelIndex& Node, const QRect& ItemRect,
                                         QColor& ItemColor, TItemEraseAction& EraseAction)
{
    if (OnBeforeItemErase)
        OnBeforeItemErase(this, Canvas, Node, ItemRect, ItemColor, EraseAction);
}

void TBaseVirtualTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    // Painting is const in Qt; the events are not, as they are in the trees these stand in for.
    auto* self = const_cast<TBaseVirtualTree*>(this);
    const QModelIndex node = index.siblingAtColumn(0);

    // The item colour offered to the handler starts as the view's base colour.
    QColor itemColor = palette().color(QPalette::Base);
    TItemEraseAction action = eaDefault;
    painter->save();
    self->DoBeforeItemErase(*painter, node, option.rect, itemColor, action);
    painter->restore();
    // Only eaColor fills here; with any other action QTreeView paints the row background as usual.
    if (action == eaColor)
        painter->fillRect(option.rect, itemColor);

    // Default row painting comes after the fill and before the after-cell events, so handlers draw
    // on top of the finished cells.
    QTreeView::drawRow(painter, option, index);

    for (int column = 0; column < FHeader->count(); ++column) {
        if (FHeader->isSectionHidden(column))
            continue;
        const QRect cell = visualRect(node.siblingAtColumn(column));
        // Cells scrolled out of view or shrunk to zero width, and cells outside this row's
        // rectangle, get no event.
        if (cell.isEmpty() || !cell.intersects(option.rect))
            continue;
        painter->save();
        self->DoAfterCellPaint(*painter, node, column, cell);
        painter->restore();
    }
}

QModelIndex TBaseVirtualTree::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    // Extended focus changes only left and right, and only once a cell is current. Up, down and
    // the other actions go to QTreeView.
    if ((FSelectionOptions & toExtendedFocus) && current.isValid() &&
        (cursorAction == MoveLeft || cursorAction == MoveRight)) {
        int step = cursorAction == MoveLeft ? -1 : 1;
        // In a right-to-left layout the left key moves to the next visual column.
        if (isRightToLeft())
            step = -step;
        // Walks the header's visual order, so columns the user moved are followed as shown and
        // hidden ones are skipped.
        for (int visual = FHeader->visualIndex(current.column()) + step;
             visual >= 0 && visual < FHeader->count(); visual += step) {
            const int column = FHeader->logicalIndex(visual);
            if (!FHeader->isSectionHidden(column))
                return current.siblingAtColumn(column);
        }
        // At the first or last visible column the focus stays where it is.
        return current;
    }
    return QTreeView::moveCursor(cursorAction, modifiers);
}

void TBaseVirtualTree::keyPressEvent(QKeyEvent* event)
{
    // The copy key is always consumed, even with nothing focused, so it never reaches QTreeView.
    if (event->matches(QKeySequence::Copy)) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            QVariant text = current.data(WholeTextRole);
            if (!text.isValid())
                text = current.data(Qt::DisplayRole);
            if (text.canConvert<QString>())
                QGuiApplication::clipboard()->setText(text.toString());
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// ---- TVirtualStringTree ------------------------------------------------------------------------------

TVirtualStringTree::TVirtualStringTree(QWidget* Parent) : TBaseVirtualTree(Parent)
{
    // The delegate's parent is the tree, which owns it.
    setItemDelegate(new TVSTDelegate(this));
}

QString TVirtualStringTree::Text(const QModelIndex& Node, int Column) const
{
    // An invalid node gives an empty string for any column.
    return Node.isValid() ? Node.siblingAtColumn(Column).data(Qt::DisplayRole).toString() : QString();
}

void TVirtualStringTree::DoPaintText(QFont& Font, QColor& TextColor, const QModelIndex& Node, int Column)
{
    const QModelIndex cell = Node.siblingAtColumn(Column);
    // Read as the item delegate reads them, so the skin draws what the tree would.
    const QVariant fontData = cell.data(Qt::FontRole);
    if (fontData.isValid() && !fontData.isNull())
        Font = qvariant_cast<QFont>(fontData).resolve(Font);
    const QVariant colorData = cell.data(Qt::ForegroundRole);
    if (colorData.canConvert<QBrush>()) {
        const QBrush brush = qvariant_cast<QBrush>(colorData);
        // A brush with no style leaves the given colour in place.
        if (brush.style() != Qt::NoBrush)
            TextColor = brush.color();
    }
    if (OnPaintText)
        OnPaintText(this, Font, TextColor, Node, Column);
}

// ---- TVirtualDrawTree --------------------------------------------------------------------------------

TVirtualDrawTree::TVirtualDrawTree(QWidget* Parent) : TBaseVirtualTree(Parent) {}
