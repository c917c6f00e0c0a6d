/*
 * Tests how a wizard page copies values between a settings object's Qt properties and the page's
 * named child controls. SetControls takes entries of the form "Property=control[,control...]".
 * PropertiesToControls and ControlsToProperties walk those entries in order, so an entry that
 * throws stops the copy and leaves earlier entries applied. A global test environment brings the
 * property and wizard managers up before the first test and down after the last. Further tests
 * cover frame classes created through the wizard manager, which construct and then run InitFrame,
 * and also the page header layout and its first focusable control.
 */
#include "cmWizardFrame.h"

#include "Exceptions.h"
#include "PropInfo.h"
#include "PropMan.h"
#include "QStringPrinter.h"
#include "StdControls.h"
#include "WizardMan.h"
#include "cmProp.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Brings the managers up once for the whole run, and finalises them in the reverse order of their
// initialisation.
class TManagers : public ::testing::Environment {
public:
    void SetUp() override
    {
        PropManInitialize();
        WizardManInitialize();
    }
    void TearDown() override
    {
        WizardManFinalize();
        PropManFinalize();
    }
};
// Registering during static initialisation hands the environment to gtest, which owns it and calls
// SetUp before any test. The pointer is kept only so the call has somewhere to go.
const auto* const Managers = ::testing::AddGlobalTestEnvironment(new TManagers);

} // namespace

// A settings object with a property of every kind a page binds.
class TBindSettings : public TCustomProperties {
    Q_OBJECT
    Q_PROPERTY(QString Server MEMBER FServer)
    Q_PROPERTY(QString Login MEMBER FLogin)
    Q_PROPERTY(int Port MEMBER FPort)
    Q_PROPERTY(bool Secure MEMBER FSecure)
    Q_PROPERTY(TMode Mode MEMBER FMode)
    Q_PROPERTY(TMode Level MEMBER FLevel)
    Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(char Separator MEMBER FSeparator)
    Q_PROPERTY(QChar Quote MEMBER FQuote)
    Q_PROPERTY(TMode ItemIndex MEMBER FItemIndex)

public:
    // Q_ENUM exposes the names and ordinals to the property system: mdFast is 0, mdSafe is 1 and
    // mdFull is 2. Pages move these ordinals in and out of controls.
    enum TMode { mdFast, mdSafe, mdFull };
    Q_ENUM(TMode)
    enum TOption { opCompress = 1, opTrace = 2 };
    // Each flag is a separate bit, so each one can be bound to a check box of its own.
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

    TOptions Options() const { return FOptions; }
    // Options goes through a READ/WRITE pair rather than MEMBER, so the accessor path is bound as
    // well.
    void SetOptions(TOptions v) { FOptions = v; }

    QString FServer;
    QString FLogin;
    int FPort = 0;
    bool FSecure = false;
    TMode FMode = mdFast;
    TMode FLevel = mdFast;
    TOptions FOptions;
    // A char property: on save, only a character that fits in one byte is accepted.
    char FSeparator = 0;
    QChar FQuote;
    // Bound by the name ItemIndex, which changes how a combo box takes the value.
    TMode FItemIndex = mdFast;
};

// One control of every kind, plus controls the property manager does not know.
class TBindPage : public TCommonWizardFrame {
    Q_OBJECT

public:
    // Every control is a child of the page with its object name set, so Get finds it again.
    // cbFast, cbSafe and cbFull stand for one TMode element each. edPlain is a plain QLineEdit, a
    // class for which the property manager has no default value property.
    explicit TBindPage(QWidget* AOwner = nullptr) : TCommonWizardFrame(AOwner)
    {
        Add<TSpTBXEdit>("edServer");
        Add<TSpTBXComboBox>("cbLogin");
        Add<TSpTBXButtonEdit>("edPort");
        Add<TSpTBXCheckBox>("cbSecure");
        // Three items, so that radio index 2 lines up with mdFull.
        auto* mode = Add<TSpTBXRadioGroup>("rgMode");
        mode->SetItems({"Fast", "Safe", "Full"});
        Add<TSpTBXCheckBox>("cbFast");
        Add<TSpTBXCheckBox>("cbSafe");
        Add<TSpTBXCheckBox>("cbFull");
        Add<TSpTBXCheckBox>("cbCompress");
        Add<TSpTBXCheckBox>("cbTrace");
        Add<TSpTBXEdit>("edSeparator");
        Add<TSpTBXEdit>("edQuote");
        Add<TSpTBXEdit>("edLevel");
        Add<TSpTBXComboBox>("cbLevel")->addItems({"Fast", "Safe", "Full"});
        Add<QLineEdit>("edPlain");
    }

