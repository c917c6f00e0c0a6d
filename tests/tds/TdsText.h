// Text conversions the wire needs: UTF-8 (how SQLite and the API keep text) to and from UTF-16LE (nchar
// types, names, messages) and Windows-1252 (char types under the server's default collation).
#pragma once

#include <string>
#include <string_view>

namespace kelvaro::tds {

// Invalid UTF-8 and unpaired surrogates become U+FFFD; nothing is ever dropped silently.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Characters Windows-1252 cannot hold become '?', as SQL Server does when it stores them in varchar.
std::string Utf8ToCp1252(std::string_view s);
std::string Cp1252ToUtf8(std::string_view s);

std::string ToLower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);

} // namespace kelvaro::tds
