#include "MSSQLCatalog.h"

namespace MSSQLCatalog {

namespace {

QString Text(TDataSet& ds, const char* name)
{
    return ds.FieldByName(QLatin1String(name)).AsString();
}

// Catalogue flags are bits, expressions over them integers: either reads as true when not zero.
bool Flag(TDataSet& ds, const char* name)
{
    const QVariant v = ds.FieldByName(QLatin1String(name)).Value();
    if (v.isNull())
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return v.toLongLong() != 0;
}

int Int(TDataSet& ds, const char* name)
{
    const QVariant v = ds.FieldByName(QLatin1String(name)).Value();
    return v.isNull() ? 0 : int(v.toLongLong());
}

} // namespace

QString QuoteName(const QString& Name)
{
    QString s = Name;
    s.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + s + QLatin1Char(']');
}

QString QuoteName(const QString& Schema, const QString& Name)
{
    return QuoteName(Schema) + QLatin1Char('.') + QuoteName(Name);
}

std::vector<TObjectRef> ReadObjects(TDataSet& DataSet)
{
    std::vector<TObjectRef> objects;
    for (; !DataSet.Eof(); DataSet.Next()) {
        TObjectRef o;
        const QVariant id = DataSet.FieldByName(QStringLiteral("object_id")).Value();
        o.ObjectId = id.toLongLong();
        o.Schema = Text(DataSet, "schema_name");
        o.Name = Text(DataSet, "name");
        o.Type = Text(DataSet, "type").trimmed();
        objects.push_back(std::move(o));
    }
    return objects;
}

std::vector<TCatalogColumn> ReadColumns(TDataSet& DataSet)
{
    std::vector<TCatalogColumn> columns;
    for (; !DataSet.Eof(); DataSet.Next()) {
        TCatalogColumn c;
        c.ColumnId = Int(DataSet, "column_id");
        c.Name = Text(DataSet, "name");
        c.TypeName = Text(DataSet, "type_name");
        c.UserType = Flag(DataSet, "is_user_defined");
        c.MaxLength = Int(DataSet, "max_length");
        c.Precision = Int(DataSet, "precision");
        c.Scale = Int(DataSet, "scale");
        c.Nullable = Flag(DataSet, "is_nullable");
        c.Identity = Flag(DataSet, "is_identity");
        c.IdentitySeed = Text(DataSet, "seed_value");
        c.IdentityIncrement = Text(DataSet, "increment_value");
        c.Computed = Flag(DataSet, "is_computed");
        c.ComputedDefinition = Text(DataSet, "computed_definition");
        c.Persisted = Flag(DataSet, "is_persisted");
        c.DefaultName = Text(DataSet, "default_name");
        c.DefaultDefinition = Text(DataSet, "default_definition");
        c.Comment = Text(DataSet, "comment");
        c.InPrimaryKey = Flag(DataSet, "is_key");
        columns.push_back(std::move(c));
    }
    return columns;
}

std::vector<TCatalogIndex> ReadIndexes(TDataSet& DataSet)
{
    std::vector<TCatalogIndex> indexes;
    for (; !DataSet.Eof(); DataSet.Next()) {
        const int id = Int(DataSet, "index_id");
        if (indexes.empty() || indexes.back().IndexId != id) {
            TCatalogIndex i;
            i.IndexId = id;
            i.Name = Text(DataSet, "name");
            i.TypeDesc = Text(DataSet, "type_desc");
            i.Unique = Flag(DataSet, "is_unique");
            i.PrimaryKey = Flag(DataSet, "is_primary_key");
            i.UniqueConstraint = Flag(DataSet, "is_unique_constraint");
            i.Filter = Text(DataSet, "filter_definition");
            indexes.push_back(std::move(i));
        }
        TCatalogIndexColumn c;
        c.Name = Text(DataSet, "column_name");
        c.Descending = Flag(DataSet, "is_descending_key");
        c.Included = Flag(DataSet, "is_included_column");
        indexes.back().Columns.push_back(std::move(c));
    }
    return indexes;
}

std::vector<TCatalogForeignKey> ReadForeignKeys(TDataSet& DataSet)
{
    std::vector<TCatalogForeignKey> keys;
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString name = Text(DataSet, "name");
        if (keys.empty() || keys.back().Name != name) {
            TCatalogForeignKey k;
            k.Name = name;
            k.RefSchema = Text(DataSet, "ref_schema");
            k.RefName = Text(DataSet, "ref_name");
            k.RefDisplay = Text(DataSet, "ref_display");
            k.UpdateAction = ReferentialAction(Text(DataSet, "update_referential_action_desc"));
            k.DeleteAction = ReferentialAction(Text(DataSet, "delete_referential_action_desc"));
            keys.push_back(std::move(k));
        }
        keys.back().Columns << Text(DataSet, "column_name");
        keys.back().RefColumns << Text(DataSet, "ref_column_name");
    }
    return keys;
}

