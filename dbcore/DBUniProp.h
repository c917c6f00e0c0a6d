#pragma once
// The bridge from the connection object's operations to the database-access layer: one ODBC connection
// (unixODBC) per object, reached through the driver of the provider a subclass names. Only the
// provider's name is engine-specific here; the provider "SQL Server" is FreeTDS's driver, with the
// SQL Server Browser and the user's FreeTDS configuration as its server list.

#include "DBConnectProp.h"

#include <QVariantList>
#include <memory>

class TOdbcConnection;
struct TMSSQLConnectSettings;

class TUnidacConnectProperties : public TDBServerConnectProperties {
    Q_OBJECT

public:
    TUnidacConnectProperties();
    // Closes the connection: the data sets it made must have been freed.
    ~TUnidacConnectProperties() override;

    // Opens the connection, or keeps it when it is open with exactly these settings already. The login,
    // the password and the database reach the driver as they are, whatever characters they hold; what
    // SQL Server cannot take (more than 128 characters, a NUL) is refused before anything is sent.
    //
    // A connection that cannot be opened raises an error naming the server as the user wrote it and the
    // cause in plain words, with the driver's text below. A connection whose link to the server breaks
    // (the driver reports a communication failure, or says the link is dead after any failure) is closed
    // as lost, with an error that says so, and "server.lost" goes out on the bus; its next operation opens
    // it again with the same settings ("server.restored") before it runs, unless ReopenLost is off. A
    // failed statement is never sent again on its own.
    void Connect(const QString& Database) override;
    void Disconnect() override;
    void CloseLost() override;
    // Forward-only, read-only; an error carries the server's text and leaves the object usable.
    std::unique_ptr<TDataSet> OpenSQL(const QString& SQL) override;
    void ExecSQL(const QString& SQL) override;
    bool GetConnected() const override;
    // The driver's current catalogue, which it keeps from the server's answers to the login and to a USE.
    QString CurrentDatabase() const override;
    void GetTableNames(QStringList& Items) override;
    std::unique_ptr<TDataSet> GetTable(const QString& Table) override;
    QStringList GetServerList() override;
    void GetDatabaseNames(QStringList& Items) override;

    // The provider: which engine the connection speaks to.
    virtual QString UniProviderName() const = 0;

    // Seconds a connection attempt may take before it fails (a server that does not answer).
    int LoginTimeout() const { return FLoginTimeout; }
    void SetLoginTimeout(int Seconds) { FLoginTimeout = Seconds; }
    // The connection string of these settings for a tool that connects by string (Connect itself passes
    // the login and password apart from any string). It holds the password: never show or log it. A value
    // a connection string cannot carry intact is refused.
    QString ConnectString(const QString& Database) const;

protected:
    // A statement with bound parameters ("?" markers; see TOdbcConnection::OpenSQL).
    std::unique_ptr<TDataSet> OpenQuery(const QString& SQL, const QVariantList& Params = {});

    // Held over a catalogue read whose texts (definitions, defaults) must never be cut: the session's
    // large values arrive whole, not cut at the grid's cap (SessionTextSize). The session stays so until
    // the next OpenSQL, the way grids read data, puts the cap back: a run of catalogue reads, as a tree
    // expansion or an object tab makes, changes the session's size once, not twice for each read.
    class TWholeValues {
    public:
        explicit TWholeValues(TUnidacConnectProperties& Owner);
        TWholeValues(const TWholeValues&) = delete;
        TWholeValues& operator=(const TWholeValues&) = delete;
    };

private:
    void CheckProvider() const;
    TMSSQLConnectSettings Settings(const QString& Database) const;
    // Opens the connection with Settings, closing an open one first.
    void Open(const TMSSQLConnectSettings& Settings);
    // Before an operation: a connection the driver knows to be dead (the read of an earlier result broke
    // it) is closed as lost, and a lost connection is opened again with the settings it had (with
    // ReopenLost off, the operation fails as lost instead).
    void Heal();
    // After a failure: when the link turns out to be broken, closes the connection as lost and raises an
    // error that names the server.
    void CheckLink(const EDatabaseError& Error);
    // Runs Action on a healed connection, checking the link after a failure.
    template <class F> auto Guarded(F Action) -> decltype(Action());

    std::unique_ptr<TOdbcConnection> FConnection;
    // The open session reads large values whole (a catalogue read left it so), not cut at the cap.
    bool FWholeValues = false;
    // What the open (or lost) connection was made with.
    std::unique_ptr<TMSSQLConnectSettings> FOpenSettings;
    int FLoginTimeout;
};
