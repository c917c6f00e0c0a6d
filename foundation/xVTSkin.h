#pragma once
// Gives the program's trees and grids the look of the rest of the window: header cells drawn as buttons
// of the current style, the focused cell drawn as a selected item, a pale band across the rest of the
// focused row in full-row trees, and columns never narrower than their captions after an auto-fit.
//
// Skinning installs handlers on four events of a tree (header drawing, auto-fit, after-cell painting
// and, for full-row trees, item erasing); they replace whatever the owner had assigned. Trees created
// later inside an already skinned widget are not skinned unless the caller skins them again.

#include "VirtualTrees.h"
#include "xGraphUtils.h"

class QWidget;

// The pale background of the focused row's other cells in full-row trees: RGB(251, 255, 223).
constexpr TColor VTFocusColor = 0xDFFFFB;

// The handlers shared by every skinned tree.
class TVTHelper {
public:
    // Widens each column to its caption's width on the tree's font plus 20 pixels; never narrows.
    void TreeAfterAutoFitColumns(TVTHeader* Sender);
    void TreeHeaderDraw(TVTHeader* Sender, QPainter& Canvas, int Column, const QRect& R, bool Hover,
                        bool Pressed);
    void TreeAfterCellPaint(TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node, int Column,
                            const QRect& CellRect);
    void TreeBeforeItemErase(TBaseVirtualTree* Sender, QPainter& Canvas, const QModelIndex& Node,
                             const QRect& ItemRect, QColor& ItemColor, TItemEraseAction& EraseAction);
};

// The shared instance: null until the first tree is skinned, then alive to the end of the program.
TVTHelper* VTHelper();

// Skins every tree among the child widgets of Control, at any depth. A tree's own children (its header,
// its viewport) are not visited, nor are separate windows such as popups.
void SkinVirtualTrees(QWidget* Control);
// Skins one tree. Doing it twice has the same effect as once.
void SkinVirtualTree(TBaseVirtualTree* Tree);
// True when the tree selects single cells rather than whole rows (read afresh at every paint).
bool IsCellSelectTree(const TBaseVirtualTree* Tree);
