/*
 * Tests the property layer over Qt's meta-object system: listing an object's published properties,
 * looking one up by name without regard to case, and reading or writing it as text or as an
 * ordinal. TKinds declares one property per kind the layer handles. TDerivedKinds redeclares Count
 * with its own accessors. TBadEnums declares an enumeration and a flag set that are not plain
 * ordinals. Each test writes through SetPropText or SetOrdProp and checks the value read back, the
 * fields themselves and the exact error messages, including that a rejected write leaves the field
 * as it was.
 */
#include "PropInfo.h"
#include "QStringPrinter.h"

#include <QObject>
#include <gtest/gtest.h>

// Every kind the property layer knows, plus a read-only, an unsupported and a class-typed property.
class TKinds : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Count MEMBER FCount)
    Q_PROPERTY(bool Enabled MEMBER FEnabled)
    Q_PROPERTY(TMode Mode MEMBER FMode)
    Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(QString Title MEMBER FTitle)
    Q_PROPERTY(AnsiString Raw MEMBER FRaw)
    Q_PROPERTY(char Letter MEMBER FLetter)
    Q_PROPERTY(QChar WideLetter MEMBER FWideLetter)
    Q_PROPERTY(QObject* Link MEMBER FLink)
    Q_PROPERTY(int Total READ Total)
    Q_PROPERTY(double Ratio MEMBER FRatio)

public:
    // Numbered 0..2, so ordinal 2 reads back as mdThird and 3 or -1 is rejected.
    enum TMode { mdFirst, mdSecond, mdThird };
    Q_ENUM(TMode)
    enum TOption { opA = 1, opB = 2, opC = 4 };
    // One bit per element, so ordinal 5 reads as opA,opC and 8, a bit outside opA|opB|opC = 7, is
    // no element.
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

    TOptions Options() const { return FOptions; }
    void SetOptions(TOptions v) { FOptions = v; }
    // With no WRITE accessor, Total is read-only; it still reads as 7 and still has kind
    // tkInteger.
    int Total() const { return 7; }

    int FCount = 0;
    bool FEnabled = false;
    TMode FMode = mdFirst;
    TOptions FOptions;
    QString FTitle;
    AnsiString FRaw;
    // Text for Letter is a number from 0 to 255, not a character: "65" stores 'A', while "A" and
    // "256" are rejected.
    char FLetter = 0;
    QChar FWideLetter;
    QObject* FLink = nullptr;
    // The layer has no kind for double, so Ratio lists as tkUnknown and can be neither read nor
    // written as text.
    double FRatio = 0;
};

// The redeclared Count goes through SetCount, which adds 1000, so the tests can tell the derived
// setter from the base's field: writing "5" stores 1005.
class TDerivedKinds : public TKinds {
    Q_OBJECT
    Q_PROPERTY(QString Extra MEMBER FExtra)
    Q_PROPERTY(int Count READ Count WRITE SetCount) // declared again: keeps the base's place

public:
    int Count() const { return FCount; }
    void SetCount(int v) { FCount = v + 1000; }
    QString FExtra;
};

// An enumeration that is not numbered 0..n-1 and a set that is not one bit per element.
class TBadEnums : public QObject {
    Q_OBJECT
    Q_PROPERTY(TGap Gap MEMBER FGap)
    Q_PROPERTY(TMixes Mixes READ Mixes WRITE SetMixes)

public:
    // Reading Gap as text fails an assertion rather than returning some misread value.
    enum TGap { gA = 0, gB = 5 };
    Q_ENUM(TGap)
    enum TMix { mA = 1, mAB = 3 };
    // mAB covers two bits, so writing Mixes from text fails an assertion.
    Q_DECLARE_FLAGS(TMixes, TMix)
    Q_FLAG(TMixes)
    TMixes Mixes() const { return FMixes; }
    void SetMixes(TMixes v) { FMixes = v; }
    TGap FGap = gA;
    TMixes FMixes;
};

