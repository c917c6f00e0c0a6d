/*
 * Serves one client connection of a test TDS server. It reads framed request messages, answers the
 * pre-login and LOGIN7 handshakes, then loops over batch, RPC, transaction-manager and attention
 * requests until the connection breaks or an unknown type arrives. Request text goes through
 * Execute, which splits it into statements and tries registered handlers, then DDL forms, then
 * built-in commands, then SQLite, collecting answer items that Emit turns into TDS tokens in out_.
 * SendPackets frames out_ into packets, and the flags broken_ and attention_ stop further work.
 * The last DONE is held in pending_ so that the token written after it can set its "more" bit;
 * transactions are tied to the session through txDb_ and the database's transactionOwner.
 */
#include "TdsSession.h"

#include "TdsDdl.h"
#include "TdsGenerator.h"
#include "TdsSql.h"
#include "TdsText.h"

#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvaro::tds {
namespace {

// Request types are read from the first header byte of each packet; kReply is the type stamped on
// every packet this session sends.
constexpr uint8_t kBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kTransaction = 0x0E,
                  kLogin7 = 0x10, kPrelogin = 0x12;
// DONE status bits: more tokens follow, an error occurred in the statement, the count field is
// meaningful, and acknowledgement of an attention.
constexpr uint16_t kDoneMore = 0x01, kDoneError = 0x02, kDoneCount = 0x10, kDoneAttn = 0x20;
// Once this many unsent bytes have built up, MaybeFlush sends the full packets early, so a large
// result is not kept whole in memory and can be cancelled while it streams.
constexpr size_t kFlushThreshold = 256 * 1024;

// Normalizes text the way exact handler entries store theirs: trimmed, every trailing ';' removed
// with a trim after each, then lower-cased. For example "Select 1 ; ;" becomes "select 1".
std::string LowerTrimmed(const std::string& s)
{
    std::string t = Trim(s);
    while (!t.empty() && t.back() == ';')
        t = Trim(t.substr(0, t.size() - 1));
    return ToLower(t);
}

// Whitespace and comment tokens are dropped so callers can look for keywords by position.
std::vector<Token> SignificantTokens(const std::string& text)
{
    std::vector<Token> out;
    for (auto& t : Tokenize(text))
        if (t.kind != Token::Space && t.kind != Token::Comment)
            out.push_back(std::move(t));
    return out;
}

// "@P1 int, @P2 nvarchar(10) OUTPUT" -> {"@P1", "@P2"}
std::vector<std::string> DeclaredNames(const std::string& decl)
{
    std::vector<std::string> names;
    // Parenthesis depth keeps the comma inside a type such as "decimal(10, 2)" from starting a new
    // declaration; only the first variable after a top-level comma is taken as a name, so "OUTPUT"
    // and type words are ignored.
    int depth = 0;
    bool expectName = true;
    for (const auto& t : SignificantTokens(decl)) {
        if (t.kind == Token::Punct && t.text == "(")
            ++depth;
        else if (t.kind == Token::Punct && t.text == ")")
            --depth;
        else if (t.kind == Token::Punct && t.text == "," && depth == 0)
            expectName = true;
        else if (t.kind == Token::Variable && expectName) {
            names.push_back(t.text);
            expectName = false;
        }
    }
    return names;
}

std::string ValueAsText(const Value& v)
{
    // Strings pass through; integers and doubles are printed with std::to_string, so 1.5 becomes
    // "1.500000"; any other alternative, such as a null, gives an empty string.
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    if (auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v))
        return std::to_string(*d);
    return {};
}

std::optional<int64_t> ValueAsInt(const Value& v)
{
    // Accepts an int64_t, or a string whose trimmed text is entirely a base-10 integer: " 42 "
    // gives 42, while "42x", "" or a double gives nullopt.
    if (auto* i = std::get_if<int64_t>(&v))
        return *i;
    if (auto* s = std::get_if<std::string>(&v)) {
        int64_t x;
        const std::string t = Trim(*s);
        auto res = std::from_chars(t.data(), t.data() + t.size(), x);
        // The end-pointer test rejects trailing characters that from_chars would leave unread.
        if (res.ec == std::errc() && res.ptr == t.data() + t.size() && !t.empty())
            return x;
    }
    return std::nullopt;
}

// RAISERROR's printf-like substitution: %s %d %i %u and %%.
std::string FormatRaiserror(const std::string& fmt, const std::vector<std::string>& args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        // A '%' that ends the format is copied as it stands.
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            out += fmt[i];
            continue;
        }
        size_t j = i + 1;
        // Flag, width and precision characters are skipped and otherwise ignored, so "%5d" takes
        // an argument exactly as "%d" does.
        while (j < fmt.size() && std::strchr("-+ #0123456789.", fmt[j]))
            ++j;
        if (j < fmt.size() && fmt[j] == '%') {
            out += '%';
        } else if (j < fmt.size() && std::strchr("sdiuxXo", fmt[j])) {
            // Conversions take the arguments in order; when they run out "(null)" is written, so
            // "%s and %s" with only "a" gives "a and (null)".
            out += next < args.size() ? args[next] : "(null)";
            ++next;
        } else {
            // An unknown conversion letter is copied together with its flags, so "%q" stays "%q";
            // if the format ends after the flags, substr copies only up to the end.
            out += fmt.substr(i, j - i + 1);
        }
        // i moves to the conversion letter and the loop's increment steps past it.
        i = j;
    }
    return out;
}

} // namespace

// ---- the handler context ----

class Session::Context : public StatementContext {
public:
    // The view a statement handler gets of the session: the statement text, its match groups and
    // parameters, the session's current SQLite handle and identity, and a list in which to collect
    // the answer. It holds references to the text and the parameters, so it is only used within
    // RunHandler's call.
    Context(Session& s, const std::string& text, std::vector<std::string> groups,
            const std::vector<Param>& params, int line)
        : s_(s), text_(text), groups_(std::move(groups)), params_(params), line_(line)
    {
    }
    const std::string& Text() const override { return text_; }
    const std::vector<std::string>& Groups() const override { return groups_; }
    const std::vector<Param>& Params() const override { return params_; }
    sqlite3* Sqlite() const override { return s_.db_->Handle(); }
    const std::string& DatabaseName() const override { return s_.info_.database; }
    const std::string& UserName() const override { return s_.info_.user; }
    int Spid() const override { return s_.info_.spid; }
    // Everything SQLite produces (results, counts and messages) is appended straight to the
    // handler's answer.
    void Run(const std::string& sql) override { RunSqlite(Sqlite(), sql, params_, line_, items); }
    ResultSet Query(const std::string& sql) override
    {
        // Runs into a scratch answer so a handler can use the result as a value: the first message
        // of error severity is thrown as SqlError, otherwise the first result set is returned, or
        // an empty one when there is none.
        Answer tmp;
        RunSqlite(Sqlite(), sql, params_, line_, tmp);
        for (auto& item : tmp)
            if (auto* m = std::get_if<Message>(&item); m && m->severity > 10)
                throw SqlError(m->number, m->text, m->severity, m->state);
        for (auto& item : tmp)
            if (auto* rs = std::get_if<ResultSet>(&item))
                return std::move(*rs);
        return {};
    }
    void AddResult(ResultSet result) override { items.emplace_back(std::move(result)); }
    void AddRowCount(int64_t count) override { items.emplace_back(RowCount{count}); }
    void AddMessage(Message m) override
    {
        if (m.line <= 1)
            m.line = line_;
        items.emplace_back(std::move(m));
    }
    void AddGeneratedRows(GeneratedRows rows) override { items.emplace_back(std::move(rows)); }

    // The answer built by the handler; RunHandler moves it out once the handler reports that it
    // handled the statement.
    Answer items;

private:
    Session& s_;
    const std::string& text_;
    std::vector<std::string> groups_;
    const std::vector<Param>& params_;
    int line_;
};

// ---- connection ----

Session::Session(TdsServer::Impl& server, int fd, int spid) : server_(server), fd_(fd)
{
    info_.spid = spid;
    // The server name is copied once under configMutex, so messages written later need no lock.
    std::lock_guard lock(server_.configMutex);
    info_.serverName = server_.serverName;
}

Session::~Session()
{
    // The socket is closed only here; Shutdown just shuts both directions, which makes a recv or
    // poll blocked in the session thread return.
    if (fd_ >= 0)
        ::close(fd_);
}

void Session::Shutdown()
{
    ::shutdown(fd_, SHUT_RDWR);
}

