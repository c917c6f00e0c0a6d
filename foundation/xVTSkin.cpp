/*
 * Installs shared painting and auto-fit handlers on virtual trees. SkinVirtualTree creates the
 * single TVTHelper on first use, then assigns capture-free lambdas to the tree's events. Each
 * lambda looks the helper up through VTHelper on every call, so a handler that fires after the
 * holder has cleared it at exit does nothing. The cell and erase handlers act only on the focused
 * node: they fill its background and redraw its text over the fill. SkinVirtualTrees walks child
 * widgets recursively to reach nested trees.
 */
#include "xVTSkin.h"

#include "xUtils.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QWidget>
#include <memory>

namespace {

// Holds the shared helper; at the end of the program the pointer is cleared before the helper goes.
struct TVTHelperHolder {
    std::unique_ptr<TVTHelper> Instance;
    // The pointer is reset first, so VTHelper already returns null while the helper is being
    // destroyed and no handler reaches it.
    ~TVTHelperHolder() { Instance.reset(); }
};

TVTHelperHolder& Holder()
{
    // A function-local static, created on the first call and destroyed at program exit.
    static TVTHelperHolder holder;
    return holder;
}

// Keeps a widget from repainting while its columns change; restores the widget's own setting on every
// path, so a widget held by its parent (a window being built) paints again when the parent does.
class TUpdatesGuard {
public:
    explicit TUpdatesGuard(QWidget* Widget)
        : FWidget(Widget), FWasHeld(Widget->testAttribute(Qt::WA_ForceUpdatesDisabled))
    {
        FWidget->setUpdatesEnabled(false);
    }
    ~TUpdatesGuard()
    {
        if (!FWasHeld)
            FWidget->setUpdatesEnabled(true);
    }
    TUpdatesGuard(const TUpdatesGuard&) = delete;
    TUpdatesGuard& operator=(const TUpdatesGuard&) = delete;

private:
    QWidget* FWidget;
    bool FWasHeld;
};

QString Caption(const QHeaderView* Header, int Column)
{
    return Header->model() ? Header->model()->headerData(Column, Qt::Horizontal, Qt::DisplayRole).toString()
                           : QString();
}

// The selected look of a list item in the current style and palette.
void PaintSelectedItem(QPainter& Canvas, const QRect& Area, const QWidget* Tree)
{
    Canvas.fillRect(Area, Tree->palette().brush(QPalette::Active, QPalette::Highlight));
}

} // namespace

TVTHelper* VTHelper()
{
    return Holder().Instance.get();
}

bool IsCellSelectTree(const TBaseVirtualTree* Tree)
{
    // A tree without toFullRowSelect in its options counts as cell-select.
    return !(Tree->SelectionOptions() & toFullRowSelect);
}

void TVTHelper::TreeAfterAutoFitColumns(TVTHeader* Sender)
{
    const QFontMetrics metrics(Sender->Tree()->font());
    TUpdatesGuard guard(Sender);
    for (int column = 0; column < Sender->count(); ++column) {
        // A caption 60 pixels wide needs 80. A section of 70 grows to 80; one of 100 keeps its
        // width.
        const int width = metrics.horizontalAdvance(Caption(Sender, column)) + 20;
        if (Sender->sectionSize(column) < width)
            Sender->resizeSection(column, width);
    }
}

void TVTHelper::TreeHeaderDraw(TVTHeader* Sender, QPainter& Canvas, int Column, const QRect& R, bool Hover,
                               bool Pressed)
{
    QStyleOptionButton button;
    button.initFrom(Sender);
    button.rect = R;
    button.features = QStyleOptionButton::None;
    // Of the state that initFrom copies, only Active is kept, and Enabled is forced, so a header
    // always draws as enabled and never with a focus look.
    button.state = (button.state & QStyle::State_Active) | QStyle::State_Enabled;
    if (Hover)
        button.state |= QStyle::State_MouseOver;
    button.state |= Pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    Sender->style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &button, &Canvas, Sender);

    // 2 pixels in from the sides and 1 from top and bottom, then 2 more on the left. Sort marks and
    // header images are not drawn.
    QRect text = R.adjusted(2, 1, -2, -1);
    text.setLeft(text.left() + 2);
    Canvas.setFont(Sender->font());
    Canvas.setPen(Sender->palette().color(QPalette::ButtonText));
    Canvas.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Caption(Sender, Column));
}

