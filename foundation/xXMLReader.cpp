// The reader: the tokenizer over the input, and the parser that builds the tree from its tokens.
#include "xXMLReader.h"

#include "Exceptions.h"
#include "xXMLText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace xXMLImpl {

// ======================================================================================================
// TBufferedString

TBufferedString::TBufferedString(int ABufferSize) : FBuffer(ABufferSize > 0 ? ABufferSize : 16384)
{
    FString.resize(FBuffer);
}

TBufferedString& TBufferedString::Clear()
{
    FPosition = 0;
    return *this;
}

void TBufferedString::Reserve(qsizetype Needed)
{
    // Grows by at least the current capacity, so appending stays linear however long the text is.
    if (Needed <= FString.size())
        return;
    FString.resize(std::max({Needed + FBuffer, FString.size() * 2}));
}

void TBufferedString::WriteChar(char C)
{
    if (FPosition == FString.size())
        Reserve(FPosition + 1);
    FString.data()[FPosition++] = C;
}

void TBufferedString::Write(const char* Data, qsizetype Size)
{
    if (Size <= 0)
        return;
    Reserve(FPosition + Size);
    std::memcpy(FString.data() + FPosition, Data, size_t(Size));
    FPosition += Size;
}

void TBufferedString::WriteString(const AnsiString& S)
{
    Write(S.constData(), S.size());
}

void TBufferedString::CopyBuf(const TBufferedString& Source)
{
    if (&Source == this)
        Write(AnsiString(FString.constData(), FPosition).constData(), FPosition);
    else
        Write(Source.FString.constData(), Source.FPosition);
}

bool TBufferedString::IsChar(char C) const
{
    return FPosition == 1 && FString.at(0) == C;
}

bool TBufferedString::IsString(const AnsiString& S) const
{
    return FPosition == S.size() && std::memcmp(FString.constData(), S.constData(), size_t(FPosition)) == 0;
}

// ======================================================================================================
// TxmlTokenizer

namespace {

// Blanks and line breaks: they separate the items of a tag but, unlike "/" and ">", do not end it.
inline bool IsBlank(char C)
{
    return C == 0 || C == 9 || C == 10 || C == 13 || C == 32;
}

// ---- An element's start tag as XML reads it ----
// The dialect reads more than XML allows: a value without quotation marks runs to the next delimiter,
// attributes need no blank between them, and a name may hold any byte. The program's files are XML, so a
// start tag that is not is one whose bytes were damaged, and the dialect's reading of it may differ from
// what was written (a lost quotation mark moves text from one value into another). Only the syntax counts:
// the bytes of a value, and the characters a reference stands for, are the value's own. These are XML's
// rules for what follows an element's name: (S Attribute)* S? ('>' | '/>'), an attribute being a name, "="
// with blanks allowed around it, and a value in quotation marks or apostrophes that holds no "<" and an
// "&" only as a reference.

inline bool IsXmlBlank(char C)
{
    return C == 9 || C == 10 || C == 13 || C == 32;
}

bool IsNameStartChar(char32_t C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == ':' || C == '_' ||
           (C >= 0xC0 && C <= 0xD6) || (C >= 0xD8 && C <= 0xF6) || (C >= 0xF8 && C <= 0x2FF) ||
           (C >= 0x370 && C <= 0x37D) || (C >= 0x37F && C <= 0x1FFF) || (C >= 0x200C && C <= 0x200D) ||
           (C >= 0x2070 && C <= 0x218F) || (C >= 0x2C00 && C <= 0x2FEF) || (C >= 0x3001 && C <= 0xD7FF) ||
           (C >= 0xF900 && C <= 0xFDCF) || (C >= 0xFDF0 && C <= 0xFFFD) || (C >= 0x10000 && C <= 0xEFFFF);
}

bool IsNameChar(char32_t C)
{
    return IsNameStartChar(C) || C == '-' || C == '.' || (C >= '0' && C <= '9') || C == 0xB7 ||
           (C >= 0x300 && C <= 0x36F) || (C >= 0x203F && C <= 0x2040);
}

// The end of the XML name that starts at P; P when none does.
const char* SkipName(const char* P, const char* End)
{
    bool first = true;
    while (P < End) {
        // Names are mostly ASCII letters.
        const char b = *P;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
            ++P;
            first = false;
            continue;
        }
        int length;
        const char32_t c = DecodeUtf8(P, End, length);
        if (length == 0 || !(first ? IsNameStartChar(c) : IsNameChar(c)))
            break;
        P += length;
        first = false;
    }
    return P;
}