bool Session::RecvAll(uint8_t* p, size_t n, int timeoutMs)
{
    // Reads exactly n bytes or fails. A negative timeout waits without limit; otherwise one
    // deadline covers the whole call, not each read.
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
        // Bytes already buffered by TLS are read without polling, because the socket can show
        // nothing while the TLS layer still holds data.
        if (timeoutMs >= 0 && !(tls_ && tls_->Pending())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd pfd{fd_, POLLIN, 0};
            const int r = ::poll(&pfd, 1, int(left));
            // An interrupted poll retries with the time left recomputed from the deadline.
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
        }
        const ssize_t r = tls_ ? tls_->Recv(p + got, n - got) : ::recv(fd_, p + got, n - got, 0);
        // A zero read means the peer closed; this, a timeout or any other failure returns false,
        // and the callers then end the connection.
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

bool Session::ReadMessage(uint8_t& type, std::vector<uint8_t>& msg, bool idle)
{
    // Gathers packets until one carries the end-of-message bit (0x01 in the status byte). When
    // idle, the wait for the first byte of a new message has no limit; every other read uses
    // readTimeout.
    const int timeout = int(server_.readTimeout.count());
    msg.clear();
    bool first = true;
    while (true) {
        uint8_t h[8];
        if (!RecvAll(h, 1, first && idle ? -1 : timeout) || !RecvAll(h + 1, 7, timeout))
            return false;
        // The length is big-endian and includes the 8-byte header, so a length of 0x0010 brings 8
        // body bytes.
        const size_t length = size_t(h[2]) << 8 | h[3];
        // Every packet after the first must carry the first one's type; a mismatch or a length
        // shorter than the header ends the connection.
        if (length < 8 || (!first && h[0] != type))
            return false; // a framing error: nothing after it can be trusted
        type = h[0];
        const size_t body = length - 8;
        // The total is checked before resizing, so the message buffer never grows beyond
        // maxRequestBytes.
        if (msg.size() + body > server_.maxRequestBytes)
            return false;
        const size_t old = msg.size();
        msg.resize(old + body);
        if (!RecvAll(msg.data() + old, body, timeout))
            return false;
        first = false;
        if (h[1] & 0x01)
            return true;
    }
}

void Session::CheckAttention()
{
    // Called while an answer is being produced. Once either flag is set it does nothing, and it
    // reads only when data is waiting, so it never blocks.
    if (broken_ || attention_)
        return;
    pollfd pfd{fd_, POLLIN, 0};
    if (!(tls_ && tls_->Pending()) && ::poll(&pfd, 1, 0) <= 0)
        return;
    uint8_t type = 0;
    std::vector<uint8_t> msg;
    // Only an attention packet is acceptable here: it sets attention_, while anything else, or a
    // failed read, marks the connection broken.
    if (!ReadMessage(type, msg, false) || type != kAttention)
        broken_ = true; // gone, or a request while an answer is still running: a protocol violation
    else
        attention_ = true;
}

bool Session::Wait(std::chrono::milliseconds duration)
{
    // Returns true when the whole duration passed and false when an attention arrived or the
    // connection broke, so callers end the batch early.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!broken_ && !attention_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return true;
        pollfd pfd{fd_, POLLIN, 0};
        // Polls in steps of at most 200 ms, reading incoming data through CheckAttention whenever
        // some is waiting.
        if ((tls_ && tls_->Pending()) || ::poll(&pfd, 1, int(std::min<long long>(left, 200))) > 0)
            CheckAttention();
    }
    return false;
}

// ---- output ----

void Session::BeginResponse()
{
    // Resets the per-response state: packet numbering restarts at 1, no DONE is held, the DONE
    // token is 0xFD until an RPC switches it, and any fault row limit from an earlier request is
    // gone.
    out_.data.clear();
    packetId_ = 1;
    attention_ = false;
    pending_.reset();
    doneToken_ = 0xFD;
    stmtDone_ = stmtError_ = requestError_ = false;
    rowsSent_ = 0;
    rowLimit_ = -1;
}

// Frames the payload into packets and sends them: full packets only, or everything (`all`); the last
// packet carries end-of-message when `final`.
void Session::SendPackets(bool final, bool all)
{
    // Once the connection is broken nothing more is sent.
    if (broken_)
        return;
    // Each packet carries packetSize_ less its 8-byte header.
    const size_t body = packetSize_ - 8;
    const size_t size = out_.data.size();
    size_t pos = 0;
    wire_.clear();
    // Without `all`, a final partial chunk stays in out_: with 4096-byte packets and 10000 bytes
    // buffered, two packets of 4088 bytes go and 1824 bytes remain.
    while (pos < size && (all || size - pos > body)) {
        const size_t chunk = std::min(body, size - pos);
        const bool last = pos + chunk == size;
        const size_t length = chunk + 8;
        // Header: reply type, end-of-message only on the last packet of a final send, big-endian
        // length, the spid, and the next packet number.
        const uint8_t header[8] = {kReply,
                                   uint8_t(final && last ? 0x01 : 0x00),
                                   uint8_t(length >> 8),
                                   uint8_t(length),
                                   uint8_t(info_.spid >> 8),
                                   uint8_t(info_.spid),
                                   packetId_++,
                                   0};
        wire_.insert(wire_.end(), header, header + 8);
        wire_.insert(wire_.end(), out_.data.begin() + long(pos), out_.data.begin() + long(pos + chunk));
        pos += chunk;
    }
    // Only the framed bytes are removed from the front; the unsent tail waits for the next call.
    out_.data.erase(out_.data.begin(), out_.data.begin() + long(pos));
    size_t sent = 0;
    // Partial sends loop until all is written; MSG_NOSIGNAL keeps a vanished peer from raising
    // SIGPIPE, and a failed or zero send marks the connection broken.
    while (sent < wire_.size()) {
        const ssize_t r = tls_ ? tls_->Send(wire_.data() + sent, wire_.size() - sent)
                               : ::send(fd_, wire_.data() + sent, wire_.size() - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            broken_ = true;
            return;
        }
        sent += size_t(r);
    }
}

void Session::MaybeFlush()
{
    // Below the threshold nothing is sent; above it only full packets go, then an attention is
    // looked for so a long result can be cancelled mid-stream.
    if (out_.data.size() < kFlushThreshold)
        return;
    SendPackets(false, false);
    CheckAttention();
}

void Session::EndResponse()
{
    if (attention_) {
        // Whatever was under way stops here; the client discards everything up to this acknowledgement.
        pending_.reset();
        // A held DONE is discarded and replaced by a DONE carrying the attention bit, which ends
        // the response.
        out_.U8(0xFD), out_.U16(kDoneAttn), out_.U16(0), out_.U64(0);
    }
    SendPackets(true, true);
}

void Session::DropConnection()
{
    // Sends what is buffered without end-of-message and shuts the socket, so the client sees the
    // server vanish in the middle of a result; broken_ then stops all output.
    SendPackets(false, true);
    ::shutdown(fd_, SHUT_RDWR);
    broken_ = true;
}

bool Session::CountRow()
{
    // Applies a fault's row limit: with rowLimit_ 3, rows 1 to 3 go out and the fourth call drops
    // the connection. A negative limit means none.
    if (rowLimit_ >= 0 && rowsSent_ >= rowLimit_) {
        DropConnection();
        return false;
    }
    ++rowsSent_;
    return true;
}

void Session::FlushPending(bool more)
{
    if (!pending_)
        return;
    // A held DONE is written only when another token follows or the response ends; `more` sets the
    // DONE_MORE bit, so the last DONE of a response can go without it.
    out_.U8(doneToken_);
    out_.U16(uint16_t(pending_->status | (more ? kDoneMore : 0)));
    out_.U16(pending_->curcmd);
    out_.U64(uint64_t(pending_->count));
    pending_.reset();
}

void Session::SetDone(uint16_t status, uint16_t curcmd, int64_t count)
{
    // Any earlier held DONE is written first, with the more bit, since this one follows it.
    FlushPending(true);
    // An error message written during the statement adds the error bit; SET NOCOUNT ON clears the
    // count bit but keeps the count.
    if (stmtError_)
        status |= kDoneError;
    if (nocount_)
        status &= uint16_t(~kDoneCount);
    // The new DONE is held rather than written, and stmtDone_ records that the statement already
    // has its DONE.
    pending_ = Done{status, curcmd, count};
    stmtDone_ = true;
    stmtError_ = false;
}

