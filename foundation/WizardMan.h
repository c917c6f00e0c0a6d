#pragma once
// The wizard page classes by the names that the scheme's page elements give in their "class" attribute.

#include "AnsiText.h"

#include <functional>
#include <memory>
#include <vector>

class QWidget;
struct QMetaObject;
class TCommonWizardFrame;

// A wizard page class: its meta-object and how to make a page of it. The factory returns a page that
// AOwner owns (as its Qt parent) and that is ready to use.
class TCommonWizardFrameClass {
public:
    using TFactory = std::function<TCommonWizardFrame*(QWidget* AOwner)>;

    TCommonWizardFrameClass() = default;
    TCommonWizardFrameClass(const QMetaObject* MetaClass, TFactory Factory);

    bool IsValid() const { return FMetaClass != nullptr; }
    const QMetaObject* MetaClass() const { return FMetaClass; }
    AnsiString ClassName() const;
    TCommonWizardFrame* Create(QWidget* AOwner) const;

private:
    const QMetaObject* FMetaClass = nullptr;
    TFactory FFactory;
};

class TWizardManager {
public:
    // Adds the class under Name; a name registered already (without regard to case) keeps its first class.
    void RegisterClass(const TCommonWizardFrameClass& FrameClass, const AnsiString& Name);
    // The class registered under Name (without regard to case); raises "Class %s not found" otherwise.
    TCommonWizardFrameClass FindFrameClass(const AnsiString& Name) const;

private:
    struct TEntry {
        AnsiString Name;
        TCommonWizardFrameClass FrameClass;
    };
    std::vector<TEntry> FClasses; // sorted by name without regard to case
};

// The one wizard manager of the program, between WizardManInitialize and WizardManFinalize.
extern std::unique_ptr<TWizardManager> WizardManager;
void WizardManInitialize();
void WizardManFinalize();
