#pragma once
// The types a bus user sees: the bus interfaces, the two kinds of subscriber, the output-value box, and
// the helpers that carry object references inside a message's QVariant.
//
// A QObject subscribes one of its methods and unsubscribes itself before it goes:
//
//     Bus->Subscribe(QStringList{"server.connect", "request.sql.editor"},
//                    MakeEvent(this, &TMainForm::ConnectHandler));
//     ...
//     Bus->Unsubscribe(this);   // in the destructor
//
//     void TMainForm::ConnectHandler(IMessageBus* Sender, const QString& Subject, const QVariant& Data)
//     {
//         auto* props = VariantToObject<TDBConnectProperties>(Data);   // nullptr when not one (or gone)
//     }
//
// A payload is a QVariant: an invalid QVariant is the Null value, a QVariantList an array. Objects travel
// as checked handles made by ObjectToVariant, never as addresses in integers.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

class IMessageBus;

// A subscriber that is an interface object; the bus holds a counted reference to it.
class IMessageBusClient {
public:
    virtual ~IMessageBusClient() = default;
    virtual void ReceiveMessage(const QString& Subject, const QVariant& Data) = 0;
};

// A box a publisher may put into the data so that subscribers can hand a value back.
class IOutputValue {
public:
    virtual ~IOutputValue() = default;
    virtual QVariant GetValue() const = 0;
    virtual void SetValue(const QVariant& Value) = 0;
};

// Which method of which object an event calls. Two identities are equal when they name the same member
// function (of the same type); an identity that names nothing equals nothing.
class TMethodId {
public:
    TMethodId() = default;

    template <class M>
    explicit TMethodId(M Method)
        : FType(&typeid(M)), FMethod(std::make_shared<const M>(Method)), FEqual(&EqualAs<M>)
    {
        static_assert(std::is_member_function_pointer_v<M>);
    }

    bool operator==(const TMethodId& Other) const
    {
        return FMethod && Other.FMethod && *FType == *Other.FType &&
               FEqual(FMethod.get(), Other.FMethod.get());
    }

private:
    template <class M> static bool EqualAs(const void* A, const void* B)
    {
        return *static_cast<const M*>(A) == *static_cast<const M*>(B);
    }

    const std::type_info* FType = nullptr;
    std::shared_ptr<const void> FMethod;
    bool (*FEqual)(const void*, const void*) = nullptr;
};

// A subscriber that is a method of a QObject. The event keeps a guarded pointer to its object: once the
// object is destroyed the event no longer belongs to it and the bus never calls it.
class TMessageBusClientEvent {
public:
    using THandler = std::function<void(IMessageBus* Sender, const QString& Subject, const QVariant& Data)>;

    TMessageBusClientEvent() = default;
    TMessageBusClientEvent(QObject* AOwner, TMethodId AMethod, THandler AHandler)
        : FOwner(AOwner), FOwnerSet(AOwner != nullptr), FMethod(std::move(AMethod)),
          FHandler(std::move(AHandler))
    {
    }

    // Whether the event was made with an object and a handler (it may have been destroyed since).
    bool IsSet() const { return FOwnerSet && FHandler != nullptr; }
    // The object, or nullptr once it is destroyed.
    QObject* Owner() const { return FOwner.data(); }
    bool BelongsTo(const QObject* Obj) const { return Obj && FOwner.data() == Obj; }
    // The same method of the same (living) object.
    bool SameAs(const TMessageBusClientEvent& Other) const
    {
        return FOwner && FOwner == Other.FOwner && FMethod == Other.FMethod;
    }

    void operator()(IMessageBus* Sender, const QString& Subject, const QVariant& Data) const
    {
        FHandler(Sender, Subject, Data);
    }

private:
    QPointer<QObject> FOwner;
    bool FOwnerSet = false;
    TMethodId FMethod;
    THandler FHandler;
};

// The event calling Obj->Method(Sender, Subject, Data).
template <class Obj, class Cls>
TMessageBusClientEvent MakeEvent(Obj* Object, void (Cls::*Method)(IMessageBus* Sender, const QString& Subject,
                                                                  const QVariant& Data))
{
    static_assert(std::is_base_of_v<QObject, Obj>, "a bus event belongs to a QObject");
    static_assert(std::is_base_of_v<Cls, Obj>, "the method must be one of the object's class");
    Cls* target = Object;
    return TMessageBusClientEvent(
        Object, TMethodId(Method),
        [target, Method](IMessageBus* Sender, const QString& Subject, const QVariant& Data) {
            (target->*Method)(Sender, Subject, Data);
        });
}

// Operations on the subscriber kinds every client can use.
class IMessageBusBase {
public:
    virtual ~IMessageBusBase() = default;
    virtual void Publish(const QString& Subject, const QVariant& Data) = 0;
    virtual void Subscribe(const QStringList& Subjects, std::shared_ptr<IMessageBusClient> Client) = 0;
    virtual void Unsubscribe(const QStringList& Subjects,
                             const std::shared_ptr<IMessageBusClient>& Client) = 0;
    virtual void Unsubscribe(const std::shared_ptr<IMessageBusClient>& Client) = 0;
};

