// State shared by the server object and its sessions (not part of the test-facing API).
#pragma once

#include "TdsDatabase.h"
#include "TdsServer.h"
#include "TdsTls.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvaro::tds {

class Session;

struct HandlerEntry {
    bool exact = false;
    std::string text; // exact: lower-case, trimmed, without a trailing ';'
    std::regex pattern;
    StatementHandler handler;
};

struct UserEntry {
    std::string login, password;
    std::string defaultDatabase; // empty: the first database added, else master
};

struct FaultEntry {
    FaultRule rule;
    std::string text; // the pattern in lower case
};

struct TdsServer::Impl {
    // Configuration; guarded by configMutex (sessions read it while running).
    mutable std::mutex configMutex;
    std::vector<UserEntry> users;
    std::map<std::string, std::unique_ptr<Database>> databases; // by lower-case name
    std::vector<std::string> databaseNames;                     // in the order added
    std::string firstDatabase;
    std::vector<std::shared_ptr<const HandlerEntry>> handlers;
    std::vector<FaultEntry> faults;
    std::string serverName = "KELVARO-TDS";
    bool trace = false;
    std::chrono::milliseconds readTimeout{10000};
    size_t maxRequestBytes = 64u << 20;
    Encryption encryption = Encryption::None;
    std::shared_ptr<const TlsCredentials> tlsCredentials; // made when encryption is first offered

    // Network
    std::string address = "127.0.0.1";
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    uint16_t port = 0;
    std::thread acceptThread;
    struct Slot {
        std::unique_ptr<Session> session;
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    std::mutex sessionsMutex;
    std::list<std::unique_ptr<Slot>> sessions;
    std::atomic<int> active{0};
    std::atomic<int> nextSpid{51};
    std::atomic<int> logins{0};
    std::atomic<int> loginsInClear{0};

    Impl();
    Database* FindDatabase(const std::string& name);             // nullptr when unknown
    std::optional<UserEntry> FindUser(const std::string& login); // a copy: AddUser may run meanwhile
    std::vector<std::shared_ptr<const HandlerEntry>> Handlers();
    std::optional<FaultRule> TakeFault(const std::string& text);
    void AcceptLoop();
    void ReapFinished();
};

// Statements longer than this are not offered to pattern handlers: std::regex recurses once per character
// matched, and a session thread's stack must survive any text a client sends.
inline constexpr size_t kMaxPatternText = 4096;

// The type catalogue ODBC's SQLGetTypeInfo reads (sp_datatype_info); dataType 0 lists every type.
ResultSet DataTypeInfo(int dataType, int odbcVersion);

} // namespace kelvaro::tds