void Session::EndStatement()
{
    // A statement that produced no DONE of its own gets an empty one, so each statement ends with
    // one.
    if (!stmtDone_)
        SetDone(0, 0, 0);
    stmtDone_ = false;
}

void Session::WriteMessage(const Message& m)
{
    FlushPending(true);
    // Severity above 10 makes an ERROR token (0xAA), anything else an INFO token (0xAB).
    const bool error = m.severity > 10;
    out_.U8(error ? 0xAA : 0xAB);
    const size_t lengthAt = out_.Size();
    out_.U16(0);
    out_.U32(uint32_t(m.number));
    out_.U8(uint8_t(m.state));
    out_.U8(uint8_t(m.severity));
    out_.USVarChar(Utf8ToUtf16(m.text));
    out_.BVarChar(Utf8ToUtf16(info_.serverName));
    out_.BVarChar(Utf8ToUtf16(m.procedure));
    out_.U32(uint32_t(m.line));
    // The length field counts the bytes after itself, hence the two bytes subtracted.
    out_.PatchU16(lengthAt, uint16_t(out_.Size() - lengthAt - 2));
    // An error marks both the statement and the request, which sets the error bits in the DONE
    // tokens that follow.
    if (error)
        stmtError_ = requestError_ = true;
}

void Session::WriteEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue)
{
    FlushPending(true);
    // An ENVCHANGE token: a patched length, the change type, then the new and old values as
    // one-byte-length UTF-16 strings.
    out_.U8(0xE3);
    const size_t lengthAt = out_.Size();
    out_.U16(0);
    out_.U8(type);
    out_.BVarChar(Utf8ToUtf16(newValue));
    out_.BVarChar(Utf8ToUtf16(oldValue));
    out_.PatchU16(lengthAt, uint16_t(out_.Size() - lengthAt - 2));
}

void Session::WriteColMetadata(const std::vector<Column>& columns)
{
    FlushPending(true);
    out_.U8(0x81);
    // The column count is written in 16 bits; each column then has a zero user type, its flags,
    // its type information and its name.
    out_.U16(uint16_t(columns.size()));
    for (const auto& c : columns) {
        out_.U32(0);                                           // user type
        out_.U16(uint16_t((c.nullable ? 0x01 : 0x00) | 0x08)); // nullable; updatable unknown
        WriteTypeInfo(out_, c.type, true);
        out_.BVarChar(Utf8ToUtf16(c.name));
    }
}

// ---- pre-login and login ----

bool Session::HandlePrelogin(const std::vector<uint8_t>& msg)
{
    // Check the client's option table is well formed; of its choices only encryption needs an answer.
    Reader r(msg);
    // A client that sends no ENCRYPTION option is treated as not supporting encryption.
    uint8_t clientEncryption = kEncryptNotSup;
    // The option table runs to the 0xFF terminator; each entry gives a big-endian offset and
    // length into the message, and one pointing past the end is a protocol error.
    while (true) {
        const uint8_t token = r.U8();
        if (token == 0xFF)
            break;
        const uint16_t offset = r.U16BE(), length = r.U16BE();
        if (size_t(offset) + length > msg.size())
            throw ProtocolError("pre-login option outside the message");
        if (token == 0x01 && length >= 1)
            clientEncryption = msg[offset];
    }
    Encryption offered;
    std::shared_ptr<const TlsCredentials> credentials;
    {
        // The encryption setting and the credentials are copied under the lock; holding the
        // shared_ptr keeps the credentials alive for this session even if the configuration
        // changes.
        std::lock_guard lock(server_.configMutex);
        offered = server_.encryption;
        credentials = server_.tlsCredentials;
    }
    // Combines the server's setting with the client's choice into the answer byte and whether to
    // refuse, start TLS, or encrypt only the login.
    const EncryptionAnswer encryption = NegotiateEncryption(offered, clientEncryption);
    BeginResponse();
    // One pre-login option (token, offset, length) per line.
    // clang-format off
    const uint8_t table[] = {
        0x00, 0, 26, 0, 6,  // VERSION
        0x01, 0, 32, 0, 1,  // ENCRYPTION
        0x02, 0, 33, 0, 1,  // INSTOPT
        0x03, 0, 34, 0, 0,  // THREADID
        0x04, 0, 34, 0, 1,  // MARS
        0xFF,
        uint8_t(kVersionMajor), uint8_t(kVersionMinor), uint8_t(kVersionBuild >> 8), uint8_t(kVersionBuild), 0, 0,
        encryption.answer,
        0x00,               // instance: the default one
        0x00,               // no MARS
    };
    // clang-format on
    out_.Raw(table, sizeof table);
    // The pre-login answer is sent in clear, before any TLS handshake starts.
    SendPackets(true, true);
    // After a refusal the client has still been told the answer; the connection then ends.
    if (broken_ || encryption.refuse)
        return false;
    // The handshake runs on the same socket; from here RecvAll and SendPackets go through tls_.
    if (encryption.tls) {
        try {
            tls_ =
                std::make_unique<TlsChannel>(credentials, fd_, int(server_.readTimeout.count()), info_.spid);
        } catch (const std::runtime_error&) {
            return false; // GnuTLS could not set up a session: this connection ends, the server goes on
        }
        // With loginOnly, Run drops tls_ right after reading the login message, so the login reply
        // and every later exchange go in clear.
        tlsLoginOnly_ = encryption.loginOnly;
        return tls_->Handshake();
    }
    return true;
}

bool Session::HandleLogin(const std::vector<uint8_t>& msg)
{
    Reader r(msg);
    const uint32_t length = r.U32();
    // The record begins with its own total length; a value below 94 or beyond the received message
    // is rejected.
    if (length > msg.size() || length < 94)
        throw ProtocolError("LOGIN7 length");
    const uint32_t version = r.U32();
    const uint32_t packetSize = r.U32();
    r.Seek(25);
    const uint8_t flags2 = r.U8();
    // Reads an offset and a character count at a fixed position of the record and returns that
    // many UTF-16 characters; the range is checked against the record's length, not only the
    // message's.
    auto field = [&](size_t at) {
        Reader f(msg.data(), length);
        f.Seek(at);
        const uint16_t offset = f.U16(), chars = f.U16();
        if (chars == 0)
            return std::u16string();
        if (size_t(offset) + size_t(chars) * 2 > length)
            throw ProtocolError("LOGIN7 field outside the record");
        f.Seek(offset);
        return f.Utf16(chars);
    };
    const std::string user = Utf16ToUtf8(field(40));
    std::u16string password = field(44);
    // The loop undoes the scrambling byte by byte, XOR first and then the nibble swap: 0xB3 XOR
    // 0xA5 is 0x16, which swaps to 0x61.
    for (char16_t& c : password) {
        // Each byte was nibble-swapped and then XORed with 0xA5.
        uint8_t b[2] = {uint8_t(c), uint8_t(c >> 8)};
        for (uint8_t& x : b) {
            x ^= 0xA5;
            x = uint8_t(x << 4 | x >> 4);
        }
        c = char16_t(b[0] | b[1] << 8);
    }
    const std::string database = Utf16ToUtf8(field(68));
    // Clients below 7.2 are refused; a newer client is answered with 0x74000004 as the version.
    if (version < 0x72090002)
        throw ProtocolError("TDS versions before 7.2 are not spoken here");
    const uint32_t answerVersion = version > 0x74000004 ? 0x74000004 : version;
    // A size of 0 means 4096; others are clamped to 512..32767, so 65536 becomes 32767.
    // SendPackets frames every later answer with this size.
    packetSize_ = packetSize == 0 ? 4096 : std::clamp<size_t>(packetSize, 512, 32767);

    BeginResponse();
    // Writes each error, then a DONE with the error bit, sends the whole answer and returns false,
    // so Run closes the connection.
    auto refuse = [&](const std::vector<Message>& errors) {
        for (const auto& m : errors)
            WriteMessage(m);
        out_.U8(0xFD), out_.U16(kDoneError), out_.U16(0), out_.U64(0);
        SendPackets(true, true);
        return false;
    };
    // A login asking for integrated authentication, flagged by bit 0x80 of this byte, is refused
    // before any user is looked up.
    if (flags2 & 0x80)
        return refuse({{18452,
                        1,
                        14,
                        "Login failed. The login is from an untrusted domain and cannot be used with "
                        "Integrated authentication.",
                        1,
                        {}}});
    const Message loginFailed{18456, 1, 14, "Login failed for user '" + user + "'.", 1, {}};
    const auto entry = server_.FindUser(user);
    // An unknown user and a wrong password get the same 18456 error.
    if (!entry || entry->password != Utf16ToUtf8(password))
        return refuse({loginFailed});
    // A login that names no database opens the user's default one.
    std::string dbName = database.empty() ? entry->defaultDatabase : database;
    db_ = server_.FindDatabase(dbName);
    if (!db_)
        return refuse({{4060,
                        1,
                        11,
                        "Cannot open database \"" + dbName + "\" requested by the login. The login failed.",
                        1,
                        {}},
                       loginFailed});

    info_.user = entry->login;
    info_.database = db_->Name();
    // The success answer, in order: database change, its message, collation, language, LOGINACK,
    // packet size, and a final DONE.
    WriteEnvChange(1, info_.database, "master");
    WriteMessage({5701, 2, 0, "Changed database context to '" + info_.database + "'.", 1, {}});
    // The collation change is written by hand because its values are raw bytes: length 8 covers
    // the type, the new value's length 5, five collation bytes and an empty old value.
    out_.U8(0xE3), out_.U16(1 + 1 + 5 + 1), out_.U8(7), out_.U8(5), out_.Raw(kCollation, 5), out_.U8(0);
    WriteEnvChange(2, "us_english", "");
    WriteMessage({5703, 1, 0, "Changed language setting to us_english.", 1, {}});
    // LOGINACK: interface 1, the TDS version agreed, the program name and the server's version
    // bytes, with the length patched at the end.
    out_.U8(0xAD);
    const size_t lengthAt = out_.Size();
    out_.U16(0);
    out_.U8(1);
    out_.U32BE(answerVersion);
    out_.BVarChar(u"Microsoft SQL Server");
    out_.U8(uint8_t(kVersionMajor)), out_.U8(uint8_t(kVersionMinor)), out_.U8(uint8_t(kVersionBuild >> 8)),
        out_.U8(uint8_t(kVersionBuild));
    out_.PatchU16(lengthAt, uint16_t(out_.Size() - lengthAt - 2));
    // The packet size change repeats the value chosen above as both new and old, so the client
    // learns a clamped size.
    WriteEnvChange(4, std::to_string(packetSize_), std::to_string(packetSize_));
    out_.U8(0xFD), out_.U16(0), out_.U16(0), out_.U64(0);
    SendPackets(true, true);
    return !broken_;
}

