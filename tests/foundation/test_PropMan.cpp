/*
 * Tests TPropertyManager, a registry of "Class=Property" entries that names the value property of
 * each control class, optionally for one type kind. A fresh manager already holds the standard
 * controls. FindProperty ignores case in the class name and uses only that exact name, not its
 * base classes. Among a class's entries, one with the requested kind wins, a tkUnknown entry
 * serves any other kind, and a class's only entry is returned whatever kind is asked. The names it
 * returns drive real controls through SetPropText and SetOrdProp. The global PropertyManager
 * exists only between PropManInitialize and PropManFinalize.
 */
#include "PropMan.h"
#include "StdControls.h"

#include <gtest/gtest.h>

namespace {

// A control class derived from a registered one but under a name of its own.
class TMyEdit : public TSpTBXEdit {
    Q_OBJECT

public:
    using TSpTBXEdit::TSpTBXEdit;
};

} // namespace

TEST(PropMan, RegistersTheStandardControls)
{
    TPropertyManager manager;
    QList<AnsiString> texts;
    // Entries keep registration order, and the standard ones all have kind tkUnknown.
    for (const TPropertyManager::TEntry& e : manager.Props()) {
        texts << e.Text;
        EXPECT_EQ(e.Kind, tkUnknown);
    }
    EXPECT_EQ(texts,
              QList<AnsiString>({"TSpTBXRadioGroup=ItemIndex", "TSpTBXEdit=Text", "TSpTBXButtonEdit=Text",
                                 "TSpTBXCheckBox=Checked", "TSpTBXComboBox=Text"}));

    // Because the entry's kind is tkUnknown, every requested kind finds it, and the class name
    // matches in any case.
    for (TTypeKind kind : {tkUnknown, tkInteger, tkEnumeration, tkChar, tkUString})
        EXPECT_EQ(manager.FindProperty("tspTBXcheckbox", kind), "Checked");
    EXPECT_EQ(manager.FindProperty("TNoSuchControl", tkUnknown), "");
    TMyEdit derived;
    // TMyEdit derives from TSpTBXEdit, but lookup uses only its own class name, so it finds
    // nothing.
    EXPECT_EQ(manager.FindProperty(derived.metaObject()->className(), tkUString), "");

    // The same text again, in any case and with any kind, changes nothing.
    manager.RegisterProperty("TSpTBXEdit", "Text", tkInteger);
    // A registration is a duplicate when its text matches an entry's, ignoring case; the kind is
    // not compared, so the count stays at five.
    manager.RegisterProperty("tspTBXEDIT", "TEXT", tkUString);
    EXPECT_EQ(manager.Props().size(), 5);
}

TEST(PropMan, KindDecidesBetweenEntriesOfOneClass)
{
    TPropertyManager manager;
    manager.RegisterProperty("TTwo", "AsNumber", tkInteger);
    manager.RegisterProperty("TTwo", "AsAnything", tkUnknown);
    manager.RegisterProperty("TOne", "OnlyNumber", tkInteger);
    // No tkChar entry exists, so the tkUnknown entry serves.
    EXPECT_EQ(manager.FindProperty("TTwo", tkChar), "AsAnything");
    EXPECT_EQ(manager.FindProperty("TTwo", tkInteger), "AsNumber");
    // TOne's only entry is tkInteger, yet a tkChar request still returns it.
    EXPECT_EQ(manager.FindProperty("tone", tkChar), "OnlyNumber");
}

// The registered names reach the stand-in controls' values through the property layer.
TEST(PropMan, ValuePropertiesOfTheStandardControls)
{
    TPropertyManager manager;
    TSpTBXEdit edit;
    TSpTBXButtonEdit buttonEdit;
    TSpTBXCheckBox checkBox;
    TSpTBXComboBox comboBox;
    comboBox.addItems({"alpha", "beta"});
    TSpTBXRadioGroup radioGroup;
    radioGroup.SetItems({"one", "two", "three"});
    struct Case {
        QWidget* control;
        QString written;
        QString read;
    } cases[] = {
        {&edit, "server1", "server1"}, {&buttonEdit, "C:/x", "C:/x"}, {&checkBox, "true", "True"},
        {&comboBox, "gamma", "gamma"}, {&comboBox, "beta", "beta"},   {&radioGroup, "2", "2"},
    };
    // Each control's runtime class name finds its property, which is widened from AnsiString for
    // the property layer. "gamma", which is not one of the combo box's items, still reads back,
    // and the later "beta" selects that item.
    for (const Case& c : cases) {
        const AnsiString name = manager.FindProperty(c.control->metaObject()->className(), tkUnknown);
        ASSERT_FALSE(name.isEmpty()) << c.control->metaObject()->className();
        SetPropText(c.control, AnsiToWide(name), c.written);
        EXPECT_EQ(GetPropText(c.control, AnsiToWide(name)).toStdString(), c.read.toStdString());
    }
    EXPECT_EQ(edit.text(), "server1");
    EXPECT_TRUE(checkBox.isChecked());
    EXPECT_EQ(comboBox.currentText(), "beta");
    EXPECT_EQ(radioGroup.ItemIndex(), 2);

    // The same registered names accept ordinals: 0 unchecks the check box and selects the radio
    // group's first item.
    SetOrdProp(&checkBox, AnsiToWide(manager.FindProperty("TSpTBXCheckBox", tkInteger)), 0);
    EXPECT_FALSE(checkBox.isChecked());
    SetOrdProp(&radioGroup, AnsiToWide(manager.FindProperty("TSpTBXRadioGroup", tkInteger)), 0);
    EXPECT_EQ(radioGroup.ItemIndex(), 0);
}

TEST(PropMan, GlobalLivesBetweenInitializeAndFinalize)
{
    // The global starts empty, so no other test may leave it initialised.
    ASSERT_FALSE(PropertyManager);
    PropManInitialize();
    ASSERT_TRUE(PropertyManager);
    EXPECT_EQ(PropertyManager->FindProperty("TSpTBXEdit", tkUString), "Text");
    // Initialising again before finalising fails an assertion.
    EXPECT_THROW(PropManInitialize(), EAssertionFailed);
    PropManFinalize();
    EXPECT_FALSE(PropertyManager);
}

#include "test_PropMan.moc"
