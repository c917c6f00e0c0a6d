#include "xXML.h"

#include "Exceptions.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iconv.h>

namespace {

const char kFixedComment[] = "created by Bracklin XML package";
const QDate kDateEpoch(1899, 12, 30);

[[noreturn]] void ListIndexError(qsizetype Index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

inline bool IsControl(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// Without leading and trailing characters of codes 0 to 32.
AnsiString TrimControl(const AnsiString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsControl(s.at(b)))
        ++b;
    while (e > b && IsControl(s.at(e - 1)))
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

bool AllControl(const AnsiString& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return IsControl(c); });
}

bool IsAscii(QByteArrayView s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QByteArrayView UpToNul(const AnsiString& s)
{
    const void* nul = std::memchr(s.constData(), 0, size_t(s.size()));
    return nul ? QByteArrayView(s.constData(), static_cast<const char*>(nul) - s.constData())
               : QByteArrayView(s);
}

// The name match: equal without regard to case (Unicode case folding of the decoded text), comparing up to
// the first NUL. One side is prepared once so that a walk comparing it with many names stays linear.
class TNameKey {
public:
    explicit TNameKey(const AnsiString& Name) : FBytes(UpToNul(Name)), FAscii(IsAscii(FBytes)) {}

    bool Matches(const AnsiString& Other) const
    {
        const QByteArrayView o = UpToNul(Other);
        const bool otherAscii = IsAscii(o);
        if (FAscii && otherAscii)
            return o.size() == FBytes.size() &&
                   qstrnicmp(o.data(), o.size(), FBytes.data(), FBytes.size()) == 0;
        if (FWide.isNull())
            FWide = AnsiToWide(FBytes.toByteArray());
        return QString::compare(AnsiToWide(o.toByteArray()), FWide, Qt::CaseInsensitive) == 0;
    }

private:
    QByteArrayView FBytes;
    bool FAscii;
    mutable QString FWide;
};

bool NameMatch(const AnsiString& a, const AnsiString& b)
{
    return TNameKey(a).Matches(b);
}

inline char16_t FoldAZ(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// The text match: equal without regard to the case of A-Z only.
bool TextMatch(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAZ(a.at(i).unicode()) != FoldAZ(b.at(i).unicode()))
            return false;
    return true;
}

// The same on 8-bit text. The codec is lossless and maps ASCII bytes to themselves, so folding A-Z on the
// bytes answers exactly as folding it on the decoded text.
bool TextMatch(const AnsiString& a, const AnsiString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAZ(static_cast<unsigned char>(a.at(i))) != FoldAZ(static_cast<unsigned char>(b.at(i))))
            return false;
    return true;
}

// Lines as a string list takes them from text: a line ends at CR LF, CR or LF; a final line break adds
// no empty line.
QStringList SplitLines(const QString& s)
{
    QStringList out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && s.at(i) != u'\r' && s.at(i) != u'\n')
            ++i;
        out.append(s.mid(start, i - start));
        if (i < n && s.at(i) == u'\r')
            ++i;
        if (i < n && s.at(i) == u'\n')
            ++i;
    }
    return out;
}

// A path of names separated by "\": runs of separators count as one, separators at the ends are ignored.
QList<AnsiString> SplitPath(const AnsiString& Path)
{
    QList<AnsiString> out;
    for (const AnsiString& part : Path.split('\\'))
        if (!part.isEmpty())
            out.append(part);
    return out;
}

