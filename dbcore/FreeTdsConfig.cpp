#include "FreeTdsConfig.h"

#include "AnsiText.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The longest piece of a line the driver reads at once (fgets into 256 bytes).
constexpr qsizetype PieceLength = 255;

bool IsBlank(char C)
{
    return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}

char LowerAscii(char C)
{
    return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
}

QByteArray LowerAscii(QByteArray Text)
{
    for (char& c : Text)
        c = LowerAscii(c);
    return Text;
}

// Copies Line from At up to one of Stops (or the end), dropping blanks at the start and making every run of
// blanks inside one blank, as the driver does for keys and values. At is left on the stop.
QByteArray Collapsed(const QByteArray& Line, qsizetype& At, const char* Stops)
{
    QByteArray out;
    char previous = 0;
    for (; At < Line.size() && !std::strchr(Stops, Line[At]); ++At) {
        const char c = Line[At];
        if (!IsBlank(c)) {
            if (IsBlank(previous) && !out.isEmpty())
                out += ' ';
            out += c;
        }
        previous = c;
    }
    return out;
}

// One piece of a line as the driver takes it: a section header ("[name"), a key and its value, or
// nothing (a comment, a blank line, a line without a key).
struct TLine {
    QByteArray Key; // as written; the driver compares it in lower case
    QByteArray Value;
};

std::optional<TLine> ParseLine(QByteArray Piece)
{
    // The driver works on C strings: a NUL ends the line.
    const qsizetype nul = Piece.indexOf('\0');
    if (nul >= 0)
        Piece.truncate(nul);
    qsizetype at = 0;
    while (at < Piece.size() && IsBlank(Piece[at]))
        ++at;
    if (at < Piece.size() && (Piece[at] == ';' || Piece[at] == '#'))
        return std::nullopt;
    TLine line;
    line.Key = Collapsed(Piece, at, "=");
    if (line.Key.isEmpty())
        return std::nullopt;
    if (at < Piece.size())
        ++at; // the "="
    line.Value = Collapsed(Piece, at, ";#");
    return line;
}

// How the driver's lookup of a host comes out on this machine.
enum class THostLookup {
    Name,     // not an address: looked up by name, which may fail
    Address,  // an address the lookup takes
    Unusable, // an address the lookup refuses here: the machine has no address of its family but loopback
    Unknown,  // an address whose lookup failed here for another reason
};

// The driver looks every host up with getaddrinfo (AF_UNSPEC, AI_ADDRCONFIG). With AI_ADDRCONFIG an
// address of one family is refused where the machine has an address other than loopback of the other
// family only. An address is read without asking any name server, so the same lookup with AI_NUMERICHOST
// added tells, without a name lookup, what the driver's will do; a name is left to its lookup.
THostLookup LookUpHost(const QString& Host)
{
    const QByteArray host = WideToAnsi(Host);
    const auto lookup = [&host](int Flags) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICHOST | Flags;
        addrinfo* found = nullptr;
        const int result = getaddrinfo(host.constData(), nullptr, &hints, &found);
        if (found)
            freeaddrinfo(found);
        return result;
    };
    if (const int numeric = lookup(0); numeric != 0)
        return numeric == EAI_NONAME ? THostLookup::Name : THostLookup::Unknown;
    switch (lookup(AI_ADDRCONFIG)) {
    case 0:
        return THostLookup::Address;
    case EAI_ADDRFAMILY:
    case EAI_NONAME:
        return THostLookup::Unusable;
    default:
        return THostLookup::Unknown;
    }
}

void SetHost(TFreeTdsServer& Server, const QString& Host)
{
    // An empty host is a name that fails to resolve.
    if (Host.isEmpty())
        return;
    switch (LookUpHost(Host)) {
    case THostLookup::Address:
        Server.Hosts = QStringList{Host};
        break;
    case THostLookup::Unusable:
        // The driver keeps the host it had.
        Server.Unusable = Host;
        return;
    case THostLookup::Unknown:
        // The driver's lookup may fail as this one did, or not.
        Server.Certain = false;
        [[fallthrough]];
    case THostLookup::Name:
        Server.Hosts << Host; // a name met again is dropped once every host is set (DropRepeatedHosts)
        break;
    }
    Server.Host = Host;
    Server.Unusable.clear();
}