void Session::Run()
{
    // The thread-local pointer lets code outside the session reach the current session's
    // information during this thread's requests.
    tCurrentSession = &info_;
    bool trace;
    {
        std::lock_guard lock(server_.configMutex);
        trace = server_.trace;
    }
    try {
        uint8_t type = 0;
        std::vector<uint8_t> msg;
        // The first message is a pre-login when the client sends one; otherwise it must be the
        // login itself.
        if (!ReadMessage(type, msg, false))
            return;
        if (type == kPrelogin) {
            if (!HandlePrelogin(msg) || !ReadMessage(type, msg, false))
                return;
        }
        if (type == kLogin7) {
            // Every LOGIN7 that arrives is counted, whether or not it succeeds, and separately
            // when it came without TLS.
            ++server_.logins;
            if (!tls_)
                ++server_.loginsInClear;
        }
        if (tlsLoginOnly_)
            tls_.reset(); // only the login was encrypted
        if (type != kLogin7 || !HandleLogin(msg))
            return;
        // Between requests the session waits without limit for the next message; the read timeout
        // applies only once a message has begun.
        while (!broken_ && ReadMessage(type, msg, true)) {
            if (trace)
                std::cerr << "tds[" << info_.spid << "] request type " << int(type) << ", " << msg.size()
                          << " bytes\n";
            if (type == kBatch)
                HandleBatch(msg);
            else if (type == kRpc)
                HandleRpc(msg);
            else if (type == kTransaction)
                HandleTransactionManager(msg);
            else if (type == kAttention) {
                // An attention with nothing running is answered at once with an acknowledging
                // DONE.
                BeginResponse();
                attention_ = true; // nothing was running: acknowledge at once
                EndResponse();
            } else {
                break; // an unknown or unexpected packet type ends the connection, as SQL Server does
            }
        }
    } catch (const ProtocolError& e) {
        // A protocol error that reaches here ends the connection with no answer, apart from a
        // trace line.
        if (trace)
            std::cerr << "tds[" << info_.spid << "] protocol error: " << e.what() << "\n";
    }
    // The transaction of a session that ends is rolled back, as SQL Server does for a connection gone.
    if (Database* db = txDb_ ? txDb_ : db_) {
        std::lock_guard lock(db->Mutex());
        if (db->transactionOwner == info_.spid && !sqlite3_get_autocommit(db->Handle()))
            sqlite3_exec(db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        if (db->transactionOwner == info_.spid)
            db->transactionOwner = 0;
    }
    tCurrentSession = nullptr;
}

bool Session::OwnsTransaction()
{
    // True only when this session began a transaction, the database still names this spid as
    // owner, and SQLite is still inside a transaction.
    if (!txDb_)
        return false;
    std::lock_guard lock(txDb_->Mutex());
    // SQLite ends a transaction by itself after some errors.
    if (txDb_->transactionOwner == info_.spid && !sqlite3_get_autocommit(txDb_->Handle()))
        return true;
    // Otherwise the stale record is cleared: the owner is reset if it was this spid, and txDb_ is
    // forgotten.
    if (txDb_->transactionOwner == info_.spid)
        txDb_->transactionOwner = 0;
    txDb_ = nullptr;
    return false;
}

bool Session::Transaction(const char* action, int line)
{
    // Each action is run as a plain SQLite statement of the same name.
    const bool begin = std::strcmp(action, "BEGIN") == 0, commit = std::strcmp(action, "COMMIT") == 0;
    // A transaction is the session's: COMMIT and ROLLBACK end the one this session began, in whichever
    // database it began, and nobody else's.
    const bool own = OwnsTransaction();
    // COMMIT and ROLLBACK go to the database where the session's transaction began; BEGIN, or a
    // request without a transaction of its own, goes to the current database.
    Database* db = own ? txDb_ : db_;
    bool done = false;
    {
        std::lock_guard lock(db->Mutex());
        const bool open = !sqlite3_get_autocommit(db->Handle());
        // One SQLite handle serves all sessions of a database, so BEGIN is refused while any
        // transaction is open on it, this session's or another's.
        if (begin && open) {
            WriteMessage({50000,
                          1,
                          16,
                          "A transaction is already open on this database; nested transactions are not "
                          "supported by this test server.",
                          line,
                          {}});
        } else if (!begin && !own) {
            // A COMMIT or ROLLBACK with no transaction of this session's gets 3902 or 3903 even
            // when another session has one open.
            WriteMessage({commit ? 3902 : 3903,
                          1,
                          16,
                          std::string("The ") + action +
                              " TRANSACTION request has no corresponding BEGIN TRANSACTION.",
                          line,
                          {}});
        } else if (sqlite3_exec(db->Handle(), action, nullptr, nullptr, nullptr) != SQLITE_OK) {
            WriteMessage(MapSqliteError(db->Handle(), line));
        } else {
            // Success records the owner and database on BEGIN and clears both on COMMIT or
            // ROLLBACK.
            db->transactionOwner = begin ? info_.spid : 0;
            txDb_ = begin ? db : nullptr;
            done = true;
        }
    }
    info_.inTransaction = OwnsTransaction();
    if (done) {
        // The client keeps the descriptor and names it in later requests.
        const uint64_t old = transaction_;
        // The descriptor puts the spid in the high 32 bits and a counter in the low ones: spid 51
        // with counter 7 gives 0x0000003300000007. The counter is shared with prepared-statement
        // handles.
        transaction_ = begin ? (uint64_t(info_.spid) << 32 | uint64_t(nextHandle_++)) : 0;
        // Change types 8, 9 and 10 report begin, commit and rollback, each with the new and old
        // descriptors.
        WriteTransactionChange(begin ? 8 : commit ? 9 : 10, transaction_, old);
    }
    return done;
}

void Session::WriteTransactionChange(uint8_t type, uint64_t newDescriptor, uint64_t oldDescriptor)
{
    FlushPending(true);
    out_.U8(0xE3);
    const size_t lengthAt = out_.Size();
    out_.U16(0);
    out_.U8(type);
    // Each descriptor is written as length 8 and its value, or as length 0 when it is zero, so a
    // begin has an empty old value and a commit an empty new one.
    for (uint64_t d : {newDescriptor, oldDescriptor}) {
        out_.U8(d ? 8 : 0);
        if (d)
            out_.U64(d);
    }
    out_.PatchU16(lengthAt, uint16_t(out_.Size() - lengthAt - 2));
}

// Transaction requests, which the ODBC driver uses for manual-commit mode: begin, commit and rollback,
// the latter two optionally beginning the next transaction at once.
void Session::HandleTransactionManager(const std::vector<uint8_t>& msg)
{
    uint16_t request = 0;
    bool beginNext = false;
    try {
        Reader r(msg);
        const uint32_t headers = r.U32();
        // The ALL_HEADERS block must be at least its own 4-byte length and within the message; its
        // contents are skipped.
        if (headers < 4 || headers > msg.size())
            throw ProtocolError("bad ALL_HEADERS length");
        r.Seek(headers);
        request = r.U16();
        // Request 5 begins a transaction, 7 commits and 8 rolls back, as the calls below show; the
        // name strings are read and ignored.
        if (request == 5) {
            r.U8(); // isolation level: SQLite's is serializable whatever is asked
            r.BVarChar();
        } else if (request == 7 || request == 8) {
            r.BVarChar();
            beginNext = r.U8() & 0x01;
        }
    } catch (const ProtocolError& e) {
        AnswerProtocolError(e.what());
        return;
    }
    BeginResponse();
    if (request == 5) {
        Transaction("BEGIN", 1);
    } else if (request == 7 || request == 8) {
        // The next transaction is begun only when the commit or rollback itself succeeded.
        if (Transaction(request == 7 ? "COMMIT" : "ROLLBACK", 1) && beginNext)
            Transaction("BEGIN", 1);
    } else {
        WriteMessage(
            {50000,
             1,
             16,
             "Transaction request " + std::to_string(request) + " is not supported by this test server.",
             1,
             {}});
    }
    // The DONE carries the error bit when any message written for this request was an error.
    out_.U8(0xFD), out_.U16(requestError_ ? kDoneError : 0), out_.U16(0), out_.U64(0);
    EndResponse();
}

void Session::AnswerProtocolError(const char* what)
{
    // A malformed request is answered with error 8009 and an error DONE, and the connection stays
    // open.
    BeginResponse();
    WriteMessage(
        {8009,
         1,
         16,
         std::string("The incoming tabular data stream (TDS) protocol stream is incorrect: ") + what + ".",
         1,
         {}});
    out_.U8(0xFD), out_.U16(kDoneError), out_.U16(0), out_.U64(0);
    SendPackets(true, true);
}

// ---- requests ----

void Session::HandleBatch(const std::vector<uint8_t>& msg)
{
    std::string text;
    try {
        Reader r(msg);
        const uint32_t headers = r.U32();
        if (headers < 4 || headers > msg.size())
            throw ProtocolError("bad ALL_HEADERS length");
        r.Seek(headers);
        // The batch text is UTF-16, so an odd number of bytes after the headers is rejected.
        if (r.Left() % 2)
            throw ProtocolError("odd length of UTF-16 text");
        text = Utf16ToUtf8(r.Utf16(r.Left() / 2));
    } catch (const ProtocolError& e) {
        AnswerProtocolError(e.what());
        return;
    }
    BeginResponse();
    Execute(text, {});
    // After an attention, EndResponse writes the acknowledgement instead. Otherwise the last
    // statement's held DONE ends the batch without the more bit, and a batch that held none gets a
    // plain DONE.
    if (!attention_ && !broken_) {
        if (pending_)
            FlushPending(false);
        else
            out_.U8(0xFD), out_.U16(requestError_ ? kDoneError : 0), out_.U16(0), out_.U64(0);
    }
    EndResponse();
}

void Session::HandleRpc(const std::vector<uint8_t>& msg)
{
    // A call is known either by a well-known procedure id or by its name.
    struct Call {
        std::string name;
        int id = 0;
        std::vector<Param> params;
    };
    std::vector<Call> calls;
    try {
        Reader r(msg);
        const uint32_t headers = r.U32();
        if (headers < 4 || headers > msg.size())
            throw ProtocolError("bad ALL_HEADERS length");
        r.Seek(headers);
        while (!r.AtEnd()) {
            Call c;
            const uint16_t nameLength = r.U16();
            // A name length of 0xFFFF means a procedure id follows in place of a name.
            if (nameLength == 0xFFFF)
                c.id = r.U16();
            else
                c.name = Utf16ToUtf8(r.Utf16(nameLength));
            r.U16(); // option flags
            while (!r.AtEnd()) {
                // After each parameter one byte is peeked: 0x80, 0xFE or 0xFF separates batched
                // calls; anything else begins another parameter, so the reader steps back over it.
                const uint8_t next = *r.Take(1);
                if (next == 0x80 || next == 0xFE || next == 0xFF)
                    break; // the next call of a batched RPC follows
                r.Seek(r.Pos() - 1);
                Param p;
                p.name = Utf16ToUtf8(r.BVarChar());
                // Bit 0x01 of the status byte marks an output parameter.
                p.output = r.U8() & 0x01;
                auto [type, value] = ReadParamValue(r);
                p.type = type;
                p.value = std::move(value);
                c.params.push_back(std::move(p));
            }
            calls.push_back(std::move(c));
        }
    } catch (const ProtocolError& e) {
        AnswerProtocolError(e.what());
        return;
    }
    if (calls.empty()) {
        AnswerProtocolError("no procedure call");
        return;
    }

    BeginResponse();
    // Ids 1 to 15 index these names; slot 0 is never used because only ids above 0 are looked up.
    static const char* const kProcs[] = {nullptr,
                                         "sp_cursor",
                                         "sp_cursoropen",
                                         "sp_cursorprepare",
                                         "sp_cursorexecute",
                                         "sp_cursorprepexec",
                                         "sp_cursorunprepare",
                                         "sp_cursorfetch",
                                         "sp_cursoroption",
                                         "sp_cursorclose",
                                         "sp_executesql",
                                         "sp_prepare",
                                         "sp_execute",
                                         "sp_prepexec",
                                         "sp_prepexecrpc",
                                         "sp_unprepare"};
    for (size_t k = 0; k < calls.size() && !attention_ && !broken_; ++k) {
        Call& c = calls[k];
        std::string name = c.id > 0 && c.id < 16 ? kProcs[c.id] : ToLower(c.name);
        // A "sys." prefix is dropped, so "sys.sp_executesql" is treated as sp_executesql.
        if (name.starts_with("sys."))
            name = name.substr(4);
        // Statements inside a procedure end with DONEINPROC (0xFF) tokens; the call itself ends
        // with the DONEPROC written below.
        doneToken_ = 0xFF;
        requestError_ = false;
        std::vector<Param> returns;
        auto& ps = c.params;
        auto text = [&](size_t i) { return i < ps.size() ? ValueAsText(ps[i].value) : std::string(); };
        // Values after the fixed parameters: unnamed ones take the declared names in order.
        auto values = [&](size_t first, const std::vector<std::string>& declared) {
            // With [stmt, "@a int, @b int", 5, @b=7], values(2, ...) gives @a=5 and @b=7: unnamed
            // values take the declared name at the same position.
            std::vector<Param> v(ps.begin() + long(std::min(first, ps.size())), ps.end());
            for (size_t i = 0; i < v.size(); ++i)
                if (v[i].name.empty() && i < declared.size())
                    v[i].name = declared[i];
            return v;
        };
        // The integer value of parameter i, or nullopt when it is missing or not an integer.
        auto handleParam = [&](size_t i) -> std::optional<int> {
            if (i < ps.size())
                if (auto h = ValueAsInt(ps[i].value))
                    return int(*h);
            return std::nullopt;
        };
        if (name == "sp_executesql") {
            // sp_executesql: the statement is parameter 0, the declarations 1, and the values
            // start at 2.
            Execute(text(0), values(2, DeclaredNames(text(1))));
        } else if (name == "sp_prepare" || name == "sp_prepexec") {
            // sp_prepare and sp_prepexec expect the handle, the declarations and the statement at
            // positions 0, 1 and 2.
            if (ps.size() < 3) {
                WriteMessage({201, 4, 16,
                              "Procedure or function '" + name +
                                  "' expects parameter '@stmt', which was not supplied.",
                              1, name});
            } else {
                // The new handle comes from the counter shared with transaction descriptors and
                // goes back to the client through the first parameter as an int.
                const int handle = nextHandle_++;
                prepared_[handle] = Prepared{text(2), DeclaredNames(text(1))};
                Param h = ps[0];
                h.type = SqlType::Of(TypeKind::Int);
                h.value = int64_t(handle);
                returns.push_back(h);
                if (name == "sp_prepare") {
                    // Asked for with RETURN_METADATA (option 1, the default): the result's columns, no rows.
                    const auto options = handleParam(3);
                    // A missing or non-integer options parameter counts as asking for metadata.
                    if (!options || (*options & 1)) {
                        const auto columns =
                            Describe(prepared_[handle].statement, prepared_[handle].paramNames);
                        // Only a non-empty column list produces metadata, followed by a DONE with
                        // the same curcmd value result sets use.
                        if (columns && !columns->empty()) {
                            WriteColMetadata(*columns);
                            SetDone(0, 0xC1, 0);
                        }
                    }
                }
                // sp_prepexec runs the statement at once, with its values starting at position 3.
                if (name == "sp_prepexec")
                    Execute(prepared_[handle].statement, values(3, prepared_[handle].paramNames));
            }
        } else if (name == "sp_execute" || name == "sp_unprepare") {
            // sp_execute and sp_unprepare take the handle from parameter 0; an unknown handle gets
            // error 8179 naming the handle, or the raw text when it is not an integer.
            const auto handle = handleParam(0);
            auto it = handle ? prepared_.find(*handle) : prepared_.end();
            if (it == prepared_.end()) {
                WriteMessage({8179, 4, 16,
                              "Could not find prepared statement with handle " +
                                  (handle ? std::to_string(*handle) : text(0)) + ".",
                              1, name});
            } else if (name == "sp_unprepare") {
                prepared_.erase(it);
            } else {
                const Prepared p = it->second;
                Execute(p.statement, values(1, p.paramNames));
            }
        } else if (c.id > 0) {
            // Other well-known ids get an error naming the procedure rather than being passed to
            // handlers.
            WriteMessage(
                {50000, 1, 16, "The procedure " + name + " is not supported by this test server.", 1, name});
        } else {
            // Any other procedure: the handlers see it as "EXEC name" with the parameters attached.
            Execute("EXEC " + c.name, ps);
        }
        // After an attention or a broken connection no return values are written for this call.
        if (attention_ || broken_)
            break;
        // Matching is by name, so a prepare's handle, already among the returns with its new
        // value, is not sent twice.
        for (const auto& p : ps)
            if (p.output && std::none_of(returns.begin(), returns.end(),
                                         [&](const Param& r) { return r.name == p.name; }))
                returns.push_back(p); // output parameters this server cannot set come back unchanged
        FlushPending(true);
        // The return status is 0 for each call.
        out_.U8(0x79), out_.U32(0); // RETURNSTATUS
        uint16_t ordinal = 0;
        for (const auto& p : returns) {
            // RETURNVALUE: ordinal, name, status 0x01, user type 0, flags, type information and
            // value; a value that cannot be written in its type is sent as null.
            out_.U8(0xAC);
            out_.U16(ordinal++);
            out_.BVarChar(Utf8ToUtf16(p.name));
            out_.U8(0x01);
            out_.U32(0);
            out_.U16(0x0001);
            WriteTypeInfo(out_, p.type, false);
            try {
                WriteValue(out_, p.type, p.value);
            } catch (const SqlError&) {
                WriteValue(out_, p.type, Value{});
            }
        }
        out_.U8(0xFE);
        // The more bit is set on every call but the last; the error bit reflects only this call,
        // since requestError_ is reset at its start.
        out_.U16(uint16_t((k + 1 < calls.size() ? kDoneMore : 0) | (requestError_ ? kDoneError : 0)));
        out_.U16(0);
        out_.U64(0);
    }
    EndResponse();
}

// Runs the text of a batch or of sp_executesql / sp_execute: statement after statement, writing the
// answer tokens. The caller writes the final DONE.
void Session::Execute(const std::string& text, const std::vector<Param>& params)
{
    // A fault rule for this text applies first: an optional delay that an attention cuts short,
    // then either an error in place of the statement or a row limit after which the connection is
    // dropped.
    if (auto fault = server_.TakeFault(text)) {
        if (fault->delay.count() > 0 && !Wait(fault->delay))
            return;
        if (fault->error) {
            WriteMessage(*fault->error);
            EndStatement();
            return;
        }
        if (fault->dropAfterRows >= 0)
            rowLimit_ = fault->dropAfterRows;
    }
    const auto statements = SplitStatements(text);
    if (statements.size() > 1 && TryHandlers(Trim(text), 1, params)) {
        EndStatement();
        return;
    }
    for (const auto& st : statements) {
        // Each statement is followed by EndStatement so it has its DONE; the loop stops after a
        // statement that ends the batch, or on attention or a broken connection.
        const bool go = RunStatement(st.text, st.line, params);
        EndStatement();
        if (!go || attention_ || broken_)
            break;
    }
}

bool Session::TryHandlers(const std::string& text, int line, const std::vector<Param>& params)
{
    Answer items;
    // The answer is emitted only when a handler took the statement; otherwise the caller falls
    // through to the next stage.
    if (!RunHandler(text, line, params, items))
        return false;
    Emit(items);
    return true;
}

bool Session::RunHandler(const std::string& text, int line, const std::vector<Param>& params, Answer& items)
{
    const auto handlers = server_.Handlers();
    const std::string normalized = LowerTrimmed(text);
    // Handlers are tried newest first, so a later registration overrides an earlier one for the
    // same text.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        const HandlerEntry& h = **it;
        std::vector<std::string> groups;
        // Exact entries compare against the normalized text and get the original text as their
        // only group; pattern entries must match the whole text and get the full match followed by
        // the capture groups.
        if (h.exact) {
            if (h.text != normalized)
                continue;
            groups.push_back(text);
        } else {
            std::smatch m;
            // Text longer than kMaxPatternText skips every pattern entry, while exact entries
            // still apply.
            if (text.size() > kMaxPatternText || !std::regex_match(text, m, h.pattern))
                continue;
            for (const auto& g : m)
                groups.push_back(g.str());
        }
        Context ctx(*this, text, std::move(groups), params, line);
        bool handled;
        {
            // The handler runs under the current database's mutex, so its SQLite work does not
            // interleave with other sessions using that database.
            std::lock_guard lock(db_->Mutex());
            try {
                // An exception becomes an error message and counts as handled: SqlError keeps its
                // number, state and severity, and any other exception becomes error 50000 at
                // severity 16.
                handled = h.handler(ctx);
            } catch (const SqlError& e) {
                ctx.items.emplace_back(Message{e.number, e.state, e.severity, e.what(), line, {}});
                handled = true;
            } catch (const std::exception& e) {
                ctx.items.emplace_back(Message{50000, 1, 16, e.what(), line, {}});
                handled = true;
            }
        }
        // A handler that returns false passes the statement to the next older one, and the items
        // it collected are discarded.
        if (!handled)
            continue;
        items = std::move(ctx.items);
        return true;
    }
    return false;
}

