#pragma once
// Which property of a control holds its value: the wizard pages copy settings into and out of their
// controls through it. Entries are "ControlClass=ValueProperty", each with the property kind it serves;
// a kind of tkUnknown serves every kind.

#include "AnsiText.h"
#include "PropInfo.h"

#include <QList>
#include <memory>

class TPropertyManager {
public:
    struct TEntry {
        AnsiString Text; // ClassName=PropName
        TTypeKind Kind;
    };

    // Registers the value properties of the standard controls (TSpTBXRadioGroup and the rest).
    TPropertyManager();

    // Adds ClassName=PropName with the kind, unless that text (without regard to case) is registered.
    void RegisterProperty(const AnsiString& ClassName, const AnsiString& PropName, TTypeKind TypeKind);
    // The value property of a control class for the kind about to be read or written: the first entry of
    // the class for that kind or tkUnknown, else the first entry of the class, else the empty text. The
    // class name is the control's own; a derived control class is not found under its base's name.
    AnsiString FindProperty(const AnsiString& ClassName, TTypeKind TypeKind) const;

    const QList<TEntry>& Props() const { return FProps; }

private:
    QList<TEntry> FProps;
};

// The one property manager of the program, between PropManInitialize and PropManFinalize.
extern std::unique_ptr<TPropertyManager> PropertyManager;
void PropManInitialize();
void PropManFinalize();