// The character at P as words for the user: a mark by its name, a printable character in quotation marks,
// anything else as its code.
QString ShownCharacter(const char* P, const char* End)
{
    if (*P == '"')
        return QStringLiteral("a quotation mark");
    if (*P == '\'')
        return QStringLiteral("an apostrophe");
    int length;
    const char32_t c = DecodeUtf8(P, End, length);
    if (length == 0)
        return QStringLiteral("the byte 0x%1")
            .arg(QString::number(static_cast<unsigned char>(*P), 16).toUpper().rightJustified(2, u'0'));
    if (c < 0x20 || c == 0x7F)
        return QStringLiteral("the character U+%1")
            .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
    return QStringLiteral("\"%1\"").arg(QString::fromUcs4(&c, 1));
}

// The end of the reference whose "&" is at P: a character reference or one naming an entity of XML's own.
// Null when there is none: Unknown tells whether the "&" starts a reference to another entity, which it
// then spans to End.
const char* SkipReference(const char* P, const char* End, bool& Unknown)
{
    Unknown = false;
    ++P;
    if (P < End && *P == '#') {
        ++P;
        const bool hex = P < End && *P == 'x';
        if (hex)
            ++P;
        const char* digits = P;
        while (P < End &&
               (hex ? std::isxdigit(static_cast<unsigned char>(*P)) != 0 : (*P >= '0' && *P <= '9')))
            ++P;
        return P == digits || P == End || *P != ';' ? nullptr : P + 1;
    }
    const char* name = P;
    P = SkipName(P, End);
    if (P == name || P == End || *P != ';')
        return nullptr;
    const QByteArrayView entity(name, P - name);
    if (entity == "amp" || entity == "lt" || entity == "gt" || entity == "quot" || entity == "apos")
        return P + 1;
    Unknown = true;
    return nullptr;
}