// The columns a prepared statement will answer with, for sp_prepare's metadata. A handler that answers
// the statement is run for it and its first result's columns are taken.
std::optional<std::vector<Column>> Session::Describe(const std::string& text,
                                                     const std::vector<std::string>& paramNames)
{
    const auto statements = SplitStatements(text);
    // Only a single statement can be described; anything else gives no metadata.
    if (statements.size() != 1)
        return std::nullopt;
    const std::string& st = statements[0].text;
    std::vector<Param> nulls;
    // Each declared parameter is bound as a null int, so the statement can be run or described
    // without real values.
    for (const auto& n : paramNames)
        nulls.push_back(Param{n, SqlType::Of(TypeKind::Int), Value{}, false});
    Answer items;
    // A handler that claims the statement is actually run, with whatever it does; its first result
    // set or generated rows supply the columns, and an answer with neither gives an empty list.
    if (RunHandler(st, 1, nulls, items)) {
        for (const auto& item : items) {
            if (auto* rs = std::get_if<ResultSet>(&item))
                return rs->columns;
            if (auto* g = std::get_if<GeneratedRows>(&item))
                return g->columns;
        }
        return std::vector<Column>{};
    }
    try {
        // GENERATE statements supply their columns without running, and a parse error gives no
        // metadata.
        if (auto g = ParseGenerate(st))
            return g->columns;
    } catch (const SqlError&) {
        return std::nullopt;
    }
    std::lock_guard lock(db_->Mutex());
    // Any other statement is described by SQLite in its rewritten form, under the database mutex.
    return DescribeSqlite(db_->Handle(), RewriteForSqlite(st));
}