    // The page owns the control through its Qt parent. The pointer is returned so the caller can
    // configure the control further.
    template <class T> T* Add(const char* name)
    {
        auto* control = new T(this);
        control->setObjectName(QLatin1String(name));
        return control;
    }
    // Returns nullptr when no child has this name.
    template <class T> T* Get(const char* name) { return findChild<T*>(QLatin1String(name)); }
};

// A full round trip through each control kind: load the controls, edit them, then save back and
// check every property.
TEST(cmWizardFrame, EveryControlKindTakesAndGivesItsProperty)
{
    TBindSettings settings;
    settings.FServer = "db1";
    settings.FLogin = "sa";
    settings.FPort = 1433;
    settings.FSecure = true;
    settings.FMode = TBindSettings::mdFull;
    settings.FOptions = TBindSettings::opTrace;
    settings.FSeparator = ';';
    settings.FQuote = QChar(u'\u00ab');

    TBindPage page;
    // Names are matched without regard to case.
    page.SetControls({"Server=EDSERVER", "Login=cbLogin", "Port=edPort", "Secure=cbSecure", "Mode=rgMode",
                      "Options=cbCompress,cbTrace", "Separator=edSeparator", "Quote=edQuote"});
    // Each property is shown in its control: the port appears as text, mdFull (ordinal 2) selects
    // radio item 2, and with only opTrace set, only cbTrace is checked.
    page.PropertiesToControls(&settings);

    EXPECT_EQ(page.Get<TSpTBXEdit>("edServer")->text(), "db1");
    EXPECT_EQ(page.Get<TSpTBXComboBox>("cbLogin")->currentText(), "sa");
    EXPECT_EQ(page.Get<TSpTBXButtonEdit>("edPort")->text(), "1433");
    EXPECT_TRUE(page.Get<TSpTBXCheckBox>("cbSecure")->isChecked());
    EXPECT_EQ(page.Get<TSpTBXRadioGroup>("rgMode")->ItemIndex(), 2);
    EXPECT_FALSE(page.Get<TSpTBXCheckBox>("cbCompress")->isChecked());
    EXPECT_TRUE(page.Get<TSpTBXCheckBox>("cbTrace")->isChecked());
    EXPECT_EQ(page.Get<TSpTBXEdit>("edSeparator")->text(), ";");
    EXPECT_EQ(page.Get<TSpTBXEdit>("edQuote")->text(), QString(QChar(u'\u00ab')));

    page.Get<TSpTBXEdit>("edServer")->setText("db2");
    page.Get<TSpTBXComboBox>("cbLogin")->setCurrentText("admin");
    // A leading $ is read as hexadecimal, so "$10" gives 16.
    page.Get<TSpTBXButtonEdit>("edPort")->setText("$10");
    page.Get<TSpTBXCheckBox>("cbSecure")->setChecked(false);
    page.Get<TSpTBXRadioGroup>("rgMode")->SetItemIndex(1);
    page.Get<TSpTBXCheckBox>("cbCompress")->setChecked(true);
    page.Get<TSpTBXCheckBox>("cbTrace")->setChecked(false);
    // Only the first character of "|x" reaches the char property.
    page.Get<TSpTBXEdit>("edSeparator")->setText("|x");
    // An empty text saves as QChar(0).
    page.Get<TSpTBXEdit>("edQuote")->setText("");
    page.ControlsToProperties(&settings);

    EXPECT_EQ(settings.FServer, "db2");
    EXPECT_EQ(settings.FLogin, "admin");
    EXPECT_EQ(settings.FPort, 16);
    EXPECT_FALSE(settings.FSecure);
    EXPECT_EQ(settings.FMode, TBindSettings::mdSafe);
    EXPECT_EQ(settings.FOptions, TBindSettings::TOptions(TBindSettings::opCompress));
    EXPECT_EQ(settings.FSeparator, '|');
    EXPECT_EQ(settings.FQuote, QChar(0));
}

