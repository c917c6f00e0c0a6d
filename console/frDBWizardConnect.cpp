#include "frDBWizardConnect.h"

#include "Dialogs.h"
#include "ExceptionHandler.h"
#include "ResourceImages.h"
#include "WizardMan.h"
#include "cmProducer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>

#include <algorithm>

// The page's picture lives in the console library's resources, which a static library registers only
// when asked; Q_INIT_RESOURCE must be used outside any namespace.
static void InitWizardPageResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(wizardpage);
        return true;
    }();
    (void)done;
}

namespace {

constexpr int EditHeight = 22;
// Where the controls begin; the labels end just before it.
constexpr int ControlsLeft = 68;

// The busy cursor while the window waits for the network.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// A caption beside its control: right-aligned against the controls' column and centred on the control's
// height, so it reads well in whatever font the system gives; it starts at Left unless its text needs
// more room.
QLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Text, int Left, const QRect& Control)
{
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QLatin1String(Name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int right = ControlsLeft - 4;
    const int left = std::max(0, std::min(Left, right - label->sizeHint().width()));
    label->setGeometry(left, Control.top(), right - left, Control.height());
    return label;
}

// Replaces the items of a drop-down and keeps the text the user sees; nothing reports it as a change.
void SetItemsKeepingText(TSpTBXComboBox* Combo, const QStringList& Items)
{
    const QSignalBlocker quiet(Combo);
    const QString text = Combo->currentText();
    Combo->clear();
    Combo->addItems(Items);
    Combo->setCurrentIndex(Combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    Combo->setEditText(text);
}

TDBServerConnectProperties* AsServerConnect(TDBConnectProperties* Properties)
{
    auto* server = qobject_cast<TDBServerConnectProperties*>(Properties);
    if (!server)
        throw EInvalidCast();
    return server;
}

} // namespace

TDBWizardConnectFrame::TDBWizardConnectFrame(QWidget* AOwner)
    : TDBCustomConnectFrame(AOwner), edServerName(new TSpTBXComboBox(this)), edLogin(new TSpTBXEdit(this)),
      edPassword(new TSpTBXEdit(this)), bnTestSource(new QPushButton(QStringLiteral("Test"), this)),
      cbWinAuth(new TSpTBXCheckBox(this)), edDatabase(new TSpTBXComboBox(this))
{
    InitWizardPageResources();
    Image->setPixmap(SvgPixmap(QStringLiteral(":/wizardpage/connect.svg"), 48, 48));

    edServerName->setObjectName(QStringLiteral("edServerName"));
    edServerName->setGeometry(ControlsLeft, 88, 217, EditHeight);
    edServerName->setEditText(QStringLiteral("edServerName"));
    edLogin->setObjectName(QStringLiteral("edLogin"));
    edLogin->setGeometry(ControlsLeft, 116, 109, EditHeight);
    edLogin->setText(QStringLiteral("edLogin"));
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setGeometry(ControlsLeft, 144, 109, EditHeight);
    edPassword->setEchoMode(QLineEdit::Password);
    bnTestSource->setObjectName(QStringLiteral("bnTestSource"));
    bnTestSource->setGeometry(210, 140, 75, 25);
    cbWinAuth->setObjectName(QStringLiteral("cbWinAuth"));
    cbWinAuth->setText(QStringLiteral("Windows authentication"));
    cbWinAuth->setGeometry(ControlsLeft, 172, std::max(135, cbWinAuth->sizeHint().width()), 21);
    edDatabase->setObjectName(QStringLiteral("edDatabase"));
    edDatabase->setGeometry(ControlsLeft, 208, 217, EditHeight);
    edDatabase->setEditText(QStringLiteral("edDatabase"));

    Label2 = MakeLabel(this, "Label2", QStringLiteral("Server:"), 27, edServerName->geometry());
    lbSourceLogin = MakeLabel(this, "lbSourceLogin", QStringLiteral("Login:"), 32, edLogin->geometry());
    lbSourcePassword =
        MakeLabel(this, "lbSourcePassword", QStringLiteral("Password:"), 12, edPassword->geometry());
    lbl1 = MakeLabel(this, "lbl1", QStringLiteral("Database:"), 11, edDatabase->geometry());
    lbl1->hide();
    edDatabase->hide();

    setTabOrder(edServerName, edLogin);
    setTabOrder(edLogin, edPassword);
    setTabOrder(edPassword, bnTestSource);
    setTabOrder(bnTestSource, cbWinAuth);
    setTabOrder(cbWinAuth, edDatabase);

    // What the user does counts as a change; the page's own filling of the controls in Load does not.
    // A drop-down's text also changes when its completion finishes a typed name or an item is picked.
    const auto changed = Guard([this] { edDatabaseChange(); });
    connect(edServerName, &QComboBox::editTextChanged, this, changed);
    connect(edServerName, &TSpTBXComboBox::dropDown, this, Guard([this] { edServerNameDropDown(); }));
    connect(edLogin, &QLineEdit::textEdited, this, changed);
    connect(cbWinAuth, &QAbstractButton::clicked, this, Guard([this] { cbWinAuthClick(); }));
    connect(bnTestSource, &QAbstractButton::clicked, this, Guard([this] { bnTestSourceClick(); }));
    connect(edDatabase, &QComboBox::editTextChanged, this, changed);
    connect(edDatabase, &TSpTBXComboBox::dropDown, this, Guard([this] { edDatabaseDropDown(); }));
}

void TDBWizardConnectFrame::InitFrame()
{
    TDBCustomConnectFrame::InitFrame();
    SetControls(
        {"Server=edServerName", "Login=edLogin", "Password=edPassword", "WinAuthentication=cbWinAuth"});
    FServers.reset();
}

void TDBWizardConnectFrame::Load()
{
    {
        const QSignalBlocker quiet(edServerName);
        TDBCustomConnectFrame::Load();
    }
    const QScopedValueRollback<bool> loading(FLoading, true);
    if (Properties()->Server().isEmpty()) {
        LoadServers();
        if (!FServers->isEmpty()) {
            // A proposal: the object keeps its empty server until the page is saved.
            const QSignalBlocker quiet(edServerName);
            edServerName->setEditText(FServers->first());
        }
    }
    cbWinAuthClick();
}

void TDBWizardConnectFrame::Save()
{
    TDBCustomConnectFrame::Save();
    const TDBConnectProperties* properties = Properties();
    // The user is told what to enter, and the control waits for it.
    const auto refuse = [](QWidget* Control, const QString& Message) {
        Control->setFocus();
        throw Exception(Message);
    };
    if (properties->Server().trimmed().isEmpty())
        refuse(edServerName, QStringLiteral("Enter a server name."));
    if (!properties->WinAuthentication() && properties->Login().trimmed().isEmpty())
        refuse(edLogin, QStringLiteral("Enter a login, or tick Windows authentication."));
}

void TDBWizardConnectFrame::LoadServers()
{
    if (FServers)
        return;
    TDBServerConnectProperties* server = AsServerConnect(Properties());
    {
        const TWaitCursor wait;
        FServers = server->GetServerList();
    }
    SetItemsKeepingText(edServerName, *FServers);
}

void TDBWizardConnectFrame::edServerNameDropDown()
{
    LoadServers();
}

void TDBWizardConnectFrame::edDatabaseChange()
{
    // What is half typed is kept as it is; the check waits for Start.
    TDBCustomConnectFrame::Save();
    SetButtons();
}

void TDBWizardConnectFrame::cbWinAuthClick()
{
    const bool logins = !cbWinAuth->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(lbSourceLogin), static_cast<QWidget*>(lbSourcePassword),
                       static_cast<QWidget*>(edLogin), static_cast<QWidget*>(edPassword)})
        w->setEnabled(logins);
    if (!FLoading)
        edDatabaseChange();
}

void TDBWizardConnectFrame::bnTestSourceClick()
{
    try {
        Save();
        TDBConnectProperties* properties = Properties();
        {
            const TWaitCursor wait;
            properties->Connect(QStringLiteral(" "));
        }
        ShowMessage(QStringLiteral("Connection test successful"));
        properties->Disconnect();
    } catch (const Exception& e) {
        // The driver's and the server's texts; the connection layer keeps the password and the
        // connection string out of them.
        ShowMessage(e.Message());
    }
}

void TDBWizardConnectFrame::edDatabaseDropDown()
{
    TDBConnectProperties* properties = Properties();
    properties->Disconnect();
    Save();
    QStringList names;
    {
        const TWaitCursor wait;
        properties->Connect(QStringLiteral(" "));
        AsServerConnect(properties)->GetDatabaseNames(names);
    }
    SetItemsKeepingText(edDatabase, names);
}

void InitDBWizardConnect()
{
    WizardManager->RegisterClass(WizardFrameClassOf<TDBWizardConnectFrame>(), "DBServerConnect");
}
