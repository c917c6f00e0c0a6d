/*
 * Checks the skin that SkinVirtualTrees and SkinVirtualTree put on virtual trees: which trees a
 * walk over a window reaches, which handlers each kind of tree gets, how auto-fit sizes columns,
 * and how the header and the focused row or cell look. The helpers build a model and a shown,
 * laid-out tree. Each test then skins the tree, sets a current index and compares grabbed pixels
 * with palette colours or FocusColor.
 */
#include "xVTSkin.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QPainter>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The pale fill expected across a full-row tree's focused row, outside its current cell and past
// the last column; pixels are compared with it exactly.
const QColor FocusColor(251, 255, 223);

// Fills rows × captions.size() items with text "r<row>c<column>", so row 1, column 2 reads "r1c2".
// The caller keeps the model alive for as long as a tree holds its raw pointer.
std::unique_ptr<QStandardItemModel> MakeModel(int rows, const QStringList& captions)
{
    auto model = std::make_unique<QStandardItemModel>(rows, int(captions.size()));
    model->setHorizontalHeaderLabels(captions);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < captions.size(); ++column)
            model->setItem(
                row, column,
                new QStandardItem(QString("r%1c%2").arg(QString::number(row), QString::number(column))));
    return model;
}

// Shows the tree and processes events so that columns and header sections have geometry before any
// pixel is read. Root decoration stays off so column 0 starts at the cell edge.
template <class Tree> std::unique_ptr<Tree> MakeTree(QAbstractItemModel* model, TVTSelectionOptions options)
{
    auto tree = std::make_unique<Tree>();
    tree->setModel(model);
    tree->SetSelectionOptions(options);
    tree->setRootIsDecorated(false);
    // hoOwnerDraw is left out here, so IsSkinned can tell that the skin added it.
    tree->Header()->SetOptions(hoVisible | hoColumnResize);
    // Without stretching, the last section keeps exactly the width a test sets, and the area past
    // it stays row background.
    tree->Header()->setStretchLastSection(false);
    tree->resize(500, 220);
    tree->show();
    QApplication::processEvents();
    // Leaves no current index, so each test picks the focused cell itself.
    tree->selectionModel()->clearCurrentIndex();
    return tree;
}

QImage Paint(QWidget* w)
{
    // Converting to one opaque format lets whole-image equality and pixelColor compare grabs from
    // different widgets.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool IsSkinned(TBaseVirtualTree* tree)
{
    // A tree counts as skinned only when both handlers are set and the header draws its own
    // sections.
    return tree->OnHeaderDraw && tree->OnAfterAutoFitColumns && (tree->Header()->Options() & hoOwnerDraw);
}

// Pixels in r that are not the colour; returns their bounding box (null when none).
QRect InkBox(const QImage& image, const QRect& r, const QColor& background)
{
    // A default QRect is null, and uniting with a null rectangle gives the other one, so the first
    // odd pixel starts the box.
    QRect box;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixelColor(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Both bounds are inclusive, and the scan stops at the first pixel that passes.
bool HasPixel(const QImage& image, const QRect& r, const std::function<bool(QColor)>& test)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y)))
                return true;
    return false;
}

bool NearBlack(QColor c)
{
    // Loose limits, so anti-aliased dark text still has some pixels that pass.
    return c.red() < 90 && c.green() < 90 && c.blue() < 90;
}

bool Reddish(QColor c)
{
    // Catches the red from OnPaintText even where it is blended with the background.
    return c.red() > 150 && c.green() < 110 && c.blue() < 110;
}

} // namespace

