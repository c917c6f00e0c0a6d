#pragma once
// Published properties: the strict run-time type layer over Qt's meta-object system.
//
// A class publishes a property by declaring it with Q_PROPERTY; its type decides its kind:
//   int                        tkInteger      decimal text
//   bool                       tkEnumeration  "False" / "True", ordinals 0 / 1
//   a Q_ENUM (values 0..n-1)   tkEnumeration  the element's name, ordinal = value
//   a Q_FLAG (element n at bit n, at most 32 elements)
//                              tkSet          "a,b" (ordinal order, no blanks), ordinal = bit mask
//   QString                    tkUString      as is
//   AnsiString (QByteArray)    tkLString      as is, through the lossless 8-bit codec
//   char                       tkChar         the character code as decimal text (0..255)
//   QChar                      tkWChar        the character code as decimal text (0..65535)
//   a pointer to a QObject     tkClass        the reference as a number; never written
// Any other type is tkUnknown and has no text or ordinal form here.
//
// Names compare without regard to case. Lookups and lists start after QObject's own properties unless a
// base class is given, so "objectName" is never mistaken for a published setting. Nothing here ever
// creates a dynamic property, and no value goes through QVariant's lenient conversions: every text is
// parsed per kind, and every failure raises.

#include "AnsiText.h"
#include "Exceptions.h"

#include <QList>
#include <QMetaProperty>
#include <QString>

class QObject;
struct QMetaObject;

enum TTypeKind {
    tkUnknown,
    tkInteger,
    tkChar,
    tkEnumeration,
    tkFloat,
    tkString,
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,
    tkLString,
    tkWString,
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,
    tkDynArray,
    tkUString,
    tkClassRef,
    tkPointer,
    tkProcedure
};

// A name the object does not publish, a read-only or unsupported property, a kind used the wrong way.
class EPropertyError : public Exception {
public:
    using Exception::Exception;
};

// A value that does not fit the property: a bad integer, an unknown element name, an ordinal out of range.
class EPropertyConvertError : public Exception {
public:
    using Exception::Exception;
};

// One published property of a class. A default-constructed TPropInfo stands for "no such property".
class TPropInfo {
public:
    TPropInfo() = default;
    explicit TPropInfo(const QMetaProperty& prop);

    bool IsValid() const { return FProp.isValid(); }
    QString Name() const;
    TTypeKind Kind() const { return FKind; }
    bool IsWritable() const { return FProp.isWritable(); }
    const QMetaProperty& MetaProperty() const { return FProp; }

    // Enumerations (Boolean included) and sets: the number of elements and the name of one, by ordinal.
    int ElementCount() const;
    QString ElementName(int ordinal) const;
    // The ordinal of an element name, without regard to case; -1 when the name is not an element.
    int ElementValue(const QString& name) const;

private:
    QMetaProperty FProp;
    TTypeKind FKind = tkUnknown;
};

using TPropList = QList<TPropInfo>;

// The published properties of the object's class, those of Base first (Base's own first property is the
// start), then each derived class's, each in declaration order. A property that a derived class declares
// again takes the place of the base's. Base defaults to everything QObject itself declares being left out.
TPropList GetPropList(const QObject* Instance, const QMetaObject* Base = nullptr);

// The property of that name (without regard to case), or an invalid TPropInfo.
TPropInfo GetPropInfo(const QObject* Instance, const QString& PropName);
// The same, raising "Property %s does not exist" when there is none.
TPropInfo FindPropInfo(const QObject* Instance, const QString& PropName);
bool IsPublishedProp(const QObject* Instance, const QString& PropName);

// Text forms (see the table above). Writing raises on anything the kind does not accept.
QString GetPropText(const QObject* Instance, const TPropInfo& Prop);
QString GetPropText(const QObject* Instance, const QString& PropName);
void SetPropText(QObject* Instance, const TPropInfo& Prop, const QString& Value);
void SetPropText(QObject* Instance, const QString& PropName, const QString& Value);

// Ordinals of integers, enumerations, Booleans, characters and sets (a set as its bit mask, element n at
// bit n; bit 31 is the sign bit of the int).
int GetOrdProp(const QObject* Instance, const TPropInfo& Prop);
int GetOrdProp(const QObject* Instance, const QString& PropName);
void SetOrdProp(QObject* Instance, const TPropInfo& Prop, int Value);
void SetOrdProp(QObject* Instance, const QString& PropName, int Value);

// The object a class-typed property refers to (not owned by the caller).
QObject* GetObjectProp(const QObject* Instance, const QString& PropName);

// Set text of a set property's mask, and back ("[a, b]" and " a ,b " are accepted; "" is the empty set).
QString SetToString(const TPropInfo& Prop, int Mask);
int StringToSet(const TPropInfo& Prop, const QString& Value);
