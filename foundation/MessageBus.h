#pragma once
// The synchronous publish/subscribe bus. Publishing a subject calls its subscribers at once, on the
// caller's thread, in subscription order. Subjects compare with case.
//
// A delivery works on the subscribers present when it starts: one added meanwhile gets only later
// messages, one removed meanwhile (by itself or another subscriber) is not called any more, and a
// subscriber whose object has been destroyed is never called. An exception from a subscriber ends the
// delivery and reaches the publisher; the subscriptions stay.

#include "DataList.h"
#include "MessageBusIntf.h"
#include "xHash.h"

#include <memory>

enum TClientType { ctClient, ctEvent };

// One subscription. Deliveries in progress hold their own references to the records they will call;
// Removed tells them the subscription has gone since they started.
struct TSubscriber {
    TClientType ClientType = ctEvent;
    std::shared_ptr<IMessageBusClient> Client; // ctClient
    TMessageBusClientEvent ClientEvent;        // ctEvent
    bool Removed = false;
};

class TOutputValue : public IOutputValue {
public:
    explicit TOutputValue(const QVariant& Default = QVariant()) : FValue(Default) {}
    QVariant GetValue() const override { return FValue; }
    void SetValue(const QVariant& Value) override { FValue = Value; }

private:
    QVariant FValue;
};

class TMessageBus : public IMessageBus {
public:
    using TSubscriberList = DataList::TDataList<std::shared_ptr<TSubscriber>>;
    using TEventTable = TWideStringObjectHash<TSubscriberList>;

    TMessageBus();
    ~TMessageBus() override;
    TMessageBus(const TMessageBus&) = delete;
    TMessageBus& operator=(const TMessageBus&) = delete;

    void Publish(const QString& Subject, const QVariant& Data) override;
    void Publish(const QString& Subject) override;
    void Publish(const QString& Subject, std::initializer_list<QVariant> Values) override;

    void Subscribe(const QStringList& Subjects, std::shared_ptr<IMessageBusClient> Client) override;
    void Subscribe(const QStringList& Subjects, const TMessageBusClientEvent& ClientEvent) override;
    void Subscribe(const QString& Subject, const TMessageBusClientEvent& ClientEvent) override;

    void Unsubscribe(const QStringList& Subjects, const std::shared_ptr<IMessageBusClient>& Client) override;
    void Unsubscribe(const std::shared_ptr<IMessageBusClient>& Client) override;
    void Unsubscribe(const QStringList& Subjects, const QObject* Client) override;
    void Unsubscribe(const QString& Subject, const QObject* Client) override;
    void Unsubscribe(const QObject* Client) override;
    void Unsubscribe(const TMessageBusClientEvent& ClientEvent) override;

    std::shared_ptr<IOutputValue> CreateOutputValue() override;
    std::shared_ptr<IOutputValue> CreateOutputValue(const QVariant& Default) override;

    // Subject -> its subscribers; a subject is present exactly while it has a subscriber.
    const TEventTable& Events() const { return FEvents; }

private:
    using TMatch = std::function<bool(const TSubscriber&)>;

    void AddSubscriber(const QString& Subject, std::shared_ptr<TSubscriber> Subscriber);
    void RemoveFirst(const QString& Subject, const TMatch& IsMatch);
    void RemoveFirstEverywhere(const TMatch& IsMatch);
    void DropGoneOwners(const QString& Subject, TSubscriberList& List);

    TEventTable FEvents;
};
