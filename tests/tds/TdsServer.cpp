/*
 * Runs the TDS test server: a listener with an accept thread that starts one thread per
 * connection, plus the configuration that sessions read back through Impl's lookups under
 * configMutex. Start binds the socket and makes a wake pipe; AcceptLoop waits on both, reaps
 * finished sessions and hands each new socket to a Session owned by a Slot in the sessions list
 * under sessionsMutex. Stop wakes the accept thread through the pipe, shuts every session down and
 * joins all threads. DataTypeInfo builds the ODBC type catalogue from a constant table.
 */
#include "TdsServer.h"

#include "TdsDdl.h"
#include "TdsServerImpl.h"
#include "TdsSession.h"
#include "TdsSql.h"
#include "TdsText.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvaro::tds {

// master is entered first, so databaseNames[0] is always master; firstDatabase stays empty until
// AddDatabase adds another database.
TdsServer::Impl::Impl()
{
    databases.emplace("master", std::make_unique<Database>("master"));
    databaseNames.push_back("master");
}

// Keys are stored lower-cased, so the lookup ignores case. The raw pointer stays valid until
// RemoveDatabase erases the entry, and that is refused while the server listens.
Database* TdsServer::Impl::FindDatabase(const std::string& name)
{
    std::lock_guard lock(configMutex);
    auto it = databases.find(ToLower(name));
    return it == databases.end() ? nullptr : it->second.get();
}

// The first login added that matches wins, so a duplicate login added later is never found. A copy
// is returned with the default database filled in: its own, else the first database added, else
// master.
std::optional<UserEntry> TdsServer::Impl::FindUser(const std::string& login)
{
    std::lock_guard lock(configMutex);
    for (const auto& u : users) {
        if (!EqualsNoCase(u.login, login))
            continue;
        UserEntry e = u;
        if (e.defaultDatabase.empty())
            e.defaultDatabase = firstDatabase.empty() ? "master" : firstDatabase;
        return e;
    }
    return std::nullopt;
}

// Returns a copy of the list so the caller can go through it without holding configMutex; the
// shared pointers keep every entry alive during that walk.
std::vector<std::shared_ptr<const HandlerEntry>> TdsServer::Impl::Handlers()
{
    std::lock_guard lock(configMutex);
    return handlers;
}

// Patterns are stored lower-cased by AddFault, so lowering the text gives a case-insensitive
// match; an empty pattern matches every request. The first matching rule in the order added wins.
std::optional<FaultRule> TdsServer::Impl::TakeFault(const std::string& text)
{
    std::lock_guard lock(configMutex);
    if (faults.empty())
        return std::nullopt;
    const std::string lower = ToLower(text);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (lower.find(it->text) == std::string::npos)
            continue;
        // The copy is taken before the count is lowered. With remaining 2, the first match returns
        // 2 and leaves 1; the second returns 1, reaches 0 and erases the entry. A rule at -1 is
        // never lowered.
        FaultRule r = it->rule;
        if (it->rule.remaining > 0 && --it->rule.remaining == 0)
            faults.erase(it);
        return r;
    }
    return std::nullopt;
}

