/*
 * Checks TMessageBus. Subscribers are either QObject methods wrapped by MakeEvent or shared
 * IMessageBusClient objects, kept per subject in subscription order. Publish calls them at once,
 * passing the bus as the sender. The tests cover order, case-sensitive subjects, payload forms,
 * subscriptions changed during delivery, destroyed subscribers, and QVariant handles for objects
 * and output values. TProbe logs every call to the fixture's log and can run an action from A that
 * subscribes, unsubscribes, publishes or destroys objects in mid-delivery. TClient does the same
 * for the interface form, and SubscriberCount reads the bus's per-subject lists.
 */
#include "MessageBus.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace {

// A subscriber with two handlers that log "<name>.<handler>:<subject>" and may run an extra action.
class TProbe : public QObject {
public:
    // FLog refers to the fixture's Log, so every probe and client appends to one list in call
    // order.
    TProbe(QString AName, QStringList& ALog) : FName(std::move(AName)), FLog(ALog) {}

    // Logs first and runs OnA after, so the action already sees LastData and LastSender set.
    void A(IMessageBus* Sender, const QString& Subject, const QVariant& Data)
    {
        Record("A", Sender, Subject, Data);
        if (OnA)
            OnA();
    }
    void B(IMessageBus* Sender, const QString& Subject, const QVariant& Data)
    {
        Record("B", Sender, Subject, Data);
    }

    std::function<void()> OnA;
    QVariant LastData;
    IMessageBus* LastSender = nullptr;

private:
    void Record(const char* Handler, IMessageBus* Sender, const QString& Subject, const QVariant& Data)
    {
        FLog << FName + "." + Handler + ":" + Subject;
        LastData = Data;
        LastSender = Sender;
    }

    QString FName;
    QStringList& FLog;
};

class TClient : public IMessageBusClient {
public:
    explicit TClient(QStringList& ALog) : FLog(ALog) {}
    // OnReceive runs before logging; when it unsubscribes the client, the log entry after it shows
    // the client is still alive for the rest of the call.
    void ReceiveMessage(const QString& Subject, const QVariant& Data) override
    {
        if (OnReceive)
            OnReceive();
        FLog << "client:" + Subject + "=" + Data.toString(); // the client must still be alive here
    }
    std::function<void()> OnReceive;

private:
    QStringList& FLog;
};

// Not a QObject; it checks the handles kept for other types.
class TNode {
public:
    int Tag = 0;
};

int SubscriberCount(const TMessageBus& Bus, const QString& Subject)
{
    // Get returns null for a subject the bus does not hold, counted as 0.
    const TMessageBus::TSubscriberList* list = Bus.Events().Get(Subject);
    return list ? list->Count() : 0;
}

} // namespace

class MessageBusTest : public ::testing::Test {
protected:
    TMessageBus Bus;
    QStringList Log;
    TProbe P{"p", Log}, Q{"q", Log};
};

// Publishing to nobody creates no subject entry. Q, subscribed first through the list form, is
// called first, and P's double subscription gives two calls. "Server.Connect" reaches no one
// because subjects match with case.
TEST_F(MessageBusTest, DeliversInSubscriptionOrderAndSubjectsKeepTheirCase)
{
    Bus.Publish("nobody.listens");
    EXPECT_FALSE(Bus.Events().Exists("nobody.listens"));

    Bus.Subscribe(QStringList{"server.connect", "request.sql.editor"}, MakeEvent(&Q, &TProbe::B));
    Bus.Subscribe("server.connect", MakeEvent(&P, &TProbe::A));
    Bus.Subscribe("server.connect", MakeEvent(&P, &TProbe::A)); // no duplicate check: called twice
    Bus.Publish("server.connect", 42);
    EXPECT_EQ(Log, (QStringList{"q.B:server.connect", "p.A:server.connect", "p.A:server.connect"}));
    EXPECT_EQ(P.LastData, QVariant(42));
    EXPECT_EQ(P.LastSender, &Bus);

    Log.clear();
    Bus.Publish("Server.Connect");
    Bus.Publish("request.sql.editor");
    EXPECT_EQ(Log, QStringList{"q.B:request.sql.editor"});
}

