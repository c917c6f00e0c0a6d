/*
 * Adds TLS over TDS with GnuTLS. NegotiateEncryption turns the server setting and the client's
 * prelogin encryption byte into an answer. TlsCredentials builds a fresh self-signed certificate,
 * which TlsChannel objects share through a shared_ptr. While inPackets_ is set, the handshake
 * records travel wrapped in PRELOGIN packets: Push collects outgoing records in out_,
 * FlushHandshake wraps and sends them, and Pull strips incoming packet headers into in_. Handshake
 * then clears inPackets_, and after that Recv and Send exchange raw TLS records on the socket, so
 * they must come only after a successful Handshake.
 */
#include "TdsTls.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

namespace kelvaro::tds {
namespace {

// Written into every handshake packet by FlushHandshake and required of every incoming packet by
// Pull.
constexpr uint8_t kPreloginPacket = 0x12;
// Handshake packets are no larger than the packet size every client starts with.
constexpr size_t kHandshakePacket = 4096;

// Negative GnuTLS codes become runtime_error with GnuTLS's message; zero and positive results
// pass.
void Check(int rc, const char* what)
{
    if (rc < 0)
        throw std::runtime_error(std::string("TLS: ") + what + ": " + gnutls_strerror(rc));
}

// GnuTLS is initialised once for the process; gnutls_global_init counts its calls, so a second server is
// harmless.
void InitOnce()
{
    // The static keeps the first result, so a failed initialisation throws again on every later
    // call instead of being retried.
    static const int rc = gnutls_global_init();
    Check(rc, "initialising GnuTLS");
}

} // namespace

// Examples: Offered with a client byte of OFF gives answer OFF, tls and loginOnly; Offered with ON
// gives ON with tls for the whole connection; Required with NOT_SUP gives REQ and refuse without
// tls.
EncryptionAnswer NegotiateEncryption(Encryption server, uint8_t client)
{
    EncryptionAnswer a;
    switch (server) {
    case Encryption::None:
        // A client that insists (ON or REQ) sees NOT_SUP and goes away by itself.
        break;
    case Encryption::Offered:
        if (client == kEncryptNotSup)
            break; // a client without TLS logs in in the clear
        a.tls = true;
        a.answer = client == kEncryptOff ? kEncryptOff : kEncryptOn;
        a.loginOnly = client == kEncryptOff;
        break;
    case Encryption::Required:
        a.answer = kEncryptReq;
        a.refuse = client == kEncryptNotSup;
        a.tls = !a.refuse;
        break;
    }
    return a;
}

// ---- the certificate ----

TlsCredentials::TlsCredentials(const std::string& commonName)
{
    InitOnce();
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    gnutls_datum_t pem{nullptr, 0};
    // Any failure below frees whatever handles already exist and rethrows, so a half-built
    // certificate leaks nothing.
    try {
        Check(gnutls_x509_privkey_init(&key), "key");
        Check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                           GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
              "generating the key");
        Check(gnutls_x509_crt_init(&crt), "certificate");
        Check(gnutls_x509_crt_set_version(crt, 3), "version");
        unsigned char serial[8];
        Check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial number");
        // The serial is a DER integer, so clearing the top bit keeps it from reading as negative.
        serial[0] &= 0x7F; // a positive number
        Check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial number");
        const time_t now = std::time(nullptr);
        // Valid from an hour back to 7 * 24 * 3600 = 604800 seconds ahead, which tolerates a
        // client clock that runs slightly behind.
        Check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation time");
        Check(gnutls_x509_crt_set_expiration_time(crt, now + 7 * 24 * 3600), "expiration time");
        Check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
                                            unsigned(commonName.size())),
              "name");
        // 9 is the length of "localhost"; the name and the loopback address let a client check the
        // name when it connects locally.
        Check(
            gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_APPEND),
            "alternative name");
        const unsigned char loopback[4] = {127, 0, 0, 1};
        Check(
            gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, loopback, 4, GNUTLS_FSAN_APPEND),
            "alternative address");
        // Its own authority, so that a client's trust file can hold it alone.
        Check(gnutls_x509_crt_set_basic_constraints(crt, 1, -1), "constraints");
        // KEY_CERT_SIGN matches the CA constraint above, and DIGITAL_SIGNATURE lets the ECDSA key
        // sign the handshake.
        Check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_CERT_SIGN),
              "key usage");
        Check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "key purpose");
        Check(gnutls_x509_crt_set_key(crt, key), "public key");
        // Signed with its own key, with itself as issuer.
        Check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "signing");
        Check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem), "export");
        // pem_ keeps the PEM text after pem.data is freed.
        pem_.assign(reinterpret_cast<const char*>(pem.data), pem.size);
        Check(gnutls_certificate_allocate_credentials(&credentials_), "credentials");
        Check(gnutls_certificate_set_x509_key(credentials_, &crt, 1, key), "credentials");
    } catch (...) {
        gnutls_free(pem.data);
        if (crt)
            gnutls_x509_crt_deinit(crt);
        if (key)
            gnutls_x509_privkey_deinit(key);
        if (credentials_)
            gnutls_certificate_free_credentials(credentials_);
        throw;
    }
    // The credentials hold copies of both.
    gnutls_free(pem.data);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
}

