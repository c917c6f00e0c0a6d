/*
 * Checks the SQL Server catalogue helpers against fixed expected strings: bracket quoting,
 * comment-line escaping, listed names and their parsing back, reading index and column rows, type
 * text, and the CREATE TABLE script. A TValueDataSet built from Def field definitions and literal
 * rows acts as a query result. ReadIndexes and ReadColumns turn it into the catalogue structs that
 * CreateTableSQL consumes, so those tests cover the whole path from rows to script. Expectations
 * compare whole strings, so any change in spacing, order or escaping fails a test. The tests share
 * no state.
 */
#include "MSSQLCatalog.h"
#include "QStringPrinter.h"
#include "ValueDataSet.h"

#include <gtest/gtest.h>

using namespace MSSQLCatalog;

// QuoteName wraps the name in brackets and doubles each "]", leaving "[" and every other character
// alone. For "]]" each closer becomes two, giving four, and the wrapping pair makes "[]]]]]". An
// empty name still gives "[]".
TEST(MSSQLCatalog, QuoteName)
{
    const struct {
        QString name;
        QString quoted;
    } cases[] = {
        {"orders", "[orders]"},
        {"", "[]"},
        {"a]b", "[a]]b]"},
        {"]]", "[]]]]]"},
        {"[x]", "[[x]]]"},
        {"x; drop table y--", "[x; drop table y--]"},
        {"it's \"q\"", "[it's \"q\"]"},
        {QStringLiteral("Bestellposten äöü 表"), QStringLiteral("[Bestellposten äöü 表]")},
    };
    // The streamed name marks which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(QuoteName(c.name), c.quoted) << c.name.toStdString();
    // The two-argument form quotes schema and name separately and joins them with ".", so a "."
    // inside a part stays within its brackets.
    EXPECT_EQ(QuoteName("sa]les", "o.r"), "[sa]]les].[o.r]");
}

