#pragma once
// The class registry: names read from the scheme file or the bus (a producer, a server item, a view list,
// a frame) map to classes that can be created at run time.
//
// C++ has no class references, so a class is represented by a descriptor. TClass carries what every
// class has (its name, std::type_info, the QMetaObject of a QObject class); TClassOf<Base, Args...> adds
// the typed factory of one family: everything created as a Base from the arguments Args. A user looks a
// name up and casts the descriptor to the family it expects; a class of another family is "not found":
//
//     auto* cls = ClassManager->GetClassOf<TDataProducer, const TxmlNode*>(name);
//     KV_ASSERT(cls, "Can not find data producer for class \"" + name + "\"");
//     std::unique_ptr<TDataProducer> producer = cls->Create(node);
//
// Descriptors are static (one per class and family, made by ClassOf), so they outlive the registry just
// as class references do. Registration is explicit: each unit offers a function that registers its
// classes, and start-up calls those functions in unit order after CreateClassManager:
//
//     void RegisterDBProducerClasses()
//     {
//         RegisterNamedClass("database", ClassOf<TDatabaseProducer, TDataProducer, const TxmlNode*>());
//         ...
//     }
//
// A family whose objects need a step after construction (a virtual initialisation the constructor cannot
// reach) passes its own factory to TClassOf instead of using ClassOf's plain `new`.

#include "xHash.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

class TClass {
public:
    virtual ~TClass() = default;
    TClass(const TClass&) = delete;
    TClass& operator=(const TClass&) = delete;

    // The C++ class name ("TMSSQLServerDataItem"); for a QObject class the meta-object's.
    const QString& ClassName() const { return FClassName; }
    const std::type_info& TypeInfo() const { return FTypeInfo; }
    // The class's meta-object when it is a QObject class, otherwise nullptr.
    const QMetaObject* MetaObject() const { return FMetaObject; }

protected:
    TClass(QString AClassName, const std::type_info& ATypeInfo, const QMetaObject* AMetaObject)
        : FClassName(std::move(AClassName)), FTypeInfo(ATypeInfo), FMetaObject(AMetaObject)
    {
    }

private:
    QString FClassName;
    const std::type_info& FTypeInfo;
    const QMetaObject* FMetaObject;
};

// The readable name of a type from its std::type_info.
QString DemangledTypeName(const std::type_info& Type);

template <class Cls> QString ClassNameOf()
{
    if constexpr (std::is_base_of_v<QObject, Cls>)
        return QString::fromLatin1(Cls::staticMetaObject.className());
    else
        return DemangledTypeName(typeid(Cls));
}

template <class Cls> const QMetaObject* MetaObjectOf()
{
    if constexpr (std::is_base_of_v<QObject, Cls>)
        return &Cls::staticMetaObject;
    else
        return nullptr;
}

// A class of the family "creates a Base from Args...".
template <class Base, class... Args> class TClassOf : public TClass {
public:
    using TFactory = std::unique_ptr<Base> (*)(Args...);

    TClassOf(QString AClassName, const std::type_info& ATypeInfo, const QMetaObject* AMetaObject,
             TFactory AFactory)
        : TClass(std::move(AClassName), ATypeInfo, AMetaObject), FFactory(AFactory)
    {
    }

    std::unique_ptr<Base> Create(Args... args) const { return FFactory(std::forward<Args>(args)...); }

private:
    TFactory FFactory;
};

// The descriptor of Cls in the family TClassOf<Base, Args...>, creating with `new Cls(args...)`. The same
// descriptor comes back on every call.
template <class Cls, class Base, class... Args> const TClassOf<Base, Args...>* ClassOf()
{
    static_assert(std::is_base_of_v<Base, Cls>, "the class must belong to the family's base");
    static const TClassOf<Base, Args...> cls(ClassNameOf<Cls>(), typeid(Cls), MetaObjectOf<Cls>(),
                                             [](Args... args) -> std::unique_ptr<Base> {
                                                 return std::make_unique<Cls>(std::forward<Args>(args)...);
                                             });
    return &cls;
}

class TClassManager {
public:
    TClassManager();
    ~TClassManager();
    TClassManager(const TClassManager&) = delete;
    TClassManager& operator=(const TClassManager&) = delete;

    // Adds the pair; a name equal to a registered one (without regard to case) is ignored silently and
    // the first class stays.
    void RegisterClass(const QString& AName, const TClass* AClass);
    // The class registered under the name, or nullptr.
    const TClass* GetClass(const QString& AName) const;

    // The class registered under the name when it belongs to the family TClassOf<Base, Args...>;
    // nullptr when the name is unknown or names a class of another family.
    template <class Base, class... Args> const TClassOf<Base, Args...>* GetClassOf(const QString& AName) const
    {
        return dynamic_cast<const TClassOf<Base, Args...>*>(GetClass(AName));
    }

private:
    TStringObjectHash<const TClass> FClasses; // not owning: descriptors are static
};

// The program's registry; nullptr outside CreateClassManager ... FreeClassManager. Start-up creates it
// before any unit registers a class and frees it after the last lookup.
extern TClassManager* ClassManager;

void CreateClassManager();
void FreeClassManager();

// Creates the registry for the lifetime of the scope (main, or a test).
class TClassManagerScope {
public:
    TClassManagerScope() { CreateClassManager(); }
    ~TClassManagerScope() { FreeClassManager(); }
    TClassManagerScope(const TClassManagerScope&) = delete;
    TClassManagerScope& operator=(const TClassManagerScope&) = delete;
};

// What the registering units call: ClassManager->RegisterClass.
void RegisterNamedClass(const QString& AName, const TClass* AClass);
