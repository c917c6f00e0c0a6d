#pragma once
// The SQL Server connection object: provider "SQL Server", identifier quotes "[" and "]", and every
// metadata operation answered from SQL Server's catalogue (SQL Server 2012 and later).
//
// Names: the table and view lists write each name so that it stands for exactly one object (the bare
// name for an object of the login's default schema, "schema.name" for any other, a part holding "." or
// beginning with "[" bracketed: MSSQLCatalog::ListedName), and the operations take a name in that form.
// A name is resolved to its object by a parameterised query and goes into SQL only quoted, with its
// schema.

#include "ClassMan.h"
#include "DBUniProp.h"

namespace MSSQLCatalog {
struct TObjectRef;
struct TCatalogTable;
} // namespace MSSQLCatalog

class TMSSQLConnectProperties : public TUnidacConnectProperties {
    Q_OBJECT

public:
    TMSSQLConnectProperties();

    QString UniProviderName() const override;
    // Opens the connection on this object's own Database first when it is closed.
    void GetTableNames(QStringList& Items) override;
    // Opens the connection on this object's own Database first when it is closed.
    void GetViewNames(QStringList& Items) override;
    // Ordered by the primary key, else by a unique index without a filter, else by every orderable column.
    // A Limit of 0 or less gives the table's columns without rows; a negative Start counts as 0.
    std::unique_ptr<TDataSet> OpenTable(const QString& TableName, int Start, int Limit) override;
    std::unique_ptr<TDBIndexList> GetIndexes(const QString& Table) override;
    std::unique_ptr<TDBColumnList> GetColumns(const QString& Table) override;
    std::unique_ptr<TDBTriggerList> GetTriggers(const QString& Table) override;
    std::unique_ptr<TDBForeignKeyList> GetForeignKeys(const QString& Table) override;
    // Tables: a CREATE TABLE script made from the catalogue. Views, procedures, functions and triggers:
    // the text the server keeps (a comment saying so when it is encrypted or hidden from the login).
    QString GetMetaSQL(TDBMetadata Meta, const QString& Name) override;
    // "[schema].[name]" of a table or view.
    QString QuoteTableName(const QString& TableName) override;
    // @@TRANCOUNT of the session; raises when the server sends no row for it.
    bool InTransaction() override;

private:
    // The object Name stands for; raises when there is none or when its type is not one of Types.
    MSSQLCatalog::TObjectRef Resolve(const QString& Name, const QStringList& Types, const QString& Kind);
    MSSQLCatalog::TCatalogTable ReadTable(const MSSQLCatalog::TObjectRef& Object);
    QString ObjectDefinition(const MSSQLCatalog::TObjectRef& Object);
};

// The connection class the server window's Add command creates; empty until InitMSSQLConnectProp.
extern const TClassOf<TDBConnectProperties>* ConnectPropertiesClass;

// Start-up registration of this unit: sets ConnectPropertiesClass to TMSSQLConnectProperties.
void InitMSSQLConnectProp();
