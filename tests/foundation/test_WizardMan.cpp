/*
 * Tests the wizard frame class registry. Lookup ignores case, and the first class registered under
 * a name wins over later ones in other case. Names registered out of order are still found, and a
 * miss throws "Class <name> not found". A class without a meta object fails an assertion. The
 * global manager may be initialized only once, and finalizing empties the global before the
 * registry and its factories are freed.
 */
#include "WizardMan.h"

#include "Exceptions.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

class TPageA : public QWidget {
    Q_OBJECT
};
class TPageB : public QWidget {
    Q_OBJECT
};

// The page base is not needed to test the registry: the factories record their owner and make nothing.
TCommonWizardFrameClass ClassOf(const QMetaObject* meta, QWidget** owner = nullptr)
{
    // The factory records the parent it was given, so the test can see that Create passes it
    // through; it returns null.
    return {meta, [owner](QWidget* o) -> TCommonWizardFrame* {
                if (owner)
                    *owner = o;
                return nullptr;
            }};
}

// Returns the thrown message, or "<found>" when the lookup succeeds.
QString NotFoundMessage(const TWizardManager& manager, const AnsiString& name)
{
    try {
        manager.FindFrameClass(name);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "<found>";
}

} // namespace

TEST(WizardMan, FindsByNameWithoutRegardToCaseAndKeepsTheFirstClass)
{
    TWizardManager manager;
    QWidget* owner = nullptr;
    manager.RegisterClass(ClassOf(&TPageA::staticMetaObject, &owner), "DBServerConnect");
    // The same name in other case is ignored, so the first registration is kept.
    manager.RegisterClass(ClassOf(&TPageB::staticMetaObject), "DBSERVERCONNECT");
    // Names arriving out of order are still found by the sorted search.
    const char* names[] = {"Zeta", "alpha", "Mid", "beta", "Omega", "a"};
    for (const char* n : names)
        manager.RegisterClass(ClassOf(&TPageB::staticMetaObject), n);

    const TCommonWizardFrameClass found = manager.FindFrameClass("dbserverconnect");
    EXPECT_EQ(found.MetaClass(), &TPageA::staticMetaObject);
    EXPECT_EQ(found.ClassName(), "TPageA");
    QWidget parent;
    EXPECT_EQ(found.Create(&parent), nullptr);
    // Create handed the parent to the first class's factory.
    EXPECT_EQ(owner, &parent);
    for (const char* n : names)
        EXPECT_EQ(manager.FindFrameClass(AnsiString(n).toUpper()).MetaClass(), &TPageB::staticMetaObject)
            << n;

    EXPECT_EQ(NotFoundMessage(manager, "NoSuchPage"), "Class NoSuchPage not found");
    EXPECT_EQ(NotFoundMessage(manager, ""), "Class  not found");
    EXPECT_EQ(NotFoundMessage(TWizardManager(), "DBServerConnect"), "Class DBServerConnect not found");
    // A default-constructed class is refused with EAssertionFailed.
    EXPECT_THROW(manager.RegisterClass(TCommonWizardFrameClass(), "Empty"), EAssertionFailed);
}

TEST(WizardMan, FinalizeClearsTheGlobalBeforeFreeing)
{
    // Whatever a registered class holds is released with the registry; by then the global is empty.
    struct TProbe {
        bool* globalWasEmpty;
        // Runs when the last copy of the probe, held by the registered factory, is destroyed, and
        // records whether the global was already null by then.
        ~TProbe() { *globalWasEmpty = !WizardManager; }
    };
    bool globalWasEmpty = false;
    ASSERT_FALSE(WizardManager);
    WizardManInitialize();
    {
        // Leaving this scope drops the local pointer, so the registry's factory becomes the
        // probe's only owner.
        auto probe = std::make_shared<TProbe>(TProbe{&globalWasEmpty});
        WizardManager->RegisterClass(
            {&TPageA::staticMetaObject, [probe](QWidget*) -> TCommonWizardFrame* { return nullptr; }},
            "Probe");
    }
    EXPECT_EQ(WizardManager->FindFrameClass("probe").MetaClass(), &TPageA::staticMetaObject);
    // A second initialize while the manager exists fails an assertion.
    EXPECT_THROW(WizardManInitialize(), EAssertionFailed);
    WizardManFinalize();
    EXPECT_FALSE(WizardManager);
    EXPECT_TRUE(globalWasEmpty);
}

#include "test_WizardMan.moc"
