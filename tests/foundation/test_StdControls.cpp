#include "StdControls.h"

#include <QAbstractItemView>
#include <QAction>
#include <gtest/gtest.h>

TEST(StdControls, RadioGroupItemIndex)
{
    TSpTBXRadioGroup group;
    QList<int> changes;
    QObject::connect(&group, &TSpTBXRadioGroup::itemIndexChanged, [&](int i) { changes << i; });
    EXPECT_EQ(group.ItemIndex(), -1);
    group.SetItemIndex(0); // no items: stays -1
    EXPECT_EQ(group.ItemIndex(), -1);

    group.SetItems({"a", "b", "c"});
    EXPECT_EQ(group.Items(), QStringList({"a", "b", "c"}));
    struct Case {
        int set;
        int expected;
    } cases[] = {{1, 1}, {1, 1}, {7, 2}, {-5, -1}, {0, 0}, {-1, -1}};
    for (const Case& c : cases) {
        group.SetItemIndex(c.set);
        EXPECT_EQ(group.ItemIndex(), c.expected) << c.set;
    }
    EXPECT_EQ(changes, QList<int>({1, 2, -1, 0, -1}));

    // A click checks one button only and reports it.
    group.SetItemIndex(0);
    group.findChildren<QAbstractButton*>()[2]->click();
    EXPECT_EQ(group.ItemIndex(), 2);
    EXPECT_EQ(changes.last(), 2);

    // New items keep the checked index while it exists, else the last item is checked.
    changes.clear();
    group.SetItems({"x", "y", "z", "w"});
    EXPECT_EQ(group.ItemIndex(), 2);
    group.SetItems({"x"});
    EXPECT_EQ(group.ItemIndex(), 0);
    group.SetItems({});
    EXPECT_EQ(group.ItemIndex(), -1);
    EXPECT_EQ(changes, QList<int>({0, -1}));
    EXPECT_TRUE(group.findChildren<QAbstractButton*>().isEmpty());
}

TEST(StdControls, ComboBoxTakesAnyTextAndButtonEditHasItsButton)
{
    TSpTBXComboBox combo;
    combo.addItems({"one", "two"});
    combo.setProperty("text", "three"); // a declared property: no dynamic property is made
    EXPECT_EQ(combo.currentText(), "three");
    EXPECT_EQ(combo.count(), 2);
    EXPECT_TRUE(combo.dynamicPropertyNames().isEmpty());

    // dropDown comes before the list opens, so what its handler adds is in the list the user sees.
    QObject::connect(&combo, &TSpTBXComboBox::dropDown, [&] { combo.addItem("filled"); });
    combo.showPopup();
    EXPECT_EQ(combo.view()->model()->rowCount(), 3);
    EXPECT_TRUE(combo.view()->isVisible());
    combo.hidePopup();

    TSpTBXButtonEdit edit;
    ASSERT_NE(edit.EditButton(), nullptr);
    int clicks = 0;
    QObject::connect(edit.EditButton(), &QAction::triggered, [&] { ++clicks; });
    edit.EditButton()->trigger();
    EXPECT_EQ(clicks, 1);
}
