/*
 * Folds keys to lower case for the ordered hash tables, raises the error for a bad position, and
 * implements the text-to-text map and the text set. Both forward to a case-insensitive
 * TOrderedHash. Add tests for the key with Find before inserting, so each key is stored once,
 * spelled as first added.
 */
#include "xHash.h"

namespace xHashImpl {

namespace {

// Scans for the first ASCII capital and returns the key as it is when there is none. Otherwise
// only the copy changes, from that index on. Example: "abC" gives i = 2 and yields "abc". Accented
// letters and other code units outside A-Z are left alone.
template <class Str, class Unit> Str FoldAsciiUpper(const Str& Key, const Unit* units, qsizetype n)
{
    qsizetype i = 0;
    while (i < n && !(units[i] >= 'A' && units[i] <= 'Z'))
        ++i;
    if (i == n)
        return Key; // nothing to fold: share the text
    Str folded = Key;
    // Writing through data() detaches the copy from Key's shared buffer, so Key itself never
    // changes.
    Unit* out = reinterpret_cast<Unit*>(folded.data());
    for (; i < n; ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = Unit(out[i] + ('a' - 'A'));
    return folded;
}

} // namespace

QString FoldKey(const QString& Key)
{
    return FoldAsciiUpper<QString, char16_t>(Key, reinterpret_cast<const char16_t*>(Key.constData()),
                                             Key.size());
}

QByteArray FoldKey(const QByteArray& Key)
{
    return FoldAsciiUpper<QByteArray, char>(Key, Key.constData(), Key.size());
}

void RaiseBadPosition(int Index, bool Deleted)
{
    if (Deleted)
        throw Exception(QStringLiteral("Hash position %1 holds a deleted entry").arg(Index));
    throw Exception(QStringLiteral("Hash position %1 is out of range").arg(Index));
}

} // namespace xHashImpl

// false makes the table fold keys, so "Key" and "KEY" name one entry.
TStringStringHash::TStringStringHash() : FHash(false) {}

bool TStringStringHash::Add(const AnsiString& Key, const AnsiString& Value)
{
    if (FHash.Find(Key) >= 0)
        return false;
    FHash.Insert(Key, Value);
    return true;
}

AnsiString TStringStringHash::Get(const AnsiString& Key) const
{
    const int pos = FHash.Find(Key);
    return pos < 0 ? AnsiString() : FHash.ValueAt(pos);
}

void TStringStringHash::SetValue(const AnsiString& Key, const AnsiString& Value)
{
    const int pos = FHash.Find(Key);
    if (pos < 0)
        FHash.Insert(Key, Value);
    else
        FHash.ValueAt(pos) = Value;
}

bool TStringStringHash::Exists(const AnsiString& Key) const
{
    return FHash.Find(Key) >= 0;
}

void TStringStringHash::Clear()
{
    FHash.TakeAll();
}

int TStringStringHash::Count() const
{
    return FHash.Count();
}

TWideStringHash::TWideStringHash() : FHash(false) {}

bool TWideStringHash::Add(const QString& Key)
{
    if (FHash.Find(Key) >= 0)
        return false;
    FHash.Insert(Key, TNone{});
    return true;
}

bool TWideStringHash::Exists(const QString& Key) const
{
    return FHash.Find(Key) >= 0;
}

void TWideStringHash::Clear()
{
    FHash.TakeAll();
}

int TWideStringHash::Count() const
{
    return FHash.Count();
}

void TWideStringHash::LoadStrings(const QStringList& SL)
{
    for (const QString& line : SL)
        Add(line);
}

void TWideStringHash::LoadFileMask(const QString& FileMask)
{
    // split keeps empty parts, so "txt;;log" adds ".txt", "." and ".log". A repeated item is
    // dropped by Add.
    for (const QString& item : FileMask.split(u';'))
        Add(QLatin1Char('.') + item);
}

QString TWideStringHash::GetKey(int Index) const
{
    // KeyAt raises through RaiseBadPosition when the position is outside the table or marked
    // deleted.
    return FHash.KeyAt(Index);
}