// A slot is marked finished only as the last step of its thread, so the join here returns almost
// at once.
void TdsServer::Impl::ReapFinished()
{
    std::lock_guard lock(sessionsMutex);
    for (auto it = sessions.begin(); it != sessions.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void TdsServer::Impl::AcceptLoop()
{
    while (true) {
        // The one-second timeout lets finished sessions be reaped even when no connection arrives.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            return;
        // Any data on the wake pipe means Stop was called. The byte is never read, so the pipe is
        // recreated by the next Start.
        if (fds[1].revents)
            return;
        ReapFinished();
        if (!(fds[0].revents & POLLIN))
            continue;
        // A failed accept is skipped so that one bad connection does not end the listener.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // TCP_NODELAY sends small TDS packets without waiting to batch them.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that stops reading cannot hold a session thread for ever.
        timeval sendTimeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        auto slot = std::make_unique<Slot>();
        slot->session = std::make_unique<Session>(*this, fd, nextSpid++);
        // The thread gets a raw pointer because the Slot is owned by the sessions list and stays
        // there until ReapFinished or Stop has joined the thread.
        Slot* raw = slot.get();
        // The thread starts and is pushed while the lock is held, so ReapFinished cannot look for
        // it in between, even if it finishes at once.
        std::lock_guard lock(sessionsMutex);
        // Counted before the thread starts, so ActiveConnections includes the connection at once;
        // the thread lowers the count before it sets finished.
        ++active;
        raw->thread = std::thread([this, raw] {
            raw->session->Run();
            raw->session->Shutdown();
            --active;
            raw->finished = true;
        });
        sessions.push_back(std::move(slot));
    }
}

TdsServer::TdsServer() : d(std::make_unique<Impl>()) {}

// Stop returns at once when the server is not running.
TdsServer::~TdsServer()
{
    Stop();
}

void TdsServer::AddUser(const std::string& login, const std::string& password,
                        const std::string& defaultDatabase)
{
    std::lock_guard lock(d->configMutex);
    // No duplicate check; FindUser returns the first of equal logins.
    d->users.push_back({login, password, defaultDatabase});
}

void TdsServer::AddDatabase(const std::string& name)
{
    std::lock_guard lock(d->configMutex);
    const std::string key = ToLower(name);
    // A name differing only in case is a duplicate and is ignored. For example,
    // AddDatabase("Shop") followed by AddDatabase("shop") leaves one database, listed as "Shop".
    if (d->databases.count(key))
        return;
    d->databases.emplace(key, std::make_unique<Database>(name));
    d->databaseNames.push_back(name);
    if (d->firstDatabase.empty())
        d->firstDatabase = name;
}

void TdsServer::RemoveDatabase(const std::string& name)
{
    // A running server's sessions may be in it.
    if (d->listenFd >= 0)
        throw std::logic_error("a database is removed only while the TDS test server is stopped");
    std::lock_guard lock(d->configMutex);
    const std::string key = ToLower(name);
    // master and unknown names are ignored.
    if (key == "master" || !d->databases.erase(key))
        return;
    std::erase_if(d->databaseNames, [&](const std::string& n) { return ToLower(n) == key; });
    // The next first database is databaseNames[1], the earliest added one left after master. If
    // only master remains it becomes empty, and FindUser then falls back to master.
    if (ToLower(d->firstDatabase) == key)
        d->firstDatabase = d->databaseNames.size() > 1 ? d->databaseNames[1] : std::string();
}

std::vector<std::string> TdsServer::DatabaseNames() const
{
    std::lock_guard lock(d->configMutex);
    return d->databaseNames;
}

void TdsServer::RunSql(const std::string& database, const std::string& script)
{
    Database* db = d->FindDatabase(database);
    if (!db)
        throw SqlError(911, "Database '" + database + "' does not exist.");
    // The database stays locked for the whole script, so no session statement runs in between.
    // Statements already run are not undone when a later one throws.
    std::lock_guard lock(db->Mutex());
    for (const auto& batch : SplitScript(script)) {
        for (const auto& st : SplitStatements(batch)) {
            Answer items;
            // Schema forms are tried first; only a statement they do not take is rewritten and
            // handed to SQLite.
            if (!RunDdlForm(db->Handle(), st.text, {}, st.line, items))
                RunSqlite(db->Handle(), RewriteForSqlite(st.text), {}, st.line, items);
            // Result sets and messages of severity 10 or below are discarded; the first error is
            // thrown with the failing statement's text appended.
            for (const auto& item : items)
                if (auto* m = std::get_if<Message>(&item); m && m->severity > 10)
                    throw SqlError(m->number, m->text + " (in: " + st.text + ")", m->severity, m->state);
        }
    }
}

ResultSet TdsServer::Query(const std::string& database, const std::string& sqliteSql)
{
    Database* db = d->FindDatabase(database);
    if (!db)
        throw SqlError(911, "Database '" + database + "' does not exist.");
    Answer items;
    {
        // Only the run is locked; the collected items are inspected after the lock is released.
        std::lock_guard lock(db->Mutex());
        RunSqlite(db->Handle(), sqliteSql, {}, 1, items);
    }
    // Errors are checked before results, so an error anywhere wins even when a result set came
    // before it. With no result set, an empty ResultSet is returned.
    for (auto& item : items)
        if (auto* m = std::get_if<Message>(&item); m && m->severity > 10)
            throw SqlError(m->number, m->text, m->severity, m->state);
    for (auto& item : items)
        if (auto* rs = std::get_if<ResultSet>(&item))
            return std::move(*rs);
    return {};
}

void TdsServer::AddHandler(const std::string& exactText, StatementHandler handler)
{
    auto h = std::make_shared<HandlerEntry>();
    h->exact = true;
    // The key is normalised once here: trimmed, every trailing ';' removed with the blanks before
    // it, then lower-cased. For example, " SELECT 1 ; ;" becomes "select 1".
    h->text = Trim(exactText);
    while (!h->text.empty() && h->text.back() == ';')
        h->text = Trim(h->text.substr(0, h->text.size() - 1));
    h->text = ToLower(h->text);
    h->handler = std::move(handler);
    std::lock_guard lock(d->configMutex);
    d->handlers.push_back(std::move(h));
}

void TdsServer::AddHandler(const std::regex& pattern, StatementHandler handler)
{
    auto h = std::make_shared<HandlerEntry>();
    h->pattern = pattern;
    h->handler = std::move(handler);
    std::lock_guard lock(d->configMutex);
    d->handlers.push_back(std::move(h));
}

void TdsServer::AddFault(FaultRule rule)
{
    // The pattern is lowered once here for TakeFault's case-insensitive comparison.
    FaultEntry e{rule, ToLower(rule.pattern)};
    std::lock_guard lock(d->configMutex);
    // A rule with remaining 0 could never apply, so it is dropped.
    if (rule.remaining != 0)
        d->faults.push_back(std::move(e));
}

void TdsServer::ClearFaults()
{
    std::lock_guard lock(d->configMutex);
    d->faults.clear();
}

void TdsServer::SetServerName(const std::string& name)
{
    std::lock_guard lock(d->configMutex);
    d->serverName = name;
}

const std::string& TdsServer::ServerName() const
{
    return d->serverName;
}

void TdsServer::SetTrace(bool on)
{
    std::lock_guard lock(d->configMutex);
    d->trace = on;
}

void TdsServer::SetReadTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(d->configMutex);
    d->readTimeout = timeout;
}

void TdsServer::SetMaxRequestBytes(size_t bytes)
{
    std::lock_guard lock(d->configMutex);
    d->maxRequestBytes = bytes;
}

void TdsServer::SetEncryption(Encryption mode)
{
    std::lock_guard lock(d->configMutex);
    // The credentials are made once, with the server name current at that moment. Switching back
    // to None keeps them, so CertificatePem still returns the certificate.
    if (mode != Encryption::None && !d->tlsCredentials)
        d->tlsCredentials = std::make_shared<const TlsCredentials>(d->serverName);
    d->encryption = mode;
}

std::string TdsServer::CertificatePem() const
{
    std::lock_guard lock(d->configMutex);
    return d->tlsCredentials ? d->tlsCredentials->CertificatePem() : std::string();
}

void TdsServer::Start(uint16_t port)
{
    if (d->listenFd >= 0)
        throw std::runtime_error("the TDS test server is already running");
    // Loopback unless a test in a namespace of its own names another address; never every interface.
    sockaddr_storage addr{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, d->address.c_str(), &v4->sin_addr) == 1 && v4->sin_addr.s_addr != INADDR_ANY) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, d->address.c_str(), &v6->sin6_addr) == 1 &&
               !IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr)) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
    } else {
        throw std::runtime_error("not an address to listen on: " + d->address);
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // SO_REUSEADDR lets a restarted server bind a port whose old connections are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = size;
    // getsockname writes the bound address back into addr, so port 0 yields the ephemeral port
    // that Port reports.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) < 0 || ::listen(fd, 64) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        // errno is saved before close, which may overwrite it.
        const std::string err = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + d->address + ":" + std::to_string(port) + ": " + err);
    }
    if (::pipe2(d->wakePipe, O_CLOEXEC) < 0) {
        ::close(fd);
        throw std::runtime_error("pipe failed");
    }
    // listenFd is set only after every step succeeded; Stop, Start and RemoveDatabase read it as
    // the running flag.
    d->listenFd = fd;
    d->port = ntohs(addr.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
    d->acceptThread = std::thread([this] { d->AcceptLoop(); });
}