// What keeps the rest of an element's start tag, from P just after its name, from being XML; empty when
// nothing does. It reads no further than the tag's end by XML's rules, or the first fault, and makes the
// words for the user only for a fault.
QString StartTagProblem(const AnsiString& ElementName, const char* P, const char* End)
{
    const auto text = [](QByteArrayView Bytes) { return AnsiToWide(Bytes.toByteArray()); };
    const auto fault = [&](const QString& What) {
        return QStringLiteral("the element \"%1\" has %2").arg(AnsiToWide(ElementName), What);
    };
    // The attributes read so far, each name once; the name of the one being read.
    QVarLengthArray<QByteArrayView, 16> names;
    QByteArrayView name;
    // What the next byte follows: the element's name, an attribute's name or an attribute's value.
    enum class TAfter { ElementName, AttributeName, AttributeValue } after = TAfter::ElementName;
    const auto outOfPlace = [&](const char* At) {
        const QString where =
            after == TAfter::ElementName ? QStringLiteral("its name")
            : after == TAfter::AttributeName
                ? QStringLiteral("the attribute name \"%1\"").arg(text(name))
                : QStringLiteral("the value of the attribute \"%1\"").arg(text(names.back()));
        return fault(QStringLiteral("%1 out of place after %2").arg(ShownCharacter(At, End), where));
    };
    const auto cut = [] { return QStringLiteral("it ends inside a tag"); };
    const auto skipBlanks = [&] {
        const char* from = P;
        while (P < End && IsXmlBlank(*P))
            ++P;
        return P != from;
    };
    for (;;) {
        const bool blank = skipBlanks();
        if (P == End)
            return cut();
        if (*P == '>' || (*P == '/' && P + 1 < End && P[1] == '>'))
            break;
        const char* nameStart = P;
        P = SkipName(P, End);
        if (P == nameStart || (!blank && names.empty()))
            return outOfPlace(nameStart);
        name = QByteArrayView(nameStart, P - nameStart);
        if (!blank)
            return fault(QStringLiteral("no blank between the attributes \"%1\" and \"%2\"")
                             .arg(text(names.back()), text(name)));
        after = TAfter::AttributeName;
        skipBlanks();
        if (P == End)
            return cut();
        if (*P != '=')
            return outOfPlace(P);
        ++P;
        skipBlanks();
        if (P == End)
            return cut();
        const char quote = *P;
        if (quote != '"' && quote != '\'')
            return fault(
                QStringLiteral("the attribute \"%1\" with a value not in quotation marks").arg(text(name)));
        ++P;
        // Up to the closing mark, or the end: first whether a "<" comes before it, then each "&".
        const auto* close = static_cast<const char*>(std::memchr(P, quote, size_t(End - P)));
        const char* valueEnd = close ? close : End;
        if (std::memchr(P, '<', size_t(valueEnd - P)))
            return fault(QStringLiteral("the value of the attribute \"%1\" not closed before the next \"<\"")
                             .arg(text(name)));
        while ((P = static_cast<const char*>(std::memchr(P, '&', size_t(valueEnd - P)))) != nullptr) {
            bool unknown;
            const char* next = SkipReference(P, End, unknown);
            if (unknown)
                return fault(QStringLiteral("the unknown entity \"%1\" in the value of the attribute \"%2\"")
                                 .arg(text(QByteArrayView(P, std::find(P, End, ';') + 1 - P)), text(name)));
            if (!next)
                return fault(
                    QStringLiteral("an \"&\" that starts no reference in the value of the attribute \"%1\"")
                        .arg(text(name)));
            P = next;
        }
        if (!close)
            return QStringLiteral("it ends inside a quoted value");
        P = close + 1;
        names.push_back(name);
        after = TAfter::AttributeValue;
    }
    // Each name once, compared as written. A tag has a few attributes: compared pairwise; many are sorted.
    const auto twice = [&](QByteArrayView Name) {
        return fault(QStringLiteral("the attribute \"%1\" twice").arg(text(Name)));
    };
    constexpr qsizetype FewAttributes = 8;
    if (names.size() <= FewAttributes) {
        for (qsizetype i = 1; i < names.size(); ++i)
            for (qsizetype k = 0; k < i; ++k)
                if (names[i] == names[k])
                    return twice(names[i]);
        return QString();
    }
    std::sort(names.begin(), names.end());
    const auto same = std::adjacent_find(names.begin(), names.end());
    return same == names.end() ? QString() : twice(*same);
}

} // namespace

