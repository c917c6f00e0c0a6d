#pragma once
// A table's triggers: one grid row each (name, event, kind, whether it fires per row) and, under the grid,
// the focused trigger's text in an SQL editor. The text can be edited there but is never saved.

#include "DBConnectProp.h"
#include "cmTableGrid.h"

#include <array>
#include <memory>

class QSplitter;
class TSQLEditorFrame;

inline const std::array<const char*, 4> TriggerEventNames = {"", "Insert", "Update", "Delete"};
inline const std::array<const char*, 4> TriggerTypeNames = {"", "Before", "After", "Instead Of"};

class TTableTriggersFrame : public TCommonTableGridFrame {
    Q_OBJECT

public:
    explicit TTableTriggersFrame(QWidget* AOwner = nullptr);
    ~TTableTriggersFrame() override;

    // The engine's keywords for the editor's highlighting.
    void Init() override;
    // Reads the table's triggers and shows the first one's text; the rows and text shown stay when that
    // fails.
    void DoRefresh() override;

    QSplitter* sp1;          // grid above, editor below
    TSQLEditorFrame* Editor; // a child widget

protected:
    void InitColumns() override;
    QString GetCellText(const QModelIndex& Node, int Column) override;

private:
    // Shows the newly focused trigger's text; focusing the row already shown keeps what was typed.
    void ViewFocusChanged(TDataGrid* Sender, const QModelIndex& Node, int Column);

    std::unique_ptr<TDBTriggerList> FTriggers;
    int FLastNode = -1; // the row whose trigger the editor shows
};

// Start-up registration of the unit: TTableTriggersFrame as "TableTriggers".
void InitTableTriggersFrame();
