/*
 * Keeps, per subject, a list of shared subscription records and delivers published data to them
 * synchronously. Subscribe wraps each client or event in a TSubscriber and appends it through
 * AddSubscriber. Every Unsubscribe overload deletes at most the first matching record per subject,
 * through RemoveFirst or RemoveFirstEverywhere. Publish first drops events whose owning object is
 * gone, then copies the record pointers, so a delivery survives changes to the list. Deleting a
 * record runs the list's clear handler, which marks it Removed and releases its client, and a
 * subject left without records is deleted from the table.
 */
#include "MessageBus.h"

#include "Exceptions.h"

#include <vector>

TMessageBus::TMessageBus() : FEvents(true, true) {}

TMessageBus::~TMessageBus() = default;

void TMessageBus::Publish(const QString& Subject, const QVariant& Data)
{
    TSubscriberList* list = FEvents.Get(Subject);
    if (!list)
        return;
    DropGoneOwners(Subject, *list);
    // DropGoneOwners may delete the subject and the list with it, so the list is looked up again
    // rather than reused.
    list = FEvents.Get(Subject);
    if (!list)
        return;

    // The subscribers of this moment; the list itself may change or go while they are called.
    const int n = list->Count();
    std::vector<std::shared_ptr<TSubscriber>> current;
    current.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        current.push_back(*list->GetItem(i));

    // A record deleted during this loop stays alive through current, and the Removed flag set by
    // the clear handler makes the loop skip it.
    for (const std::shared_ptr<TSubscriber>& s : current) {
        if (s->Removed)
            continue;
        if (s->ClientType == ctEvent) {
            // The owner is checked again per call, because an earlier subscriber in this same
            // delivery may have destroyed it after the snapshot.
            if (s->ClientEvent.Owner())
                s->ClientEvent(this, Subject, Data);
        } else {
            // Our own reference: the client may unsubscribe itself while it is being called.
            const std::shared_ptr<IMessageBusClient> client = s->Client;
            if (client)
                client->ReceiveMessage(Subject, Data);
        }
    }
}

void TMessageBus::Publish(const QString& Subject)
{
    Publish(Subject, QVariant());
}

void TMessageBus::Publish(const QString& Subject, std::initializer_list<QVariant> Values)
{
    Publish(Subject, QVariant(QVariantList(Values)));
}

void TMessageBus::Subscribe(const QStringList& Subjects, std::shared_ptr<IMessageBusClient> Client)
{
    KV_ASSERT(Client, QStringLiteral("Bus client is nil"));
    // Each subject gets its own record, so subscribing twice to one subject adds two records, and
    // a later Unsubscribe removes only one of them.
    for (const QString& subject : Subjects) {
        auto s = std::make_shared<TSubscriber>();
        s->ClientType = ctClient;
        s->Client = Client;
        AddSubscriber(subject, std::move(s));
    }
}

void TMessageBus::Subscribe(const QStringList& Subjects, const TMessageBusClientEvent& ClientEvent)
{
    KV_ASSERT(ClientEvent.IsSet(), QStringLiteral("Bus event is not assigned"));
    for (const QString& subject : Subjects) {
        auto s = std::make_shared<TSubscriber>();
        s->ClientType = ctEvent;
        s->ClientEvent = ClientEvent;
        AddSubscriber(subject, std::move(s));
    }
}

void TMessageBus::Subscribe(const QString& Subject, const TMessageBusClientEvent& ClientEvent)
{
    Subscribe(QStringList{Subject}, ClientEvent);
}

namespace {

bool IsClient(const TSubscriber& s, const std::shared_ptr<IMessageBusClient>& Client)
{
    // A null Client matches no record.
    return Client && s.ClientType == ctClient && s.Client == Client;
}

bool IsEventOf(const TSubscriber& s, const QObject* Client)
{
    // BelongsTo is false for a null Client and for an event whose owner is already destroyed.
    return s.ClientType == ctEvent && s.ClientEvent.BelongsTo(Client);
}

} // namespace

