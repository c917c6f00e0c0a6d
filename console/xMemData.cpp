#include "xMemData.h"

#include <QChar>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

// Rows per chunk. Each chunk takes the room of its fixed-width values and offsets at once, so they are never
// moved; texts and binaries grow their chunk's arena, copying at most that arena.
constexpr int ChunkShift = 15;
constexpr qint64 ChunkRows = qint64(1) << ChunkShift;
constexpr qint64 ChunkMask = ChunkRows - 1;
constexpr qsizetype NullWords = qsizetype(ChunkRows / 64);

// The UTF-16 units of the most text kept of one value.
constexpr qsizetype MaxValueUnits = qsizetype(TMemData::MaxValueBytes / 2);
// The longest value of a bounded type, in UTF-16 units of a text or bytes of a binary: the server keeps
// at most 8,000 bytes of one, and no character takes more UTF-16 units than its bytes. A chunk of such
// values fits 32-bit offsets.
constexpr qsizetype MaxBoundedValue = 8000;

} // namespace

// Room for the chunks after the first, which only long results have: handed out from large mapped
// blocks. A block is backed by memory only where it is made, so its unused end costs address space alone.
// The kernel makes (and clears) a page when it is first written, which for a million rows takes about as
// long as the copy itself: so the pages of the room a new chunk takes are made on another thread while the
// copy fills the chunk (a page the copy reaches first is simply made then). The blocks ask for huge pages:
// under a hypervisor that shadows the page tables, the first write to each small page traps even after the
// page was made, which tripled the copy's time; a huge page traps once for 512 of them. A compaction the
// kernel may do to find a huge page falls on the thread that makes the pages. Room is given back when the
// copy is freed.
class TMemData::TRoom {
public:
    TRoom() = default;
    TRoom(const TRoom&) = delete;
    TRoom& operator=(const TRoom&) = delete;
    ~TRoom()
    {
        Wait();
        for (const auto& [block, size] : FBlocks)
            munmap(block, size);
    }

    void* Take(size_t Bytes)
    {
        Bytes = (Bytes + 63) & ~size_t(63);
        if (FBlocks.empty() || FUsed + Bytes > FSize) {
            const size_t size = std::max(BlockSize, (Bytes + BlockAlign - 1) & ~(BlockAlign - 1));
            void* block =
                mmap(nullptr, size + BlockAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
            FBlocks.emplace_back(static_cast<char*>(block), size + BlockAlign);
            char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + BlockAlign - 1) &
                                                    ~uintptr_t(BlockAlign - 1));
            // Fails harmlessly where the kernel has no huge pages: the room is then made of small ones.
            madvise(aligned, size, MADV_HUGEPAGE);
            FBase = aligned;
            FSize = size;
            FUsed = 0;
        }
        char* p = FBase + FUsed;
        FUsed += Bytes;
        FTaken.emplace_back(p, Bytes);
        return p;
    }

    // Makes the pages of the room taken since the last call, on another thread; the one before is waited
    // for first.
    void MakePagesAhead()
    {
        Wait();
        if (FTaken.empty())
            return;
        auto ranges = std::move(FTaken);
        FTaken.clear();
        try {
            FMaker = std::thread([ranges = std::move(ranges)] { MakePages(ranges); });
        } catch (const std::system_error&) {
            // No thread to spare: the pages are made as the copy writes them.
        }
    }

private:
    using TRanges = std::vector<std::pair<char*, size_t>>;

    static void MakePages(const TRanges& Ranges)
    {
        static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        for (const auto& [p, bytes] : Ranges) {
            const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
            const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
            // Fails harmlessly where the kernel cannot do it: the pages are then made when written.
            madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
        }
    }

    void Wait()
    {
        if (FMaker.joinable())
            FMaker.join();
    }

    static constexpr size_t BlockSize = size_t(32) << 20;
    static constexpr size_t BlockAlign = size_t(2) << 20;
    std::vector<std::pair<char*, size_t>> FBlocks;
    char* FBase = nullptr;
    size_t FSize = 0;
    size_t FUsed = 0;
    TRanges FTaken;     // room taken whose pages are not asked for yet
    std::thread FMaker; // making the pages of the room taken before
};

