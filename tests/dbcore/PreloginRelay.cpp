#include "PreloginRelay.h"

#include <vector>

namespace kelvaro::dbtest {

namespace {

// Sets the ENCRYPTION option of a whole pre-login message (header and options) to "off"; false when it has
// none.
bool EncryptionOff(std::vector<uint8_t>& Message)
{
    for (size_t i = 8; i + 5 <= Message.size() && Message[i] != 0xFF; i += 5) {
        const size_t offset = 8 + (size_t(Message[i + 1]) << 8 | Message[i + 2]);
        if (Message[i] == 0x01 && offset < Message.size()) {
            Message[offset] = 0x00;
            return true;
        }
    }
    return false;
}

} // namespace

TPreloginRelay::TPreloginRelay(const std::string& Address, uint16_t Port, const std::string& To,
                               uint16_t ToPort, TChange Change)
    : FChange(Change), FRelay(Address, Port, To, ToPort, [this] { return Forwarder(); })
{
}

TTcpRelay::TForward TPreloginRelay::Forwarder()
{
    // The first message of the side whose byte is changed is held until it is whole.
    return [this, first = FChange != TChange::Nothing, held = std::vector<uint8_t>()](
               bool FromClient, const uint8_t* Data, size_t Size, int To) mutable {
        if (!first || FromClient != (FChange == TChange::Request))
            return SendAll(To, Data, Size);
        held.insert(held.end(), Data, Data + Size);
        if (held.size() < 8 || held.size() < (size_t(held[2]) << 8 | held[3]))
            return true;
        first = false;
        if (EncryptionOff(held))
            ++FChanged;
        return SendAll(To, held.data(), held.size());
    };
}

} // namespace kelvaro::dbtest
