/*
 * Gives a QObject's meta-properties name-based access: properties are listed or found ignoring
 * case, classified into a TTypeKind, and read or written as ordinals or as text. TPropInfo wraps
 * one QMetaProperty together with the kind KindOf derives for it. The text functions convert
 * strings to and from ordinals and pass them through GetOrdProp and WriteOrdinal, which read and
 * write through QMetaProperty. Enumeration and set properties must be numbered as ordinals, as
 * OrdinalEnum checks whenever their elements are counted or read, and their values are moved
 * bytewise in the property's own size. Bad data from the caller raises EPropertyError or
 * EPropertyConvertError, while a bad class declaration fails an assertion.
 */
#include "PropInfo.h"

#include "SysUtils.h"

#include <QMetaEnum>
#include <QObject>
#include <QVariant>

#include <algorithm>

namespace {

bool SameName(const char* propName, const QString& name)
{
    // 'Caption' and 'caption' name the same property.
    return QLatin1String(propName).compare(name, Qt::CaseInsensitive) == 0;
}

TTypeKind KindOf(const QMetaProperty& prop)
{
    // Flags first: moc reports a Q_FLAG as an enumeration type too.
    if (prop.isFlagType())
        return tkSet;
    if (prop.isEnumType())
        return tkEnumeration;
    // A bool counts as an enumeration of two elements, so it takes the ordinal and element-name
    // paths below.
    const QMetaType type = prop.metaType();
    switch (type.id()) {
    case QMetaType::Int:
        return tkInteger;
    case QMetaType::Bool:
        return tkEnumeration;
    case QMetaType::QString:
        return tkUString;
    case QMetaType::QByteArray:
        return tkLString;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return tkChar;
    case QMetaType::QChar:
        return tkWChar;
    default:
        break;
    }
    // Only types Qt marks as pointers to a QObject become tkClass; anything left is tkUnknown,
    // which the ordinal and text functions reject.
    if (type.flags() & QMetaType::PointerToQObject)
        return tkClass;
    return tkUnknown;
}

bool IsBool(const TPropInfo& prop)
{
    return prop.MetaProperty().metaType().id() == QMetaType::Bool;
}

// The meta-enum of an enumeration or set property, checked to hold ordinals: an enumeration numbered
// 0..n-1, a set with element n at bit n. Anything else is a declaration error in the class.
QMetaEnum OrdinalEnum(const TPropInfo& prop)
{
    const QMetaEnum e = prop.MetaProperty().enumerator();
    KV_ASSERT(e.isValid(), QStringLiteral("Property %1 has no enumeration names").arg(prop.Name()));
    const int n = e.keyCount();
    if (prop.Kind() == tkSet) {
        // The limit matches the quint32 mask sets are kept in; a set of three elements must have
        // the values 1, 2 and 4.
        KV_ASSERT(n <= 32, QStringLiteral("Set property %1 has more than 32 elements").arg(prop.Name()));
        for (int i = 0; i < n; ++i)
            KV_ASSERT(uint(e.value(i)) == (1u << i),
                      QStringLiteral("Set property %1: element %2 is not at bit %3")
                          .arg(prop.Name(), QLatin1String(e.key(i)), QString::number(i)));
    } else {
        // An enumeration of three elements must have the values 0, 1 and 2, so an ordinal is
        // directly the stored value.
        for (int i = 0; i < n; ++i)
            KV_ASSERT(e.value(i) == i,
                      QStringLiteral("Enumeration property %1: element %2 is not numbered %3")
                          .arg(prop.Name(), QLatin1String(e.key(i)), QString::number(i)));
    }
    return e;
}

// Enumerations and flags are stored in their declared underlying size; read and write them bytewise so
// no QVariant conversion takes part.
quint64 ReadIntegral(const QVariant& v)
{
    const void* d = v.constData();
    // Values are read unsigned at their own size, so a 4-byte value holding -1 comes back as
    // 0xFFFFFFFF, not sign-extended.
    switch (v.metaType().sizeOf()) {
    case 1:
        return *static_cast<const quint8*>(d);
    case 2:
        return *static_cast<const quint16*>(d);
    case 4:
        return *static_cast<const quint32*>(d);
    case 8:
        return *static_cast<const quint64*>(d);
    default:
        RaiseAssertion(QStringLiteral("Unexpected size of type %1").arg(QLatin1String(v.metaType().name())),
                       __FILE__, __LINE__);
    }
}

QVariant MakeIntegral(QMetaType type, quint64 value)
{
    // The value is cut to the type's size: 0x1FF written into a one-byte type stores 0xFF.
    switch (type.sizeOf()) {
    case 1: {
        const quint8 x = quint8(value);
        return QVariant(type, &x);
    }
    case 2: {
        const quint16 x = quint16(value);
        return QVariant(type, &x);
    }
    case 4: {
        const quint32 x = quint32(value);
        return QVariant(type, &x);
    }
    case 8:
        return QVariant(type, &value);
    default:
        RaiseAssertion(QStringLiteral("Unexpected size of type %1").arg(QLatin1String(type.name())), __FILE__,
                       __LINE__);
    }
}

QVariant Read(const QObject* instance, const TPropInfo& prop)
{
    KV_ASSERT(instance, QStringLiteral("Reading property %1 of no object").arg(prop.Name()));
    return prop.MetaProperty().read(instance);
}

void Write(QObject* instance, const TPropInfo& prop, const QVariant& value)
{
    KV_ASSERT(instance, QStringLiteral("Writing property %1 of no object").arg(prop.Name()));
    // The value always carries the property's exact type, so a refused write is a programming error.
    const bool written = prop.MetaProperty().write(instance, value);
    // A refused write is asserted rather than ignored.
    KV_ASSERT(written, QStringLiteral("Property %1 refused its value").arg(prop.Name()));
}

void CheckWritable(const TPropInfo& prop)
{
    // Checked before any parsing, so a read-only property reports that even when the text is also
    // invalid.
    if (!prop.IsWritable())
        throw EPropertyError(QStringLiteral("Property %1 is read-only").arg(prop.Name()));
}

[[noreturn]] void RaiseInvalidElement(const QString& element)
{
    throw EPropertyConvertError(QStringLiteral("Invalid property element: %1").arg(element));
}

[[noreturn]] void RaiseNotOrdinal(const TPropInfo& prop)
{
    throw EPropertyError(QStringLiteral("Property %1 is not of an ordinal kind").arg(prop.Name()));
}

int MaxCharCode(const TPropInfo& prop)
{
    // 255 for an 8-bit character property, 65535 for a QChar property.
    return prop.Kind() == tkChar ? 0xFF : 0xFFFF;
}

void WriteOrdinal(QObject* instance, const TPropInfo& prop, int value)
{
    switch (prop.Kind()) {
    case tkInteger:
        Write(instance, prop, QVariant(value));
        return;
    case tkEnumeration:
        // With three elements only 0, 1 and 2 pass.
        if (value < 0 || value >= prop.ElementCount())
            RaiseInvalidElement(QString::number(value));
        // For a bool only 1 gives true; the range check above has already limited the value to 0
        // or 1.
        if (IsBool(prop))
            Write(instance, prop, QVariant(value == 1));
        else
            Write(instance, prop, MakeIntegral(prop.MetaProperty().metaType(), quint64(value)));
        return;
    case tkSet: {
        const int n = prop.ElementCount();
        // With three elements allowed is 0b111, so 8 is rejected; the n >= 32 branch avoids
        // shifting a 32-bit value by 32.
        const quint32 allowed = n >= 32 ? ~0u : (1u << n) - 1;
        if (quint32(value) & ~allowed)
            RaiseInvalidElement(QString::number(value));
        Write(instance, prop, MakeIntegral(prop.MetaProperty().metaType(), quint32(value)));
        return;
    }
    case tkChar:
    case tkWChar:
        // A tkChar accepts 0..255, a tkWChar 0..65535; negative codes fail for both.
        if (value < 0 || value > MaxCharCode(prop))
            throw EPropertyConvertError(QStringLiteral("Value %1 is out of range for property %2")
                                            .arg(QString::number(value), prop.Name()));
        if (prop.Kind() == tkWChar)
            Write(instance, prop, QVariant::fromValue(QChar(char16_t(value))));
        else
            Write(instance, prop, MakeIntegral(prop.MetaProperty().metaType(), quint64(value)));
        return;
    default:
        RaiseNotOrdinal(prop);
    }
}

int ParseInteger(const QString& text)
{
    int value = 0;
    // Text that TryStrToInt rejects raises EPropertyConvertError.
    if (!TryStrToInt(text, value))
        throw EPropertyConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int PropertyStart(const QObject* instance, const QMetaObject* base)
{
    // Without a base, listing starts after QObject's own properties, so objectName is never
    // included.
    if (!base)
        return QObject::staticMetaObject.propertyCount();
    KV_ASSERT(instance->metaObject() == base || instance->metaObject()->inherits(base),
              QStringLiteral("%1 does not derive from %2")
                  .arg(QLatin1String(instance->metaObject()->className()), QLatin1String(base->className())));
    // propertyOffset is the index of the base class's first own property, so the base's own
    // properties are listed and those of its ancestors are not.
    return base->propertyOffset();
}

} // namespace

TPropInfo::TPropInfo(const QMetaProperty& prop) : FProp(prop), FKind(KindOf(prop)) {}

QString TPropInfo::Name() const
{
    return QString::fromLatin1(FProp.name());
}

int TPropInfo::ElementCount() const
{
    KV_ASSERT(FKind == tkEnumeration || FKind == tkSet,
              QStringLiteral("Property %1 has no elements").arg(Name()));
    if (IsBool(*this))
        return 2;
    return OrdinalEnum(*this).keyCount();
}

QString TPropInfo::ElementName(int ordinal) const
{
    KV_ASSERT(ordinal >= 0 && ordinal < ElementCount(),
              QStringLiteral("Property %1 has no element %2").arg(Name(), QString::number(ordinal)));
    if (IsBool(*this))
        return ordinal ? QStringLiteral("True") : QStringLiteral("False");
    return QString::fromLatin1(OrdinalEnum(*this).key(ordinal));
}

int TPropInfo::ElementValue(const QString& name) const
{
    const int n = ElementCount();
    for (int i = 0; i < n; ++i)
        if (ElementName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TPropList GetPropList(const QObject* Instance, const QMetaObject* Base)
{
    KV_ASSERT(Instance, QStringLiteral("Listing the properties of no object"));
    const QMetaObject* mo = Instance->metaObject();
    TPropList list;
    for (int i = PropertyStart(Instance, Base); i < mo->propertyCount(); ++i) {
        const QMetaProperty prop = mo->property(i);
        // A name declared again further down the hierarchy replaces the earlier entry in its first
        // position, so each name appears once and carries the most derived declaration.
        auto same = std::find_if(list.begin(), list.end(), [&](const TPropInfo& p) {
            return SameName(p.MetaProperty().name(), prop.name());
        });
        if (same != list.end())
            *same = TPropInfo(prop);
        else
            list.append(TPropInfo(prop));
    }
    return list;
}

TPropInfo GetPropInfo(const QObject* Instance, const QString& PropName)
{
    KV_ASSERT(Instance, QStringLiteral("Looking up property %1 of no object").arg(PropName));
    const QMetaObject* mo = Instance->metaObject();
    const int start = PropertyStart(Instance, nullptr);
    // From the most derived class down, so a redeclared property wins as it does in the list.
    for (int i = mo->propertyCount() - 1; i >= start; --i)
        if (SameName(mo->property(i).name(), PropName))
            return TPropInfo(mo->property(i));
    // Not found gives the default TPropInfo, which callers test with IsValid.
    return {};
}

TPropInfo FindPropInfo(const QObject* Instance, const QString& PropName)
{
    TPropInfo prop = GetPropInfo(Instance, PropName);
    if (!prop.IsValid())
        throw EPropertyError(QStringLiteral("Property %1 does not exist").arg(PropName));
    return prop;
}

bool IsPublishedProp(const QObject* Instance, const QString& PropName)
{
    return GetPropInfo(Instance, PropName).IsValid();
}

QString GetPropText(const QObject* Instance, const TPropInfo& Prop)
{
    switch (Prop.Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
        // Characters come out as decimal codes: 'A' gives "65".
        return QString::number(GetOrdProp(Instance, Prop));
    case tkEnumeration: {
        const int ordinal = GetOrdProp(Instance, Prop);
        // A stored value outside the element range raises instead of producing a name.
        if (ordinal < 0 || ordinal >= Prop.ElementCount())
            RaiseInvalidElement(QString::number(ordinal));
        return Prop.ElementName(ordinal);
    }
    case tkSet:
        return SetToString(Prop, GetOrdProp(Instance, Prop));
    case tkUString:
        return Read(Instance, Prop).toString();
    case tkLString:
        return AnsiToWide(Read(Instance, Prop).toByteArray());
    case tkClass:
        // An object property's text is its address as a decimal number, and 0 when it holds no
        // object.
        return QString::number(quintptr(Read(Instance, Prop).value<QObject*>()));
    default:
        throw EPropertyError(QStringLiteral("Property %1 has no text form").arg(Prop.Name()));
    }
}

QString GetPropText(const QObject* Instance, const QString& PropName)
{
    return GetPropText(Instance, FindPropInfo(Instance, PropName));
}

void SetPropText(QObject* Instance, const TPropInfo& Prop, const QString& Value)
{
    CheckWritable(Prop);
    switch (Prop.Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
        WriteOrdinal(Instance, Prop, ParseInteger(Value));
        return;
    case tkEnumeration: {
        // ElementValue ignores case, so "true" is accepted for a bool property.
        const int ordinal = Prop.ElementValue(Value);
        if (ordinal < 0)
            RaiseInvalidElement(Value);
        WriteOrdinal(Instance, Prop, ordinal);
        return;
    }
    case tkSet:
        WriteOrdinal(Instance, Prop, StringToSet(Prop, Value));
        return;
    case tkUString:
        Write(Instance, Prop, QVariant(Value));
        return;
    case tkLString:
        // A QByteArray property stores the text converted by WideToAnsi.
        Write(Instance, Prop, QVariant(WideToAnsi(Value)));
        return;
    case tkClass:
        throw EPropertyError(QStringLiteral("Property %1 cannot be set from text").arg(Prop.Name()));
    default:
        throw EPropertyError(QStringLiteral("Property %1 has no text form").arg(Prop.Name()));
    }
}

void SetPropText(QObject* Instance, const QString& PropName, const QString& Value)
{
    SetPropText(Instance, FindPropInfo(Instance, PropName), Value);
}

int GetOrdProp(const QObject* Instance, const TPropInfo& Prop)
{
    switch (Prop.Kind()) {
    case tkInteger:
        return Read(Instance, Prop).toInt();
    case tkEnumeration:
        if (IsBool(Prop))
            return Read(Instance, Prop).toBool() ? 1 : 0;
        // Called only for its numbering checks; its result is not needed here.
        OrdinalEnum(Prop);
        return int(ReadIntegral(Read(Instance, Prop)));
    case tkSet:
        OrdinalEnum(Prop);
        // A set mask goes through quint32, so a set with bit 31 comes back as a negative int.
        return int(quint32(ReadIntegral(Read(Instance, Prop))));
    case tkChar:
        // An 8-bit character property is read as an unsigned byte, so a code of 200 gives 200, not
        // -56.
        return int(quint8(ReadIntegral(Read(Instance, Prop))));
    case tkWChar:
        return Read(Instance, Prop).value<QChar>().unicode();
    default:
        RaiseNotOrdinal(Prop);
    }
}

int GetOrdProp(const QObject* Instance, const QString& PropName)
{
    return GetOrdProp(Instance, FindPropInfo(Instance, PropName));
}

void SetOrdProp(QObject* Instance, const TPropInfo& Prop, int Value)
{
    CheckWritable(Prop);
    WriteOrdinal(Instance, Prop, Value);
}

void SetOrdProp(QObject* Instance, const QString& PropName, int Value)
{
    SetOrdProp(Instance, FindPropInfo(Instance, PropName), Value);
}

QObject* GetObjectProp(const QObject* Instance, const QString& PropName)
{
    const TPropInfo prop = FindPropInfo(Instance, PropName);
    if (prop.Kind() != tkClass)
        throw EPropertyError(QStringLiteral("Property %1 is not an object").arg(prop.Name()));
    return Read(Instance, prop).value<QObject*>();
}

QString SetToString(const TPropInfo& Prop, int Mask)
{
    KV_ASSERT(Prop.Kind() == tkSet, QStringLiteral("Property %1 is not a set").arg(Prop.Name()));
    const int n = Prop.ElementCount();
    QString text;
    quint32 rest = quint32(Mask);
    // With elements A, B and C, mask 5 gives "A,C"; rest keeps any bit that has no element.
    for (int i = 0; i < n; ++i) {
        if (!(rest & (1u << i)))
            continue;
        rest &= ~(1u << i);
        if (!text.isEmpty())
            text += u',';
        text += Prop.ElementName(i);
    }
    // Bits above the element count raise, e.g. mask 8 with three elements.
    if (rest)
        RaiseInvalidElement(QString::number(Mask));
    return text;
}

int StringToSet(const TPropInfo& Prop, const QString& Value)
{
    KV_ASSERT(Prop.Kind() == tkSet, QStringLiteral("Property %1 is not a set").arg(Prop.Name()));
    // Accepts brackets and blanks: "[A, C]" gives 5, and "" or "[]" gives 0.
    QString text = Value.trimmed();
    if (text.startsWith(u'['))
        text.remove(0, 1);
    if (text.endsWith(u']'))
        text.chop(1);
    text = text.trimmed();
    quint32 mask = 0;
    if (text.isEmpty())
        return 0;
    for (const QString& item : text.split(u',')) {
        const QString name = item.trimmed();
        // Names are matched ignoring case; an unknown name raises, and a repeated name only sets
        // its bit again.
        const int ordinal = Prop.ElementValue(name);
        if (ordinal < 0)
            RaiseInvalidElement(name);
        mask |= 1u << ordinal;
    }
    return int(mask);
}
