#include "SQLIncremental.h"

#include <algorithm>

namespace {

// Tokens per block: small enough that rebuilding the blocks a change touches costs little, large enough
// that moving the bases of all later blocks costs little too.
constexpr int BlockSize = 1024;
// How far past its end a token's match may have looked (a number followed by "e+" and no digit looks
// three characters on): a token that ends closer than this before a change may change with it.
constexpr int Lookahead = 4;
// The first stretch read after a change; doubled while the tokens have not met the old ones again.
constexpr int FirstWindow = 4096;

bool IsBreakChar(QChar c)
{
    return c == u'\n' || c == u'\r';
}

TSQLToken Moved(TSQLToken Token, int By)
{
    Token.Start += By;
    return Token;
}

} // namespace

QString TSQLStringSource::Text(int From, int MinTo) const
{
    const int n = int(FText.size());
    int to = std::clamp(MinTo, From, n);
    while (to < n && !IsBreakChar(FText[to]))
        ++to;
    if (to < n)
        to += FText[to] == u'\r' && to + 1 < n && FText[to + 1] == u'\n' ? 2 : 1;
    return FText.mid(From, to - From);
}

// ---- places ---------------------------------------------------------------------------------------------

TSQLIncrementalAnalysis::TPlace TSQLIncrementalAnalysis::Next(TPlace P) const
{
    if (P.Index + 1 < int(FBlocks[size_t(P.Block)].Tokens.size()))
        return {P.Block, P.Index + 1};
    return {P.Block + 1, 0};
}

TSQLIncrementalAnalysis::TPlace TSQLIncrementalAnalysis::Prev(TPlace P) const
{
    if (P.Index > 0)
        return {P.Block, P.Index - 1};
    return {P.Block - 1, int(FBlocks[size_t(P.Block) - 1].Tokens.size()) - 1};
}

TSQLToken TSQLIncrementalAnalysis::At(TPlace P) const
{
    const TBlock& block = FBlocks[size_t(P.Block)];
    return Moved(block.Tokens[size_t(P.Index)], block.Base);
}

TSQLIncrementalAnalysis::TPlace TSQLIncrementalAnalysis::FirstEndingAfter(int Offset) const
{
    const auto block = std::partition_point(FBlocks.begin(), FBlocks.end(), [&](const TBlock& b) {
        return b.Base + b.Tokens.back().End() <= Offset;
    });
    if (block == FBlocks.end())
        return End();
    const auto token =
        std::partition_point(block->Tokens.begin(), block->Tokens.end(),
                             [&](const TSQLToken& t) { return block->Base + t.End() <= Offset; });
    return {int(block - FBlocks.begin()), int(token - block->Tokens.begin())};
}

TSQLIncrementalAnalysis::TPlace TSQLIncrementalAnalysis::FirstStartingAt(int Offset) const
{
    const auto block = std::partition_point(FBlocks.begin(), FBlocks.end(), [&](const TBlock& b) {
        return b.Base + b.Tokens.back().Start < Offset;
    });
    if (block == FBlocks.end())
        return End();
    const auto token =
        std::partition_point(block->Tokens.begin(), block->Tokens.end(),
                             [&](const TSQLToken& t) { return block->Base + t.Start < Offset; });
    return {int(block - FBlocks.begin()), int(token - block->Tokens.begin())};
}

TSQLIncrementalAnalysis::TPlace TSQLIncrementalAnalysis::SectionBefore(TPlace P) const
{
    int last = P.Index - 1; // the last index of the block that may hold it
    for (int b = P.Block; b >= 0; --b) {
        if (b < int(FBlocks.size())) {
            const TBlock& block = FBlocks[size_t(b)];
            if (block.LastSection >= 0 && block.LastSection <= last)
                return {b, block.LastSection};
            if (block.FirstSection >= 0 && block.FirstSection <= last)
                for (int i = last; i >= block.FirstSection; --i)
                    if (block.Tokens[size_t(i)].Type == tkSection)
                        return {b, i};
        }
        if (b > 0)
            last = int(FBlocks[size_t(b) - 1].Tokens.size()) - 1;
    }
    return End();
}