void TdsServer::SetAddress(const std::string& address)
{
    d->address = address;
}

uint16_t TdsServer::Port() const
{
    return d->port;
}

int TdsServer::Logins() const
{
    return d->logins;
}

int TdsServer::LoginsInClear() const
{
    return d->loginsInClear;
}

void TdsServer::Stop()
{
    if (d->listenFd < 0)
        return;
    // Waking the accept thread first and joining it ensures no session is added while the others
    // are shut down.
    const char byte = 1;
    [[maybe_unused]] const ssize_t w = ::write(d->wakePipe[1], &byte, 1);
    d->acceptThread.join();
    {
        std::lock_guard lock(d->sessionsMutex);
        // Shutdown makes each session thread leave Run; the thread then calls Shutdown again
        // itself before finishing.
        for (auto& s : d->sessions)
            s->session->Shutdown();
    }
    for (auto& s : d->sessions)
        s->thread.join();
    d->sessions.clear();
    ::close(d->listenFd);
    ::close(d->wakePipe[0]);
    ::close(d->wakePipe[1]);
    // Resetting the descriptors makes a second Stop a no-op and lets Start run again.
    d->listenFd = -1;
    d->wakePipe[0] = d->wakePipe[1] = -1;
}

int TdsServer::ActiveConnections() const
{
    return d->active;
}