TxmlTokenizer::TxmlTokenizer(QByteArrayView Data) : FIn(Data), FAttr(std::make_unique<TStrAttrHash>())
{
    // Signs of input that is not 8-bit text at all, or had bytes overwritten with zeros.
    const auto* bytes = reinterpret_cast<const unsigned char*>(Data.data());
    if (Data.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        Damaged(QStringLiteral("it is stored as UTF-16 text"));
    else if (!Data.isEmpty() && std::memchr(Data.data(), 0, size_t(Data.size())))
        Damaged(QStringLiteral("it holds NUL bytes"));
}

void TxmlTokenizer::Damaged(const QString& What)
{
    if (FDamage.isEmpty())
        FDamage = What;
}

std::unique_ptr<TStrAttrHash> TxmlTokenizer::TakeAttributes()
{
    std::unique_ptr<TStrAttrHash> taken = std::move(FAttr);
    FAttr = std::make_unique<TStrAttrHash>();
    return taken;
}

void TxmlTokenizer::ReadWord()
{
    TBufferedString& word = FWord.Clear();
    if (FEmptyTagEnd) {
        FEmptyTagEnd = false;
        word.WriteChar('/');
        word.WriteChar('>');
        FIn.Skip();
        return;
    }
    while (!FIn.AtEnd()) {
        const char c = FIn.Peek();
        if (c == '<') {
            if (word.IsEmpty()) {
                word.WriteChar('<');
                FIn.Skip();
                if (FIn.PeekIs('/')) {
                    word.WriteChar('/');
                    FIn.Skip();
                }
                // otherwise the next byte is the first character of the tag name
            }
            return;
        }
        if (c == '/') {
            FIn.Skip();
            if (FIn.PeekIs('>')) {
                FEmptyTagEnd = true; // the text so far is this word, "/>" the next
                return;
            }
            word.WriteChar('/');
            if (FIn.PeekIs('<'))
                return;
            if (!FIn.AtEnd()) {
                word.WriteChar(FIn.Peek());
                FIn.Skip();
            }
            continue;
        }
        if (c == '>') {
            if (word.IsEmpty())
                word.WriteChar('>'); // the ">" stays the next byte; the caller takes it
            return;
        }
        word.WriteChar(c);
        FIn.Skip();
    }
}

void TxmlTokenizer::ReadName()
{
    TBufferedString& name = FName.Clear();
    while (!FIn.AtEnd()) {
        const char c = FIn.Peek();
        if (IsDelimiter(c) || name.IsChar('?'))
            return;
        if (name.IsChar('!') && c != '-')
            return;
        if (c == '?') {
            name.Clear().WriteChar('?');
            FIn.Skip();
            return;
        }
        name.WriteChar(c);
        FIn.Skip();
        if (name.IsString("!--"))
            return;
    }
}

bool TxmlTokenizer::ReadUnquoted()
{
    TBufferedString& value = FUnquoted.Clear();
    while (!FIn.AtEnd()) {
        const char c = FIn.Peek();
        if (c == '/') {
            FIn.Skip();
            if (FIn.PeekIs('>')) {
                FEmptyTagEnd = true;
                return true;
            }
            value.WriteChar('/');
            continue;
        }
        if (IsDelimiter(c))
            return false;
        NoteInTag(c);
        value.WriteChar(c);
        FIn.Skip();
    }
    return false;
}

void TxmlTokenizer::NoteInTag(char C)
{
    if (C == '<')
        FStrayOpen = true;
}

void TxmlTokenizer::ReadQuoted()
{
    TBufferedString& value = FQuoted.Clear();
    while (!FIn.AtEnd()) {
        const char c = FIn.Peek();
        FIn.Skip();
        if (c == '"')
            return;
        if (c == '<') // never in a value the writer writes: the quotation mark before it is missing
            FStrayOpen = true;
        value.WriteChar(c == '\r' || c == '\n' ? ' ' : c);
    }
    Damaged(QStringLiteral("it ends inside a quoted value"));
}

void TxmlTokenizer::ReadAttributes(TStrAttrHash* Target, AnsiString* FirstName)
{
    FStrayOpen = false;
    FApostrophe = false;
    FNameWithoutValue.clear();
    bool first = true;
    while (!FIn.AtEnd()) {
        const char c = FIn.Peek();
        if (c == '>') {
            FIn.Skip();
            return;
        }
        if (c == '/') {
            FIn.Skip();
            if (FIn.PeekIs('>')) {
                FEmptyTagEnd = true;
                return;
            }
            continue; // a lone "/" only separates
        }
        if (IsBlank(c)) {
            FIn.Skip();
            continue;
        }
        TBufferedString& name = FAttrName.Clear();
        while (!FIn.AtEnd() && !IsDelimiter(FIn.Peek()) && FIn.Peek() != '=') {
            NoteInTag(FIn.Peek());
            name.WriteChar(FIn.Peek());
            FIn.Skip();
        }
        if (first && FirstName)
            *FirstName = name.Data();
        first = false;
        while (!FIn.AtEnd() && IsBlank(FIn.Peek()))
            FIn.Skip();
        if (!FIn.PeekIs('=')) {
            // Not kept, as the dialect reads it; an element's tag with one is reported (CheckTag).
            if (FNameWithoutValue.isEmpty())
                FNameWithoutValue = name.Data();
            continue;
        }
        FIn.Skip();
        while (!FIn.AtEnd() && IsBlank(FIn.Peek()))
            FIn.Skip();
        AnsiString value;
        bool tagEnded = false;
        if (FIn.PeekIs('"')) {
            FIn.Skip();
            ReadQuoted();
            value = FQuoted.Data();
        } else {
            tagEnded = ReadUnquoted();
            value = FUnquoted.Data();
            if (value.startsWith('\''))
                FApostrophe = true;
        }
        if (Target)
            Target->Add(SharedName(name), AnsiToWide(value));
        if (tagEnded)
            return;
    }
    Damaged(QStringLiteral("it ends inside a tag"));
}

void TxmlTokenizer::ReadComment()
{
    // Up to the first "-->". Dashes are held back until the next character shows whether they end it.
    TBufferedString& text = FWord.Clear();
    int dashes = 0;
    while (!FIn.AtEnd()) {
        const char c = FIn.Peek();
        FIn.Skip();
        if (c == '-') {
            ++dashes;
            continue;
        }
        if (c == '>' && dashes >= 2) {
            for (int i = 2; i < dashes; ++i)
                text.WriteChar('-');
            return;
        }
        for (; dashes > 0; --dashes)
            text.WriteChar('-');
        text.WriteChar(c);
    }
    for (; dashes > 0; --dashes)
        text.WriteChar('-');
    Damaged(QStringLiteral("it ends inside a comment"));
}

TxmlToken TxmlTokenizer::NextToken()
{
    TxmlToken token;
    FAttr->Clear();
    token.Attr = FAttr.get();
    while (!FIn.AtEnd() && token.TokenType == xtNone) {
        ReadWord();
        const TBufferedString& word = FWord;
        if (word.IsChar('<')) {
            ReadName();
            const QByteArrayView name = FName.View();
            if (name == "?" || name == "!") {
                // A declaration, processing instruction or document type: read and passed over; only the
                // XML declaration's encoding is kept.
                TStrAttrHash construct;
                AnsiString first;
                ReadAttributes(&construct, &first);
                if (name == "?" && first.compare("xml", Qt::CaseInsensitive) == 0) {
                    const int i = construct.IndexOf("encoding");
                    if (i >= 0)
                        FEncoding = WideToAnsi(construct.Items(i).Value);
                }
                // What a damaged tag turns into (a "<server" with its "s" overwritten by "!" or "?") is
                // passed over whole: it is no construct a whole file holds.
                if (name == "!" && !IsDeclaration(first))
                    Damaged(QStringLiteral("it holds a \"<!\" that starts no comment or declaration"));
                else if (name == "?" && !FIn.TakenEndsWith("?>"))
                    Damaged(QStringLiteral("it holds a \"<?\" that does not end with \"?>\""));
            } else if (name == "!--") {
                ReadComment();
                token.TokenType = xtComment;
                token.Value = FWord.Data();
            } else {
                token.TokenType = xtTag;
                token.Value = SharedName(FName);
                const char* afterName = FIn.Position();
                ReadAttributes(FAttr.get(), nullptr);
                CheckTag(token, afterName);
                FElementTagEnded = FEmptyTagEnd;
            }
        } else if (word.IsString("/>")) {
            // Only the end of an element's own tag closes it; one met in text closes whatever is open (a
            // tag whose "<" was overwritten ends the element it stands in).
            if (!FElementTagEnded)
                Damaged(QStringLiteral("it holds a \"/>\" outside a tag"));
            FElementTagEnded = false;
            token.TokenType = xtEndTag;
            token.Value = "/>";
        } else if (word.IsString("</")) {
            ReadName();
            token.TokenType = xtEndTag;
            token.Value = FName.Data();
            while (!FIn.AtEnd() && FIn.Peek() != '>')
                FIn.Skip();
            if (FIn.AtEnd())
                Damaged(QStringLiteral("it ends inside a tag"));
            else
                FIn.Skip();
        } else if (!word.IsEmpty()) {
            const QByteArrayView text = word.View();
            if (std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; })) {
                token.TokenType = xtText;
                // Layout text between tags repeats a few forms: shared, like names.
                token.Value = AllControl(text) ? SharedName(word) : word.Data();
                if (word.IsChar('>'))
                    FIn.Skip();
            }
        }
    }
    return token;
}

