#pragma once
// Keeps the ODBC driver from logging in over a connection on which only the login would be encrypted.
//
// Told to require encryption, FreeTDS (1.3.17) still accepts a server's pre-login answer "encryption off",
// then encrypts the login alone and sends everything after it in the clear. No SQL Server gives that answer
// to a client that asks for encryption, as the driver then asks: it comes from someone on the way who
// changed the request. Refusing afterwards would be too late: the server would hold a session in the clear
// under the user's login, open to whatever that someone sends. So the answer is watched as the driver
// receives it, on the driver's own connection to the server (its certificate check is left whole), and a
// connection answered so is cut before the driver sends the login.
//
// The watch sits in the program's own recv and connect, which the driver's calls reach before the C
// library's (the program exports them; see dbcore/CMakeLists.txt). It looks only at connections made on
// the thread that holds a watch, and only at the first message each of them receives.

#include <memory>

class TPreloginWatch {
public:
    // Watches the connections made on this thread until destroyed.
    TPreloginWatch();
    ~TPreloginWatch();
    TPreloginWatch(const TPreloginWatch&) = delete;
    TPreloginWatch& operator=(const TPreloginWatch&) = delete;

    // A connection was cut for an answer that would have encrypted the login alone.
    bool Cut() const;
    // The last connection a server answered was answered that everything is encrypted (the server's "on"
    // or "required"), as the driver received it. Connections that received nothing, or whose first message
    // is no server's reply (a Kerberos ticket service's), do not count. False also when no answer was seen:
    // then nothing can be said for it.
    bool LastEncryptsEverything() const;

    struct TWatch;

private:
    std::unique_ptr<TWatch> FWatch;
};
