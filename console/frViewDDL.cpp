/*
 * Registers the DDL frame whose metadata kind is dbmView as a table frame class named "ViewDDL".
 */
#include "frViewDDL.h"

void InitViewDDLFrame()
{
    RegisterNamedClass(QStringLiteral("ViewDDL"), TableFrameClassOf<TViewDDLFrame>());
}
