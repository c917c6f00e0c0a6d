// SQL Server statements about schema objects that SQLite cannot run as written, and the record the server
// keeps of what SQLite does not hold (read by the catalogue, TdsCatalog.h):
//
//   CREATE SCHEMA name [AUTHORIZATION owner]
//       an attached in-memory SQLite database of that name ("dbo" is SQLite's main database)
//   CREATE VIEW [schema.]name [(column, ...)] AS select
//       the view SQLite runs (after the rewrite of TdsSql.h), its text as written, which
//       OBJECT_DEFINITION answers, and its shape (below)
//   CREATE TRIGGER [schema.]name ON [schema.]table {AFTER | FOR | INSTEAD OF} event[, event...] AS body
//       event: INSERT, UPDATE or DELETE. The trigger is recorded with its text, never run: a SQLite
//       trigger that never fires stands in for it, so that DROP TRIGGER and DROP TABLE remove it and its
//       name is taken. On a view only INSTEAD OF is allowed, as on SQL Server.
//   EXEC [sys.]sp_addextendedproperty [@name =] N'name', [@value =] N'value'
//        [, N'SCHEMA', N'schema' [, N'TABLE' | N'VIEW', N'object' [, N'COLUMN', N'column']]]
//       an extended property (MS_Description is a description) of a schema, table, view or column;
//       the arguments are literals (or NULL), each may be named (@name, @value, @level0type,
//       @level0name, ... @level2name)
//   ALTER INDEX name ON [schema.]table DISABLE
//       the index (one made by CREATE INDEX) is recorded as disabled, which the catalogue answers; SQLite
//       keeps using it
//
// CREATE VIEW and CREATE TRIGGER take the whole rest of their batch (see SplitStatements). The record
// lives in the database's own SQLite connection, in tables of its temp schema, so that a rollback takes
// it back together with the objects:
//   temp.tds_modules (schema_name, name, definition, is_instead_of, events)
//       one row per view and trigger created by the forms above; events: "INSERT,UPDATE,DELETE" or part
//   temp.tds_extended_properties (schema_name, object_name, column_name, name, value)
//       '' for the levels a property does not have
//   temp.tds_index_marks (schema_name, index_name, partition_column, is_disabled)
//       what SQLite cannot hold of an index: disabled, or the column its table is partitioned on
//       (written by ALTER INDEX and by the tests through MarkIndex, TdsCatalog.h)
//   temp."tds_view_shape:<database>.<view>" (a column per column of the view)
//       the shape of a view some of whose columns are one CAST (CastType, TdsSql.h): an empty table
//       whose columns bear those columns' types, the others no type. SQLite types only the columns that
//       come from a table's column; the shape tells the rest (ViewColumnTypes). Made anew by every
//       CREATE VIEW; <database> is SQLite's (main for dbo)
// Names compare without regard to ASCII case, as SQLite's names do.
#pragma once

#include "TdsDatabase.h"

#include <optional>

namespace kelvaro::tds {

// Creates the record's tables in a new database.
void CreateDdlRecord(sqlite3* db);

// Runs the statement when it is one of the forms above, with the database locked by the caller, and
// returns whether the batch goes on; nullopt when it is none of them.
std::optional<bool> RunDdlForm(sqlite3* db, const std::string& statement, const std::vector<Param>& params,
                               int line, Answer& out);

// SQLite's database for a SQL Server schema ("main" for dbo); nullopt when the schema does not exist.
std::optional<std::string> SqliteDatabaseOf(sqlite3* db, const std::string& schema);

// The types the views' shapes give the result columns of a SQLite statement, one per column; nullopt for
// a column that does not come straight from a shaped view's typed column. The statement is prepared once
// more with each such view it names replaced by its shape, so that SQLite itself follows every result
// column through aliases, joins and subqueries to the shape's declared type.
std::vector<std::optional<SqlType>> ViewColumnTypes(sqlite3* db, const std::string& sqliteSql);

} // namespace kelvaro::tds
