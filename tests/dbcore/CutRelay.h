#pragma once
// A relay that breaks the link in the middle of one answer of the server. The first connection whose client
// sends the marker (in UTF-16, as a SQL batch carries it) has the server's answer to that request cut after
// a given number of bytes of its payload: those bytes reach the client, then both sockets are closed (the
// client's in order or with a reset, as asked). Every
// other connection, and what follows a whole answer, is relayed unchanged. The driver takes a packet only
// whole, so the answer goes on in packets of one byte of payload each: a cut then falls between any two
// bytes as the driver reads them, not only between the server's packets.

#include "TcpRelay.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelvaro::dbtest {

class TCutRelay {
public:
    // Listens on 127.0.0.1 at a port the system chooses and relays to 127.0.0.1:ToPort.
    TCutRelay(uint16_t ToPort, const QString& Marker, size_t CutAfter,
              TTcpRelay::TEnd End = TTcpRelay::TEnd::Close);

    uint16_t Port() const { return FRelay.Port(); }
    // The server as a user writes it.
    QString ServerName() const;
    // Payload bytes of the marked answer that reached the client: its length when it was not cut.
    size_t Passed() const { return FPassed; }

private:
    TTcpRelay::TForward Forwarder();

    QByteArray FMarker;
    size_t FCutAfter;
    std::atomic<bool> FArmed{false}; // a connection has been marked
    std::atomic<size_t> FPassed{0};
    TTcpRelay FRelay; // last: its thread uses the members above
};

} // namespace kelvaro::dbtest