bool TxmlTokenizer::IsDeclaration(const AnsiString& First)
{
    // The first word after "<!": a document type, a CDATA section or the declarations of a document type.
    static const char* const words[] = {"DOCTYPE", "ELEMENT", "ATTLIST", "ENTITY", "NOTATION"};
    if (First.startsWith("[CDATA["))
        return true;
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char* w) { return First.compare(w, Qt::CaseInsensitive) == 0; });
}

void TxmlTokenizer::CheckTag(TxmlToken& Tag, const char* AfterName)
{
    CheckAttributes(Tag);
    // The first damage is the one reported: the tag is read again by XML's rules only while none is known.
    if (FDamage.isEmpty())
        Damaged(StartTagProblem(Tag.Value, AfterName, FIn.End()));
}

void TxmlTokenizer::CheckAttributes(TxmlToken& Tag)
{
    const AnsiString& Name = Tag.Value;
    // A "<" in the tag: it was not closed and the next one was read into it (a "/>" damaged to "/\", or a
    // quotation mark lost, merges the next element into this one).
    if (FStrayOpen || Name.contains('<')) {
        Damaged(QStringLiteral("the tag \"%1\" is not closed before the next \"<\"").arg(AnsiToWide(Name)));
        return;
    }
    // Values in apostrophes are read word by word: a tag with such a value may hold names without a value,
    // or repeat a name, that the file does not.
    if (FApostrophe)
        return;
    // The writer gives every attribute its value: a name without one is a damaged attribute (its "=" or
    // a blank overwritten), whose value is lost. (In a tag left open, as above, such names are what the
    // next tag left of itself.)
    if (!FNameWithoutValue.isEmpty()) {
        Damaged(QStringLiteral("the element \"%1\" has a name without a value: %2")
                    .arg(AnsiToWide(Name), AnsiToWide(FNameWithoutValue)));
        Tag.NameWithoutValue = FNameWithoutValue;
        return;
    }
    // A name given twice, compared as written.
    const int count = FAttr->Count();
    if (count < 2)
        return;
    const auto twice = [&](const AnsiString& Attribute) {
        Damaged(QStringLiteral("the element \"%1\" has the attribute \"%2\" twice")
                    .arg(AnsiToWide(Name), AnsiToWide(Attribute)));
    };
    // A tag has a few attributes: compared pairwise, without allocating; many are sorted.
    constexpr int FewAttributes = 8;
    if (count <= FewAttributes) {
        for (int i = 1; i < count; ++i)
            for (int k = 0; k < i; ++k)
                if (FAttr->Items(i).Name == FAttr->Items(k).Name)
                    return twice(FAttr->Items(i).Name);
        return;
    }
    std::vector<QByteArrayView> names;
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        names.emplace_back(FAttr->Items(i).Name);
    std::sort(names.begin(), names.end());
    const auto same = std::adjacent_find(names.begin(), names.end());
    if (same != names.end())
        twice(same->toByteArray());
}