void Session::Emit(Answer& items)
{
    // Items become tokens in order, and the rest are dropped once an attention arrives or the
    // connection breaks.
    for (auto& item : items) {
        if (attention_ || broken_)
            return;
        if (auto* m = std::get_if<Message>(&item)) {
            WriteMessage(*m);
        } else if (auto* rs = std::get_if<ResultSet>(&item)) {
            WriteResultSet(*rs);
        } else if (auto* rc = std::get_if<RowCount>(&item)) {
            // A row count is recorded for the session and held as a DONE with the count bit.
            info_.lastRowCount = rc->count;
            SetDone(kDoneCount, 0, rc->count);
        } else if (auto* g = std::get_if<GeneratedRows>(&item)) {
            WriteGenerated(*g);
        }
    }
}

void Session::WriteResultSet(const ResultSet& rs)
{
    WriteColMetadata(rs.columns);
    // SET ROWCOUNT caps the rows sent, and each row also counts against a fault's row limit.
    const int64_t limit = RowsToSend(int64_t(rs.rows.size()));
    int64_t n = 0;
    for (const auto& row : rs.rows) {
        if (n == limit)
            break;
        if (!CountRow())
            return;
        const size_t rowStart = out_.Size();
        try {
            out_.U8(0xD1);
            for (size_t i = 0; i < rs.columns.size(); ++i)
                WriteValue(out_, rs.columns[i].type, i < row.size() ? row[i] : Value{}, TextSize());
        } catch (const SqlError& e) {
            // A row with an unconvertible value is removed, its error written and the remaining
            // rows skipped; the DONE still reports the rows sent before it.
            out_.data.resize(rowStart); // only whole rows go out
            WriteMessage({e.number, e.state, e.severity, e.what(), 1, {}});
            break;
        }
        ++n;
        // Buffered output is flushed as it grows, so an attention can stop the rows part way, and
        // then no DONE is written for them.
        MaybeFlush();
        if (attention_ || broken_)
            return;
    }
    info_.lastRowCount = n;
    SetDone(kDoneCount, 0xC1, n);
}

