// The analysis that follows the changes of a text: after every change of random edit sequences (typing,
// deleting, pasting, undoing) on random SQL texts, with unclosed comments and strings, it equals a fresh
// analysis of the whole text, and the lines it leaves alone fold as a fresh analysis says.
#include "QStringPrinter.h"
#include "SQLIncremental.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace {

// Pieces random texts are made of: sections, names, keywords, symbols, numbers, strings (closed and
// unclosed), comments (closed, unclosed, ends alone, across lines), line breaks of all three kinds,
// characters no rule knows, and names beyond the basic plane.
const char* const Pieces[] = {
    "select", "from",    "where",  "group",   "order",  "having", "FROM",       "t",     "orders",
    "o",      "dbo",     "x1",     "and",     "insert", "null",   ",",          ".",     "@",
    "(",      ")",       "=",      "*",       ";",      "12",     "1.5",        "1e5",   "12e+",
    "7.",     "\"a b\"", "\"open", "/* c */", "/*",     "*/",     "/* a\nb */", " ",     " ",
    " ",      "\n",      "\r\n",   "\r",      "\t",     "'",      "[q]",        "Größe", "\xF0\x9D\x91\x8E",
    "/",      "-",
};

class TRandomText {
public:
    explicit TRandomText(unsigned Seed) : FRandom(Seed) {}

    int Below(int N) { return N <= 0 ? 0 : int(FRandom() % unsigned(N)); }

    QString Text(int Pieces)
    {
        QString s;
        for (int i = 0; i < Pieces; ++i) {
            s += QString::fromUtf8(::Pieces[Below(int(std::size(::Pieces)))]);
            if (Below(3) == 0)
                s += u' ';
        }
        return s;
    }

    // A position of Text that does not split a surrogate pair (an editor never does).
    int Position(const QString& Text)
    {
        int p = Below(int(Text.size()) + 1);
        if (p > 0 && p < Text.size() && Text[p].isLowSurrogate())
            --p;
        return p;
    }

private:
    std::mt19937 FRandom;
};

using TTokenTuple = std::tuple<int, int, int>;

std::vector<TTokenTuple> Tuples(const std::vector<TSQLToken>& Tokens)
{
    std::vector<TTokenTuple> result;
    for (const TSQLToken& t : Tokens)
        result.emplace_back(t.Start, t.Length, int(t.Type));
    return result;
}

std::vector<std::tuple<int, int, int, int, int, bool, bool>> Tuples(const std::vector<TSQLRange>& Ranges)
{
    std::vector<std::tuple<int, int, int, int, int, bool, bool>> result;
    for (const TSQLRange& r : Ranges)
        result.emplace_back(int(r.Rule), r.FirstToken, r.LastToken, r.EndPos, r.Parent, r.Closed,
                            r.Collapsible);
    return result;
}

std::vector<std::pair<int, int>> Pairs(const std::vector<TSQLFold>& Folds)
{
    std::vector<std::pair<int, int>> result;
    for (const TSQLFold& f : Folds)
        result.emplace_back(f.Start, f.End);
    return result;
}

// The completion rule read step by step: the last token before the caret, not the first one; the
// innermost range around the caret or one enclosing it opened by "from"; the token before the word
// being typed is no name.
bool OffersTablesByTheRule(const TSQLAnalysis& A, int Offset)
{
    int token = A.LastTokenBefore(Offset);
    if (token <= 0 || !A.RangeHasRule(A.RangeAt(Offset), rrFrom))
        return false;
    if (Offset <= A.Tokens()[size_t(token)].End())
        --token;
    return A.Tokens()[size_t(token)].Type != tkIdentifier;
}

