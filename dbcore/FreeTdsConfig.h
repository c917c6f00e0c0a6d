#pragma once
// FreeTDS's configuration as the FreeTDS ODBC driver (Debian's 1.3.17) reads it, so that what Kelvaro
// decides about a server (is it a configured server, which host and port the driver reaches, may it go
// without encryption, which file the user should edit) is what the driver then does.
//
// The driver looks a server name (SERVERNAME) up in these files in turn and stops at the first that has a
// section of that name: $FREETDSCONF, "$FREETDS/etc/freetds.conf", ~/.freetds.conf (the home folder of
// the user database, whatever $HOME says), /etc/freetds/freetds.conf. Of every file it tries it applies
// [global] first, so a [global] setting of an earlier file holds unless a later file or the section sets
// it again; then the section. TDSHOST and TDSPORT in the environment override what the files say. A server
// given as a host (SERVER) reads no file at all; only TDSHOST and TDSPORT apply to it.
//
// Each file is read as the driver reads it: in pieces of at most 255 bytes (a longer line goes on as a
// line of its own), a line whose first non-blank is ";" or "#" is a comment, a key is lower case with every
// run of blanks one blank, a value ends at ";" or "#" with its blanks treated the same way, and a section
// name is compared without regard to the case of A-Z only.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Where the driver looks and what in the environment overrides the files.
struct TFreeTdsEnvironment {
    std::optional<QString> FreeTdsConf; // $FREETDSCONF: a file
    std::optional<QString> FreeTds;     // $FREETDS: a folder holding etc/freetds.conf
    QString Home;                       // the user's home folder in the user database; empty: none known
    QString SystemFile = QStringLiteral("/etc/freetds/freetds.conf");
    std::optional<QString> TdsHost; // $TDSHOST
    std::optional<QString> TdsPort; // $TDSPORT

    // The files in the order the driver tries them.
    QStringList Files() const;
    // The file a user adds a server to: the first the driver tries that is not the system's (the
    // system's when there is none).
    QString UserFile() const;

    // This process's environment and user.
    static TFreeTdsEnvironment OfThisProcess();
};

// The environment the reader uses: while set, this one (tests point the reader at files of their own);
// otherwise this process's, read afresh at each use as the driver reads it at each connection.
std::optional<TFreeTdsEnvironment>& FreeTdsEnvironmentOverride();
TFreeTdsEnvironment CurrentFreeTdsEnvironment();

// One line of the configuration (or TDSPORT) as the driver reads it.
struct TFreeTdsLine {
    QString Key;     // lower case, blanks as the driver reads them; "TDSPORT" for the environment
    QString Value;   // as the driver reads it
    QString Section; // the section's name as written; empty for the environment
    QString File;    // empty for the environment
};

// A value that the driver does not take as written.
struct TFreeTdsRefusal {
    enum TKind {
        Refused, // the driver stops with a configuration error and sends nothing
        Port,    // a port the driver ignores, cannot use, or takes for another (it keeps 16 bits of a number)
    };
    TKind Kind = Refused;
    TFreeTdsLine Line;
    // For a port: the port the driver would connect to; 0 when it ignores the value or cannot connect with
    // it.
    int DriverPort = 0;
    bool Ignored = false; // a file's port that is no number above 0: the driver keeps the port before it
};

// Where the driver goes for a server, and with which settings.
struct TFreeTdsServer {
    QString Name; // the section's name as written (case kept, blanks as the driver reads them); empty
                  // for a server given as a host
    QString File; // the file whose section the driver uses; empty for a server given as a host
    // The host it connects to: the last one set that its lookup can take. Empty: none, and the driver
    // cannot connect.
    QString Host;
    // Every host it may connect to. The driver looks each host up as it is set (getaddrinfo with
    // AI_ADDRCONFIG), and one whose lookup fails leaves the host before it in force. A name may fail, so
    // it adds itself to those before it; an address is looked up here as the driver will look it up: one
    // this machine can use replaces them, one it cannot use (an IPv6 address on a machine with no IPv6
    // address other than ::1, an IPv4 address on one with no IPv4 address other than loopback) leaves
    // them as they are.
    QStringList Hosts;
    // The last host set, when it is an address that this machine cannot use: the driver goes to Host
    // instead, or nowhere.
    QString Unusable;
    int Port = 0;     // 0: none named; the driver then needs one given beside the name
    QString Instance; // the named instance whose port the SQL Server Browser tells; empty: none
    bool PortFromEnvironment = false; // TDSPORT set the port (and dropped any instance): nothing else counts
    QString Encryption; // the section's own setting ("off", "request", "require"); [global]'s does not count
    // The encryption line the driver goes by, [global]'s or the section's; none: the driver's default.
    std::optional<TFreeTdsLine> EncryptionLine;
    QString CaFile; // the authorities the certificate is checked against; empty: it is not checked
    // False when a file the driver tries could not be read here (the driver may then use another section
    // or other settings than these), or when the lookup of an address failed here for a reason other than
    // the machine's addresses (the driver's own lookup may then come out either way).
    bool Certain = true;
    // A value the driver refuses, of [global] or the section in any file it reads for the server (the first
    // met), else a port it would not take as written (the one in force: TDSPORT's, else the last "port"
    // line). The driver refuses it only when it reads it: a server given as a host reads no file.
    std::optional<TFreeTdsRefusal> Refusal;
};

class TFreeTdsConfig {
public:
    // Reads every file of the environment once.
    explicit TFreeTdsConfig(TFreeTdsEnvironment Environment = CurrentFreeTdsEnvironment());

    const TFreeTdsEnvironment& Environment() const { return FEnvironment; }

    // Every SQL Server the driver finds by a name Kelvaro can pass: each section but [global] of every file
    // it reads, each name once (the first spelling), in the order the driver meets them. A name with blanks
    // at either end is left out (no name typed as a server can reach it), and so is a section whose own
    // "tds version" is one of Sybase's (4.2, 5.0).
    QStringList ServerNames() const;
    // Name's section and what the driver takes for it from the files and the environment; nothing when no
    // file the driver reads has a section of that name (nor for "global").
    std::optional<TFreeTdsServer> Server(const QString& Name) const;
    // Where the driver goes for a server given as a host, Port (0: none) and Instance as passed to it,
    // once TDSHOST and TDSPORT are applied.
    TFreeTdsServer Typed(const QString& Host, int Port, const QString& Instance) const;

    struct TEntry {
        QByteArray Key; // lower case, blanks as the driver reads them
        QByteArray Value;
    };
    struct TSection {
        QByteArray Key; // the name in lower case, to compare
        QString Name;   // the name as written
        std::vector<TEntry> Entries;
    };
    struct TFile {
        QString Path;
        bool Exists = false;
        bool Read = false; // false for a file that exists but could not be read
        std::vector<TSection> Sections;
    };

private:
    TFreeTdsEnvironment FEnvironment;
    std::vector<TFile> FFiles;
};
