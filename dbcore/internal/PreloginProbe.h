#pragma once
// Asks a SQL Server whether it offers encryption: the pre-login exchange alone, as every client starts a
// connection (the client's VERSION and ENCRYPTION options; the server's answer). No login follows and
// nothing secret is sent, so it may go to a server that is refused for its lack of encryption.

#include <QString>

enum class TServerEncryption {
    NoServer,     // no connection could be made to Host and Port within the time
    Unknown,      // no answer within the time, or one that is not a pre-login answer
    NotSupported, // ENCRYPT_NOT_SUP: the server speaks only in the clear
    Offered,      // any other answer: the server has a certificate and encrypts at least the login
};

TServerEncryption ProbeServerEncryption(const QString& Host, quint16 Port, int TimeoutMs);