// No data gives an invalid QVariant; a braced list always becomes a QVariantList, even with one
// element or invalid elements.
TEST_F(MessageBusTest, PayloadForms)
{
    Bus.Subscribe("x", MakeEvent(&P, &TProbe::A));
    Bus.Publish("x");
    EXPECT_FALSE(P.LastData.isValid()); // Null

    Bus.Publish("x", {QVariant("a"), QVariant(2), QVariant()});
    EXPECT_EQ(P.LastData.metaType(), QMetaType::fromType<QVariantList>());
    EXPECT_EQ(P.LastData.toList(), (QVariantList{"a", 2, QVariant()}));

    Bus.Publish("x", {QVariant("only")}); // a one-element array stays an array
    EXPECT_EQ(P.LastData.toList(), QVariantList{"only"});
}

// Q, subscribed while "s" is being delivered, misses that message and gets the next one.
TEST_F(MessageBusTest, ASubscriptionAddedDuringDeliveryWaitsForTheNextMessage)
{
    bool first = true;
    P.OnA = [&] {
        if (std::exchange(first, false))
            Bus.Subscribe("s", MakeEvent(&Q, &TProbe::B));
    };
    Bus.Subscribe("s", MakeEvent(&P, &TProbe::A));
    Bus.Publish("s");
    EXPECT_EQ(Log, QStringList{"p.A:s"});
    Bus.Publish("s");
    EXPECT_EQ(Log, (QStringList{"p.A:s", "p.A:s", "q.B:s"}));
}

// The error from P stops the delivery before Q and reaches the publisher; P stays subscribed and
// is called again next time.
TEST_F(MessageBusTest, ARaisingSubscriberEndsTheDeliveryAndStays)
{
    bool raise = true;
    P.OnA = [&] {
        if (raise)
            throw Exception("refused");
    };
    Bus.Subscribe("s", MakeEvent(&P, &TProbe::A));
    Bus.Subscribe("s", MakeEvent(&Q, &TProbe::B));
    EXPECT_THROW(Bus.Publish("s"), Exception);
    EXPECT_EQ(Log, QStringList{"p.A:s"});
    raise = false;
    Bus.Publish("s");
    EXPECT_EQ(Log, (QStringList{"p.A:s", "p.A:s", "q.B:s"}));
}

// Unsubscribing by object removes only the first record for that object in each subject named. On
// "s" (P.A, Q.A, P.B) the first call removes P.A and the second removes P.B, leaving Q.A.
TEST_F(MessageBusTest, UnsubscribeRemovesTheFirstMatchPerSubject)
{
    Bus.Subscribe("s", MakeEvent(&P, &TProbe::A));
    Bus.Subscribe("s", MakeEvent(&Q, &TProbe::A));
    Bus.Subscribe("s", MakeEvent(&P, &TProbe::B));
    Bus.Subscribe("t", MakeEvent(&P, &TProbe::B));

    Bus.Unsubscribe("none", &P);
    Bus.Unsubscribe(QStringList{"s"}, &P); // removes p.A only
    Bus.Publish("s");
    EXPECT_EQ(Log, (QStringList{"q.A:s", "p.B:s"}));
    Bus.Unsubscribe("s", &P);
    EXPECT_EQ(SubscriberCount(Bus, "s"), 1);

    // By event: same method of the same object only.
    Bus.Unsubscribe(MakeEvent(&Q, &TProbe::B));
    Bus.Unsubscribe(MakeEvent(&P, &TProbe::A));
    EXPECT_EQ(SubscriberCount(Bus, "s"), 1);
    EXPECT_EQ(SubscriberCount(Bus, "t"), 1);
    Bus.Unsubscribe(MakeEvent(&Q, &TProbe::A));
    EXPECT_FALSE(Bus.Events().Exists("s")); // emptied subjects go

    // Everywhere: one per subject.
    Bus.Subscribe(QStringList{"s", "t", "u"}, MakeEvent(&P, &TProbe::A));
    // P now has A on "s", "t" and "u" and B on "t"; one record goes from each subject, so "t"
    // keeps one, and a second call removes that one too.
    Bus.Unsubscribe(&P);
    EXPECT_EQ(SubscriberCount(Bus, "t"), 1);
    EXPECT_FALSE(Bus.Events().Exists("s"));
    EXPECT_FALSE(Bus.Events().Exists("u"));
    Bus.Unsubscribe(&P);
    EXPECT_EQ(Bus.Events().Count(), 0);
}

