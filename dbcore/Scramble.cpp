#include "Scramble.h"

#include <cstdint>

namespace {

// Both directions walk the same key sequence because the key always advances by the scrambled byte:
// the one just produced when scrambling, the one just read when unscrambling.
AnsiString Transform(const AnsiString& Source, int Key, int Multiplier, int Addend, bool Scrambling)
{
    // The key arithmetic wraps modulo 2^32, so it runs on unsigned values.
    uint32_t k = static_cast<uint32_t>(Key);
    const uint32_t m = static_cast<uint32_t>(Multiplier);
    const uint32_t a = static_cast<uint32_t>(Addend);
    AnsiString out(Source.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < Source.size(); ++i) {
        const uint8_t s = static_cast<uint8_t>(Source[i]);
        const uint8_t o = s ^ static_cast<uint8_t>((k >> 8) & 0xFF);
        out[i] = static_cast<char>(o);
        const uint8_t scrambled = Scrambling ? o : s;
        k = (k + scrambled) * m + a;
    }
    return out;
}

} // namespace

void ScrambleText(const AnsiString& Source, int Key, int Multiplier, AnsiString& Result, int Addend)
{
    Result = Transform(Source, Key, Multiplier, Addend, true);
}

void UnscrambleText(const AnsiString& Source, int Key, int Multiplier, AnsiString& Result, int Addend)
{
    Result = Transform(Source, Key, Multiplier, Addend, false);
}