namespace {

// Gathers names in list order, so one comparison checks both membership and order.
QStringList Names(const TPropList& list)
{
    QStringList names;
    for (const TPropInfo& p : list)
        names << p.Name();
    return names;
}

// Returns the message of a caught E and lets any other exception escape, which fails the test. A
// call that throws nothing yields a marker text that no expected message matches.
template <class E, class F> QString ErrorOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(PropInfo, ListsInDeclarationOrderWithKindsAndWithoutObjectName)
{
    TKinds obj;
    const TPropList list = GetPropList(&obj);
    EXPECT_EQ(Names(list), QStringList({"Count", "Enabled", "Mode", "Options", "Title", "Raw", "Letter",
                                        "WideLetter", "Link", "Total", "Ratio"}));
    // The bool and the enum both report tkEnumeration, and QString and AnsiString map to the two
    // string kinds; there are 11 entries, one per listed property.
    const TTypeKind kinds[] = {tkInteger, tkEnumeration, tkEnumeration, tkSet,     tkUString, tkLString,
                               tkChar,    tkWChar,       tkClass,       tkInteger, tkUnknown};
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].Kind(), kinds[i]) << list[i].Name().toStdString();

    // Base class first, each class in its order; a redeclared property stays in the base's place.
    TDerivedKinds derived;
    // mid(9) skips the first nine names. Extra comes after the base's last property, Ratio, so the
    // redeclared Count does not move to the end.
    EXPECT_EQ(Names(GetPropList(&derived)).mid(9), QStringList({"Total", "Ratio", "Extra"}));
    // Index 0 holds the derived class's Count, so the redeclaration takes the base's first place
    // instead of appearing twice.
    EXPECT_EQ(GetPropList(&derived)[0].MetaProperty().enclosingMetaObject(),
              &TDerivedKinds::staticMetaObject);
    // Given a class, the list holds only the properties that class itself declares, in its own
    // order.
    EXPECT_EQ(Names(GetPropList(&derived, &TDerivedKinds::staticMetaObject)),
              QStringList({"Extra", "Count"}));
    // Starting at QObject brings in objectName, which the default listing leaves out.
    EXPECT_TRUE(Names(GetPropList(&derived, &QObject::staticMetaObject)).startsWith("objectName"));
    // A class that the object is not an instance of fails an assertion.
    EXPECT_THROW(GetPropList(&obj, &TDerivedKinds::staticMetaObject), EAssertionFailed);
}

TEST(PropInfo, FindsWithoutRegardToCaseAndNeverCreatesProperties)
{
    TDerivedKinds obj;
    // The lookup ignores case, and the result carries the declared spelling.
    EXPECT_EQ(GetPropInfo(&obj, "tItLe").Name(), "Title");
    // objectName is excluded from lookup as well as from the default list.
    EXPECT_FALSE(GetPropInfo(&obj, "objectName").IsValid());
    EXPECT_FALSE(IsPublishedProp(&obj, "Nope"));
    SetPropText(&obj, "count", "5"); // the derived setter, not the base's field
    EXPECT_EQ(obj.FCount, 1005);

    // Unknown names raise EPropertyError on write, on ordinal write and on read alike.
    EXPECT_EQ(ErrorOf<EPropertyError>([&] { SetPropText(&obj, "Nope", "1"); }),
              "Property Nope does not exist");
    EXPECT_EQ(ErrorOf<EPropertyError>([&] { SetOrdProp(&obj, "objectName", 1); }),
              "Property objectName does not exist");
    EXPECT_EQ(ErrorOf<EPropertyError>([&] { GetPropText(&obj, "Nope"); }), "Property Nope does not exist");
    // None of the failed writes left a dynamic property on the object.
    EXPECT_TRUE(obj.dynamicPropertyNames().isEmpty());
}

