#pragma once
// The SQL Server product's server item: a server of the tree whose connection objects are SQL Server
// connections.

#include "DBProducer.h"

class TMSSQLServerDataItem : public TServerDataItem {
public:
    using TServerDataItem::TServerDataItem;
    // TMSSQLConnectProperties.
    const TClassOf<TDBConnectProperties>* GetPropertiesClass() const override;
};

// Start-up registration of this unit: the server item class "mssql".
void InitMSSQLData();
