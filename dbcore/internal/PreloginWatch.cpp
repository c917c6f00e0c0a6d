#include "PreloginWatch.h"

#include "Exceptions.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>
#include <vector>

namespace {

// The pre-login ENCRYPTION answers.
constexpr unsigned char EncryptOff = 0x00, EncryptOn = 0x01, EncryptRequired = 0x03;
constexpr unsigned char ReplyPacket = 0x04, OptionEncryption = 0x01, OptionEnd = 0xFF;
constexpr int NoAnswer = -1;
constexpr qsizetype HeaderSize = 8;

} // namespace

struct TPreloginWatch::TWatch {
    struct TSocket {
        int Fd = -1;
        QByteArray First; // the first message as received so far
        bool Done = false;
        bool Reply = false; // the first message is a server's reply (not, say, a Kerberos ticket's)
        int Answer = NoAnswer;
    };
    std::vector<TSocket> Sockets; // in the order connected
    bool Cut = false;
};

namespace {

thread_local TPreloginWatch::TWatch* tWatch = nullptr;

bool IsStream(int Fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(Fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// The ENCRYPTION answer of a whole pre-login reply (header and options), NoAnswer when it is none.
int EncryptionAnswer(const QByteArray& Message)
{
    if (static_cast<unsigned char>(Message[0]) != ReplyPacket)
        return NoAnswer;
    const QByteArray options = Message.mid(HeaderSize);
    const auto byte = [&](qsizetype At) { return static_cast<unsigned char>(options[At]); };
    for (qsizetype i = 0; i + 5 <= options.size() && byte(i) != OptionEnd; i += 5) {
        const int offset = byte(i + 1) << 8 | byte(i + 2);
        const int length = byte(i + 3) << 8 | byte(i + 4);
        if (byte(i) == OptionEncryption && length >= 1 && offset < options.size())
            return byte(offset);
    }
    return NoAnswer;
}

template <class F> F Next(const char* Name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

} // namespace

// The C library's connect and recv, with a look at the connections of a watching thread.
extern "C" int connect(int Fd, const sockaddr* Address, socklen_t Size)
{
    static const auto next = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (tWatch && IsStream(Fd)) {
        std::erase_if(tWatch->Sockets, [Fd](const TPreloginWatch::TWatch::TSocket& S) { return S.Fd == Fd; });
        tWatch->Sockets.push_back({Fd, {}, false, false, NoAnswer});
    }
    return next(Fd, Address, Size);
}

extern "C" ssize_t recv(int Fd, void* Buffer, size_t Size, int Flags)
{
    static const auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
    const ssize_t received = next(Fd, Buffer, Size, Flags);
    if (!tWatch || received <= 0 || (Flags & MSG_PEEK))
        return received;
    const auto socket = std::find_if(tWatch->Sockets.begin(), tWatch->Sockets.end(),
                                     [Fd](const TPreloginWatch::TWatch::TSocket& S) { return S.Fd == Fd; });
    if (socket == tWatch->Sockets.end() || socket->Done)
        return received;
    socket->First.append(static_cast<const char*>(Buffer), received);
    // Another peer than a SQL Server (a Kerberos ticket service the login asks, say): none of this watch's.
    if (static_cast<unsigned char>(socket->First[0]) != ReplyPacket) {
        socket->Done = true;
        socket->First.clear();
        return received;
    }
    if (socket->First.size() < HeaderSize)
        return received;
    const qsizetype length =
        std::max(HeaderSize, qsizetype(static_cast<unsigned char>(socket->First[2]) << 8 |
                                       static_cast<unsigned char>(socket->First[3])));
    if (socket->First.size() < length)
        return received;
    socket->Done = true;
    socket->Reply = true;
    socket->Answer = EncryptionAnswer(socket->First.left(length));
    socket->First.clear();
    if (socket->Answer != EncryptOff)
        return received;
    // The driver never receives the end of this answer: to it, the server went away.
    tWatch->Cut = true;
    errno = ECONNRESET;
    return -1;
}

TPreloginWatch::TPreloginWatch() : FWatch(std::make_unique<TWatch>())
{
    KV_ASSERT(!tWatch, QStringLiteral("A thread watches its connections once at a time"));
    tWatch = FWatch.get();
}

TPreloginWatch::~TPreloginWatch()
{
    tWatch = nullptr;
}

bool TPreloginWatch::Cut() const
{
    return FWatch->Cut;
}

bool TPreloginWatch::LastEncryptsEverything() const
{
    // The last connection a server answered is the one the driver logged in over: a connection that
    // failed before any answer carried no login, and one to another peer is no SQL Server's.
    const auto& sockets = FWatch->Sockets;
    const auto last =
        std::find_if(sockets.rbegin(), sockets.rend(), [](const TWatch::TSocket& S) { return S.Reply; });
    return last != sockets.rend() && (last->Answer == EncryptOn || last->Answer == EncryptRequired);
}
