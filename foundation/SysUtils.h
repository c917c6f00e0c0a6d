#pragma once
// Number parsing shared by the XML value forms, the settings store, rectangles and the property layer.
// The accepted form: optional leading blanks, an optional sign, then decimal digits, or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; nothing may follow. The value must fit the target type.

#include <QString>
#include <cstdint>

bool TryStrToInt(const QString& s, int& value);
bool TryStrToInt64(const QString& s, int64_t& value);
int StrToIntDef(const QString& s, int def);
