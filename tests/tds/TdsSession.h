// One client connection: pre-login, login, then requests until the client leaves or the server stops.
#pragma once

#include "TdsServerImpl.h"
#include "TdsSql.h"
#include "TdsTls.h"

#include <map>
#include <optional>

namespace kelvaro::tds {

class Session {
public:
    Session(TdsServer::Impl& server, int fd, int spid);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run();
    // Wakes a thread blocked on this connection (used by TdsServer::Stop).
    void Shutdown();

private:
    class Context;
    friend class Context;
    struct Prepared {
        std::string statement;
        std::vector<std::string> paramNames;
    };

    // Input
    bool RecvAll(uint8_t* p, size_t n, int timeoutMs);
    bool ReadMessage(uint8_t& type, std::vector<uint8_t>& msg, bool idle);
    void CheckAttention();
    bool Wait(std::chrono::milliseconds duration); // false when a cancel or a lost client ended it

    // Output
    void BeginResponse();
    void SendPackets(bool final, bool all);
    void MaybeFlush();
    void EndResponse();
    void DropConnection();
    void WriteMessage(const Message& m);
    void WriteEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void WriteColMetadata(const std::vector<Column>& columns);
    void SetDone(uint16_t status, uint16_t curcmd, int64_t count);
    void FlushPending(bool more);
    bool CountRow(); // false once the fault's row limit is reached (the connection is then dropped)

    // Phases
    bool HandlePrelogin(const std::vector<uint8_t>& msg);
    bool HandleLogin(const std::vector<uint8_t>& msg);
    void HandleBatch(const std::vector<uint8_t>& msg);
    void HandleRpc(const std::vector<uint8_t>& msg);
    void HandleTransactionManager(const std::vector<uint8_t>& msg);
    bool Transaction(const char* action, int line); // "BEGIN", "COMMIT" or "ROLLBACK"
    // Whether the transaction this session began is still open (in txDb_).
    bool OwnsTransaction();
    void WriteTransactionChange(uint8_t type, uint64_t newDescriptor, uint64_t oldDescriptor);
    void AnswerProtocolError(const char* what);

    // Execution
    void Execute(const std::string& text, const std::vector<Param>& params);
    bool RunStatement(const std::string& text, int line, const std::vector<Param>& params);
    bool TryHandlers(const std::string& text, int line, const std::vector<Param>& params);
    bool RunHandler(const std::string& text, int line, const std::vector<Param>& params, Answer& items);
    std::optional<std::vector<Column>> Describe(const std::string& text,
                                                const std::vector<std::string>& paramNames);
    bool RunBuiltin(const std::string& text, int line, const std::vector<Param>& params, bool& continueBatch);
    void AnswerDataTypeInfo(const std::vector<Token>& tokens, size_t first, const std::vector<Param>& params,
                            int line);
    void Emit(Answer& items);
    void WriteResultSet(const ResultSet& rs);
    void WriteGenerated(const GeneratedRows& g);
    void UseDatabase(const std::string& name, int line);
    void SetRowCount(const std::vector<Token>& t, int line);
    // How many of a result's rows go out under this session's SET ROWCOUNT.
    int64_t RowsToSend(int64_t available) const;
    // SET TEXTSIZE n [USE db] (the driver sends both in one statement after the login); and the bytes
    // of a large value it lets through.
    bool SetTextSize(const std::vector<Token>& t, int line, bool& continueBatch);
    size_t TextSize() const { return size_t(info_.textSize); }
    void EndStatement();

    TdsServer::Impl& server_;
    int fd_;
    SessionInfo info_;
    Database* db_ = nullptr;
    Database* txDb_ = nullptr; // where the transaction this session began is open (a USE may leave it)
    std::map<int, Prepared> prepared_;
    int nextHandle_ = 1;
    uint64_t transaction_ = 0; // descriptor of the open transaction (0: none)
    bool nocount_ = false;
    int64_t rowCount_ = 0; // SET ROWCOUNT: the most rows a result set of this session returns (0: all)

    Writer out_;
    std::vector<uint8_t> wire_;
    size_t packetSize_ = 4096;
    uint8_t packetId_ = 1;
    std::unique_ptr<TlsChannel> tls_; // while the connection is encrypted
    bool tlsLoginOnly_ = false;
    bool broken_ = false;
    bool attention_ = false;
    struct Done {
        uint16_t status, curcmd;
        int64_t count;
    };
    std::optional<Done> pending_;
    uint8_t doneToken_ = 0xFD;
    bool stmtDone_ = false;
    bool stmtError_ = false;
    bool requestError_ = false;
    int64_t rowsSent_ = 0;
    int64_t rowLimit_ = -1;
};

} // namespace kelvaro::tds
