#include "frSQLEdit.h"

#include "DBConnectProp.h"
#include "DBProducer.h"
#include "Dialogs.h"
#include "ExceptionHandler.h"
#include "Exceptions.h"
#include "dmProject.h"
#include "frData.h"
#include "frSQLEditor.h"
#include "frSQLHistory.h"
#include "xGraphUtils.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor DisabledEditorColor(232, 232, 232);
constexpr int HistoryMinHeight = 16;

bool IsBlank(const QString& Text)
{
    return std::all_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() <= 0x20; });
}

// A database as the messages name it.
QString DatabaseWords(const QString& Database)
{
    return Database.isEmpty() ? QStringLiteral("the login's default database")
                              : QStringLiteral("the database \"%1\"").arg(Database);
}

QString RetryAdvice(const QString& Database)
{
    return QStringLiteral(
               "Press F9 to try again: the statement runs once the connection opens in %1. To work "
               "in another database, close this tab and open the SQL editor again.")
        .arg(DatabaseWords(Database));
}

// What a lost session cost the user and what to do now, said once: the database it is open in again (or
// why it is not), the transaction the server rolled back, the SET options gone.
QString LostSessionMessage(const QString& Server, bool WhileRunning, bool Transaction,
                           const QString& Database, const QString& OpenError,
                           const QStringList& FailedStatements)
{
    QStringList lines;
    lines << (WhileRunning ? QStringLiteral("The connection to %1 was lost while your statement ran.")
                           : QStringLiteral("The connection to %1 was lost, so your statement was not run."))
                 .arg(Server);
    if (!FailedStatements.isEmpty())
        lines << FailedStatementsText(FailedStatements);
    if (OpenError.isEmpty())
        lines << QStringLiteral("It has been opened again in %1, where it was.").arg(DatabaseWords(Database));
    else
        lines << QStringLiteral("It could not be opened again in %1, where it was:\n%2")
                     .arg(DatabaseWords(Database), OpenError);
    if (Transaction)
        lines << QStringLiteral(
            "The transaction that was open was rolled back by the server: nothing done in it was kept.");
    else if (WhileRunning)
        lines << QStringLiteral(
            "Whether the server ran the statement before the connection broke is not known: "
            "check before you run it again.");
    lines << QStringLiteral("Options set with SET are back to their defaults.");
    if (!OpenError.isEmpty())
        lines << RetryAdvice(Database);
    else if (WhileRunning)
        lines << QStringLiteral("Press F9 to run the statement again.");
    else
        lines << QStringLiteral("Press F9 to run the statement.");
    return lines.join(QLatin1Char('\n'));
}

// The statements of the batch that the server had refused before the link broke, as the error says.
QStringList FailedStatementsOf(const std::exception_ptr& Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const EDatabaseError& e) {
        return e.StatementErrors();
    } catch (...) {
    }
    return {};
}

QIcon SQLEditIcon(int Index)
{
    return ProjectData ? ProjectData->ilSQLEdit.Icon(Index) : QIcon();
}

// The caption bar of the history panel: its title and a button that folds the panel to the bar. Mouse
// presses elsewhere on the bar go to the dock panel, which moves and floats it.
class THistoryCaption : public QFrame {
public:
    THistoryCaption(const QString& Title, QToolButton* Button, QWidget* Parent) : QFrame(Parent)
    {
        setObjectName(QStringLiteral("HistoryCaption"));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, p.color(QPalette::Button));
        setPalette(p);
        setFrameShape(QFrame::StyledPanel);
        auto* title = new QLabel(Title);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 1, 2, 1);
        layout->addWidget(title);
        layout->addStretch(1);
        layout->addWidget(Button);
    }
};

} // namespace

