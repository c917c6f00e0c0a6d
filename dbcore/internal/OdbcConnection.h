#pragma once
// One connection to a database through the ODBC driver manager (unixODBC). Two ways to open it:
//   - a data source: the driver and its settings are written to a data source file private to this
//     process and looked up by name, while the login, the password and the database are passed beside
//     it as they are, so no character of theirs can be mistaken for syntax;
//   - a connection string, handed to the driver as it is: build it with the connection-string
//     functions, never from raw input.
// Statements run by direct execution, so a "?" in the text is not a parameter unless parameters are
// given; parameters are bound, never pasted into the text.

#include "DataSet.h"

#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The driver of a data source and its settings ("Driver", "Server", "Port", ...), in the order written.
// Neither a login nor a password belongs here.
struct TOdbcDataSource {
    std::vector<std::pair<QString, QString>> Attributes;

    bool operator==(const TOdbcDataSource&) const = default;
};

class TOdbcEnvironment;
class TOdbcStatement;

class TOdbcConnection {
public:
    // Seconds a connection attempt may take before it fails, unless the caller says otherwise.
    static constexpr int DefaultLoginTimeout = 15;

    TOdbcConnection();
    ~TOdbcConnection();
    TOdbcConnection(const TOdbcConnection&) = delete;
    TOdbcConnection& operator=(const TOdbcConnection&) = delete;

    // Opens the connection (closing an open one first). A server that does not answer makes it fail
    // after LoginTimeout seconds. Raises EDatabaseError with the driver's and the server's messages;
    // the connection string itself never appears in the message.
    void Connect(const QString& ConnectString, int LoginTimeout = DefaultLoginTimeout);
    // Opens the connection to Source, logging in with Login and Password (both empty: the driver's
    // integrated login) on Database (empty: the login's default). A value the data source file cannot
    // hold as it is (a line break, a NUL, blanks at either end) is refused before anything is sent.
    void Connect(const TOdbcDataSource& Source, const QString& Login, const QString& Password,
                 const QString& Database, int LoginTimeout = DefaultLoginTimeout);
    // Closes the connection; the data sets still open on it are ended first (reading on raises).
    void Disconnect();
    bool Connected() const;
    // Whether the driver knows the open connection's link to be broken (a read or a write failed, the
    // server went away). It asks the driver only, sending nothing; false while closed.
    bool Dead() const;
    // The database the open connection is in, as the server last told the driver (at the login, and at
    // each USE once its answer has been read). It asks the driver only, sending nothing; empty while
    // closed or when the driver does not say.
    QString CurrentCatalog() const;

    // Runs a statement and returns its first result set; a statement without one gives a data set
    // without fields. Params bind, in order, to the "?" markers: QString, integral numbers, or a null
    // QVariant for NULL. Raises EDatabaseError with the server's message. A statement of a batch that fails,
    // the first one too, stops nothing after it: its error is raised once the batch has been read.
    // OnFailure sees every error that ends the reading of the batch (a link that broke, a timeout), from
    // the first row on, before it is raised, and may raise one of its own instead.
    std::unique_ptr<TDataSet> OpenSQL(const QString& SQL, const QVariantList& Params = {},
                                      std::function<void(const EDatabaseError&)> OnFailure = {});
    // Runs a statement (or batch) and reads past every result, so an error in any part of it is raised.
    void ExecSQL(const QString& SQL, const QVariantList& Params = {});

private:
    // Allocates the connection handle with the login timeout set.
    void Allocate(int LoginTimeout);
    // Keeps an open connection, or raises the handle's diagnostics and frees it.
    void Opened(short Result);
    // Runs the statement. With ReadOn, the server's error on the batch's first statement is kept on the
    // statement for its data set, which reads the rest of the batch on, where the driver lets it.
    std::shared_ptr<TOdbcStatement> Execute(const QString& SQL, const QVariantList& Params, bool ReadOn);
    void FreeStatements();

    std::shared_ptr<TOdbcEnvironment> FEnvironment;
    void* FHandle = nullptr; // SQLHDBC, kept opaque so the driver manager's names stay out of this header
    bool FConnected = false;
    std::vector<std::weak_ptr<TOdbcStatement>> FStatements;
};