// The walk reaches trees nested in plain widgets at any depth. It skips a tree inside another tree
// and a tree inside a separate dialog, and the combo box gets nothing.
TEST(xVTSkin, FindsTreesAtAnyDepthOnly)
{
    QWidget window;
    auto* panel = new QFrame(&window);
    auto* inner = new QWidget(panel);
    auto* deep = new TVirtualStringTree(inner);
    auto* fullRow = new TVirtualStringTree(&window);
    fullRow->SetSelectionOptions(toFullRowSelect);
    auto* draw = new TVirtualDrawTree(&window);
    draw->SetSelectionOptions(toFullRowSelect);
    auto* insideTree = new TVirtualStringTree(deep); // a tree inside a tree
    auto* popup = new QDialog(&window);              // a separate window
    auto* inPopup = new TVirtualStringTree(popup);
    new QComboBox(&window);

    bool ownerHandlerRan = false;
    // Set before skinning; the end of the test shows the skin replaces this handler instead of
    // calling it as well.
    deep->OnHeaderDraw = [&](TVTHeader*, QPainter&, int, const QRect&, bool, bool) {
        ownerHandlerRan = true;
    };

    SkinVirtualTrees(&window);
    ASSERT_NE(VTHelper(), nullptr);

    EXPECT_TRUE(IsSkinned(deep));
    EXPECT_TRUE(deep->OnAfterCellPaint);
    EXPECT_FALSE(deep->OnBeforeItemErase); // a cell-select tree keeps its own erasing
    EXPECT_TRUE(IsSkinned(fullRow));
    EXPECT_TRUE(fullRow->OnAfterCellPaint);
    EXPECT_TRUE(fullRow->OnBeforeItemErase);
    EXPECT_TRUE(IsSkinned(draw));
    EXPECT_FALSE(draw->OnAfterCellPaint); // a draw tree keeps its own cell painting
    EXPECT_TRUE(draw->OnBeforeItemErase);
    // The casts give the initializer list one element type.
    for (TBaseVirtualTree* untouched :
         {static_cast<TBaseVirtualTree*>(insideTree), static_cast<TBaseVirtualTree*>(inPopup)}) {
        EXPECT_FALSE(untouched->OnHeaderDraw);
        EXPECT_FALSE(untouched->OnAfterCellPaint);
        EXPECT_FALSE(untouched->Header()->Options() & hoOwnerDraw);
    }

    // The skin's handler replaced the owner's.
    auto model = MakeModel(1, {"A"});
    deep->setModel(model.get());
    deep->Header()->SetOptions(deep->Header()->Options() | hoVisible);
    deep->resize(200, 100);
    // Grabbing the header viewport paints its sections, which runs whatever OnHeaderDraw now
    // holds.
    Paint(deep->Header()->viewport());
    EXPECT_FALSE(ownerHandlerRan);
}

// Auto-fit makes a column at least as wide as its caption in the tree's font plus 20. Here
// "Identifier" is wider than its cells, so column 0 becomes advance("Identifier") + 20. The long
// cell in column 1 already exceeds advance("X") + 20, so column 1 keeps its size hint.
TEST(xVTSkin, AutoFitKeepsCaptionsVisible)
{
    auto model = MakeModel(3, {"Identifier", "X"});
    model->item(1, 1)->setText("a considerably longer cell text than the caption");
    auto tree = MakeTree<TVirtualStringTree>(model.get(), {});
    QFont big = tree->font();
    big.setPointSize(big.pointSize() * 2); // the tree's font, not the header's, measures the captions
    tree->setFont(big);
    SkinVirtualTree(tree.get());

    const QFontMetrics metrics(big);
    const int captionWidth = metrics.horizontalAdvance("Identifier") + 20;
    const auto* view = static_cast<QAbstractItemView*>(tree.get());
    ASSERT_LT(view->sizeHintForColumn(0), captionWidth); // the content alone would cut the caption
    ASSERT_GT(view->sizeHintForColumn(1), metrics.horizontalAdvance("X") + 20);

    tree->AutoFitColumns();
    EXPECT_EQ(tree->columnWidth(0), captionWidth);
    EXPECT_EQ(tree->columnWidth(1), view->sizeHintForColumn(1)); // a wider column keeps its width
    // Fitting must leave header updates on.
    EXPECT_TRUE(tree->Header()->updatesEnabled());
}