// An enumeration over one check box per element: only the current element's box is on; the first box
// that is on names the element; none on keeps the value.
TEST(cmWizardFrame, EnumerationOverSeveralControls)
{
    // One case per pattern of boxes, with the mode expected after saving.
    struct TCase {
        const char* name;
        bool fast, safe, full;
        TBindSettings::TMode expected;
    };
    const TCase cases[] = {
        {"none on keeps the value", false, false, false, TBindSettings::mdFull},
        {"second and third on give the second", false, true, true, TBindSettings::mdSafe},
        {"first on", true, false, false, TBindSettings::mdFast},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBindSettings settings;
        // Starts at mdFull so the case with every box off can show that the value is kept.
        settings.FMode = TBindSettings::mdFull;
        TBindPage page;
        // The boxes are listed in element order, so the nth box stands for ordinal n.
        page.SetControls({"Mode=cbFast,cbSafe,cbFull"});
        page.PropertiesToControls(&settings);
        EXPECT_FALSE(page.Get<TSpTBXCheckBox>("cbFast")->isChecked());
        EXPECT_FALSE(page.Get<TSpTBXCheckBox>("cbSafe")->isChecked());
        EXPECT_TRUE(page.Get<TSpTBXCheckBox>("cbFull")->isChecked());

        page.Get<TSpTBXCheckBox>("cbFast")->setChecked(c.fast);
        page.Get<TSpTBXCheckBox>("cbSafe")->setChecked(c.safe);
        page.Get<TSpTBXCheckBox>("cbFull")->setChecked(c.full);
        page.ControlsToProperties(&settings);
        EXPECT_EQ(settings.FMode, c.expected);
    }
}

// A flag set bound to two boxes: one box per bit, in both directions.
TEST(cmWizardFrame, SetOverTwoControls)
{
    TBindSettings settings;
    // Both bits are set, so both boxes must come up checked.
    settings.FOptions = TBindSettings::TOptions(TBindSettings::opCompress) | TBindSettings::opTrace;
    TBindPage page;
    page.SetControls({"Options=cbCompress,cbTrace"});
    page.PropertiesToControls(&settings);
    EXPECT_TRUE(page.Get<TSpTBXCheckBox>("cbCompress")->isChecked());
    EXPECT_TRUE(page.Get<TSpTBXCheckBox>("cbTrace")->isChecked());

    page.Get<TSpTBXCheckBox>("cbCompress")->setChecked(false);
    page.ControlsToProperties(&settings);
    // Unchecking cbCompress clears only its own bit.
    EXPECT_EQ(settings.FOptions, TBindSettings::TOptions(TBindSettings::opTrace));

    // No control names: the set keeps its value. Named controls the page does not have are all off, like
    // any control that is missing: the set is built from the page and comes out empty.
    page.SetControls({"Options="});
    page.ControlsToProperties(&settings);
    EXPECT_EQ(settings.FOptions, TBindSettings::TOptions(TBindSettings::opTrace));
    page.SetControls({"Options=cbNone1,cbNone2"});
    page.ControlsToProperties(&settings);
    EXPECT_EQ(settings.FOptions, TBindSettings::TOptions());
}

// Without a map, or with entries whose controls are missing, nothing is copied in either direction
// and both sides keep their values.
TEST(cmWizardFrame, MissingControlsAndEmptyMapsCopyNothing)
{
    TBindSettings settings;
    settings.FServer = "db1";
    TBindPage page;
    page.Get<TSpTBXEdit>("edServer")->setText("typed");

    // No SetControls has been called, so the map is empty.
    page.PropertiesToControls(&settings); // no map
    page.ControlsToProperties(&settings);
    EXPECT_EQ(page.Get<TSpTBXEdit>("edServer")->text(), "typed");
    EXPECT_EQ(settings.FServer, "db1");

    // "Mode=" names no control, so FMode keeps its default, mdFast.
    page.SetControls({"Server=edNothing", "Mode=", "Separator=edNone"});
    page.PropertiesToControls(&settings);
    page.ControlsToProperties(&settings);
    EXPECT_EQ(page.Get<TSpTBXEdit>("edServer")->text(), "typed");
    EXPECT_EQ(settings.FServer, "db1");
    EXPECT_EQ(settings.FMode, TBindSettings::mdFast);
}