namespace {

// A growable array of plain values that never initialises its spare room. Its room comes from the heap,
// or from a TRoom once Reserve names one. Large heap room is mapped pages of its own, which grow in place
// (or are moved by the kernel) without their values being copied: an arena of large values doubling
// would otherwise write every byte again and leave the room it left behind resident in the heap.
template <typename T> class TPodArray {
public:
    TPodArray() = default;
    ~TPodArray() { Release(); }
    TPodArray(const TPodArray&) = delete;
    TPodArray& operator=(const TPodArray&) = delete;
    TPodArray(TPodArray&& Other) noexcept { *this = std::move(Other); }
    TPodArray& operator=(TPodArray&& Other) noexcept
    {
        if (this != &Other) {
            Release();
            FData = std::exchange(Other.FData, nullptr);
            FSize = std::exchange(Other.FSize, 0);
            FCapacity = std::exchange(Other.FCapacity, 0);
            FOwned = std::exchange(Other.FOwned, false);
            FMapped = std::exchange(Other.FMapped, 0);
            FRoom = std::exchange(Other.FRoom, nullptr);
        }
        return *this;
    }

    qsizetype Size() const { return FSize; }
    const T* Data() const { return FData; }
    T* Data() { return FData; }
    const T& operator[](qsizetype i) const { return FData[i]; }
    T& operator[](qsizetype i) { return FData[i]; }

    void Push(const T& Value)
    {
        if (FSize == FCapacity)
            Realloc(Grown(FSize + 1));
        FData[FSize++] = Value;
    }
    void Append(const T* Values, qsizetype Count)
    {
        if (Count <= 0)
            return;
        if (FSize + Count > FCapacity)
            Realloc(Grown(FSize + Count));
        std::memcpy(FData + FSize, Values, size_t(Count) * sizeof(T));
        FSize += Count;
    }
    // Room for Count more values after the last, which Added then counts.
    T* Room(qsizetype Count)
    {
        if (FSize + Count > FCapacity)
            Realloc(Grown(FSize + Count));
        return FData + FSize;
    }
    void Added(qsizetype Count) { FSize += Count; }
    void AppendZeros(qsizetype Count)
    {
        if (FSize + Count > FCapacity)
            Realloc(Grown(FSize + Count));
        std::memset(static_cast<void*>(FData + FSize), 0, size_t(Count) * sizeof(T));
        FSize += Count;
    }
    // Room for Capacity values, taken from Room (nullptr: the heap) now and whenever the array grows.
    void Reserve(qsizetype Capacity, TMemData::TRoom* Room)
    {
        FRoom = Room;
        if (Capacity > FCapacity)
            Realloc(Capacity);
    }
    void Truncate(qsizetype Size) { FSize = std::min(FSize, Size); }

private:
    qsizetype Grown(qsizetype Need) const { return std::max({Need, FCapacity * 2, qsizetype(16)}); }
    void Realloc(qsizetype Capacity)
    {
        size_t bytes = size_t(Capacity) * sizeof(T);
        if (FRoom == nullptr && bytes >= MapFrom) {
            static const size_t page = size_t(sysconf(_SC_PAGESIZE));
            bytes = (bytes + page - 1) & ~(page - 1);
            void* data = FMapped != 0 ? mremap(FData, FMapped, bytes, MREMAP_MAYMOVE)
                                      : mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED)
                throw std::bad_alloc();
            if (FMapped == 0) {
                if (FSize > 0)
                    std::memcpy(data, FData, size_t(FSize) * sizeof(T));
                Release();
            }
            FData = static_cast<T*>(data);
            FMapped = bytes;
            FOwned = true;
            FCapacity = qsizetype(bytes / sizeof(T));
            return;
        }
        T* data = static_cast<T*>(FRoom ? FRoom->Take(bytes) : std::malloc(bytes));
        if (data == nullptr)
            throw std::bad_alloc();
        if (FSize > 0)
            std::memcpy(data, FData, size_t(FSize) * sizeof(T));
        Release();
        FData = data;
        FOwned = FRoom == nullptr;
        FCapacity = Capacity;
    }
    void Release()
    {
        if (FMapped != 0)
            munmap(FData, FMapped);
        else if (FOwned)
            std::free(FData);
        FData = nullptr;
        FOwned = false;
        FMapped = 0;
    }

    static constexpr size_t MapFrom = size_t(1) << 20;
    static_assert(std::is_trivially_copyable_v<T>);
    T* FData = nullptr;
    qsizetype FSize = 0;
    qsizetype FCapacity = 0;
    bool FOwned = false;
    size_t FMapped = 0; // bytes of mapped pages FData starts, 0 when not mapped
    TMemData::TRoom* FRoom = nullptr;
};

// How a column keeps its values.
enum class TStore : quint8 {
    U8,      // bits and tinyint
    I16,     // smallint
    I32,     // int
    I64,     // bigint, and narrower integers whose values did not fit their type
    F64,     // float
    F32,     // real
    Days,    // dates: days from 1970-01-01 (int32)
    Ticks,   // date-times: 100-nanosecond ticks from 1970-01-01 (int64)
    Guid,    // TGuidParts
    Decimal, // decimals of up to 18 digits: the value times 10^scale (int64)
    Text,    // UTF-16 in the arena
    Bytes,   // bytes in the arena
};