// Leaves each host of Server.Hosts once, where it was first met.
void DropRepeatedHosts(TFreeTdsServer& Server)
{
    QSet<QString> seen;
    seen.reserve(Server.Hosts.size());
    Server.Hosts.removeIf([&seen](const QString& Host) {
        if (seen.contains(Host))
            return true;
        seen.insert(Host);
        return false;
    });
}

// A number as the driver's C library reads it with atoi: blanks, a sign and digits, strtol's long cut to
// an int (4294967297 is 1).
int AtoI(const QByteArray& Text)
{
    return int(std::strtol(Text.constData(), nullptr, 10));
}

// The number Text begins with as written (blanks, a sign, digits), without atoi's overflow; nothing when it
// begins with none. Past the range of a port it only grows no further.
std::optional<qint64> WrittenNumber(const QByteArray& Text)
{
    qsizetype at = 0;
    while (at < Text.size() && IsBlank(Text[at]))
        ++at;
    bool negative = false;
    if (at < Text.size() && (Text[at] == '+' || Text[at] == '-'))
        negative = Text[at++] == '-';
    if (at >= Text.size() || Text[at] < '0' || Text[at] > '9')
        return std::nullopt;
    qint64 number = 0;
    for (; at < Text.size() && Text[at] >= '0' && Text[at] <= '9'; ++at)
        number = std::min<qint64>(number * 10 + (Text[at] - '0'), qint64(1) << 40);
    return negative ? -number : number;
}

// Line's port as the driver holds it (Held; 0 or less: none, or none it can use) judged against the number
// written: a refusal unless the driver connects to the port the line names.
std::optional<TFreeTdsRefusal> JudgePort(const TFreeTdsLine& Line, int Held)
{
    const std::optional<qint64> written = WrittenNumber(WideToAnsi(Line.Value));
    if (Held >= 1 && Held <= 65535 && (!written || *written == Held))
        return std::nullopt;
    // The driver puts the port in 16 bits.
    return TFreeTdsRefusal{TFreeTdsRefusal::Port, Line, Held >= 1 ? Held & 0xFFFF : 0,
                           Held < 1 && !Line.File.isEmpty()};
}

// The options the driver reads as yes or no, and refuses with any other value (FreeTDS 1.3.17).
constexpr const char* BooleanKeys[] = {
    "use utf-16", "check certificate hostname", "swap broken dates", "emulate little endian",
    "use ntlmv2", "read-only intent",           "enable tls v1",     "mutual authentication",
    "use lanman", "enable gssapi delegation",   "dump file append",
};

// The encryption levels the driver knows, in lower case; it compares without regard to the case of A-Z.
bool IsEncryptionLevel(const QByteArray& Lower)
{
    return Lower == "off" || Lower == "request" || Lower == "require";
}

// True when the driver refuses Entry: it then ends the connection with a configuration error.
bool DriverRefuses(const TFreeTdsConfig::TEntry& Entry)
{
    const QByteArray value = LowerAscii(Entry.Value);
    if (Entry.Key == "encryption")
        return !IsEncryptionLevel(value);
    for (const char* key : BooleanKeys)
        if (Entry.Key == key)
            return value != "yes" && value != "no" && value != "on" && value != "off" && value != "true" &&
                   value != "false";
    return false;
}