// Length of the valid UTF-8 sequence at p[i], or 0 when the bytes there are not one.
int Utf8SequenceLength(const unsigned char* p, qsizetype i, qsizetype n)
{
    const unsigned char b0 = p[i];
    if (b0 < 0x80)
        return 1;
    int len;
    char32_t cp, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void AppendCharRef(AnsiString& out, unsigned char c)
{
    out.append("&#");
    out.append(AnsiString::number(c));
    out.append(';');
}

void AppendEscaped(AnsiString& out, char c)
{
    switch (c) {
    case '"':
        out.append("&quot;");
        break;
    case '&':
        out.append("&amp;");
        break;
    case '<':
        out.append("&lt;");
        break;
    case '>':
        out.append("&gt;");
        break;
    case '\0':
        out.append("&#0;");
        break;
    default:
        out.append(c);
    }
}

// An attribute value as written between double quotation marks. Besides the usual escapes, whatever the
// reader would not give back is written as a character reference: NUL, CR and LF anywhere (quoted line
// breaks read as blanks), characters of codes 0 to 32 at either end (the reader trims before it
// unescapes), and bytes outside valid UTF-8 (so the file stays valid UTF-8). Every other value is written
// exactly as plain escaping writes it.
AnsiString EscapeAttributeValue(const QString& Value)
{
    const AnsiString b = WideToAnsi(Value);
    const qsizetype n = b.size();
    qsizetype lead = 0, trail = 0;
    while (lead < n && IsControl(b.at(lead)))
        ++lead;
    while (trail < n - lead && IsControl(b.at(n - 1 - trail)))
        ++trail;
    AnsiString out;
    out.reserve(n + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (i < lead || i >= n - trail || c == '\r' || c == '\n' || c == 0) {
            AppendCharRef(out, c);
            ++i;
        } else if (c >= 0x80) {
            const int len = Utf8SequenceLength(p, i, n);
            if (len == 0) {
                AppendCharRef(out, c);
                ++i;
            } else {
                out.append(b.constData() + i, len);
                i += len;
            }
        } else {
            AppendEscaped(out, char(c));
            ++i;
        }
    }
    return out;
}

// An attribute value read from a file: trimmed, then unescaped (the order keeps '&#32;x' its blank).
QString PrepareAttributeValue(const QString& v)
{
    if (v.isEmpty())
        return v;
    if (!v.contains(u'&') && v.front().unicode() > 32 && v.back().unicode() > 32)
        return v;
    return AnsiToWide(XmlUnescape(TrimControl(WideToAnsi(v))));
}

// The number of a character reference: an integer as the shared parser reads it; otherwise its leading
// digits, 0 when there are none. -1 stands for a number that is no byte.
int64_t CharRefNumber(const AnsiString& text)
{
    int64_t v = 0;
    if (TryStrToInt64(AnsiToWide(text), v))
        return v;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+'))
        negative = text.at(i++) == '-';
    int base = 10;
    if (i < n && (text.at(i) == '$' || text.at(i) == 'x' || text.at(i) == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == '0' && (text.at(i + 1) == 'x' || text.at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    }
    v = 0;
    for (; i < n; ++i) {
        const char c = text.at(i);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        v = v * base + digit;
        if (v > 255)
            return -1; // past any byte: the reference stays as written
    }
    return negative && v != 0 ? -1 : v;
}

// ---- Attribute comparisons ----

bool AttributesMatch(const TxmlNode* Node, const QStringList& Lines)
{
    for (const QString& line : Lines) {
        const qsizetype eq = line.indexOf(u'=');
        const QString name = eq < 0 ? line : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (!TextMatch(StripAmpersands(Node->GetValues(WideToAnsi(name))), StripAmpersands(value)))
            return false;
    }
    return true;
}

bool AttributesEqual(const TxmlNode* A, const TxmlNode* B, const AnsiString& AttrName)
{
    TStrAttrHash* a = A->Attributes();
    TStrAttrHash* b = B->Attributes();
    if (a == b)
        return true;
    if (!AttrName.isEmpty())
        return TextMatch(StripAmpersands(A->GetValues(AttrName)), StripAmpersands(B->GetValues(AttrName)));
    if (!a || !b || a->Count() != b->Count())
        return false;
    A->Value(); // prepares both nodes
    B->Value();
    for (int i = 0; i < a->Count(); ++i) {
        const int j = b->IndexOf(a->Items(i).Name);
        if (j < 0 || !TextMatch(StripAmpersands(a->Items(i).Value), StripAmpersands(b->Items(j).Value)))
            return false;
    }
    return true;
}

// ---- Dates ----

QDate SystemToday()
{
    return QDate::currentDate();
}
TTodayClock gTodayClock = &SystemToday;

TDateTime Today()
{
    return TDateTime(kDateEpoch.daysTo(gTodayClock()));
}

// A two-digit year within fifty years of today: [this year - 50, this year + 49].
int FullYear(int yy)
{
    const int base = gTodayClock().year() - 50;
    int year = yy + base / 100 * 100;
    if (year < base)
        year += 100;
    return year;
}

int NumberOrZero(const AnsiString& s)
{
    int v = 0;
    return TryStrToInt(AnsiToWide(s), v) ? v : 0;
}

// "mmddyy": month, day and year are the three pairs of characters counted from the end.
TDateTime ReadDatePart(const AnsiString& s)
{
    const qsizetype n = s.size();
    auto twoDigits = [&s](qsizetype from) {
        const qsizetype b = std::max<qsizetype>(from, 0), e = from + 2;
        return e <= 0 ? 0 : NumberOrZero(s.mid(b, e - b));
    };
    const int yy = twoDigits(n - 2), dd = twoDigits(n - 4), mm = twoDigits(n - 6);
    if (yy < 0 || yy > 99)
        return Today();
    const QDate d(FullYear(yy), mm, dd);
    return d.isValid() ? TDateTime(kDateEpoch.daysTo(d)) : Today();
}

// "hh:nn:ss"; a missing part counts as 0; anything but a time of day reads as 0.
TDateTime ReadTimePart(const AnsiString& s)
{
    const QList<AnsiString> parts = s.split(':');
    const int h = NumberOrZero(parts.value(0));
    const int m = NumberOrZero(parts.value(1));
    const int sec = NumberOrZero(parts.value(2));
    if (h < 0 || h >= 24 || m < 0 || m >= 60 || sec < 0 || sec >= 60)
        return 0;
    return (h * 3600 + m * 60 + sec) / 86400.0;
}

// A decimal number as the program reads numbers: blanks around, a sign, digits with an optional decimal
// point, an optional exponent. Infinities, NaN and hexadecimal forms are not numbers here.
bool ReadFloat(const QString& text, double& value)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s.at(i) == u'+' || s.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && s.at(i).isDigit() && s.at(i).unicode() < 128)
        ++i, ++digits;
    if (i < n && s.at(i) == u'.') {
        ++i;
        while (i < n && s.at(i).unicode() >= u'0' && s.at(i).unicode() <= u'9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (s.at(i) == u'e' || s.at(i) == u'E')) {
        ++i;
        if (i < n && (s.at(i) == u'+' || s.at(i) == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && s.at(i).unicode() >= u'0' && s.at(i).unicode() <= u'9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    bool ok = false;
    value = s.toDouble(&ok);
    return ok;
}

// ---- Enumerations ----

// Member names at "," ";" and line breaks; an empty name between two separators keeps its position.
QStringList SplitEnumNames(const AnsiString& EnumNames)
{
    QString s = AnsiToWide(EnumNames);
    s.replace(u',', u'\n').replace(u';', u'\n');
    return SplitLines(s);
}

// Words at runs of the given separators.
QStringList SplitWords(const QString& s, const QString& separators)
{
    QStringList out;
    QString word;
    for (const QChar c : s) {
        if (separators.contains(c)) {
            if (!word.isEmpty())
                out.append(word);
            word.clear();
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        out.append(word);
    return out;
}

int IndexOfName(const QStringList& names, const QString& word)
{
    for (qsizetype i = 0; i < names.size(); ++i)
        if (QString::compare(names.at(i), word, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// ---- Writing ----

inline bool IsDelimiter(char c)
{
    return c == 0 || c == 9 || c == 10 || c == 13 || c == 32 || c == '/' || c == '>';
}

// An element name that the reader takes back as the same name of a start tag: no delimiter, no "?"
// (which turns the name into a processing instruction), and no "!" start except "!-" that does not
// open a comment.
bool ElementNameReadsBack(const AnsiString& name)
{
    for (const char c : name)
        if (IsDelimiter(c) || c == '?')
            return false;
    if (name.startsWith('!'))
        return name.size() >= 2 && name.at(1) == '-' && !name.startsWith("!--");
    return true;
}

bool AttributeNameReadsBack(const AnsiString& name)
{
    return std::none_of(name.begin(), name.end(), [](char c) { return IsDelimiter(c) || c == '='; });
}

// A write the device refused, with the device's reason; a file's save names the file in its message.
class EStreamWriteError : public Exception {
public:
    explicit EStreamWriteError(const QString& Reason)
        : Exception(QStringLiteral("Stream write error: %1").arg(Reason)), FReason(Reason)
    {
    }
    const QString& Reason() const { return FReason; }

private:
    QString FReason;
};

// Writes all of Data. A device may take only part of a block (a disk that fills up does): the rest is
// offered again, and the write that then fails carries the system's reason.
void WriteFully(QIODevice& Stream, const AnsiString& Data)
{
    qsizetype done = 0;
    while (done < Data.size()) {
        const qint64 written = Stream.write(Data.constData() + done, Data.size() - done);
        if (written <= 0)
            throw EStreamWriteError(Stream.errorString());
        done += qsizetype(written);
    }
}

int CountLineBreaks(const AnsiString& s)
{
    int breaks = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s.at(i) == '\n')
            ++breaks;
        else if (s.at(i) == '\r' && (i + 1 >= n || s.at(i + 1) != '\n'))
            ++breaks;
    }
    return breaks;
}

} // namespace

// ======================================================================================================
// TStrAttrHash

void TStrAttrHash::Clear()
{
    FList.clear();
}

void TStrAttrHash::Add(const AnsiString& AKey, const QString& AValue)
{
    if (FList.size() == FList.capacity()) {
        const size_t cap = FList.capacity();
        FList.reserve(cap + (cap <= 8 ? 4 : cap <= 64 ? 16 : cap / 4));
    }
    FList.push_back({AKey, AValue});
}

void TStrAttrHash::Put(const AnsiString& AKey, const QString& AValue)
{
    const int i = IndexOf(AKey);
    if (i >= 0)
        FList[size_t(i)].Value = AValue;
    else
        Add(AKey, AValue);
}

QString TStrAttrHash::Get(const AnsiString& AKey) const
{
    const int i = IndexOf(AKey);
    return i >= 0 ? FList[size_t(i)].Value : QString();
}

void TStrAttrHash::Assign(const TStrAttrHash& Hash)
{
    if (&Hash == this)
        return;
    std::vector<TAttrRec> copy;
    copy.reserve(Hash.FList.size());
    copy.assign(Hash.FList.begin(), Hash.FList.end());
    FList.swap(copy);
}

int TStrAttrHash::IndexOf(const AnsiString& Name) const
{
    const TNameKey key(Name);
    for (size_t i = 0; i < FList.size(); ++i)
        if (key.Matches(FList[i].Name))
            return int(i);
    return -1;
}

TAttrRec& TStrAttrHash::Items(int Index)
{
    if (Index < 0 || size_t(Index) >= FList.size())
        ListIndexError(Index);
    return FList[size_t(Index)];
}

const TAttrRec& TStrAttrHash::Items(int Index) const
{
    return const_cast<TStrAttrHash*>(this)->Items(Index);
}

// ======================================================================================================
// TxmlNodeList

TxmlNodeList::TxmlNodeList(const TxmlNode* AParent, const AnsiString& AName)
{
    const TNameKey key(AName);
    for (const auto& child : AParent->FNodes)
        if (key.Matches(child->FName))
            FList.push_back(child.get());
}

TxmlNode* TxmlNodeList::GetNode(int Index) const
{
    if (Index < 0 || size_t(Index) >= FList.size())
        ListIndexError(Index);
    return FList[size_t(Index)];
}

// ======================================================================================================
// TxmlNode: structure

TxmlNode::TxmlNode() : FValid(true) {}

TxmlNode::TxmlNode(TxmlNode* Parent) : FValid(Parent == nullptr) {}

TxmlNode::~TxmlNode()
{
    if (FAlive)
        *FAlive = false;
    // Deleted directly while in a tree: leave the parent's list so it never frees this node again.
    if (FParent) {
        auto& siblings = FParent->FNodes;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->get() == this) {
                (void)it->release();
                siblings.erase(it);
                break;
            }
        }
        FParent = nullptr;
    }
    Clear();
}

std::shared_ptr<const bool> TxmlNode::LivenessToken() const
{
    if (!FAlive)
        FAlive = std::make_shared<bool>(true);
    return FAlive;
}

void TxmlNode::Clear()
{
    // Iterative, so that a tree of any depth is freed without deep recursion: every node is emptied of
    // its children before it is destroyed.
    std::vector<std::unique_ptr<TxmlNode>> pending;
    pending.swap(FNodes);
    for (auto& n : pending)
        n->FParent = nullptr;
    while (!pending.empty()) {
        std::unique_ptr<TxmlNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->FNodes) {
            c->FParent = nullptr;
            pending.push_back(std::move(c));
        }
        n->FNodes.clear();
    }
}

TxmlNode* TxmlNode::Nodes(int Index) const
{
    if (Index < 0)
        ListIndexError(Index);
    return size_t(Index) < FNodes.size() ? FNodes[size_t(Index)].get() : nullptr;
}

TxmlNode* TxmlNode::AppendOwned(std::unique_ptr<TxmlNode> n)
{
    n->FParent = this;
    FNodes.push_back(std::move(n));
    return FNodes.back().get();
}

TxmlNode* TxmlNode::Add()
{
    TxmlNode* n = AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(this)));
    n->FValid = true;
    return n;
}

TxmlNode* TxmlNode::Add(const AnsiString& Name)
{
    TxmlNode* n = AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(this)));
    n->FName = Name;
    return n;
}

