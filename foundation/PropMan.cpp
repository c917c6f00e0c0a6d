/*
 * Holds the program's single property manager and its ordered list of "ClassName=PropName"
 * entries. FindProperty matches a class name against the text before each entry's first '='.
 * PropManInitialize asserts that no manager exists yet and must run before PropertyManager is
 * used; PropManFinalize destroys it.
 */
#include "PropMan.h"

#include "Exceptions.h"

std::unique_ptr<TPropertyManager> PropertyManager;

namespace {

bool SameText(const AnsiString& a, const AnsiString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

AnsiString NamePart(const AnsiString& entry)
{
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? entry : entry.left(eq);
}

AnsiString ValuePart(const AnsiString& entry)
{
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? AnsiString() : entry.mid(eq + 1);
}

} // namespace

TPropertyManager::TPropertyManager()
{
    // Every standard entry uses tkUnknown, so it serves every kind: FindProperty("TSpTBXEdit",
    // tkUString) returns "Text".
    RegisterProperty("TSpTBXRadioGroup", "ItemIndex", tkUnknown);
    RegisterProperty("TSpTBXEdit", "Text", tkUnknown);
    RegisterProperty("TSpTBXButtonEdit", "Text", tkUnknown);
    RegisterProperty("TSpTBXCheckBox", "Checked", tkUnknown);
    RegisterProperty("TSpTBXComboBox", "Text", tkUnknown);
}

void TPropertyManager::RegisterProperty(const AnsiString& ClassName, const AnsiString& PropName,
                                        TTypeKind TypeKind)
{
    const AnsiString text = ClassName + '=' + PropName;
    // The comparison is on the text alone, so registering the same class and property again with
    // another kind is dropped.
    for (const TEntry& entry : FProps)
        if (SameText(entry.Text, text))
            return;
    FProps.append({text, TypeKind});
}

AnsiString TPropertyManager::FindProperty(const AnsiString& ClassName, TTypeKind TypeKind) const
{
    const TEntry* anyKind = nullptr;
    for (const TEntry& entry : FProps) {
        if (!SameText(NamePart(entry.Text), ClassName))
            continue;
        // An entry of the exact kind, or one of tkUnknown, wins at once; otherwise the first entry
        // of the class is kept as the fallback.
        if (entry.Kind == TypeKind || entry.Kind == tkUnknown)
            return ValuePart(entry.Text);
        if (!anyKind)
            anyKind = &entry;
    }
    return anyKind ? ValuePart(anyKind->Text) : AnsiString();
}

void PropManInitialize()
{
    KV_ASSERT(!PropertyManager, QStringLiteral("The property manager exists already"));
    PropertyManager = std::make_unique<TPropertyManager>();
}

void PropManFinalize()
{
    PropertyManager.reset();
}