// ---- the type catalogue ----

namespace {

// The fields follow the order of DataTypeInfo's columns. type2 differs from type3 only for date,
// datetime2 and datetime (9 and 11 against 91 and 93). A null text pointer or -1 in isUnsigned
// becomes NULL.
struct TypeRow {
    const char* name;
    int type3, type2; // ODBC 3 and ODBC 2 data type codes
    int64_t precision;
    const char *prefix, *suffix, *params;
    int caseSensitive, searchable, isUnsigned, money, minScale, maxScale, sqlType, datetimeSub, radix;
};

// -1 in the scale, sub-code and radix columns stands for NULL (not applicable).
constexpr TypeRow kTypes[] = {
    {"bit", -7, -7, 1, nullptr, nullptr, nullptr, 0, 2, -1, 0, -1, -1, -7, -1, -1},
    {"tinyint", -6, -6, 3, nullptr, nullptr, nullptr, 0, 2, 1, 0, 0, 0, -6, -1, 10},
    {"bigint", -5, -5, 19, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 0, -5, -1, 10},
    {"image", -4, -4, 2147483647, "0x", nullptr, nullptr, 0, 0, -1, 0, -1, -1, -4, -1, -1},
    {"varbinary", -3, -3, 8000, "0x", nullptr, "max length", 0, 2, -1, 0, -1, -1, -3, -1, -1},
    {"binary", -2, -2, 8000, "0x", nullptr, "length", 0, 2, -1, 0, -1, -1, -2, -1, -1},
    {"text", -1, -1, 2147483647, "'", "'", nullptr, 0, 1, -1, 0, -1, -1, -1, -1, -1},
    {"uniqueidentifier", -11, -11, 36, "'", "'", nullptr, 0, 2, -1, 0, -1, -1, -11, -1, -1},
    {"ntext", -10, -10, 1073741823, "N'", "'", nullptr, 0, 1, -1, 0, -1, -1, -10, -1, -1},
    {"nvarchar", -9, -9, 4000, "N'", "'", "max length", 0, 3, -1, 0, -1, -1, -9, -1, -1},
    {"nchar", -8, -8, 4000, "N'", "'", "length", 0, 3, -1, 0, -1, -1, -8, -1, -1},
    {"char", 1, 1, 8000, "'", "'", "length", 0, 3, -1, 0, -1, -1, 1, -1, -1},
    {"numeric", 2, 2, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 0, 38, 2, -1, 10},
    {"decimal", 3, 3, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 0, 38, 3, -1, 10},
    {"money", 3, 3, 19, "$", nullptr, nullptr, 0, 2, 0, 1, 4, 4, 3, -1, 10},
    {"int", 4, 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 0, 4, -1, 10},
    {"smallint", 5, 5, 5, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 0, 5, -1, 10},
    {"float", 6, 6, 53, nullptr, nullptr, nullptr, 0, 2, 0, 0, -1, -1, 6, -1, 2},
    {"real", 7, 7, 24, nullptr, nullptr, nullptr, 0, 2, 0, 0, -1, -1, 7, -1, 2},
    {"varchar", 12, 12, 8000, "'", "'", "max length", 0, 3, -1, 0, -1, -1, 12, -1, -1},
    {"date", 91, 9, 10, "'", "'", nullptr, 0, 2, -1, 0, -1, -1, 9, 1, -1},
    {"datetime2", 93, 11, 27, "'", "'", "scale", 0, 2, -1, 0, 0, 7, 9, 3, -1},
    {"datetime", 93, 11, 23, "'", "'", nullptr, 0, 2, -1, 0, 3, 3, 9, 3, -1},
    {"time", -154, -154, 16, "'", "'", "scale", 0, 2, -1, 0, 0, 7, -154, 0, -1},
    {"datetimeoffset", -155, -155, 34, "'", "'", "scale", 0, 2, -1, 0, 0, 7, -155, 0, -1},
    {"xml", -152, -152, 0, "N'", "'", nullptr, 0, 0, -1, 0, -1, -1, -152, -1, -1},
};

} // namespace

