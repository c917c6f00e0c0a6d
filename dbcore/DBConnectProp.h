#pragma once
// The engine-neutral connection object of the database core and the metadata records the detail pages
// show. TDBConnectProperties holds the settings of one connection and declares, as virtual operations,
// everything the rest of the program asks of a database engine; an engine binding (TMSSQLConnectProperties)
// derives from TDBServerConnectProperties and fills them in. An operation a binding leaves out raises
// EAbstractError.
//
// Data sets, string lists and metadata lists the operations return belong to the caller; data sets must
// be freed before the connection object that made them.

#include "DataList.h"
#include "DataSet.h"
#include "cmProp.h"

#include <QString>
#include <QStringList>
#include <memory>

class TxmlNode;

// An operation that the connection object's class does not provide.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception(QStringLiteral("Abstract Error")) {}
};

struct TDBColumn {
    QString Field;       // the column's name
    QString Origin;      // where a view's column comes from ("schema.table.column"); empty for a table's
    QString Datatype;    // the type as the engine writes it, in lower case ("nvarchar(50)")
    bool IsKey = false;  // part of the primary key
    bool IsNull = false; // nullable
    QString DefaultValue;
    QString Comment;
};
using PDBColumn = TDBColumn*;

struct TDBIndexColumn {
    QString Field;
    QString Order; // "ASC" or "DESC"
    QString Collate;
};
using PDBIndexColumn = TDBIndexColumn*;

class TDBIndexColumnList : public DataList::TDataList<TDBIndexColumn> {};

struct TDBIndex {
    QString Name;
    bool IsUnique = false;
    std::unique_ptr<TDBIndexColumnList> Columns; // key columns in key order; freed with the record
};
using PDBIndex = TDBIndex*;

enum TDBTriggerEvent { teUnknown, teInsert, teUpdate, teDelete };
enum TDBTriggerType { ttUnknown, ttBefore, ttAfter, ttInsteadOf };
enum TDBMetadata { dbmTable, dbmView, dbmStoredProcedure, dbmFunction, dbmTrigger };

struct TDBTrigger {
    QString Name;
    TDBTriggerEvent Event = teUnknown;
    TDBTriggerType TriggerType = ttUnknown;
    bool EachRow = false; // fires once per row
    QString SQL;          // the trigger's text
};
using PDBTrigger = TDBTrigger*;

struct TDBForeignKey {
    QString Columns; // the referencing columns, joined with ","
    QString ForeignTable;
    QString ForeignColumns;
    QString UpdateRule;
    QString DeleteRule;
};
using PDBForeignKey = TDBForeignKey*;

class TDBColumnList : public DataList::TDataList<TDBColumn> {};
class TDBTriggerList : public DataList::TDataList<TDBTrigger> {};
class TDBForeignKeyList : public DataList::TDataList<TDBForeignKey> {};

class TDBIndexList : public DataList::TDataList<TDBIndex> {
public:
    // A new record with an empty Columns list.
    PDBIndex Add()
    {
        PDBIndex index = DataList::TDataList<TDBIndex>::Add();
        index->Columns = std::make_unique<TDBIndexColumnList>();
        return index;
    }
};

class TDBConnectProperties : public TCustomProperties {
    Q_OBJECT
    Q_PROPERTY(QString Server READ Server WRITE SetServer)
    Q_PROPERTY(QString Database READ GetDatabase WRITE SetDatabase)
    Q_PROPERTY(int ServerVersion READ ServerVersion WRITE SetServerVersion)
    Q_PROPERTY(QString Login READ Login WRITE SetLogin)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(bool WinAuthentication READ WinAuthentication WRITE SetWinAuthentication)
    Q_PROPERTY(bool StorePassword READ StorePassword WRITE SetStorePassword)

public:
    // StorePassword on, Windows authentication off, no identifier quotes.
    TDBConnectProperties();
    ~TDBConnectProperties() override;

