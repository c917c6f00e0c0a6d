/*
 * Finds the driver library that the driver manager has loaded for a connection and takes the
 * driver's own statement functions from it, so that a statement can switch to them after its
 * batch's first statement fails. Of reads the driver's file name with SQLGetInfo and scans the
 * loaded objects through CollectNamed. It goes on only if exactly one object matches, takes its
 * own reference to it, and uses Resolve to accept each function only from that object.
 * KeepStartError then swaps the statement's call table and handle for the driver's.
 */
#include "OdbcDriverCalls.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

namespace {

// The loaded objects whose file is named Name (or Name with a version after it: "libtdsodbc.so.0").
struct TLoadedObjects {
    std::string Name;
    std::vector<std::string> Paths;
};

// Called by dl_iterate_phdr for each loaded object; returning 0 keeps the scan going. With Name
// "libtdsodbc.so", the file "libtdsodbc.so.0" matches but "libtdsodbc.so2" does not.
int CollectNamed(dl_phdr_info* Info, size_t, void* Data)
{
    auto* found = static_cast<TLoadedObjects*>(Data);
    const char* path = Info->dlpi_name;
    // The main program reports an empty name and is skipped.
    if (!path || !*path)
        return 0;
    const char* slash = std::strrchr(path, '/');
    const char* file = slash ? slash + 1 : path;
    const size_t n = found->Name.size();
    if (std::strncmp(file, found->Name.c_str(), n) == 0 && (file[n] == '\0' || file[n] == '.'))
        found->Paths.emplace_back(path);
    return 0;
}

// Looks Name up in Library and takes it only where Object itself defines it, not a library it uses.
template <class F> bool Resolve(void* Library, const link_map* Object, const char* Name, F& Function)
{
    void* symbol = dlsym(Library, Name);
    if (!symbol)
        return false;
    Dl_info info;
    link_map* owner = nullptr;
    // The link map of the object that holds the symbol must be Object itself; a symbol that dlsym
    // found through one of its dependencies is refused.
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != Object)
        return false;
    Function = reinterpret_cast<F>(symbol);
    return true;
}

} // namespace

std::shared_ptr<const TOdbcDriverLibrary> TOdbcDriverLibrary::Of(SQLHDBC Connection)
{
    // The driver names its own file ("libtdsodbc.so"); the driver manager loaded it from a folder of its
    // configuration, which the list of loaded objects tells.
    char name[512] = {};
    SQLSMALLINT length = 0;
    if (!OdbcSucceeded(SQLGetInfo(Connection, SQL_DRIVER_NAME, name, SQLSMALLINT(sizeof name), &length)) ||
        !name[0])
        return nullptr;
    const char* slash = std::strrchr(name, '/');
    TLoadedObjects found;
    found.Name = slash ? slash + 1 : name;
    if (found.Name.empty())
        return nullptr;
    dl_iterate_phdr(&CollectNamed, &found);
    // With no match or several, the right library cannot be told, so null is returned.
    if (found.Paths.size() != 1)
        return nullptr;

    std::shared_ptr<TOdbcDriverLibrary> driver(new TOdbcDriverLibrary());
    // RTLD_NOLOAD only adds a reference to an object that is already loaded and never loads one;
    // the destructor drops that reference.
    driver->FLibrary = dlopen(found.Paths.front().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!driver->FLibrary)
        return nullptr;
    link_map* object = nullptr;
    if (dlinfo(driver->FLibrary, RTLD_DI_LINKMAP, &object) != 0 || !object)
        return nullptr;
    TOdbcStatementCalls& c = driver->FCalls;
    // The && chain stops at the first function that is missing, and any missing function makes the
    // whole result null.
    const bool complete = Resolve(driver->FLibrary, object, "SQLNumResultCols", c.NumResultCols) &&
                          Resolve(driver->FLibrary, object, "SQLMoreResults", c.MoreResults) &&
                          Resolve(driver->FLibrary, object, "SQLDescribeColW", c.DescribeColW) &&
                          Resolve(driver->FLibrary, object, "SQLColAttributeW", c.ColAttributeW) &&
                          Resolve(driver->FLibrary, object, "SQLSetStmtAttr", c.SetStmtAttr) &&
                          Resolve(driver->FLibrary, object, "SQLGetStmtAttr", c.GetStmtAttr) &&
                          Resolve(driver->FLibrary, object, "SQLBindCol", c.BindCol) &&
                          Resolve(driver->FLibrary, object, "SQLFetch", c.Fetch) &&
                          Resolve(driver->FLibrary, object, "SQLGetData", c.GetData) &&
                          Resolve(driver->FLibrary, object, "SQLGetDiagRecW", c.GetDiagRecW) &&
                          Resolve(driver->FLibrary, object, "SQLGetDiagFieldW", c.GetDiagFieldW) &&
                          Resolve(driver->FLibrary, object, "SQLFreeStmt", c.FreeStmt);
    if (!complete)
        return nullptr;
    return driver;
}

TOdbcDriverLibrary::~TOdbcDriverLibrary()
{
    if (FLibrary)
        dlclose(FLibrary);
}

void TOdbcStatement::KeepStartError(EDatabaseError StartError)
{
    // The error is kept even when the switch below does not happen, in which case reads go on
    // through the driver manager.
    FStartError = std::move(StartError);
    // A set FDriver means the statement has already switched.
    if (FHandle == SQL_NULL_HSTMT || FDriver)
        return;
    std::shared_ptr<const TOdbcDriverLibrary> driver = TOdbcDriverLibrary::Of(FConnection);
    if (!driver)
        return;
    // In: the driver manager's statement handle; out: the driver's.
    SQLHSTMT own = FHandle;
    if (!OdbcSucceeded(SQLGetInfo(FConnection, SQL_DRIVER_HSTMT, &own, SQLSMALLINT(sizeof own), nullptr)) ||
        own == SQL_NULL_HSTMT)
        return;
    // These fields are set only after every step has succeeded, so a failure leaves FCalls and
    // FCallHandle unchanged.
    FDriver = std::move(driver);
    FCalls = &FDriver->Calls();
    FCallHandle = own;
}