void Session::WriteGenerated(const GeneratedRows& g)
{
    // disconnectAfter counts from the rows already sent in this response and only tightens an
    // existing limit: with 10 rows sent and no limit, 5 sets rowLimit_ to 15, so the 16th row
    // drops the connection.
    if (g.disconnectAfter >= 0 && (rowLimit_ < 0 || g.disconnectAfter < rowLimit_ - rowsSent_))
        rowLimit_ = rowsSent_ + g.disconnectAfter;
    WriteColMetadata(g.columns);
    const int64_t count = RowsToSend(g.count);
    // Rows are numbered from 1 and produced as they go; the flush and attention check run every 64
    // rows rather than for each.
    for (int64_t i = 1; i <= count; ++i) {
        if (!CountRow())
            return;
        WriteGeneratedRow(out_, g.columns, i);
        if ((i & 63) == 0) {
            MaybeFlush();
            if (attention_ || broken_)
                return;
        }
    }
    info_.lastRowCount = count;
    SetDone(kDoneCount, 0xC1, count);
}

// SET ROWCOUNT n: from now on every result set of this session stops after n rows; 0 lifts the limit.
void Session::SetRowCount(const std::vector<Token>& t, int line)
{
    // Only "SET ROWCOUNT <number>" is accepted; a variable, a missing value or "-5" (two tokens)
    // is a syntax error near the last token. A value of 0 makes RowsToSend send everything.
    const auto value = t.size() == 3 && t[2].kind == Token::Number ? ValueAsInt(t[2].text) : std::nullopt;
    if (!value) {
        WriteMessage({102, 1, 15, "Incorrect syntax near '" + t.back().text + "'.", line, {}});
        return;
    }
    rowCount_ = *value;
}

int64_t Session::RowsToSend(int64_t available) const
{
    // With rowCount_ 10, a result of 25 rows sends 10; a result of 4 sends 4.
    return rowCount_ > 0 ? std::min(available, rowCount_) : available;
}

bool Session::SetTextSize(const std::vector<Token>& t, int line, bool& continueBatch)
{
    // As SQL Server: 0 is the default of 4096 bytes, -1 and anything above the largest int the largest.
    size_t k = 2;
    const bool negative = k < t.size() && t[k].text == "-";
    if (negative)
        ++k;
    if (k >= t.size() || t[k].kind != Token::Number ||
        t[k].text.find_first_not_of("0123456789") != std::string::npos ||
        !(k + 1 == t.size() || (k + 3 == t.size() && IsKeyword(t[k + 1], "USE")))) {
        WriteMessage({102, 1, 15, "Incorrect syntax near 'TEXTSIZE'.", line, {}});
        continueBatch = false;
        return true;
    }
    // More than 10 digits is taken as INT32_MAX so stoll cannot overflow; ten digits can still
    // exceed it and are capped below.
    const long long n = t[k].text.size() > 10 ? INT32_MAX : std::stoll(t[k].text);
    // Of negative values only -1 is accepted.
    if (negative && n != 1) {
        WriteMessage({102, 1, 15, "Incorrect syntax near 'TEXTSIZE'.", line, {}});
        continueBatch = false;
        return true;
    }
    // 0 gives 4096, -1 and 5000000000 give 2147483647, and 100 stays 100.
    info_.textSize = negative || n > INT32_MAX ? INT32_MAX : n == 0 ? 4096 : int32_t(n);
    if (k + 3 == t.size())
        UseDatabase(TokenName(t[k + 2]), line);
    return true;
}

void Session::UseDatabase(const std::string& name, int line)
{
    // An unknown database gets error 911 and the current one stays; switching leaves an open
    // transaction tied to the database it began in.
    Database* db = server_.FindDatabase(name);
    if (!db) {
        WriteMessage({911,
                      1,
                      16,
                      "Database '" + name + "' does not exist. Make sure that the name is entered correctly.",
                      line,
                      {}});
        return;
    }
    const std::string old = info_.database;
    db_ = db;
    info_.database = db->Name();
    WriteEnvChange(1, info_.database, old);
    WriteMessage({5701, 1, 0, "Changed database context to '" + info_.database + "'.", line, {}});
}

bool Session::RunStatement(const std::string& text, int line, const std::vector<Param>& params)
{
    // Refreshed first so handlers see whether the session still has a transaction.
    info_.inTransaction = OwnsTransaction();
    if (TryHandlers(text, line, params))
        return true;
    {
        Answer items;
        std::optional<bool> go;
        {
            std::lock_guard lock(db_->Mutex());
            // RunDdlForm returns nullopt when the statement is none of its forms, and otherwise
            // whether the batch goes on.
            go = RunDdlForm(db_->Handle(), text, params, line, items);
        }
        if (go) {
            Emit(items);
            return *go;
        }
    }
    bool continueBatch = true;
    // A built-in command that is recognized ends the search, even when its answer is an error.
    if (RunBuiltin(text, line, params, continueBatch))
        return continueBatch;
    // Anything left goes to SQLite after rewriting, under the database mutex, and its answer is
    // emitted.
    const std::string sql = RewriteForSqlite(text);
    Answer items;
    bool go;
    {
        std::lock_guard lock(db_->Mutex());
        go = RunSqlite(db_->Handle(), sql, params, line, items);
    }
    Emit(items);
    return go;
}