// An enumeration bound to one control whose value is text: the number goes in, and only a number comes
// back.
TEST(cmWizardFrame, EnumerationInATextControlTravelsAsItsNumber)
{
    TBindSettings settings;
    settings.FLevel = TBindSettings::mdSafe;
    TBindPage page;
    page.SetControls({"Level=edLevel"});
    page.PropertiesToControls(&settings);
    // mdSafe goes out as its ordinal, "1".
    EXPECT_EQ(page.Get<TSpTBXEdit>("edLevel")->text(), "1");

    // A combo box picks its item by the ordinal only for a property named ItemIndex.
    settings.FItemIndex = TBindSettings::mdFull;
    page.SetControls({"ItemIndex=cbLevel"});
    page.PropertiesToControls(&settings);
    EXPECT_EQ(page.Get<TSpTBXComboBox>("cbLevel")->currentIndex(), 2);
    EXPECT_EQ(page.Get<TSpTBXComboBox>("cbLevel")->currentText(), "Full");
    page.SetControls({"Level=cbLevel"});
    page.PropertiesToControls(&settings);
    // Level is not named ItemIndex, so the combo box gets the text "1" instead of selecting item
    // 1.
    EXPECT_EQ(page.Get<TSpTBXComboBox>("cbLevel")->currentText(), "1");

    page.SetControls({"Level=edLevel"});
    page.Get<TSpTBXEdit>("edLevel")->setText("2");
    page.ControlsToProperties(&settings);
    // The text "2" is read as an ordinal and gives mdFull.
    EXPECT_EQ(settings.FLevel, TBindSettings::mdFull);

    page.Get<TSpTBXEdit>("edLevel")->setText("mdFast");
    // An element name is rejected, and so is 7, which is past the last ordinal. After both
    // failures FLevel still holds mdFull.
    EXPECT_THROW(page.ControlsToProperties(&settings), EPropertyConvertError);
    page.Get<TSpTBXEdit>("edLevel")->setText("7");
    EXPECT_THROW(page.ControlsToProperties(&settings), EPropertyConvertError);
    EXPECT_EQ(settings.FLevel, TBindSettings::mdFull);
}