int ElemSize(TStore Store)
{
    switch (Store) {
    case TStore::U8:
        return 1;
    case TStore::I16:
        return 2;
    case TStore::I32:
    case TStore::Days:
        return 4;
    case TStore::I64:
    case TStore::F64:
    case TStore::Ticks:
    case TStore::Decimal:
        return 8;
    case TStore::F32:
        return 4;
    case TStore::Guid:
        return int(sizeof(TGuidParts));
    case TStore::Text:
    case TStore::Bytes:
        return 0;
    }
    return 0;
}

constexpr qint64 Pow10[] = {1,
                            10,
                            100,
                            1000,
                            10000,
                            100000,
                            1000000,
                            10000000,
                            100000000,
                            1000000000,
                            10000000000,
                            100000000000,
                            1000000000000,
                            10000000000000,
                            100000000000000,
                            1000000000000000,
                            10000000000000000,
                            100000000000000000,
                            1000000000000000000};

// Reads a decimal in the one form DecimalText writes back unchanged: an optional "-" (never before a
// zero value), the integer digits without leading zeros, then "." and exactly Scale digits when Scale > 0.
bool ParseDecimal(QStringView Text, int Scale, qint64& Value)
{
    const QChar* p = Text.data();
    const QChar* end = p + Text.size();
    const bool negative = p != end && *p == u'-';
    if (negative)
        ++p;
    const QChar* digits = p;
    qint64 v = 0;
    while (p != end && p->unicode() >= u'0' && p->unicode() <= u'9') {
        if (p - digits >= 18)
            return false;
        v = v * 10 + (p->unicode() - u'0');
        ++p;
    }
    const qsizetype intDigits = p - digits;
    if (intDigits == 0 || (intDigits > 1 && *digits == u'0'))
        return false;
    // Checked before the fraction is read: more digits than 18 would overflow the integer.
    if (intDigits + Scale > 18)
        return false;
    if (Scale > 0) {
        if (p == end || *p != u'.' || end - p != Scale + 1)
            return false;
        for (++p; p != end; ++p) {
            if (p->unicode() < u'0' || p->unicode() > u'9')
                return false;
            v = v * 10 + (p->unicode() - u'0');
        }
    } else if (p != end) {
        return false;
    }
    if (negative && v == 0)
        return false;
    Value = negative ? -v : v;
    return true;
}

// The number of UTF-16 units of the first Max characters of a text of Size units: Max, one less when that
// would split a surrogate pair.
qsizetype CutAt(const char16_t* Text, qsizetype Size, qsizetype Max)
{
    if (Size <= Max)
        return Size;
    if (Max > 0 && QChar::isHighSurrogate(Text[Max - 1]) && QChar::isLowSurrogate(Text[Max]))
        return Max - 1;
    return Max;
}

} // namespace

struct TMemData::TColumn {
    struct TChunk {
        TPodArray<char> Fixed;      // ElemSize bytes per row
        TPodArray<quint32> Ends;    // end of each row's value in the arena (bounded values)
        TPodArray<qint64> LongEnds; // the same for large objects
        TPodArray<char16_t> Text;
        TPodArray<char> Bytes;
        TPodArray<quint64> Nulls; // one bit per row; empty until the chunk's first NULL
        TPodArray<quint64> Cuts;  // one bit per row; empty until the chunk's first value cut
    };

    TFieldType Type = ftUnknown;
    TStore Store = TStore::Text;
    int Elem = 0;
    bool Long = false;          // offsets in LongEnds
    int Scale = 0;              // digits after the point of decimals, fraction digits of date-times
    bool NumericSource = false; // the source holds the decimals as TNumericParts, not as text
    // The day of the last date or date-time stored: the rows of a result often share their day.
    TDateParts LastDate{0, 0, 0};
    qint64 LastDays = 0;

    qint64 Days(qint16 Year, quint16 Month, quint16 Day)
    {
        if (Day != LastDate.Day || Month != LastDate.Month || Year != LastDate.Year) {
            LastDate = TDateParts{Year, Month, Day};
            LastDays = DaysFromCivil(Year, Month, Day);
        }
        return LastDays;
    }
    // As TimestampToTicks, with the day found once for the rows that share it.
    qint64 Ticks(const TTimestampParts& T)
    {
        return Days(T.Year, T.Month, T.Day) * TicksPerDay +
               (T.Hour * 3600 + T.Minute * 60 + T.Second) * TicksPerSecond + T.Fraction / 100;
    }
    TMemData::TRoom* Room = nullptr; // the copy's room for later chunks
    std::vector<TChunk> Chunks;