TSQLEditFrame::TSQLEditFrame(QWidget* AOwner) : TCommonFrame(AOwner)
{
    // The toolbar and its commands; F9 acts only while the focus is inside this tab.
    Toolbar = new QToolBar(this);
    Toolbar->setObjectName(QStringLiteral("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setIconSize(QSize(16, 16));
    Toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    miExecute = new QAction(SQLEditIcon(0), QStringLiteral("Execute [F9]"), this);
    miExecute->setObjectName(QStringLiteral("miExecute"));
    miExecute->setShortcut(QKeySequence(Qt::Key_F9));
    miExecute->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    miShowNull = new QAction(SQLEditIcon(1), QStringLiteral("Show {null} values"), this);
    miShowNull->setObjectName(QStringLiteral("miShowNull"));
    miShowNull->setCheckable(true);
    addAction(miExecute);
    Toolbar->addAction(miExecute);
    Toolbar->addSeparator();
    Toolbar->addAction(miShowNull);

    // The editor with the history panel docked above it; the grid below, behind a splitter.
    mdockTop = new QMainWindow(nullptr, Qt::Widget);
    mdockTop->setObjectName(QStringLiteral("mdockTop"));
    mdockTop->setDockOptions(QMainWindow::AnimatedDocks);
    Editor = new TSQLEditorFrame(mdockTop);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->SetLexerVariant(lvAnywhere);
    Editor->SetCompletionEnabled(false); // this tab offers no table names
    mdockTop->setCentralWidget(Editor);

    pnHistory = new QDockWidget(QStringLiteral("History"), mdockTop);
    pnHistory->setObjectName(QStringLiteral("pnHistory"));
    pnHistory->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    pnHistory->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    btMinimizeHistory = new QToolButton;
    btMinimizeHistory->setObjectName(QStringLiteral("btMinimizeHistory"));
    btMinimizeHistory->setAutoRaise(true);
    btMinimizeHistory->setArrowType(Qt::UpArrow);
    btMinimizeHistory->setToolTip(QStringLiteral("Minimize"));
    btMinimizeHistory->setFixedSize(16, 16);
    pnHistory->setTitleBarWidget(
        new THistoryCaption(QStringLiteral("History"), btMinimizeHistory, pnHistory));
    HistoryFrame = new TSQLHistoryFrame(pnHistory);
    HistoryFrame->setObjectName(QStringLiteral("HistoryFrame"));
    HistoryFrame->setMinimumHeight(HistoryMinHeight);
    pnHistory->setWidget(HistoryFrame);
    mdockTop->addDockWidget(Qt::TopDockWidgetArea, pnHistory);

    DataFrame = new TDataFrame;
    DataFrame->setObjectName(QStringLiteral("DataFrame"));
    sp1 = new QSplitter(Qt::Vertical, this);
    sp1->setObjectName(QStringLiteral("sp1"));
    sp1->setChildrenCollapsible(false);
    sp1->addWidget(mdockTop);
    sp1->addWidget(DataFrame);
    sp1->setStretchFactor(0, 1);
    sp1->setStretchFactor(1, 0);
    sp1->setSizes({400, 204});

    Statusbar = new QStatusBar(this);
    Statusbar->setObjectName(QStringLiteral("Statusbar"));
    Statusbar->setSizeGripEnabled(false);
    liCount = new QLabel;
    liCount->setObjectName(QStringLiteral("liCount"));
    liCount->setMinimumWidth(60);
    liTime = new QLabel;
    liTime->setObjectName(QStringLiteral("liTime"));
    auto* si1 = new QFrame;
    si1->setFrameShape(QFrame::VLine);
    si1->setFrameShadow(QFrame::Sunken);
    Statusbar->addWidget(new QLabel(QStringLiteral("Count: ")));
    Statusbar->addWidget(liCount);
    Statusbar->addWidget(si1);
    Statusbar->addWidget(new QLabel(QStringLiteral("Time: ")));
    Statusbar->addWidget(liTime, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Toolbar);
    layout->addWidget(sp1, 1);
    layout->addWidget(Statusbar);

    // The editor's popup menu shows the toolbar's commands.
    pmEditor = new QMenu(this);
    pmEditor->setObjectName(QStringLiteral("pmEditor"));
    pmEditor->addAction(miExecute);
    pmEditor->addSeparator();
    pmEditor->addAction(miShowNull);
    Editor->Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Editor->Editor, &QWidget::customContextMenuRequested, this, Guard([this](const QPoint& At) {
                pmEditor->popup(Editor->Editor->viewport()->mapToGlobal(At));
            }));

    connect(miExecute, &QAction::triggered, this, Guard([this] { miExecuteClick(); }));
    connect(miShowNull, &QAction::triggered, this, Guard([this] { miShowNullClick(); }));
    connect(btMinimizeHistory, &QToolButton::clicked, this,
            Guard([this] { SetHistoryMinimized(!FHistoryMinimized); }));
    // While the tab does not work its text is read-only: a statement from the history must not replace
    // what the user typed then.
    HistoryFrame->SetOnSelect([this](QObject*, const QString& SQL) {
        if (FConnected)
            Editor->SetSQL(SQL);
    });
    setFocusProxy(Editor->Editor);

    if (Bus) {
        Bus->Subscribe(QStringList{QStringLiteral("server.disconnect"), QStringLiteral("server.connect")},
                       MakeEvent(this, &TSQLEditFrame::ConnectionChanged));
        Bus->Subscribe(QStringLiteral("server.attach"), MakeEvent(this, &TSQLEditFrame::ServerAttached));
        Bus->Subscribe(QStringLiteral("server.lost"), MakeEvent(this, &TSQLEditFrame::ServerLost));
    }
}

TSQLEditFrame::~TSQLEditFrame()
{
    if (Bus)
        Bus->Unsubscribe(this);
}

TDBConnectProperties* TSQLEditFrame::OpenSession()
{
    if (FReopenPending) {
        // Lost, and not opened again since: only in the database it was in. The user knows what was lost
        // with it, so the statement runs once the session is open there.
        try {
            NewSession(FSessionDatabase);
        } catch (...) {
            ShowMessage(
                QStringLiteral("The connection to %1 could not be opened again in %2:\n%3\nYour statement "
                               "was not run. %4")
                    .arg(Properties()->Server(), DatabaseWords(FSessionDatabase),
                         ExceptionMessage(std::current_exception()), RetryAdvice(FSessionDatabase)));
            return nullptr;
        }
        return FSession.get();
    }
    if (FSessionLostUntold) {
        FSessionLostUntold = false;
        SessionLost(false);
        return nullptr;
    }
    if (FSessionSuspect && FSession && FSession->Connected()) {
        // Asked with a statement of no effect, so that the user's statement is never sent on a dead link.
        FSessionSuspect = false;
        try {
            FSession->ExecSQL(QStringLiteral("SELECT 1"));
        } catch (const EDatabaseError&) {
            if (!FSession->Lost())
                throw;
            SessionLost(false, true);
            return nullptr;
        }
    }
    FSessionSuspect = false;
    if (FSession && FSession->Lost()) {
        SessionLost(false);
        return nullptr;
    }
    if (!FSession || !FSession->Connected())
        NewSession(QString());
    return FSession.get();
}

void TSQLEditFrame::NewSession(const QString& Database)
{
    KV_ASSERT(ServerItem(), QStringLiteral("Properties is nil"));
    // Made anew each time: the settings are the item's as they are now. A session that loses its link
    // stays closed rather than opening again by itself where it began.
    std::unique_ptr<TDBConnectProperties> session = NewConnectLike(*ServerItem());
    session->SetReopenLost(false);
    session->Connect(Database);
    FSession = std::move(session);
    FReopenPending = false;
    FSessionLostUntold = false;
    FSessionSuspect = false;
    FSessionTransaction = false;
    const QString current = FSession->CurrentDatabase();
    FSessionDatabase = !current.isEmpty()    ? current
                       : !Database.isEmpty() ? Database
                                             : FSession->GetDatabase();
    // The item's connection went with a lost link of the server: it opens again with this one, so the tree
    // shows the server connected again (best effort: the session is what the user asked for).
    if (Properties()->Lost()) {
        try {
            Properties()->Connect(QString());
        } catch (...) {
        }
    }
}

void TSQLEditFrame::TrackSession()
{
    if (!FSession || !FSession->Connected())
        return;
    const QString database = FSession->CurrentDatabase();
    if (!database.isEmpty())
        FSessionDatabase = database;
    try {
        FSessionTransaction = FSession->InTransaction();
    } catch (const EDatabaseError&) {
        // What was known stays. A link that broke just now leaves the session lost, which the next run
        // finds before it sends anything.
    }
}

void TSQLEditFrame::SessionLost(bool WhileRunning, bool Known, const QStringList& FailedStatements)
{
    // A broken link of this session means the server went away: the item's connection (and through the
    // tree every other connection of the server) is as dead, and is closed as lost with it, unless that
    // is known already (those opened again since are new).
    if (!Known && FSession && FSession->Lost() && Properties()->Connected())
        GuardCall([&] { Properties()->CloseLost(); });
    const bool transaction = FSessionTransaction;
    FSession.reset();
    FReopenPending = true;
    QString failure;
    try {
        NewSession(FSessionDatabase);
    } catch (...) {
        failure = ExceptionMessage(std::current_exception());
    }
    ShowMessage(LostSessionMessage(Properties()->Server(), WhileRunning, transaction, FSessionDatabase,
                                   failure, FailedStatements));
}

void TSQLEditFrame::SetProperties(TDBConnectProperties* Value)
{
    KV_ASSERT(Value, QStringLiteral("Properties is nil"));
    TCommonFrame::SetProperties(Value);
    Editor->SetProperties(Value);
}

bool TSQLEditFrame::Accept(const IDataItemPtr& DataItem, TxmlNode*)
{
    const IServerDataItemPtr server = As<IServerProvider>(DataItem)->Server();
    return server && server->GetConnect() == Properties();
}

void TSQLEditFrame::SetActive(bool Value)
{
    TCommonFrame::SetActive(Value);
    if (Value)
        setFocus(Qt::OtherFocusReason);
}

void TSQLEditFrame::Open(const IDataItemPtr& DataItem, TxmlNode* Scheme)
{
    TCommonFrame::Open(DataItem, Scheme);
    const QString database = Properties()->GetDatabase();
    SetCaption(database.isEmpty() ? QStringLiteral("SQL Editor") : QStringLiteral("SQL Editor: ") + database);
}

void TSQLEditFrame::ExecuteSQL(const QString& SQL)
{
    if (IsBlank(SQL))
        return;
    HistoryFrame->Add(SQL);
    KV_ASSERT(Properties(), QStringLiteral("Properties is nil"));
    TDBConnectProperties* session = nullptr;
    try {
        session = OpenSession();
    } catch (...) {
        ShowMessage(ExceptionMessage(std::current_exception()));
        return;
    }
    if (!session)
        return;                     // found lost: the user has been told, and nothing of theirs runs now
    std::unique_ptr<TDataSet> data; // freed on every path, after the grid has copied it
    try {
        QElapsedTimer timer;
        timer.start();
        data = session->OpenSQL(SQL);
        liTime->setText(MSecToMinSec(timer.elapsed()));
    } catch (...) {
        if (FSession && FSession->Lost()) {
            SessionLost(true, false, FailedStatementsOf(std::current_exception()));
            return;
        }
        ShowMessage(ExceptionMessage(std::current_exception()));
        // What ran of the text before it failed may have changed the session (a USE, a BEGIN TRAN).
        TrackSession();
        return;
    }
    // The count is of the rows the grid shows, also when the load breaks off and leaves the rows copied.
    // The grid shows the first result set; the statements after it run to their end (also when the user
    // chose not to load the whole of it), and an error of any of them is shown as a failing statement's
    // is, the grid keeping the rows it holds.
    std::exception_ptr failure;
    try {
        DataFrame->Open(data.get(), 0);
        data->FinishBatch();
    } catch (...) {
        failure = std::current_exception();
    }
    liCount->setText(QLocale().toString(DataFrame->Data() ? DataFrame->Data()->RecordCount() : 0));
    // The result is closed before the session is asked anything more: it allows one at a time.
    data.reset();
    if (failure) {
        if (FSession && FSession->Lost()) {
            SessionLost(true, false, FailedStatementsOf(failure));
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const EDatabaseError&) {
            ShowMessage(ExceptionMessage(failure));
        }
    }
    TrackSession();
}

void TSQLEditFrame::ConnectionChanged(IMessageBus*, const QString&, const QVariant& Data)
{
    GuardCall([&] {
        TDBConnectProperties* props = VariantToObject<TDBConnectProperties>(Data);
        if (!props || props != Properties())
            return;
        const bool connected = props->Connected();
        if (!connected && FSession) {
            // A session that may have gone with the server is treated as lost at the next run, whatever
            // closes it now.
            if (FSessionSuspect || FSession->Lost())
                FSessionLostUntold = true;
            FSession->Disconnect();
        }
        SetConnected(connected);
    });
}

void TSQLEditFrame::ServerLost(IMessageBus*, const QString&, const QVariant& Data)
{
    if (VariantToObject<TDBConnectProperties>(Data) == Properties())
        FSessionSuspect = true;
}

void TSQLEditFrame::ServerAttached(IMessageBus*, const QString&, const QVariant& Data)
{
    GuardCall([&] {
        if (FConnected)
            return;
        const IDataItemPtr item = VariantToShared<IDataItem>(Data);
        const auto database = Supports<IDatabaseDataItem>(item);
        const auto own = std::dynamic_pointer_cast<IDatabaseDataItem>(ServerItem());
        if (!database || !own || database->GetDatabase() != own->GetDatabase())
            return;
        // The same server: the very server item both were made under (a removed and added again server
        // is another one).
        const auto ownItem = std::dynamic_pointer_cast<IDataItem>(ServerItem());
        const IServerDataItemPtr server = ownItem ? FindServerItem(ownItem->GetParent()) : nullptr;
        if (!server || server != FindServerItem(item->GetParent()))
            return;
        Bind(As<IServerDataItem>(item));
        SetConnected(Properties()->Connected());
    });
}

void TSQLEditFrame::SetConnected(bool Value)
{
    FConnected = Value;
    // Read-only rather than disabled: the text can still be selected and copied.
    Editor->SetReadOnly(!Value);
    Editor->SetEditorColor(Value ? palette().color(QPalette::Base) : DisabledEditorColor);
    DataFrame->SetConnected(Value);
    // The commands themselves: a disabled toolbar alone would still let F9 through.
    Toolbar->setEnabled(Value);
    miExecute->setEnabled(Value);
    miShowNull->setEnabled(Value);
}

void TSQLEditFrame::miExecuteClick()
{
    ExecuteSQL(Editor->SQL());
}

void TSQLEditFrame::miShowNullClick()
{
    TDataOptions options = DataFrame->Options();
    options.setFlag(dotShowNull, miShowNull->isChecked());
    DataFrame->SetOptions(options);
}

void TSQLEditFrame::SetHistoryMinimized(bool Value)
{
    if (Value == FHistoryMinimized)
        return;
    FHistoryMinimized = Value;
    const int caption = pnHistory->titleBarWidget()->sizeHint().height();
    // The list is squeezed to nothing rather than hidden: the panel keeps its full width.
    if (Value) {
        FHistoryHeight = pnHistory->height();
        HistoryFrame->setMinimumHeight(0);
        HistoryFrame->setMaximumHeight(0);
        mdockTop->resizeDocks({pnHistory}, {caption}, Qt::Vertical);
    } else {
        HistoryFrame->setMaximumHeight(QWIDGETSIZE_MAX);
        HistoryFrame->setMinimumHeight(HistoryMinHeight);
        mdockTop->resizeDocks({pnHistory}, {std::max(FHistoryHeight, caption + HistoryMinHeight)},
                              Qt::Vertical);
    }
    btMinimizeHistory->setArrowType(Value ? Qt::DownArrow : Qt::UpArrow);
    btMinimizeHistory->setToolTip(Value ? QStringLiteral("Restore") : QStringLiteral("Minimize"));
}

void InitSQLEdit()
{
    RegisterNamedClass(QStringLiteral("SQLEditor"), FrameClassOf<TSQLEditFrame>());
}
