#pragma once
// The SQL language of the editor, without any widget: the tokens of a text, their tags (section words,
// keywords), the text ranges built over them (sections, "from" sections, comments, table references),
// what folds, and the two decisions of the table-name completion (whether a typed character opens the
// list, and whether the caret's place offers table names).
//
// Offsets and lengths are UTF-16 positions in the QString analysed; the editor control converts them to
// its own byte positions.
//
//     TSQLLexer lexer;
//     lexer.SetKeywords(TSQLLexer::SplitKeywords(props->Keywords()));
//     const TSQLAnalysis a = lexer.Analyze(text);
//     for (const TSQLToken& t : a.Tokens()) ... TSQLLexer::StyleOf(t.Type) ...
//     if (a.OffersTables(caret)) ...

#include "xHash.h"

#include <QString>
#include <QStringList>
#include <vector>

// Token types, numbered as the lexer's type names: "Unknown" 0 ... "Keyword" 8.
enum TSQLTokenType {
    tkUnknown = 0,
    tkComment = 1,
    tkIdentifier = 2,
    tkSymbol = 3,
    tkString = 4,
    tkIntegerConst = 5,
    tkFloatConst = 6,
    tkSection = 7,
    tkKeyword = 8,
};

// The editor's ten styles. Marked block and current line colour the selection and the caret's line;
// the others colour tokens (text outside every token is Default).
enum TSQLStyle {
    ssDefault = 0,
    ssIdentifier,
    ssReservedWord,
    ssString,
    ssComment,
    ssSymbol,
    ssNumber,
    ssMarkedBlock,
    ssSection,
    ssCurrentLine,
};
constexpr int SQLStyleCount = 10;

// Where the table and alias rules apply, and whether a run of comments ends. The SQL editor tab and the
// DDL pages use lvAnywhere: table rules anywhere in the text, a comment range never closed by a later
// token (it ends only with the range around it).
enum TSQLLexerVariant { lvFromSections, lvAnywhere };

// The rules that open ranges.
enum TSQLRangeRule {
    rrTable3,  // owner.table@remotedb
    rrTable2,  // owner.table (or table@remotedb)
    rrTable,   // table
    rrAlias,   // table alias
    rrFrom,    // a "from" section
    rrSection, // any other section (select, where, group, having, order)
    rrComment, // a run of comments
};

struct TSQLToken {
    int Start = 0;
    int Length = 0;
    TSQLTokenType Type = tkUnknown;
    int End() const { return Start + Length; }
};

struct TSQLRange {
    TSQLRangeRule Rule = rrSection;
    int FirstToken = 0; // the token that opened the range
    int LastToken = 0;  // the last token inside it
    int EndPos = 0;     // where it ends: before the token that closed it, or the end of the text
    int Parent = -1;    // the enclosing range
    bool Closed = false;
    bool Collapsible = false;
};

// A collapsible stretch of text, [Start, End).
struct TSQLFold {
    int Start = 0;
    int End = 0;
};

class TSQLAnalysis {
public:
    TSQLAnalysis() = default;
    TSQLAnalysis(std::vector<TSQLToken> ATokens, std::vector<TSQLRange> ARanges, int ATextLength);

    const std::vector<TSQLToken>& Tokens() const { return FTokens; }
    const std::vector<TSQLRange>& Ranges() const { return FRanges; }
    int TextLength() const { return FTextLength; }

    // The last token that begins before Offset, or -1.
    int LastTokenBefore(int Offset) const;
    // The start of a range: the start of the token that opened it.
    int RangeStart(int Range) const { return FTokens[size_t(FRanges[size_t(Range)].FirstToken)].Start; }
    // The innermost range holding Offset (after its opening token's start, up to its end), or -1. One
    // pass over the ranges.
    int RangeAt(int Offset) const;
    // Whether the range or one around it was opened by Rule.
    bool RangeHasRule(int Range, TSQLRangeRule Rule) const;
    // Whether the table-name list belongs at the caret: inside a "from" section, after a token that is
    // not a name (the section word, a comma), never at the very first token. Sections never nest, so the
    // caret is inside a "from" range exactly when the last section word before it is "from": answered by
    // a binary search, without walking the chain of ranges around the caret.
    bool OffersTables(int Offset) const;
    // What the user can collapse: every section but "from", and every run of comments (only the comments
    // themselves, whatever range the run stands for).
    std::vector<TSQLFold> Folds() const;

private:
    std::vector<TSQLToken> FTokens;
    std::vector<TSQLRange> FRanges;
    std::vector<int> FDepths;   // per range: how many ranges enclose it
    std::vector<int> FSections; // the section and "from" ranges, in text order
    int FTextLength = 0;
};

class TSQLLexer {
public:
    // The designed keyword list and the variant lvFromSections.
    TSQLLexer();

    // all, and, any, as, ... view: the keywords before a connection supplies its own.
    static QStringList DefaultKeywords();
    // Splits a connection's keyword text at ";" and keeps every other character: blanks stay part of the
    // words and two semicolons in a row give an empty word. The empty text gives no words.
    static QStringList SplitKeywords(const QString& Text);
    // The style a token of the type is drawn in.
    static TSQLStyle StyleOf(TSQLTokenType Type);

    // Replaces the keyword list (compared without regard to case).
    void SetKeywords(const QStringList& Words);
    const QStringList& Keywords() const { return FKeywordList; }
    void SetVariant(TSQLLexerVariant Value) { FVariant = Value; }
    TSQLLexerVariant Variant() const { return FVariant; }

    // The tokens of the text, tagged.
    std::vector<TSQLToken> Tokenize(const QString& Text) const;
    // The first token at or after Pos, tagged; of length 0 when none follows. Every token ends at the
    // latest at a line break, except a comment; no token's match looks past a line break.
    TSQLToken NextToken(const QString& Text, int Pos) const;
    // Tokens and ranges of the text.
    TSQLAnalysis Analyze(const QString& Text) const;
    // The ranges over Tokens, the tokens of Text.
    TSQLAnalysis Analyze(const QString& Text, std::vector<TSQLToken> Tokens) const;
    // Whether a section token is the word "from": the only section word of four letters.
    static bool IsFromSection(const TSQLToken& Token) { return Token.Type == tkSection && Token.Length == 4; }

private:
    TSQLTokenType Tag(QStringView Word) const;

    TSQLLexerVariant FVariant = lvFromSections;
    QStringList FKeywordList;
    TWideStringHash FKeywords;
};

// Whether a change of the text opens the table list: exactly one character inserted at Position (Length
// UTF-16 units), a letter, a digit or "_", at the start of the text or after white space.
bool CompletionTrigger(const QString& Text, int Position, int Length);