class IMessageBus : public IMessageBusBase {
public:
    using IMessageBusBase::Publish;
    using IMessageBusBase::Subscribe;
    using IMessageBusBase::Unsubscribe;

    // Publishes Null.
    virtual void Publish(const QString& Subject) = 0;
    // Publishes the values as an array (a QVariantList), in order.
    virtual void Publish(const QString& Subject, std::initializer_list<QVariant> Values) = 0;
    virtual void Subscribe(const QStringList& Subjects, const TMessageBusClientEvent& ClientEvent) = 0;
    virtual void Subscribe(const QString& Subject, const TMessageBusClientEvent& ClientEvent) = 0;
    // Removes, per subject, the first subscription whose event belongs to Client.
    virtual void Unsubscribe(const QStringList& Subjects, const QObject* Client) = 0;
    virtual void Unsubscribe(const QString& Subject, const QObject* Client) = 0;
    virtual void Unsubscribe(const QObject* Client) = 0;
    // Removes, per subject, the first subscription with that very event.
    virtual void Unsubscribe(const TMessageBusClientEvent& ClientEvent) = 0;
    virtual std::shared_ptr<IOutputValue> CreateOutputValue() = 0;
    virtual std::shared_ptr<IOutputValue> CreateOutputValue(const QVariant& Default) = 0;
};

// An object reference inside a QVariant. A QObject is held through a guarded pointer (it reads back as
// nullptr once destroyed); a shared object is held by a counted reference, which keeps it alive while the
// value exists; any other object is held by address and checked by type only, so its sender must keep it
// alive while the message is delivered. A QObject reads back as any class it is; any other object only
// as the exact static type the handle was made with.
class TObjectHandle {
public:
    TObjectHandle() = default;

    static TObjectHandle FromQObject(QObject* Obj)
    {
        TObjectHandle h;
        h.FQObject = Obj;
        h.FIsQObject = true;
        return h;
    }
    template <class T> static TObjectHandle FromShared(std::shared_ptr<T> Obj)
    {
        TObjectHandle h;
        h.FType = &typeid(T);
        h.FAddress = const_cast<std::remove_const_t<T>*>(Obj.get());
        h.FShared = std::move(Obj);
        return h;
    }
    template <class T> static TObjectHandle FromPointer(T* Obj)
    {
        TObjectHandle h;
        h.FType = &typeid(T);
        h.FAddress = const_cast<std::remove_const_t<T>*>(Obj);
        return h;
    }

    template <class T> T* Get() const
    {
        if (FIsQObject) {
            if constexpr (std::is_polymorphic_v<T>)
                return dynamic_cast<T*>(FQObject.data());
            else
                return nullptr;
        }
        if (!FType || *FType != typeid(T))
            return nullptr;
        return static_cast<T*>(FAddress);
    }

    template <class T> std::shared_ptr<T> GetShared() const
    {
        if (!FShared || *FType != typeid(T))
            return nullptr;
        return std::shared_ptr<T>(FShared, static_cast<T*>(FAddress));
    }

    bool operator==(const TObjectHandle& Other) const
    {
        if (FIsQObject || Other.FIsQObject)
            return FIsQObject == Other.FIsQObject && FQObject == Other.FQObject;
        return FAddress == Other.FAddress && FType == Other.FType;
    }

private:
    QPointer<QObject> FQObject;
    bool FIsQObject = false;
    const std::type_info* FType = nullptr; // static type of a non-QObject
    void* FAddress = nullptr;
    std::shared_ptr<const void> FShared;
};

Q_DECLARE_METATYPE(TObjectHandle)

// The payload carrying an object. A null pointer gives the Null value.
template <class T> QVariant ObjectToVariant(T* Obj)
{
    if (!Obj)
        return QVariant();
    if constexpr (std::is_base_of_v<QObject, T>)
        return QVariant::fromValue(TObjectHandle::FromQObject(const_cast<std::remove_const_t<T>*>(Obj)));
    else
        return QVariant::fromValue(TObjectHandle::FromPointer(Obj));
}

template <class T> QVariant ObjectToVariant(const std::shared_ptr<T>& Obj)
{
    if (!Obj)
        return QVariant();
    return QVariant::fromValue(TObjectHandle::FromShared(Obj));
}

// The object a payload carries when it is a T; nullptr for anything else (another type, a destroyed
// QObject, a number, Null).
template <class T> T* VariantToObject(const QVariant& V)
{
    if (V.metaType() != QMetaType::fromType<TObjectHandle>())
        return nullptr;
    return V.value<TObjectHandle>().Get<T>();
}

// A counted reference to the shared object a payload carries when it was made from a shared_ptr<T>.
template <class T> std::shared_ptr<T> VariantToShared(const QVariant& V)
{
    if (V.metaType() != QMetaType::fromType<TObjectHandle>())
        return nullptr;
    return V.value<TObjectHandle>().GetShared<T>();
}
