/*
 * Answers the generic connection's metadata requests for SQL Server. Each user-given name is first
 * resolved to one catalogue object through parameterised queries, and then its columns, indexes,
 * triggers, foreign keys or module text are read by that object's id. Resolve is the common gate:
 * OpenTable, QuoteTableName, every Get method that takes a table, and GetMetaSQL all pass through
 * it. Names reach composed SQL only through QuoteName. Readers whose queries return long texts
 * hold a TWholeValues object for the span of those queries.
 */
#include "MSSQLConnectProp.h"

#include "MSSQLCatalog.h"

#include <QHash>

using namespace MSSQLCatalog;

const TClassOf<TDBConnectProperties>* ConnectPropertiesClass = nullptr;

void InitMSSQLConnectProp()
{
    ConnectPropertiesClass = ClassOf<TMSSQLConnectProperties, TDBConnectProperties>();
}

namespace {

// Kind text for Resolve's messages, giving for example "'dbo.x' is not a table or view."
const QString TableOrView = QStringLiteral("table or view");

// Types ORDER BY cannot sort.
bool Orderable(const TCatalogColumn& c)
{
    static const QStringList unorderable = {QStringLiteral("text"),      QStringLiteral("ntext"),
                                            QStringLiteral("image"),     QStringLiteral("xml"),
                                            QStringLiteral("geography"), QStringLiteral("geometry")};
    // A user-defined type counts as orderable whatever its TypeName. Any other type name is
    // compared in lowercase, so "NText" is excluded just as "ntext" is.
    return c.UserType || !unorderable.contains(c.TypeName.toLower());
}

QVariant Id(const TObjectRef& Object)
{
    // The single positional parameter of every per-object catalogue query below.
    return QVariant(Object.ObjectId);
}

} // namespace

TMSSQLConnectProperties::TMSSQLConnectProperties()
{
    BeginTableQuote = QStringLiteral("[");
    EndTableQuote = QStringLiteral("]");
}

QString TMSSQLConnectProperties::UniProviderName() const
{
    return QStringLiteral("SQL Server");
}

void TMSSQLConnectProperties::GetTableNames(QStringList& Items)
{
    Connect(QString());
    TUnidacConnectProperties::GetTableNames(Items);
}

void TMSSQLConnectProperties::GetViewNames(QStringList& Items)
{
    Connect(QString());
    // Items is cleared before the query runs, so if OpenQuery raises, the caller is left with an
    // empty list rather than the old one.
    Items.clear();
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ViewNamesSQL));
    Items = ReadListedNames(*ds);
}

TObjectRef TMSSQLConnectProperties::Resolve(const QString& Name, const QStringList& Types,
                                            const QString& Kind)
{
    if (Name.isEmpty())
        throw EDatabaseError(QStringLiteral("No %1 name was given.").arg(Kind));
    // Each lookup runs ResolveObjectSQL with three positional parameters, the unused ones null,
    // and returns every matching row in the order ReadObjects gives.
    auto lookUp = [this](const QVariant& Whole, const QVariant& Schema, const QVariant& Object) {
        const std::unique_ptr<TDataSet> ds =
            OpenQuery(QLatin1String(ResolveObjectSQL), {Whole, Schema, Object});
        return ReadObjects(*ds);
    };
    // An unqualified name is looked up as one whole text; a qualified one, such as a listed
    // "sales.orders", is looked up by schema and name.
    const TListedName listed = ParseListedName(Name);
    std::vector<TObjectRef> found;
    if (!listed.Qualified) {
        found = lookUp(listed.Name, QVariant(), QVariant());
    } else {
        found = lookUp(QVariant(), listed.Schema, listed.Name);
        // A plain "a.b" that names no object of schema "a": a default-schema object holding a "." as
        // lists wrote it before such names were bracketed.
        if (found.empty() && listed.Plain)
            found = lookUp(Name, QVariant(), QVariant());
    }
    // Only the first match is used, so when several rows come back, the query's row order decides
    // which object is returned.
    if (found.empty())
        throw EDatabaseError(QStringLiteral("Invalid object name '%1'.").arg(Name), QStringLiteral("42S02"),
                             208);
    // The type test comes after the existence test. A name that exists with another type, such as
    // a procedure passed to GetColumns, therefore gets the "is not a" message rather than "Invalid
    // object name".
    if (!Types.contains(found.front().Type))
        throw EDatabaseError(QStringLiteral("'%1' is not a %2.").arg(Name, Kind));
    return found.front();
}

