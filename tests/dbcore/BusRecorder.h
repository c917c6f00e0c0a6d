#pragma once
// Records what the program's bus delivers, as the main window, the tree and the SQL editors would
// receive it.

#include "DBConnectProp.h"
#include "MessageBus.h"
#include "dmProject.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <vector>

namespace kelvaro::dbtest {

// Everything published on Subjects, in order, and for each message whether the connection it carries was
// open when it was published. Without a bus (no data module in the test) it installs one of its own for
// its lifetime.
class TBusRecorder : public QObject {
public:
    explicit TBusRecorder(const QStringList& Subjects)
    {
        if (!Bus) {
            FOwnBus = std::make_unique<TMessageBus>();
            Bus = FOwnBus.get();
        }
        Bus->Subscribe(Subjects, MakeEvent(this, &TBusRecorder::Receive));
    }
    ~TBusRecorder() override
    {
        if (Bus)
            Bus->Unsubscribe(this);
        if (FOwnBus)
            Bus = nullptr;
    }
    void Receive(IMessageBus*, const QString& Subject, const QVariant& Data)
    {
        Subjects << Subject;
        Payloads << Data;
        const auto* connection = VariantToObject<TDBConnectProperties>(Data);
        OpenWhenPublished.push_back(connection && connection->Connected());
    }
    void Clear()
    {
        Subjects.clear();
        Payloads.clear();
        OpenWhenPublished.clear();
    }

    QStringList Subjects;
    QVariantList Payloads;
    std::vector<bool> OpenWhenPublished;

private:
    std::unique_ptr<TMessageBus> FOwnBus;
};

} // namespace kelvaro::dbtest
