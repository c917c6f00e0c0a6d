#pragma once
// The tree and grid controls of the program: thin item views over any QAbstractItemModel. A node is the
// model index of a row (column 0); cell texts come from the model's display role, column captions and
// alignments from its horizontal header data. On top of QTreeView they add what the skinning and the
// frames rely on: header options with owner drawing, a full-row selection option, extended focus
// (left/right move the focused column), the focused node and column, a text margin, auto-fitting, and
// four painting events (header cell, before a row is erased, after a cell is painted, text font/colour).
//
// As in the virtual trees these stand in for, the header starts hidden (hoVisible adds it) with only
// column resizing enabled, and nothing is full-row until toFullRowSelect is set.

#include <QColor>
#include <QFlags>
#include <QHeaderView>
#include <QTreeView>
#include <functional>

class TBaseVirtualTree;
class TVirtualStringTree;

enum TVTHeaderOption {
    hoColumnResize = 0x1, // the user may resize columns
    hoOwnerDraw = 0x2,    // header cells are painted by OnHeaderDraw when it is set
    hoVisible = 0x4,
};
Q_DECLARE_FLAGS(TVTHeaderOptions, TVTHeaderOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTHeaderOptions)

enum TVTSelectionOption {
    toExtendedFocus = 0x1, // left and right move the focus from column to column
    toFullRowSelect = 0x2, // a click selects the whole row; otherwise a single cell
};
Q_DECLARE_FLAGS(TVTSelectionOptions, TVTSelectionOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVTSelectionOptions)

// What the tree does with a row's background after OnBeforeItemErase: fill it with the item colour,
// leave its own background, or nothing (the handler painted it).
enum TItemEraseAction { eaColor, eaDefault, eaNone };

class TVTHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TVTHeader(TBaseVirtualTree* Tree);

    TBaseVirtualTree* Tree() const { return FTree; }
    TVTHeaderOptions Options() const;
    void SetOptions(TVTHeaderOptions Value);
    // The column under the mouse and the column being pressed, -1 for none.
    int HotColumn() const { return FHotColumn; }
    int PressedColumn() const { return FPressedColumn; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHotColumn(int Column);
    void SetPressedColumn(int Column);

    TBaseVirtualTree* FTree;
    TVTHeaderOptions FOptions = hoColumnResize;
    int FHotColumn = -1;
    int FPressedColumn = -1;
};

// The whole text of a cell, where a model's display text is not the whole of it (a name marked to fit on one
// line, a statement shown on one line): what the copy key puts on the clipboard.
constexpr int WholeTextRole = Qt::UserRole + 0x4B56;

// Sets an item option's text to the cell's text on one line (OneLineText), a line break marked. It is made
// from the model's text, since Qt's delegate has already turned each LF into a line separator (CR LF into
// two).
void SetOneLineText(QStyleOptionViewItem* Option, const QModelIndex& Index);

class TBaseVirtualTree : public QTreeView {
    Q_OBJECT
public:
    using TVTAfterAutoFitColumnsEvent = std::function<void(TVTHeader* Sender)>;
    using TVTHeaderDrawEvent = std::function<void(TVTHeader* Sender, QPainter& Canvas, int Column,
                                                  const QRect& R, bool Hover, bool Pressed)>;
    using TVTAfterCellPaintEvent =
        std::function<void(TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node, int Column,
                           const QRect& CellRect)>;
    using TVTBeforeItemEraseEvent =
        std::function<void(TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node,
                           const QRect& ItemRect, QColor& ItemColor, TItemEraseAction& EraseAction)>;

    explicit TBaseVirtualTree(QWidget* Parent = nullptr);

    TVTHeader* Header() const { return FHeader; }
    TVTSelectionOptions SelectionOptions() const { return FSelectionOptions; }
    void SetSelectionOptions(TVTSelectionOptions Value);
    int TextMargin() const { return FTextMargin; }
    void SetTextMargin(int Value);

    // The focused row (its column-0 index; invalid when there is none) and the focused column (-1).
    QModelIndex FocusedNode() const;
    int FocusedColumn() const;
    // The cell's rectangle in viewport coordinates; with TextOnly, only the part its text takes: the text's
    // width plus a text margin on each side, where the cell's alignment puts the text, within the cell.
    QRect GetDisplayRect(const QModelIndex& Node, int Column, bool TextOnly) const;
    // A column's alignment: the model's horizontal header alignment, left when it gives none.
    Qt::Alignment ColumnAlignment(int Column) const;
    // Fits every column to its content, then fires OnAfterAutoFitColumns.
    void AutoFitColumns();

    // Events. Assigning one replaces the previous handler.
    TVTAfterAutoFitColumnsEvent OnAfterAutoFitColumns;
    TVTHeaderDrawEvent OnHeaderDraw; // used while the header has hoOwnerDraw
    TVTAfterCellPaintEvent OnAfterCellPaint;
    TVTBeforeItemEraseEvent OnBeforeItemErase;

protected:
    // Each fires its event; descendants override them to change what reaches the handlers.
    virtual void DoAfterAutoFitColumns();
    // False when the cell is left to the default header painting.
    virtual bool DoHeaderDraw(QPainter& Canvas, int Column, const QRect& R, bool Hover, bool Pressed);
    virtual void DoAfterCellPaint(QPainter& Canvas, const QModelIndex& Node, int Column,
                                  const QRect& CellRect);
    virtual void DoBeforeItemErase(QPainter& Canvas, const QModelIndex& Node, const QRect& ItemRect,
                                   QColor& ItemColor, TItemEraseAction& EraseAction);

    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // The copy key (Ctrl+C, and Ctrl+Insert where the platform takes it for copy) copies the focused cell's
    // whole text (WholeTextRole, else its display text), never a text shortened or marked for the screen.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TVTHeader;

    TVTHeader* FHeader; // owned by the view
    TVTSelectionOptions FSelectionOptions;
    int FTextMargin = 4;
};

// A tree whose cells show the model's texts.
class TVirtualStringTree : public TBaseVirtualTree {
    Q_OBJECT
public:
    using TVTPaintText = std::function<void(TVirtualStringTree* Sender, QFont& Font, QColor& TextColor,
                                            const QModelIndex& Node, int Column)>;

    explicit TVirtualStringTree(QWidget* Parent = nullptr);

    QString Text(const QModelIndex& Node, int Column) const;
    // Settles the font and colour of a cell's text: the model's font and foreground over the values given,
    // then OnPaintText. Every text the tree or its skin draws goes through here.
    void DoPaintText(QFont& Font, QColor& TextColor, const QModelIndex& Node, int Column);

    TVTPaintText OnPaintText;
};

// A tree whose owner paints every node itself, through an item delegate of its own.
class TVirtualDrawTree : public TBaseVirtualTree {
    Q_OBJECT
public:
    explicit TVirtualDrawTree(QWidget* Parent = nullptr);
};
