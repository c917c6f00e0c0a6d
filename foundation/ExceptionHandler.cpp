#include "ExceptionHandler.h"

#include "AnsiText.h"
#include "Dialogs.h"
#include "Exceptions.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TExceptionHandler& InstalledHandler()
{
    static TExceptionHandler handler;
    return handler;
}

// The default: a modal message box when a GUI runs on this thread, the error stream otherwise.
void ShowMessageBox(const QString& message)
{
    if (!CanShowModalWindow()) {
        WriteToStdErr(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message, QMessageBox::Ok);
    // A server's or a file's text may hold markup: the box must not take it for HTML.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

QString ExceptionMessage(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return AnsiToWide(QByteArray(e.what()));
    } catch (...) {
        return QStringLiteral("An unknown error occurred");
    }
}

void HandleException(const std::exception_ptr& error) noexcept
{
    if (!error)
        return;
    QString message;
    try {
        message = ExceptionMessage(error);
        const TExceptionHandler& handler = InstalledHandler();
        if (handler)
            handler(message);
        else
            ShowMessageBox(message);
    } catch (...) {
        // The handler itself failed: the error must still not reach the event loop.
        WriteToStdErr(message);
    }
}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler)
{
    return std::exchange(InstalledHandler(), std::move(handler));
}

TExceptionHandlerScope::TExceptionHandlerScope(TExceptionHandler handler)
    : FPrevious(SetExceptionHandler(std::move(handler)))
{
}

TExceptionHandlerScope::~TExceptionHandlerScope()
{
    SetExceptionHandler(std::move(FPrevious));
}