TSQLIncrementalAnalysis::TPlace TSQLIncrementalAnalysis::SectionFrom(TPlace P) const
{
    int first = P.Index;
    for (int b = P.Block; b < int(FBlocks.size()); ++b, first = 0) {
        const TBlock& block = FBlocks[size_t(b)];
        if (block.LastSection < first)
            continue;
        if (block.FirstSection >= first)
            return {b, block.FirstSection};
        for (int i = first; i <= block.LastSection; ++i)
            if (block.Tokens[size_t(i)].Type == tkSection)
                return {b, i};
    }
    return End();
}

// ---- changes --------------------------------------------------------------------------------------------

void TSQLIncrementalAnalysis::Summarize(TBlock& Block)
{
    Block.FirstSection = Block.LastSection = -1;
    for (int i = 0; i < int(Block.Tokens.size()); ++i)
        if (Block.Tokens[size_t(i)].Type == tkSection) {
            if (Block.FirstSection < 0)
                Block.FirstSection = i;
            Block.LastSection = i;
        }
}

void TSQLIncrementalAnalysis::Replace(TPlace From, TPlace To, const std::vector<TSQLToken>& Tokens, int Delta)
{
    const int blocks = int(FBlocks.size());
    // The blocks [first, last] are rebuilt from their tokens before From, Tokens, and their tokens from To.
    int first = From.Block, firstIndex = From.Index;
    if (From == End() && blocks > 0) {
        first = blocks - 1;
        firstIndex = int(FBlocks.back().Tokens.size());
    }
    int last = To.Block, lastIndex = To.Index;
    if (To == End()) {
        last = blocks - 1;
        lastIndex = blocks > 0 ? int(FBlocks.back().Tokens.size()) : 0;
    }
    std::vector<TSQLToken> merged;
    int removed = 0;
    if (blocks > 0) {
        const TBlock& head = FBlocks[size_t(first)];
        for (int i = 0; i < firstIndex; ++i)
            merged.push_back(Moved(head.Tokens[size_t(i)], head.Base));
        merged.insert(merged.end(), Tokens.begin(), Tokens.end());
        const TBlock& tail = FBlocks[size_t(last)];
        for (int i = lastIndex; i < int(tail.Tokens.size()); ++i)
            merged.push_back(Moved(tail.Tokens[size_t(i)], tail.Base + Delta));
        for (int b = first; b <= last; ++b)
            removed += int(FBlocks[size_t(b)].Tokens.size());
        FBlocks.erase(FBlocks.begin() + first, FBlocks.begin() + last + 1);
    } else {
        first = 0;
        merged = Tokens;
    }
    // Blocks of even size, none larger than BlockSize.
    const int count = int(merged.size());
    const int pieces = (count + BlockSize - 1) / BlockSize;
    std::vector<TBlock> built(static_cast<size_t>(pieces));
    for (int p = 0; p < pieces; ++p) {
        const int begin = int(qint64(count) * p / pieces), end = int(qint64(count) * (p + 1) / pieces);
        TBlock& block = built[size_t(p)];
        block.Base = merged[size_t(begin)].Start;
        block.Tokens.reserve(size_t(end - begin));
        for (int i = begin; i < end; ++i)
            block.Tokens.push_back(Moved(merged[size_t(i)], -block.Base));
        Summarize(block);
    }
    FBlocks.insert(FBlocks.begin() + first, std::make_move_iterator(built.begin()),
                   std::make_move_iterator(built.end()));
    for (size_t b = size_t(first + pieces); b < FBlocks.size(); ++b)
        FBlocks[b].Base += Delta;
    FTokenCount += count - removed;
}

void TSQLIncrementalAnalysis::Load(const TSQLTextSource& Source)
{
    FBlocks.clear();
    FTokenCount = 0;
    FTextLength = Source.Length();
    Replace(End(), End(), FRules.Tokenize(Source.Text(0, FTextLength)), 0);
}

