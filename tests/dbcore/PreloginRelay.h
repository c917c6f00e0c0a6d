#pragma once
// A relay between a client and a TDS server that does what someone in the middle can do to the pre-login
// exchange: it sets the ENCRYPTION byte of the client's request, or of the server's answer, to "off", and
// passes everything else on unchanged. One connection at a time.

#include "TcpRelay.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvaro::dbtest {

class TPreloginRelay {
public:
    enum class TChange { Nothing, Request, Answer };

    // Listens on Address:Port and relays each connection to To:ToPort. Throws std::runtime_error when it
    // cannot listen.
    TPreloginRelay(const std::string& Address, uint16_t Port, const std::string& To, uint16_t ToPort,
                   TChange Change);

    // How many ENCRYPTION bytes it changed.
    int Changed() const { return FChanged; }

private:
    TTcpRelay::TForward Forwarder();

    TChange FChange;
    std::atomic<int> FChanged{0};
    TTcpRelay FRelay; // last: its thread uses the members above
};

} // namespace kelvaro::dbtest
