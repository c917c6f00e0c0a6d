#pragma once
// The baseline of the fetch benchmark: a plain ODBC fetch loop over bound column arrays, as a program
// written directly against the driver would read a result, with nothing of Kelvaro in between.

#include <QString>
#include <cstdint>

// What a reading saw, so two readings of the same result can be compared.
struct TFetchTotals {
    int64_t Rows = 0;
    int64_t Nulls = 0;
    int64_t IntegerSum = 0; // integer and bit columns, wrapping
    int64_t TextUnits = 0;  // UTF-16 units of text and decimal columns
    int64_t Bytes = 0;      // bytes of binary columns
    bool operator==(const TFetchTotals&) const = default;
};

// Connects, runs Sql and reads every row with arrays of ArraySize rows. Columns must have a bounded size
// (no "max" types, text, ntext, image or xml). Raises std::runtime_error with the driver's message.
TFetchTotals RawOdbcFetch(const QString& ConnectString, const QString& Sql, int ArraySize = 1024);