QString TMSSQLConnectProperties::QuoteTableName(const QString& TableName)
{
    // The quoted result is built from the catalogue's own schema and name, not from the caller's
    // spelling.
    const TObjectRef object = Resolve(TableName, {QStringLiteral("U"), QStringLiteral("V")}, TableOrView);
    return QuoteName(object.Schema, object.Name);
}

bool TMSSQLConnectProperties::InTransaction()
{
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(TransactionCountSQL));
    // No row (SET FMTONLY, NOEXEC or PARSEONLY on) tells nothing: the caller keeps what it knew.
    if (ds->Eof() || ds->FieldCount() < 1)
        throw EDatabaseError(QStringLiteral("The server did not say whether a transaction is open."));
    // Any count above zero, including nested transactions, means a transaction is open.
    return ds->Fields(0).AsLargeInt() > 0;
}

std::unique_ptr<TDataSet> TMSSQLConnectProperties::OpenTable(const QString& TableName, int Start, int Limit)
{
    const TObjectRef object = Resolve(TableName, {QStringLiteral("U"), QStringLiteral("V")}, TableOrView);
    const QString table = QuoteName(object.Schema, object.Name);
    // FETCH NEXT 0 ROWS is an error; the columns alone are the answer.
    if (Limit <= 0)
        return OpenSQL(QLatin1String("SELECT TOP (0) * FROM ") + table);

    // A unique key makes the order total, so every row lands on exactly one page. A disabled index
    // enforces nothing: its key may hold duplicates.
    std::vector<TCatalogIndex> indexes;
    {
        // The indexes are read into a vector that is not changed afterwards, so the key pointer
        // taken from it below stays valid.
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(IndexesSQL), {Id(object)});
        indexes = ReadIndexes(*ds);
    }
    // The primary key is searched in a pass of its own, so that it wins over any unique index
    // whatever order ReadIndexes lists them in.
    const TCatalogIndex* key = nullptr;
    for (const TCatalogIndex& i : indexes) {
        if (i.PrimaryKey && !i.Disabled)
            key = &i;
    }
    // Filtered indexes are skipped because their uniqueness covers only the rows the filter
    // admits. Only clustered and nonclustered indexes qualify, and the !key test keeps the first
    // one found.
    for (const TCatalogIndex& i : indexes) {
        if (!key && i.Unique && !i.Disabled && i.Filter.isEmpty() &&
            (i.TypeDesc == QLatin1String("CLUSTERED") || i.TypeDesc == QLatin1String("NONCLUSTERED")))
            key = &i;
    }
    QStringList order;
    if (key) {
        // Included columns are not part of the key, so they stay out of the ORDER BY. Each key
        // column keeps its own direction: key (a, b DESC) gives "[a], [b] DESC".
        for (const TCatalogIndexColumn& c : key->Columns) {
            if (!c.Included)
                order << QuoteName(c.Name) + (c.Descending ? QLatin1String(" DESC") : QLatin1String(""));
        }
    } else {
        // With no usable key, the rows are sorted by every column whose type ORDER BY accepts, in
        // catalogue order.
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ColumnsSQL), {Id(object)});
        for (const TCatalogColumn& c : ReadColumns(*ds)) {
            if (Orderable(c))
                order << QuoteName(c.Name);
        }
    }
    // OFFSET/FETCH needs an ORDER BY, so a table with no sortable column, such as one holding only
    // text and image columns, is ordered by (SELECT NULL). For example, Start 20 and Limit 10 give
    // "OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY", and Start -5 gives OFFSET 0.
    if (order.isEmpty())
        order << QStringLiteral("(SELECT NULL)");
    // Concatenated, not formatted: a name may hold "%1" and must reach the server as it is.
    return OpenSQL(QLatin1String("SELECT * FROM ") + table + QLatin1String(" ORDER BY ") +
                   order.join(QLatin1String(", ")) + QLatin1String(" OFFSET ") +
                   QString::number(std::max(Start, 0)) + QLatin1String(" ROWS FETCH NEXT ") +
                   QString::number(Limit) + QLatin1String(" ROWS ONLY"));
}