    static bool Bit(const TPodArray<quint64>& Bits, qint64 i)
    {
        return Bits.Size() != 0 && (Bits[qsizetype(i >> 6)] >> (i & 63) & 1) != 0;
    }
    static void SetBit(TPodArray<quint64>& Bits, qsizetype i)
    {
        if (Bits.Size() == 0)
            Bits.AppendZeros(NullWords);
        Bits[i >> 6] |= quint64(1) << (i & 63);
    }
    // Clears the bits of rows From and after.
    static void ClearBitsFrom(TPodArray<quint64>& Bits, qsizetype From)
    {
        if (Bits.Size() == 0 || From >= qsizetype(ChunkRows))
            return;
        Bits[From >> 6] &= (quint64(1) << (From & 63)) - 1;
        for (qsizetype w = (From >> 6) + 1; w < Bits.Size(); ++w)
            Bits[w] = 0;
    }

    bool IsNull(qint64 Row) const { return Bit(Chunks[size_t(Row >> ChunkShift)].Nulls, Row & ChunkMask); }
    bool IsCut(qint64 Row) const { return Bit(Chunks[size_t(Row >> ChunkShift)].Cuts, Row & ChunkMask); }

    template <typename T> T Fixed(qint64 Row) const
    {
        T v;
        std::memcpy(&v, Chunks[size_t(Row >> ChunkShift)].Fixed.Data() + size_t(Row & ChunkMask) * sizeof v,
                    sizeof v);
        return v;
    }

    // Where a row's value lies in its chunk's arena.
    std::pair<qint64, qint64> Span(qint64 Row) const
    {
        const TChunk& c = Chunks[size_t(Row >> ChunkShift)];
        const qsizetype i = qsizetype(Row & ChunkMask);
        if (Long)
            return {i == 0 ? 0 : c.LongEnds[i - 1], c.LongEnds[i]};
        return {i == 0 ? 0 : qint64(c.Ends[i - 1]), qint64(c.Ends[i])};
    }

    QStringView TextOf(qint64 Row) const
    {
        const auto [b, e] = Span(Row);
        return QStringView(Chunks[size_t(Row >> ChunkShift)].Text.Data() + b, qsizetype(e - b));
    }

    void PushEnd(TChunk& c, qint64 End)
    {
        if (Long)
            c.LongEnds.Push(End);
        else
            c.Ends.Push(quint32(End));
    }

    template <typename T> void PushFixed(TChunk& c, const T& Value)
    {
        c.Fixed.Append(reinterpret_cast<const char*>(&Value), qsizetype(sizeof Value));
    }

    void StartChunk()
    {
        // The first chunk's arena starts with room for short values; a later chunk's with a little more
        // than the chunk before it used. Later chunks take their room from Room.
        const bool later = !Chunks.empty();
        TMemData::TRoom* room = later ? Room : nullptr;
        const qsizetype text =
            later ? Chunks.back().Text.Size() + Chunks.back().Text.Size() / 16 : ChunkRows * 16;
        const qsizetype bytes = later ? Chunks.back().Bytes.Size() + Chunks.back().Bytes.Size() / 16 : 0;
        TChunk& c = Chunks.emplace_back();
        if (Elem > 0) {
            c.Fixed.Reserve(qsizetype(ChunkRows) * Elem, room);
        } else {
            if (Long)
                c.LongEnds.Reserve(qsizetype(ChunkRows), room);
            else
                c.Ends.Reserve(qsizetype(ChunkRows), room);
            if (Store == TStore::Text)
                c.Text.Reserve(text, room);
            else
                c.Bytes.Reserve(bytes, room);
        }
    }

    void SetNull(TChunk& c, qsizetype i) { SetBit(c.Nulls, i); }
    void SetCut(TChunk& c, qsizetype i) { SetBit(c.Cuts, i); }

    // Back to Rows rows in the last chunk (a failed append, rows stored but not counted).
    void Truncate(qsizetype Rows)
    {
        TChunk& c = Chunks.back();
        if (Elem > 0) {
            c.Fixed.Truncate(Rows * Elem);
        } else {
            const qint64 end = Rows == 0 ? 0 : (Long ? c.LongEnds[Rows - 1] : qint64(c.Ends[Rows - 1]));
            c.LongEnds.Truncate(Rows);
            c.Ends.Truncate(Rows);
            c.Text.Truncate(qsizetype(end));
            c.Bytes.Truncate(qsizetype(end));
        }
        ClearBitsFrom(c.Nulls, Rows);
        ClearBitsFrom(c.Cuts, Rows);
    }

