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
// What SQLite cannot tell is answered as follows: a table's primary key is its clustered index (index 1),
// every other index is nonclustered; constraint names come from CREATE TABLE (SQL Server's generated form
// "PK__table", "UQ__table__n", "FK__table__n", "CK__table__n", "DF__table__column" when it names none);
// foreign keys refer to tables of their own schema.
#pragma once

#include "TdsServer.h"

#include <string>
#include <string_view>

namespace kelvaro::tds {

// Answers the catalogue queries on every database of the server.
void AddCatalogHandlers(TdsServer& server);

// A query as the ODBC driver sends it: each "?" becomes @P1, @P2, ...
std::string AsSent(std::string_view sql);

} // namespace kelvaro::tds
