#pragma once
// A view's columns: name, where each comes from, and type.

#include "cmTableColumns.h"

class TViewColumnsFrame : public TCommonTableColumnsFrame {
    Q_OBJECT

public:
    using TCommonTableColumnsFrame::TCommonTableColumnsFrame;

protected:
    QList<int> VisibleColumns() const override;
};

// Start-up registration of the unit: TViewColumnsFrame as "ViewColumns".
void InitViewColumnsFrame();