// A port as the driver reads TDSPORT: a number, else the name of a TCP service.
int LookupPort(const QByteArray& Text)
{
    const int number = AtoI(Text);
    if (number != 0 || Text.isEmpty())
        return number;
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(Text.constData(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return 0;
    return ntohs(uint16_t(found->s_port));
}

void ApplyEnvironment(TFreeTdsServer& Server, const TFreeTdsEnvironment& Environment)
{
    if (Environment.TdsPort) {
        Server.Port = LookupPort(QFile::encodeName(*Environment.TdsPort));
        Server.Instance.clear();
        Server.PortFromEnvironment = true;
    }
    if (Environment.TdsHost)
        SetHost(Server, *Environment.TdsHost);
    DropRepeatedHosts(Server);
}

// TDSPORT judged as the driver takes it, over every port of the files.
void JudgeEnvironmentPort(TFreeTdsServer& Server, const TFreeTdsEnvironment& Environment)
{
    if (Environment.TdsPort && !Server.Refusal)
        Server.Refusal = JudgePort({QStringLiteral("TDSPORT"), *Environment.TdsPort, {}, {}}, Server.Port);
}

std::optional<QString> EnvironmentValue(const char* Name)
{
    if (!qEnvironmentVariableIsSet(Name))
        return std::nullopt;
    return QFile::decodeName(qgetenv(Name));
}

} // namespace

QStringList TFreeTdsEnvironment::Files() const
{
    QStringList files;
    if (FreeTdsConf && !FreeTdsConf->isEmpty())
        files << *FreeTdsConf;
    if (FreeTds)
        files << *FreeTds + QStringLiteral("/etc/freetds.conf");
    if (!Home.isEmpty())
        files << Home + QStringLiteral("/.freetds.conf");
    files << SystemFile;
    return files;
}

QString TFreeTdsEnvironment::UserFile() const
{
    return Files().first();
}

TFreeTdsEnvironment TFreeTdsEnvironment::OfThisProcess()
{
    TFreeTdsEnvironment environment;
    environment.FreeTdsConf = EnvironmentValue("FREETDSCONF");
    environment.FreeTds = EnvironmentValue("FREETDS");
    environment.TdsHost = EnvironmentValue("TDSHOST");
    environment.TdsPort = EnvironmentValue("TDSPORT");
    // The driver takes the home folder from the user database, never from $HOME.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        environment.Home = QFile::decodeName(found->pw_dir);
    return environment;
}

std::optional<TFreeTdsEnvironment>& FreeTdsEnvironmentOverride()
{
    static std::optional<TFreeTdsEnvironment> environment;
    return environment;
}

TFreeTdsEnvironment CurrentFreeTdsEnvironment()
{
    const std::optional<TFreeTdsEnvironment>& set = FreeTdsEnvironmentOverride();
    return set ? *set : TFreeTdsEnvironment::OfThisProcess();
}

TFreeTdsConfig::TFreeTdsConfig(TFreeTdsEnvironment Environment) : FEnvironment(std::move(Environment))
{
    for (const QString& path : FEnvironment.Files()) {
        TFile file;
        file.Path = path;
        file.Exists = QFileInfo::exists(path);
        QFile f(path);
        if (file.Exists && f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.readAll();
            file.Read = f.error() == QFileDevice::NoError;
            TSection* section = nullptr;
            // The end of the line the piece at "at" belongs to, found once for all its pieces.
            qsizetype lineEnd = 0;
            for (qsizetype at = 0; file.Read && at < text.size();) {
                if (lineEnd <= at) {
                    const qsizetype newline = text.indexOf('\n', at);
                    lineEnd = newline < 0 ? text.size() : newline + 1;
                }
                const qsizetype end = std::min(lineEnd, at + PieceLength);
                const std::optional<TLine> line = ParseLine(text.mid(at, end - at));
                at = end;
                if (!line)
                    continue;
                if (line->Key.startsWith('[')) {
                    QByteArray name = line->Key.mid(1);
                    const qsizetype close = name.indexOf(']');
                    if (close >= 0)
                        name.truncate(close);
                    file.Sections.push_back({LowerAscii(name), AnsiToWide(name), {}});
                    section = &file.Sections.back();
                } else if (section) {
                    section->Entries.push_back({LowerAscii(line->Key), line->Value});
                }
            }
        }
        FFiles.push_back(std::move(file));
    }
}

namespace {

// The names of the sections of a file that say they speak a protocol of Sybase's servers (TDS 4.2 or 5.0),
// as the examples FreeTDS ships in its system file do: such a server is no SQL Server. The last "tds
// version" of every section of a name counts.
QSet<QByteArray> SybaseServers(const std::vector<TFreeTdsConfig::TSection>& Sections)
{
    QHash<QByteArray, QByteArray> versions;
    for (const TFreeTdsConfig::TSection& section : Sections)
        for (const TFreeTdsConfig::TEntry& entry : section.Entries)
            if (entry.Key == "tds version")
                versions.insert(section.Key, entry.Value);
    QSet<QByteArray> sybase;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it)
        if (it.value() == "4.2" || it.value() == "5.0" || it.value() == "50")
            sybase.insert(it.key());
    return sybase;
}

} // namespace