std::vector<TCatalogCheck> ReadChecks(TDataSet& DataSet)
{
    std::vector<TCatalogCheck> checks;
    for (; !DataSet.Eof(); DataSet.Next())
        checks.push_back({Text(DataSet, "name"), Text(DataSet, "definition")});
    return checks;
}

QString TypeText(const QString& TypeName, bool UserType, int MaxLength, int Precision, int Scale)
{
    const QString name = TypeName.toLower();
    if (UserType)
        return name;
    auto length = [&](int bytesPerChar) {
        return MaxLength < 0 ? QStringLiteral("(max)") : QStringLiteral("(%1)").arg(MaxLength / bytesPerChar);
    };
    if (name == QLatin1String("char") || name == QLatin1String("varchar") ||
        name == QLatin1String("binary") || name == QLatin1String("varbinary"))
        return name + length(1);
    if (name == QLatin1String("nchar") || name == QLatin1String("nvarchar"))
        return name + length(2);
    if (name == QLatin1String("decimal") || name == QLatin1String("numeric"))
        return name + QStringLiteral("(%1,%2)").arg(QString::number(Precision), QString::number(Scale));
    if (name == QLatin1String("time") || name == QLatin1String("datetime2") ||
        name == QLatin1String("datetimeoffset"))
        return name + QStringLiteral("(%1)").arg(Scale);
    return name;
}

QString TypeText(const TCatalogColumn& Column)
{
    return TypeText(Column.TypeName, Column.UserType, Column.MaxLength, Column.Precision, Column.Scale);
}

QString ReferentialAction(const QString& Desc)
{
    QString s = Desc;
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    return s;
}

namespace {

QString KeyList(const std::vector<TCatalogIndexColumn>& columns, bool withOrder)
{
    QStringList parts;
    for (const TCatalogIndexColumn& c : columns) {
        if (c.Included)
            continue;
        QString part = QuoteName(c.Name);
        if (withOrder)
            part += c.Descending ? QLatin1String(" DESC") : QLatin1String(" ASC");
        parts << part;
    }
    return parts.join(QLatin1String(", "));
}

QString QuotedList(const QStringList& names)
{
    QStringList parts;
    for (const QString& n : names)
        parts << QuoteName(n);
    return parts.join(QLatin1String(", "));
}

QString ColumnDefinition(const TCatalogColumn& c)
{
    QString s = QuoteName(c.Name);
    if (c.Computed) {
        s += QLatin1String(" AS ") + c.ComputedDefinition;
        if (c.Persisted) {
            s += QLatin1String(" PERSISTED");
            if (!c.Nullable)
                s += QLatin1String(" NOT NULL");
        }
        return s;
    }
    s += QLatin1Char(' ') + (c.UserType ? QuoteName(c.TypeName) : TypeText(c));
    if (c.Identity) {
        const QString seed = c.IdentitySeed.isEmpty() ? QStringLiteral("1") : c.IdentitySeed;
        const QString step = c.IdentityIncrement.isEmpty() ? QStringLiteral("1") : c.IdentityIncrement;
        s += QStringLiteral(" IDENTITY(%1,%2)").arg(seed, step);
    }
    s += c.Nullable ? QLatin1String(" NULL") : QLatin1String(" NOT NULL");
    if (!c.DefaultDefinition.isEmpty()) {
        if (!c.DefaultName.isEmpty())
            s += QLatin1String(" CONSTRAINT ") + QuoteName(c.DefaultName);
        s += QLatin1String(" DEFAULT ") + c.DefaultDefinition;
    }
    return s;
}

// "CLUSTERED" or "NONCLUSTERED" for a key constraint; nothing for the kinds a constraint cannot have.
QString Clustering(const TCatalogIndex& i)
{
    if (i.TypeDesc == QLatin1String("CLUSTERED") || i.TypeDesc == QLatin1String("NONCLUSTERED"))
        return QLatin1Char(' ') + i.TypeDesc;
    return {};
}

QString CreateIndex(const TCatalogIndex& i, const QString& table)
{
    const QString name = QuoteName(i.Name);
    if (i.TypeDesc == QLatin1String("CLUSTERED COLUMNSTORE"))
        return QStringLiteral("CREATE CLUSTERED COLUMNSTORE INDEX %1 ON %2;").arg(name, table);
    if (i.TypeDesc == QLatin1String("NONCLUSTERED COLUMNSTORE")) {
        QStringList all;
        for (const TCatalogIndexColumn& c : i.Columns)
            all << QuoteName(c.Name);
        return QStringLiteral("CREATE NONCLUSTERED COLUMNSTORE INDEX %1 ON %2 (%3);")
            .arg(name, table, all.join(QLatin1String(", ")));
    }
    if (i.TypeDesc != QLatin1String("CLUSTERED") && i.TypeDesc != QLatin1String("NONCLUSTERED"))
        return QStringLiteral("-- The %1 index %2 is not scripted here.").arg(i.TypeDesc, name);
    QString s = QLatin1String("CREATE ") + (i.Unique ? QLatin1String("UNIQUE ") : QString()) + i.TypeDesc +
                QLatin1String(" INDEX ") + name + QLatin1String(" ON ") + table + QLatin1String(" (") +
                KeyList(i.Columns, true) + QLatin1Char(')');
    QStringList included;
    for (const TCatalogIndexColumn& c : i.Columns) {
        if (c.Included)
            included << c.Name;
    }
    if (!included.isEmpty())
        s += QLatin1String(" INCLUDE (") + QuotedList(included) + QLatin1Char(')');
    if (!i.Filter.isEmpty())
        s += QLatin1String(" WHERE ") + i.Filter;
    return s + QLatin1Char(';');
}

} // namespace