    // Stores Value in row Rows of the last chunk of an integer column, widening the column to 64 bits
    // when the value does not fit its type.
    void PushInteger(TChunk& c, qint64 Value, qint64 StoredRows)
    {
        switch (Store) {
        case TStore::U8:
            if (Value >= 0 && Value <= 255)
                return PushFixed(c, quint8(Value));
            break;
        case TStore::I16:
            if (Value >= SHRT_MIN && Value <= SHRT_MAX)
                return PushFixed(c, qint16(Value));
            break;
        case TStore::I32:
            if (Value >= INT_MIN && Value <= INT_MAX)
                return PushFixed(c, qint32(Value));
            break;
        default:
            return PushFixed(c, Value);
        }
        Widen(StoredRows);
        PushFixed(Chunks.back(), Value);
    }

    void Widen(qint64 StoredRows)
    {
        const TStore from = Store;
        for (size_t n = 0; n < Chunks.size(); ++n) {
            const qint64 first = qint64(n) << ChunkShift;
            const qint64 rows = std::min(ChunkRows, StoredRows - first);
            TPodArray<char> wide;
            wide.Reserve(qsizetype(ChunkRows) * 8, n > 0 ? Room : nullptr);
            for (qint64 r = first; r < first + rows; ++r) {
                const qint64 v = from == TStore::U8    ? qint64(Fixed<quint8>(r))
                                 : from == TStore::I16 ? qint64(Fixed<qint16>(r))
                                                       : qint64(Fixed<qint32>(r));
                wide.Append(reinterpret_cast<const char*>(&v), 8);
            }
            Chunks[n].Fixed = std::move(wide);
        }
        Store = TStore::I64;
        Elem = 8;
    }

    // A column of bounded values meets a longer one (its source holds more than the type allows): from
    // now on its offsets are 64-bit, as a chunk of long values may outgrow 32 bits.
    void ToLongEnds()
    {
        for (size_t n = 0; n < Chunks.size(); ++n) {
            TChunk& c = Chunks[n];
            c.LongEnds.Reserve(qsizetype(ChunkRows), n > 0 ? Room : nullptr);
            for (qsizetype r = 0; r < c.Ends.Size(); ++r)
                c.LongEnds.Push(c.Ends[r]);
            c.Ends = TPodArray<quint32>();
        }
        Long = true;
    }