// dataType 0 lists every type; any other code lists the types whose code for the requested ODBC
// version equals it. For example, 93 with version 3 gives datetime2 and datetime, while under
// version 2 those two answer to 11. Code 3 gives decimal and money.
ResultSet DataTypeInfo(int dataType, int odbcVersion)
{
    // Dereferences the parse result, so every type name used here must parse.
    auto col = [](const char* name, const char* type) { return Column{name, *SqlType::Parse(type), true}; };
    ResultSet rs;
    rs.columns = {col("TYPE_NAME", "sysname"),
                  col("DATA_TYPE", "smallint"),
                  col("PRECISION", "int"),
                  col("LITERAL_PREFIX", "varchar(32)"),
                  col("LITERAL_SUFFIX", "varchar(32)"),
                  col("CREATE_PARAMS", "varchar(32)"),
                  col("NULLABLE", "smallint"),
                  col("CASE_SENSITIVE", "smallint"),
                  col("SEARCHABLE", "smallint"),
                  col("UNSIGNED_ATTRIBUTE", "smallint"),
                  col("MONEY", "smallint"),
                  col("AUTO_INCREMENT", "smallint"),
                  col("LOCAL_TYPE_NAME", "sysname"),
                  col("MINIMUM_SCALE", "smallint"),
                  col("MAXIMUM_SCALE", "smallint"),
                  col("SQL_DATA_TYPE", "smallint"),
                  col("SQL_DATETIME_SUB", "smallint"),
                  col("NUM_PREC_RADIX", "int"),
                  col("INTERVAL_PRECISION", "smallint"),
                  col("USERTYPE", "smallint")};
    // -1 in the table becomes NULL, for example the scales of bit.
    auto n = [](int64_t v) { return v == -1 ? Value{} : Value{v}; };
    auto s = [](const char* v) { return v ? Value{std::string(v)} : Value{}; };
    for (const auto& t : kTypes) {
        const int type = odbcVersion >= 3 ? t.type3 : t.type2;
        if (dataType != 0 && dataType != type)
            continue;
        // NULLABLE is 1 and AUTO_INCREMENT 0 for every row; LOCAL_TYPE_NAME repeats TYPE_NAME;
        // INTERVAL_PRECISION and USERTYPE are NULL.
        rs.rows.push_back({std::string(t.name),
                           int64_t(type),
                           t.precision,
                           s(t.prefix),
                           s(t.suffix),
                           s(t.params),
                           int64_t(1),
                           int64_t(t.caseSensitive),
                           int64_t(t.searchable),
                           t.isUnsigned < 0 ? Value{} : Value{int64_t(t.isUnsigned)},
                           int64_t(t.money),
                           Value{int64_t(0)},
                           std::string(t.name),
                           n(t.minScale),
                           n(t.maxScale),
                           int64_t(t.sqlType),
                           n(t.datetimeSub),
                           n(t.radix),
                           Value{},
                           Value{}});
    }
    // ODBC wants the rows ordered by DATA_TYPE.
    std::stable_sort(rs.rows.begin(), rs.rows.end(), [](const auto& a, const auto& b) {
        // DATA_TYPE is stored as int64_t. The stable sort keeps table order among equal codes, so
        // decimal stays before money and datetime2 before datetime.
        return std::get<int64_t>(a[1]) < std::get<int64_t>(b[1]);
    });
    return rs;
}

} // namespace kelvaro::tds