// Where each line of Text begins; lines end as an editor ends them (CR LF, LF or CR).
std::vector<int> LineStarts(const QString& Text)
{
    std::vector<int> starts{0};
    for (int i = 0; i < Text.size(); ++i) {
        if (Text[i] == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n')
            ++i;
        if (Text[i] == u'\n' || Text[i] == u'\r')
            starts.push_back(i + 1);
    }
    return starts;
}

int LineOf(const std::vector<int>& Starts, int Offset)
{
    return int(std::upper_bound(Starts.begin(), Starts.end(), Offset) - Starts.begin()) - 1;
}

// The fold level of every line as an editor gets it: a fold's first line heads it, its other lines are
// one level deeper (the header as a negative level).
std::vector<int> Levels(const QString& Text, const std::vector<TSQLFold>& Folds)
{
    const std::vector<int> starts = LineStarts(Text);
    std::vector<int> delta(starts.size() + 1, 0);
    std::vector<bool> header(starts.size(), false);
    for (const TSQLFold& f : Folds) {
        const int first = LineOf(starts, f.Start), last = LineOf(starts, std::max(f.Start, f.End - 1));
        if (last <= first)
            continue;
        header[size_t(first)] = true;
        ++delta[size_t(first) + 1];
        --delta[size_t(last) + 1];
    }
    std::vector<int> levels;
    int depth = 0;
    for (size_t line = 0; line < starts.size(); ++line) {
        depth += delta[line];
        levels.push_back(header[line] ? -1 - depth : depth);
    }
    return levels;
}

// The text with its line breaks and tabs shown.
std::string Escaped(const QString& Text)
{
    QString s = Text;
    s.replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"));
    return s.toStdString();
}

struct TEdit {
    int Position;
    QString Removed;
    QString Inserted;
};

// Applies random edits to Text and checks the analysis after each one.
void RunEdits(TSQLLexerVariant Variant, unsigned Seed, int TextPieces, int Edits)
{
    TRandomText random(Seed);
    TSQLLexer lexer;
    lexer.SetVariant(Variant);
    QString text = random.Text(TextPieces);
    TSQLIncrementalAnalysis live(lexer);
    live.Load(TSQLStringSource(text));
    std::vector<TEdit> done;

    for (int step = 0; step < Edits; ++step) {
        const QString before = text;
        TEdit edit;
        const int kind = random.Below(10);
        if (kind < 4) { // typing: one piece, often a single character
            edit.Position = random.Position(text);
            edit.Inserted = random.Text(1);
            if (random.Below(2) == 0 && !edit.Inserted[0].isSurrogate())
                edit.Inserted.truncate(1);
        } else if (kind < 7) { // deleting: a character, or a stretch
            edit.Position = random.Position(text);
            int end = random.Below(2) == 0 ? edit.Position + 1 : random.Position(text);
            end = std::clamp(end, edit.Position, int(text.size()));
            if (end < text.size() && text[end].isLowSurrogate())
                ++end;
            edit.Removed = text.mid(edit.Position, end - edit.Position);
        } else if (kind < 9) { // pasting over a selection
            edit.Position = random.Position(text);
            int end = std::min(int(text.size()), edit.Position + random.Below(8));
            if (end < text.size() && text[end].isLowSurrogate())
                ++end;
            edit.Removed = text.mid(edit.Position, end - edit.Position);
            edit.Inserted = random.Text(1 + random.Below(12));
        } else if (!done.empty()) { // undoing the last edit
            const TEdit last = done.back();
            done.pop_back();
            edit = {last.Position, last.Inserted, last.Removed};
        } else {
            continue;
        }
        text.replace(edit.Position, edit.Removed.size(), edit.Inserted);
        if (kind < 9)
            done.push_back(edit);
        const std::vector<TSQLSpan> dirty = live.Edit(TSQLStringSource(text), edit.Position,
                                                      int(edit.Removed.size()), int(edit.Inserted.size()));

        const std::string where = "seed " + std::to_string(Seed) + " step " + std::to_string(step) +
                                  " text \"" + text.toStdString() + "\"";
        const TSQLAnalysis fresh = lexer.Analyze(text);
        ASSERT_EQ(Tuples(live.Tokens()), Tuples(fresh.Tokens())) << where;
        ASSERT_EQ(live.TokenCount(), int(fresh.Tokens().size())) << where;
        ASSERT_EQ(Tuples(live.Analysis(text).Ranges()), Tuples(fresh.Ranges())) << where;
        ASSERT_EQ(Pairs(live.Folds(0, int(text.size()))), Pairs(fresh.Folds())) << where;
        for (int i = 0; i < 6; ++i) {
            const int caret = i == 0 ? int(text.size()) : i == 1 ? edit.Position : random.Position(text);
            const bool expected = OffersTablesByTheRule(fresh, caret);
            ASSERT_EQ(live.OffersTables(caret), expected) << where << " caret " << caret;
            ASSERT_EQ(fresh.OffersTables(caret), expected) << where << " caret " << caret;
        }
        // The lines outside the stretches the change names fold as before (moved with the text).
        const TSQLAnalysis old = lexer.Analyze(before);
        const std::vector<int> oldLevels = Levels(before, old.Folds()),
                               newLevels = Levels(text, fresh.Folds());
        const std::vector<int> starts = LineStarts(text);
        std::vector<bool> touched(newLevels.size(), false);
        for (const TSQLSpan& s : dirty)
            for (int line = LineOf(starts, s.first); line <= LineOf(starts, std::max(s.first, s.second));
                 ++line)
                touched[size_t(line)] = true;
        const int linesAdded = int(newLevels.size()) - int(oldLevels.size());
        for (int line = 0; line < int(newLevels.size()); ++line) {
            if (touched[size_t(line)])
                continue;
            const int oldLine = starts[size_t(line)] < edit.Position ? line : line - linesAdded;
            ASSERT_TRUE(oldLine >= 0 && oldLine < int(oldLevels.size())) << where << " line " << line;
            ASSERT_EQ(newLevels[size_t(line)], oldLevels[size_t(oldLine)])
                << where << " line " << line << " before \"" << Escaped(before) << "\" at " << edit.Position
                << " removed " << edit.Removed.size() << " inserted \"" << edit.Inserted.toStdString()
                << "\"";
        }
    }
}

TEST(SQLIncrementalTest, EveryEditGivesTheAnalysisOfTheWholeText)
{
    for (TSQLLexerVariant variant : {lvFromSections, lvAnywhere})
        for (unsigned seed = 1; seed <= 200; ++seed) {
            RunEdits(variant, seed, 10 + int(seed % 50), 60);
            if (testing::Test::HasFatalFailure())
                return;
        }
}

TEST(SQLIncrementalTest, EditsAcrossManyBlocksOfTokens)
{
    // Thousands of tokens: changes that cross, split and join the blocks the tokens are kept in.
    for (TSQLLexerVariant variant : {lvFromSections, lvAnywhere})
        for (unsigned seed = 100; seed < 103; ++seed) {
            RunEdits(variant, seed, 6000, 40);
            if (testing::Test::HasFatalFailure())
                return;
        }
}

TEST(SQLIncrementalTest, AnUnclosedCommentTurnsTheRestIntoOneTokenAndClosingItBringsTheTokensBack)
{
    TSQLLexer lexer;
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QStringLiteral("select a, b from t%1 where x = 1\n").arg(i);
    TSQLIncrementalAnalysis live(lexer);
    live.Load(TSQLStringSource(text));
    const int tokens = live.TokenCount();
    const int middle = int(text.indexOf(u"from t1500"));

    text.insert(middle, QStringLiteral("/*"));
    live.Edit(TSQLStringSource(text), middle, 0, 2);
    EXPECT_EQ(live.TokenCount(), int(lexer.Tokenize(text).size()));
    EXPECT_EQ(live.Tokens(middle, middle + 1).front().End(), text.size());
    EXPECT_FALSE(live.OffersTables(int(text.size())));

    text.insert(middle + 2, QStringLiteral("*/"));
    live.Edit(TSQLStringSource(text), middle + 2, 0, 2);
    EXPECT_EQ(live.TokenCount(), tokens + 1);
    EXPECT_EQ(Tuples(live.Tokens()), Tuples(lexer.Tokenize(text)));
    EXPECT_TRUE(live.OffersTables(middle + 4 + 5)); // after "/**/from "
}

} // namespace
