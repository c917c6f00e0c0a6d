/*
 * Runs TCustomWizard end to end with three small page classes and XML schemes. A scheme is parsed
 * into a node tree, Build receives a node from it, and Execute runs the wizard against a
 * TWizSettings object. Pages bind their controls to settings properties by name, append Load and
 * Save entries to the shared Log, and throw when FailLoad or FailSave is set, so tests can see
 * which pages were loaded and saved and in what order. Most tests press buttons and read the page
 * list, history and button states after Execute returns. The modal tests act from a zero-delay
 * timer inside the running dialog, and the fixture's errors list collects messages that reach the
 * exception handler.
 */
#include "cmWizard.h"

#include "ExceptionHandler.h"
#include "Exceptions.h"
#include "PropMan.h"
#include "QStringPrinter.h"
#include "ResourceImages.h"
#include "StdControls.h"
#include "WizardMan.h"
#include "cmProp.h"
#include "dmHelp2.h"
#include "xWizardBox.h"
#include "xXML.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <gtest/gtest.h>

// The settings the wizard edits. Schemes test Secure and Advanced in their conditions, Mode checks
// enum text in conditions, and CanStart follows FCanStart so a test can disable Start.
class TWizSettings : public TCustomProperties {
    Q_OBJECT
    Q_PROPERTY(QString Server MEMBER FServer)
    Q_PROPERTY(QString Login MEMBER FLogin)
    Q_PROPERTY(bool Secure MEMBER FSecure)
    Q_PROPERTY(bool Advanced MEMBER FAdvanced)
    Q_PROPERTY(int Port MEMBER FPort)
    Q_PROPERTY(TMode Mode MEMBER FMode)

public:
    enum TMode { mdFast, mdSafe };
    Q_ENUM(TMode)

    bool CanStart() const override { return FCanStart; }

    QString FServer;
    QString FLogin;
    bool FSecure = false;
    bool FAdvanced = false;
    int FPort = 0;
    TMode FMode = mdFast;
    // Lets a test switch CanStart off after the wizard has started and see the Start button follow
    // on the next SetButtons.
    bool FCanStart = true;
};

namespace {

QStringList Log; // "Load <caption>" and "Save <caption>", in order
// Both failure switches are reset by the fixture's SetUp and TearDown, so one failing test cannot
// make pages fail in the next.
bool FailLoad = false;
bool FailSave = false;

} // namespace

// Pages that record their loads and saves and fail them on demand.
class TLoggedPage : public TCommonWizardFrame {
    Q_OBJECT

public:
    explicit TLoggedPage(QWidget* AOwner = nullptr) : TCommonWizardFrame(AOwner)
    {
        Image->setPixmap(SvgPixmap(":/wizard/page.svg", 48, 48));
    }

    // The entry is logged before the possible throw, so a failed load still appears in Log. The
    // base Load, which the tests show filling the controls from the settings, runs only on
    // success.
    void Load() override
    {
        Log << "Load " + Caption();
        if (FailLoad)
            throw Exception("load failed");
        TCommonWizardFrame::Load();
    }
    // As with Load, the entry is logged even when the save fails. The base Save is what copies
    // control values into the settings, as the checks after Next show.
    void Save() override
    {
        Log << "Save " + Caption();
        if (FailSave)
            throw Exception("save failed");
        TCommonWizardFrame::Save();
    }

    // Creates a control named for SetControls lookup. With a label, the label is placed at x 16
    // and the control at x 80; without one, the control starts at x 16. The object name is what
    // the Property=control pairs in InitFrame refer to.
    template <class T> T* Add(const char* name, const QString& label, int top, int width = 180)
    {
        if (!label.isEmpty()) {
            auto* caption = new QLabel(label, this);
            caption->setGeometry(16, top + 3, 60, 16);
        }
        auto* control = new T(this);
        control->setObjectName(QLatin1String(name));
        control->setGeometry(label.isEmpty() ? 16 : 80, top, width, 22);
        return control;
    }
    // Finds a control by object name and returns nullptr when none of that type has the name.
    template <class T> T* Get(const char* name) const { return findChild<T*>(QLatin1String(name)); }
};

