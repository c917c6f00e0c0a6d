/*
 * Registers the table DDL page as "TableDDL" at start-up.
 */
#include "frTableDDL.h"

void InitTableDDLFrame()
{
    RegisterNamedClass(QStringLiteral("TableDDL"), TableFrameClassOf<TTableDDLFrame>());
}