QStringList TFreeTdsConfig::ServerNames() const
{
    QStringList names;
    QSet<QByteArray> keys;
    for (const TFile& file : FFiles) {
        const QSet<QByteArray> sybase = SybaseServers(file.Sections);
        for (const TSection& section : file.Sections) {
            if (section.Key == "global" || section.Name.isEmpty() || section.Name.trimmed() != section.Name ||
                keys.contains(section.Key))
                continue;
            // The driver finds the name in this file whatever it says; only a SQL Server is offered.
            keys.insert(section.Key);
            if (!sybase.contains(section.Key))
                names << section.Name;
        }
    }
    return names;
}

std::optional<TFreeTdsServer> TFreeTdsConfig::Server(const QString& Name) const
{
    const QByteArray key = LowerAscii(WideToAnsi(Name));
    if (key.isEmpty() || key == "global")
        return std::nullopt;
    TFreeTdsServer server;
    std::optional<TFreeTdsLine> portLine; // the last "port" line read
    const auto apply = [&server, &portLine](const TSection& Section, const QString& File, bool Own) {
        for (const TEntry& entry : Section.Entries) {
            const QString value = AnsiToWide(entry.Value);
            const auto line = [&] { return TFreeTdsLine{AnsiToWide(entry.Key), value, Section.Name, File}; };
            const bool refused = DriverRefuses(entry);
            if (refused && (!server.Refusal || server.Refusal->Kind != TFreeTdsRefusal::Refused))
                server.Refusal = TFreeTdsRefusal{TFreeTdsRefusal::Refused, line(), 0, false};
            if (entry.Key == "host") {
                SetHost(server, value);
            } else if (entry.Key == "port") {
                portLine = line();
                if (const int port = AtoI(entry.Value); port > 0)
                    server.Port = port;
            } else if (entry.Key == "instance") {
                server.Instance = value;
            } else if (entry.Key == "encryption") {
                if (!refused) {
                    server.EncryptionLine = line();
                    if (Own)
                        server.Encryption = AnsiToWide(LowerAscii(entry.Value));
                }
            } else if (entry.Key == "ca file") {
                server.CaFile = value;
            }
        }
    };
    for (const TFile& file : FFiles) {
        if (file.Exists && !file.Read)
            server.Certain = false;
        // [global] wherever it stands in the file, then the server's section (every one of that name).
        for (const TSection& section : file.Sections)
            if (section.Key == "global")
                apply(section, file.Path, false);
        for (const TSection& section : file.Sections)
            if (section.Key == key) {
                if (server.File.isEmpty()) {
                    server.File = file.Path;
                    server.Name = section.Name;
                }
                apply(section, file.Path, true);
            }
        if (!server.File.isEmpty()) {
            ApplyEnvironment(server, FEnvironment);
            JudgeEnvironmentPort(server, FEnvironment);
            if (!server.Refusal && portLine && !server.PortFromEnvironment) {
                const int held = AtoI(WideToAnsi(portLine->Value));
                server.Refusal = JudgePort(*portLine, held > 0 ? held : 0);
            }
            return server;
        }
    }
    return std::nullopt;
}

TFreeTdsServer TFreeTdsConfig::Typed(const QString& Host, int Port, const QString& Instance) const
{
    TFreeTdsServer server;
    SetHost(server, Host);
    server.Port = Port;
    server.Instance = Instance;
    ApplyEnvironment(server, FEnvironment);
    JudgeEnvironmentPort(server, FEnvironment);
    return server;
}
