#pragma once
// A table's foreign keys: its columns, the table and columns they refer to, and the update and delete
// rules.

#include "DBConnectProp.h"
#include "cmTableGrid.h"

#include <memory>

class TTableForeignKeysFrame : public TCommonTableGridFrame {
    Q_OBJECT

public:
    using TCommonTableGridFrame::TCommonTableGridFrame;
    ~TTableForeignKeysFrame() override;

    // Reads the table's foreign keys; the rows shown stay when that fails.
    void DoRefresh() override;

protected:
    void InitColumns() override;
    QString GetCellText(const QModelIndex& Node, int Column) override;

private:
    std::unique_ptr<TDBForeignKeyList> FKeys;
};

// Start-up registration of the unit: TTableForeignKeysFrame as "TableForeignKeys".
void InitTableForeignKeysFrame();