std::unique_ptr<TDBColumnList> TMSSQLConnectProperties::GetColumns(const QString& Table)
{
    const TObjectRef object = Resolve(Table, {QStringLiteral("U"), QStringLiteral("V")}, TableOrView);
    std::vector<TCatalogColumn> columns;
    {
        // The TWholeValues object lives only for the column query, whose default definitions must
        // arrive whole.
        const TWholeValues whole(*this);
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ColumnsSQL), {Id(object)});
        columns = ReadColumns(*ds);
    }
    QHash<QString, QString> origins;
    // Only views get origins. The view's SELECT text is passed as a parameter value, and each
    // returned row traces one output column to "schema.table.column" of its base table.
    if (object.Type == QLatin1String("V")) {
        const QString query = QLatin1String("SELECT * FROM ") + QuoteName(object.Schema, object.Name);
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ViewOriginsSQL), {query});
        const TField& name = ds->FieldByName(QStringLiteral("name"));
        const TField& sourceSchema = ds->FieldByName(QStringLiteral("source_schema"));
        const TField& sourceTable = ds->FieldByName(QStringLiteral("source_table"));
        const TField& sourceColumn = ds->FieldByName(QStringLiteral("source_column"));
        for (; !ds->Eof(); ds->Next()) {
            const QString column = sourceColumn.AsString();
            if (column.isEmpty())
                continue; // an expression
            // Keys are lowercased here and at lookup, so view column "Total" finds the row named
            // "total".
            origins.insert(name.AsString().toLower(), sourceSchema.AsString() + QLatin1Char('.') +
                                                          sourceTable.AsString() + QLatin1Char('.') + column);
        }
    }
    auto list = std::make_unique<TDBColumnList>();
    for (const TCatalogColumn& c : columns) {
        PDBColumn r = list->Add();
        r->Field = c.Name;
        // A column with no traced source, and every table column, gets an empty Origin, since
        // QHash::value returns a default QString.
        r->Origin = origins.value(c.Name.toLower());
        r->Datatype = TypeText(c);
        r->IsKey = c.InPrimaryKey;
        r->IsNull = c.Nullable;
        r->DefaultValue = c.DefaultDefinition;
        r->Comment = c.Comment;
    }
    return list;
}

std::unique_ptr<TDBIndexList> TMSSQLConnectProperties::GetIndexes(const QString& Table)
{
    const TObjectRef object = Resolve(Table, {QStringLiteral("U"), QStringLiteral("V")}, TableOrView);
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(IndexesSQL), {Id(object)});
    auto list = std::make_unique<TDBIndexList>();
    for (const TCatalogIndex& i : ReadIndexes(*ds)) {
        PDBIndex r = list->Add();
        r->Name = i.Name;
        r->IsUnique = i.Unique;
        for (const TCatalogIndexColumn& c : i.Columns) {
            // Included columns carry no sort order, so only key columns are listed, each marked
            // ASC or DESC.
            if (c.Included)
                continue;
            PDBIndexColumn rc = r->Columns->Add();
            rc->Field = c.Name;
            rc->Order = c.Descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
        }
    }
    return list;
}

std::unique_ptr<TDBTriggerList> TMSSQLConnectProperties::GetTriggers(const QString& Table)
{
    const TObjectRef object = Resolve(Table, {QStringLiteral("U"), QStringLiteral("V")}, TableOrView);
    // TWholeValues is held for the whole method because trigger definitions are read row by row
    // inside the loop.
    const TWholeValues whole(*this);
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(TriggersSQL), {Id(object)});
    const TField& name = ds->FieldByName(QStringLiteral("name"));
    const TField& type = ds->FieldByName(QStringLiteral("type"));
    const TField& insteadOf = ds->FieldByName(QStringLiteral("is_instead_of_trigger"));
    const TField& firstEvent = ds->FieldByName(QStringLiteral("first_event"));
    const TField& definition = ds->FieldByName(QStringLiteral("definition"));
    auto list = std::make_unique<TDBTriggerList>();
    for (; !ds->Eof(); ds->Next()) {
        PDBTrigger r = list->Add();
        r->Name = name.AsString();
        r->TriggerType = insteadOf.Value().toBool() ? ttInsteadOf : ttAfter;
        // Codes 1, 2 and 3 map to insert, update and delete. Any other value, null included (toInt
        // gives 0), becomes teUnknown.
        switch (firstEvent.Value().toInt()) {
        case 1:
            r->Event = teInsert;
            break;
        case 2:
            r->Event = teUpdate;
            break;
        case 3:
            r->Event = teDelete;
            break;
        default:
            r->Event = teUnknown;
            break;
        }
        // SQL Server's DML triggers fire once per statement.
        r->EachRow = false;
        // The trigger is addressed by schema, name and trimmed type with a zero id. A null
        // definition is passed as nullopt rather than an empty string, so ModuleText can tell a
        // missing text from an empty one.
        const TObjectRef trigger{0, object.Schema, r->Name, type.AsString().trimmed()};
        r->SQL =
            ModuleText(trigger, definition.IsNull() ? std::nullopt : std::optional(definition.AsString()));
    }
    return list;
}