class TServerPage : public TLoggedPage {
    Q_OBJECT

public:
    explicit TServerPage(QWidget* AOwner = nullptr) : TLoggedPage(AOwner)
    {
        Label1->setText("Choose the server to connect to and how to sign in.");
        Add<TSpTBXComboBox>("edServer", "Server:", 80)->addItems({"localhost", "db1.example.test"});
        Add<TSpTBXCheckBox>("cbSecure", "", 112)->setText("Sign in with a login");
    }
    // Each pair binds a settings property to a control named by Add. Server and Secure are what
    // Next saves and what the Login page's condition reads.
    void InitFrame() override { SetControls({"Server=edServer", "Secure=cbSecure"}); }
};

class TLoginPage : public TLoggedPage {
    Q_OBJECT

public:
    explicit TLoginPage(QWidget* AOwner = nullptr) : TLoggedPage(AOwner)
    {
        Label1->setText("Enter the login that the connection signs in with.");
        Add<TSpTBXEdit>("edLogin", "Login:", 80);
    }
    void InitFrame() override { SetControls({"Login=edLogin"}); }
};

class TOptionsPage : public TLoggedPage {
    Q_OBJECT

public:
    explicit TOptionsPage(QWidget* AOwner = nullptr) : TLoggedPage(AOwner)
    {
        Label1->setText("Settings that most connections leave as they are.");
        // Made narrower than the default width of 180.
        Add<TSpTBXButtonEdit>("edPort", "Port:", 80, 80);
        Add<TSpTBXCheckBox>("cbAdvanced", "", 112)->setText("Show advanced settings");
    }
    void InitFrame() override { SetControls({"Port=edPort", "Advanced=cbAdvanced"}); }
};

