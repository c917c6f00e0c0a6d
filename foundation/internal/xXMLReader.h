#pragma once
// The reader's private parts: the byte buffer it collects text in, the cursor over the input, and the
// tokenizer that turns the input into tokens. TxmlParser (xXML.h) builds the tree from the tokens.

#include "xXML.h"

#include <QByteArrayView>
#include <QSet>
#include <memory>

namespace xXMLImpl {

// An append-only byte buffer that keeps its storage across Clear, so the reader does not allocate per
// character.
class TBufferedString {
public:
    explicit TBufferedString(int ABufferSize = 0);
    TBufferedString& Clear();
    void WriteChar(char C);
    void WriteString(const AnsiString& S);
    void Write(const char* Data, qsizetype Size);
    void CopyBuf(const TBufferedString& Source);
    bool IsChar(char C) const;
    bool IsString(const AnsiString& S) const;
    AnsiString Data() const { return AnsiString(FString.constData(), FPosition); }
    // The bytes in use, valid until the next write.
    QByteArrayView View() const { return QByteArrayView(FString.constData(), FPosition); }
    bool IsEmpty() const { return FPosition == 0; }
    qsizetype Length() const { return FPosition; }
    int Buffer() const { return FBuffer; }
    void SetBuffer(int Value) { FBuffer = Value > 0 ? Value : 16384; }

private:
    void Reserve(qsizetype Needed);
    QByteArray FString;
    qsizetype FPosition = 0;
    int FBuffer;
};

enum TxmlTokenType { xtTag, xtEndTag, xtComment, xtText, xtNone };

struct TxmlToken {
    TxmlTokenType TokenType = xtNone;
    AnsiString Value; // the tag name, "/>", the comment's text or the text
    TStrAttrHash* Attr = nullptr;
    // A tag: the first attribute name in it that has no "=" and value (such a name is not kept); empty
    // when there is none.
    AnsiString NameWithoutValue;
};

// The input, one byte at a time, with the next byte visible before it is taken.
class TxmlCursor {
public:
    explicit TxmlCursor(QByteArrayView Data)
        : FBegin(Data.data()), FPos(Data.data()), FEnd(Data.data() + Data.size())
    {
    }
    bool AtEnd() const { return FPos == FEnd; }
    // The next byte; only when not at the end.
    char Peek() const { return *FPos; }
    bool PeekIs(char C) const { return FPos != FEnd && *FPos == C; }
    void Skip() { ++FPos; }
    // Where the next byte is, and where the input ends.
    const char* Position() const { return FPos; }
    const char* End() const { return FEnd; }
    // Whether the bytes taken so far end with S.
    bool TakenEndsWith(QByteArrayView S) const
    {
        return FPos - FBegin >= S.size() && QByteArrayView(FPos - S.size(), S.size()) == S;
    }

private:
    const char* FBegin;
    const char* FPos;
    const char* FEnd;
};

// Turns the input into tokens. It never fails: whatever the input holds is read by the rules of the
// dialect, and what only a damaged input holds is noted in Damage.
class TxmlTokenizer {
public:
    explicit TxmlTokenizer(QByteArrayView Data);

    // The next token; xtNone at the end of the input. A tag's attributes are in the token's Attr, the
    // working list, which the next token empties.
    TxmlToken NextToken();
    // Hands the working list over (the tag's node keeps it); the next token fills a new one.
    std::unique_ptr<TStrAttrHash> TakeAttributes();
    // The encoding the XML declaration names; empty when it names none.
    const AnsiString& Encoding() const { return FEncoding; }
    // What the input held that a whole file never does, as words for the user; empty when nothing.
    const QString& Damage() const { return FDamage; }

private:
    void ReadWord();
    void ReadName();
    void ReadAttributes(TStrAttrHash* Target, AnsiString* FirstName);
    bool ReadUnquoted();
    void ReadQuoted();
    void ReadComment();
    void NoteInTag(char C); // a byte of an attribute's name or unquoted value
    // After an element's tag is read, AfterName where its name ended: notes what it shows of damage, and
    // gives the tag its name without a value when it is to be reported.
    void CheckTag(TxmlToken& Tag, const char* AfterName);
    // What the dialect's own reading of the tag shows: a "<" in it, a name without a value, a name twice.
    void CheckAttributes(TxmlToken& Tag);
    static bool IsDeclaration(const AnsiString& First);
    AnsiString SharedName(const TBufferedString& Name);
    void Damaged(const QString& What); // keeps the first report

    TxmlCursor FIn;
    // A "/>" was met in the middle of a read: its "/" is taken, its ">" is the next byte, and the next
    // word is "/>".
    bool FEmptyTagEnd = false;
    // The element tag just read ended with "/>": the next token is that "/>".
    bool FElementTagEnded = false;
    // Met in the last tag: a "<"; a value without quotation marks that begins with an apostrophe.
    bool FStrayOpen = false;
    bool FApostrophe = false;
    // The first name in the last tag that had no "=" and value.
    AnsiString FNameWithoutValue;
    TBufferedString FWord;     // text, or the start of markup; a comment's text
    TBufferedString FName;     // a tag name
    TBufferedString FAttrName; // an attribute's name
    TBufferedString FQuoted;   // an attribute value in quotation marks
    TBufferedString FUnquoted; // an attribute value without them
    std::unique_ptr<TStrAttrHash> FAttr;
    QSet<AnsiString> FNames; // names met in this input, shared by every node that carries them
    AnsiString FEncoding;
    QString FDamage;
};

} // namespace xXMLImpl
