/*
 * Implements the value controls. The button edit adds a trailing action drawn as three dots. The
 * combo box stays editable without adding typed text to its items, and it signals before its list
 * opens. The radio group keeps its buttons in an exclusive QButtonGroup, with each button's
 * position as its id. ItemIndex is therefore the checked id, and changes of the checked item are
 * reported through itemIndexChanged.
 */
#include "StdControls.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QIcon EllipsisIcon(const QColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Three 2.5-pixel dots at x 3, 7 and 11 near the bottom of the 16-pixel icon, in the text
    // colour read at construction.
    for (int x : {3, 7, 11})
        painter.drawEllipse(QRectF(x - 0.5, 9.5, 2.5, 2.5));
    return QIcon(pixmap);
}

} // namespace

TSpTBXEdit::TSpTBXEdit(QWidget* parent) : QLineEdit(parent) {}

TSpTBXButtonEdit::TSpTBXButtonEdit(QWidget* parent)
    : QLineEdit(parent),
      FEditButton(addAction(EllipsisIcon(palette().color(QPalette::Text)), QLineEdit::TrailingPosition))
{
}

TSpTBXCheckBox::TSpTBXCheckBox(QWidget* parent) : QCheckBox(parent) {}

TSpTBXComboBox::TSpTBXComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // Typing a text must not grow the list behind the user's back.
    setInsertPolicy(QComboBox::NoInsert);
}

void TSpTBXComboBox::showPopup()
{
    // The signal comes before the base class opens the list, so items a handler adds appear in it.
    emit dropDown();
    QComboBox::showPopup();
}

TSpTBXRadioGroup::TSpTBXRadioGroup(QWidget* parent)
    : QGroupBox(parent), FButtons(new QButtonGroup(this)), FLayout(new QVBoxLayout(this))
{
    FButtons->setExclusive(true);
    connect(FButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            emit itemIndexChanged(id);
    });
}

QStringList TSpTBXRadioGroup::Items() const
{
    QStringList items;
    for (QAbstractButton* button : FButtons->buttons())
        items << button->text();
    return items;
}

void TSpTBXRadioGroup::SetItems(const QStringList& items)
{
    // The index is read before the buttons are deleted; it is -1 when nothing was checked.
    const int old = ItemIndex();
    for (QAbstractButton* button : FButtons->buttons()) {
        FButtons->removeButton(button);
        delete button;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        FLayout->addWidget(button);
        FButtons->addButton(button, i);
    }
    // For example, old 4 with three new items keeps 2 and emits 2; old -1 stays -1 with no signal;
    // an empty list gives -1.
    const int kept = std::min(old, int(items.size()) - 1);
    if (kept >= 0) {
        // The blocker silences idToggled, so the emit below is the only report, and there is none
        // when the index is unchanged.
        const QSignalBlocker quiet(FButtons);
        FButtons->button(kept)->setChecked(true);
    }
    if (kept != old)
        emit itemIndexChanged(kept);
}

int TSpTBXRadioGroup::ItemIndex() const
{
    return FButtons->checkedId();
}

void TSpTBXRadioGroup::SetItemIndex(int value)
{
    const int count = int(FButtons->buttons().size());
    // With three items, 7 becomes 2 and -5 becomes -1; with no items, every value becomes -1.
    value = std::clamp(value, -1, count - 1);
    const int old = ItemIndex();
    if (value == old)
        return;
    if (value >= 0) {
        FButtons->button(value)->setChecked(true); // emits itemIndexChanged through idToggled
        return;
    }
    // An exclusive group never lets its last checked button go.
    FButtons->setExclusive(false);
    // old is a valid id here, because value is -1 and differs from it.
    FButtons->button(old)->setChecked(false);
    FButtons->setExclusive(true);
    emit itemIndexChanged(-1);
}