namespace {

class TManagers : public ::testing::Environment {
public:
    void SetUp() override
    {
        PropManInitialize();
        WizardManInitialize();
        // The names registered here are what the class attribute of a scheme page refers to. A
        // name that is not registered gives the error Class Nope not found.
        WizardManager->RegisterClass(WizardFrameClassOf<TServerPage>(), "ServerPage");
        WizardManager->RegisterClass(WizardFrameClassOf<TLoginPage>(), "LoginPage");
        WizardManager->RegisterClass(WizardFrameClassOf<TOptionsPage>(), "OptionsPage");
    }
    // Finalized in the reverse order of initialization.
    void TearDown() override
    {
        WizardManFinalize();
        PropManFinalize();
    }
};
// Registered during static initialization, so the managers exist before the first test and are
// finalized after the last.
const auto* const Managers = ::testing::AddGlobalTestEnvironment(new TManagers);

std::unique_ptr<TxmlNode> ParseScheme(const QByteArray& text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    TxmlParser parser;
    parser.LoadFromStream(buffer);
    // ReleaseRoot hands the whole tree to the caller. In the fixture, root is declared before
    // wizard, so the wizard is destroyed before the tree it was built from.
    return parser.ReleaseRoot();
}

// Server first; a page that only advanced users see; two pages grouped under "Security", the login page
// only when signing in with a login.
const QByteArray NavigationScheme = R"(
<connect>
  <wizard caption="Setup [converter] job">
    <page class="ServerPage" caption="Server"/>
    <category if="Advanced=True">
      <page class="LoginPage" caption="Tuning"/>
    </category>
    <category>
      <page class="LoginPage" caption="Security\Login" if="Secure=True"/>
      <page class="OptionsPage" caption="Security\Options"/>
    </category>
  </wizard>
</connect>)";

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log.clear();
        FailLoad = FailSave = false;
    }
    void TearDown() override { FailLoad = FailSave = false; }

    // Builds the wizard on the scheme and runs it; without a main window it stays on its first page.
    void Start(const QByteArray& scheme = NavigationScheme)
    {
        root = ParseScheme(scheme);
        // Each Start replaces the previous wizard, which the unique_ptr destroys.
        wizard = WizardClass.Create();
        wizard->Build(root->FindNode("connect"));
        // Execute must return true here. Without a main window it returns at once with the first
        // page loaded.
        ASSERT_TRUE(wizard->Execute(&settings));
    }

    // Returns nullptr when no page is shown or the page is not one of the logged pages.
    TLoggedPage* Page() const { return qobject_cast<TLoggedPage*>(wizard->CurrentFrame()); }
    QString Current() const { return wizard->CurrentFrame() ? wizard->CurrentFrame()->Caption() : "<none>"; }

    // The page list, the selected entry marked with "*", headings with "+".
    QStringList List() const
    {
        QStringList list;
        const TWizardBoxPages& pages = wizard->PageBox()->Pages();
        for (int i = 0; i < pages.Count(); ++i)
            list << QString(i == wizard->PageBox()->PageIndex() ? "*" : "") + (pages.Objects(i) ? "" : "+") +
                        pages.Strings(i);
        return list;
    }
    // A click on a row of the page list.
    void ClickRow(int row) const
    {
        // Rows are taken as 32 pixels high from y 16, and the click lands 10 pixels into the row.
        // Row 1, for example, is clicked at y 58.
        const QPointF at(30, 16 + 32 * row + 10);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers the press synchronously, so the wizard has reacted to it by the time
        // ClickRow returns.
        QApplication::sendEvent(wizard->PageBox(), &press);
    }
    QStringList History() const
    {
        QStringList list;
        for (TxmlNode* node : wizard->PageHistory().Items())
            list << node->GetValues("caption");
        return list;
    }
    // "back next start" as 0/1, then the default button.
    QString Buttons() const
    {
        // For example, 011 next means Back is disabled, Next and Start are enabled, and Next is
        // the default button.
        return QString("%1%2%3 %4")
            .arg(QString::number(int(wizard->bnBack->isEnabled())),
                 QString::number(int(wizard->bnNext->isEnabled())),
                 QString::number(int(wizard->bnFinish->isEnabled())),
                 QLatin1String(wizard->bnNext->isDefault()     ? "next"
                               : wizard->bnFinish->isDefault() ? "start"
                                                               : "none"));
    }

    TWizSettings settings;
    std::unique_ptr<TxmlNode> root;
    std::unique_ptr<TCustomWizard> wizard;
    QStringList errors;
    // Collects the messages that reach the exception handler while the fixture lives, so tests can
    // check button clicks that failed.
    TExceptionHandlerScope handler{[this](const QString& message) { errors << message; }};
};

} // namespace