// Channels hold the credentials through a shared_ptr, so this runs only after the last channel is
// gone.
TlsCredentials::~TlsCredentials()
{
    gnutls_certificate_free_credentials(credentials_);
}

// ---- one connection ----

TlsChannel::TlsChannel(std::shared_ptr<const TlsCredentials> credentials, int fd, int readTimeoutMs, int spid)
    : credentials_(std::move(credentials)), fd_(fd), readTimeoutMs_(readTimeoutMs), spid_(spid)
{
    // No session tickets: nothing is resumed, and nothing arrives after the handshake's last flight.
    Check(gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NO_TICKETS), "session");
    // TLS 1.2, as SQL Server speaks it on TDS 7.x connections (TLS 1.3 comes only with TDS 8).
    const int rc = gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr);
    // A throwing constructor skips the destructor, so the session is released here before Check
    // throws.
    if (rc < 0 || gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_->Handle()) < 0) {
        gnutls_deinit(session_);
        Check(rc < 0 ? rc : GNUTLS_E_INTERNAL_ERROR, "session settings");
    }
    // No client certificate is asked for.
    gnutls_certificate_server_set_request(session_, GNUTLS_CERT_IGNORE);
    // GnuTLS hands this pointer back to Pull, Push and the timeout callback, which is how the
    // static callbacks reach this channel.
    gnutls_transport_set_ptr(session_, this);
    gnutls_transport_set_pull_function(
        session_, [](gnutls_transport_ptr_t p, void* data, size_t size) { return Pull(p, data, size); });
    gnutls_transport_set_push_function(session_, [](gnutls_transport_ptr_t p, const void* data, size_t size) {
        return Push(p, data, size);
    });
    // Reports readable when unread packet bytes are buffered. Otherwise it first sends the pending
    // flight, because the client waits for it. Only then does it poll, with the wait clamped to
    // 2^30 ms so it fits an int, or -1 for no limit.
    gnutls_transport_set_pull_timeout_function(session_, [](gnutls_transport_ptr_t p, unsigned int ms) {
        auto* self = static_cast<TlsChannel*>(p);
        if (self->inPackets_ && !self->in_.empty())
            return 1;
        if (self->inPackets_ && !self->FlushHandshake())
            return -1;
        pollfd pfd{self->fd_, POLLIN, 0};
        return ::poll(&pfd, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : int(std::min(ms, 1u << 30)));
    });
}

TlsChannel::~TlsChannel()
{
    gnutls_deinit(session_);
}

// Retries after signals; a timeout sets errno to ETIMEDOUT so callers can pass errno on.
bool TlsChannel::WaitReadable()
{
    pollfd pfd{fd_, POLLIN, 0};
    while (true) {
        const int r = ::poll(&pfd, 1, readTimeoutMs_);
        if (r > 0)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        errno = r == 0 ? ETIMEDOUT : errno;
        return false;
    }
}

