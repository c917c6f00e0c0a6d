#include "ClassMan.h"

#include <gtest/gtest.h>

#include <QObject>

// Two unrelated families, registered side by side as the producers and the frames are.

// Family 1: plain classes created from a size.
class TShape {
public:
    explicit TShape(int ASize) : Size(ASize) {}
    virtual ~TShape() = default;
    virtual QString Kind() const = 0;
    int Size;
};
class TSquare : public TShape {
public:
    using TShape::TShape;
    QString Kind() const override { return "square"; }
};
class TCircle : public TShape {
public:
    using TShape::TShape;
    QString Kind() const override { return "circle"; }
};
using TShapeClass = TClassOf<TShape, int>;

// Family 2: QObjects created under a parent that must be initialised after construction (a virtual
// call the constructor cannot make), through the family's own factory.
class TPanel : public QObject {
    Q_OBJECT
public:
    explicit TPanel(QObject* AParent) : QObject(AParent) {}
    virtual void InitPanel() { setObjectName("panel"); }
};
class TToolPanel : public TPanel {
    Q_OBJECT
public:
    using TPanel::TPanel;
    void InitPanel() override { setObjectName("tools"); }
};
using TPanelClass = TClassOf<TPanel, QObject*>;

template <class Cls> const TPanelClass* PanelClass()
{
    static const TPanelClass cls(ClassNameOf<Cls>(), typeid(Cls), MetaObjectOf<Cls>(),
                                 [](QObject* AParent) -> std::unique_ptr<TPanel> {
                                     auto panel = std::make_unique<Cls>(AParent);
                                     panel->InitPanel();
                                     return panel;
                                 });
    return &cls;
}

// What a unit's start-up registration looks like.
static void RegisterTestClasses()
{
    RegisterNamedClass("mssql", ClassOf<TSquare, TShape, int>());
    RegisterNamedClass("frame", ClassOf<TCircle, TShape, int>());
    RegisterNamedClass("FRAME", ClassOf<TSquare, TShape, int>()); // ignored: the first stays
    RegisterNamedClass("Tools", PanelClass<TToolPanel>());
    RegisterNamedClass(QString::fromUtf8("Größe"), ClassOf<TCircle, TShape, int>());
}

class ClassManTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestClasses(); }
    TClassManagerScope FScope;
};

TEST_F(ClassManTest, LookupIgnoresAsciiCaseAndKeepsTheFirstRegistration)
{
    struct Case {
        QString name;
        const TClass* expected;
    } cases[] = {
        {"MSSQL", ClassOf<TSquare, TShape, int>()},
        {"MsSql", ClassOf<TSquare, TShape, int>()},
        {"Frame", ClassOf<TCircle, TShape, int>()},
        {"tools", PanelClass<TToolPanel>()},
        {QString::fromUtf8("GRößE"), ClassOf<TCircle, TShape, int>()},
        {QString::fromUtf8("GRÖSSE"), nullptr},
        {"", nullptr},
        {"table", nullptr},
        {"mssql ", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassManager->GetClass(c.name), c.expected) << c.name.toStdString();
}

TEST_F(ClassManTest, FamiliesCreateTheirOwnClassesAndMissTheOthers)
{
    const TShapeClass* shape = ClassManager->GetClassOf<TShape, int>("FRAME");
    ASSERT_NE(shape, nullptr);
    std::unique_ptr<TShape> s = shape->Create(7);
    EXPECT_EQ(typeid(*s), typeid(TCircle));
    EXPECT_EQ(s->Size, 7);
    EXPECT_EQ(shape->TypeInfo(), typeid(TCircle));
    EXPECT_EQ(shape->ClassName(), "TCircle");
    EXPECT_EQ(shape->MetaObject(), nullptr);

    QObject owner;
    const TPanelClass* panel = ClassManager->GetClassOf<TPanel, QObject*>("TOOLS");
    ASSERT_NE(panel, nullptr);
    TPanel* p = panel->Create(&owner).release(); // the parent owns it now
    EXPECT_EQ(p->parent(), &owner);
    EXPECT_EQ(p->objectName(), "tools"); // the override ran after construction
    EXPECT_EQ(panel->ClassName(), "TToolPanel");
    EXPECT_EQ(panel->MetaObject(), &TToolPanel::staticMetaObject);

    // A name of the other family, or the right base with other arguments, is not found.
    EXPECT_EQ((ClassManager->GetClassOf<TPanel, QObject*>("mssql")), nullptr);
    EXPECT_EQ((ClassManager->GetClassOf<TShape, int>("Tools")), nullptr);
    EXPECT_EQ((ClassManager->GetClassOf<TShape, QObject*>("mssql")), nullptr);
    EXPECT_EQ((ClassManager->GetClassOf<TShape, int>("nothing")), nullptr);
}

TEST(ClassMan, ClassesOutliveTheRegistryAndNeedOneToRegister)
{
    const TClass* cls = nullptr;
    {
        TClassManagerScope scope;
        RegisterTestClasses();
        cls = ClassManager->GetClass("mssql");
    }
    EXPECT_EQ(ClassManager, nullptr);
    auto* shape = dynamic_cast<const TShapeClass*>(cls);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->Create(3)->Kind(), "square");
    EXPECT_EQ(cls, (ClassOf<TSquare, TShape, int>())); // one descriptor per class and family

    EXPECT_THROW(RegisterNamedClass("late", cls), EAssertionFailed);

    // A fresh registry starts empty.
    TClassManagerScope scope;
    EXPECT_EQ(ClassManager->GetClass("mssql"), nullptr);
    EXPECT_THROW(CreateClassManager(), EAssertionFailed);
}

#include "test_ClassMan.moc"