std::vector<TSQLSpan> TSQLIncrementalAnalysis::Edit(const TSQLTextSource& Source, int Position, int Removed,
                                                    int Inserted)
{
    const int delta = Inserted - Removed;
    const int oldEditEnd = Position + Removed;
    const int newEditEnd = Position + Inserted;
    const int length = Source.Length();

    // Lex again from the end of the last token that cannot have looked at the changed text.
    const TPlace first = FirstEndingAfter(Position - Lookahead);
    const int restart = first == Begin() ? 0 : At(Prev(first)).End();
    std::vector<TSQLToken> fresh;
    TPlace old = first;  // the old tokens not yet passed
    TPlace meet = End(); // the first old token the new ones meet, or End()
    bool met = false;
    int scan = restart; // where the next stretch of text is read from: no token is pending there
    int window = FirstWindow;
    while (!met && scan < length) {
        const QString text = Source.Text(scan, std::max(newEditEnd, scan) + window);
        const int textEnd = scan + int(text.size());
        int next = textEnd;
        for (int p = 0;;) {
            const TSQLToken t = FRules.NextToken(text, p);
            if (t.Length == 0)
                break;
            // Only a comment runs past a line end: read a longer stretch from its start.
            if (t.End() == int(text.size()) && textEnd < length) {
                next = scan + t.Start;
                break;
            }
            const int start = scan + t.Start;
            if (start >= newEditEnd) {
                // Past the change the text is the old one moved by delta: where a new token begins where
                // an old one began, every later token is the old one.
                while (old != End() && At(old).Start + delta < start)
                    old = Next(old);
                if (old != End() && At(old).Start + delta == start && At(old).Start >= oldEditEnd) {
                    meet = old;
                    met = true;
                    break;
                }
            }
            fresh.push_back({start, t.Length, t.Type});
            p = t.End();
        }
        scan = next;
        window *= 2;
    }

    // A change that lexed most of the text again (loading a text, an unclosed comment) may fold any line
    // differently: all of them are set again, without comparing the folds one by one.
    const int replaced = int(fresh.size()) + TokensBetween(first, meet);
    if (replaced > (FTokenCount + int(fresh.size())) / 2) {
        Replace(first, meet, fresh, delta);
        FTextLength = length;
        return {{0, length}};
    }

    // The folds that may change, before and after, in positions of the new text (a position inside the
    // removed text counts as the change's position).
    auto moved = [&](int X) { return X < Position ? X : X >= oldEditEnd ? X + delta : Position; };
    std::vector<TFoldKey> before;
    CollectFolds(first, meet, before);
    for (TFoldKey& k : before) {
        k.Start = moved(k.Start);
        k.End = moved(k.End);
    }
    const int meetStart = met ? At(meet).Start + delta : -1;
    Replace(first, meet, fresh, delta);
    FTextLength = length;
    std::vector<TFoldKey> after;
    CollectFolds(FirstStartingAt(restart), met ? FirstStartingAt(meetStart) : End(), after);

    std::vector<TSQLSpan> dirty;
    // The changed lines, and the line after them: a change beside a line break may join or part a CR LF.
    dirty.push_back({std::min(restart, Position),
                     std::min(length, std::max(newEditEnd + 1, fresh.empty() ? 0 : fresh.back().End()))});
    auto byStart = [](const TFoldKey& a, const TFoldKey& b) {
        return a.Section != b.Section ? a.Section < b.Section : a.Start < b.Start;
    };
    std::sort(before.begin(), before.end(), byStart);
    std::sort(after.begin(), after.end(), byStart);
    before.erase(std::unique(before.begin(), before.end()), before.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    std::vector<bool> matched(after.size(), false);
    for (const TFoldKey& k : before) {
        const auto it = std::lower_bound(after.begin(), after.end(), k, byStart);
        if (it != after.end() && it->Section == k.Section && it->Start == k.Start &&
            !matched[size_t(it - after.begin())]) {
            matched[size_t(it - after.begin())] = true;
            if (it->End != k.End) {
                // The same fold, ending elsewhere: the lines between the two ends, and its first line
                // (which heads a fold only when the fold spans lines).
                dirty.push_back({std::max(0, std::min(it->End, k.End) - 1), std::max(it->End, k.End)});
                dirty.push_back({k.Start, k.Start});
            }
        } else {
            dirty.push_back({k.Start, std::max(k.Start, k.End)});
        }
    }
    for (size_t i = 0; i < after.size(); ++i)
        if (!matched[i])
            dirty.push_back({after[i].Start, after[i].End});
    return dirty;
}

int TSQLIncrementalAnalysis::TokensBetween(TPlace From, TPlace To) const
{
    if (From == To)
        return 0;
    const TPlace last = To == End() ? TPlace{int(FBlocks.size()) - 1, int(FBlocks.back().Tokens.size())} : To;
    int count = 0;
    for (int b = From.Block; b < last.Block; ++b)
        count += int(FBlocks[size_t(b)].Tokens.size());
    return count - From.Index + last.Index;
}

void TSQLIncrementalAnalysis::CollectFolds(TPlace From, TPlace To, std::vector<TFoldKey>& Out) const
{
    if (FBlocks.empty())
        return;
    const TPlace stop = To == End() ? End() : Next(To); // To itself takes part
    // Sections: the one open at From and those that begin up to To; "from" never folds.
    auto addSection = [&](TPlace S) {
        const TSQLToken token = At(S);
        if (TSQLLexer::IsFromSection(token))
            return;
        const TPlace next = SectionFrom(Next(S));
        Out.push_back({true, token.Start, At(Prev(next)).End()});
    };
    if (const TPlace s = SectionBefore(From); s != End())
        addSection(s);
    for (TPlace s = SectionFrom(From); s != End() && s < stop; s = SectionFrom(Next(s)))
        addSection(s);

    // Comment runs: those holding a token of [From, To] or the token just before From.
    TPlace p = From == Begin() ? From : Prev(From);
    bool inRun = false;
    int runStart = 0, runEnd = 0;
    if (p != End() && At(p).Type == tkComment) {
        TPlace q = p;
        while (q != Begin() && At(Prev(q)).Type == tkComment)
            q = Prev(q);
        runStart = At(q).Start;
        inRun = true;
    }
    for (; p != End(); p = Next(p)) {
        const bool inside = p < stop;
        const TSQLToken t = At(p);
        if (t.Type == tkComment) {
            if (!inRun) {
                if (!inside)
                    break;
                runStart = t.Start;
                inRun = true;
            }
            runEnd = t.End();
        } else {
            if (inRun)
                Out.push_back({false, runStart, runEnd});
            inRun = false;
            if (!inside)
                break;
        }
    }
    if (inRun)
        Out.push_back({false, runStart, runEnd});
}

// ---- questions ------------------------------------------------------------------------------------------

std::vector<TSQLToken> TSQLIncrementalAnalysis::Tokens() const
{
    std::vector<TSQLToken> tokens;
    tokens.reserve(size_t(FTokenCount));
    for (const TBlock& block : FBlocks)
        for (const TSQLToken& t : block.Tokens)
            tokens.push_back(Moved(t, block.Base));
    return tokens;
}

std::vector<TSQLToken> TSQLIncrementalAnalysis::Tokens(int From, int To) const
{
    std::vector<TSQLToken> tokens;
    for (TPlace p = FirstEndingAfter(From); p != End(); p = Next(p)) {
        const TSQLToken t = At(p);
        if (t.Start >= To)
            break;
        tokens.push_back(t);
    }
    return tokens;
}

bool TSQLIncrementalAnalysis::OffersTables(int Offset) const
{
    TPlace token = FirstStartingAt(Offset);
    if (token == Begin())
        return false; // no token before the caret
    token = Prev(token);
    if (token == Begin())
        return false; // the very first token
    // Sections never nest: the caret is in a "from" range exactly when the last section word before it
    // is "from".
    const TPlace section = At(token).Type == tkSection ? token : SectionBefore(token);
    if (section == End() || !TSQLLexer::IsFromSection(At(section)) || Offset > FTextLength)
        return false;
    if (Offset <= At(token).End())
        token = Prev(token);
    return At(token).Type != tkIdentifier;
}

std::vector<TSQLFold> TSQLIncrementalAnalysis::Folds(int From, int To) const
{
    std::vector<TFoldKey> keys;
    const TPlace first = FirstEndingAfter(From);
    const TPlace last = FirstStartingAt(To + 1);
    CollectFolds(first, last, keys);
    std::sort(keys.begin(), keys.end(),
              [](const TFoldKey& a, const TFoldKey& b) { return a.Start < b.Start; });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<TSQLFold> folds;
    for (const TFoldKey& k : keys)
        if (k.Start <= To && k.End > From)
            folds.push_back({k.Start, k.End});
    return folds;
}

TSQLAnalysis TSQLIncrementalAnalysis::Analysis(const QString& Text) const
{
    return FRules.Analyze(Text, Tokens());
}