    // A decimal column meets a text it cannot hold as an integer: from now on it keeps exact texts.
    void DecimalsToText(qint64 StoredRows)
    {
        std::vector<TChunk> texts(Chunks.size());
        for (size_t n = 0; n < Chunks.size(); ++n) {
            const qint64 first = qint64(n) << ChunkShift;
            const qint64 rows = std::min(ChunkRows, StoredRows - first);
            TChunk& t = texts[n];
            t.Ends.Reserve(qsizetype(ChunkRows), n > 0 ? Room : nullptr);
            t.Text.Reserve(0, n > 0 ? Room : nullptr);
            for (qint64 r = first; r < first + rows; ++r) {
                if (!IsNull(r)) {
                    const QString s = DecimalText(Fixed<qint64>(r), Scale);
                    t.Text.Append(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
                }
                t.Ends.Push(quint32(t.Text.Size()));
            }
            t.Nulls = std::move(Chunks[n].Nulls);
        }
        Chunks = std::move(texts);
        Store = TStore::Text;
        Elem = 0;
    }

    QString AsString(qint64 Row) const
    {
        switch (Store) {
        case TStore::U8:
            if (Type == ftBoolean)
                return BooleanText(Fixed<quint8>(Row) != 0);
            return QString::number(Fixed<quint8>(Row));
        case TStore::I16:
            return QString::number(Fixed<qint16>(Row));
        case TStore::I32:
            return QString::number(Fixed<qint32>(Row));
        case TStore::I64:
            return QString::number(Fixed<qint64>(Row));
        case TStore::F64:
            return FloatText(Fixed<double>(Row));
        case TStore::F32:
            return SingleText(Fixed<float>(Row));
        case TStore::Days:
            return DateText(CivilFromDays(Fixed<qint32>(Row)));
        case TStore::Ticks:
            return TimestampText(TicksToTimestamp(Fixed<qint64>(Row)), Scale);
        case TStore::Guid:
            return GuidText(Fixed<TGuidParts>(Row));
        case TStore::Decimal:
            return DecimalText(Fixed<qint64>(Row), Scale);
        case TStore::Text:
            return TextOf(Row).toString();
        case TStore::Bytes: {
            const auto [b, e] = Span(Row);
            return BytesText(Chunks[size_t(Row >> ChunkShift)].Bytes.Data() + b, qsizetype(e - b));
        }
        }
        return QString();
    }
};

TMemData::TMemData() = default;
TMemData::~TMemData() = default;

const TFieldDef& TMemData::FieldDef(int Field) const
{
    KV_ASSERT(Field >= 0 && Field < FieldCount(), QStringLiteral("Field index %1 out of range").arg(Field));
    return FFields[size_t(Field)];
}

bool TMemData::IsBlob(int Field) const
{
    return IsBlobType(FieldDef(Field).DataType);
}

int TMemData::FindField(const QString& Name) const
{
    for (size_t i = 0; i < FFields.size(); ++i) {
        if (FFields[i].Name.compare(Name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void TMemData::CheckCell(int Row, int Field) const
{
    KV_ASSERT(Row >= 0 && Row < FCount && Field >= 0 && Field < FieldCount(),
              QStringLiteral("Cell %1, %2 out of range").arg(QString::number(Row), QString::number(Field)));
}

bool TMemData::IsNull(int Row, int Field) const
{
    CheckCell(Row, Field);
    return FColumns[size_t(Field)]->IsNull(Row);
}

bool TMemData::IsCut(int Row, int Field) const
{
    CheckCell(Row, Field);
    return FColumns[size_t(Field)]->IsCut(Row);
}

qint64 TMemData::KeptBytes(int Row, int Field) const
{
    CheckCell(Row, Field);
    const TColumn& c = *FColumns[size_t(Field)];
    if (c.IsNull(Row))
        return 0;
    if (c.Elem > 0)
        return c.Elem;
    const auto [b, e] = c.Span(Row);
    return (e - b) * (c.Store == TStore::Text ? 2 : 1);
}

QString TMemData::AsString(int Row, int Field) const
{
    CheckCell(Row, Field);
    const TColumn& c = *FColumns[size_t(Field)];
    return c.IsNull(Row) ? QString() : c.AsString(Row);
}

QString TMemData::DisplayText(int Row, int Field, int MaxChars) const
{
    CheckCell(Row, Field);
    const TColumn& c = *FColumns[size_t(Field)];
    if (c.IsNull(Row) || MaxChars <= 0)
        return QString();
    QString text;
    if (c.Store == TStore::Text) {
        const QStringView v = c.TextOf(Row);
        return v.left(CutAt(reinterpret_cast<const char16_t*>(v.utf16()), v.size(), MaxChars)).toString();
    }
    if (c.Store == TStore::Bytes) {
        // Only the bytes that show: "0x" and two digits each.
        const auto [b, e] = c.Span(Row);
        const qsizetype bytes = std::min<qsizetype>(qsizetype(e - b), MaxChars / 2);
        text = BytesText(c.Chunks[size_t(Row >> ChunkShift)].Bytes.Data() + b, bytes);
    } else {
        text = c.AsString(Row);
    }
    if (text.size() > MaxChars)
        text.truncate(CutAt(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), MaxChars));
    return text;
}

void TMemData::Close()
{
    FColumns.clear();
    FRoom.reset();
    FFields.clear();
    FCount = 0;
    FActive = false;
}

void TMemData::Open(const TDataSet& Src)
{
    Close();
    FRoom = std::make_unique<TRoom>();
    for (int i = 0; i < Src.FieldCount(); ++i) {
        TFieldDef def = Src.Fields(i).Def();
        auto c = std::make_unique<TColumn>();
        c->Type = def.DataType;
        c->Scale = def.Scale;
        c->NumericSource = Src.CellFormat(i) == TCellFormat::Numeric;
        c->Room = FRoom.get();
        switch (def.DataType) {
        case ftBoolean:
        case ftByte:
            c->Store = TStore::U8;
            break;
        case ftSmallint:
            c->Store = TStore::I16;
            break;
        case ftInteger:
            c->Store = TStore::I32;
            break;
        case ftLargeint:
            c->Store = TStore::I64;
            break;
        case ftFloat:
            c->Store = TStore::F64;
            break;
        case ftSingle:
            c->Store = TStore::F32;
            break;
        case ftDate:
            c->Store = TStore::Days;
            break;
        case ftDateTime:
            c->Store = TStore::Ticks;
            break;
        case ftGuid:
            c->Store = TStore::Guid;
            break;
        case ftFMTBcd:
            c->Store =
                def.Precision > 0 && def.Precision <= 18 && def.Scale >= 0 && def.Scale <= def.Precision
                    ? TStore::Decimal
                    : TStore::Text;
            break;
        case ftBytes:
        case ftVarBytes:
        case ftBlob:
            c->Store = TStore::Bytes;
            break;
        default:
            c->Store = TStore::Text;
            break;
        }
        // Large objects may pass 4 GiB in a chunk; bounded values (at most MaxBoundedValue each) never do.
        c->Long = IsBlobType(def.DataType) || def.DataType == ftUnknown;
        c->Elem = ElemSize(c->Store);
        FColumns.push_back(std::move(c));
        FFields.push_back(std::move(def));
    }
    FActive = true;
}

namespace {

// The common cases of StageRows, a column of a block at a time with the source's arrays and the
// column's room held in locals: stores the values of rows 0, 1, ... of Cells while each needs nothing
// but the column's plain form (no widening, no decimal kept as text, no text longer than a bounded
// type holds), and answers how many it stored. StageRows stores the rest one by one.
template <typename T, typename TConvert>
qsizetype StageFixed(TMemData::TColumn& Col, const TCellArray& Cells, qsizetype First, qsizetype Rows,
                     TConvert Convert)
{
    TMemData::TColumn::TChunk& ch = Col.Chunks.back();
    char* const out = ch.Fixed.Room(Rows * qsizetype(sizeof(T)));
    qsizetype k = 0;
    for (; k < Rows; ++k) {
        const TCell cell{Cells.Data + Cells.Stride * k, Cells.Length[k]};
        T v{};
        if (cell.IsNull())
            Col.SetNull(ch, First + k);
        else if (!Convert(cell, v))
            break;
        std::memcpy(out + size_t(k) * sizeof(T), &v, sizeof(T));
    }
    ch.Fixed.Added(k * qsizetype(sizeof(T)));
    return k;
}

qsizetype StageText(TMemData::TColumn& Col, const TCellArray& Cells, qsizetype First, qsizetype Rows)
{
    TMemData::TColumn::TChunk& ch = Col.Chunks.back();
    quint32* const ends = ch.Ends.Room(Rows);
    qsizetype k = 0;
    for (; k < Rows; ++k) {
        const TCell cell{Cells.Data + Cells.Stride * k, Cells.Length[k]};
        if (cell.IsNull()) {
            Col.SetNull(ch, First + k);
        } else {
            const qsizetype n = qsizetype(cell.Length / 2);
            if (n > MaxBoundedValue)
                break;
            ch.Text.Append(reinterpret_cast<const char16_t*>(cell.Data), n);
        }
        ends[k] = quint32(ch.Text.Size());
    }
    ch.Ends.Added(k);
    return k;
}

qsizetype StagePlain(TMemData::TColumn& Col, const TCellArray& Cells, qsizetype First, qsizetype Rows)
{
    switch (Col.Store) {
    case TStore::I32:
        return StageFixed<qint32>(Col, Cells, First, Rows, [](const TCell& c, qint32& v) {
            const qint64 value = c.Load<qint64>();
            v = qint32(value);
            return value >= INT_MIN && value <= INT_MAX;
        });
    case TStore::I64:
        return StageFixed<qint64>(Col, Cells, First, Rows, [](const TCell& c, qint64& v) {
            v = c.Load<qint64>();
            return true;
        });
    case TStore::F64:
        return StageFixed<double>(Col, Cells, First, Rows, [](const TCell& c, double& v) {
            v = c.Load<double>();
            return true;
        });
    case TStore::Ticks:
        return StageFixed<qint64>(Col, Cells, First, Rows, [&Col](const TCell& c, qint64& v) {
            v = Col.Ticks(c.Load<TTimestampParts>());
            return true;
        });
    case TStore::Decimal:
        if (!Col.NumericSource)
            return 0;
        return StageFixed<qint64>(Col, Cells, First, Rows, [&Col](const TCell& c, qint64& v) {
            return NumericToScaled(c.Load<TNumericParts>(), Col.Scale, v);
        });
    case TStore::Text:
        return Col.Long || Col.NumericSource ? 0 : StageText(Col, Cells, First, Rows);
    default:
        return 0;
    }
}

} // namespace

void TMemData::AppendRow(const TDataSet& Src)
{
    StageRows(Src, 1);
    CommitRow();
}

qsizetype TMemData::StageRows(const TDataSet& Src, qsizetype Rows)
{
    KV_ASSERT(FActive && Src.FieldCount() == FieldCount() && Rows >= 1,
              QStringLiteral("The row does not fit the copy"));
    if (FCount == INT_MAX)
        throw Exception(QStringLiteral("The copy cannot hold more rows."));
    const qsizetype first = qsizetype(FCount & ChunkMask);
    Rows = std::min({Rows, qsizetype(ChunkRows) - first, qsizetype(INT_MAX - FCount)});
    try {
        if (first == 0) {
            for (auto& c : FColumns)
                c->StartChunk();
            FRoom->MakePagesAhead();
        }
        for (size_t done = 0; done < FColumns.size(); ++done) {
            TColumn& col = *FColumns[done];
            for (qsizetype k = StagePlain(col, Src.CellsAhead(int(done)), first, Rows); k < Rows; ++k) {
                const qsizetype i = first + k;
                const qint64 stored = FCount + k;
                TColumn::TChunk* ch = &col.Chunks.back();
                const TCell cell = Src.Cell(int(done), k);
                if (cell.IsNull()) {
                    col.SetNull(*ch, i);
                    if (col.Elem > 0)
                        ch->Fixed.AppendZeros(col.Elem);
                    else
                        col.PushEnd(*ch, col.Store == TStore::Text ? ch->Text.Size() : ch->Bytes.Size());
                    continue;
                }
                switch (col.Store) {
                case TStore::U8:
                case TStore::I16:
                case TStore::I32:
                case TStore::I64:
                    col.PushInteger(
                        *ch, col.Type == ftBoolean ? qint64(cell.Load<quint8>() != 0) : cell.Load<qint64>(),
                        stored);
                    break;
                case TStore::F64:
                    col.PushFixed(*ch, cell.Load<double>());
                    break;
                case TStore::F32:
                    col.PushFixed(*ch, cell.Load<float>());
                    break;
                case TStore::Days: {
                    const auto d = cell.Load<TDateParts>();
                    col.PushFixed(*ch, qint32(col.Days(d.Year, d.Month, d.Day)));
                    break;
                }
                case TStore::Ticks:
                    col.PushFixed(*ch, col.Ticks(cell.Load<TTimestampParts>()));
                    break;
                case TStore::Guid:
                    col.PushFixed(*ch, cell.Load<TGuidParts>());
                    break;
                case TStore::Decimal: {
                    qint64 v = 0;
                    if (col.NumericSource ? NumericToScaled(cell.Load<TNumericParts>(), col.Scale, v)
                                          : ParseDecimal(cell.Text(), col.Scale, v)) {
                        col.PushFixed(*ch, v);
                        break;
                    }
                    col.DecimalsToText(stored);
                    ch = &col.Chunks.back();
                    [[fallthrough]];
                }
                case TStore::Text: {
                    QString made; // the text of a decimal the source holds as a number
                    if (col.NumericSource)
                        made = NumericText(cell.Load<TNumericParts>());
                    const QStringView text = col.NumericSource ? QStringView(made) : cell.Text();
                    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
                    qsizetype n = text.size();
                    if (n > MaxValueUnits) {
                        n = CutAt(units, n, MaxValueUnits);
                        col.SetCut(*ch, i);
                    }
                    if (!col.Long && n > MaxBoundedValue)
                        col.ToLongEnds();
                    ch->Text.Append(units, n);
                    col.PushEnd(*ch, ch->Text.Size());
                    break;
                }
                case TStore::Bytes: {
                    qsizetype n = qsizetype(cell.Length);
                    if (n > MaxValueBytes) {
                        n = qsizetype(MaxValueBytes);
                        col.SetCut(*ch, i);
                    }
                    if (!col.Long && n > MaxBoundedValue)
                        col.ToLongEnds();
                    ch->Bytes.Append(cell.Data, n);
                    col.PushEnd(*ch, ch->Bytes.Size());
                    break;
                }
                }
            }
        }
    } catch (...) {
        // Back to the rows counted before: every column as long as the others.
        DropStaged();
        throw;
    }
    return Rows;
}

void TMemData::DropStaged() noexcept
{
    const qsizetype i = qsizetype(FCount & ChunkMask);
    const size_t chunks = size_t(FCount >> ChunkShift) + 1;
    for (auto& c : FColumns) {
        if (c->Chunks.size() != chunks)
            continue;
        c->Truncate(i);
        if (i == 0)
            c->Chunks.pop_back();
    }
}

void CopyToMemData(TMemData& Ds, TDataSet* Src, const TCopyProgressEvent& ProgressEvent)
{
    if (Src == nullptr)
        return;
    if (Src->FieldCount() == 0) {
        Ds.Close();
        return;
    }
    Ds.Open(*Src);
    // The rows of a block are stored column by column, then counted and reported one by one with the
    // source on each; rows stored but not yet counted are dropped however the copy ends.
    struct TDropStaged {
        TMemData& Ds;
        ~TDropStaged() { Ds.DropStaged(); }
    } drop{Ds};
    int recNo = 0;
    try {
        while (!Src->Eof()) {
            Src->ReadRow();
            const qsizetype staged = Ds.StageRows(*Src, Src->RowsAhead());
            for (qsizetype k = 0; k < staged; ++k) {
                Ds.CommitRow();
                if (ProgressEvent) {
                    bool cancel = false;
                    ProgressEvent(Ds, *Src, ++recNo, cancel);
                    if (cancel)
                        throw EProgressCancel();
                }
                Src->Next();
            }
        }
    } catch (const EProgressCancel&) {
        // The rows stored so far stay.
    }
}