void TMessageBus::Unsubscribe(const QStringList& Subjects, const std::shared_ptr<IMessageBusClient>& Client)
{
    for (const QString& subject : Subjects)
        RemoveFirst(subject, [&](const TSubscriber& s) { return IsClient(s, Client); });
}

void TMessageBus::Unsubscribe(const std::shared_ptr<IMessageBusClient>& Client)
{
    RemoveFirstEverywhere([&](const TSubscriber& s) { return IsClient(s, Client); });
}

void TMessageBus::Unsubscribe(const QStringList& Subjects, const QObject* Client)
{
    for (const QString& subject : Subjects)
        RemoveFirst(subject, [&](const TSubscriber& s) { return IsEventOf(s, Client); });
}

void TMessageBus::Unsubscribe(const QString& Subject, const QObject* Client)
{
    Unsubscribe(QStringList{Subject}, Client);
}

void TMessageBus::Unsubscribe(const QObject* Client)
{
    RemoveFirstEverywhere([&](const TSubscriber& s) { return IsEventOf(s, Client); });
}

void TMessageBus::Unsubscribe(const TMessageBusClientEvent& ClientEvent)
{
    // SameAs compares the living owner and the method identity, not the handler, so an event made
    // again with MakeEvent for the same object and method finds the stored record.
    RemoveFirstEverywhere(
        [&](const TSubscriber& s) { return s.ClientType == ctEvent && s.ClientEvent.SameAs(ClientEvent); });
}

std::shared_ptr<IOutputValue> TMessageBus::CreateOutputValue()
{
    return std::make_shared<TOutputValue>();
}

std::shared_ptr<IOutputValue> TMessageBus::CreateOutputValue(const QVariant& Default)
{
    return std::make_shared<TOutputValue>(Default);
}

void TMessageBus::AddSubscriber(const QString& Subject, std::shared_ptr<TSubscriber> Subscriber)
{
    TSubscriberList* list = FEvents.Get(Subject);
    // The list for a subject is created on its first subscription only, with the clear handler
    // installed before any record is added.
    if (!list) {
        auto created = std::make_unique<TSubscriberList>();
        // A removed subscription lets go of its client and tells running deliveries to skip it.
        created->SetOnClearData([](TSubscriberList&, std::shared_ptr<TSubscriber>& Rec) {
            Rec->Removed = true;
            Rec->Client.reset();
        });
        list = created.get();
        FEvents.Add(Subject, std::move(created));
    }
    *list->Add() = std::move(Subscriber);
}

void TMessageBus::RemoveFirst(const QString& Subject, const TMatch& IsMatch)
{
    TSubscriberList* list = FEvents.Get(Subject);
    if (!list)
        return;
    // Only the first match per subject is deleted; with two identical records, one call leaves the
    // second in place.
    for (int i = 0; i < list->Count(); ++i) {
        if (IsMatch(**list->GetItem(i))) {
            list->Delete(i);
            break;
        }
    }
    // Dropping an emptied subject keeps the rule that Events never holds an empty list.
    if (list->Count() == 0)
        FEvents.Delete(Subject);
}

void TMessageBus::RemoveFirstEverywhere(const TMatch& IsMatch)
{
    // Deleting a subject only marks its position, so walking down the positions stays valid.
    for (int pos = FEvents.PositionCount() - 1; pos >= 0; --pos)
        if (!FEvents.IsDeleted(pos))
            RemoveFirst(FEvents.GetKey(pos), IsMatch);
}

void TMessageBus::DropGoneOwners(const QString& Subject, TSubscriberList& List)
{
    // Walking down from the end keeps the indexes not yet visited valid while records are deleted.
    for (int i = List.Count() - 1; i >= 0; --i) {
        const TSubscriber& s = **List.GetItem(i);
        if (s.ClientType == ctEvent && !s.ClientEvent.Owner())
            List.Delete(i);
    }
    if (List.Count() == 0)
        FEvents.Delete(Subject);
}