AnsiString TxmlTokenizer::SharedName(const TBufferedString& Name)
{
    // Documents repeat a few names many times; one shared copy of each saves an allocation per node.
    const QByteArrayView view = Name.View();
    const auto it = FNames.constFind(QByteArray::fromRawData(view.data(), view.size()));
    if (it != FNames.constEnd())
        return *it;
    const AnsiString name = Name.Data();
    FNames.insert(name);
    return name;
}

} // namespace xXMLImpl

using namespace xXMLImpl;

namespace {

// The byte order mark some editors put before UTF-8 text.
const QByteArray kUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

} // namespace

// ======================================================================================================
// TxmlParser

TxmlParser::TxmlParser(TxmlNode* Root) : FRoot(Root)
{
    if (!FRoot) {
        FOwnedRoot = std::make_unique<TxmlNode>();
        FOwnedRoot->SetName("Root");
        FRoot = FOwnedRoot.get();
    }
}

TxmlParser::~TxmlParser() = default;

std::unique_ptr<TxmlNode> TxmlParser::ReleaseRoot()
{
    if (FOwnedRoot)
        FRoot = nullptr; // a later load makes a new root
    return std::move(FOwnedRoot);
}

void TxmlParser::LoadFromFile(const QString& FileName)
{
    FDamage.clear();
    FDroppedNames.clear();
    const QFileInfo info(FileName);
    if (!info.exists() || info.isDir())
        return;
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Cannot read file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
    Parse(data);
}

void TxmlParser::LoadFromStream(QIODevice& Stream)
{
    Parse(Stream.readAll());
}

void TxmlParser::SaveToFile(const QString& FileName)
{
    if (FRoot)
        FRoot->SaveToFile(FileName);
}

