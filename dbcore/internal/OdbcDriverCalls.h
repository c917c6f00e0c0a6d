#pragma once
// Reading a batch on past its failed first statement, through the driver's own functions.
//
// When SQLExecDirect returns SQL_ERROR, unixODBC puts the statement back into its allocated state: from
// there its SQLMoreResults answers SQL_NO_DATA without asking the driver, and its row functions refuse.
// The driver (FreeTDS) still holds the rest of the batch on its statement, and freeing the statement
// makes it send a cancel, which stops whatever part of the batch the server has not run yet. So when the
// first statement of a batch fails, the rest is read through the driver's own functions on the driver's
// own statement handle: ODBC hands out that handle (SQLGetInfo with SQL_DRIVER_HSTMT), and the functions
// are looked up in the driver library that the driver manager has already loaded for the connection.
// Only the reads go that way; the statement is still freed through the driver manager, which frees the
// driver's handle with its own.

#include "OdbcHandles.h"

#include <memory>

class TOdbcDriverLibrary {
public:
    // The driver library of the open connection, with the statement functions the data set calls; null
    // where it cannot be told for certain (no library loaded under the driver's name, or two), or it lacks
    // one of the functions.
    static std::shared_ptr<const TOdbcDriverLibrary> Of(SQLHDBC Connection);
    ~TOdbcDriverLibrary();
    TOdbcDriverLibrary(const TOdbcDriverLibrary&) = delete;
    TOdbcDriverLibrary& operator=(const TOdbcDriverLibrary&) = delete;

    const TOdbcStatementCalls& Calls() const { return FCalls; }

private:
    TOdbcDriverLibrary() = default;

    void* FLibrary = nullptr; // a reference of our own, so the functions stay loaded while they are used
    TOdbcStatementCalls FCalls{};
};