// Blocks until n bytes have arrived; an orderly close before that reports ECONNRESET.
bool TlsChannel::RecvExactly(uint8_t* p, size_t n)
{
    while (n > 0) {
        if (!WaitReadable())
            return false;
        const ssize_t r = ::recv(fd_, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            errno = r == 0 ? ECONNRESET : errno;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Sends the records of the flight so far as PRELOGIN packets, the last marked end-of-message.
bool TlsChannel::FlushHandshake()
{
    // Each packet carries at most 4088 record bytes. For example, 5000 buffered bytes go out as a
    // 4096-byte packet with status 0 and a 920-byte packet with status 0x01. Length and spid are
    // big-endian, and packetId_ wraps through the char cast.
    const size_t body = kHandshakePacket - 8;
    std::string wire;
    for (size_t pos = 0; pos < out_.size(); pos += body) {
        const size_t chunk = std::min(body, out_.size() - pos);
        const size_t length = chunk + 8;
        const char header[8] = {char(kPreloginPacket), char(pos + chunk == out_.size() ? 0x01 : 0x00),
                                char(length >> 8),     char(length),
                                char(spid_ >> 8),      char(spid_),
                                char(packetId_++),     0};
        wire.append(header, 8);
        wire.append(out_, pos, chunk);
    }
    // Cleared before sending, so a flight is never sent twice; an empty out_ sends nothing and
    // succeeds.
    out_.clear();
    for (size_t sent = 0; sent < wire.size();) {
        const ssize_t r = ::send(fd_, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sent += size_t(r);
    }
    return true;
}

// Before the switch it reads plain bytes from the socket. During the handshake it reads whole
// PRELOGIN packets and hands out their bodies as one stream.
ssize_t TlsChannel::Pull(void* p, void* data, size_t size)
{
    auto* self = static_cast<TlsChannel*>(p);
    if (!self->inPackets_) {
        while (true) {
            if (!self->WaitReadable()) {
                gnutls_transport_set_errno(self->session_, errno);
                return -1;
            }
            const ssize_t r = ::recv(self->fd_, data, size, 0);
            if (r < 0 && errno == EINTR)
                continue;
            // A return of 0, a closed socket, reaches GnuTLS as end of input.
            if (r < 0)
                gnutls_transport_set_errno(self->session_, errno);
            return r;
        }
    }
    // The client answers only what it was sent: send the flight first.
    if (self->in_.empty() && !self->FlushHandshake()) {
        gnutls_transport_set_errno(self->session_, EPIPE);
        return -1;
    }
    while (self->in_.empty()) {
        uint8_t header[8];
        if (!self->RecvExactly(header, 8)) {
            gnutls_transport_set_errno(self->session_, errno);
            return -1;
        }
        const size_t length = size_t(header[2]) << 8 | header[3];
        // Any other packet type, or a length shorter than its own header or above 32768, ends the
        // handshake with EPROTO.
        if (header[0] != kPreloginPacket || length < 8 || length > 32768) {
            gnutls_transport_set_errno(self->session_, EPROTO);
            return -1;
        }
        std::string body(length - 8, '\0');
        if (!self->RecvExactly(reinterpret_cast<uint8_t*>(body.data()), body.size())) {
            gnutls_transport_set_errno(self->session_, errno);
            return -1;
        }
        // The status byte is ignored; bodies are simply appended, so records may span packets.
        self->in_ += body;
    }
    // Copies no more than GnuTLS asked for; the rest stays in in_ for the next call.
    const size_t n = std::min(size, self->in_.size());
    self->in_.copy(static_cast<char*>(data), n);
    self->in_.erase(0, n);
    return ssize_t(n);
}

// During the handshake the records are only buffered and reported as fully sent; FlushHandshake
// puts them on the wire.
ssize_t TlsChannel::Push(void* p, const void* data, size_t size)
{
    auto* self = static_cast<TlsChannel*>(p);
    if (self->inPackets_) {
        self->out_.append(static_cast<const char*>(data), size);
        return ssize_t(size);
    }
    while (true) {
        const ssize_t r = ::send(self->fd_, data, size, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        // The socket's send timeout ran out: a client that stops reading is gone, not to be waited for again.
        if (r < 0)
            gnutls_transport_set_errno(self->session_,
                                       errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        return r;
    }
}

// Non-fatal codes such as GNUTLS_E_AGAIN restart the handshake; a fatal one returns false.
bool TlsChannel::Handshake()
{
    int rc;
    do
        rc = gnutls_handshake(session_);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    // The last flight (the server's Finished) is still to be sent; nothing may follow it in packets.
    if (rc < 0 || !FlushHandshake())
        return false;
    // From here on records go straight over the socket; any packet bytes left in in_ are
    // discarded.
    inPackets_ = false;
    in_.clear();
    return true;
}

// Repeats on GNUTLS_E_AGAIN and GNUTLS_E_INTERRUPTED. A close without close_notify returns 0, like
// an orderly close. Other errors return -1 with errno set to EIO.
ssize_t TlsChannel::Recv(void* data, size_t size)
{
    while (true) {
        const ssize_t r = gnutls_record_recv(session_, data, size);
        if (r >= 0)
            return r;
        if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
            continue;
        // A client may close without a TLS goodbye; to the caller it is gone either way.
        errno = EIO;
        return r == GNUTLS_E_PREMATURE_TERMINATION ? 0 : -1;
    }
}

// Loops until every byte is accepted; a failure after partial progress still returns -1 with EIO.
ssize_t TlsChannel::Send(const void* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t r = gnutls_record_send(session_, static_cast<const char*>(data) + sent, size - sent);
        if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
            continue;
        if (r <= 0) {
            errno = EIO;
            return -1;
        }
        sent += size_t(r);
    }
    return ssize_t(size);
}

// Counts bytes GnuTLS has already read and decrypted; poll on the socket cannot see them, so a
// caller must check this before waiting.
bool TlsChannel::Pending() const
{
    return gnutls_record_check_pending(session_) > 0;
}

} // namespace kelvaro::tds