TEST_F(Wizard, NextSavesTheCurrentPageBackDoesNot)
{
    settings.FServer = "db1";
    Start();
    // The [converter] placeholder is replaced by DefaultExt, which is empty here, leaving two
    // spaces.
    EXPECT_EQ(wizard->windowTitle(), "Setup  job");
    EXPECT_EQ(Current(), "Server");
    EXPECT_EQ(Page()->Get<TSpTBXComboBox>("edServer")->currentText(), "db1");
    // The Tuning page is absent because Advanced is false, and the Login page because Secure is
    // false. The Security heading stays because Options qualifies.
    EXPECT_EQ(List(), QStringList({"*Server", "+Security", "Security\\Options"}));
    // Back is disabled on the first page. Next is the default button until the last page.
    EXPECT_EQ(Buttons(), "011 next");
    TCommonWizardFrame* serverPage = wizard->CurrentFrame();

    // The login page qualifies once the check box is saved: after Next, behind the page Next went to.
    Page()->Get<TSpTBXComboBox>("edServer")->setCurrentText("db2");
    Page()->Get<TSpTBXCheckBox>("cbSecure")->setChecked(true);
    wizard->bnNext->click();
    EXPECT_EQ(settings.FServer, "db2");
    EXPECT_TRUE(settings.FSecure);
    EXPECT_EQ(Current(), "Security\\Options");
    // The list is rebuilt from the values just saved, so the Login page now appears before the
    // page Next went to.
    EXPECT_EQ(List(), QStringList({"Server", "+Security", "Security\\Login", "*Security\\Options"}));
    EXPECT_EQ(History(), QStringList({"Server"}));
    // On the last page Next is disabled and Start becomes the default button.
    EXPECT_EQ(Buttons(), "101 start");

    // What is changed before Back is lost, and the list follows the stored values only.
    Page()->Get<TSpTBXButtonEdit>("edPort")->setText("99");
    Page()->Get<TSpTBXCheckBox>("cbAdvanced")->setChecked(true);
    // Changed directly in the settings, to show that going Back reloads the page from the
    // settings.
    settings.FServer = "changed meanwhile";
    wizard->bnBack->click();
    EXPECT_EQ(settings.FPort, 0);
    EXPECT_FALSE(settings.FAdvanced);
    // Back returns to the same frame object rather than building a new one.
    EXPECT_EQ(wizard->CurrentFrame(), serverPage);
    EXPECT_EQ(Page()->Get<TSpTBXComboBox>("edServer")->currentText(), "changed meanwhile");
    EXPECT_EQ(List(), QStringList({"*Server", "+Security", "Security\\Login", "Security\\Options"}));
    EXPECT_EQ(Buttons(), "011 next");
    // Back saved nothing: after the Next sequence it only adds a fresh load of Server.
    EXPECT_EQ(Log, QStringList({"Load Server", "Save Server", "Load Security\\Options", "Load Server"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Wizard, NextOverAGroupHeadingAndBackThroughTheHistory)
{
    settings.FSecure = true;
    settings.FAdvanced = true;
    Start();
    EXPECT_EQ(List(),
              QStringList({"*Server", "Tuning", "+Security", "Security\\Login", "Security\\Options"}));
    wizard->bnNext->click();
    wizard->bnNext->click(); // over the heading
    EXPECT_EQ(Current(), "Security\\Login");
    wizard->bnNext->click();
    EXPECT_EQ(Current(), "Security\\Options");
    EXPECT_EQ(History(), QStringList({"Server", "Tuning", "Security\\Login"}));
    // Back pops the history in reverse order until it is empty and Back is disabled.
    for (const char* expected : {"Security\\Login", "Tuning", "Server"}) {
        wizard->bnBack->click();
        EXPECT_EQ(Current(), expected);
    }
    EXPECT_FALSE(wizard->bnBack->isEnabled());
    // Two pages of one class are two page objects.
    EXPECT_EQ(wizard->pg->count(), 4);
}

TEST_F(Wizard, PickingAPageSavesAndRebuildsTheHistoryWithoutHeadings)
{
    settings.FSecure = true;
    Start();
    EXPECT_EQ(List(), QStringList({"*Server", "+Security", "Security\\Login", "Security\\Options"}));
    Page()->Get<TSpTBXComboBox>("edServer")->setCurrentText("picked");

    // The list has moved to the fourth entry when it reports the pick.
    wizard->PageBox()->SetPageIndex(3);
    // Called by hand, as the page list would after changing its index. The current page is saved
    // before the move.
    wizard->PageBoxChange();
    EXPECT_EQ(settings.FServer, "picked");
    EXPECT_EQ(Current(), "Security\\Options");
    // The history is rebuilt from the listed pages before the pick, with the Security heading left
    // out.
    EXPECT_EQ(History(), QStringList({"Server", "Security\\Login"}));
    wizard->bnBack->click();
    EXPECT_EQ(Current(), "Security\\Login");
    wizard->bnBack->click();
    EXPECT_EQ(Current(), "Server");
    EXPECT_FALSE(wizard->bnBack->isEnabled());

    // A click on the folded heading's row picks its first page.
    ClickRow(1);
    EXPECT_EQ(Current(), "Security\\Login");
    // Picking Login makes only Server precede it, so the history shrinks to one entry.
    EXPECT_EQ(History(), QStringList({"Server"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Wizard, ConditionsCompareThePropertyTextWithoutRegardToCase)
{
    Start();
    // Set explicitly because the Port cases below depend on it being 0.
    settings.FPort = 0;
    struct TCase {
        const char* condition;
        bool holds;
    };
    // A condition splits into a property name, an operator and a value, and compares the
    // property's text without regard to case. An empty condition holds, and an unknown property
    // fails under either operator.
    const TCase cases[] = {
        {"", true},
        {"Secure=False", true},
        {"secure=FALSE", true},
        {"Secure<>false", false},
        {"Server=", true},
        {"Server<>", false},
        {"Mode=MDFAST", true},
        {"Mode<>mdSafe", true},
        {"Port=0", true},
        {"Port<0", true}, // only "<>" inverts
        {"Port>0", true},
        {"Port==0", true},
        {"Port=0=1", true}, // words after the second are
                            // ignored
        {"Port=1", false},
        {"Secure = False", false}, // blanks belong to the words: no property "Secure "
        {"Nope=1", false},
        {"Nope<>1", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(wizard->CheckCondition(c.condition), c.holds) << c.condition;
}

TEST_F(Wizard, SchemesWithoutQualifyingPages)
{
    struct TCase {
        const char* name;
        QByteArray scheme;
    };
    const TCase cases[] = {
        {"no pages", "<connect><wizard caption=\"x\"/></connect>"},
        {"only pages whose conditions fail",
         "<connect><wizard><page class=\"ServerPage\" caption=\"A\" if=\"Secure=True\"/>"
         "<page class=\"ServerPage\" caption=\"B\" if=\"Nope&lt;&gt;1\"/></wizard></connect>"},
        {"a failing category hides everything in it",
         "<connect><wizard><category if=\"Secure=True\"><page class=\"ServerPage\" caption=\"A\"/>"
         "<category><page class=\"ServerPage\" caption=\"B\"/></category></category></wizard></connect>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        root = ParseScheme(c.scheme);
        wizard = WizardClass.Create();
        wizard->Build(root->FindNode("connect"));
        QString message;
        try {
            // Execute raises here instead of returning false, so the message is caught to compare
            // it.
            wizard->Execute(&settings);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, "Pages not defined");
        // No page object is built when nothing qualifies.
        EXPECT_EQ(wizard->pg->count(), 0);
    }

    // Without a wizard element there is nothing to run.
    root = ParseScheme("<connect><page class=\"ServerPage\"/></connect>");
    // A null node, the document root and a connect element without a wizard child all give a
    // wizard that Execute refuses, returning false.
    for (TxmlNode* node : {static_cast<TxmlNode*>(nullptr), root.get(), root->FindNode("connect")}) {
        wizard = WizardClass.Create();
        wizard->Build(node);
        EXPECT_FALSE(wizard->Execute(&settings));
        EXPECT_EQ(wizard->pg->count(), 0);
    }
    // Because none of these schemes reached a page, no page was loaded.
    EXPECT_TRUE(Log.isEmpty());
}

TEST_F(Wizard, NestedCategoriesAndASinglePage)
{
    Start("<connect><wizard>"
          "<category if=\"Secure=False\"><category if=\"Advanced=True\"><page class=\"LoginPage\" "
          "caption=\"Hidden\"/>"
          "</category><page class=\"ServerPage\" caption=\"Only\"/></category></wizard></connect>");
    // The outer category holds because Secure is false, but the inner one fails, so only its
    // sibling page remains.
    EXPECT_EQ(List(), QStringList({"*Only"}));
    // On a single page both Back and Next are disabled and Start is the default button.
    EXPECT_EQ(Buttons(), "001 start");

    settings.FCanStart = false;
    // Buttons are not refreshed on their own, so SetButtons must be called before the change to
    // CanStart shows.
    wizard->SetButtons();
    EXPECT_EQ(Buttons(), "000 start");
}

TEST_F(Wizard, PagesReachTheirWizard)
{
    Start();
    TCommonWizardFrame* page = wizard->CurrentFrame();
    EXPECT_EQ(page->Wizard(), wizard.get());
    EXPECT_EQ(page->Properties(), &settings);
    EXPECT_EQ(page->Index(), 0);
    EXPECT_EQ(page->Caption(), "Server");
    // EnableOK(false) disables both Next and Start, while leaving Next as the default button.
    page->EnableOK(false);
    EXPECT_EQ(Buttons(), "000 next");
    // The page's SetButtons restores the state that the wizard computes for its position.
    page->SetButtons();
    EXPECT_EQ(Buttons(), "011 next");
    page->EnableButton(wbCancel, false);
    EXPECT_FALSE(wizard->bnCancel->isEnabled());

    // Lang stays null until a TDataModuleHelp exists. It then returns that module's Lang.
    EXPECT_EQ(page->Lang(), nullptr);
    TDataModuleHelp help;
    EXPECT_EQ(page->Lang(), help.Lang.get());
}

TEST_F(Wizard, AMissingPageClassLeavesTheCurrentPageAsItWas)
{
    settings.FSecure = true;
    Start("<connect><wizard><page class=\"ServerPage\" caption=\"Server\"/>"
          "<page class=\"Nope\" caption=\"Broken\"/><page class=\"LoginPage\" "
          "caption=\"Login\"/></wizard></connect>");

    // Called directly the error reaches the caller; no tab is left behind and the history is unchanged.
    EXPECT_THROW(
        {
            try {
                // Called directly, the click handler lets the exception reach the caller.
                wizard->bnNextClick();
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "Class Nope not found");
                throw;
            }
        },
        Exception);
    EXPECT_EQ(Current(), "Server");
    // The failed page leaves no page object behind, so only the first page's object exists.
    EXPECT_EQ(wizard->pg->count(), 1);
    EXPECT_TRUE(History().isEmpty());
    EXPECT_EQ(List(), QStringList({"*Server", "Broken", "Login"}));
    EXPECT_EQ(Buttons(), "011 next");

    // From the button the error goes to the application's handler, never through the event loop. A pick
    // in the list fails the same way and the list goes back to the current page.
    wizard->bnNext->click();
    // Clicking the Broken row fails in the same way and the list selection returns to Server.
    ClickRow(1);
    EXPECT_EQ(errors, QStringList({"Class Nope not found", "Class Nope not found"}));
    EXPECT_EQ(Current(), "Server");
    EXPECT_EQ(List(), QStringList({"*Server", "Broken", "Login"}));
    EXPECT_TRUE(History().isEmpty());

    // Picking the page behind it works.
    ClickRow(2);
    // Picking the page after the broken one moves past it.
    EXPECT_EQ(Current(), "Login");
    // Every listed page before the pick counts as passed, so Back meets the broken page again.
    EXPECT_EQ(History(), QStringList({"Server", "Broken"}));
    errors.clear();
    // Back tries to show the broken page again. It fails, and both the page and the history stay
    // as they were.
    wizard->bnBack->click();
    EXPECT_EQ(errors, QStringList({"Class Nope not found"}));
    EXPECT_EQ(Current(), "Login");
    EXPECT_EQ(History(), QStringList({"Server", "Broken"}));
}

TEST_F(Wizard, APageThatFailsToLoadStillCountsAsShown)
{
    Start();
    FailLoad = true;
    // The load throws, yet the wizard still moves, records the history and enables Back.
    wizard->bnNext->click();
    EXPECT_EQ(errors, QStringList({"load failed"}));
    EXPECT_EQ(Current(), "Security\\Options");
    EXPECT_EQ(History(), QStringList({"Server"}));
    EXPECT_TRUE(wizard->bnBack->isEnabled());
}

TEST_F(Wizard, MissingClassOfTheFirstPageFailsTheStart)
{
    root = ParseScheme("<connect><wizard><page class=\"Nope\"/></wizard></connect>");
    wizard = WizardClass.Create();
    wizard->Build(root->FindNode("connect"));
    // A first page whose class is missing makes Execute itself raise.
    EXPECT_THROW(wizard->Execute(&settings), Exception);
    EXPECT_EQ(wizard->pg->count(), 0);
}

TEST_F(Wizard, NextOnTheLastPageGoesNowhere)
{
    Start(
        "<connect><wizard><page class=\"ServerPage\" caption=\"A\"/><page class=\"LoginPage\" caption=\"B\"/>"
        "</wizard></connect>");
    wizard->bnNext->click();
    EXPECT_EQ(Current(), "B");
    // A page may enable Next on the last page; pressing it then saves nothing and stays.
    wizard->CurrentFrame()->EnableOK(true);
    Log.clear();
    // With no page after B, Next neither saves B nor moves.
    wizard->bnNext->click();
    EXPECT_EQ(Current(), "B");
    EXPECT_TRUE(Log.isEmpty());
    EXPECT_EQ(History(), QStringList({"A"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Wizard, CaptionAndHeightFromTheScheme)
{
    struct TCase {
        QByteArray attributes;
        QString defaultExt;
        QString caption;
        int height;
    };
    // Heights that are zero, negative or not a number give the default 341. Only the exact
    // lowercase placeholder [converter] is replaced by DefaultExt, every time it occurs, while
    // [Converter] is left as written. The width is always 502.
    const TCase cases[] = {
        {"caption=\"Setup [converter] job\"", "", "Setup  job", 341},
        {"caption=\"Setup [converter] job, [converter]\" height=\"400\"", "pdf", "Setup pdf job, pdf", 400},
        {"caption=\"[Converter]\" height=\"0\"", "pdf", "[Converter]", 341},
        {"height=\"-20\"", "", "", 341},
        {"height=\"tall\"", "", "", 341},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.attributes.constData());
        // DefaultExt is set before Build, because it is what replaces the placeholder in the
        // caption.
        settings.DefaultExt = c.defaultExt;
        root = ParseScheme("<wizard " + c.attributes + "><page class=\"ServerPage\"/></wizard>");
        wizard = WizardClass.Create();
        wizard->Build(root->FindNode("wizard"));
        ASSERT_TRUE(wizard->Execute(&settings));
        EXPECT_EQ(wizard->windowTitle(), c.caption);
        EXPECT_EQ(wizard->height(), c.height);
        EXPECT_EQ(wizard->width(), 502);
    }
}

// With a main window the wizard runs modally: only Start ends it with True.
TEST_F(Wizard, ModalRunEndsWithStartOrCancel)
{
    // With a main window present, Execute runs the wizard modally and returns only when it closes.
    QMainWindow mainWindow;
    struct TCase {
        const char* name;
        std::function<void(TCustomWizard&)> finish;
        bool result;
    };
    const TCase cases[] = {
        {"Start", [](TCustomWizard& w) { w.bnFinish->click(); }, true},
        {"Cancel", [](TCustomWizard& w) { w.bnCancel->click(); }, false},
        {"Esc",
         [](TCustomWizard& w) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&w, &esc);
         },
         false},
        {"close box", [](TCustomWizard& w) { w.close(); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.FServer.clear();
        root = ParseScheme(NavigationScheme);
        wizard = WizardClass.Create();
        wizard->Build(root->FindNode("connect"));
        bool shown = false;
        // The timer fires once the modal loop is running, so it can act on the visible wizard and
        // then close it.
        QTimer::singleShot(0, wizard.get(), [&] {
            shown = wizard->isVisible();
            // Next saves the first page; the text typed on the second is saved by Start only.
            Page()->Get<TSpTBXComboBox>("edServer")->setCurrentText("saved on next");
            wizard->bnNext->click();
            Page()->Get<TSpTBXButtonEdit>("edPort")->setText("1433");
            // Each case ends the run differently. Only Start both saves the current page and makes
            // Execute return true.
            c.finish(*wizard);
        });
        EXPECT_EQ(wizard->Execute(&settings), c.result);
        EXPECT_TRUE(shown);
        EXPECT_EQ(settings.FServer, "saved on next");
        // The port typed on the second page reaches the settings only through Start.
        EXPECT_EQ(settings.FPort, c.result ? 1433 : 0);
        // Reset, because the settings object is shared by every case in the loop.
        settings.FPort = 0;
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Wizard, StartThatFailsToSaveKeepsTheWizardOpen)
{
    QMainWindow mainWindow;
    root = ParseScheme(NavigationScheme);
    wizard = WizardClass.Create();
    wizard->Build(root->FindNode("connect"));
    bool openAfterFailure = false;
    QTimer::singleShot(0, wizard.get(), [&] {
        FailSave = true;
        wizard->bnFinish->click();
        // The inner timer runs after the failed click has returned to the event loop, so it sees
        // whether the wizard stayed open.
        QTimer::singleShot(0, wizard.get(), [&] {
            openAfterFailure = wizard->isVisible();
            wizard->bnCancel->click();
        });
    });
    // Cancel ends the run, so Execute returns false even though Start was pressed first.
    EXPECT_FALSE(wizard->Execute(&settings));
    EXPECT_TRUE(openAfterFailure);
    EXPECT_EQ(errors, QStringList({"save failed"}));
}

// The look of the wizard, kept for review: build/screenshots/wizard.png.
TEST_F(Wizard, Screenshot)
{
    settings.FServer = "localhost";
    settings.FSecure = true;
    Start(R"(<connect><wizard caption="New connection" height="360">
               <category><page class="ServerPage" caption="Server"/></category>
               <category>
                 <page class="LoginPage" caption="Security\Login" if="Secure=True"/>
                 <page class="OptionsPage" caption="Security\Options"/>
               </category>
             </wizard></connect>)");
    wizard->bnNext->click(); // into the second group, which unfolds
    Page()->Get<TSpTBXEdit>("edLogin")->setText("sa");
    // The wizard is shown and events are processed so that the grab paints the final layout.
    wizard->show();
    QApplication::processEvents();
    const QImage shot = wizard->grab().toImage();
    // The image is in device pixels, so its expected size is the 502 by 360 window scaled by the
    // device pixel ratio.
    EXPECT_EQ(shot.size(), QSize(502, 360) * shot.devicePixelRatio());

    QDir dir(QCoreApplication::applicationDirPath());
    // Walks up from the test binary's folder until it finds the one holding CMakeCache.txt, or
    // reaches the top.
    while (!dir.exists("CMakeCache.txt") && dir.cdUp()) {
    }
    ASSERT_TRUE(dir.exists("CMakeCache.txt"));
    ASSERT_TRUE(dir.mkpath("screenshots"));
    EXPECT_TRUE(shot.save(dir.filePath("screenshots/wizard.png")));
}

TEST(WizardClassVariable, MakesTheBaseWizard)
{
    // WizardClass creates the base TCustomWizard itself, not a subclass.
    std::unique_ptr<TCustomWizard> wizard = WizardClass.Create();
    EXPECT_EQ(wizard->metaObject(), &TCustomWizard::staticMetaObject);
    EXPECT_EQ(WizardClass.MetaClass(), &TCustomWizard::staticMetaObject);
    EXPECT_EQ(wizard->windowTitle(), "CustomWizard");
    // The default size of 502 by 341 is the width and height that the scheme tests fall back to.
    EXPECT_EQ(wizard->size(), QSize(502, 341));
}

#include "test_cmWizard.moc"
