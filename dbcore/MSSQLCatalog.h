#pragma once
// SQL Server's catalogue as the SQL Server connection reads it: the catalogue queries (SQL Server 2012 and
// later: no STRING_AGG, lists are joined here), the rows they give, the type text of a column, the
// CREATE TABLE script made from a table's rows and the text shown for a module. Object names reach SQL only
// as bound parameters ("?") or through QuoteName; nothing here pastes a raw name into a statement.

#include "DataSet.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace MSSQLCatalog {

// "[" + Name with every "]" doubled + "]": a name SQL Server reads back exactly, whatever it holds.
QString QuoteName(const QString& Name);
// "[schema].[name]".
QString QuoteName(const QString& Schema, const QString& Name);

// Text made to stay on one "--" comment line, for a name or a server's text put into a comment of a script:
// CR, LF, VT, FF as \r \n \v \f, U+0085, U+2028, U+2029 as \u0085 \u2028 \u2029, and "\" as "\\".
QString CommentText(const QString& Text);

// The longest name SQL Server keeps (sysname).
inline constexpr int MaxNameLength = 128;

// How the object lists name a table or view, so that every listed name stands for exactly one object:
//   - the name alone when it finds the object from the login's default schema, otherwise
//     schema + "." + name;
//   - each of the two parts is written as it is, unless it holds a "." or begins with "[": then it is
//     bracketed as QuoteName does ("[" + the part with every "]" doubled + "]").
// So schema "s.x" with table "y" lists as "[s.x].y", schema "s" with table "x.y" as "s.[x.y]", and a
// default-schema table "a.b" as "[a.b]"; ordinary names keep their plain forms ("orders",
// "sales.orders").
QString ListedName(const QString& Schema, const QString& Name, bool InDefaultSchema);

// A name as the object lists write it, taken apart. Schema is empty for a name without one.
struct TListedName {
    QString Schema;
    QString Name;
    bool Qualified = false;
    // Written in the plain form only (no brackets): it may also be an older listing's name of a
    // default-schema object holding a ".".
    bool Plain = true;
};
// Reads ListedName's forms back: a part that begins with "[" runs to its closing "]" ("]]" inside
// stands for "]"); a plain first part runs to the first "."; what follows that "." is the second part.
// A text that does not follow these forms is one plain name.
TListedName ParseListedName(const QString& Text);

// The catalogue queries, each one whole as it can be pasted into a SQL tool ("?" marks a parameter).

// Parameters: a name to look up from the login's default schema, or (the first NULL) a schema and a
// name. The object, if any.
inline constexpr char ResolveObjectSQL[] =
    R"sql(SELECT o.object_id, SCHEMA_NAME(o.schema_id) AS schema_name, o.name, o.type
FROM sys.objects AS o
WHERE o.object_id = COALESCE(OBJECT_ID(QUOTENAME(?)), OBJECT_ID(QUOTENAME(?) + N'.' + QUOTENAME(?))))sql";

// The tables and the views as ListedName writes them: each with its schema and whether its name alone
// finds it from the login's default schema (in_default_schema), in the order of their plain names.
inline constexpr char TableNamesSQL[] =
    R"sql(SELECT SCHEMA_NAME(t.schema_id) AS schema_name, t.name, d.in_default_schema
FROM sys.tables AS t
CROSS APPLY (SELECT CASE WHEN OBJECT_ID(QUOTENAME(t.name)) = t.object_id THEN 1 ELSE 0 END AS in_default_schema) AS d
WHERE t.is_ms_shipped = 0
ORDER BY CASE WHEN d.in_default_schema = 1 THEN t.name ELSE SCHEMA_NAME(t.schema_id) + N'.' + t.name END)sql";

inline constexpr char ViewNamesSQL[] =
    R"sql(SELECT SCHEMA_NAME(v.schema_id) AS schema_name, v.name, d.in_default_schema
FROM sys.views AS v
CROSS APPLY (SELECT CASE WHEN OBJECT_ID(QUOTENAME(v.name)) = v.object_id THEN 1 ELSE 0 END AS in_default_schema) AS d
WHERE v.is_ms_shipped = 0
ORDER BY CASE WHEN d.in_default_schema = 1 THEN v.name ELSE SCHEMA_NAME(v.schema_id) + N'.' + v.name END)sql";

inline constexpr char DatabaseNamesSQL[] = R"sql(SELECT name FROM sys.databases ORDER BY name)sql";

// The session's open transactions (nested BEGIN TRANs count each); 0 when none is open.
inline constexpr char TransactionCountSQL[] = R"sql(SELECT @@TRANCOUNT)sql";

