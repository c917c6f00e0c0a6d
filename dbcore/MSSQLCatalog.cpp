/*
 * Turns SQL Server catalogue results into catalogue records and those records into T-SQL text.
 * Each reader looks its fields up by name once, then walks the data set from its current row to
 * Eof and leaves it there. Rows that belong to one index or foreign key must come one after
 * another, because a new record starts only when the id or name changes. The script side quotes
 * names in brackets and lists them in a short form that ParseListedName reads back. CreateTableSQL
 * then writes columns and constraints, the remaining indexes, and last the DISABLE statements.
 */
#include "MSSQLCatalog.h"

#include <algorithm>
#include <optional>

namespace MSSQLCatalog {

namespace {

// The readers look every field up by name once per result and then read each row by position: a
// lookup by name compares the names one by one.
QString Text(const TField& f)
{
    return f.AsString();
}

bool IsIntegral(const TField& f)
{
    // These types are read straight as 64-bit integers; every other type goes through its variant.
    switch (f.DataType()) {
    case ftBoolean:
    case ftByte:
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

// Catalogue flags are bits, expressions over them integers: either reads as true when not zero.
bool Flag(const TField& f)
{
    if (IsIntegral(f))
        return f.AsLargeInt() != 0; // NULL reads as 0
    // A bool variant counts as itself, and any other value counts by its integer value, so a
    // numeric 2 reads as true.
    const QVariant v = f.Value();
    return !v.isNull() && (v.typeId() == QMetaType::Bool ? v.toBool() : v.toLongLong() != 0);
}

qint64 Integer(const TField& f)
{
    if (IsIntegral(f))
        return f.AsLargeInt();
    const QVariant v = f.Value();
    // NULL reads as 0 on this path as on the integral one.
    return v.isNull() ? 0 : v.toLongLong();
}

int Int(const TField& f)
{
    // Cuts the 64-bit value to int, so it keeps only the low 32 bits.
    return int(Integer(f));
}

} // namespace

QString QuoteName(const QString& Name)
{
    // Every "]" is doubled and the whole is wrapped in brackets: "a]b" becomes "[a]]b]", and an
    // empty name becomes "[]".
    QString s = Name;
    s.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + s + QLatin1Char(']');
}

QString QuoteName(const QString& Schema, const QString& Name)
{
    // Each part is quoted on its own: "dbo" and "t" give "[dbo].[t]".
    return QuoteName(Schema) + QLatin1Char('.') + QuoteName(Name);
}

// Makes text fit inside a one-line "--" comment. Every character that ends a line becomes a
// visible escape, and a backslash is doubled so that a written "\n" is not read as an escaped
// newline.
QString CommentText(const QString& Text)
{
    QString s;
    s.reserve(Text.size());
    for (const QChar c : Text) {
        switch (c.unicode()) {
        case u'\\':
            s += QLatin1String("\\\\");
            break;
        case u'\r':
            s += QLatin1String("\\r");
            break;
        case u'\n':
            s += QLatin1String("\\n");
            break;
        case u'\v':
            s += QLatin1String("\\v");
            break;
        case u'\f':
            s += QLatin1String("\\f");
            break;
        case 0x0085:
        case 0x2028:
        case 0x2029:
            s += QLatin1String("\\u") + QString::number(c.unicode(), 16).rightJustified(4, u'0');
            break;
        default:
            s += c;
        }
    }
    return s;
}

namespace {

QString ListedPart(const QString& Part)
{
    // A part is bracketed only when it could not be split back otherwise, that is when it holds a
    // dot or starts with "[". So "a.b" becomes "[a.b]" while "x" stays "x".
    if (Part.contains(QLatin1Char('.')) || Part.startsWith(QLatin1Char('[')))
        return QuoteName(Part);
    return Part;
}

// The bracketed part that begins at From (on its "["): its text, and where the text goes on after the
// closing "]"; nothing when the part is not closed.
std::optional<std::pair<QString, qsizetype>> BracketedPart(const QString& Text, qsizetype From)
{
    QString part;
    // A doubled "]" stands for one "]", and the first single "]" closes the part. From 0 on
    // "[a]]b].c" this gives the text "a]b" and the position 6, the dot.
    for (qsizetype i = From + 1; i < Text.size(); ++i) {
        if (Text[i] != QLatin1Char(']')) {
            part += Text[i];
        } else if (i + 1 < Text.size() && Text[i + 1] == QLatin1Char(']')) {
            part += QLatin1Char(']');
            ++i;
        } else {
            return std::make_pair(part, i + 1);
        }
    }
    return std::nullopt;
}

} // namespace

QString ListedName(const QString& Schema, const QString& Name, bool InDefaultSchema)
{
    // A name in the default schema is listed without its schema. Otherwise both parts are listed:
    // ("dbo", "t") gives "dbo.t" and ("my.s", "t") gives "[my.s].t".
    if (InDefaultSchema)
        return ListedPart(Name);
    return ListedPart(Schema) + QLatin1Char('.') + ListedPart(Name);
}

// Reads back what ListedName writes. Any text that does not split cleanly is returned whole as the
// name, with no schema.
TListedName ParseListedName(const QString& Text)
{
    TListedName whole;
    whole.Name = Text;
    TListedName result;
    qsizetype rest = 0;
    if (Text.startsWith(QLatin1Char('['))) {
        const auto first = BracketedPart(Text, 0);
        if (!first)
            return whole;
        result.Plain = false;
        // A single bracketed part with nothing after it is a bare name: not plain, and Qualified
        // is not set.
        if (first->second == Text.size()) {
            result.Name = first->first;
            return result;
        }
        // After a bracketed schema only a dot may follow: "[s]x" is taken whole.
        if (Text[first->second] != QLatin1Char('.'))
            return whole;
        result.Schema = first->first;
        rest = first->second + 1;
    } else {
        // Plain text splits at its first dot, so "a.b" gives schema "a" and name "b", and text
        // without a dot is a bare name.
        const qsizetype dot = Text.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return whole;
        result.Schema = Text.left(dot);
        rest = dot + 1;
    }
    result.Qualified = true;
    if (rest < Text.size() && Text[rest] == QLatin1Char('[')) {
        const auto second = BracketedPart(Text, rest);
        // A bracketed name must close exactly at the end: "[s].[t]x" is taken whole.
        if (!second || second->second != Text.size())
            return whole;
        result.Name = second->first;
        result.Plain = false;
        return result;
    }
    result.Name = Text.mid(rest);
    // ".t" and "s." are taken whole rather than given an empty part.
    if (result.Schema.isEmpty() || result.Name.isEmpty())
        return whole;
    return result;
}

QStringList ReadListedNames(TDataSet& DataSet)
{
    const TField& schema = DataSet.FieldByName(QStringLiteral("schema_name"));
    const TField& name = DataSet.FieldByName(QStringLiteral("name"));
    const TField& inDefault = DataSet.FieldByName(QStringLiteral("in_default_schema"));
    QStringList names;
    for (; !DataSet.Eof(); DataSet.Next())
        names << ListedName(Text(schema), Text(name), Flag(inDefault));
    return names;
}

std::vector<TObjectRef> ReadObjects(TDataSet& DataSet)
{
    const TField& id = DataSet.FieldByName(QStringLiteral("object_id"));
    const TField& schema = DataSet.FieldByName(QStringLiteral("schema_name"));
    const TField& name = DataSet.FieldByName(QStringLiteral("name"));
    const TField& type = DataSet.FieldByName(QStringLiteral("type"));
    std::vector<TObjectRef> objects;
    for (; !DataSet.Eof(); DataSet.Next()) {
        TObjectRef o;
        o.ObjectId = Integer(id);
        o.Schema = Text(schema);
        o.Name = Text(name);
        // Trimmed so that a type code padded with blanks compares equal to its letters alone, as
        // ModuleText does with "TR".
        o.Type = Text(type).trimmed();
        objects.push_back(std::move(o));
    }
    return objects;
}

std::vector<TCatalogColumn> ReadColumns(TDataSet& DataSet)
{
    const TField& columnId = DataSet.FieldByName(QStringLiteral("column_id"));
    const TField& name = DataSet.FieldByName(QStringLiteral("name"));
    const TField& typeName = DataSet.FieldByName(QStringLiteral("type_name"));
    const TField& typeSchema = DataSet.FieldByName(QStringLiteral("type_schema"));
    const TField& userDefined = DataSet.FieldByName(QStringLiteral("is_user_defined"));
    const TField& maxLength = DataSet.FieldByName(QStringLiteral("max_length"));
    const TField& precision = DataSet.FieldByName(QStringLiteral("precision"));
    const TField& scale = DataSet.FieldByName(QStringLiteral("scale"));
    const TField& nullable = DataSet.FieldByName(QStringLiteral("is_nullable"));
    const TField& identity = DataSet.FieldByName(QStringLiteral("is_identity"));
    const TField& seed = DataSet.FieldByName(QStringLiteral("seed_value"));
    const TField& increment = DataSet.FieldByName(QStringLiteral("increment_value"));
    const TField& computed = DataSet.FieldByName(QStringLiteral("is_computed"));
    const TField& computedDefinition = DataSet.FieldByName(QStringLiteral("computed_definition"));
    const TField& persisted = DataSet.FieldByName(QStringLiteral("is_persisted"));
    const TField& defaultName = DataSet.FieldByName(QStringLiteral("default_name"));
    const TField& defaultDefinition = DataSet.FieldByName(QStringLiteral("default_definition"));
    const TField& comment = DataSet.FieldByName(QStringLiteral("comment"));
    const TField& key = DataSet.FieldByName(QStringLiteral("is_key"));
    std::vector<TCatalogColumn> columns;
    for (; !DataSet.Eof(); DataSet.Next()) {
        TCatalogColumn c;
        c.ColumnId = Int(columnId);
        c.Name = Text(name);
        c.TypeName = Text(typeName);
        c.TypeSchema = Text(typeSchema);
        c.UserType = Flag(userDefined);
        c.MaxLength = Int(maxLength);
        c.Precision = Int(precision);
        c.Scale = Int(scale);
        c.Nullable = Flag(nullable);
        c.Identity = Flag(identity);
        // Seed and increment stay text, so ColumnDefinition writes them as the server gave them.
        c.IdentitySeed = Text(seed);
        c.IdentityIncrement = Text(increment);
        c.Computed = Flag(computed);
        c.ComputedDefinition = Text(computedDefinition);
        c.Persisted = Flag(persisted);
        c.DefaultName = Text(defaultName);
        c.DefaultDefinition = Text(defaultDefinition);
        c.Comment = Text(comment);
        c.InPrimaryKey = Flag(key);
        columns.push_back(std::move(c));
    }
    return columns;
}

std::vector<TCatalogIndex> ReadIndexes(TDataSet& DataSet)
{
    const TField& indexId = DataSet.FieldByName(QStringLiteral("index_id"));
    const TField& name = DataSet.FieldByName(QStringLiteral("name"));
    const TField& typeDesc = DataSet.FieldByName(QStringLiteral("type_desc"));
    const TField& unique = DataSet.FieldByName(QStringLiteral("is_unique"));
    const TField& primaryKey = DataSet.FieldByName(QStringLiteral("is_primary_key"));
    const TField& uniqueConstraint = DataSet.FieldByName(QStringLiteral("is_unique_constraint"));
    const TField& disabled = DataSet.FieldByName(QStringLiteral("is_disabled"));
    const TField& filter = DataSet.FieldByName(QStringLiteral("filter_definition"));
    const TField& columnName = DataSet.FieldByName(QStringLiteral("column_name"));
    const TField& keyOrdinal = DataSet.FieldByName(QStringLiteral("key_ordinal"));
    const TField& descending = DataSet.FieldByName(QStringLiteral("is_descending_key"));
    const TField& included = DataSet.FieldByName(QStringLiteral("is_included_column"));
    std::vector<TCatalogIndex> indexes;
    // Per index, the key ordinal of each of its columns.
    std::vector<std::vector<int>> ordinals;
    for (; !DataSet.Eof(); DataSet.Next()) {
        const int id = Int(indexId);
        // A new index starts whenever index_id changes, and its own fields come from its first
        // row. The same id met again later, after another index, would make a second record.
        if (indexes.empty() || indexes.back().IndexId != id) {
            TCatalogIndex i;
            i.IndexId = id;
            i.Name = Text(name);
            i.TypeDesc = Text(typeDesc);
            i.Unique = Flag(unique);
            i.PrimaryKey = Flag(primaryKey);
            i.UniqueConstraint = Flag(uniqueConstraint);
            i.Disabled = Flag(disabled);
            i.Filter = Text(filter);
            indexes.push_back(std::move(i));
            // ordinals runs beside indexes, and each inner list runs beside that index's Columns,
            // position for position.
            ordinals.emplace_back();
        }
        TCatalogIndexColumn c;
        c.Name = Text(columnName);
        c.Descending = Flag(descending);
        c.Included = Flag(included);
        indexes.back().Columns.push_back(std::move(c));
        ordinals.back().push_back(Int(keyOrdinal));
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
        // In an index that has key columns, a column that is neither a key nor included is the
        // partitioning column of a partitioned table.
        const std::vector<int>& ordinal = ordinals[i];
        // An index with no key ordinal above 0 keeps all its columns.
        if (std::none_of(ordinal.begin(), ordinal.end(), [](int k) { return k > 0; }))
            continue;
        std::vector<TCatalogIndexColumn> kept;
        for (size_t k = 0; k < ordinal.size(); ++k) {
            // With ordinals [1, 0, 0] and Included [false, true, false], the first two columns
            // stay and the third is dropped.
            if (ordinal[k] > 0 || indexes[i].Columns[k].Included)
                kept.push_back(std::move(indexes[i].Columns[k]));
        }
        indexes[i].Columns = std::move(kept);
    }
    return indexes;
}

std::vector<TCatalogForeignKey> ReadForeignKeys(TDataSet& DataSet)
{
    const TField& name = DataSet.FieldByName(QStringLiteral("name"));
    const TField& refSchema = DataSet.FieldByName(QStringLiteral("ref_schema"));
    const TField& refName = DataSet.FieldByName(QStringLiteral("ref_name"));
    const TField& refInDefault = DataSet.FieldByName(QStringLiteral("ref_in_default_schema"));
    const TField& updateAction = DataSet.FieldByName(QStringLiteral("update_referential_action_desc"));
    const TField& deleteAction = DataSet.FieldByName(QStringLiteral("delete_referential_action_desc"));
    const TField& columnName = DataSet.FieldByName(QStringLiteral("column_name"));
    const TField& refColumnName = DataSet.FieldByName(QStringLiteral("ref_column_name"));
    std::vector<TCatalogForeignKey> keys;
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString keyName = Text(name);
        // A new key starts whenever the constraint name changes. Columns and RefColumns grow
        // together, so position k of one pairs with position k of the other.
        if (keys.empty() || keys.back().Name != keyName) {
            TCatalogForeignKey k;
            k.Name = keyName;
            k.RefSchema = Text(refSchema);
            k.RefName = Text(refName);
            k.RefDisplay = ListedName(k.RefSchema, k.RefName, Flag(refInDefault));
            // "SET_NULL" becomes "SET NULL", the form the script writes after ON DELETE or ON
            // UPDATE.
            k.UpdateAction = ReferentialAction(Text(updateAction));
            k.DeleteAction = ReferentialAction(Text(deleteAction));
            keys.push_back(std::move(k));
        }
        keys.back().Columns << Text(columnName);
        keys.back().RefColumns << Text(refColumnName);
    }
    return keys;
}

std::vector<TCatalogCheck> ReadChecks(TDataSet& DataSet)
{
    const TField& name = DataSet.FieldByName(QStringLiteral("name"));
    const TField& definition = DataSet.FieldByName(QStringLiteral("definition"));
    std::vector<TCatalogCheck> checks;
    for (; !DataSet.Eof(); DataSet.Next())
        checks.push_back({Text(name), Text(definition)});
    return checks;
}

QString TypeText(const QString& TypeName, bool UserType, int MaxLength, int Precision, int Scale)
{
    const QString name = TypeName.toLower();
    // A user type is named alone here; ColumnDefinition writes it with its schema instead.
    if (UserType)
        return name;
    auto length = [&](int bytesPerChar) {
        // MaxLength counts bytes and is negative for max: nvarchar with 100 bytes gives
        // "nvarchar(50)", and -1 gives "nvarchar(max)".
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
    // Any other type, such as int, is written without size.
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
        // Included columns belong in INCLUDE, never in the key list.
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
    // A computed column gets only its expression, with PERSISTED and then NOT NULL for a persisted
    // one; no type, identity, null setting or default is written for it.
    if (c.Computed) {
        s += QLatin1String(" AS ") + c.ComputedDefinition;
        if (c.Persisted) {
            s += QLatin1String(" PERSISTED");
            if (!c.Nullable)
                s += QLatin1String(" NOT NULL");
        }
        return s;
    }
    // An alias type by its schema too: its name alone finds it only from the default schema or dbo, and
    // may find another type there.
    s += QLatin1Char(' ') + (c.UserType ? QuoteName(c.TypeSchema, c.TypeName) : TypeText(c));
    if (c.Identity) {
        // An empty seed or step falls back to 1, giving "IDENTITY(1,1)".
        const QString seed = c.IdentitySeed.isEmpty() ? QStringLiteral("1") : c.IdentitySeed;
        const QString step = c.IdentityIncrement.isEmpty() ? QStringLiteral("1") : c.IdentityIncrement;
        s += QStringLiteral(" IDENTITY(%1,%2)").arg(seed, step);
    }
    // Nullability is always written out, never left to the server's default.
    s += c.Nullable ? QLatin1String(" NULL") : QLatin1String(" NOT NULL");
    if (!c.DefaultDefinition.isEmpty()) {
        // A default keeps its constraint name when one is known; otherwise it is written without a
        // name.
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

// Whether the script makes the index (CreateIndex or a constraint of CREATE TABLE).
bool Scripted(const TCatalogIndex& i)
{
    return i.TypeDesc == QLatin1String("CLUSTERED") || i.TypeDesc == QLatin1String("NONCLUSTERED") ||
           i.TypeDesc == QLatin1String("CLUSTERED COLUMNSTORE") ||
           i.TypeDesc == QLatin1String("NONCLUSTERED COLUMNSTORE");
}

QString CreateIndex(const TCatalogIndex& i, const QString& table)
{
    const QString name = QuoteName(i.Name);
    // A clustered columnstore index covers the whole table and takes no column list.
    if (i.TypeDesc == QLatin1String("CLUSTERED COLUMNSTORE"))
        return QStringLiteral("CREATE CLUSTERED COLUMNSTORE INDEX %1 ON %2;").arg(name, table);
    if (i.TypeDesc == QLatin1String("NONCLUSTERED COLUMNSTORE")) {
        // Every column is listed, in order, with no ASC or DESC.
        QStringList all;
        for (const TCatalogIndexColumn& c : i.Columns)
            all << QuoteName(c.Name);
        return QStringLiteral("CREATE NONCLUSTERED COLUMNSTORE INDEX %1 ON %2 (%3);")
            .arg(name, table, all.join(QLatin1String(", ")));
    }
    // Every other kind becomes a comment line, with the kind and the name escaped so neither can
    // end the comment.
    if (!Scripted(i))
        return QStringLiteral("-- The %1 index %2 is not scripted here.")
            .arg(CommentText(i.TypeDesc), CommentText(name));
    // The kind goes in as written, giving for example "CREATE UNIQUE NONCLUSTERED INDEX [ix] ON
    // [dbo].[t] ([a] ASC)".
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
    // The filter is appended as the catalogue gave it.
    if (!i.Filter.isEmpty())
        s += QLatin1String(" WHERE ") + i.Filter;
    return s + QLatin1Char(';');
}

} // namespace

QString ModuleText(const TObjectRef& Object, const std::optional<QString>& Definition)
{
    // When the server gave a text, it is used as it stands.
    if (Definition)
        return *Definition;
    // The name is escaped because it only ever appears inside a "--" comment.
    const QString name = CommentText(QuoteName(Object.Schema, Object.Name));
    if (Object.Type == QLatin1String("TA"))
        return QStringLiteral(
                   "-- Trigger %1 is a CLR trigger: its code is in an assembly, so the server keeps "
                   "no text for it.")
            .arg(name);
    // Only a T-SQL trigger gets the word "trigger"; any other module reads, for example, "-- The
    // text of [dbo].[v] is not available: ...".
    const QString kind = Object.Type == QLatin1String("TR") ? QStringLiteral("trigger ") : QString();
    return QStringLiteral(
               "-- The text of %1%2 is not available: it is encrypted, or this login may not see it.")
        .arg(kind, name);
}

QString CreateTableSQL(const TCatalogTable& Table)
{
    const QString table = QuoteName(Table.Object.Schema, Table.Object.Name);
    QStringList lines;
    // Inside the parentheses come the columns in catalogue order, then key constraints, checks and
    // foreign keys.
    for (const TCatalogColumn& c : Table.Columns)
        lines << ColumnDefinition(c);
    for (const TCatalogIndex& i : Table.Indexes) {
        // Only primary key and unique constraints are written inside CREATE TABLE.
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
        // NO ACTION, the default, is left out, and so is an empty action.
        if (!k.DeleteAction.isEmpty() && k.DeleteAction != QLatin1String("NO ACTION"))
            s += QLatin1String(" ON DELETE ") + k.DeleteAction;
        if (!k.UpdateAction.isEmpty() && k.UpdateAction != QLatin1String("NO ACTION"))
            s += QLatin1String(" ON UPDATE ") + k.UpdateAction;
        lines << s;
    }
    // Each line is indented by two spaces, and every line but the last ends with a comma, giving
    // "CREATE TABLE [dbo].[t] (\n  [a] int NOT NULL\n);\n".
    QString sql = QLatin1String("CREATE TABLE ") + table + QLatin1String(" (\n  ") +
                  lines.join(QLatin1String(",\n  ")) + QLatin1String("\n);\n");
    for (const TCatalogIndex& i : Table.Indexes) {
        // Every other index follows the table, each on its own line after a blank one; kinds that
        // are not scripted become comment lines.
        if (!i.PrimaryKey && !i.UniqueConstraint)
            sql += QLatin1Char('\n') + CreateIndex(i, table) + QLatin1Char('\n');
    }
    // A disabled index is made disabled again once every index exists: a table whose clustered index is
    // disabled takes no new index, so that one comes last.
    std::vector<const TCatalogIndex*> disabled;
    for (const TCatalogIndex& i : Table.Indexes) {
        // Only an index the script makes can be disabled again; key constraints count among these.
        if (i.Disabled && Scripted(i))
            disabled.push_back(&i);
    }
    // Keeps the order within each group. "NONCLUSTERED" does not start with "CLUSTERED", so
    // clustered and clustered columnstore indexes move to the end.
    std::stable_partition(disabled.begin(), disabled.end(), [](const TCatalogIndex* i) {
        return !i->TypeDesc.startsWith(QLatin1String("CLUSTERED"));
    });
    for (const TCatalogIndex* i : disabled)
        sql += QStringLiteral("\nALTER INDEX %1 ON %2 DISABLE;\n").arg(QuoteName(i->Name), table);
    return sql;
}

} // namespace MSSQLCatalog
