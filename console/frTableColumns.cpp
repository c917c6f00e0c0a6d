/*
 * Registers the table-columns page as "TableColumns" and sets the grid columns it shows.
 */
#include "frTableColumns.h"

QList<int> TTableColumnsFrame::VisibleColumns() const
{
    return {1, 3, 4, 5, 6, 7};
}

void InitTableColumnsFrame()
{
    RegisterNamedClass(QStringLiteral("TableColumns"), TableFrameClassOf<TTableColumnsFrame>());
}