// A comment line shows a name with its line breaks as escapes, and a name that holds such an escape as
// text stays told apart from one that holds the break.
TEST(MSSQLCatalog, CommentText)
{
    const struct {
        QString text;
        QString comment;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"a\\nb", "a\\\\nb"},
        {"dom\\user", "dom\\\\user"},
        {QStringLiteral("\r\n\v\f\u0085\u2028\u2029"), "\\r\\n\\v\\f\\u0085\\u2028\\u2029"},
        {QStringLiteral("[ä 表]] -- */ \t%1"), QStringLiteral("[ä 表]] -- */ \t%1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommentText(c.text), c.comment) << c.text.toStdString();
}

// ListedName writes only the name when inDefault is true, otherwise schema.name. A part is
// bracket-quoted only when it holds "." or begins with "[". So "]" alone, spaces and quotes stay
// plain, while "s.x"/"y" and "s"/"x.y" become "[s.x].y" and "s.[x.y]".
TEST(MSSQLCatalog, ListedNamesStandForOneObjectEach)
{
    const struct {
        const char* schema;
        const char* name;
        bool inDefault;
        const char* listed;
    } cases[] = {
        {"dbo", "orders", true, "orders"},
        {"sales", "orders", false, "sales.orders"},
        {"dbo", "order line", true, "order line"},
        {"dbo", "we]ird 'n\"ame'", true, "we]ird 'n\"ame'"},
        // The two that a plain "s.x.y" could not tell apart.
        {"s.x", "y", false, "[s.x].y"},
        {"s", "x.y", false, "s.[x.y]"},
        {"dbo", "a.b", true, "[a.b]"},
        {"a", "b", false, "a.b"},
        // A part that begins with "[" or holds "." and "]".
        {"dbo", "[x]", true, "[[x]]]"},
        {"[s", "t", false, "[[s].t"},
        {"s", "a].[b", false, "s.[a]].[b]"},
        {"x]. y", "[z", false, "[x]]. y].[[z]"},
        {"dbo", "%1.%2", true, "[%1.%2]"},
    };
    for (const auto& c : cases) {
        const QString listed = ListedName(c.schema, c.name, c.inDefault);
        EXPECT_EQ(listed, c.listed) << c.schema << " / " << c.name;
        // Every listed form must parse back to the same schema and name. The schema comes back
        // empty and Qualified false for names in the default schema.
        const TListedName back = ParseListedName(listed);
        EXPECT_EQ(back.Qualified, !c.inDefault) << c.listed;
        EXPECT_EQ(back.Name, c.name) << c.listed;
        EXPECT_EQ(back.Schema, c.inDefault ? "" : c.schema) << c.listed;
    }

    // Forms no list writes are one plain name; a plain "a.b" may also be an older listing's name.
    for (const char* text : {"[open", "[a]x", "[a].[b", ".x", "x.", "[a].[b]c", "plain"}) {
        // Unclosed brackets, text after a closing bracket, and a leading or trailing "." are not
        // qualified; the whole text comes back as the name.
        const TListedName n = ParseListedName(text);
        EXPECT_FALSE(n.Qualified) << text;
        EXPECT_EQ(n.Name, text);
    }
    // An unbracketed "a.b.c" splits at its first "." and is flagged Plain, since such a name might
    // also be a whole name from an older listing.
    const TListedName plain = ParseListedName("a.b.c");
    EXPECT_TRUE(plain.Qualified && plain.Plain);
    EXPECT_EQ(plain.Schema, "a");
    EXPECT_EQ(plain.Name, "b.c");
    // Any bracketed part means the text is a list-written form, so Plain stays false.
    EXPECT_FALSE(ParseListedName("a.[b]").Plain);
}

// One row per index column, grouped by index_id in row order. The expected list drops IX_v's
// "part" row (key_ordinal 0, not included). It keeps XI_doc's "doc" row, also key_ordinal 0, and
// keeps "note" as an included column. is_disabled feeds Disabled.
TEST(MSSQLCatalog, IndexColumnsAreKeysInKeyOrderThenIncludedOnes)
{
    // As sys.index_columns gives them, in the catalogue query's order: the partitioning column of a
    // partitioned table (key_ordinal 0, not included) first; the column of an XML index, which has no key
    // columns, with key_ordinal 0 too.
    TValueDataSet ds({Def("index_id", ftInteger), Def("name", ftWideString), Def("type_desc", ftWideString),
                      Def("is_unique", ftBoolean), Def("is_primary_key", ftBoolean),
                      Def("is_unique_constraint", ftBoolean), Def("is_disabled", ftBoolean),
                      Def("filter_definition", ftWideString), Def("column_name", ftWideString),
                      Def("key_ordinal", ftByte), Def("is_descending_key", ftBoolean),
                      Def("is_included_column", ftBoolean)},
                     {
                         {1, "PK_t", "CLUSTERED", true, true, false, false, {}, "id", 1, false, false},
                         {2, "IX_v", "NONCLUSTERED", false, false, false, true, {}, "part", 0, false, false},
                         {2, "IX_v", "NONCLUSTERED", false, false, false, true, {}, "v", 1, true, false},
                         {2, "IX_v", "NONCLUSTERED", false, false, false, true, {}, "w", 2, false, false},
                         {2, "IX_v", "NONCLUSTERED", false, false, false, true, {}, "note", 0, false, true},
                         {3, "XI_doc", "XML", false, false, false, false, {}, "doc", 0, false, false},
                     });
    const std::vector<TCatalogIndex> indexes = ReadIndexes(ds);
    const struct {
        const char* name;
        bool disabled;
        QStringList columns; // "-" before a descending key, "+" before an included column
    } expected[] = {
        {"PK_t", false, {"id"}},
        {"IX_v", true, {"-v", "w", "+note"}},
        {"XI_doc", false, {"doc"}},
    };
    // ASSERT rather than EXPECT, so the loop below never indexes past either array.
    ASSERT_EQ(indexes.size(), std::size(expected));
    for (size_t i = 0; i < indexes.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(indexes[i].Name, expected[i].name);
        EXPECT_EQ(indexes[i].Disabled, expected[i].disabled);
        QStringList columns;
        for (const TCatalogIndexColumn& c : indexes[i].Columns)
            columns << (c.Descending ? "-" : c.Included ? "+" : "") + c.Name;
        EXPECT_EQ(columns, expected[i].columns);
    }
}

// For nvarchar and nchar the byte length is halved (100 gives 50), and -1 gives "max". Names come
// out lower-case, as "NVARCHAR" and "Phone" show. decimal and numeric take precision and scale,
// and datetime2, time and datetimeoffset take only scale. int, datetime, float, xml and sysname
// take no size at all, and an alias type keeps just its name.
TEST(MSSQLCatalog, TypeText)
{
    const struct {
        const char* name;
        bool user;
        int maxLength, precision, scale;
        const char* text;
    } cases[] = {
        {"nvarchar", false, 100, 0, 0, "nvarchar(50)"},
        {"NVARCHAR", false, -1, 0, 0, "nvarchar(max)"},
        {"nchar", false, 20, 0, 0, "nchar(10)"},
        {"varchar", false, 8000, 0, 0, "varchar(8000)"},
        {"varbinary", false, -1, 0, 0, "varbinary(max)"},
        {"binary", false, 16, 0, 0, "binary(16)"},
        {"char", false, 1, 0, 0, "char(1)"},
        {"decimal", false, 9, 18, 4, "decimal(18,4)"},
        {"numeric", false, 5, 5, 0, "numeric(5,0)"},
        {"datetime2", false, 8, 27, 7, "datetime2(7)"},
        {"time", false, 3, 10, 0, "time(0)"},
        {"datetimeoffset", false, 10, 34, 3, "datetimeoffset(3)"},
        {"int", false, 4, 10, 0, "int"},
        {"datetime", false, 8, 23, 3, "datetime"},
        {"float", false, 8, 53, 0, "float"},
        {"xml", false, -1, 0, 0, "xml"},
        {"sysname", false, 256, 0, 0, "sysname"},
        {"Phone", true, 40, 0, 0, "phone"}, // an alias type: its name is the whole type
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypeText(c.name, c.user, c.maxLength, c.precision, c.scale), c.text) << c.name;
}

TEST(MSSQLCatalog, CreateTableScript)
{
    TCatalogTable t;
    // A schema holding "]" checks that every statement naming the table quotes it, as "[sa]]les]".
    t.Object = {1, "sa]les", "order line", "U"};
    auto column = [](QString name, QString type, int maxLength, bool nullable) {
        TCatalogColumn c;
        c.Name = std::move(name);
        c.TypeName = std::move(type);
        c.MaxLength = maxLength;
        c.Nullable = nullable;
        return c;
    };
    TCatalogColumn id = column("id", "int", 4, false);
    id.Identity = true;
    id.IdentitySeed = "100";
    id.IdentityIncrement = "5";
    TCatalogColumn line = column("line", "smallint", 2, false);
    TCatalogColumn qty = column("qty", "decimal", 9, false);
    qty.Precision = 18;
    qty.Scale = 4;
    // A named default is scripted as CONSTRAINT [DF_qty] DEFAULT; the unnamed one below gets a
    // bare DEFAULT.
    qty.DefaultName = "DF_qty";
    qty.DefaultDefinition = "((1))";
    TCatalogColumn note = column("no]te", "nvarchar", -1, true);
    note.DefaultDefinition = "(N'none')"; // a default without a name of its own
    TCatalogColumn total = column("total", "decimal", 17, true);
    // A computed column that is not persisted gets no type and no NULL/NOT NULL. The persisted one
    // below keeps NOT NULL after PERSISTED.
    total.Computed = true;
    total.ComputedDefinition = "([qty]*(2))";
    TCatalogColumn stored = column("stored", "int", 4, false);
    stored.Computed = true;
    stored.Persisted = true;
    stored.ComputedDefinition = "([line]+(1))";
    TCatalogColumn phone = column("phone", "Phone", 40, true);
    phone.TypeSchema = "sales";
    phone.UserType = true;
    t.Columns = {id, line, qty, note, total, stored, phone};

    // Fields in order: index id, name, type_desc, unique, primary key, unique constraint, filter,
    // then columns as name, descending, included. The primary key and unique constraint go inside
    // CREATE TABLE, and the rest become separate statements after it.
    TCatalogIndex pk{1,    "PK_order line", "CLUSTERED", true,
                     true, false,           {},          {{"id", false, false}, {"line", true, false}}};
    TCatalogIndex uq{2, "UQ_phone", "NONCLUSTERED", true, false, true, {}, {{"phone", false, false}}};
    // Unique but neither key nor constraint, so it is scripted as CREATE UNIQUE ... INDEX with its
    // included column and its filter as WHERE.
    TCatalogIndex ix{3,     "ix qty", "NONCLUSTERED", true,
                     false, false,    "([qty]>(0))",  {{"qty", true, false}, {"no]te", false, true}}};
    // Columnstore columns are written without ASC or DESC.
    TCatalogIndex cs{4,
                     "cs",
                     "NONCLUSTERED COLUMNSTORE",
                     false,
                     false,
                     false,
                     {},
                     {{"qty", false, false}, {"line", false, false}}};
    // An XML index gets only a comment line, never a CREATE statement.
    TCatalogIndex xml{5, "xi", "XML", false, false, false, {}, {{"note", false, false}}};
    t.Indexes = {pk, uq, ix, cs, xml};
    t.Checks = {{"CK_qty", "([qty]>(0))"}};
    TCatalogForeignKey fk;
    fk.Name = "FK_line_order";
    fk.RefSchema = "dbo";
    fk.RefName = "order";
    fk.UpdateAction = "NO ACTION";
    fk.DeleteAction = "CASCADE";
    fk.Columns = {"id", "line"};
    fk.RefColumns = {"order id", "line"};
    // NO ACTION is left out of the script, so fk shows only ON DELETE CASCADE and fk2 only ON
    // UPDATE SET NULL.
    TCatalogForeignKey fk2 = fk;
    fk2.Name = "FK2";
    fk2.UpdateAction = "SET NULL";
    fk2.DeleteAction = "NO ACTION";
    t.ForeignKeys = {fk, fk2};

    // Table-level lines come in order: primary key, unique constraints, checks, foreign keys. Each
    // later statement follows a blank line.
    EXPECT_EQ(
        CreateTableSQL(t).toStdString(),
        "CREATE TABLE [sa]]les].[order line] (\n"
        "  [id] int IDENTITY(100,5) NOT NULL,\n"
        "  [line] smallint NOT NULL,\n"
        "  [qty] decimal(18,4) NOT NULL CONSTRAINT [DF_qty] DEFAULT ((1)),\n"
        "  [no]]te] nvarchar(max) NULL DEFAULT (N'none'),\n"
        "  [total] AS ([qty]*(2)),\n"
        "  [stored] AS ([line]+(1)) PERSISTED NOT NULL,\n"
        "  [phone] [sales].[Phone] NULL,\n"
        "  CONSTRAINT [PK_order line] PRIMARY KEY CLUSTERED ([id] ASC, [line] DESC),\n"
        "  CONSTRAINT [UQ_phone] UNIQUE NONCLUSTERED ([phone] ASC),\n"
        "  CONSTRAINT [CK_qty] CHECK ([qty]>(0)),\n"
        "  CONSTRAINT [FK_line_order] FOREIGN KEY ([id], [line]) REFERENCES [dbo].[order] ([order id], "
        "[line]) "
        "ON DELETE CASCADE,\n"
        "  CONSTRAINT [FK2] FOREIGN KEY ([id], [line]) REFERENCES [dbo].[order] ([order id], [line]) "
        "ON UPDATE SET NULL\n"
        ");\n"
        "\n"
        "CREATE UNIQUE NONCLUSTERED INDEX [ix qty] ON [sa]]les].[order line] ([qty] DESC) INCLUDE ([no]]te]) "
        "WHERE ([qty]>(0));\n"
        "\n"
        "CREATE NONCLUSTERED COLUMNSTORE INDEX [cs] ON [sa]]les].[order line] ([qty], [line]);\n"
        "\n"
        "-- The XML index [xi] is not scripted here.\n");
}

// A disabled index is made disabled again by the script, once every index exists: the clustered one last,
// since a table whose clustered index is disabled takes no new index. An index the script does not make
// is not disabled either.
TEST(MSSQLCatalog, CreateTableScriptDisablesWhatIsDisabled)
{
    TCatalogTable t;
    t.Object = {1, "dbo", "t", "U"};
    TCatalogColumn a;
    a.Name = "a";
    a.TypeName = "int";
    a.MaxLength = 4;
    a.Nullable = false;
    t.Columns = {a};
    TCatalogIndex pk{1, "PK_t", "CLUSTERED", true, true, false, {}, {{"a", false, false}}};
    TCatalogIndex ix{2, "IX_a", "NONCLUSTERED", false, false, false, {}, {{"a", true, false}}};
    // IX_on stays enabled, so the expected script has no ALTER for it.
    TCatalogIndex on{3, "IX_on", "NONCLUSTERED", false, false, false, {}, {{"a", false, false}}};
    TCatalogIndex cs{4, "cs", "NONCLUSTERED COLUMNSTORE", false, false, false, {}, {{"a", false, false}}};
    TCatalogIndex xml{5, "xi", "XML", false, false, false, {}, {{"a", false, false}}};
    // The XML index is marked disabled too, yet it gets no ALTER because it was never created.
    for (TCatalogIndex* i : {&pk, &ix, &cs, &xml})
        i->Disabled = true;
    t.Indexes = {pk, ix, on, cs, xml};
    // The ALTER statements follow list order for IX_a and cs, with PK_t held back to the end.
    EXPECT_EQ(CreateTableSQL(t).toStdString(),
              "CREATE TABLE [dbo].[t] (\n"
              "  [a] int NOT NULL,\n"
              "  CONSTRAINT [PK_t] PRIMARY KEY CLUSTERED ([a] ASC)\n"
              ");\n"
              "\n"
              "CREATE NONCLUSTERED INDEX [IX_a] ON [dbo].[t] ([a] DESC);\n"
              "\n"
              "CREATE NONCLUSTERED INDEX [IX_on] ON [dbo].[t] ([a] ASC);\n"
              "\n"
              "CREATE NONCLUSTERED COLUMNSTORE INDEX [cs] ON [dbo].[t] ([a]);\n"
              "\n"
              "-- The XML index [xi] is not scripted here.\n"
              "\n"
              "ALTER INDEX [IX_a] ON [dbo].[t] DISABLE;\n"
              "\n"
              "ALTER INDEX [cs] ON [dbo].[t] DISABLE;\n"
              "\n"
              "ALTER INDEX [PK_t] ON [dbo].[t] DISABLE;\n");
}

// An alias type is found by its name alone only from the login's default schema or dbo, and another type
// of that name may be found there: the script names its schema, as the catalogue gives it.
TEST(MSSQLCatalog, AnAliasTypeIsScriptedWithItsSchema)
{
    // The "%1"/"%2" case checks that such names come through as written rather than being filled
    // in.
    const struct {
        const char* typeName;
        const char* typeSchema;
        bool user;
        const char* line;
    } cases[] = {
        {"phone", "sales", true, "[c] [sales].[phone] NULL"},
        {"Phone", "dbo", true, "[c] [dbo].[Phone] NULL"},
        {"ty.pe", "we]ird", true, "[c] [we]]ird].[ty.pe] NULL"},
        {"%1", "%2", true, "[c] [%2].[%1] NULL"},
        {"nvarchar", "sys", false, "[c] nvarchar(20) NULL"}, // a system type as it is written
    };
    // The columns of ColumnsSQL.
    const std::vector<TFieldDef> defs = {Def("column_id", ftInteger),
                                         Def("name", ftWideString),
                                         Def("type_name", ftWideString),
                                         Def("type_schema", ftWideString),
                                         Def("is_user_defined", ftBoolean),
                                         Def("max_length", ftSmallint),
                                         Def("precision", ftByte),
                                         Def("scale", ftByte),
                                         Def("is_nullable", ftBoolean),
                                         Def("is_identity", ftBoolean),
                                         Def("seed_value", ftWideString),
                                         Def("increment_value", ftWideString),
                                         Def("is_computed", ftBoolean),
                                         Def("computed_definition", ftWideString),
                                         Def("is_persisted", ftBoolean),
                                         Def("default_name", ftWideString),
                                         Def("default_definition", ftWideString),
                                         Def("comment", ftWideString),
                                         Def("is_key", ftInteger)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeName);
        // Values follow defs: column id 1, name "c", type name and schema, user flag, max_length
        // 40, precision and scale 0, nullable, not identity. The 40 bytes make the system nvarchar
        // case "nvarchar(20)".
        QVariantList row = {1, "c", c.typeName, c.typeSchema, c.user, 40, 0, 0, true, false};
        row.resize(qsizetype(defs.size())); // the rest NULL: no identity, default, computed value or key
        TValueDataSet ds(defs, {row});
        TCatalogTable t;
        t.Object = {1, "dbo", "t", "U"};
        // ReadColumns reads type_schema and is_user_defined so that CreateTableSQL can write
        // "[schema].[type]" for an alias. A system type is written through its type text instead.
        t.Columns = ReadColumns(ds);
        // With one column and no index, check or key, the script is just the CREATE TABLE
        // statement.
        EXPECT_EQ(CreateTableSQL(t).toStdString(),
                  "CREATE TABLE [dbo].[t] (\n  " + std::string(c.line) + "\n);\n");
    }
}
