// The row generator: parses "GENERATE n ROWS (name type, ...) [DISCONNECT AFTER m]" and writes generated
// rows straight into the TDS stream (values as documented at GeneratedRows in TdsServer.h).
#pragma once

#include "TdsServer.h"

#include <optional>
#include <string>

namespace kelvaro::tds {

// Empty when the statement is not a GENERATE statement; throws SqlError (102) when it is one but malformed.
std::optional<GeneratedRows> ParseGenerate(const std::string& statement);

// Writes the ROW token of row `row` (1-based).
void WriteGeneratedRow(Writer& w, const std::vector<Column>& columns, int64_t row);

} // namespace kelvaro::tds
