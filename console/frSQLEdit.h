#pragma once
// The frame of an SQL editor tab: the user types SQL, runs it with "Execute [F9]" and sees the result in
// the grid below, the row count and the time taken in the status bar, and every statement run in this tab
// in the "History" panel above the editor (a double click puts one back into the editor).
//
// One tab serves one connection object, the item's (its caption, its re-activation and its state follow
// that connection's "server.connect" and "server.disconnect"): while the connection is closed the editor
// is read-only (its text can still be selected and copied), the grid and the commands are disabled, and
// the text, the history and the last result stay. A tab whose database was dropped by "Disconnect" binds
// to the same database of the same server when the tree shows it again ("server.attach") and works on.
//
// The statements typed run on a session of the tab's own, opened with the item connection's settings on
// the first F9 and closed with the tab or when the item's connection closes: what they change in their
// session (USE, SET ROWCOUNT...) never reaches the tree or the object tabs, which work on the item's
// connection.
//
// After each run the tab notes the database its session is in and whether a transaction is open. A
// session found lost (by a statement, or by the check that follows a lost link elsewhere on the server)
// never runs the statement asked for: it is opened again in the database it was in, and the tab says once
// what the user lost with it (the transaction, the SET options); the next F9 runs the statement. When that
// database cannot be opened the tab says so and the session stays closed; each F9 tries that database
// again, and never another.
//
// Registered as "SQLEditor" (InitSQLEdit); the main window creates it through the class registry and
// calls Open with the tree's item.

#include "cmFrame.h"

#include <memory>

class IMessageBus;
class QAction;
class QDockWidget;
class QLabel;
class QMainWindow;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class TDataFrame;
class TSQLEditorFrame;
class TSQLHistoryFrame;

class TSQLEditFrame : public TCommonFrame {
    Q_OBJECT

public:
    explicit TSQLEditFrame(QWidget* AOwner = nullptr);
    // Leaves the bus first: no message reaches a frame being destroyed.
    ~TSQLEditFrame() override;

    // Value must be a connection ("Properties is nil" otherwise); the editor takes its keywords.
    void SetProperties(TDBConnectProperties* Value) override;
    // True when the item's server connection is this frame's; an item without a server fails the cast.
    bool Accept(const IDataItemPtr& DataItem, TxmlNode* Scheme) override;
    // The item's connection, then the caption: "SQL Editor", or "SQL Editor: " and the database.
    void Open(const IDataItemPtr& DataItem, TxmlNode* Scheme) override;
    // The typed text and the history outlive a dropped connection.
    bool HoldsUserWork() const override { return true; }
    // A tab that comes to the front takes the keyboard into its editor, so typing goes on there.
    void SetActive(bool Value) override;

    // Runs one text: blank text does nothing; otherwise it enters the history, runs, and its result
    // replaces the grid's with the row count and the time OpenSQL took. A statement that fails shows its
    // message and leaves the grid, the count and the time as they were. Of a batch of statements the grid
    // shows the first result set, and the statements after it run to their end (also when the load of the
    // first was refused): an error of any of them is shown, the grid keeping the rows it holds.
    void ExecuteSQL(const QString& SQL);
    // "server.connect" and "server.disconnect": for this frame's connection, the editor, the grid and
    // the commands follow whether it is connected; once it is closed, so is the tab's own session.
    void ConnectionChanged(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    // "server.attach" (a server-level item the tree shows anew): while the tab's connection is closed, a
    // database item of the same name under the tab's own server becomes the tab's item.
    void ServerAttached(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    void ServerLost(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    // Whether the tab works: false while its connection is closed.
    bool Connected() const { return FConnected; }
    // The tab's own session; none before the first F9.
    TDBConnectProperties* Session() const { return FSession.get(); }

    void miExecuteClick();
    void miShowNullClick();

    // Whether the history panel is folded to its caption.
    bool HistoryMinimized() const { return FHistoryMinimized; }
    void SetHistoryMinimized(bool Value);

    // Components, top to bottom; the frame owns them.
    QToolBar* Toolbar;
    QAction* miExecute;
    QAction* miShowNull;
    QSplitter* sp1;
    QMainWindow* mdockTop; // holds the history panel above (or below) the editor
    QDockWidget* pnHistory;
    QToolButton* btMinimizeHistory;
    TSQLHistoryFrame* HistoryFrame;
    TSQLEditorFrame* Editor;
    TDataFrame* DataFrame;
    QStatusBar* Statusbar;
    QLabel* liCount;
    QLabel* liTime;
    QMenu* pmEditor;

private:
    // The tab's own session, open: made from the item's settings when there is none. Null when the session
    // turned out to be lost (the user has been told): the statement asked for is not to be run.
    TDBConnectProperties* OpenSession();
    // Opens a new session from the item's settings as they are now, on Database (empty: the item's).
    void NewSession(const QString& Database);
    // Notes where the open session is after a run: its database and whether a transaction is open.
    void TrackSession();
    // The session was found lost (WhileRunning: by the statement it was running; Known: after the server's
    // loss was found elsewhere): it is opened again in the database it was in, and the user is told once
    // what that means, and which statements of the batch the server had refused before (FailedStatements).
    void SessionLost(bool WhileRunning, bool Known = false, const QStringList& FailedStatements = {});
    void SetConnected(bool Value);

    std::unique_ptr<TDBConnectProperties> FSession;
    bool FConnected = true;
    // The item's connection lost its link: this session may be as dead, which the next run finds out
    // before it sends the user's statement.
    bool FSessionSuspect = false;
    // A session that may have been lost was closed with the item's connection: the next run treats it as
    // lost.
    bool FSessionLostUntold = false;
    // The session was lost and could not be opened again in its database: the next run tries that
    // database again (never another) and runs its statement once it opens.
    bool FReopenPending = false;
    // Where the session was after its last run.
    QString FSessionDatabase;
    bool FSessionTransaction = false;
    bool FHistoryMinimized = false;
    int FHistoryHeight = 0;
};

// Registers the frame class under "SQLEditor".
void InitSQLEdit();