std::unique_ptr<TDBForeignKeyList> TMSSQLConnectProperties::GetForeignKeys(const QString& Table)
{
    const TObjectRef object = Resolve(Table, {QStringLiteral("U"), QStringLiteral("V")}, TableOrView);
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ForeignKeysSQL), {Id(object)});
    auto list = std::make_unique<TDBForeignKeyList>();
    for (const TCatalogForeignKey& k : ReadForeignKeys(*ds)) {
        PDBForeignKey r = list->Add();
        // Key columns become comma-joined lists without spaces, for example "a,b" referencing
        // "x,y".
        r->Columns = k.Columns.join(QLatin1Char(','));
        r->ForeignTable = k.RefDisplay;
        r->ForeignColumns = k.RefColumns.join(QLatin1Char(','));
        r->UpdateRule = k.UpdateAction;
        r->DeleteRule = k.DeleteAction;
    }
    return list;
}

TCatalogTable TMSSQLConnectProperties::ReadTable(const TObjectRef& Object)
{
    // One result at a time: the connection runs one statement at once. Defaults and checks are texts
    // that must come whole.
    const TWholeValues whole(*this);
    TCatalogTable table;
    table.Object = Object;
    {
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ColumnsSQL), {Id(Object)});
        table.Columns = ReadColumns(*ds);
    }
    {
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(IndexesSQL), {Id(Object)});
        table.Indexes = ReadIndexes(*ds);
    }
    {
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(CheckConstraintsSQL), {Id(Object)});
        table.Checks = ReadChecks(*ds);
    }
    {
        const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ForeignKeysSQL), {Id(Object)});
        table.ForeignKeys = ReadForeignKeys(*ds);
    }
    return table;
}

QString TMSSQLConnectProperties::ObjectDefinition(const TObjectRef& Object)
{
    const TWholeValues whole(*this);
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(ObjectDefinitionSQL), {Id(Object)});
    // With no row or a null text, the definition comes from ModuleText with nullopt, the same path
    // GetTriggers takes for a null trigger definition.
    if (ds->Eof() || ds->Fields(0).IsNull())
        return ModuleText(Object, std::nullopt);
    return ds->Fields(0).AsString();
}

QString TMSSQLConnectProperties::GetMetaSQL(TDBMetadata Meta, const QString& Name)
{
    // Each kind is resolved with its own type codes, so a view name given for dbmTable fails with
    // "'v' is not a table." A function may be any of three codes. A Meta value outside the listed
    // cases reaches the throw after the switch.
    switch (Meta) {
    case dbmTable:
        return CreateTableSQL(ReadTable(Resolve(Name, {QStringLiteral("U")}, QStringLiteral("table"))));
    case dbmView:
        return ObjectDefinition(Resolve(Name, {QStringLiteral("V")}, QStringLiteral("view")));
    case dbmStoredProcedure:
        return ObjectDefinition(Resolve(Name, {QStringLiteral("P")}, QStringLiteral("stored procedure")));
    case dbmFunction:
        return ObjectDefinition(Resolve(Name,
                                        {QStringLiteral("FN"), QStringLiteral("IF"), QStringLiteral("TF")},
                                        QStringLiteral("function")));
    case dbmTrigger:
        return ObjectDefinition(Resolve(Name, {QStringLiteral("TR")}, QStringLiteral("trigger")));
    }
    throw EDatabaseError(QStringLiteral("Unknown kind of object."));
}
