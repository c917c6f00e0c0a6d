/*
 * Supplies the SQL Server server item, which creates TMSSQLConnectProperties connections, and
 * registers it as "mssql".
 */
#include "MSSQLData.h"

#include "MSSQLConnectProp.h"

const TClassOf<TDBConnectProperties>* TMSSQLServerDataItem::GetPropertiesClass() const
{
    return ClassOf<TMSSQLConnectProperties, TDBConnectProperties>();
}

void InitMSSQLData()
{
    RegisterNamedClass(QStringLiteral("mssql"), ServerDataItemClassOf<TMSSQLServerDataItem>());
}
