#include "cmWizardFrame.h"

#include "Exceptions.h"
#include "PropInfo.h"
#include "PropMan.h"
#include "SysUtils.h"
#include "cmProp.h"
#include "cmWizard.h"
#include "dmHelp2.h"
#include "xUtils.h"
#include "xXML.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>

namespace {

const TSysCharSet& NameDelims()
{
    static const TSysCharSet delims = MakeCharSet(",");
    return delims;
}

// A map entry is "PropName=ControlNames"; an entry without "=" names a property and no control.
void SplitEntry(const AnsiString& Entry, QString& PropName, QString& ControlNames)
{
    const qsizetype eq = Entry.indexOf('=');
    PropName = AnsiToWide(eq < 0 ? Entry : Entry.left(eq));
    ControlNames = eq < 0 ? QString() : AnsiToWide(Entry.mid(eq + 1));
}

QString ClassNameOf(const QObject* Control)
{
    return QLatin1String(Control->metaObject()->className());
}

// The property of the control that holds its value for the kind about to be copied; empty when the
// property manager knows none for the control's class.
QString ValueProperty(const QObject* Control, TTypeKind Kind)
{
    KV_ASSERT(PropertyManager, QStringLiteral("The property manager does not exist"));
    return AnsiToWide(PropertyManager->FindProperty(WideToAnsi(ClassNameOf(Control)), Kind));
}

bool IsOrdinalKind(TTypeKind Kind)
{
    return Kind == tkInteger || Kind == tkChar || Kind == tkWChar || Kind == tkEnumeration || Kind == tkSet;
}

// A control's value as an ordinal. A value property that holds text (an edit bound to an enumeration)
// gives its number; any other text is refused rather than read as some element.
int ReadOrdinal(const QObject* Control, const QString& PropName)
{
    const TPropInfo prop = FindPropInfo(Control, PropName);
    if (IsOrdinalKind(prop.Kind()))
        return GetOrdProp(Control, prop);
    const QString text = GetPropText(Control, prop);
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EPropertyConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// Writes an ordinal into a control's value property; a property that holds text gets the number.
void WriteOrdinal(QObject* Control, const QString& PropName, int Value)
{
    const TPropInfo prop = FindPropInfo(Control, PropName);
    if (IsOrdinalKind(prop.Kind()))
        SetOrdProp(Control, prop, Value);
    else
        SetPropText(Control, prop, QString::number(Value));
}

// The one-character text of a character property's code. Code 0 is the empty text, which is also what
// reads back as code 0.
QString CharText(TTypeKind Kind, int Code)
{
    if (Code == 0)
        return QString();
    if (Kind == tkWChar)
        return QString(QChar(char16_t(Code)));
    return AnsiToWide(AnsiString(1, char(Code)));
}

// The code of the first character of a text for a character property; 0 for the empty text.
int CharCode(TTypeKind Kind, const QString& Text)
{
    if (Text.isEmpty())
        return 0;
    if (Kind == tkWChar)
        return Text.at(0).unicode();
    const QString first = Text.left(Text.at(0).isHighSurrogate() ? 2 : 1);
    const AnsiString bytes = WideToAnsi(first);
    if (bytes.size() != 1)
        throw EPropertyConvertError(QStringLiteral("'%1' is not a single-byte character").arg(first));
    return quint8(bytes.at(0));
}

} // namespace

TCommonWizardFrame::TCommonWizardFrame(QWidget* AOwner)
    : QWidget(AOwner), Panel1(new QWidget(this)), Image(new QLabel(Panel1)), Label1(new QLabel(Panel1)),
      Bevel1(new QFrame(Panel1))
{
    QFont pageFont(QStringLiteral("Tahoma"));
    pageFont.setPixelSize(11);
    setFont(pageFont);
    resize(326, 237);

    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, width(), 61);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setGeometry(12, 8, 48, 48);
    Image->setAlignment(Qt::AlignCenter);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(68, 8, 250, 45);
    Label1->setText(QStringLiteral("Description"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(68, 56, 255, 2);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
}

TCommonWizardFrame::~TCommonWizardFrame() = default;

void TCommonWizardFrame::InitFrame() {}

void TCommonWizardFrame::Load()
{
    PropertiesToControls(Properties());
}

void TCommonWizardFrame::Save()
{
    ControlsToProperties(Properties());
}

void TCommonWizardFrame::SelectFirstControl()
{
    // The focus chain runs through the whole window; the page's own widgets follow the page in it.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (!isAncestorOf(w))
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TCommonWizardFrame::Prepare() {}

void TCommonWizardFrame::SetControls(std::initializer_list<AnsiString> Map)
{
    FControls = QList<AnsiString>(Map);
}

void TCommonWizardFrame::SetControls(const QList<AnsiString>& Map)
{
    FControls = Map;
}

TCustomWizard* TCommonWizardFrame::Wizard() const
{
    auto* item = qobject_cast<TWizardTabItem*>(parentWidget());
    KV_ASSERT(item && item->Wizard(), QStringLiteral("The page %1 is not placed in a wizard")
                                          .arg(QLatin1String(metaObject()->className())));
    return item->Wizard();
}

TCustomProperties* TCommonWizardFrame::Properties() const
{
    TCustomProperties* properties = Wizard()->Properties();
    KV_ASSERT(properties, QStringLiteral("The wizard has no settings object"));
    return properties;
}

QString TCommonWizardFrame::Caption() const
{
    return WizardNode ? WizardNode->GetValues("caption") : QString();
}

int TCommonWizardFrame::Index() const
{
    auto* item = qobject_cast<TWizardTabItem*>(parentWidget());
    return item ? item->Index() : -1;
}

void TCommonWizardFrame::EnableButton(TWizardButton Btn, bool bEnable)
{
    Wizard()->EnableButton(Btn, bEnable);
}

void TCommonWizardFrame::EnableOK(bool bEnable)
{
    EnableButton(wbNext, bEnable);
    EnableButton(wbStart, bEnable);
}

void TCommonWizardFrame::SetButtons()
{
    Wizard()->SetButtons();
}

TLang* TCommonWizardFrame::Lang() const
{
    return GetLang();
}

void TCommonWizardFrame::UpdateEx()
{
    for (QLabel* label : findChildren<QLabel*>())
        label->update();
}

QObject* TCommonWizardFrame::FindControl(const QString& Name) const
{
    if (Name.isEmpty())
        return nullptr;
    for (QObject* child : findChildren<QObject*>())
        if (child->objectName().compare(Name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

void TCommonWizardFrame::PropertiesToControls(TCustomProperties* Instance)
{
    KV_ASSERT(Instance, QStringLiteral("No settings object to copy into the page"));
    for (const AnsiString& entry : FControls) {
        QString propName, names;
        SplitEntry(entry, propName, names);
        const TPropInfo prop = FindPropInfo(Instance, propName);
        const int words = CountWords(names, NameDelims());
        switch (prop.Kind()) {
        case tkChar:
        case tkWChar:
            if (QObject* control = FindControl(names))
                SetPropText(control, ValueProperty(control, tkChar),
                            CharText(prop.Kind(), GetOrdProp(Instance, prop)));
            break;
        case tkEnumeration: {
            const int ordinal = GetOrdProp(Instance, prop);
            if (words > 1) {
                // One control per element: only the control of the current element is on.
                for (int i = 1; i <= words; ++i)
                    if (QObject* control = FindControl(GetWord(names, i, NameDelims())))
                        WriteOrdinal(control, ValueProperty(control, tkInteger), ordinal == i - 1 ? 1 : 0);
            } else if (QObject* control = FindControl(names)) {
                auto* combo = qobject_cast<QComboBox*>(control);
                if (combo && propName.compare(QLatin1String("ItemIndex"), Qt::CaseInsensitive) == 0)
                    combo->setCurrentIndex(ordinal);
                else
                    WriteOrdinal(control, ValueProperty(control, tkInteger), ordinal);
            }
            break;
        }
        case tkSet: {
            const quint32 mask = quint32(GetOrdProp(Instance, prop));
            for (int i = 1; i <= std::min(words, 32); ++i)
                if (QObject* control = FindControl(GetWord(names, i, NameDelims())))
                    WriteOrdinal(control, ValueProperty(control, tkInteger), (mask >> (i - 1)) & 1u);
            break;
        }
        default:
            if (QObject* control = FindControl(names)) {
                const QString valueProp = ValueProperty(control, tkUnknown);
                if (valueProp.isEmpty())
                    throw Exception(QStringLiteral("Default property for class %1 not defined")
                                        .arg(ClassNameOf(control)));
                SetPropText(control, valueProp, GetPropText(Instance, prop));
            }
            break;
        }
    }
}

void TCommonWizardFrame::ControlsToProperties(TCustomProperties* Instance)
{
    KV_ASSERT(Instance, QStringLiteral("No settings object to copy the page into"));
    for (const AnsiString& entry : FControls) {
        QString propName, names;
        SplitEntry(entry, propName, names);
        const TPropInfo prop = FindPropInfo(Instance, propName);
        const int words = CountWords(names, NameDelims());
        switch (prop.Kind()) {
        case tkChar:
        case tkWChar:
            if (QObject* control = FindControl(names))
                SetOrdProp(Instance, prop,
                           CharCode(prop.Kind(), GetPropText(control, ValueProperty(control, tkChar))));
            break;
        case tkEnumeration:
            if (words == 1) {
                if (QObject* control = FindControl(names))
                    SetOrdProp(Instance, prop, ReadOrdinal(control, ValueProperty(control, tkInteger)));
            } else {
                // The first control that is on names the element; none on keeps the value.
                for (int i = 1; i <= words; ++i) {
                    QObject* control = FindControl(GetWord(names, i, NameDelims()));
                    if (control && ReadOrdinal(control, ValueProperty(control, tkInteger)) == 1) {
                        SetOrdProp(Instance, prop, i - 1);
                        break;
                    }
                }
            }
            break;
        case tkSet: {
            // The set is what the page shows: a control that is missing counts as off, so controls the
            // page does not have at all give the empty set. Without control names the set is left alone.
            if (words == 0)
                break;
            quint32 mask = 0;
            for (int i = 1; i <= std::min(words, 32); ++i) {
                QObject* control = FindControl(GetWord(names, i, NameDelims()));
                if (control && ReadOrdinal(control, ValueProperty(control, tkInteger)) == 1)
                    mask |= 1u << (i - 1);
            }
            SetOrdProp(Instance, prop, int(mask));
            break;
        }
        default:
            // A control class without a value property fails here with the property layer's error.
            if (QObject* control = FindControl(names))
                SetPropText(Instance, prop, GetPropText(control, ValueProperty(control, tkUnknown)));
            break;
        }
    }
}

void TCommonWizardFrame::paintEvent(QPaintEvent*)
{
    // The page has no background of its own: it shows the wizard's, from the origin of its client area.
    auto* item = qobject_cast<TWizardTabItem*>(parentWidget());
    if (!item || !item->Wizard())
        return;
    QPainter painter(this);
    item->Wizard()->DrawBackground(painter, rect(), QPoint(0, 0));
}

void TCommonWizardFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The header spans the page's width.
    Panel1->setGeometry(0, 0, width(), Panel1->height());
}
