#pragma once
// The value controls that wizard pages bind to settings. Each class keeps its own name as its Qt class
// name, since the property manager finds a control's value property by that name; each publishes the
// value as a property: the edits "text", the check box "checked", the combo box "text" (its edit text),
// the radio group "itemIndex".

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QStringList>

class QAction;
class QButtonGroup;
class QVBoxLayout;

class TSpTBXEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TSpTBXEdit(QWidget* parent = nullptr);
};

// An edit with a button at its right end; EditButton's triggered signal tells of a click.
class TSpTBXButtonEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TSpTBXButtonEdit(QWidget* parent = nullptr);
    QAction* EditButton() const { return FEditButton; }

private:
    QAction* FEditButton;
};

class TSpTBXCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit TSpTBXCheckBox(QWidget* parent = nullptr);
};

// Always editable, so any text can be set and typed, not only one of the items. dropDown tells that the
// list is about to open, so that a handler can fill it first.
class TSpTBXComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString text READ currentText WRITE setCurrentText)

public:
    explicit TSpTBXComboBox(QWidget* parent = nullptr);
    void showPopup() override;

signals:
    void dropDown();
};

// A captioned group of exclusive radio buttons, one per item; itemIndex is the checked item, -1 for none.
class TSpTBXRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex NOTIFY itemIndexChanged USER true)

public:
    explicit TSpTBXRadioGroup(QWidget* parent = nullptr);

    QStringList Items() const;
    // Replaces the buttons; the checked item stays when it still exists, else the last one is checked.
    void SetItems(const QStringList& items);
    int ItemIndex() const;
    // Values below -1 mean -1, values past the last item mean the last item.
    void SetItemIndex(int value);

signals:
    void itemIndexChanged(int index);

private:
    QButtonGroup* FButtons;
    QVBoxLayout* FLayout;
};
