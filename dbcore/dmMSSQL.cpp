/*
 * Sets the project data module's XML scheme name to "MSSQL".
 */
#include "dmMSSQL.h"

void TMSSQLProjectData::InitScheme()
{
    XMLScheme = QStringLiteral("MSSQL");
}
