/*
 * Keeps one registry of wizard page classes for the whole program, each pairing a Qt meta-object
 * with a factory. Entries sit in a vector sorted by name without regard to case, so RegisterClass
 * and FindFrameClass both find their place by binary search. WizardManInitialize must run before
 * any code uses WizardManager, and WizardManFinalize ends it.
 */
#include "WizardMan.h"

#include "Exceptions.h"

#include <QMetaObject>
#include <algorithm>

std::unique_ptr<TWizardManager> WizardManager;

namespace {

bool NameLess(const AnsiString& a, const AnsiString& b)
{
    // Case is ignored, so "Page" and "PAGE" compare equal; that is what lets RegisterClass treat
    // them as one name.
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

} // namespace

TCommonWizardFrameClass::TCommonWizardFrameClass(const QMetaObject* MetaClass, TFactory Factory)
    : FMetaClass(MetaClass), FFactory(std::move(Factory))
{
    KV_ASSERT(FMetaClass && FFactory,
              QStringLiteral("A wizard page class needs its meta-object and a factory"));
}

AnsiString TCommonWizardFrameClass::ClassName() const
{
    // A default-constructed class has no meta-object and so gives an empty name.
    return FMetaClass ? AnsiString(FMetaClass->className()) : AnsiString();
}

TCommonWizardFrame* TCommonWizardFrameClass::Create(QWidget* AOwner) const
{
    KV_ASSERT(FFactory, QStringLiteral("Creating a page of no wizard page class"));
    return FFactory(AOwner);
}

void TWizardManager::RegisterClass(const TCommonWizardFrameClass& FrameClass, const AnsiString& Name)
{
    KV_ASSERT(FrameClass.IsValid(),
              QStringLiteral("Registering no class as wizard page %1").arg(AnsiToWide(Name)));
    auto at = std::lower_bound(FClasses.begin(), FClasses.end(), Name,
                               [](const TEntry& e, const AnsiString& n) { return NameLess(e.Name, n); });
    // lower_bound gives the first entry not less than Name, and it is equal when Name is also not
    // less than it. Registering "page" after "Page" therefore returns here and keeps the first
    // class.
    if (at != FClasses.end() && !NameLess(Name, at->Name))
        return;
    // Inserting at the lower bound keeps the vector sorted, which the binary search in
    // FindFrameClass depends on.
    FClasses.insert(at, {Name, FrameClass});
}

TCommonWizardFrameClass TWizardManager::FindFrameClass(const AnsiString& Name) const
{
    auto at = std::lower_bound(FClasses.begin(), FClasses.end(), Name,
                               [](const TEntry& e, const AnsiString& n) { return NameLess(e.Name, n); });
    if (at != FClasses.end() && !NameLess(Name, at->Name))
        return at->FrameClass;
    throw Exception(QStringLiteral("Class %1 not found").arg(AnsiToWide(Name)));
}

void WizardManInitialize()
{
    KV_ASSERT(!WizardManager, QStringLiteral("The wizard manager exists already"));
    // The assert above catches a second initialize that has no finalize between the two.
    WizardManager = std::make_unique<TWizardManager>();
}

void WizardManFinalize()
{
    // The variable is cleared before the instance goes, so nothing finds a registry being destroyed.
    std::unique_ptr<TWizardManager> instance = std::move(WizardManager);
    instance.reset();
}