TEST(xVTSkin, HeaderCells)
{
    auto model = MakeModel(1, {"Caption", "Other"});
    auto tree = MakeTree<TVirtualStringTree>(model.get(), {});
    SkinVirtualTree(tree.get());
    TVTHeader* header = tree->Header();
    QEvent leave(QEvent::Leave);
    // A Leave event clears any hover look, so later grabs differ only by what the test changes.
    QApplication::sendEvent(header->viewport(), &leave);

    const QImage withCaption = Paint(header->viewport());
    header->setSortIndicatorShown(true);
    header->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_EQ(Paint(header->viewport()), withCaption) << "sort marks are not drawn";

    // Removing the caption text makes the pixel difference below exactly the caption's ink.
    model->setHeaderData(0, Qt::Horizontal, QString());
    const QImage empty = Paint(header->viewport());
    // The caption is the only difference, drawn from 4 pixels in at the left and 1 at the top.
    const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
    QRect ink;
    for (int y = 0; y < withCaption.height(); ++y)
        for (int x = 0; x < withCaption.width(); ++x)
            if (withCaption.pixel(x, y) != empty.pixel(x, y))
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isNull());
    EXPECT_TRUE(section.contains(ink));
    EXPECT_GE(ink.left(), section.left() + 4);
    EXPECT_GE(ink.top(), 1);
}