void TxmlParser::Parse(const QByteArray& Data)
{
    if (!FRoot) {
        FOwnedRoot = std::make_unique<TxmlNode>();
        FOwnedRoot->SetName("Root");
        FRoot = FOwnedRoot.get();
    }
    FRoot->Clear();
    FDroppedNames.clear();
    TxmlTokenizer tokens(Data);
    TxmlNode* current = FRoot;
    // What the structure shows of damage, first met first: in a whole file each end tag closes the element
    // open last, and there is no text outside the top-level elements.
    QString damage;
    const auto damaged = [&damage](const QString& What) {
        if (damage.isEmpty())
            damage = What;
    };
    bool topLevelElement = false;
    bool first = true;
    for (;; first = false) {
        const TxmlToken token = tokens.NextToken();
        if (token.TokenType == xtNone)
            break;
        switch (token.TokenType) {
        case xtTag: {
            if (current == FRoot)
                topLevelElement = true;
            TxmlNode* n = current->AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(current)));
            n->FName = token.Value;
            if (token.Attr->Count() > 0)
                n->FAttr = tokens.TakeAttributes();
            if (!token.NameWithoutValue.isEmpty())
                FDroppedNames.push_back({n, token.NameWithoutValue});
            current = n;
            break;
        }
        case xtEndTag:
            if (token.Value == "/>") {
                if (current != FRoot) {
                    current->FValid = true;
                    current = current->FParent;
                }
            } else {
                // The nearest open element of that name closes with everything opened after it; an end
                // tag that matches nothing closes them all.
                const TNameKey key(token.Value);
                TxmlNode* e = current;
                while (!key.Matches(e->FName)) {
                    if (e == FRoot) {
                        e = nullptr;
                        break;
                    }
                    e = e->FParent;
                }
                if (e == nullptr || e == FRoot)
                    damaged(QStringLiteral("the end tag \"%1\" closes no open element")
                                .arg(AnsiToWide(token.Value)));
                else if (e != current)
                    damaged(QStringLiteral("the end tag \"%1\" does not match the open element \"%2\"")
                                .arg(AnsiToWide(token.Value), AnsiToWide(current->FName)));
                if (e) {
                    e->FValid = true;
                    current = e == FRoot ? FRoot : e->FParent;
                } else {
                    current = FRoot;
                }
            }
            break;
        case xtComment: {
            TxmlNode* n = current->AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(current)));
            n->FNodeType = xnComment;
            n->FValue = token.Value;
            n->FValid = true;
            break;
        }
        case xtText:
            // Text of layout characters only (codes 0 to 32) is not kept: it reads as empty anyway, and the
            // line break and indentation after a child must not replace the element's own text written
            // before its children.
            if (!AllControl(token.Value))
                current->FValue = token.Value;
            if (current == FRoot && !AllControl(token.Value) &&
                !(first && token.Value.startsWith(kUtf8Mark) &&
                  AllControl(token.Value.mid(kUtf8Mark.size()))))
                damaged(QStringLiteral("it holds text outside the top-level element"));
            break;
        case xtNone:
            break;
        }
    }
    FEncoding = tokens.Encoding();
    // Signs of a cut or of bytes that are no text come first: they explain what follows from them.
    FDamage = tokens.Damage();
    if (FDamage.isEmpty())
        FDamage = damage;
    if (FDamage.isEmpty() && current != FRoot) {
        // Every file this program writes closes its elements; name the outermost one left open.
        while (current->FParent != FRoot)
            current = current->FParent;
        FDamage =
            QStringLiteral("it ends before the element \"%1\" is closed").arg(AnsiToWide(current->FName));
    }
    if (FDamage.isEmpty() && !topLevelElement)
        FDamage = QStringLiteral("it holds no element");
}

// ======================================================================================================
// Loading into the tree

std::unique_ptr<TxmlNode> LoadXMLFile(const QString& FileName)
{
    TxmlParser parser;
    parser.LoadFromFile(FileName);
    return parser.ReleaseRoot();
}

void TxmlNode::LoadFromFile(const QString& FileName, const AnsiString& Encoding)
{
    Q_UNUSED(Encoding); // files are read as they are; see SaveToStream
    TxmlParser parser(this);
    parser.LoadFromFile(FileName);
}

void TxmlNode::AddFile(const QString& FileName, const AnsiString& AttrName)
{
    const std::unique_ptr<TxmlNode> document = LoadXMLFile(FileName);
    Merge(document.get(), AttrName);
}
