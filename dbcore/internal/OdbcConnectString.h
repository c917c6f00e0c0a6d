#pragma once
// How a SQL Server connection reaches the FreeTDS ODBC driver.
//
// The connection itself uses a data source (MSSQLDataSource): the driver and the server's address go
// into a private data source file, while the login, the password and the database travel beside it as
// they are (TOdbcConnection), so every text SQL Server accepts arrives intact.
//
// A connection string (BuildMSSQLConnectString) is for tools that connect by string. Every value is
// passed so that it cannot add or change a setting: a value with ";", a leading "{" or blanks at either
// end is braced, and one that no form carries intact (such a value that also holds "}", or any value
// with a NUL character) is refused before anything is sent.

#include "Exceptions.h"
#include "OdbcConnection.h"

#include <QString>

// SQL Server's port for its default instance.
inline constexpr int DefaultMSSQLPort = 1433;

// A server as users write it: [tcp:]host[\instance][,port]. "." and "(local)" are this machine.
struct TServerAddress {
    QString Host;
    QString Instance; // empty when the port is given: the port alone finds the server
    int Port = 0;     // 0: none given (1433, or the instance's port, which the SQL Server Browser tells)
};

// Raises Exception with a clear message for an empty host or a port that is not 1 to 65535.
TServerAddress ParseServerName(const QString& Server);

// True when Host (as ParseServerName gives it) is this machine by a loopback name or address: localhost,
// 127.0.0.0/8 or ::1. Judged by the text alone, never by a name lookup, whose answer whoever can alter
// the traffic could also steer.
bool IsLoopbackHost(const QString& Host);

struct TMSSQLConnectSettings {
    QString Server;
    QString Database; // empty: the login's default database
    QString Login;
    QString Password;
    bool WinAuthentication = false;
    // Server is the name of a server section of the FreeTDS configuration, which gives its address.
    bool ConfiguredServer = false;
    // That section names neither a port nor an instance (nor does [global]): the driver is given 1433,
    // having no port of its own to use.
    bool DefaultPort = false;
    // The driver must encrypt the connection and refuse a server that offers no encryption. Otherwise
    // the choice is left to the driver and the user's FreeTDS configuration.
    bool RequireEncryption = false;

    bool operator==(const TMSSQLConnectSettings&) const = default;
};

// The longest login, password or database name SQL Server takes.
inline constexpr int MaxMSSQLNameLength = 128;

// Raises Exception, naming the setting and never showing its value, for a login, password or database
// name SQL Server cannot take (longer than 128 characters), and for a database name holding a NUL.
void CheckMSSQLLogin(const TMSSQLConnectSettings& Settings);

// True when the login is the user's own (Kerberos), with no login name or password sent: Windows
// authentication with a login that is not written DOMAIN\user.
bool IntegratedLogin(const TMSSQLConnectSettings& Settings);

// The data source of Settings for Driver: driver, server (or the FreeTDS configuration's server name),
// port (1433 for a server named without port or instance), protocol version, character set, text size,
// encryption when it is required and, for an integrated login, Trusted_Connection. Login, password and
// database are not part of it.
TOdbcDataSource MSSQLDataSource(const TMSSQLConnectSettings& Settings, const QString& Driver);

// "Key=Value;" with the value braced when it must be. What names the value in the error raised when it
// cannot be passed intact ("password", "database name", ...); the message never contains the value.
QString OdbcConnectPair(const QString& Key, const QString& Value, const QString& What);

// The whole connection string for Driver (a registered driver name or the driver library's path).
// Windows authentication uses the user's Kerberos ticket (Trusted_Connection); a login written as
// DOMAIN\user is passed with its password instead, which the driver sends as an NTLM login.
QString BuildMSSQLConnectString(const TMSSQLConnectSettings& Settings, const QString& Driver);

// "FreeTDS" when the driver manager has a driver of that name, else the path of the FreeTDS driver
// library where one of the usual places has it, else the library's bare name for the loader to find.
// Looked up once per process.
QString FreeTdsDriver();