TxmlNode* TxmlNode::Add(TxmlNode* n)
{
    KV_ASSERT(n != nullptr, QStringLiteral("No node to add"));
    n->SetParent(this);
    return n;
}

TxmlNode* TxmlNode::Add(std::unique_ptr<TxmlNode> n)
{
    KV_ASSERT(n != nullptr, QStringLiteral("No node to add"));
    KV_ASSERT(n->FParent == nullptr, QStringLiteral("The node to add already has a parent"));
    return AppendOwned(std::move(n));
}

TxmlNode* TxmlNode::Insert(int Index)
{
    if (Index < 0 || size_t(Index) > FNodes.size())
        ListIndexError(Index);
    auto n = std::unique_ptr<TxmlNode>(new TxmlNode(this));
    n->FParent = this;
    n->FValid = true;
    TxmlNode* raw = n.get();
    FNodes.insert(FNodes.begin() + Index, std::move(n));
    return raw;
}

void TxmlNode::Delete(int Index)
{
    if (Index < 0 || size_t(Index) >= FNodes.size())
        ListIndexError(Index);
    std::unique_ptr<TxmlNode> n = std::move(FNodes[size_t(Index)]);
    FNodes.erase(FNodes.begin() + Index);
    n->FParent = nullptr;
}

void TxmlNode::Delete(const AnsiString& Name)
{
    const TNameKey key(Name);
    for (size_t i = 0; i < FNodes.size(); ++i) {
        if (key.Matches(FNodes[i]->FName)) {
            Delete(int(i));
            return;
        }
    }
}

void TxmlNode::Delete(TxmlNode* Node)
{
    if (Node && Node->FParent == this)
        Delete(Node->IndexInParent());
}

void TxmlNode::Remove()
{
    if (FParent)
        FParent->Delete(IndexInParent()); // frees this node
}

void TxmlNode::Move(int iFrom, int iTo)
{
    const int count = Count();
    if (iFrom < 0 || iFrom >= count)
        ListIndexError(iFrom);
    if (iTo < 0 || iTo >= count)
        ListIndexError(iTo);
    std::unique_ptr<TxmlNode> n = std::move(FNodes[size_t(iFrom)]);
    FNodes.erase(FNodes.begin() + iFrom);
    FNodes.insert(FNodes.begin() + iTo, std::move(n));
}

int TxmlNode::IndexInParent() const
{
    const auto& siblings = FParent->FNodes;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return int(i);
    return -1;
}

std::unique_ptr<TxmlNode> TxmlNode::Detach()
{
    const int i = IndexInParent();
    std::unique_ptr<TxmlNode> self = std::move(FParent->FNodes[size_t(i)]);
    FParent->FNodes.erase(FParent->FNodes.begin() + i);
    FParent = nullptr;
    return self;
}

bool TxmlNode::Contains(const TxmlNode* Node) const
{
    for (const TxmlNode* n = Node; n; n = n->FParent)
        if (n == this)
            return true;
    return false;
}

void TxmlNode::SetParent(TxmlNode* Value)
{
    if (Value == FParent)
        return;
    // A parentless node belongs to whoever made it, and a node without parent has no owner in the tree:
    // ownership passes only through Add(std::unique_ptr) and Remove/Delete.
    KV_ASSERT(Value != nullptr, QStringLiteral("A node cannot be taken out of its tree without being freed"));
    KV_ASSERT(FParent != nullptr, QStringLiteral("A root node joins a tree only through Add of its owner"));
    KV_ASSERT(!Contains(Value), QStringLiteral("A node cannot be moved below itself"));
    Value->AppendOwned(Detach());
}

TxmlNode* TxmlNode::GetNextSibling() const
{
    if (!FParent)
        return nullptr;
    const size_t i = size_t(IndexInParent()) + 1;
    return i < FParent->FNodes.size() ? FParent->FNodes[i].get() : nullptr;
}