// P removes itself and R during its own call; Q, between them, still receives the message, and R
// does not.
TEST_F(MessageBusTest, RemovalsDuringDeliveryAreHonoured)
{
    TProbe R{"r", Log};
    // p removes itself and r; q, subscribed between them, still gets the message.
    P.OnA = [&] {
        Bus.Unsubscribe("s", &P);
        Bus.Unsubscribe("s", &R);
    };
    Bus.Subscribe("s", MakeEvent(&P, &TProbe::A));
    Bus.Subscribe("s", MakeEvent(&Q, &TProbe::B));
    Bus.Subscribe("s", MakeEvent(&R, &TProbe::B));
    Bus.Publish("s");
    EXPECT_EQ(Log, (QStringList{"p.A:s", "q.B:s"}));

    // The last subscriber leaves during its own delivery: the subject's list goes while it runs.
    Log.clear();
    Q.OnA = [&] { Bus.Unsubscribe(&Q); };
    // Q still had B on "s" from the first part; removing it here leaves the calls made from OnA to
    // touch only "t".
    Bus.Unsubscribe(&Q);
    Bus.Subscribe("t", MakeEvent(&Q, &TProbe::A));
    Bus.Subscribe("t", MakeEvent(&Q, &TProbe::A));
    Bus.Publish("t");
    EXPECT_EQ(Log, (QStringList{"q.A:t", "q.A:t"})); // first call removes the first record only
    EXPECT_FALSE(Bus.Events().Exists("t"));
}

// Records whose QObject has been destroyed are skipped at delivery and later dropped, and
// unsubscribing with nullptr does not match them. "late", destroyed by P's action before its turn,
// is skipped too.
TEST_F(MessageBusTest, ASubscriberWhoseObjectIsGoneIsNeverCalled)
{
    auto gone = std::make_unique<TProbe>("gone", Log);
    auto late = std::make_unique<TProbe>("late", Log);
    Bus.Subscribe("s", MakeEvent(gone.get(), &TProbe::A));
    gone.reset(); // destroyed without unsubscribing
    Bus.Subscribe("s", MakeEvent(&P, &TProbe::A));
    Bus.Subscribe("s", MakeEvent(late.get(), &TProbe::A));
    Bus.Unsubscribe("s", static_cast<const QObject*>(nullptr)); // a gone object is matched by nothing
    EXPECT_EQ(SubscriberCount(Bus, "s"), 3);

    P.OnA = [&] { late.reset(); }; // destroyed during the delivery, before its turn
    Bus.Publish("s");
    EXPECT_EQ(Log, QStringList{"p.A:s"});
    P.OnA = nullptr;
    Bus.Publish("s");
    EXPECT_EQ(Log, (QStringList{"p.A:s", "p.A:s"}));
    // Only P's record is left once the records of gone and late have been dropped.
    EXPECT_EQ(SubscriberCount(Bus, "s"), 1); // the records of gone objects were dropped
}

TEST_F(MessageBusTest, NestedPublishIsDeliveredAtOnce)
{
    P.OnA = [&] { Bus.Publish("inner"); };
    Bus.Subscribe("outer", MakeEvent(&P, &TProbe::A));
    Bus.Subscribe("inner", MakeEvent(&Q, &TProbe::B));
    Bus.Subscribe("outer", MakeEvent(&Q, &TProbe::A));
    Bus.Publish("outer");
    EXPECT_EQ(Log, (QStringList{"p.A:outer", "q.B:inner", "q.A:outer"}));
}

