// TLS for the TDS test server, as SQL Server does it for TDS 7.x (GnuTLS).
//
// The pre-login answer settles whether the connection is encrypted (NegotiateEncryption). When it is, the
// TLS handshake follows at once with its records carried inside TDS PRELOGIN packets (type 0x12, the last
// packet of each flight marked end-of-message); after the handshake TLS records travel bare on the socket,
// with the TDS packets inside them. Both sides then encrypt either only the client's login message (both
// said ENCRYPT_OFF) or everything for the rest of the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

namespace kelvaro::tds {

// What the server offers in its pre-login answer.
enum class Encryption {
    None,     // ENCRYPT_NOT_SUP: a server without TLS; a client that requires encryption goes away
    Offered,  // a server with a certificate: the login at least is encrypted, everything when asked for
    Required, // ENCRYPT_REQ: everything is encrypted; a client without TLS is turned away
};

// The pre-login ENCRYPTION values.
inline constexpr uint8_t kEncryptOff = 0x00, kEncryptOn = 0x01, kEncryptNotSup = 0x02, kEncryptReq = 0x03;

// The server's answer to a client's ENCRYPTION byte, and what follows from it.
struct EncryptionAnswer {
    uint8_t answer = kEncryptNotSup;
    bool tls = false;       // a TLS handshake follows the pre-login answer
    bool loginOnly = false; // only the login message is encrypted; the session goes on in the clear
    bool refuse = false;    // the client cannot be served: the connection is closed after the answer
};
EncryptionAnswer NegotiateEncryption(Encryption server, uint8_t client);

// A self-signed certificate and its key, made in memory: an ECDSA P-256 key, valid from an hour ago for a
// week, named commonName with the alternative names localhost and 127.0.0.1, so that a client that is
// given it as its trusted certificate also finds the host it connected to in it.
class TlsCredentials {
public:
    explicit TlsCredentials(const std::string& commonName);
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // The certificate in PEM form, for a client's trust file.
    const std::string& CertificatePem() const { return pem_; }
    gnutls_certificate_credentials_st* Handle() const { return credentials_; }

private:
    gnutls_certificate_credentials_st* credentials_ = nullptr;
    std::string pem_;
};

// The server's side of one connection's TLS, on a connected socket.
class TlsChannel {
public:
    // readTimeoutMs bounds every wait for the client's data while a message or a handshake flight is
    // under way; spid goes into the packet headers of the handshake.
    TlsChannel(std::shared_ptr<const TlsCredentials> credentials, int fd, int readTimeoutMs, int spid);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Runs the handshake inside PRELOGIN packets. False when it fails (the connection is then unusable).
    bool Handshake();
    // After the handshake: like recv and send on the socket, through TLS. Recv returns 0 when the
    // client closed the connection and -1 on an error; Send sends everything or returns -1.
    ssize_t Recv(void* data, size_t size);
    ssize_t Send(const void* data, size_t size);
    // Decrypted data already read from the socket and not yet taken (a poll on the socket cannot see it).
    bool Pending() const;

private:
    static ssize_t Pull(void* self, void* data, size_t size);
    static ssize_t Push(void* self, const void* data, size_t size);
    bool WaitReadable();
    bool RecvExactly(uint8_t* p, size_t n);
    bool FlushHandshake();

    std::shared_ptr<const TlsCredentials> credentials_; // the session uses them while it lives
    gnutls_session_int* session_ = nullptr;
    int fd_;
    int readTimeoutMs_;
    int spid_;
    bool inPackets_ = true; // the handshake: records inside PRELOGIN packets
    std::string in_, out_;  // handshake records read from packets and not yet taken; records to send
    uint8_t packetId_ = 1;
};

} // namespace kelvaro::tds