TxmlNode* TxmlNode::GetPrevSibling() const
{
    if (!FParent)
        return nullptr;
    const int i = IndexInParent();
    return i > 0 ? FParent->FNodes[size_t(i - 1)].get() : nullptr;
}

int TxmlNode::Index(bool bSameName) const
{
    if (!FParent)
        return -1;
    if (!bSameName)
        return IndexInParent();
    int same = 0;
    for (const auto& sibling : FParent->FNodes) {
        if (sibling.get() == this)
            break;
        if (TextMatch(sibling->FName, FName))
            ++same;
    }
    return same;
}

bool TxmlNode::IsName(const AnsiString& Name) const
{
    return NameMatch(FName, Name);
}

bool TxmlNode::Check() const
{
    try {
        std::vector<const TxmlNode*> pending{this};
        while (!pending.empty()) {
            const TxmlNode* n = pending.back();
            pending.pop_back();
            for (const auto& c : n->FNodes)
                pending.push_back(c.get());
        }
        return true;
    } catch (...) {
        return false;
    }
}

AnsiString TxmlNode::Path() const
{
    std::vector<const AnsiString*> names;
    for (const TxmlNode* n = this; n; n = n->FParent)
        names.push_back(&n->FName);
    AnsiString path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.isEmpty() || it != names.rbegin())
            path.append('\\');
        path.append(**it);
    }
    return path;
}

// ======================================================================================================
// TxmlNode: values and attributes

void TxmlNode::Prepare() const
{
    if (FPrepared)
        return;
    FPrepared = true;
    // A comment's text is written back without escaping, so it is not unescaped either: unescaping it
    // would drop a character of every "&" at each save.
    FValue = FNodeType == xnComment ? TrimControl(FValue) : TrimControl(XmlUnescape(FValue));
    if (FAttr)
        for (int i = 0; i < FAttr->Count(); ++i) {
            QString& v = FAttr->Items(i).Value;
            v = PrepareAttributeValue(v);
        }
}

AnsiString TxmlNode::Value() const
{
    Prepare();
    return FValue;
}

QString TxmlNode::GetValues(const AnsiString& Key) const
{
    if (!FAttr)
        return QString();
    Prepare();
    return FAttr->Get(Key);
}

void TxmlNode::SetValues(const AnsiString& Key, const QString& Value)
{
    if (!FAttr)
        FAttr = std::make_unique<TStrAttrHash>();
    Prepare();
    FAttr->Put(Key, Value);
}

bool TxmlNode::ValueExists(const AnsiString& Name) const
{
    return FAttr && FAttr->IndexOf(Name) >= 0;
}

AnsiString TxmlNode::AttrText() const
{
    if (!FAttr)
        return AnsiString();
    Prepare();
    AnsiString text;
    for (int i = 0; i < FAttr->Count(); ++i) {
        if (i > 0)
            text.append(' ');
        const TAttrRec& rec = FAttr->Items(i);
        text.append(rec.Name).append("=\"").append(EscapeAttributeValue(rec.Value)).append('"');
    }
    return text;
}

// ======================================================================================================
// TxmlNode: lookups