TEST(xVTSkin, FullRowFocusedRow)
{
    auto model = MakeModel(3, {"Name", "Value", "Number"});
    // Right-aligns column 2 through its header data; the 300-W text in row 2 is far wider than its
    // 110-pixel cell.
    model->setHeaderData(2, Qt::Horizontal, int(Qt::AlignRight), Qt::TextAlignmentRole);
    model->item(1, 2)->setText("7");
    model->item(2, 2)->setText(QString(300, u'W'));
    auto tree = MakeTree<TVirtualStringTree>(model.get(), toFullRowSelect | toExtendedFocus);
    for (int column = 0; column < 3; ++column)
        tree->setColumnWidth(column, 110);
    tree->OnPaintText = [](TVirtualStringTree*, QFont&, QColor& color, const QModelIndex&, int column) {
        if (column == 0)
            color = Qt::red; // the owner's colour survives the skin's redraw
    };
    SkinVirtualTree(tree.get());
    // With Rows the whole row is selected: the current cell (column 1) shows Highlight and the
    // rest of the row shows FocusColor.
    tree->selectionModel()->setCurrentIndex(model->index(1, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QColor base = tree->palette().color(QPalette::Base);
    const QColor highlight = tree->palette().color(QPalette::Active, QPalette::Highlight);

    QImage image = Paint(tree->viewport());
    const QRect name = tree->visualRect(model->index(1, 0));
    const QRect value = tree->visualRect(model->index(1, 1));
    const QRect number = tree->visualRect(model->index(1, 2));
    const int y = name.center().y();
    EXPECT_EQ(image.pixelColor(name.right() - 2, y), FocusColor);
    EXPECT_EQ(image.pixelColor(value.right() - 2, y), highlight);
    // Three columns of 110 end at 330 in a 500-wide tree, so 20 pixels past column 2 is empty row
    // area.
    EXPECT_EQ(image.pixelColor(number.right() + 20, y), FocusColor); // the row beyond the last column
    // Row 0 is neither focused nor selected, so it keeps Base.
    EXPECT_EQ(image.pixelColor(name.right() - 2, tree->visualRect(model->index(0, 0)).center().y()), base);
    EXPECT_TRUE(HasPixel(image, value, NearBlack)) << "text on the selected cell is black";
    EXPECT_TRUE(HasPixel(image, name, Reddish));
    EXPECT_FALSE(HasPixel(image, value, Reddish));

    // Left-aligned text starts after the text margin and 4 pixels; right-aligned ends 4 pixels early.
    const QRect nameInk = InkBox(image, name, FocusColor);
    ASSERT_FALSE(nameInk.isNull());
    // The -1 allows for anti-aliased ink that starts one pixel early.
    EXPECT_GE(nameInk.left(), name.left() + tree->TextMargin() + 4 - 1);
    const QRect numberInk = InkBox(image, number, FocusColor);
    ASSERT_FALSE(numberInk.isNull());
    EXPECT_LE(numberInk.right(), number.right() - 4);
    // Right-aligned ink lies in the right half of the cell.
    EXPECT_GT(numberInk.left(), number.center().x());

    // A long text stays inside its cell.
    tree->setCurrentIndex(model->index(2, 0));
    image = Paint(tree->viewport());
    const QRect wide = tree->visualRect(model->index(2, 2));
    // The 30 pixels right of the wide cell hold only FocusColor, so the text is clipped to its
    // cell.
    EXPECT_EQ(InkBox(image, QRect(wide.right() + 1, wide.top(), 30, wide.height()), FocusColor), QRect());
    EXPECT_TRUE(HasPixel(image, wide, NearBlack));

    // Without a focused node the skin paints nothing.
    tree->selectionModel()->clear();
    image = Paint(tree->viewport());
    // After clearing, no pixel anywhere is Highlight or FocusColor.
    EXPECT_FALSE(HasPixel(image, image.rect(), [&](QColor c) { return c == FocusColor || c == highlight; }));
}

// In a cell-select tree, Highlight covers only the text part of the current cell, as given by
// GetDisplayRect(..., true), in every column of the focused node.
TEST(xVTSkin, CellSelectFocusedCell)
{
    auto model = MakeModel(3, {"Name", "Value"});
    auto tree = MakeTree<TVirtualStringTree>(model.get(), {});
    tree->setColumnWidth(0, 200);
    SkinVirtualTree(tree.get());
    tree->clearFocus(); // the view's own look of a focused current cell would fill the whole cell
    tree->selectionModel()->setCurrentIndex(model->index(1, 0), QItemSelectionModel::NoUpdate);
    const QColor base = tree->palette().color(QPalette::Base);
    const QColor highlight = tree->palette().color(QPalette::Active, QPalette::Highlight);

    const QImage image = Paint(tree->viewport());
    const QRect cell = tree->visualRect(model->index(1, 0));
    const QRect text = tree->GetDisplayRect(model->index(1, 0), 0, true);
    // The text rect must end at least 10 pixels before the cell does, or the Base check at
    // cell.right() - 2 would prove nothing.
    ASSERT_LT(text.right() + 10, cell.right());
    const int y = cell.center().y();
    EXPECT_EQ(image.pixelColor(text.left() + 1, y), highlight);
    EXPECT_EQ(image.pixelColor(text.right() - 1, y), highlight);
    EXPECT_EQ(image.pixelColor(cell.right() - 2, y), base); // only the text's part of the cell
    EXPECT_TRUE(HasPixel(image, text, NearBlack));
    // Every column of the focused node shows it; nothing spans the row.
    const QRect other = tree->GetDisplayRect(model->index(1, 0), 1, true);
    EXPECT_EQ(image.pixelColor(other.left() + 1, y), highlight);
    EXPECT_EQ(image.pixelColor(tree->visualRect(model->index(1, 1)).right() + 20, y), base);
}

// A tree skinned as full-row and then switched to cell select keeps its erase handler. That
// handler now paints Base past the column, and the cell gets the cell-select highlight.
TEST(xVTSkin, TreeThatBecomesCellSelect)
{
    auto model = MakeModel(2, {"Name"});
    auto tree = MakeTree<TVirtualStringTree>(model.get(), toFullRowSelect);
    tree->setColumnWidth(0, 150);
    SkinVirtualTree(tree.get());
    tree->SetSelectionOptions({});
    tree->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);

    const QImage image = Paint(tree->viewport());
    const QRect cell = tree->visualRect(model->index(0, 0));
    // The erase handler now uses the tree's own colour; the cell is painted the cell-select way.
    EXPECT_EQ(image.pixelColor(cell.right() + 20, cell.center().y()), tree->palette().color(QPalette::Base));
    EXPECT_EQ(image.pixelColor(cell.left() + 1, cell.center().y()),
              tree->palette().color(QPalette::Active, QPalette::Highlight));
}

// Skinning the same tree again must change neither the header options nor a single pixel of the
// grabbed tree.
TEST(xVTSkin, SkinningTwiceIsSkinningOnce)
{
    auto model = MakeModel(3, {"Name", "Value"});
    auto once = MakeTree<TVirtualStringTree>(model.get(), toFullRowSelect);
    auto twice = MakeTree<TVirtualStringTree>(model.get(), toFullRowSelect);
    SkinVirtualTree(once.get());
    SkinVirtualTree(twice.get());
    SkinVirtualTree(twice.get());
    once->selectionModel()->setCurrentIndex(model->index(1, 1), QItemSelectionModel::NoUpdate);
    twice->selectionModel()->setCurrentIndex(model->index(1, 1), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(twice->Header()->Options(), once->Header()->Options());
    EXPECT_EQ(Paint(twice.get()), Paint(once.get()));
}
