#include "Dialogs.h"

#include "AnsiText.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <utility>

namespace {

TShowMessageHandler& InstalledHandler()
{
    static TShowMessageHandler handler;
    return handler;
}

void ShowMessageBox(const QString& message)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        std::fputs(WideToAnsi(message).append('\n').constData(), stderr);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

} // namespace

void ShowMessage(const QString& message) noexcept
{
    try {
        const TShowMessageHandler& handler = InstalledHandler();
        if (handler)
            handler(message);
        else
            ShowMessageBox(message);
    } catch (...) {
        try {
            std::fputs(WideToAnsi(message).append('\n').constData(), stderr);
        } catch (...) {
        }
    }
}

TShowMessageHandler SetShowMessageHandler(TShowMessageHandler handler)
{
    return std::exchange(InstalledHandler(), std::move(handler));
}

TShowMessageScope::TShowMessageScope(TShowMessageHandler handler)
    : FPrevious(SetShowMessageHandler(std::move(handler)))
{
}

TShowMessageScope::~TShowMessageScope()
{
    SetShowMessageHandler(std::move(FPrevious));
}