TEST(PropInfo, TextForms)
{
    struct Case {
        const char* prop;
        QString written;
        QString read;
    } cases[] = {
        {"Count", "42", "42"},
        {"Count", "  -7", "-7"},
        {"Count", "$10", "16"},
        {"Enabled", "true", "True"},
        {"Enabled", "FALSE", "False"},
        {"Mode", "mdthird", "mdThird"},
        {"Options", "opC,opA", "opA,opC"},
        {"Options", " [ opB , opC ] ", "opB,opC"},
        {"Options", "[]", ""},
        {"Options", "", ""},
        {"Title", QString::fromUtf8(" h\u00e9llo "), QString::fromUtf8(" h\u00e9llo ")},
        {"Letter", "65", "65"},
        {"Letter", "255", "255"},
        {"WideLetter", "8364", "8364"},
    };
    TKinds obj;
    // All cases share one object, so each write replaces the previous one. "$10" is hexadecimal
    // for 16, and booleans read back capitalised. Set elements read back in declaration order
    // whatever order, brackets or spaces were written, and both "[]" and "" clear the set.
    for (const Case& c : cases) {
        SetPropText(&obj, c.prop, c.written);
        EXPECT_EQ(GetPropText(&obj, c.prop), c.read) << c.prop << " " << c.written.toStdString();
    }
    // The last WideLetter write, 8364, is 0x20AC.
    EXPECT_EQ(obj.FWideLetter, QChar(0x20AC));
    SetPropText(&obj, "Letter", "65");
    EXPECT_EQ(obj.FLetter, 'A');

    // 8-bit text passes through unchanged, including bytes that are not UTF-8.
    obj.FRaw = QByteArray("a\xff\xc3\xa9", 4);
    // The text read from Raw and written back reproduces all four bytes, including 0xff.
    const QString raw = GetPropText(&obj, "Raw");
    obj.FRaw.clear();
    SetPropText(&obj, "Raw", raw);
    EXPECT_EQ(obj.FRaw, QByteArray("a\xff\xc3\xa9", 4));

    QObject link;
    // A class-typed property reads as the pointer's integer value, and as "0" when it is null.
    EXPECT_EQ(GetPropText(&obj, "Link"), "0");
    obj.FLink = &link;
    EXPECT_EQ(GetPropText(&obj, "Link"), QString::number(quintptr(&link)));
    // GetObjectProp finds the property regardless of case and raises for a property that is not
    // class-typed.
    EXPECT_EQ(GetObjectProp(&obj, "link"), &link);
    EXPECT_THROW(GetObjectProp(&obj, "Title"), EPropertyError);
    // Read-only properties can still be read as text.
    EXPECT_EQ(GetPropText(&obj, "Total"), "7");
}

TEST(PropInfo, RejectedTextLeavesTheValue)
{
    struct Case {
        const char* prop;
        QString text;
        bool convert; // EPropertyConvertError, else EPropertyError
        QString message;
    } cases[] = {
        {"Count", "abc", true, "'abc' is not a valid integer value"},
        {"Count", "1.5", true, "'1.5' is not a valid integer value"},
        {"Count", "", true, "'' is not a valid integer value"},
        {"Count", "2147483648", true, "'2147483648' is not a valid integer value"},
        {"Enabled", "yes", true, "Invalid property element: yes"},
        {"Enabled", "1", true, "Invalid property element: 1"},
        {"Mode", "mdFourth", true, "Invalid property element: mdFourth"},
        {"Mode", " mdFirst", true, "Invalid property element:  mdFirst"},
        {"Options", "opA,opX", true, "Invalid property element: opX"},
        {"Options", "opA,,opB", true, "Invalid property element: "},
        {"Options", "opA|opB", true, "Invalid property element: opA|opB"},
        {"Letter", "256", true, "Value 256 is out of range for property Letter"},
        {"Letter", "A", true, "'A' is not a valid integer value"},
        {"WideLetter", "-1", true, "Value -1 is out of range for property WideLetter"},
        {"Link", "0", false, "Property Link cannot be set from text"},
        {"Total", "1", false, "Property Total is read-only"},
        {"Ratio", "1", false, "Property Ratio has no text form"},
    };
    // Each field starts at a value no case writes, so the checks after the loop show that every
    // rejected write changed nothing.
    TKinds obj;
    obj.FCount = 3;
    obj.FEnabled = true;
    obj.FMode = TKinds::mdSecond;
    obj.FOptions = TKinds::opC;
    obj.FLetter = 'z';
    obj.FWideLetter = QChar(u'w');
    // convert picks the exception type ErrorOf catches, so a message with the wrong type fails the
    // test. "2147483648" is one above int's maximum. The " mdFirst" case shows enumeration names
    // are not trimmed, though set elements are.
    for (const Case& c : cases) {
        const QString message =
            c.convert ? ErrorOf<EPropertyConvertError>([&] { SetPropText(&obj, c.prop, c.text); })
                      : ErrorOf<EPropertyError>([&] { SetPropText(&obj, c.prop, c.text); });
        EXPECT_EQ(message, c.message) << c.prop << " " << c.text.toStdString();
    }
    EXPECT_EQ(obj.FCount, 3);
    EXPECT_TRUE(obj.FEnabled);
    EXPECT_EQ(obj.FMode, TKinds::mdSecond);
    EXPECT_EQ(obj.FOptions, TKinds::opC);
    EXPECT_EQ(obj.FLetter, 'z');
    EXPECT_EQ(obj.FWideLetter, QChar(u'w'));
    // Reading Ratio fails just as writing it does.
    EXPECT_THROW(GetPropText(&obj, "Ratio"), EPropertyError);
}

