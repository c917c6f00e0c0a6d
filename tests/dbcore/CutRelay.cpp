/*
 * Relays TCP and cuts a single marked server answer into one-byte packets until a payload budget
 * runs out. The constructor encodes the marker and hands the relay a factory for forwarding
 * closures. Each closure that Forwarder returns carries its own TState, while FArmed and FPassed
 * are shared by all of them. The first closure to see the marker is then the only one whose answer
 * is split, counted and cut.
 */
#include "CutRelay.h"

#include <iterator>
#include <vector>

namespace kelvaro::dbtest {

namespace {

constexpr size_t HeaderSize = 8;
constexpr uint8_t EndOfMessage = 0x01;

// Low byte then high byte of each UTF-16 code unit; "A" gives 41 00.
QByteArray Utf16Le(const QString& Text)
{
    QByteArray bytes;
    for (const QChar c : Text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

} // namespace

// Port 0 lets the system pick the listening port. FRelay is declared last, so the members its
// thread reads are built before it.
TCutRelay::TCutRelay(uint16_t ToPort, const QString& Marker, size_t CutAfter, TTcpRelay::TEnd End)
    : FMarker(Utf16Le(Marker)), FCutAfter(CutAfter),
      FRelay(
          "127.0.0.1", 0, "127.0.0.1", ToPort, [this] { return Forwarder(); }, End)
{
}

QString TCutRelay::ServerName() const
{
    return QStringLiteral("127.0.0.1,%1").arg(Port());
}

TTcpRelay::TForward TCutRelay::Forwarder()
{
    struct TState {
        QByteArray Seen;           // the client's last bytes, for a marker split between two reads
        bool Marked = false;       // this connection's answer is the one cut
        bool Answered = false;     // and it has passed whole
        std::vector<uint8_t> Held; // the server's bytes short of a whole packet
    };
    return [this, s = TState()](bool FromClient, const uint8_t* Data, size_t Size, int To) mutable {
        if (FromClient) {
            // The scanning stops once any connection is armed. exchange lets only one connection
            // win when two see the marker at once.
            if (!s.Marked && !FArmed) {
                s.Seen.append(reinterpret_cast<const char*>(Data), qsizetype(Size));
                if (s.Seen.contains(FMarker) && !FArmed.exchange(true))
                    s.Marked = true;
                // Keeping the last marker-length-minus-one bytes finds a marker split over two
                // reads; a 10-byte marker keeps 9.
                s.Seen = s.Seen.right(FMarker.size() - 1);
            }
            return SendAll(To, Data, Size);
        }
        if (!s.Marked || s.Answered)
            return SendAll(To, Data, Size);
        s.Held.insert(s.Held.end(), Data, Data + Size);
        std::vector<uint8_t> out;
        size_t used = 0;
        // used counts the bytes of Held taken as whole packets; a packet short of its full length
        // waits for the next read.
        while (!s.Answered && s.Held.size() - used >= HeaderSize) {
            const uint8_t* packet = s.Held.data() + used;
            // Bytes 2 and 3 hold the packet length, high byte first, header included.
            const size_t length = size_t(packet[2]) << 8 | packet[3];
            if (length < HeaderSize)
                return false; // not TDS
            if (s.Held.size() - used < length)
                break;
            // A header-only packet has no payload to split and passes as it is.
            if (length == HeaderSize)
                out.insert(out.end(), packet, packet + length);
            // Each payload byte becomes a 9-byte packet that copies the header with length 9 and
            // clears end-of-message except on the packet's last byte. An 11-byte packet with
            // status 0x01 gives three packets, with statuses 0x00, 0x00 and 0x01.
            for (size_t k = HeaderSize; k < length; ++k) {
                // At the budget, what was built so far is sent and false returned; with CutAfter 0
                // no payload byte passes.
                if (FPassed == FCutAfter) {
                    SendAll(To, out.data(), out.size());
                    return false;
                }
                // The end of the message stays on the byte that ends it.
                const uint8_t status = k + 1 == length ? packet[1] : uint8_t(packet[1] & ~EndOfMessage);
                const uint8_t one[] = {packet[0], status,    0,         HeaderSize + 1, packet[4],
                                       packet[5], packet[6], packet[7], packet[k]};
                out.insert(out.end(), std::begin(one), std::end(one));
                ++FPassed;
            }
            s.Answered = packet[1] & EndOfMessage;
            used += length;
        }
        if (s.Answered) {
            // Bytes that follow the end of the answer go on unchanged.
            out.insert(out.end(), s.Held.begin() + std::ptrdiff_t(used), s.Held.end());
            used = s.Held.size();
        }
        // Only the bytes taken are dropped; a partial packet stays for the next read.
        s.Held.erase(s.Held.begin(), s.Held.begin() + std::ptrdiff_t(used));
        return SendAll(To, out.data(), out.size());
    };
}

} // namespace kelvaro::dbtest
