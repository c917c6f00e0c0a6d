/*
 * Asks a server for its pre-login ENCRYPTION answer over a plain TCP connection.
 * ProbeServerEncryption writes one request packet, reads the reply header and then the body its
 * length field announces through ReadExactly, and scans the body's option table for the encryption
 * entry.
 */
#include "PreloginProbe.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

constexpr char PreloginPacket = 0x12;
constexpr unsigned char ReplyPacket = 0x04;
constexpr unsigned char OptionVersion = 0x00, OptionEncryption = 0x01, OptionEnd = 0xFF;
constexpr unsigned char EncryptOn = 0x01, EncryptNotSup = 0x02;

// Reads exactly Size bytes unless the deadline passes or the server closes first.
bool ReadExactly(QTcpSocket& Socket, QByteArray& Data, qsizetype Size, const QDeadlineTimer& Deadline)
{
    while (Data.size() < Size) {
        // A passed deadline still gets one last 1 ms wait, and a -1 from remainingTime is never
        // passed on, which waitForReadyRead would take as no limit at all.
        if (Socket.bytesAvailable() == 0 &&
            !Socket.waitForReadyRead(int(std::max<qint64>(Deadline.remainingTime(), 1))))
            return false;
        // Asking only for the missing bytes leaves any later data in the socket.
        Data += Socket.read(Size - Data.size());
    }
    return true;
}

} // namespace

TServerEncryption ProbeServerEncryption(const QString& Host, quint16 Port, int TimeoutMs)
{
    // Started before connecting, so the two reads get only what connecting and writing left of
    // TimeoutMs.
    const QDeadlineTimer deadline(TimeoutMs);
    QTcpSocket socket;
    socket.connectToHost(Host, Port);
    if (!socket.waitForConnected(TimeoutMs))
        return TServerEncryption::NoServer;
    // The option table (token, offset and length, both big-endian, offsets from the start of the data),
    // then the options: version 0.0.0.0 and ENCRYPT_ON, asking for encryption.
    const unsigned char payload[] = {
        OptionVersion, 0, 11, 0, 6, OptionEncryption, 0, 17, 0, 1, OptionEnd, 0, 0, 0, 0, 0, 0, EncryptOn};
    // The header plus the 18-byte payload gives 26, written big-endian as 0x00 0x1A into bytes 2
    // and 3.
    const int length = 8 + int(sizeof payload);
    QByteArray packet;
    packet += PreloginPacket;
    packet += char(0x01); // end of message
    packet += char(length >> 8);
    packet += char(length & 0xFF);
    packet += QByteArray(2, '\0'); // process id
    packet += char(1);             // packet number
    packet += char(0);             // window
    packet += QByteArray(reinterpret_cast<const char*>(payload), sizeof payload);
    socket.write(packet);
    if (!socket.waitForBytesWritten(TimeoutMs))
        return TServerEncryption::Unknown;

    QByteArray header;
    if (!ReadExactly(socket, header, 8, deadline) || static_cast<unsigned char>(header[0]) != ReplyPacket)
        return TServerEncryption::Unknown;
    // Big-endian length of the whole reply, header included; 26 would leave 18 body bytes to read.
    const int total = (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
    QByteArray body;
    if (total < 8 || !ReadExactly(socket, body, total - 8, deadline))
        return TServerEncryption::Unknown;
    // Only whole 5-byte entries are read, and option offsets index the body because they count
    // from the end of the header.
    for (qsizetype i = 0; i + 5 <= body.size(); i += 5) {
        const unsigned char token = static_cast<unsigned char>(body[i]);
        if (token == OptionEnd)
            break;
        const int offset =
            (static_cast<unsigned char>(body[i + 1]) << 8) | static_cast<unsigned char>(body[i + 2]);
        const int size =
            (static_cast<unsigned char>(body[i + 3]) << 8) | static_cast<unsigned char>(body[i + 4]);
        // An entry whose offset lies past the body is skipped rather than read.
        if (token != OptionEncryption || size < 1 || offset >= body.size())
            continue;
        // Only ENCRYPT_NOT_SUP counts as not supported; any other byte, "off" included, counts as
        // offered.
        return static_cast<unsigned char>(body[offset]) == EncryptNotSup ? TServerEncryption::NotSupported
                                                                         : TServerEncryption::Offered;
    }
    return TServerEncryption::Unknown;
}