// Each case puts a good entry before a failing one, and some also put one after it. The message is
// compared in full, and the state shows the copy stopped at the failing entry.
TEST(cmWizardFrame, FailuresStopTheCopyAtTheirEntry)
{
    struct TCase {
        const char* name;
        QList<AnsiString> map;
        bool toControls;
        QString message;
    };
    // Cases marked "on save" run ControlsToProperties. The rest run PropertiesToControls.
    const TCase cases[] = {
        {"unknown property",
         {"Server=edServer", "Nope=edPort", "Login=cbLogin"},
         true,
         "Property Nope does not exist"},
        {"unknown property on save",
         {"Server=edServer", "Nope=edPort", "Login=cbLogin"},
         false,
         "Property Nope does not exist"},
        {"control class without a value property",
         {"Server=edServer", "Login=edPlain"},
         true,
         "Default property for class QLineEdit not defined"},
        {"control class without a value property on save",
         {"Server=edServer", "Login=edPlain"},
         false,
         "Property  does not exist"},
        {"text that is no number",
         {"Server=edServer", "Port=edPort"},
         false,
         "'12a' is not a valid integer value"},
        {"character outside the 8-bit range",
         {"Server=edServer", "Separator=edSeparator"},
         false,
         QString::fromUtf8("'\u00e9' is not a single-byte character")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBindSettings settings;
        settings.FServer = "db1";
        settings.FLogin = "sa";
        TBindPage page;
        // Every control is preset to "typed" so a copy in either direction is visible. edPort and
        // edSeparator hold text that cannot convert to their properties.
        page.Get<TSpTBXEdit>("edServer")->setText("typed");
        page.Get<TSpTBXComboBox>("cbLogin")->setCurrentText("typed");
        page.Get<QLineEdit>("edPlain")->setText("typed");
        page.Get<TSpTBXButtonEdit>("edPort")->setText("12a");
        page.Get<TSpTBXEdit>("edSeparator")->setText(QString::fromUtf8("\u00e9"));
        page.SetControls(c.map);
        QString message;
        // Only Exception is caught, so any other exception type fails the test.
        try {
            if (c.toControls)
                page.PropertiesToControls(&settings);
            else
                page.ControlsToProperties(&settings);
        } catch (const Exception& e) {
            message = e.Message();
        }
        // The message stays empty when nothing throws, so a case that should fail but does not is
        // caught here.
        EXPECT_EQ(message, c.message);
        // The entry before the failing one was copied, the one after it was not.
        if (c.toControls) {
            // Loading puts "db1" into edServer and leaves cbLogin at "typed". Saving puts "typed"
            // into FServer and leaves FLogin at "sa".
            EXPECT_EQ(page.Get<TSpTBXEdit>("edServer")->text(), "db1");
            EXPECT_EQ(page.Get<TSpTBXComboBox>("cbLogin")->currentText(), "typed");
        } else {
            EXPECT_EQ(settings.FServer, "typed");
            EXPECT_EQ(settings.FLogin, "sa");
        }
    }
}

// A page made through its registered class has run its own InitFrame; one that is not in a wizard says so
// instead of reaching for one.
class TInitPage : public TCommonWizardFrame {
    Q_OBJECT

public:
    using TCommonWizardFrame::TCommonWizardFrame;
    // Sets the map, so Controls() afterwards shows whether InitFrame ran.
    void InitFrame() override { SetControls({"Server=edServer"}); }
};

// Counts live instances so the test can check that a page whose InitFrame throws is destroyed.
class TFailingInitPage : public TCommonWizardFrame {
    Q_OBJECT

public:
    explicit TFailingInitPage(QWidget* AOwner = nullptr) : TCommonWizardFrame(AOwner) { ++Alive; }
    ~TFailingInitPage() override { --Alive; }
    void InitFrame() override { throw Exception("init failed"); }
    // A single inline counter shared by all instances.
    static inline int Alive = 0;
};

// A class registered with the wizard manager, then found and created through it.
TEST(cmWizardFrame, RegisteredClassesConstructThenInitialise)
{
    WizardManager->RegisterClass(WizardFrameClassOf<TInitPage>(), "InitPage");
    QWidget owner;
    // The lookup ignores case: "InitPage" is found as "initpage". Create sets the owner as the Qt
    // parent.
    TCommonWizardFrame* page = WizardManager->FindFrameClass("initpage").Create(&owner);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parent(), &owner);
    EXPECT_STREQ(page->metaObject()->className(), "TInitPage");
    EXPECT_EQ(page->Controls(), QList<AnsiString>{"Server=edServer"});
    // A page outside a wizard has index -1 and an empty caption, and both Wizard and Load throw an
    // assertion failure.
    EXPECT_EQ(page->Index(), -1);
    EXPECT_TRUE(page->Caption().isEmpty());
    EXPECT_THROW(page->Wizard(), EAssertionFailed);
    EXPECT_THROW(page->Load(), EAssertionFailed);

    // Create constructs the page and then runs InitFrame. When InitFrame throws, the page is
    // destroyed, so the live count is back to 0.
    EXPECT_THROW(TCommonWizardFrame::Create<TFailingInitPage>(&owner), Exception);
    EXPECT_EQ(TFailingInitPage::Alive, 0);
}

// Default size and header geometry, then focus picking among the page's controls.
TEST(cmWizardFrame, HeaderLayoutAndFirstControl)
{
    QWidget window;
    TBindPage page(&window);
    EXPECT_EQ(page.size(), QSize(326, 237));
    EXPECT_EQ(page.Label1->text(), "Description");
    EXPECT_EQ(page.Image->geometry(), QRect(12, 8, 48, 48));

    // The first control in tab order that can take the focus: disabled and hidden ones are passed over.
    page.Get<TSpTBXEdit>("edServer")->setEnabled(false);
    page.Get<TSpTBXComboBox>("cbLogin")->hide();
    // The window must be shown before focus can be given. After the resize, the header panel spans
    // the full width and keeps its height of 61.
    window.show();
    page.resize(400, 300);
    EXPECT_EQ(page.Panel1->geometry(), QRect(0, 0, 400, 61));
    // edServer is disabled and cbLogin is hidden, so focus goes to edPort, the next control in tab
    // order.
    page.SelectFirstControl();
    EXPECT_EQ(window.focusWidget(), page.Get<TSpTBXButtonEdit>("edPort"));
}

#include "test_cmWizardFrame.moc"