bool Session::RunBuiltin(const std::string& text, int line, const std::vector<Param>& params,
                         bool& continueBatch)
{
    // Returns true when the statement was recognized, even if answered with an error;
    // continueBatch becomes false for errors that end the batch.
    const auto t = SignificantTokens(text);
    if (t.empty())
        return false;
    auto kw = [&](size_t k, const char* word) { return k < t.size() && IsKeyword(t[k], word); };
    auto error = [&](int number, const std::string& msg, int severity = 16) {
        WriteMessage({number, 1, severity, msg, line, {}});
    };

    // USE must be exactly two tokens; longer forms fall through to the later stages.
    if (kw(0, "USE") && t.size() == 2) {
        UseDatabase(TokenName(t[1]), line);
        return true;
    }
    if (kw(0, "SET") && kw(1, "TEXTSIZE"))
        return SetTextSize(t, line, continueBatch);
    // Other SET options are accepted without effect; NOCOUNT needs exactly three tokens, and any
    // word but ON turns it off.
    if (kw(0, "SET") && t.size() >= 2 && t[1].kind == Token::Word) {
        if (kw(1, "NOCOUNT") && t.size() == 3)
            nocount_ = kw(2, "ON");
        if (kw(1, "ROWCOUNT"))
            SetRowCount(t, line);
        return true; // other options are accepted and have no effect here
    }
    // BEGIN needs TRAN or TRANSACTION, so a bare BEGIN block is not taken; COMMIT and ROLLBACK may
    // stand alone or take TRAN, TRANSACTION or WORK, and a transaction name after them is ignored.
    const bool begin = kw(0, "BEGIN") && (kw(1, "TRAN") || kw(1, "TRANSACTION"));
    const bool commit =
        kw(0, "COMMIT") && (t.size() == 1 || kw(1, "TRAN") || kw(1, "TRANSACTION") || kw(1, "WORK"));
    const bool rollback =
        kw(0, "ROLLBACK") && (t.size() == 1 || kw(1, "TRAN") || kw(1, "TRANSACTION") || kw(1, "WORK"));
    if (begin || commit || rollback) {
        Transaction(begin ? "BEGIN" : commit ? "COMMIT" : "ROLLBACK", line);
        return true;
    }
    if (kw(0, "WAITFOR")) {
        std::optional<DateTimeParts> p;
        if (kw(1, "DELAY") && t.size() == 3 && t[2].kind == Token::String)
            p = ParseDateTime(StringContent(t[2]));
        // Only WAITFOR DELAY with a time string is supported; a value carrying a date is a syntax
        // error that ends the batch.
        if (!p || p->hasDate) {
            error(102,
                  "Incorrect syntax near 'WAITFOR'. This server supports WAITFOR DELAY 'hh:mm:ss[.mmm]'.",
                  15);
            continueBatch = false;
            return true;
        }
        // The previous statement's held DONE goes into the buffer before the wait.
        FlushPending(true);
        // The parsed ticks are turned into milliseconds; an attention or a broken connection
        // during the wait ends the batch.
        if (!Wait(std::chrono::milliseconds(p->ticks / 10000)))
            continueBatch = false;
        return true;
    }
    if (kw(0, "RAISERROR") || kw(0, "THROW")) {
        // Arguments: strings, numbers (optionally negative) and parameters, separated by commas.
        std::vector<std::string> args;
        // RAISERROR's arguments start after its '(', THROW's right after the keyword.
        size_t k = kw(0, "RAISERROR") ? 2 : 1;
        bool ok = kw(0, "THROW") || (t.size() > 1 && t[1].text == "(");
        std::string sign;
        // A '-' applies to the following number, so "- 5" is collected as "-5"; ')' ends
        // RAISERROR's arguments, and any other token makes the statement a syntax error.
        for (; ok && k < t.size(); ++k) {
            const Token& a = t[k];
            if (a.kind == Token::String)
                args.push_back(StringContent(a));
            else if (a.kind == Token::Number)
                args.push_back(sign + a.text), sign.clear();
            else if (a.text == "-")
                sign = "-";
            else if (a.text == ",")
                continue;
            else if (a.text == ")" && kw(0, "RAISERROR"))
                break;
            else
                ok = false;
        }
        int severity = 16, state = 1, number = 50000;
        std::string textArg;
        // RAISERROR needs at least message, severity and state; the message is formatted with the
        // arguments after the third, severity is clamped to 0..18 and state to 0..255.
        // RAISERROR('x %d', 20, 1, 5) gives "x 5" at severity 18, and severity 10 or less is sent
        // as information.
        if (ok && kw(0, "RAISERROR") && args.size() >= 3) {
            textArg = FormatRaiserror(args[0], std::vector<std::string>(args.begin() + 3, args.end()));
            severity = std::clamp(ValueAsInt(args[1]).value_or(16), int64_t(0), int64_t(18));
            state = int(std::clamp(ValueAsInt(args[2]).value_or(1), int64_t(0), int64_t(255)));
        } else if (ok && kw(0, "THROW") && args.size() == 3) {
            number = int(ValueAsInt(args[0]).value_or(50000));
            textArg = args[1];
            state = int(std::clamp(ValueAsInt(args[2]).value_or(1), int64_t(0), int64_t(255)));
            continueBatch = false; // THROW ends the batch
        } else {
            error(102, "Incorrect syntax near '" + t[0].text + "'.", 15);
            continueBatch = false;
            return true;
        }
        WriteMessage({number, state, severity, textArg, line, {}});
        return true;
    }
    if (kw(0, "GENERATE")) {
        try {
            // When ParseGenerate returns nothing, the statement is still claimed and nothing is
            // sent.
            if (auto g = ParseGenerate(text)) {
                Answer items{std::move(*g)};
                Emit(items);
            }
        } catch (const SqlError& e) {
            WriteMessage({e.number, e.state, e.severity, e.what(), line, {}});
            continueBatch = false;
        }
        return true;
    }
    const bool exec = kw(0, "EXEC") || kw(0, "EXECUTE");
    // EXEC or EXECUTE, or a bare word starting "sp_" or "xp_", is a procedure call; only the
    // sp_datatype_info forms are answered, and others get error 2812.
    if (exec || (t[0].kind == Token::Word &&
                 (ToLower(t[0].text).starts_with("sp_") || ToLower(t[0].text).starts_with("xp_")))) {
        // The procedure's name: parts joined by '.'; what follows are its arguments.
        std::string name, last;
        size_t k = exec ? 1 : 0;
        // For "EXEC master.dbo.sp_datatype_info 4" the name becomes "master.dbo.sp_datatype_info",
        // the last part decides the procedure, and k stops at "4".
        while (k < t.size() && (t[k].kind == Token::Word || t[k].kind == Token::Quoted)) {
            last = TokenName(t[k++]);
            name += last;
            if (k + 1 >= t.size() || t[k].text != ".")
                break;
            name += t[k++].text;
        }
        const std::string proc = ToLower(last);
        if (proc == "sp_datatype_info" || proc == "sp_datatype_info_90" || proc == "sp_datatype_info_100") {
            AnswerDataTypeInfo(t, k, params, line);
            return true;
        }
        error(2812, "Could not find stored procedure '" + name + "'.");
        return true;
    }
    return false;
}

// sp_datatype_info [[@data_type =] type] [, [@ODBCVer =] version], or its RPC call with parameters.
void Session::AnswerDataTypeInfo(const std::vector<Token>& t, size_t k, const std::vector<Param>& params,
                                 int line)
{
    // Defaults are data type 0, meaning every type, and ODBC version 2.
    int64_t dataType = 0, odbcVersion = 2;
    auto assign = [&](const std::string& name, size_t position, int64_t value) {
        // A parameter named @ODBCVer, or an unnamed one in the second position, sets the version;
        // any other sets the data type.
        if (EqualsNoCase(name, "@odbcver") || (name.empty() && position == 1))
            odbcVersion = value;
        else
            dataType = value;
    };
    // RPC parameters are applied first, then arguments written in the text override them.
    for (size_t i = 0; i < params.size(); ++i)
        if (auto v = ValueAsInt(params[i].value))
            assign(params[i].name, i, *v);
    for (size_t position = 0; k < t.size(); ++position) {
        std::string name;
        // Each argument may be "@name =", then an optional minus, a number, and a comma or the
        // end; k += 2 below skips the number and its comma.
        if (t[k].kind == Token::Variable && k + 1 < t.size() && t[k + 1].text == "=") {
            name = t[k].text;
            k += 2;
        }
        const bool negative = k < t.size() && t[k].text == "-";
        k += negative;
        if (k >= t.size() || t[k].kind != Token::Number || (k + 1 < t.size() && t[k + 1].text != ",")) {
            WriteMessage({102,
                          1,
                          15,
                          "Incorrect syntax near '" + (k < t.size() ? t[k].text : t.back().text) + "'.",
                          line,
                          {}});
            return;
        }
        const auto value = ValueAsInt((negative ? "-" : "") + t[k].text);
        // Values outside the smallint range get conversion error 8114, and nothing is answered.
        if (!value || *value < -32768 || *value > 32767) {
            WriteMessage({8114, 5, 16, "Error converting data type varchar to smallint.", line, {}});
            return;
        }
        assign(name, position, *value);
        k += 2;
    }
    Answer items{DataTypeInfo(int(dataType), int(odbcVersion))};
    Emit(items);
}

} // namespace kelvaro::tds