TEST(PropInfo, Ordinals)
{
    TKinds obj;
    struct Case {
        const char* prop;
        int value;
        QString text;
    } cases[] = {
        {"Count", -5, "-5"},    {"Enabled", 1, "True"},          {"Enabled", 0, "False"},
        {"Mode", 2, "mdThird"}, {"Options", 5, "opA,opC"},       {"Options", 0, ""},
        {"Letter", 200, "200"}, {"WideLetter", 0xFFFF, "65535"},
    };
    // Each ordinal reads back unchanged; for Letter, 200 comes back as 200 while the field holds
    // char(200).
    for (const Case& c : cases) {
        SetOrdProp(&obj, c.prop, c.value);
        EXPECT_EQ(GetOrdProp(&obj, c.prop), c.value) << c.prop;
        EXPECT_EQ(GetPropText(&obj, c.prop), c.text) << c.prop;
    }
    EXPECT_EQ(obj.FLetter, char(200));

    struct Bad {
        const char* prop;
        int value;
        QString message;
    } bad[] = {
        {"Mode", 3, "Invalid property element: 3"},
        {"Mode", -1, "Invalid property element: -1"},
        {"Enabled", 2, "Invalid property element: 2"},
        {"Options", 8, "Invalid property element: 8"},
        {"Options", -1, "Invalid property element: -1"},
        {"Letter", 256, "Value 256 is out of range for property Letter"},
    };
    // Ordinals outside an enumeration's 0..count-1, outside a boolean's 0 and 1, or carrying
    // undeclared set bits (-1 sets all of them) raise EPropertyConvertError.
    for (const Bad& b : bad)
        EXPECT_EQ(ErrorOf<EPropertyConvertError>([&] { SetOrdProp(&obj, b.prop, b.value); }), b.message)
            << b.prop;
    // The last accepted Mode write, 2, survived the rejected ones.
    EXPECT_EQ(obj.FMode, TKinds::mdThird);
    // A string property has no ordinal form in either direction.
    EXPECT_EQ(ErrorOf<EPropertyError>([&] { SetOrdProp(&obj, "Title", 1); }),
              "Property Title is not of an ordinal kind");
    EXPECT_THROW(GetOrdProp(&obj, "Raw"), EPropertyError);
    EXPECT_THROW(SetOrdProp(&obj, "Total", 1), EPropertyError);
}

TEST(PropInfo, ElementsAndSetText)
{
    TKinds obj;
    const TPropInfo mode = FindPropInfo(&obj, "mode");
    // Elements are indexed by ordinal; lookup by name ignores case and returns -1 when nothing
    // matches.
    EXPECT_EQ(mode.ElementCount(), 3);
    EXPECT_EQ(mode.ElementName(1), "mdSecond");
    EXPECT_EQ(mode.ElementValue("MDSECOND"), 1);
    EXPECT_EQ(mode.ElementValue("x"), -1);
    const TPropInfo enabled = FindPropInfo(&obj, "Enabled");
    // A boolean is treated as a two-element enumeration, False then True.
    EXPECT_EQ(enabled.ElementCount(), 2);
    EXPECT_EQ(enabled.ElementName(0), "False");
    const TPropInfo options = FindPropInfo(&obj, "Options");
    // 6 is opB|opC; 16 carries a bit beyond the three elements and raises.
    EXPECT_EQ(SetToString(options, 6), "opB,opC");
    EXPECT_EQ(StringToSet(options, "[opC,opB]"), 6);
    EXPECT_THROW(SetToString(options, 16), EPropertyConvertError);

    // Declarations that are not ordinals are refused when used, not silently misread.
    TBadEnums bad;
    // The assertion fires when the property is used, not when the object is built.
    EXPECT_THROW(GetPropText(&bad, "Gap"), EAssertionFailed);
    EXPECT_THROW(SetPropText(&bad, "Mixes", "mA"), EAssertionFailed);
}

#include "test_PropInfo.moc"
