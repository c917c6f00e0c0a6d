#pragma once
// The SQL Servers a user can choose from: the instances that answer the SQL Server Browser service
// (UDP port 1434) within a short deadline, and the servers of the FreeTDS configuration (FreeTdsConfig.h).

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>

// Where enumeration looks. The defaults ask the whole local network, unless KELVARO_SQL_BROWSER names
// one Browser to ask instead (see DefaultServerEnumSettings); tests point it at a responder on the
// loopback address, and must do so before enumerating.
struct TServerEnumSettings {
    QHostAddress BrowserAddress = QHostAddress(QHostAddress::Broadcast);
    quint16 BrowserPort = 1434;
    int TimeoutMs = 1500;
};

// The settings in force: DefaultServerEnumSettings() when first asked for, then whatever a caller set.
TServerEnumSettings& ServerEnumSettings();

// The settings the environment asks for. KELVARO_SQL_BROWSER unset or empty: the broadcast address, port
// 1434. "host:port" ("[v6-address]:port" for an IPv6 address; the port may be left out, with its colon,
// for 1434): that one host alone is asked, never the network; a host name is resolved here, once. A value
// that names no usable host or port turns the Browser question off (with a warning on the error stream)
// rather than fall back to a broadcast.
TServerEnumSettings DefaultServerEnumSettings();

// The instances named by one Browser answer (0x05, 2-byte little-endian length, then records of
// "key;value;" pairs, each ending ";;"), as "server\instance", or "server" alone for the default
// instance. An answer with a wrong first byte or a wrong length gives nothing.
QStringList ParseBrowserAnswer(const QByteArray& Datagram);

// Asks the Browser at Address (every instance of the network when it is the broadcast address, else
// those of one host) and collects the answers until the deadline; one host's answer ends the wait. A null
// Address asks nobody.
QStringList BrowseServers(const QHostAddress& Address, quint16 Port, int TimeoutMs);

// The TCP port that the Browser on Host (UDP port 1434) gives for Instance, as the driver asks it; 0 when
// it gives none within the time.
int BrowserInstancePort(const QString& Host, const QString& Instance, int TimeoutMs);

// The Browser's instances (sorted), then the configuration's servers in the order the driver meets them,
// each name once (compared without regard to case): the first is what answered just now, where any did.
QStringList EnumerateServers();
