// SQL Server's catalogue on the TDS test server: the catalogue queries of Kelvaro's SQL Server connection
// (dbcore/MSSQLCatalog.h: databases, tables, views, columns, view origins, indexes, triggers, foreign keys,
// check constraints, object definitions, name resolution) answered from each database's SQLite schema, as
// SQL Server answers them from its system views, and from the server's record of views, triggers and
// extended properties (TdsDdl.h). A second schema is an attached SQLite database of that name; "dbo" is
// SQLite's main database.
//
// A handler matches its query exactly as the ODBC driver sends it ("?" becomes @P1, @P2, ...), taken from
// the MSSQLCatalog constant of that name, so a changed query is still answered and a query the catalogue
// does not know fails as SQL Server's "Invalid object name" rather than being answered by a guess.
//
// View origins are described with browse information, as SQL Server does: the key columns of the base
// tables that a view does not select come as hidden rows. A trigger written as AS EXTERNAL NAME is a CLR
// trigger (type TA) without a definition.
//
// What SQLite cannot tell is answered as follows: a table's primary key is its clustered index (index 1),
// every other index is nonclustered; constraint names come from CREATE TABLE (SQL Server's generated form
// "PK__table", "UQ__table__n", "FK__table__n", "CK__table__n", "DF__table__column" when it names none);
// foreign keys refer to tables of their own schema; every column's type is a system type (schema "sys").
#pragma once

#include "TdsServer.h"

#include <string>
#include <string_view>

namespace kelvaro::tds {

// Answers the catalogue queries on every database of the server.
void AddCatalogHandlers(TdsServer& server);

// What SQLite cannot hold of an index (named as the catalogue names it), for the catalogue to answer:
// that its table is partitioned on partitionColumn (empty: not partitioned), which the server adds to the
// index, neither as a key nor as an included column, when it is none of its keys; and whether it is
// disabled (as ALTER INDEX ... DISABLE marks it, TdsDdl.h). The index itself stays as SQLite keeps it.
void MarkIndex(TdsServer& server, const std::string& database, const std::string& schema,
               const std::string& index, const std::string& partitionColumn, bool disabled);

// A query as the ODBC driver sends it: each "?" becomes @P1, @P2, ...
std::string AsSent(std::string_view sql);

} // namespace kelvaro::tds
