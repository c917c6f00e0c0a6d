#pragma once
// A table's columns: everything but where a column comes from.

#include "cmTableColumns.h"

class TTableColumnsFrame : public TCommonTableColumnsFrame {
    Q_OBJECT

public:
    using TCommonTableColumnsFrame::TCommonTableColumnsFrame;

protected:
    QList<int> VisibleColumns() const override;
};

// Start-up registration of the unit: TTableColumnsFrame as "TableColumns".
void InitTableColumnsFrame();
