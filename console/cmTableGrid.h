#pragma once
// The grid of the metadata pages and their common base. TDataGrid is a string tree with a row count in
// place of a model of its own: its cells' texts come from OnGetText, its columns are TDataColumns, and
// the cells of Boolean columns show a check box (ticked only for the text "1") that the grid paints
// itself. TCommonTableGridFrame fills a page with such a grid, numbered in a fixed first column "NN" on a
// light blue ground.

#include "VirtualTrees.h"
#include "cmTableFrame.h"

#include <QFlags>
#include <functional>
#include <memory>
#include <vector>

class TDataGrid;

// The grid's model and cell painter (frData keeps classes of the same names apart in its own file).
namespace cmTableGrid {
class TDataGridModel;
class TDataGridDelegate;
} // namespace cmTableGrid

enum TColumnType {
    ctString,  // plain text
    ctBoolean, // a check box
    ctInteger, // right-aligned text
};

enum TVTColumnOption {
    coDraggable = 0x1,
    coEnabled = 0x2,
    coParentBidiMode = 0x4,
    coResizable = 0x8,
    coVisible = 0x10,
    coFixed = 0x20,     // stays in its place: cannot be dragged or resized
    coFocusable = 0x40, // the focus can rest on the column's cells
};
Q_DECLARE_FLAGS(TVTColumnOptions, TVTColumnOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTColumnOptions)

// One header column of a TDataGrid.
class TDataColumn {
public:
    TDataColumn(TDataGrid* AOwner, int AIndex);

    int Index() const { return FIndex; }
    TColumnType ColumnType() const { return FColumnType; }
    // Integer columns are right-aligned.
    void SetColumnType(TColumnType Value);
    const QString& Text() const { return FText; }
    void SetText(const QString& Value);
    Qt::Alignment Alignment() const { return FAlignment; }
    void SetAlignment(Qt::Alignment Value);
    TVTColumnOptions Options() const { return FOptions; }
    void SetOptions(TVTColumnOptions Value);
    // Whether the tree skinning paints the column's header cell (it paints every header of a skinned grid).
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value) { FOwnerDraw = Value; }
    int Width() const;
    void SetWidth(int Value);
    int Tag = 0;

private:
    TDataGrid* FOwner;
    int FIndex;
    TColumnType FColumnType = ctString;
    QString FText;
    Qt::Alignment FAlignment = Qt::AlignLeft;
    TVTColumnOptions FOptions =
        TVTColumnOptions(coDraggable | coEnabled | coParentBidiMode | coResizable | coVisible | coFocusable);
    bool FOwnerDraw = false;
};

class TDataGrid : public TVirtualStringTree {
    Q_OBJECT

public:
    using TVTGetTextEvent =
        std::function<void(TDataGrid* Sender, const QModelIndex& Node, int Column, QString& Text)>;
    using TVTBeforeCellPaintEvent = std::function<void(TDataGrid* Sender, QPainter& Canvas,
                                                       const QModelIndex& Node, int Column, const QRect& R)>;
    using TVTFocusChangedEvent = std::function<void(TDataGrid* Sender, const QModelIndex& Node, int Column)>;

    explicit TDataGrid(QWidget* AParent = nullptr);
    ~TDataGrid() override;

    // Appends a column at the right.
    TDataColumn* AddHeaderColumn();
    int ColumnCount() const { return int(FColumns.size()); }
    TDataColumn* Column(int Index) const;

    // The number of rows. Changing it drops every row and makes that many new ones.
    int RootNodeCount() const { return FRootNodeCount; }
    void SetRootNodeCount(int Value);
    void Clear() { SetRootNodeCount(0); }
    // Row changes between BeginUpdate and the matching EndUpdate reach the view at once, at the end.
    void BeginUpdate();
    void EndUpdate();

    // The row's node (its first cell); invalid outside the rows.
    QModelIndex Node(int Row) const;
    // Focuses the node in the focused column, or in the first column the focus can rest on.
    void SetFocusedNode(const QModelIndex& Node);
    // The row and column under the mouse; invalid and -1 when it is over none.
    QModelIndex HotNode() const;
    int HotColumn() const { return FHotColumn; }
    // Fits each resizable column to its widest cell text, then lets the skinning widen it to its caption.
    void AutoFitResizableColumns();

    // The text a cell shows, through OnGetText.
    QString CellText(const QModelIndex& Node, int Column) const;

    TVTGetTextEvent OnGetText;
    TVTBeforeCellPaintEvent OnBeforeCellPaint;
    TVTFocusChangedEvent OnFocusChanged;

protected:
    // The skinning paints no text over a check box.
    void DoAfterCellPaint(QPainter& Canvas, const QModelIndex& Node, int Column,
                          const QRect& CellRect) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class TDataColumn;
    friend class cmTableGrid::TDataGridDelegate;
    void ColumnChanged(int Index);
    bool Focusable(int Column) const;
    int FirstFocusableColumn() const;
    void SetHot(int Row, int Column);
    // Paints a cell of a Boolean column: the focused row's ground, then the check box.
    void PaintCheckCell(QPainter& Canvas, const QModelIndex& Cell, const QRect& R) const;

    cmTableGrid::TDataGridModel* FModel; // a child object
    std::vector<std::unique_ptr<TDataColumn>> FColumns;
    int FRootNodeCount = 0;
    int FUpdateCount = 0;
    int FHotRow = -1;
    int FHotColumn = -1;
    int FLastFocusedRow = -1;
    int FLastFocusedColumn = -1;
};

// Holds a grid's update open for the lifetime of the object.
class TDataGridUpdate {
public:
    explicit TDataGridUpdate(TDataGrid* Grid) : FGrid(Grid) { FGrid->BeginUpdate(); }
    ~TDataGridUpdate() { FGrid->EndUpdate(); }
    TDataGridUpdate(const TDataGridUpdate&) = delete;
    TDataGridUpdate& operator=(const TDataGridUpdate&) = delete;

private:
    TDataGrid* FGrid;
};

class TCommonTableGridFrame : public TCommonTableFrame {
    Q_OBJECT

public:
    explicit TCommonTableGridFrame(QWidget* AOwner = nullptr);
    ~TCommonTableGridFrame() override;

    // Adds the row-number column "NN", then the page's own columns (InitColumns).
    void AfterConstruction() override;

    // Appends a column of the type and caption, resizable, draggable and focusable.
    TDataColumn* AddColumn(TColumnType ColumnType, const QString& Caption);

    TDataGrid* View; // a child widget

protected:
    // Adds the page's columns.
    virtual void InitColumns() = 0;
    // The text of a data cell (column 1 and up).
    virtual QString GetCellText(const QModelIndex& Node, int Column) = 0;

    // Replaces the rows with Count new ones, fitting the columns to them; Fill runs in between, when no
    // row is shown yet, so that the page can swap the data the rows refer to.
    void ResetRows(int Count, const std::function<void()>& Fill);

private:
    void ViewGetText(TDataGrid* Sender, const QModelIndex& Node, int Column, QString& Text);
    void ViewBeforeCellPaint(TDataGrid* Sender, QPainter& Canvas, const QModelIndex& Node, int Column,
                             const QRect& R);
};

// The ground of the row-number column: RGB(224, 236, 254).
inline constexpr QRgb RowNumberColor = 0xFFE0ECFE;
