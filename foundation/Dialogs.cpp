/*
 * ShowMessage passes the text to the installed handler, or else to a plain-text modal box. It
 * falls back to the error stream off the GUI thread or when anything throws. TShowMessageScope
 * swaps a handler in and restores the previous one on destruction.
 */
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
    // Created on first use, so it exists regardless of static initialisation order.
    static TShowMessageHandler handler;
    return handler;
}

void ShowMessageBox(const QString& message)
{
    if (!CanShowModalWindow()) {
        WriteToStdErr(message);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    // A server's or a file's text may hold markup: the box must not take it for HTML.
    box.setTextFormat(Qt::PlainText);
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
        // Whatever the handler or the box throws, the text still reaches stderr, which keeps the
        // noexcept promise.
        WriteToStdErr(message);
    }
}

bool CanShowModalWindow()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A console-only application, or a call from a worker thread, gives false.
    return app != nullptr && QThread::currentThread() == app->thread();
}

void WriteToStdErr(const QString& message) noexcept
{
    try {
        std::fputs(WideToAnsi(message).append('\n').constData(), stderr);
    } catch (...) {
        // Nothing is left to tell it with.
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
