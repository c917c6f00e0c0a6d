#pragma once
// Scrambling of the passwords kept in the server list. A running-key byte XOR whose key is chained on
// the scrambled bytes: it hides a password from a glance at the file, it does not protect it. The
// routines work on bytes only; callers convert the password to 8-bit text (WideToAnsi) first and the
// unscrambled bytes back (AnsiToWide). The stored form must never change: existing server lists hold it.

#include "AnsiText.h"

// The constants the connection properties pass to both routines.
inline constexpr int PasswordScrambleKey = 518207;
inline constexpr int PasswordScrambleMultiplier = 280914773;
inline constexpr int PasswordScrambleAddend = 1402688;

// Result is cleared and rebuilt; it always has as many bytes as Source. Source and Result may be the
// same object.
void ScrambleText(const AnsiString& Source, int Key, int Multiplier, AnsiString& Result, int Addend);
void UnscrambleText(const AnsiString& Source, int Key, int Multiplier, AnsiString& Result, int Addend);