QString CreateTableSQL(const TCatalogTable& Table)
{
    const QString table = QuoteName(Table.Object.Schema, Table.Object.Name);
    QStringList lines;
    for (const TCatalogColumn& c : Table.Columns)
        lines << ColumnDefinition(c);
    for (const TCatalogIndex& i : Table.Indexes) {
        if (!i.PrimaryKey && !i.UniqueConstraint)
            continue;
        lines << QLatin1String("CONSTRAINT ") + QuoteName(i.Name) +
                     (i.PrimaryKey ? QLatin1String(" PRIMARY KEY") : QLatin1String(" UNIQUE")) +
                     Clustering(i) + QLatin1String(" (") + KeyList(i.Columns, true) + QLatin1Char(')');
    }
    for (const TCatalogCheck& c : Table.Checks)
        lines << QLatin1String("CONSTRAINT ") + QuoteName(c.Name) + QLatin1String(" CHECK ") + c.Definition;
    for (const TCatalogForeignKey& k : Table.ForeignKeys) {
        QString s = QLatin1String("CONSTRAINT ") + QuoteName(k.Name) + QLatin1String(" FOREIGN KEY (") +
                    QuotedList(k.Columns) + QLatin1String(") REFERENCES ") +
                    QuoteName(k.RefSchema, k.RefName) + QLatin1String(" (") + QuotedList(k.RefColumns) +
                    QLatin1Char(')');
        if (!k.DeleteAction.isEmpty() && k.DeleteAction != QLatin1String("NO ACTION"))
            s += QLatin1String(" ON DELETE ") + k.DeleteAction;
        if (!k.UpdateAction.isEmpty() && k.UpdateAction != QLatin1String("NO ACTION"))
            s += QLatin1String(" ON UPDATE ") + k.UpdateAction;
        lines << s;
    }
    QString sql = QLatin1String("CREATE TABLE ") + table + QLatin1String(" (\n  ") +
                  lines.join(QLatin1String(",\n  ")) + QLatin1String("\n);\n");
    for (const TCatalogIndex& i : Table.Indexes) {
        if (!i.PrimaryKey && !i.UniqueConstraint)
            sql += QLatin1Char('\n') + CreateIndex(i, table) + QLatin1Char('\n');
    }
    return sql;
}

} // namespace MSSQLCatalog