// Parameter: the object id.
inline constexpr char ColumnsSQL[] =
    R"sql(SELECT c.column_id, c.name, t.name AS type_name, SCHEMA_NAME(t.schema_id) AS type_schema,
  t.is_user_defined, c.max_length, c.precision, c.scale, c.is_nullable, c.is_identity,
  CAST(idc.seed_value AS nvarchar(40)) AS seed_value,
  CAST(idc.increment_value AS nvarchar(40)) AS increment_value, c.is_computed,
  cc.definition AS computed_definition, cc.is_persisted, dc.name AS default_name,
  dc.definition AS default_definition, CAST(ep.value AS nvarchar(4000)) AS comment,
  CASE WHEN EXISTS (SELECT 1 FROM sys.indexes AS i
    JOIN sys.index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id
    WHERE i.object_id = c.object_id AND i.is_primary_key = 1 AND ic.column_id = c.column_id)
  THEN 1 ELSE 0 END AS is_key
FROM sys.columns AS c
JOIN sys.types AS t ON t.user_type_id = c.user_type_id
LEFT JOIN sys.identity_columns AS idc ON idc.object_id = c.object_id AND idc.column_id = c.column_id
LEFT JOIN sys.computed_columns AS cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id
LEFT JOIN sys.default_constraints AS dc ON dc.object_id = c.default_object_id
LEFT JOIN sys.extended_properties AS ep ON ep.class = 1 AND ep.major_id = c.object_id
  AND ep.minor_id = c.column_id AND ep.name = N'MS_Description'
WHERE c.object_id = ?
ORDER BY c.column_id)sql";

// Parameter: "SELECT * FROM [schema].[view]". Where each column of a view's result comes from. With
// browse information on, the server also describes the key columns of the base tables that the view does
// not select (is_hidden = 1); they are not columns of the view, and one may bear a view column's name.
inline constexpr char ViewOriginsSQL[] = R"sql(SELECT name, source_schema, source_table, source_column
FROM sys.dm_exec_describe_first_result_set(?, NULL, 1)
WHERE is_hidden = 0
ORDER BY column_ordinal)sql";

// Parameter: the object id. One row per column of each index, key columns in key order, then the
// included ones. key_ordinal is 0 for a column that is not a key column: an included one, the
// partitioning column the server adds to an index of a partitioned table (sorted before the keys), and
// the column of an index whose kind has no key order (XML, spatial, columnstore).
inline constexpr char IndexesSQL[] =
    R"sql(SELECT i.index_id, i.name, i.type_desc, i.is_unique, i.is_primary_key, i.is_unique_constraint,
  i.is_disabled, i.filter_definition, c.name AS column_name, ic.key_ordinal, ic.is_descending_key,
  ic.is_included_column
FROM sys.indexes AS i
JOIN sys.index_columns AS ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id
JOIN sys.columns AS c ON c.object_id = ic.object_id AND c.column_id = ic.column_id
WHERE i.object_id = ? AND i.index_id > 0 AND i.is_hypothetical = 0
ORDER BY i.index_id, ic.is_included_column, ic.key_ordinal, ic.index_column_id)sql";

// Parameter: the object id. first_event: 1 insert, 2 update, 3 delete (the first the trigger fires on).
// type: "TR" for a trigger written in SQL, "TA" for a CLR trigger, whose code is in an assembly and which
// has no definition.
inline constexpr char TriggersSQL[] = R"sql(SELECT t.name, t.type, t.is_instead_of_trigger,
  (SELECT MIN(CASE e.type_desc WHEN N'INSERT' THEN 1 WHEN N'UPDATE' THEN 2 WHEN N'DELETE' THEN 3 END)
    FROM sys.trigger_events AS e WHERE e.object_id = t.object_id) AS first_event,
  OBJECT_DEFINITION(t.object_id) AS definition
FROM sys.triggers AS t
WHERE t.parent_class = 1 AND t.parent_id = ?
ORDER BY t.name)sql";

// Parameter: the object id. One row per column pair of each foreign key, in key order; the referenced
// table with what ListedName needs.
inline constexpr char ForeignKeysSQL[] =
    R"sql(SELECT fk.name, SCHEMA_NAME(r.schema_id) AS ref_schema, r.name AS ref_name,
  CASE WHEN OBJECT_ID(QUOTENAME(r.name)) = r.object_id THEN 1 ELSE 0 END AS ref_in_default_schema,
  fk.update_referential_action_desc, fk.delete_referential_action_desc,
  pc.name AS column_name, rc.name AS ref_column_name
FROM sys.foreign_keys AS fk
JOIN sys.foreign_key_columns AS fkc ON fkc.constraint_object_id = fk.object_id
JOIN sys.objects AS r ON r.object_id = fk.referenced_object_id
JOIN sys.columns AS pc ON pc.object_id = fkc.parent_object_id AND pc.column_id = fkc.parent_column_id
JOIN sys.columns AS rc ON rc.object_id = fkc.referenced_object_id AND rc.column_id = fkc.referenced_column_id
WHERE fk.parent_object_id = ?
ORDER BY fk.name, fkc.constraint_column_id)sql";

