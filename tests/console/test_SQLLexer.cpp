// The SQL language of the editor: tokens and their tags, keyword lists from a connection, the ranges of
// both variants, what folds, and the two completion decisions.
#include "QStringPrinter.h"
#include "SQLLexer.h"

#include <gtest/gtest.h>

namespace {

const char* TypeName(TSQLTokenType Type)
{
    static const char* const names[] = {"unknown", "comment", "name",    "symbol", "string",
                                        "int",     "float",   "section", "keyword"};
    return names[Type];
}

// "text:type" for every token.
QStringList Tokens(const TSQLLexer& Lexer, const QString& Text)
{
    QStringList result;
    for (const TSQLToken& t : Lexer.Tokenize(Text))
        result << Text.mid(t.Start, t.Length) + u':' + QString::fromLatin1(TypeName(t.Type));
    return result;
}

struct TTokenCase {
    const char* Text;
    QStringList Expected;
};

TEST(SQLLexerTest, TokenRulesInTheirOrder)
{
    const TTokenCase cases[] = {
        {"select a, b1 from t where x>=12.5",
         {"select:section", "a:name", ",:symbol", "b1:name", "from:section", "t:name", "where:section",
          "x:name", ">=:symbol", "12.5:float"}},
        // Double-quoted strings end at the next quote or the line's end; single quotes are no strings.
        {"\"my table\" \"open\nx 'text'", {"\"my table\":string", "\"open:string", "x:name", "text:name"}},
        // Floats need two digit runs before an exponent: 1e5 is an integer and a name.
        {"1e5 12e5 1.5 1.5E+3 2.5e 12. .5 007",
         {"1:int", "e5:name", "12e5:float", "1.5:float", "1.5E+3:float", "2.5:float", "e:name", "12:int",
          ".:symbol", ".:symbol", "5:int", "007:int"}},
        {"a /* one\n two */ b /* open to the end\nselect",
         {"a:name", "/* one\n two */:comment", "b:name", "/* open to the end\nselect:comment"}},
        // Symbols run together; brackets, quotes and # belong to no token; -- is no comment.
        {"a:=b+-c@d [q] #t -- c",
         {"a:name", ":=:symbol", "b:name", "+-:symbol", "c:name", "@:symbol", "d:name", "q:name", "t:name",
          "--:symbol", "c:name"}},
        {"_x9 9x Größe из_1", {"_x9:name", "9:int", "x:name", "Größe:name", "из_1:name"}},
        {"", {}},
    };
    const TSQLLexer lexer;
    for (const TTokenCase& c : cases)
        EXPECT_EQ(Tokens(lexer, QString::fromUtf8(c.Text)), c.Expected) << c.Text;
}

TEST(SQLLexerTest, SectionsAndKeywordsIgnoreCaseAndKeywordsComeFromTheConnection)
{
    TSQLLexer lexer;
    EXPECT_EQ(Tokens(lexer, "SELECT Null From t WHERE a AND b Group x"),
              QStringList({"SELECT:section", "Null:keyword", "From:section", "t:name", "WHERE:section",
                           "a:name", "AND:keyword", "b:name", "Group:section", "x:name"}));

    // The connection's list replaces the designed one; blanks stay part of a word, so " bar" matches no
    // name; a section word stays a section even when it is listed.
    lexer.SetKeywords(TSQLLexer::SplitKeywords(" bar;foo;;select;TOP"));
    EXPECT_EQ(Tokens(lexer, "select top foo bar and"),
              QStringList({"select:section", "top:keyword", "foo:keyword", "bar:name", "and:name"}));
    EXPECT_EQ(TSQLLexer::StyleOf(tkKeyword), ssReservedWord);
    EXPECT_EQ(TSQLLexer::StyleOf(tkFloatConst), ssNumber);
    EXPECT_EQ(TSQLLexer::StyleOf(tkUnknown), ssDefault);
}

TEST(SQLLexerTest, KeywordTextSplitsAtSemicolonsOnly)
{
    const struct {
        QString Text;
        QStringList Words;
    } cases[] = {
        {"", {}},
        {"a;b", {"a", "b"}},
        {"a;;b", {"a", "", "b"}},
        {"a; b ;c", {"a", " b ", "c"}},
        {"a;", {"a", ""}},
        {"\"a;b\"", {"\"a", "b\""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSQLLexer::SplitKeywords(c.Text), c.Words) << c.Text.toStdString();
    EXPECT_EQ(TSQLLexer().Keywords().size(), 34);
}

// "rule[first..last]<parent" for every range, in the order they were made; an open range ends in "..$".
QStringList Ranges(TSQLLexerVariant Variant, const QString& Text)
{
    static const char* const rules[] = {"table3", "table2", "table", "alias", "from", "section", "comment"};
    TSQLLexer lexer;
    lexer.SetVariant(Variant);
    const TSQLAnalysis a = lexer.Analyze(Text);
    auto text = [&](int Token) {
        const TSQLToken& t = a.Tokens()[size_t(Token)];
        return Text.mid(t.Start, t.Length);
    };
    QStringList result;
    for (const TSQLRange& r : a.Ranges()) {
        QString s = QString::fromLatin1(rules[r.Rule]) + u'[' + text(r.FirstToken) + QStringLiteral("..") +
                    (r.Closed ? text(r.LastToken) : QStringLiteral("$")) + u']';
        if (r.Parent >= 0)
            s += u'<' + QString::fromLatin1(rules[a.Ranges()[size_t(r.Parent)].Rule]);
        result << s;
    }
    return result;
}

TEST(SQLLexerTest, RangesOfSectionsTablesAndComments)
{
    const struct {
        TSQLLexerVariant Variant;
        const char* Text;
        QStringList Expected;
    } cases[] = {
        {lvFromSections,
         "select a from t where x",
         {"section[select..a]", "from[from..t]", "table[t..t]<from", "section[where..$]"}},
        {lvFromSections,
         "select * from dbo.orders o, srv.x@remote, items i where",
         {"section[select..*]", "from[from..i]", "table2[dbo..o]<from", "alias[orders..o]<from",
          "table3[srv..remote]<from", "table[items..i]<from", "alias[items..i]<from", "section[where..$]"}},
        // Outside a "from" section the table rules apply only in the other variant.
        {lvFromSections, "select a b, c from x", {"section[select..c]", "from[from..$]"}},
        {lvAnywhere,
         "select a b, c from x",
         {"section[select..c]", "table[a..b]<section", "alias[a..b]<section", "table[c..c]<section",
          "from[from..$]"}},
        // A run of comments is one range; it ends at the next token, or in the other variant only with
        // the range around it.
        {lvFromSections,
         "/* a */ /* b */ select x /* c */ from t",
         {"comment[/* a */../* b */]", "section[select../* c */]", "comment[/* c */../* c */]<section",
          "from[from..$]"}},
        {lvAnywhere,
         "/* a */ /* b */ select x /* c */ from t",
         {"comment[/* a */..$]", "section[select../* c */]<comment", "table[x..x]<section",
          "comment[/* c */../* c */]<section", "from[from..$]<comment"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ranges(c.Variant, QString::fromLatin1(c.Text)), c.Expected) << c.Text;
}

TEST(SQLLexerTest, SectionsAndCommentRunsFoldAndAnOpenCommentNeverHidesTheStatement)
{
    const QString text =
        QStringLiteral("/* report\n   of orders */\nselect a,\n  b\nfrom t\nwhere x = 1\n  and y");
    auto folded = [&](TSQLLexerVariant Variant) {
        TSQLLexer lexer;
        lexer.SetVariant(Variant);
        QStringList result;
        for (const TSQLFold& f : lexer.Analyze(text).Folds())
            result << text.mid(f.Start, f.End - f.Start);
        return result;
    };
    const QStringList expected{"/* report\n   of orders */", "select a,\n  b", "where x = 1\n  and y"};
    EXPECT_EQ(folded(lvFromSections), expected);
    EXPECT_EQ(folded(lvAnywhere), expected);
}

TEST(SQLLexerTest, TableListOnlyWhereATableNameGoes)
{
    // "|" marks the caret.
    const struct {
        const char* Text;
        bool Offers;
    } cases[] = {
        {"select * from |", true},
        {"select * from orders o|", false},
        {"select * |", false},
        {"|", false},
        {"select * from a, b|", true},
        {"select * from a where x|", false},
        {"select * from o|", true},
        {"select * from a, |where x", true},
        {"select * from a |where x", false},
        {"select * |from a", false},
        {"from |", false},
        {"select * from /* c */ |", true},
        {"select * from a\n  join |", true},
        {"select * from a,\n  |", true},
    };
    TSQLLexer lexer;
    for (TSQLLexerVariant variant : {lvFromSections, lvAnywhere}) {
        lexer.SetVariant(variant);
        for (const auto& c : cases) {
            QString text = QString::fromLatin1(c.Text);
            const int caret = int(text.indexOf(u'|'));
            text.remove(caret, 1);
            EXPECT_EQ(lexer.Analyze(text).OffersTables(caret), c.Offers) << c.Text << " variant " << variant;
        }
    }
}

TEST(SQLLexerTest, OnlyOneTypedWordCharacterAfterWhiteSpaceOpensTheList)
{
    const QString mathA = QString::fromUcs4(U"x \U0001D44E");
    const struct {
        QString Text;
        int Position, Length;
        bool Opens;
    } cases[] = {
        {"a", 0, 1, true},        {"select a", 7, 1, true}, {"x\tä", 2, 1, true}, {"x\nb", 2, 1, true},
        {"x 5", 2, 1, true},      {"x _", 2, 1, true},      {"(a", 1, 1, false},  {"ab", 1, 1, false},
        {"x .", 2, 1, false},     {"x ab", 2, 2, false},    {mathA, 2, 2, true},  {"", 0, 0, false},
        {"x\u00A0a", 2, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompletionTrigger(c.Text, c.Position, c.Length), c.Opens)
            << c.Text.toStdString() << " at " << c.Position;
}

} // namespace