void TVTHelper::TreeAfterCellPaint(TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node,
                                   int Column, const QRect& CellRect)
{
    // Other rows keep the tree's own painting.
    if (!Node.isValid() || Node != Sender->FocusedNode())
        return;
    const bool cellSelect = IsCellSelectTree(Sender);
    // A cell-select tree paints the area GetDisplayRect gives; a full-row tree paints the whole
    // cell it was handed.
    QRect area = cellSelect ? Sender->GetDisplayRect(Node, Column, true) : CellRect;

    // The focused column, and every column of a cell-select tree, gets the selection look. The
    // other cells of a full-row tree's focused row get the pale focus colour.
    if (cellSelect || Column == Sender->FocusedColumn())
        PaintSelectedItem(Canvas, area, Sender);
    else
        Canvas.fillRect(area, ColorToQColor(VTFocusColor));

    auto* stringTree = qobject_cast<TVirtualStringTree*>(Sender);
    if (!stringTree)
        return;
    QFont font = stringTree->font();
    QColor color = Qt::black;
    // Starting from the tree's font and black, DoPaintText lets the tree's own handlers change the
    // font and colour.
    stringTree->DoPaintText(font, color, Node, Column);
    area.setLeft(area.left() + stringTree->TextMargin());
    Qt::Alignment alignment = Qt::AlignLeft;
    // Example: a right-aligned cell spanning 0–100 after the margin draws its text up to 96. A
    // left-aligned one starts 4 pixels past the margin, and a centred one is not padded.
    if (!cellSelect) {
        const Qt::Alignment columnAlignment = stringTree->ColumnAlignment(Column);
        if (columnAlignment & Qt::AlignRight) {
            area.setRight(area.right() - 4);
            alignment = Qt::AlignRight;
        } else if (columnAlignment & Qt::AlignHCenter) {
            alignment = Qt::AlignHCenter;
        } else {
            area.setLeft(area.left() + 4);
        }
    }
    // A cell left with no width after the margins gets no text.
    if (area.width() <= 0)
        return;
    Canvas.setFont(font);
    Canvas.setPen(color);
    Canvas.setBrush(Qt::NoBrush);
    // A multi-line value stays on one row and is cut with an ellipsis to fit the area.
    const QString text = QFontMetrics(font).elidedText(OneLineText(stringTree->Text(Node, Column)),
                                                       Qt::ElideRight, area.width());
    Canvas.drawText(area, alignment | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void TVTHelper::TreeBeforeItemErase(TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node,
                                    const QRect& ItemRect, QColor& ItemColor, TItemEraseAction& EraseAction)
{
    if (!Node.isValid() || Node != Sender->FocusedNode())
        return;
    // A tree that has become cell-select since it was skinned keeps its own colour.
    ItemColor =
        IsCellSelectTree(Sender) ? Sender->palette().color(QPalette::Base) : ColorToQColor(VTFocusColor);
    Canvas.fillRect(ItemRect, ItemColor);
    EraseAction = eaNone;
}

void SkinVirtualTree(TBaseVirtualTree* Tree)
{
    if (!Tree)
        return;
    // The first skinned tree creates the helper, which then lives to the end of the program.
    if (!Holder().Instance)
        Holder().Instance = std::make_unique<TVTHelper>();

    Tree->OnAfterAutoFitColumns = [](TVTHeader* Sender) {
        if (TVTHelper* helper = VTHelper())
            helper->TreeAfterAutoFitColumns(Sender);
    };
    // Owner drawing must be on for the header to use OnHeaderDraw.
    Tree->Header()->SetOptions(Tree->Header()->Options() | hoOwnerDraw);
    Tree->OnHeaderDraw = [](TVTHeader* Sender, QPainter& Canvas, int Column, const QRect& R, bool Hover,
                            bool Pressed) {
        if (TVTHelper* helper = VTHelper())
            helper->TreeHeaderDraw(Sender, Canvas, Column, R, Hover, Pressed);
    };
    // A draw tree paints its own cells.
    if (!qobject_cast<TVirtualDrawTree*>(Tree))
        Tree->OnAfterCellPaint = [](TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node,
                                    int Column, const QRect& CellRect) {
            if (TVTHelper* helper = VTHelper())
                helper->TreeAfterCellPaint(Sender, Canvas, Node, Column, CellRect);
        };
    // Whether the tree is full-row is checked only now, at skinning; TreeBeforeItemErase checks it
    // again at each paint.
    if (!IsCellSelectTree(Tree))
        Tree->OnBeforeItemErase = [](TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node,
                                     const QRect& ItemRect, QColor& ItemColor,
                                     TItemEraseAction& EraseAction) {
            if (TVTHelper* helper = VTHelper())
                helper->TreeBeforeItemErase(Sender, Canvas, Node, ItemRect, ItemColor, EraseAction);
        };
    // Both viewports are repainted so the new look shows at once, not only at the next change.
    Tree->viewport()->update();
    Tree->Header()->viewport()->update();
}

void SkinVirtualTrees(QWidget* Control)
{
    if (!Control)
        return;
    for (QObject* child : Control->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Separate windows are skipped, and a tree found here is skinned without its own children
        // being visited.
        if (!widget || widget->isWindow())
            continue;
        if (auto* tree = qobject_cast<TBaseVirtualTree*>(widget))
            SkinVirtualTree(tree);
        else
            SkinVirtualTrees(widget);
    }
}