// Parameter: the object id.
inline constexpr char CheckConstraintsSQL[] = R"sql(SELECT cc.name, cc.definition
FROM sys.check_constraints AS cc
WHERE cc.parent_object_id = ?
ORDER BY cc.name)sql";

// Parameter: the object id. NULL when the module is encrypted or the login may not see it.
inline constexpr char ObjectDefinitionSQL[] = R"sql(SELECT OBJECT_DEFINITION(?) AS definition)sql";

struct TObjectRef {
    qint64 ObjectId = 0;
    QString Schema;
    QString Name;
    QString Type; // sys.objects.type without its padding: "U" table, "V" view, "P", "TR", ...
};

struct TCatalogColumn {
    int ColumnId = 0;
    QString Name;
    QString TypeName;
    QString TypeSchema;    // "sys" for a system type
    bool UserType = false; // an alias type: its schema and name are the whole type
    int MaxLength = 0;     // bytes; -1 for the (max) types
    int Precision = 0;
    int Scale = 0;
    bool Nullable = true;
    bool Identity = false;
    QString IdentitySeed;
    QString IdentityIncrement;
    bool Computed = false;
    QString ComputedDefinition;
    bool Persisted = false;
    QString DefaultName;
    QString DefaultDefinition; // as the server keeps it: "((0))", "(N'x')", "(getdate())"
    QString Comment;
    bool InPrimaryKey = false;
};

struct TCatalogIndexColumn {
    QString Name;
    bool Descending = false;
    bool Included = false;
};

struct TCatalogIndex {
    int IndexId = 0;
    QString Name;
    QString TypeDesc; // "CLUSTERED", "NONCLUSTERED", "CLUSTERED COLUMNSTORE", "XML", ...
    bool Unique = false;
    bool PrimaryKey = false;
    bool UniqueConstraint = false;
    QString Filter; // the WHERE of a filtered index, empty otherwise
    std::vector<TCatalogIndexColumn> Columns;
    bool Disabled = false; // neither kept up to date nor enforced until it is rebuilt
};

struct TCatalogCheck {
    QString Name;
    QString Definition;
};

struct TCatalogForeignKey {
    QString Name;
    QString RefSchema;
    QString RefName;
    QString RefDisplay;   // the referenced table as the table list shows it (ListedName)
    QString UpdateAction; // "NO ACTION", "CASCADE", "SET NULL", "SET DEFAULT"
    QString DeleteAction;
    QStringList Columns;
    QStringList RefColumns;
};

struct TCatalogTable {
    TObjectRef Object;
    std::vector<TCatalogColumn> Columns;
    std::vector<TCatalogIndex> Indexes;
    std::vector<TCatalogCheck> Checks;
    std::vector<TCatalogForeignKey> ForeignKeys;
};

// Readers of the query results above. Each reads the data set to its end.
// The names of TableNamesSQL or ViewNamesSQL, as ListedName writes them.
QStringList ReadListedNames(TDataSet& DataSet);
std::vector<TObjectRef> ReadObjects(TDataSet& DataSet);
std::vector<TCatalogColumn> ReadColumns(TDataSet& DataSet);
// Each index with its key columns in key order, then its included columns. The partitioning column that
// the server adds to an index of a partitioned table (neither a key nor an included column) is none of
// them; the columns of an index whose kind has no key columns at all (XML, spatial) are kept as given.
std::vector<TCatalogIndex> ReadIndexes(TDataSet& DataSet);
std::vector<TCatalogForeignKey> ReadForeignKeys(TDataSet& DataSet);
std::vector<TCatalogCheck> ReadChecks(TDataSet& DataSet);

// A column's type as SQL Server writes it, in lower case: "nvarchar(50)", "varbinary(max)",
// "decimal(18,4)", "datetime2(7)", "int"; an alias type by its name alone.
QString TypeText(const QString& TypeName, bool UserType, int MaxLength, int Precision, int Scale);
QString TypeText(const TCatalogColumn& Column);
// "NO_ACTION" -> "NO ACTION".
QString ReferentialAction(const QString& Desc);

// What the page of a view, procedure, function or trigger shows: the text the server keeps (Definition),
// or, when it gives none, one comment line saying why (a CLR trigger, type "TA", has its code in an
// assembly; any other module is encrypted or hidden from the login).
QString ModuleText(const TObjectRef& Object, const std::optional<QString>& Definition);

// The script that makes the table: CREATE TABLE with its columns (identity, computed, NULL/NOT NULL,
// defaults), primary key and unique constraints, checks and foreign keys, then CREATE INDEX for every
// other index (a comment line for a kind it does not make), then ALTER INDEX ... DISABLE for every
// disabled one. Every name is quoted; an alias type with its schema.
QString CreateTableSQL(const TCatalogTable& Table);

} // namespace MSSQLCatalog