TxmlNode* TxmlNode::FindNode(const AnsiString& NodeName) const
{
    if (NodeName.isEmpty())
        return const_cast<TxmlNode*>(this);
    const TNameKey key(NodeName);
    for (const auto& c : FNodes)
        if (key.Matches(c->FName))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(const AnsiString& NodeName, int& Index) const
{
    const TNameKey key(NodeName);
    for (size_t i = size_t(std::max(Index + 1, 0)); i < FNodes.size(); ++i) {
        if (key.Matches(FNodes[i]->FName)) {
            Index = int(i);
            return FNodes[i].get();
        }
    }
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(const AnsiString& NodeName, const AnsiString& Attr) const
{
    const QStringList lines = SplitLines(AnsiToWide(Attr));
    for (const auto& c : FNodes)
        if (TextMatch(c->FName, NodeName) && AttributesMatch(c.get(), lines))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNode(const TxmlNode* Node, const AnsiString& AttrName) const
{
    if (!Node)
        return nullptr;
    const AnsiString name = StripAmpersands(Node->FName);
    for (const auto& c : FNodes)
        if (TextMatch(StripAmpersands(c->FName), name) && AttributesEqual(Node, c.get(), AttrName))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::OpenNode(const AnsiString& NodeName)
{
    TxmlNode* n = FindNode(NodeName);
    return n ? n : Add(NodeName);
}

TxmlNode* TxmlNode::GetNode(const AnsiString& NodeName)
{
    const QList<AnsiString> names = SplitPath(NodeName);
    if (names.isEmpty())
        return nullptr;
    TxmlNode* node = this;
    for (const AnsiString& name : names) {
        TxmlNode* next = node->FindNode(name);
        if (!next) {
            next = node->Add();
            next->FName = name;
        }
        node = next;
    }
    return node;
}

TxmlNode* TxmlNode::GetNodeAttr(const AnsiString& NodePath, const AnsiString& Attr,
                                const AnsiString& Value) const
{
    const QList<AnsiString> names = SplitPath(NodePath);
    if (names.isEmpty())
        return nullptr;
    const TxmlNode* node = this;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        node = node->FindNode(names.at(i));
        if (!node)
            return nullptr;
    }
    const QString wanted = AnsiToWide(Value);
    for (const auto& c : node->FNodes)
        if (TextMatch(c->FName, names.last()) && TextMatch(c->GetValues(Attr), wanted))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttr(const AnsiString& NodeName, const AnsiString& Attr,
                                   const QString& Value) const
{
    const QString wanted = StripAmpersands(Value);
    for (const auto& c : FNodes)
        if ((NodeName.isEmpty() || TextMatch(c->FName, NodeName)) &&
            TextMatch(StripAmpersands(c->GetValues(Attr)), wanted))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttr2(const AnsiString& NodeName, const AnsiString& Attr,
                                    const QString& Value) const
{
    const QStringList lines = SplitLines(AnsiToWide(Attr) + u'=' + Value);
    for (const auto& c : FNodes)
        if ((NodeName.isEmpty() || TextMatch(c->FName, NodeName)) && AttributesMatch(c.get(), lines))
            return c.get();
    return nullptr;
}

TxmlNode* TxmlNode::FindNodeByAttrRecursive(const QString& NodeName, const QString& Attr,
                                            const QString& Value) const
{
    // Each node's children are tried before the search descends into the first of them; an explicit
    // stack keeps deep trees off the call stack.
    const AnsiString name = WideToAnsi(NodeName), attr = WideToAnsi(Attr);
    std::vector<const TxmlNode*> pending{this};
    while (!pending.empty()) {
        const TxmlNode* n = pending.back();
        pending.pop_back();
        if (TxmlNode* found = n->FindNodeByAttr2(name, attr, Value))
            return found;
        for (auto it = n->FNodes.rbegin(); it != n->FNodes.rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

std::shared_ptr<IxmlNodeList> TxmlNode::List(const AnsiString& Name) const
{
    return std::make_shared<TxmlNodeList>(this, Name);
}

// ======================================================================================================
// TxmlNode: copying and merging

TxmlNode* TxmlNode::AppendCopy(const TxmlNode* Source)
{
    Source->Prepare();
    TxmlNode* n = AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(this)));
    n->FName = Source->FName;
    n->FNodeType = Source->FNodeType;
    n->FValue = Source->FValue;
    n->FPrepared = true;
    if (Source->FAttr) {
        n->FAttr = std::make_unique<TStrAttrHash>();
        n->FAttr->Assign(*Source->FAttr);
    }
    return n;
}

void TxmlNode::DeepCopyChildrenTo(const TxmlNode* Source, TxmlNode* Target) const
{
    std::vector<std::pair<const TxmlNode*, TxmlNode*>> pending{{Source, Target}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const auto& c : from->FNodes) {
            TxmlNode* copy = to->AppendCopy(c.get());
            if (!c->FNodes.empty())
                pending.emplace_back(c.get(), copy);
        }
    }
}

void TxmlNode::CopyChildren(const TxmlNode* Node)
{
    KV_ASSERT(Node != nullptr, QStringLiteral("No node to copy"));
    // The copies are made aside first, so copying a node into itself or its own branch sees the source
    // as it was.
    TxmlNode copies;
    DeepCopyChildrenTo(Node, &copies);
    for (auto& c : copies.FNodes)
        AppendOwned(std::move(c));
    copies.FNodes.clear();
}

void TxmlNode::Assign(const TxmlNode* Node)
{
    KV_ASSERT(Node != nullptr, QStringLiteral("No node to assign"));
    Prepare(); // an own attribute list that is kept must not be marked prepared unread
    Node->Prepare();
    if (Node == this)
        return;
    // Everything is copied before this node's children go, since Node may be one of them.
    TxmlNode copies;
    DeepCopyChildrenTo(Node, &copies);
    const AnsiString name = Node->FName, value = Node->FValue;
    std::unique_ptr<TStrAttrHash> attr;
    if (Node->FAttr) {
        attr = std::make_unique<TStrAttrHash>();
        attr->Assign(*Node->FAttr);
    }
    Clear();
    FName = name;
    FValue = value;
    FPrepared = true;
    if (attr)
        FAttr = std::move(attr);
    for (auto& c : copies.FNodes)
        AppendOwned(std::move(c));
    copies.FNodes.clear();
}

void TxmlNode::CopyInto(const TxmlNode* Source)
{
    // Each source node is matched by its name and "Name" attribute among the target's children, reused or
    // appended, and then its children follow in order (depth first, as a recursive copy would go).
    std::vector<std::pair<const TxmlNode*, TxmlNode*>> pending{{Source, this}};
    while (!pending.empty()) {
        const auto [from, parent] = pending.back();
        pending.pop_back();
        from->Prepare();
        TxmlNode* to = parent->FindNodeByAttr(from->FName, "Name", from->GetValues("Name"));
        if (!to) {
            to = parent->Add(from->FName);
            to->FNodeType = from->FNodeType;
        }
        to->Prepare();
        to->FValue = from->FValue;
        to->FPrepared = true;
        if (from->FAttr) {
            if (!to->FAttr)
                to->FAttr = std::make_unique<TStrAttrHash>();
            to->FAttr->Assign(*from->FAttr);
        }
        for (auto it = from->FNodes.rbegin(); it != from->FNodes.rend(); ++it)
            pending.emplace_back(it->get(), to);
    }
}

void TxmlNode::CopyNode(const TxmlNode* Node, bool AddNode)
{
    KV_ASSERT(Node != nullptr, QStringLiteral("No node to copy"));
    // Copying within one branch (Node above, below or equal to this node) works from a copy taken first,
    // so the walk never meets nodes it has just made.
    TxmlNode snapshot;
    if (Contains(Node) || Node->Contains(this)) {
        Node->Prepare();
        snapshot.FName = Node->FName;
        snapshot.FNodeType = Node->FNodeType;
        snapshot.FValue = Node->FValue;
        snapshot.FPrepared = true;
        if (Node->FAttr) {
            snapshot.FAttr = std::make_unique<TStrAttrHash>();
            snapshot.FAttr->Assign(*Node->FAttr);
        }
        DeepCopyChildrenTo(Node, &snapshot);
        Node = &snapshot;
    }
    if (AddNode) {
        CopyInto(Node);
    } else {
        for (const auto& c : Node->FNodes)
            CopyInto(c.get());
    }
}

void TxmlNode::Merge(TxmlNode* Node, const AnsiString& AttrName)
{
    if (!Node)
        return;
    // Merging a node of this node's own branch would move nodes below themselves: the merge then takes a
    // copy of Node and leaves Node as it is.
    TxmlNode snapshot;
    if (Contains(Node) || Node->Contains(this)) {
        DeepCopyChildrenTo(Node, &snapshot);
        Node = &snapshot;
    }
    struct Frame {
        TxmlNode* target;
        TxmlNode* source;
        size_t next;
    };
    std::vector<Frame> pending{{this, Node, 0}};
    while (!pending.empty()) {
        Frame& f = pending.back();
        if (f.next >= f.source->FNodes.size()) {
            pending.pop_back();
            continue;
        }
        TxmlNode* c = f.source->FNodes[f.next].get();
        if (TxmlNode* counterpart = f.target->FindNode(c, AttrName)) {
            ++f.next;
            pending.push_back({counterpart, c, 0}); // f is not used after this
        } else {
            c->SetParent(f.target); // leaves the source list: the walk stays at this position
        }
    }
}

// ======================================================================================================
// TxmlNode: files

void TxmlNode::WriteDocument(QIODevice& Stream)
{
    // First pass, children before parents: which nodes leave no line. A comment equal to the fixed line
    // of every file or empty; an element without name, attributes, value and written children. An
    // element whose children all leave no line is written as one without children, so the text reads
    // back to a tree that is written the same way again.
    {
        struct Frame {
            const TxmlNode* node;
            size_t next;
        };
        std::vector<Frame> pending{{this, 0}};
        while (!pending.empty()) {
            Frame& f = pending.back();
            if (f.next < f.node->FNodes.size()) {
                const TxmlNode* c = f.node->FNodes[f.next++].get();
                pending.push_back({c, 0});
                continue;
            }
            const TxmlNode* n = f.node;
            pending.pop_back();
            n->Prepare();
            if (n->FNodeType == xnComment) {
                n->FSkip = n->FValue.isEmpty() || n->FValue == kFixedComment;
            } else {
                const bool children =
                    std::any_of(n->FNodes.begin(), n->FNodes.end(), [](const auto& c) { return !c->FSkip; });
                n->FSkip = !children && n->FName.isEmpty() && (!n->FAttr || n->FAttr->Count() == 0) &&
                           n->FValue.isEmpty();
            }
        }
    }

    AnsiString out;
    out.reserve(1 << 16);
    int lines = 0;
    auto flush = [&]() {
        WriteFully(Stream, out);
        out.clear();
    };
    auto emitLine = [&](const AnsiString& line) {
        lines += 1 + CountLineBreaks(line);
        out.append(line).append("\r\n");
        if (out.size() >= (1 << 16))
            flush();
    };

    emitLine("<?xml version=\"1.0\"?>");
    emitLine(AnsiString("<!-- ") + kFixedComment + " -->");
    FLineNumber = 0;

    struct Frame {
        const TxmlNode* node;
        size_t next;
        int level; // of the node's children
    };
    std::vector<Frame> pending{{this, 0, 1}};
    while (!pending.empty()) {
        Frame& f = pending.back();
        if (f.next >= f.node->FNodes.size()) {
            const TxmlNode* n = f.node;
            const int level = f.level - 1;
            pending.pop_back();
            if (n != this)
                emitLine(AnsiString(2 * level, ' ') + "</" + n->FName + '>');
            continue;
        }
        TxmlNode* c = f.node->FNodes[f.next++].get();
        const int level = f.level;
        if (c->FSkip)
            continue;
        AnsiString line(2 * level, ' ');
        c->FLineNumber = lines;
        if (c->FNodeType == xnComment) {
            emitLine(line + "<!--" + c->FValue + "-->");
            continue;
        }
        if (!ElementNameReadsBack(c->FName))
            throw Exception(QStringLiteral("The element name \"%1\" cannot be written to an XML file")
                                .arg(AnsiToWide(c->FName)));
        line.append('<').append(c->FName);
        if (c->FAttr) {
            for (int i = 0; i < c->FAttr->Count(); ++i) {
                const TAttrRec& rec = c->FAttr->Items(i);
                if (!AttributeNameReadsBack(rec.Name))
                    throw Exception(
                        QStringLiteral("The attribute name \"%1\" cannot be written to an XML file")
                            .arg(AnsiToWide(rec.Name)));
                line.append(' ')
                    .append(rec.Name)
                    .append("=\"")
                    .append(EscapeAttributeValue(rec.Value))
                    .append('"');
            }
        }
        const bool children =
            std::any_of(c->FNodes.begin(), c->FNodes.end(), [](const auto& n) { return !n->FSkip; });
        if (children) {
            line.append(c->FAttr ? " >" : ">").append(XmlEscape(c->FValue));
            emitLine(line);
            pending.push_back({c, 0, level + 1});
        } else if (c->FValue.isEmpty()) {
            emitLine(line.append(" />"));
        } else {
            emitLine(line.append('>').append(XmlEscape(c->FValue)).append("</").append(c->FName).append('>'));
        }
    }
    flush();
}

void TxmlNode::SaveToStream(QIODevice& Stream, const AnsiString& Encoding)
{
    // Files are always UTF-8, which the bare declaration states; naming another encoding would not match
    // the bytes written.
    if (!Encoding.isEmpty())
        throw Exception(QStringLiteral("XML files are written in UTF-8; the encoding \"%1\" is not supported")
                            .arg(AnsiToWide(Encoding)));
    WriteDocument(Stream);
}

void TxmlNode::SaveToFile(const QString& FileName, const AnsiString& Encoding)
{
    // Written to a temporary file that replaces the old one only once complete: a failure leaves the old
    // file whole. A new file is readable by its owner only (it may hold logins and passwords); an
    // existing one keeps its permissions.
    const bool existed = QFileInfo::exists(FileName);
    QSaveFile file(FileName);
    // Unbuffered: the writer hands over large blocks itself, and every refused write reports its reason
    // at once instead of in a later flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    try {
        SaveToStream(file, Encoding);
    } catch (const EStreamWriteError& e) {
        throw Exception(QStringLiteral("Cannot write file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), e.Reason()));
    }
    if (!file.commit())
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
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

// ======================================================================================================
// TxmlNode: typed values

bool TxmlNode::GetValueBool(const AnsiString& Name) const
{
    const QString text = GetValues(Name);
    double number = 0;
    if (ReadFloat(text, number))
        return number != 0;
    return text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

void TxmlNode::SetValueBool(const AnsiString& Name, bool Value)
{
    SetValues(Name, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

int TxmlNode::GetValueInt(const AnsiString& Name) const
{
    int v = 0;
    return TryStrToInt(GetValues(Name), v) ? v : 0;
}

TDateTime TxmlNode::GetValueDate(const AnsiString& Name) const
{
    const AnsiString text = WideToAnsi(GetValues(Name));
    const qsizetype blank = text.indexOf(' ');
    if (blank >= 0)
        return ReadDatePart(text.left(blank)) + ReadTimePart(text.mid(blank + 1));
    return text.contains(':') ? ReadTimePart(text) : ReadDatePart(text);
}

void TxmlNode::SetValueDate(const AnsiString& Name, TDateTime Value)
{
    const double days = std::trunc(Value);
    qint64 ms = std::llround(std::fabs(Value - days) * 86400000.0);
    ms = std::min<qint64>(ms, 86400000 - 1);
    const QDate date = kDateEpoch.addDays(qint64(days));
    const int seconds = int(ms / 1000);
    const QString time = QString::asprintf("%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    const QString day =
        QString::asprintf("%02d%02d%02d", date.month(), date.day(), (date.year() % 100 + 100) % 100);
    if (days == 0)
        SetValues(Name, time);
    else if (ms == 0)
        SetValues(Name, day);
    else
        SetValues(Name, day + u' ' + time);
}

int64_t TxmlNode::GetEnumValue(const AnsiString& Name, const AnsiString& EnumNames, int64_t Default) const
{
    QString text = GetValues(Name);
    if (text.isEmpty())
        return Default;
    if (text.startsWith(u'(') || text.startsWith(u'[') || text.startsWith(u'{'))
        text.remove(0, 1);
    if (text.endsWith(u')') || text.endsWith(u']') || text.endsWith(u'}'))
        text.chop(1);
    const QStringList names = SplitEnumNames(EnumNames);
    uint64_t bits = 0;
    for (const QString& word : SplitWords(text, QStringLiteral(" ,;"))) {
        const int i = IndexOfName(names, word);
        if (i >= 0 && i < 64)
            bits |= uint64_t(1) << i;
    }
    return int64_t(bits);
}

void TxmlNode::SetEnumValue(const AnsiString& Name, const AnsiString& EnumNames, int64_t Value)
{
    const QStringList names = SplitEnumNames(EnumNames);
    QStringList members;
    for (qsizetype i = 0; i < std::min<qsizetype>(names.size(), 64); ++i)
        if (uint64_t(Value) & (uint64_t(1) << i))
            members.append(names.at(i));
    SetValues(Name, u'[' + members.join(u',') + u']');
}

uint32_t TxmlNode::GetOrdValue(const AnsiString& Name, const AnsiString& EnumNames, uint32_t Default) const
{
    const int i = IndexOfName(SplitEnumNames(EnumNames), GetValues(Name));
    return i >= 0 ? uint32_t(i) : Default;
}

void TxmlNode::SetOrdValue(const AnsiString& Name, const AnsiString& EnumNames, uint32_t Value)
{
    const QStringList names = SplitWords(AnsiToWide(EnumNames), QStringLiteral(",;"));
    SetValues(Name, Value < uint32_t(names.size()) ? names.at(qsizetype(Value)) : QString());
}

void TxmlNode::ReadList(QStringList& Strings) const
{
    for (const auto& c : FNodes)
        Strings.append(AnsiToWide(c->Value()));
}

void TxmlNode::WriteList(const QStringList& Strings, int Count)
{
    Clear();
    qsizetype last = Strings.size() - 1;
    if (Count > 0)
        last = std::min<qsizetype>(Count, last);
    for (qsizetype i = 0; i <= last; ++i) {
        TxmlNode* item = Add();
        item->FName = "Item";
        // Stored as file text, which is unescaped when first read: escaped here so "R&D" comes back.
        item->FValue = XmlEscape(WideToAnsi(Strings.at(i)));
    }
}

AnsiString TxmlNode::OutDentValue() const
{
    AnsiString v = Value();
    if (v.isEmpty())
        return v;
    qsizetype b = 0, e = v.size();
    while (b < e && (v.at(b) == '\r' || v.at(b) == '\n'))
        ++b;
    while (e > b && (v.at(e - 1) == '\r' || v.at(e - 1) == '\n'))
        --e;
    const QStringList lines = SplitLines(AnsiToWide(v.mid(b, e - b)));
    if (lines.isEmpty())
        return AnsiString();
    qsizetype k = 0;
    while (k < lines.first().size() && lines.first().at(k) == u' ')
        ++k;
    AnsiString out;
    for (const QString& line : lines)
        out.append(WideToAnsi(line.mid(k))).append("\r\n");
    return out;
}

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

void TxmlParser::ReadChar()
{
    if (FPos < FSize)
        FLastChar = FData[FPos++];
    else
        FEOF = true;
}

void TxmlParser::ReadWord()
{
    TBufferedString& word = FStrings[0].Clear();
    word.WriteString(FPrevWord);
    FPrevWord.clear();
    while (!FEOF) {
        const char c = FLastChar;
        if (c == '<') {
            if (word.IsEmpty()) {
                word.WriteChar('<');
                ReadChar();
                if (!FEOF && FLastChar == '/') {
                    word.WriteChar('/');
                    ReadChar();
                }
                // otherwise the look-ahead is the first character of the tag name
            }
            return;
        }
        if (c == '/') {
            ReadChar();
            if (!FEOF && FLastChar == '>') {
                FPrevWord = "/";
                return;
            }
            word.WriteChar('/');
            if (!FEOF && FLastChar == '<')
                return;
            if (!FEOF) {
                word.WriteChar(FLastChar);
                ReadChar();
            }
            continue;
        }
        if (c == '>') {
            if (word.IsChar('/')) {
                word.WriteChar('>');
                ReadChar();
            } else if (word.IsEmpty()) {
                word.WriteChar('>'); // the look-ahead stays; the caller consumes it
            }
            return;
        }
        word.WriteChar(c);
        ReadChar();
    }
}

void TxmlParser::ReadName()
{
    TBufferedString& name = FStrings[4].Clear();
    while (!FEOF) {
        const char c = FLastChar;
        if (IsDelimiter(c) || name.IsChar('?'))
            return;
        if (name.IsChar('!') && c != '-')
            return;
        if (c == '?') {
            name.Clear().WriteChar('?');
            ReadChar();
            return;
        }
        name.WriteChar(c);
        ReadChar();
        if (name.IsString("!--"))
            return;
    }
}

bool TxmlParser::ReadUnquoted(TBufferedString& Out)
{
    Out.Clear();
    while (!FEOF) {
        const char c = FLastChar;
        if (c == '/') {
            ReadChar();
            if (!FEOF && FLastChar == '>') {
                FPrevWord = "/";
                return true;
            }
            Out.WriteChar('/');
            continue;
        }
        if (IsDelimiter(c))
            return false;
        Out.WriteChar(c);
        ReadChar();
    }
    return false;
}

void TxmlParser::ReadQuoted()
{
    TBufferedString& value = FStrings[1].Clear();
    while (!FEOF) {
        const char c = FLastChar;
        ReadChar();
        if (c == '"')
            return;
        value.WriteChar(c == '\r' || c == '\n' ? ' ' : c);
    }
    Damaged(QStringLiteral("it ends inside a quoted value"));
}

void TxmlParser::ReadAttributes(TStrAttrHash* Target, AnsiString* FirstWord)
{
    auto isBlank = [](char c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; };
    bool first = true;
    while (!FEOF) {
        const char c = FLastChar;
        if (c == '>') {
            ReadChar();
            return;
        }
        if (c == '/') {
            ReadChar();
            if (!FEOF && FLastChar == '>') {
                FPrevWord = "/";
                return;
            }
            continue; // a lone "/" only separates
        }
        if (isBlank(c)) {
            ReadChar();
            continue;
        }
        TBufferedString& name = FStrings[3].Clear();
        while (!FEOF && !IsDelimiter(FLastChar) && FLastChar != '=') {
            name.WriteChar(FLastChar);
            ReadChar();
        }
        if (first && FirstWord)
            *FirstWord = name.Data();
        first = false;
        while (!FEOF && isBlank(FLastChar))
            ReadChar();
        if (FEOF || FLastChar != '=')
            continue; // a name without value is dropped
        ReadChar();
        while (!FEOF && isBlank(FLastChar))
            ReadChar();
        AnsiString value;
        bool tagEnded = false;
        if (!FEOF && FLastChar == '"') {
            ReadChar();
            ReadQuoted();
            value = FStrings[1].Data();
        } else {
            tagEnded = ReadUnquoted(FStrings[2]);
            value = FStrings[2].Data();
        }
        if (Target)
            Target->Add(SharedName(name), AnsiToWide(value));
        if (tagEnded)
            return;
    }
    Damaged(QStringLiteral("it ends inside a tag"));
}

void TxmlParser::ReadComment()
{
    // Up to the first "-->". Dashes are held back until the next character shows whether they end it.
    TBufferedString& text = FStrings[0].Clear();
    int dashes = 0;
    while (!FEOF) {
        const char c = FLastChar;
        ReadChar();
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

TxmlToken TxmlParser::NextToken()
{
    TxmlToken token;
    if (!FCurAttrHash)
        FCurAttrHash = std::make_unique<TStrAttrHash>();
    FCurAttrHash->Clear();
    token.Attr = FCurAttrHash.get();
    while (!Exhausted() && token.TokenType == xtNone) {
        ReadWord();
        const TBufferedString& word = FStrings[0];
        if (word.IsChar('<')) {
            ReadName();
            const QByteArrayView name = FStrings[4].View();
            if (name == "?" || name == "!") {
                TStrAttrHash construct;
                AnsiString first;
                ReadAttributes(&construct, &first);
                if (name == "?" && first.compare("xml", Qt::CaseInsensitive) == 0) {
                    const int i = construct.IndexOf("encoding");
                    if (i >= 0)
                        FEncoding = WideToAnsi(construct.Items(i).Value);
                }
            } else if (name == "!--") {
                ReadComment();
                token.TokenType = xtComment;
                token.Value = FStrings[0].Data();
            } else {
                token.TokenType = xtTag;
                token.Value = SharedName(FStrings[4]);
                ReadAttributes(FCurAttrHash.get(), nullptr);
            }
        } else if (word.IsString("/>")) {
            token.TokenType = xtEndTag;
            token.Value = "/>";
        } else if (word.IsString("</")) {
            ReadName();
            token.TokenType = xtEndTag;
            token.Value = FStrings[4].Data();
            while (!FEOF && FLastChar != '>')
                ReadChar();
            if (FEOF)
                Damaged(QStringLiteral("it ends inside a tag"));
            ReadChar();
        } else if (!word.IsEmpty()) {
            const QByteArrayView text = word.View();
            if (std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; })) {
                token.TokenType = xtText;
                // Layout text between tags repeats a few forms: shared, like names.
                const bool layout =
                    std::all_of(text.begin(), text.end(), [](char c) { return IsControl(c); });
                token.Value = layout ? SharedName(word) : word.Data();
                if (word.IsChar('>'))
                    ReadChar();
            }
        }
    }
    return token;
}

void TxmlParser::Damaged(const QString& What)
{
    if (FDamage.isEmpty())
        FDamage = What;
}

AnsiString TxmlParser::SharedName(const TBufferedString& Name)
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

void TxmlParser::Parse(const QByteArray& Data)
{
    FData = Data.constData();
    FSize = Data.size();
    FPos = 0;
    FEOF = false;
    FPrevWord.clear();
    FEncoding.clear();
    FDamage.clear();
    // Signs of a file that is not 8-bit text at all, or has had bytes overwritten with zeros.
    if (FSize >= 2 && ((uchar(FData[0]) == 0xFF && uchar(FData[1]) == 0xFE) ||
                       (uchar(FData[0]) == 0xFE && uchar(FData[1]) == 0xFF)))
        Damaged(QStringLiteral("it is stored as UTF-16 text"));
    else if (std::memchr(FData, 0, size_t(FSize)))
        Damaged(QStringLiteral("it holds NUL bytes"));
    if (!FRoot) {
        FOwnedRoot = std::make_unique<TxmlNode>();
        FOwnedRoot->SetName("Root");
        FRoot = FOwnedRoot.get();
    }
    FRoot->Clear();
    FCurAttrHash = std::make_unique<TStrAttrHash>();
    ReadChar();

    TxmlNode* current = FRoot;
    for (;;) {
        TxmlToken token = NextToken();
        if (token.TokenType == xtNone)
            break;
        switch (token.TokenType) {
        case xtTag: {
            TxmlNode* n = current->AppendOwned(std::unique_ptr<TxmlNode>(new TxmlNode(current)));
            n->FName = token.Value;
            if (FCurAttrHash->Count() > 0) {
                n->FAttr = std::move(FCurAttrHash);
                FCurAttrHash = std::make_unique<TStrAttrHash>();
            }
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
            break;
        case xtNone:
            break;
        }
    }
    if (current != FRoot) {
        // Every file this program writes closes its elements; name the outermost one left open.
        while (current->FParent != FRoot)
            current = current->FParent;
        Damaged(
            QStringLiteral("it ends before the element \"%1\" is closed").arg(AnsiToWide(current->FName)));
    }
    FCurAttrHash.reset();
    FNames.clear();
    FData = nullptr;
    FSize = 0;
}

// ======================================================================================================
// Free functions

std::unique_ptr<TxmlNode> LoadXMLFile(const QString& FileName)
{
    TxmlParser parser;
    parser.LoadFromFile(FileName);
    return parser.ReleaseRoot();
}

AnsiString XmlEscape(const AnsiString& S)
{
    AnsiString out;
    out.reserve(S.size() + 8);
    for (const char c : S)
        AppendEscaped(out, c);
    return out;
}

AnsiString XmlUnescape(const AnsiString& S)
{
    if (!S.contains('&'))
        return S;
    AnsiString out;
    out.reserve(S.size());
    const qsizetype n = S.size();
    qsizetype i = 0;
    static const struct {
        const char* entity;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
    while (i < n) {
        const char c = S.at(i);
        if (c != '&') {
            out.append(c);
            ++i;
            continue;
        }
        const QByteArrayView rest = QByteArrayView(S).sliced(i);
        bool done = false;
        for (const auto& e : named) {
            if (rest.startsWith(e.entity)) {
                out.append(e.c);
                i += qsizetype(std::strlen(e.entity));
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (i + 1 < n && S.at(i + 1) == '#') {
            const qsizetype semi = S.indexOf(';', i + 2);
            const qsizetype end = semi < 0 ? n : semi;
            const qsizetype next = semi < 0 ? n : semi + 1;
            const int64_t number = CharRefNumber(S.mid(i + 2, end - i - 2));
            if (number >= 0 && number <= 255)
                out.append(char(number));
            else
                out.append(S.constData() + i, next - i);
            i = next;
            continue;
        }
        ++i; // an unknown entity or a lone "&": the ampersand goes, the rest stays
    }
    return out;
}

bool IsBlankText(const AnsiString& S)
{
    return std::all_of(S.begin(), S.end(), [](char c) { return c == ' '; });
}

QString StripAmpersands(const QString& S)
{
    if (!S.contains(u'&'))
        return S;
    QString out;
    out.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        if (S.at(i) != u'&') {
            out.append(S.at(i));
        } else if (i + 1 < S.size() && S.at(i + 1) == u'&') {
            out.append(u'&');
            ++i;
        }
    }
    return out;
}

AnsiString StripAmpersands(const AnsiString& S)
{
    if (!S.contains('&'))
        return S;
    AnsiString out;
    out.reserve(S.size());
    for (qsizetype i = 0; i < S.size(); ++i) {
        if (S.at(i) != '&') {
            out.append(S.at(i));
        } else if (i + 1 < S.size() && S.at(i + 1) == '&') {
            out.append('&');
            ++i;
        }
    }
    return out;
}

const std::array<TEncodingCharset, 14> EncodingCharsets = {{
    {"windows-1251", 204, 1251},
    {"windows-1252", 0, 1252},
    {"windows-1250", 238, 1250},
    {"windows-1253", 161, 1253},
    {"windows-1254", 162, 1254},
    {"windows-1255", 177, 1255},
    {"windows-1256", 178, 1256},
    {"windows-1257", 186, 1257},
    {"windows-1361", 130, 1361},
    {"windows-874", 222, 874},
    {"windows-932", 128, 932},
    {"windows-936", 134, 936},
    {"windows-949", 129, 949},
    {"windows-950", 136, 950},
}};

int CharsetToCodePage(int Charset)
{
    for (const TEncodingCharset& row : EncodingCharsets)
        if (row.Charset == Charset)
            return row.ACP;
    return 0;
}

QString AnsiToWideByCharset(const AnsiString& S, int Charset)
{
    const int codePage = CharsetToCodePage(Charset);
    if (codePage == 0 || S.isEmpty())
        return AnsiToWide(S);
    const QByteArray from = "CP" + QByteArray::number(codePage);
    iconv_t cd = iconv_open("UTF-16LE", from.constData());
    if (cd == iconv_t(-1))
        return AnsiToWide(S);
    QString out;
    QByteArray input = S;
    char* in = input.data();
    size_t inLeft = size_t(input.size());
    std::vector<char> buffer(input.size() * 4 + 16);
    while (inLeft > 0) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        const size_t produced = buffer.size() - dstLeft;
        for (size_t k = 0; k + 1 < produced; k += 2)
            out.append(QChar(char16_t(static_cast<unsigned char>(buffer[k]) |
                                      (static_cast<unsigned char>(buffer[k + 1]) << 8))));
        if (rc == size_t(-1) && errno != E2BIG) {
            // A byte the code page does not define: the replacement character stands for it.
            out.append(QChar(QChar::ReplacementCharacter));
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

TTodayClock SetTodayClock(TTodayClock Clock)
{
    const TTodayClock previous = gTodayClock;
    gTodayClock = Clock ? Clock : &SystemToday;
    return previous;
}
