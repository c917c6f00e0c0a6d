#pragma once
// The lexer's analysis of an editor's text kept up to date change by change, at a cost that follows the
// size of the change rather than of the text: after a change the tokens are lexed again from the last
// token boundary before it, up to the first token after it where the new tokens meet the old ones again;
// the tokens before and after are kept (their positions move with the change). It answers what the editor
// asks for on every key — the tokens of the lines it paints, what folds, and whether the caret offers
// table names — without ever walking the whole text, and gives the full analysis (with its ranges) on
// demand, equal to TSQLLexer::Analyze of the text.
//
//     TSQLIncrementalAnalysis live(lexer);
//     live.Load(TSQLStringSource(text));
//     text.replace(pos, removed, inserted);
//     const auto dirty = live.Edit(TSQLStringSource(text), pos, int(removed.size()), int(inserted.size()));
//     for (const TSQLFold& f : live.Folds(from, to)) ...
//
// Positions are UTF-16 positions of the text, as in TSQLAnalysis.

#include "SQLLexer.h"

#include <utility>
#include <vector>

// The text an analysis reads.
class TSQLTextSource {
public:
    virtual ~TSQLTextSource() = default;
    // The length of the whole text.
    virtual int Length() const = 0;
    // The text from From up to at least MinTo (or the end of the text), ending at a line end (after its
    // line break) or at the end of the text.
    virtual QString Text(int From, int MinTo) const = 0;
};

// A text held in a string (the string must outlive the source).
class TSQLStringSource : public TSQLTextSource {
public:
    explicit TSQLStringSource(const QString& AText) : FText(AText) {}
    int Length() const override { return int(FText.size()); }
    QString Text(int From, int MinTo) const override;

private:
    const QString& FText;
};

// A stretch of positions [First, Last] of the text.
using TSQLSpan = std::pair<int, int>;

class TSQLIncrementalAnalysis {
public:
    // Rules are the lexer's (keywords, variant); it must outlive the analysis. After a change of its
    // keywords the text has to be loaded again.
    explicit TSQLIncrementalAnalysis(const TSQLLexer& Rules) : FRules(Rules) {}

    // Analyses the whole text.
    void Load(const TSQLTextSource& Source);
    // The text changed: Removed units at Position gave way to Inserted units; Source holds the new text.
    // Answers the stretches of the new text whose lines may fold differently now (their fold levels are
    // to be set again); lines outside them fold as before.
    std::vector<TSQLSpan> Edit(const TSQLTextSource& Source, int Position, int Removed, int Inserted);

    int TextLength() const { return FTextLength; }
    int TokenCount() const { return FTokenCount; }
    // Every token, in order.
    std::vector<TSQLToken> Tokens() const;
    // The tokens that end after From and begin before To, in order.
    std::vector<TSQLToken> Tokens(int From, int To) const;
    // As TSQLAnalysis::OffersTables.
    bool OffersTables(int Offset) const;
    // The folds (as TSQLAnalysis::Folds) that overlap [From, To], in order of their start.
    std::vector<TSQLFold> Folds(int From, int To) const;
    // The full analysis of Text, the text this analysis holds.
    TSQLAnalysis Analysis(const QString& Text) const;

private:
    // A run of consecutive tokens; their starts are relative to Base, so that a change moves the blocks
    // after it by changing their bases only.
    struct TBlock {
        int Base = 0;
        std::vector<TSQLToken> Tokens;
        int FirstSection = -1; // index of the block's first and last section token, or -1
        int LastSection = -1;
    };
    // A token's place: block and index in it; the place after the last token is {block count, 0}.
    struct TPlace {
        int Block = 0;
        int Index = 0;
        bool operator==(const TPlace&) const = default;
        auto operator<=>(const TPlace&) const = default;
    };
    struct TFoldKey {
        bool Section = false;
        int Start = 0;
        int End = 0;
        bool operator==(const TFoldKey&) const = default;
    };

    TPlace Begin() const { return {}; }
    TPlace End() const { return {int(FBlocks.size()), 0}; }
    TPlace Next(TPlace P) const;
    // The place before P; P must not be Begin().
    TPlace Prev(TPlace P) const;
    TSQLToken At(TPlace P) const;
    // The first token whose end is after Offset.
    TPlace FirstEndingAfter(int Offset) const;
    // The first token whose start is at or after Offset.
    TPlace FirstStartingAt(int Offset) const;
    // The last section token before P, or End().
    TPlace SectionBefore(TPlace P) const;
    // The first section token at or after P, or End().
    TPlace SectionFrom(TPlace P) const;
    // The folds of the sections and comment runs that hold a token of [From, To] (To included when it is
    // a token), the section open at From, and the comment run just before From.
    void CollectFolds(TPlace From, TPlace To, std::vector<TFoldKey>& Out) const;
    // How many tokens [From, To) holds.
    int TokensBetween(TPlace From, TPlace To) const;
    // Tokens (absolute positions) replace the tokens [From, To); the blocks after move by Delta.
    void Replace(TPlace From, TPlace To, const std::vector<TSQLToken>& Tokens, int Delta);
    static void Summarize(TBlock& Block);

    const TSQLLexer& FRules;
    std::vector<TBlock> FBlocks; // never an empty block
    int FTokenCount = 0;
    int FTextLength = 0;
};
