#pragma once
// A table's indexes: name, the indexed columns joined by commas in key order, and whether it is unique.

#include "DBConnectProp.h"
#include "cmTableGrid.h"

#include <QStringList>
#include <memory>

class TTableIndexesFrame : public TCommonTableGridFrame {
    Q_OBJECT

public:
    using TCommonTableGridFrame::TCommonTableGridFrame;
    ~TTableIndexesFrame() override;

    // Reads the table's indexes; the rows shown stay when that fails. No row is focused.
    void DoRefresh() override;

protected:
    void InitColumns() override;
    QString GetCellText(const QModelIndex& Node, int Column) override;

private:
    std::unique_ptr<TDBIndexList> FIndexes;
    QStringList FColumnTexts; // per row: the index's columns joined by ","
};

// Start-up registration of the unit: TTableIndexesFrame as "TableIndexes".
void InitTableIndexesFrame();
