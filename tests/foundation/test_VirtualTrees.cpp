/*
 * Exercises the tree views on a 4x3 standard model. It covers how header and selection options map
 * onto Qt's header and selection settings, and focus movement across columns. It also covers text
 * rectangles, column auto-fit, and the paint callbacks for row erase, cell paint, text colour and
 * owner-drawn header sections. The helpers build and show a tree at 400x200, grab widgets into
 * RGB32 images and find inked pixel ranges. They also send raw key and mouse events straight to
 * widgets, so each test drives the view directly.
 */
#include "VirtualTrees.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Three columns (the last right-aligned), four rows of short texts.
std::unique_ptr<QStandardItemModel> MakeModel()
{
    // Each cell holds "r<row>c<column>", so row 1 column 2 is "r1c2". The Number header carries
    // right alignment through TextAlignmentRole, and the tests expect that column's text and text
    // rectangles to follow it.
    auto model = std::make_unique<QStandardItemModel>(4, 3);
    model->setHorizontalHeaderLabels({"Name", "Value", "Number"});
    model->setHeaderData(2, Qt::Horizontal, int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            model->setItem(
                row, column,
                new QStandardItem(QString("r%1c%2").arg(QString::number(row), QString::number(column))));
    return model;
}

// Showing the tree and processing events lets layout and the current index settle before the test
// runs. Turning off last-section stretching keeps the column widths the tests measure.
template <class Tree> std::unique_ptr<Tree> MakeTree(QAbstractItemModel* model)
{
    auto tree = std::make_unique<Tree>();
    tree->setModel(model);
    tree->Header()->setStretchLastSection(false);
    tree->resize(400, 200);
    tree->show();
    QApplication::processEvents();
    return tree;
}

QImage Paint(QWidget* w)
{
    // RGB32 drops alpha, so pixel colours compare directly with opaque QColors.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of a rectangle that differ from the colour, as their x range; empty when there are none.
std::pair<int, int> InkRange(const QImage& image, const QRect& r, QColor background)
{
    // Starts with lo above hi, so a rectangle with no ink returns a range where lo exceeds hi;
    // callers test lo <= hi.
    int lo = INT_MAX, hi = INT_MIN;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixelColor(x, y) != background) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
    return {lo, hi};
}

void SendKey(QWidget* w, int key)
{
    // Only a press is sent; each call moves the focus once.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    // Held buttons match a real mouse: the pressed button during a press, and none for moves and
    // releases.
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

TEST(VirtualTrees, DefaultsAndOptions)
{
    auto model = MakeModel();
    TVirtualStringTree tree;
    tree.setModel(model.get());
    // A fresh tree has a hidden header with only hoColumnResize, and Header() is the same object
    // as Qt's header().
    EXPECT_TRUE(tree.Header()->isHidden());
    EXPECT_EQ(tree.Header()->Options(), TVTHeaderOptions(hoColumnResize));
    EXPECT_EQ(tree.header(), tree.Header());
    EXPECT_EQ(tree.SelectionOptions(), TVTSelectionOptions());
    EXPECT_EQ(tree.selectionBehavior(), QAbstractItemView::SelectItems);
    EXPECT_EQ(tree.TextMargin(), 4);

    // Setting hoVisible shows the header, and leaving out hoColumnResize makes the sections Fixed.
    tree.Header()->SetOptions(hoVisible | hoOwnerDraw);
    EXPECT_FALSE(tree.Header()->isHidden());
    EXPECT_EQ(tree.Header()->Options(), hoVisible | hoOwnerDraw);
    EXPECT_EQ(tree.Header()->sectionResizeMode(0), QHeaderView::Fixed);
    tree.setHeaderHidden(true); // the Qt way is seen by the options too
    EXPECT_EQ(tree.Header()->Options(), TVTHeaderOptions(hoOwnerDraw));
    // Putting hoColumnResize back makes the sections Interactive again.
    tree.Header()->SetOptions(hoColumnResize);
    EXPECT_EQ(tree.Header()->sectionResizeMode(0), QHeaderView::Interactive);
    // Another option added (as the skinning adds owner drawing) leaves a column's own mode alone.
    tree.Header()->setSectionResizeMode(0, QHeaderView::Fixed);
    tree.Header()->SetOptions(tree.Header()->Options() | hoOwnerDraw);
    EXPECT_EQ(tree.Header()->sectionResizeMode(0), QHeaderView::Fixed);

    // toFullRowSelect maps to Qt's row selection behaviour.
    tree.SetSelectionOptions(toFullRowSelect);
    EXPECT_EQ(tree.selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(VirtualTrees, FocusAndExtendedFocus)
{
    auto model = MakeModel();
    auto tree = MakeTree<TVirtualStringTree>(model.get());
    tree->selectionModel()->clearCurrentIndex(); // showing focused the first row
    EXPECT_FALSE(tree->FocusedNode().isValid());
    EXPECT_EQ(tree->FocusedColumn(), -1);

    // With toExtendedFocus, Left and Right move FocusedColumn along the row while FocusedNode
    // stays at the row's column-0 index.
    tree->SetSelectionOptions(toFullRowSelect | toExtendedFocus);
    tree->setColumnHidden(1, true);
    tree->setCurrentIndex(model->index(2, 0));
    EXPECT_EQ(tree->FocusedNode(), model->index(2, 0));
    // Starting at column 0 with column 1 hidden, the first Right goes to 2 and the second stays at
    // 2.
    const int expected[] = {2, 2}; // the hidden column is skipped; the last column stays
    for (int column : expected) {
        SendKey(tree.get(), Qt::Key_Right);
        EXPECT_EQ(tree->FocusedColumn(), column);
        EXPECT_EQ(tree->FocusedNode(), model->index(2, 0));
    }
    SendKey(tree.get(), Qt::Key_Left);
    EXPECT_EQ(tree->FocusedColumn(), 0);
    SendKey(tree.get(), Qt::Key_Down); // rows still move as usual
    EXPECT_EQ(tree->FocusedNode(), model->index(3, 0));
    EXPECT_EQ(tree->FocusedColumn(), 0);
}

TEST(VirtualTrees, DisplayRectAndAutoFit)
{
    auto model = MakeModel();
    // A 200-character cell in row 1, column 1 checks both clipping and auto-fit.
    model->item(1, 1)->setText(QString(200, u'W'));
    auto tree = MakeTree<TVirtualStringTree>(model.get());
    // A margin of 6 on each side makes a text rectangle 12 pixels wider than the text's advance.
    tree->SetTextMargin(6);
    const QModelIndex node = model->index(0, 0);
    const QRect cell = tree->visualRect(model->index(0, 1));
    // With the text flag false the rectangle is the whole cell; with it true it is the text plus
    // both margins, for example the advance of "r0c1" plus 12.
    EXPECT_EQ(tree->GetDisplayRect(node, 1, false), cell);
    const QRect text = tree->GetDisplayRect(node, 1, true);
    EXPECT_EQ(text.width(), tree->fontMetrics().horizontalAdvance("r0c1") + 12);
    EXPECT_TRUE(cell.contains(text)) << "text rect leaves the cell";
    // Text wider than its cell is clipped, so its right edge meets the cell's right edge.
    const QRect longText = tree->GetDisplayRect(model->index(1, 0), 1, true);
    EXPECT_EQ(longText.right(), tree->visualRect(model->index(1, 1)).right()); // held inside the cell
    // An invalid node gives an invalid rectangle.
    EXPECT_FALSE(tree->GetDisplayRect(QModelIndex(), 0, true).isValid());
    // In a right-aligned column the text, and so its rectangle, sits at the right.
    const QRect numberCell = tree->visualRect(model->index(0, 2));
    const QRect number = tree->GetDisplayRect(node, 2, true);
    EXPECT_TRUE(numberCell.contains(number));
    EXPECT_EQ(number.width(), tree->fontMetrics().horizontalAdvance("r0c2") + 12);
    // With right alignment, the text rectangle's left edge lies past the cell's middle.
    EXPECT_GT(number.left(), numberCell.center().x());

    int fired = 0;
    // Fired once per AutoFitColumns call, with the header as sender.
    tree->OnAfterAutoFitColumns = [&](TVTHeader* sender) {
        EXPECT_EQ(sender, tree->Header());
        ++fired;
    };
    // Column 0 is first made wider than its content, to show that fitting also narrows.
    tree->Header()->resizeSection(0, 300);
    tree->AutoFitColumns();
    EXPECT_EQ(fired, 1);
    // The cast reaches the public sizeHintForColumn declared in QAbstractItemView; the call still
    // dispatches virtually to the tree's override.
    EXPECT_EQ(tree->columnWidth(0),
              static_cast<QAbstractItemView*>(tree.get())->sizeHintForColumn(0)); // narrowed to the content
    // The long column ends up wider than 150 W's, well beyond the 400-pixel view, so fitting is
    // not capped at the visible width.
    EXPECT_GT(tree->columnWidth(1), tree->fontMetrics().horizontalAdvance(QString(150, u'W')));
}

TEST(VirtualTrees, RowAndCellEvents)
{
    auto model = MakeModel();
    auto tree = MakeTree<TVirtualDrawTree>(model.get());
    // Column 1 is hidden and row 1 is focused, to check skipped cells and the erase colour of the
    // focused row.
    tree->setColumnHidden(1, true);
    tree->setCurrentIndex(model->index(1, 0));

    QList<QModelIndex> erased;
    QList<QPair<QModelIndex, int>> cells;
    const QColor fill(10, 200, 30);
    // Called once per row before its cells, with a rectangle that starts at x 0 and spans the
    // viewport width. Setting eaColor with a colour asks for the row to be filled with it.
    tree->OnBeforeItemErase = [&](TBaseVirtualTree* sender, QPainter&, const QModelIndex& node,
                                  const QRect& itemRect, QColor& itemColor, TItemEraseAction& action) {
        EXPECT_EQ(sender, tree.get());
        EXPECT_EQ(itemRect.left(), 0);
        EXPECT_GE(itemRect.right(), sender->viewport()->width() - 1);
        erased.append(node);
        if (node == sender->FocusedNode()) {
            itemColor = fill;
            action = eaColor;
        }
    };
    // Called after each visible cell is painted, with that cell's visualRect.
    tree->OnAfterCellPaint = [&](TBaseVirtualTree* sender, QPainter&, const QModelIndex& node, int column,
                                 const QRect& cellRect) {
        EXPECT_EQ(cellRect, sender->visualRect(node.siblingAtColumn(column)));
        cells.append({node, column});
    };
    // Grabbing the viewport runs a full paint, so the callbacks have already fired when it
    // returns.
    const QImage image = Paint(tree->viewport());

    // There is one erase per row, in row order, each with the row's column-0 index.
    ASSERT_EQ(erased.size(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(erased[row], model->index(row, 0));
    ASSERT_EQ(cells.size(), 8); // two visible columns of four rows
    // Entries 2 and 3 are row 1's cells: column 0, then column 2, since the hidden column 1 is
    // skipped.
    EXPECT_EQ(cells[2], qMakePair(model->index(1, 0), 0));
    EXPECT_EQ(cells[3], qMakePair(model->index(1, 0), 2));
    // eaColor: the focused row is filled with the item colour where no cell paints over it.
    const QRect row1 = tree->visualRect(model->index(1, 2));
    // Ten pixels right of the last column lies outside every cell, so only the erase fill shows
    // there; unfocused row 0 keeps the palette's Base colour.
    EXPECT_EQ(image.pixelColor(row1.right() + 10, row1.center().y()), fill);
    const QRect row0 = tree->visualRect(model->index(0, 2));
    EXPECT_EQ(image.pixelColor(row0.right() + 10, row0.center().y()), tree->palette().color(QPalette::Base));
}

TEST(VirtualTrees, StringTreeTextPainting)
{
    auto model = MakeModel();
    auto tree = MakeTree<TVirtualStringTree>(model.get());
    // The callback gets the row's column-0 index plus the column number; only row 0, column 0 is
    // painted red.
    tree->OnPaintText = [&](TVirtualStringTree* sender, QFont&, QColor& color, const QModelIndex& node,
                            int column) {
        EXPECT_EQ(sender, tree.get());
        EXPECT_EQ(node.column(), 0);
        if (node.row() == 0 && column == 0)
            color = Qt::red;
    };
    const QImage image = Paint(tree->viewport());
    // A pixel counts as red ink when red is above 150 and green and blue are both below 100.
    auto redInk = [&](const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(redInk(tree->visualRect(model->index(0, 0))));
    EXPECT_FALSE(redInk(tree->visualRect(model->index(0, 1))));
    EXPECT_FALSE(redInk(tree->visualRect(model->index(1, 0))));

    // The right-aligned column's text sits in the right part of its cell.
    const QRect number = tree->visualRect(model->index(0, 2));
    // Finds pixels of the right-aligned cell that differ from Base; lo <= hi means some text was
    // drawn.
    const auto [lo, hi] = InkRange(image, number, tree->palette().color(QPalette::Base));
    ASSERT_LE(lo, hi);
    EXPECT_GT(lo, number.center().x());
}

TEST(VirtualTrees, HeaderOwnerDraw)
{
    auto model = MakeModel();
    auto tree = MakeTree<TVirtualStringTree>(model.get());
    TVTHeader* header = tree->Header();
    // The header is visible and resizable but has no hoOwnerDraw, so OnHeaderDraw must not be
    // called.
    header->SetOptions(hoVisible | hoColumnResize);
    QApplication::processEvents();

    struct Call {
        int column;
        QRect rect;
        bool hover, pressed;
    };
    QList<Call> calls;
    tree->OnHeaderDraw = [&](TVTHeader* sender, QPainter&, int column, const QRect& r, bool hover,
                             bool pressed) {
        EXPECT_EQ(sender, header);
        calls.append({column, r, hover, pressed});
    };
    Paint(header->viewport());
    EXPECT_TRUE(calls.isEmpty()) << "owner drawing without hoOwnerDraw";

    header->SetOptions(header->Options() | hoOwnerDraw);
    // Repaints the header and returns (hover, pressed) for each column. Each of the three sections
    // must be reported once, with its viewport position and size.
    auto paintStates = [&] {
        calls.clear();
        Paint(header->viewport());
        QList<std::pair<bool, bool>> states(3);
        for (const Call& c : calls) {
            EXPECT_EQ(c.rect.left(), header->sectionViewportPosition(c.column));
            EXPECT_EQ(c.rect.width(), header->sectionSize(c.column));
            states[c.column] = {c.hover, c.pressed};
        }
        EXPECT_EQ(calls.size(), 3);
        return states;
    };
    using S = QList<std::pair<bool, bool>>;
    QEvent leave(QEvent::Leave); // wherever the pointer was when the window appeared
    QApplication::sendEvent(header->viewport(), &leave);
    EXPECT_EQ(paintStates(), S({{false, false}, {false, false}, {false, false}}));

    // These points are 5 pixels into sections 1 and 2, at half the header's height.
    const QPoint inSection1(header->sectionViewportPosition(1) + 5, header->height() / 2);
    const QPoint inSection2(header->sectionViewportPosition(2) + 5, header->height() / 2);
    // Moving over section 1 makes it HotColumn and draws only that section as hovered.
    SendMouse(header->viewport(), QEvent::MouseMove, inSection1, Qt::NoButton);
    EXPECT_EQ(header->HotColumn(), 1);
    EXPECT_EQ(paintStates(), S({{false, false}, {true, false}, {false, false}}));
    // A press in section 2 makes it PressedColumn and draws it pressed; the release sets
    // PressedColumn back to -1.
    SendMouse(header->viewport(), QEvent::MouseButtonPress, inSection2, Qt::LeftButton);
    EXPECT_EQ(header->PressedColumn(), 2);
    EXPECT_EQ(paintStates()[2].second, true);
    SendMouse(header->viewport(), QEvent::MouseButtonRelease, inSection2, Qt::LeftButton);
    EXPECT_EQ(header->PressedColumn(), -1);
    // Leaving the header clears the hover, so every section draws plain again.
    QApplication::sendEvent(header->viewport(), &leave);
    EXPECT_EQ(paintStates(), S({{false, false}, {false, false}, {false, false}}));

    // With hoOwnerDraw but no handler the header paints as usual.
    tree->OnHeaderDraw = nullptr;
    // With no handler, the header falls back to its default painting, which still yields an image.
    EXPECT_FALSE(Paint(header->viewport()).isNull());
}