    // Opens the connection with the current settings. Database: the empty text means this object's own
    // Database, a single blank (" ") no database (the login's default), any other text that database.
    virtual void Connect(const QString& Database);
    // Closes the connection; the object stays usable.
    virtual void Disconnect();
    // Closes an open connection as one whose link to the server broke: it stays closed until its next
    // operation, which opens it again with the settings it had (a Disconnect ends that). Nothing happens
    // to a closed connection.
    virtual void CloseLost();
    // Whether the connection is closed because its link broke (rather than by Disconnect).
    bool Lost() const { return FLost; }
    // Whether a lost connection opens again by itself, with the settings it had, at its next operation
    // (the default). Off, it stays closed and each operation raises that it was lost, until Connect opens
    // it anew: for a session whose user relies on what was done in it (the database a USE chose, an open
    // transaction, SET options), which a new session would silently lack.
    void SetReopenLost(bool Value) { FReopenLost = Value; }
    // The database the open connection is in now (a USE run on it moves it), as the engine last said;
    // empty while closed. Sends nothing to the server.
    virtual QString CurrentDatabase() const;
    // Whether a transaction is open on the connection: asks the server. Raises when it gets no answer.
    virtual bool InTransaction();
    // Runs a statement that returns rows; the caller owns the open data set. Raises on failure.
    virtual std::unique_ptr<TDataSet> OpenSQL(const QString& SQL);
    // Runs a statement without a result.
    virtual void ExecSQL(const QString& SQL);
    virtual void SetDatabase(const QString& Value);
    virtual QString GetDatabase() const;
    virtual bool GetConnected() const;
    // At most Limit rows of the table from the 0-based row Start, in an order that is the same on every
    // call, so pages read one after another give every row once.
    virtual std::unique_ptr<TDataSet> OpenTable(const QString& TableName, int Start, int Limit);
    // Replaces Items with the tables of the current database.
    virtual void GetTableNames(QStringList& Items);
    // Replaces Items with the views of the current database.
    virtual void GetViewNames(QStringList& Items);
    virtual std::unique_ptr<TDBIndexList> GetIndexes(const QString& Table);
    virtual std::unique_ptr<TDBColumnList> GetColumns(const QString& Table);
    virtual std::unique_ptr<TDBTriggerList> GetTriggers(const QString& Table);
    virtual std::unique_ptr<TDBForeignKeyList> GetForeignKeys(const QString& Table);
    // The whole table as an open data set.
    virtual std::unique_ptr<TDataSet> GetTable(const QString& Table);
    // The SQL that defines the object Name of kind Meta.
    virtual QString GetMetaSQL(TDBMetadata Meta, const QString& Name);
    // True when the settings suffice to connect to a database.
    virtual bool Valid();
    // The engine's SQL keywords for the editor's highlighter, separated by ";".
    virtual QString Keywords();
    // A table or view named as the object lists show it, written the way it goes into SQL (quoted, with
    // its schema), for statements built around it such as "select count(*) from " + the result.
    virtual QString QuoteTableName(const QString& TableName);

    // The settings on a server element: "server", "login", "winauth", "password" (scrambled when
    // StorePassword), each overwritten in place; other attributes stay.
    void Save(TxmlNode* Root) const;
    // Reads them back; a missing attribute reads as empty (Windows authentication off).
    void Load(TxmlNode* Root);
    // Copies what Save writes (server, login, password, authentication kind); Database stays.
    void Assign(const TDBConnectProperties* Props);

    bool Connected() const { return GetConnected(); }

    const QString& Server() const { return FServer; }
    void SetServer(const QString& Value) { FServer = Value; }
    int ServerVersion() const { return FServerVersion; }
    void SetServerVersion(int Value) { FServerVersion = Value; }
    const QString& Login() const { return FLogin; }
    void SetLogin(const QString& Value) { FLogin = Value; }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& Value) { FPassword = Value; }
    bool WinAuthentication() const { return FWinAuthentication; }
    void SetWinAuthentication(bool Value) { FWinAuthentication = Value; }
    bool StorePassword() const { return FStorePassword; }
    void SetStorePassword(bool Value) { FStorePassword = Value; }

    QString BeginTableQuote;
    QString EndTableQuote;

protected:
    bool FStorePassword = true;
    int FServerVersion = 0;
    QString FServer;
    QString FLogin;
    QString FPassword;
    bool FWinAuthentication = false;
    QString FDatabase;
    bool FLost = false;
    bool FReopenLost = true;
};

class TDBServerConnectProperties : public TDBConnectProperties {
    Q_OBJECT

public:
    // The server names the user can choose from.
    virtual QStringList GetServerList();
    // Replaces Items with the databases of the connected server.
    virtual void GetDatabaseNames(QStringList& Items);
};