// The client subscribed to "a" before P, so it is called first. Unsubscribing a different client
// instance matches nothing, since clients are matched as objects and not by type.
TEST_F(MessageBusTest, InterfaceClients)
{
    auto client = std::make_shared<TClient>(Log);
    std::weak_ptr<TClient> watch = client;
    Bus.Subscribe(QStringList{"a", "b"}, client);
    Bus.Subscribe("a", MakeEvent(&P, &TProbe::A));
    Bus.Publish("a", "hello");
    EXPECT_EQ(Log, (QStringList{"client:a=hello", "p.A:a"}));

    Bus.Unsubscribe(QStringList{"a"}, client);
    Bus.Unsubscribe(std::make_shared<TClient>(Log)); // another client: nothing
    EXPECT_EQ(SubscriberCount(Bus, "b"), 1);

    // The bus holds the only reference when the client leaves during its own call.
    client->OnReceive = [&] { Bus.Unsubscribe(watch.lock()); };
    client.reset();
    Log.clear();
    Bus.Publish("b", 1);
    EXPECT_EQ(Log, QStringList{"client:b=1"});
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(Bus.Events().Exists("b"));
}

// A QObject handle converts to its own class or a base, gives null for unrelated types, and gives
// null once the object is destroyed. Other objects match only their exact type. A shared_ptr
// handle keeps the object alive until the variant is cleared. Numbers, text and Null never
// convert, and a null pointer gives an invalid variant.
TEST_F(MessageBusTest, ObjectHandles)
{
    // QObjects: read back as any class they are, nullptr once destroyed.
    auto probe = std::make_unique<TProbe>("x", Log);
    const QVariant v = ObjectToVariant(probe.get());
    EXPECT_EQ(VariantToObject<TProbe>(v), probe.get());
    EXPECT_EQ(VariantToObject<QObject>(v), probe.get());
    EXPECT_EQ(VariantToObject<TMessageBus>(v), nullptr);
    EXPECT_EQ(VariantToObject<TNode>(v), nullptr);
    probe.reset();
    EXPECT_EQ(VariantToObject<TProbe>(v), nullptr);

    // Other objects: by their exact type.
    TNode node;
    const QVariant n = ObjectToVariant(&node);
    EXPECT_EQ(VariantToObject<TNode>(n), &node);
    EXPECT_EQ(VariantToObject<TProbe>(n), nullptr);
    EXPECT_EQ(VariantToObject<int>(n), nullptr);

    // Shared objects: the payload holds a reference of its own.
    auto shared = std::make_shared<TNode>();
    shared->Tag = 5;
    std::weak_ptr<TNode> watch = shared;
    QVariant s = ObjectToVariant(shared);
    shared.reset();
    ASSERT_NE(VariantToObject<TNode>(s), nullptr);
    EXPECT_EQ(VariantToShared<TNode>(s)->Tag, 5);
    EXPECT_EQ(VariantToShared<TProbe>(n), nullptr);
    s = QVariant();
    EXPECT_TRUE(watch.expired());

    // Never from numbers, text or Null.
    for (const QVariant& other : {QVariant(qlonglong(quintptr(&node))), QVariant("x"), QVariant()})
        EXPECT_EQ(VariantToObject<TNode>(other), nullptr);
    EXPECT_FALSE(ObjectToVariant(static_cast<TNode*>(nullptr)).isValid());
}

// CreateOutputValue stores the default as it is at creation. The subscriber takes the shared
// IOutputValue from element 1 of the payload list and sets it, and the publisher reads the answer
// after Publish returns.
TEST_F(MessageBusTest, OutputValueCarriesAnAnswerBack)
{
    EXPECT_FALSE(Bus.CreateOutputValue()->GetValue().isValid());
    QVariant def("default");
    std::shared_ptr<IOutputValue> out = Bus.CreateOutputValue(def);
    def = "changed";
    EXPECT_EQ(out->GetValue(), QVariant("default"));

    P.OnA = [&] { VariantToShared<IOutputValue>(P.LastData.toList().at(1))->SetValue(7); };
    Bus.Subscribe("ask", MakeEvent(&P, &TProbe::A));
    Bus.Publish("ask", {QVariant("question"), ObjectToVariant(out)});
    EXPECT_EQ(out->GetValue(), QVariant(7));
}

// An empty event or a null client raises EAssertionFailed and leaves no subject behind.
TEST_F(MessageBusTest, SubscribingNothingIsAnError)
{
    EXPECT_THROW(Bus.Subscribe("s", TMessageBusClientEvent()), EAssertionFailed);
    EXPECT_THROW(Bus.Subscribe(QStringList{"s"}, std::shared_ptr<IMessageBusClient>()), EAssertionFailed);
    EXPECT_EQ(Bus.Events().Count(), 0);
}
