/*
 * Limits the shared table-columns frame to columns 1, 2 and 3 and registers it by name as a table
 * frame class.
 */
#include "frViewColumns.h"

QList<int> TViewColumnsFrame::VisibleColumns() const
{
    return {1, 2, 3};
}

void InitViewColumnsFrame()
{
    RegisterNamedClass(QStringLiteral("ViewColumns"), TableFrameClassOf<TViewColumnsFrame>());
}
