#include "SQLLexer.h"

#include <algorithm>

namespace {

const char16_t SymbolChars[] = u"/,.;:()=<>+-*@";

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsSymbol(QChar c)
{
    return QStringView(SymbolChars).contains(c);
}

bool IsLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// The code point at Pos and how many UTF-16 units it takes.
char32_t CodePointAt(const QString& Text, int Pos, int* Units)
{
    const QChar c = Text[Pos];
    if (c.isHighSurrogate() && Pos + 1 < Text.size() && Text[Pos + 1].isLowSurrogate()) {
        *Units = 2;
        return QChar::surrogateToUcs4(c, Text[Pos + 1]);
    }
    *Units = 1;
    return c.unicode();
}

// The code point that ends just before Pos.
char32_t CodePointBefore(const QString& Text, int Pos)
{
    const QChar c = Text[Pos - 1];
    if (c.isLowSurrogate() && Pos >= 2 && Text[Pos - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(Text[Pos - 2], c);
    return c.unicode();
}

bool IsNameStart(char32_t c)
{
    return c == U'_' || QChar::isLetter(c);
}

bool IsNameChar(char32_t c)
{
    return c == U'_' || QChar::isLetterOrNumber(c);
}

int DigitsAt(const QString& Text, int Pos)
{
    int i = Pos;
    while (i < Text.size() && IsDigit(Text[i]))
        ++i;
    return i - Pos;
}

// "digits, an optional point, digits, e, an optional sign, digits" or "digits, a point, digits". The
// first form needs two digit runs: "1e5" is no float ("1" then the name "e5"), "12e5" is one.
int MatchFloat(const QString& Text, int Pos)
{
    const int n = int(Text.size());
    const int whole = DigitsAt(Text, Pos);
    if (whole == 0)
        return 0;
    int fraction = 0;
    if (Pos + whole < n && Text[Pos + whole] == u'.')
        fraction = DigitsAt(Text, Pos + whole + 1);
    auto exponentAfter = [&](int MantissaEnd) {
        int i = MantissaEnd;
        if (i >= n || (Text[i] != u'e' && Text[i] != u'E'))
            return 0;
        ++i;
        if (i < n && (Text[i] == u'+' || Text[i] == u'-'))
            ++i;
        const int digits = DigitsAt(Text, i);
        return digits > 0 ? i + digits - Pos : 0;
    };
    if (fraction > 0) {
        if (const int len = exponentAfter(Pos + whole + 1 + fraction))
            return len;
        return whole + 1 + fraction;
    }
    if (whole >= 2)
        return exponentAfter(Pos + whole);
    return 0;
}

// The token starting at Pos, or a token of length 0 when no rule matches there.
TSQLToken MatchToken(const QString& Text, int Pos)
{
    const int n = int(Text.size());
    const QChar c = Text[Pos];
    // String: up to the next double quote or the end of the line.
    if (c == u'"') {
        int i = Pos + 1;
        while (i < n && Text[i] != u'"' && !IsLineBreak(Text[i]))
            ++i;
        if (i < n && Text[i] == u'"')
            ++i;
        return {Pos, i - Pos, tkString};
    }
    // Any name.
    int units = 0;
    if (IsNameStart(CodePointAt(Text, Pos, &units))) {
        int i = Pos + units;
        while (i < n && IsNameChar(CodePointAt(Text, i, &units)))
            i += units;
        return {Pos, i - Pos, tkIdentifier};
    }
    if (IsDigit(c)) {
        if (const int len = MatchFloat(Text, Pos))
            return {Pos, len, tkFloatConst};
        return {Pos, DigitsAt(Text, Pos), tkIntegerConst};
    }
    // Comment: up to the next "*/" or the end of the text, across lines.
    if (c == u'/' && Pos + 1 < n && Text[Pos + 1] == u'*') {
        const qsizetype close = Text.indexOf(QStringLiteral("*/"), Pos + 2);
        return {Pos, int(close < 0 ? n : close + 2) - Pos, tkComment};
    }
    if (IsSymbol(c)) {
        int i = Pos + 1;
        while (i < n && IsSymbol(Text[i]))
            ++i;
        return {Pos, i - Pos, tkSymbol};
    }
    return {Pos, 0, tkUnknown};
}

const QStringList& SectionWords()
{
    static const QStringList words{"from", "group", "having", "order", "select", "where"};
    return words;
}

} // namespace

// ---- TSQLLexer ------------------------------------------------------------------------------------------

TSQLLexer::TSQLLexer()
{
    SetKeywords(DefaultKeywords());
}

QStringList TSQLLexer::DefaultKeywords()
{
    return {"all",    "and",      "any",    "as",    "avg",   "between", "by",    "count",  "create",
            "delete", "distinct", "exists", "grant", "in",    "index",   "inner", "insert", "is",
            "join",   "left",     "like",   "max",   "min",   "not",     "null",  "on",     "option",
            "or",     "outer",    "some",   "table", "union", "update",  "view"};
}

QStringList TSQLLexer::SplitKeywords(const QString& Text)
{
    if (Text.isEmpty())
        return {};
    return Text.split(u';');
}

TSQLStyle TSQLLexer::StyleOf(TSQLTokenType Type)
{
    switch (Type) {
    case tkComment:
        return ssComment;
    case tkIdentifier:
        return ssIdentifier;
    case tkSymbol:
        return ssSymbol;
    case tkString:
        return ssString;
    case tkIntegerConst:
    case tkFloatConst:
        return ssNumber;
    case tkSection:
        return ssSection;
    case tkKeyword:
        return ssReservedWord;
    case tkUnknown:
        break;
    }
    return ssDefault;
}

void TSQLLexer::SetKeywords(const QStringList& Words)
{
    FKeywordList = Words;
    FKeywords.Clear();
    FKeywords.LoadStrings(Words);
}

TSQLTokenType TSQLLexer::Tag(QStringView Word) const
{
    for (const QString& section : SectionWords())
        if (Word.size() == section.size() && Word.compare(section, Qt::CaseInsensitive) == 0)
            return tkSection;
    // The word is looked up where it stands, without a copy.
    return FKeywords.Exists(QString::fromRawData(Word.data(), Word.size())) ? tkKeyword : tkIdentifier;
}

TSQLToken TSQLLexer::NextToken(const QString& Text, int Pos) const
{
    const int n = int(Text.size());
    for (; Pos < n; ++Pos) {
        TSQLToken token = MatchToken(Text, Pos);
        // White space and characters no rule knows (quotes, brackets, ...) belong to no token.
        if (token.Length == 0)
            continue;
        if (token.Type == tkIdentifier)
            token.Type = Tag(QStringView(Text).mid(token.Start, token.Length));
        return token;
    }
    return {n, 0, tkUnknown};
}

std::vector<TSQLToken> TSQLLexer::Tokenize(const QString& Text) const
{
    std::vector<TSQLToken> tokens;
    for (TSQLToken token = NextToken(Text, 0); token.Length > 0; token = NextToken(Text, token.End()))
        tokens.push_back(token);
    return tokens;
}

TSQLAnalysis TSQLLexer::Analyze(const QString& Text) const
{
    return Analyze(Text, Tokenize(Text));
}

TSQLAnalysis TSQLLexer::Analyze(const QString& Text, std::vector<TSQLToken> Tokens) const
{
    std::vector<TSQLToken> tokens = std::move(Tokens);
    std::vector<TSQLRange> ranges;
    std::vector<int> open; // the ranges still open, innermost last
    const int count = int(tokens.size());
    const int textLength = int(Text.size());

    auto openRange = [&](TSQLRangeRule Rule, int Token, bool Collapsible) {
        TSQLRange r;
        r.Rule = Rule;
        r.FirstToken = Token;
        r.LastToken = Token;
        r.Parent = open.empty() ? -1 : open.back();
        r.Collapsible = Collapsible;
        ranges.push_back(r);
        open.push_back(int(ranges.size()) - 1);
    };
    // Closes the open range at stack depth Depth and every range inside it, before token Token.
    auto closeFrom = [&](size_t Depth, int Token) {
        while (open.size() > Depth) {
            TSQLRange& r = ranges[size_t(open.back())];
            r.Closed = true;
            r.LastToken = std::max(r.FirstToken, Token - 1);
            r.EndPos = tokens[size_t(Token)].Start;
            open.pop_back();
        }
    };
    // The significant (non-comment) token after or before i, or -1.
    auto next = [&](int i) {
        for (++i; i < count; ++i)
            if (tokens[size_t(i)].Type != tkComment)
                return i;
        return -1;
    };
    auto previous = [&](int i) {
        for (--i; i >= 0; --i)
            if (tokens[size_t(i)].Type != tkComment)
                return i;
        return -1;
    };
    auto typeAt = [&](int i) { return i < 0 ? tkUnknown : tokens[size_t(i)].Type; };
    auto isSymbol = [&](int i, QStringView Chars) {
        if (typeAt(i) != tkSymbol)
            return false;
        const TSQLToken& t = tokens[size_t(i)];
        const QStringView s = QStringView(Text).mid(t.Start, t.Length);
        return s.size() == 1 && Chars.contains(s[0]);
    };
    auto isBreak = [&](int i) { return typeAt(i) == tkSection || isSymbol(i, u","); };
    // An optional alias, then a break: the last token of the table reference, or -1 when it does not fit.
    auto optionAlias = [&](int i, int Last) {
        if (typeAt(i) == tkIdentifier)
            return i;
        return isBreak(i) ? Last : -1;
    };
    auto addClosed = [&](TSQLRangeRule Rule, int First, int Last) {
        TSQLRange r;
        r.Rule = Rule;
        r.FirstToken = First;
        r.LastToken = Last;
        r.EndPos = tokens[size_t(Last)].End();
        r.Parent = open.empty() ? -1 : open.back();
        r.Closed = true;
        ranges.push_back(r);
    };
    auto inFrom = [&] {
        return std::any_of(open.begin(), open.end(), [&](int r) { return ranges[size_t(r)].Rule == rrFrom; });
    };

    for (int i = 0; i < count; ++i) {
        const TSQLToken& token = tokens[size_t(i)];
        if (token.Type == tkComment) {
            // A run of comments is one range.
            if (i == 0 || tokens[size_t(i - 1)].Type != tkComment)
                openRange(rrComment, i, true);
            continue;
        }
        // Any other token ends a run of comments, unless the variant leaves it open. Done before the
        // section rules so that a section after a comment is not taken inside it.
        if (FVariant == lvFromSections && !open.empty() && ranges[size_t(open.back())].Rule == rrComment)
            closeFrom(open.size() - 1, i);

        if (token.Type == tkIdentifier && (FVariant == lvAnywhere || inFrom())) {
            const int i1 = next(i), i2 = next(i1), i3 = next(i2), i4 = next(i3), i5 = next(i4);
            if (isBreak(previous(i))) {
                int last = -1;
                if (isSymbol(i1, u".") && typeAt(i2) == tkIdentifier && isSymbol(i3, u"@") &&
                    typeAt(i4) == tkIdentifier && (last = optionAlias(i5, i4)) >= 0)
                    addClosed(rrTable3, i, last);
                else if (isSymbol(i1, u".@") && typeAt(i2) == tkIdentifier &&
                         (last = optionAlias(i3, i2)) >= 0)
                    addClosed(rrTable2, i, last);
                else if ((last = optionAlias(i1, i)) >= 0)
                    addClosed(rrTable, i, last);
            }
            if (typeAt(i1) == tkIdentifier && isBreak(i2))
                addClosed(rrAlias, i, i1);
        }

        if (token.Type == tkSection) {
            // End section: the current section ends before this word, with whatever is open inside it.
            for (size_t depth = open.size(); depth-- > 0;) {
                const TSQLRangeRule rule = ranges[size_t(open[depth])].Rule;
                if (rule == rrFrom || rule == rrSection) {
                    closeFrom(depth, i);
                    break;
                }
            }
            const bool isFrom =
                QStringView(Text).mid(token.Start, token.Length).compare(u"from", Qt::CaseInsensitive) == 0;
            openRange(isFrom ? rrFrom : rrSection, i, !isFrom);
        }
    }
    // What is still open runs to the end of the text.
    for (int r : open) {
        ranges[size_t(r)].LastToken = count - 1;
        ranges[size_t(r)].EndPos = textLength;
    }
    return TSQLAnalysis(std::move(tokens), std::move(ranges), textLength);
}

// ---- TSQLAnalysis ---------------------------------------------------------------------------------------

TSQLAnalysis::TSQLAnalysis(std::vector<TSQLToken> ATokens, std::vector<TSQLRange> ARanges, int ATextLength)
    : FTokens(std::move(ATokens)), FRanges(std::move(ARanges)), FTextLength(ATextLength)
{
    // A range's parent is made before it: one pass gives every depth.
    FDepths.resize(FRanges.size());
    for (size_t r = 0; r < FRanges.size(); ++r) {
        const int parent = FRanges[r].Parent;
        FDepths[r] = parent < 0 ? 0 : FDepths[size_t(parent)] + 1;
        if (FRanges[r].Rule == rrFrom || FRanges[r].Rule == rrSection)
            FSections.push_back(int(r));
    }
}

int TSQLAnalysis::LastTokenBefore(int Offset) const
{
    const auto it = std::partition_point(FTokens.begin(), FTokens.end(),
                                         [Offset](const TSQLToken& t) { return t.Start < Offset; });
    return int(it - FTokens.begin()) - 1;
}

int TSQLAnalysis::RangeAt(int Offset) const
{
    int best = -1;
    int bestDepth = -1;
    for (int r = 0; r < int(FRanges.size()); ++r) {
        if (RangeStart(r) < Offset && Offset <= FRanges[size_t(r)].EndPos && FDepths[size_t(r)] > bestDepth) {
            best = r;
            bestDepth = FDepths[size_t(r)];
        }
    }
    return best;
}

bool TSQLAnalysis::RangeHasRule(int Range, TSQLRangeRule Rule) const
{
    for (int r = Range; r >= 0; r = FRanges[size_t(r)].Parent)
        if (FRanges[size_t(r)].Rule == Rule)
            return true;
    return false;
}

bool TSQLAnalysis::OffersTables(int Offset) const
{
    int token = LastTokenBefore(Offset);
    if (token <= 0)
        return false;
    // The last section opened before the caret; it holds the caret up to where the next one opens.
    const auto it = std::partition_point(FSections.begin(), FSections.end(),
                                         [&](int r) { return RangeStart(r) < Offset; });
    if (it == FSections.begin())
        return false;
    const TSQLRange& section = FRanges[size_t(*(it - 1))];
    if (section.Rule != rrFrom || Offset > section.EndPos)
        return false;
    // The caret inside (or at the end of) the word being typed: judge by what precedes the word.
    if (Offset <= FTokens[size_t(token)].End())
        --token;
    return FTokens[size_t(token)].Type != tkIdentifier;
}

std::vector<TSQLFold> TSQLAnalysis::Folds() const
{
    std::vector<TSQLFold> folds;
    for (const TSQLRange& r : FRanges) {
        if (!r.Collapsible)
            continue;
        int last = r.LastToken;
        if (r.Rule == rrComment) {
            // Only the comments: a comment range that stays open must never hide the statement after it.
            last = r.FirstToken;
            while (last + 1 < int(FTokens.size()) && FTokens[size_t(last + 1)].Type == tkComment)
                ++last;
        }
        folds.push_back({FTokens[size_t(r.FirstToken)].Start, FTokens[size_t(last)].End()});
    }
    return folds;
}

// ---- completion trigger ---------------------------------------------------------------------------------

bool CompletionTrigger(const QString& Text, int Position, int Length)
{
    if (Position < 0 || Length <= 0 || Position + Length > Text.size())
        return false;
    int units = 0;
    const char32_t c = CodePointAt(Text, Position, &units);
    if (units != Length)
        return false;
    if (!(QChar::isLetter(c) || QChar::isDigit(c) || c == U'_'))
        return false;
    return Position == 0 || QChar::isSpace(CodePointBefore(Text, Position));
}
