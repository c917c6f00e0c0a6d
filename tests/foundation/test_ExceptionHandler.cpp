/*
 * Checks how errors become text and where that text goes. ExceptionMessage turns an exception_ptr
 * into a message. A TExceptionHandlerScope installs the handler that HandleException, Guard and
 * GuardCall pass errors to; with no scope, HandleException shows a critical plain-text message
 * box. Recorder gathers the texts its handler receives so tests can compare them. Scopes nest, and
 * the innermost one receives errors until it ends.
 */
#include "DialogTestSupport.h"
#include "ExceptionHandler.h"
#include "Exceptions.h"
#include "FoundationTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The handler captures this, so the Recorder must outlive every scope holding it; each test keeps
// both in the same or an enclosing block.
struct Recorder {
    QStringList messages;
    TExceptionHandler Handler()
    {
        return [this](const QString& m) { messages << m; };
    }
};

} // namespace

// Exception yields its own message, std::exception its what() read as UTF-8, any other thrown type
// a fixed text, and a null pointer an empty string. KV_ASSERT appends the source file and line in
// parentheses, checked here only by its prefix and the file's name.
TEST(ExceptionHandler, MessageOfEachKindOfError)
{
    const struct {
        std::exception_ptr error;
        QString expected;
    } cases[] = {
        {std::make_exception_ptr(Exception("Can not expand node")), "Can not expand node"},
        {std::make_exception_ptr(std::runtime_error("caf\xc3\xa9 closed")),
         QString::fromUtf8("caf\xc3\xa9 closed")},
        {std::make_exception_ptr(42), "An unknown error occurred"},
        {nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExceptionMessage(c.error), c.expected);

    try {
        KV_ASSERT(false, QStringLiteral("Frame not found: x"));
    } catch (...) {
        const QString m = ExceptionMessage(std::current_exception());
        EXPECT_TRUE(m.startsWith("Frame not found: x (")) << m.toStdString();
        EXPECT_TRUE(m.contains("test_ExceptionHandler")) << m.toStdString();
    }
}

// Names in assertion texts come from files (servers.xml, the scheme) and may hold "%1" or "%3": they are
// shown as they are, and the file and line still follow.
TEST(ExceptionHandler, AssertionTextKeepsPlaceholdersOfItsMessage)
{
    // Texts that look like placeholders come back verbatim: Message adds " (file, line N)" and
    // AssertMessage gives the bare text.
    for (const QString message : {"The server class %1 not found", "Frame for page %3%2 not found", "%%1"}) {
        const EAssertionFailed e(message, "unit.cpp", 7);
        EXPECT_EQ(e.Message(), message + QStringLiteral(" (unit.cpp, line 7)"));
        EXPECT_EQ(e.AssertMessage(), message);
    }
}

// Guard wraps a slot so that its error goes to the scope's handler and not out through the signal;
// the unguarded third slot still runs, which shows the emission goes on. A non-checkable button
// emits checked as false, hence "unchecked".
TEST(ExceptionHandler, GuardedSlotsHandTheErrorOverAndSignalsGoOn)
{
    Recorder rec;
    TExceptionHandlerScope scope(rec.Handler());

    QPushButton button;
    int after = 0;
    // A slot taking fewer arguments than the signal, and one taking them all.
    QObject::connect(&button, &QPushButton::clicked, &button, Guard([] { throw Exception("first"); }));
    QObject::connect(&button, &QPushButton::clicked, &button, Guard([](bool checked) {
        throw std::runtime_error(checked ? "checked" : "unchecked");
    }));
    QObject::connect(&button, &QPushButton::clicked, &button, [&after] { ++after; });
    button.click();
    EXPECT_EQ(rec.messages, QStringList({"first", "unchecked"}));
    EXPECT_EQ(after, 1);

    // Errors raised inside a posted call (the event loop itself dispatches it).
    rec.messages.clear();
    QTimer::singleShot(0, &button, Guard([] { throw Exception("queued"); }));
    // Runs the zero-delay timer, so the guarded call raises with the event loop as its caller.
    QApplication::processEvents();
    EXPECT_EQ(rec.messages, QStringList({"queued"}));

    // GuardCall inside an event override or any other body.
    GuardCall([] { throw Exception("body"); });
    EXPECT_EQ(rec.messages.last(), "body");
}

TEST(ExceptionHandler, FailingHandlerDoesNotLetTheErrorOut)
{
    // The handler itself throws, and HandleException must absorb that too.
    TExceptionHandlerScope scope([](const QString&) { throw std::runtime_error("handler broke"); });
    EXPECT_NO_THROW(HandleException(std::make_exception_ptr(Exception("x"))));
}

// The inner scope receives errors while it lives; when it ends, the outer handler is back in
// place.
TEST(ExceptionHandler, ScopesNestAndRestore)
{
    Recorder outer, inner;
    {
        TExceptionHandlerScope a(outer.Handler());
        {
            TExceptionHandlerScope b(inner.Handler());
            HandleException(std::make_exception_ptr(Exception("to inner")));
        }
        HandleException(std::make_exception_ptr(Exception("to outer")));
    }
    EXPECT_EQ(inner.messages, QStringList({"to inner"}));
    EXPECT_EQ(outer.messages, QStringList({"to outer"}));
}

// With no scope the default handler opens a modal box. The zero-delay timer fires inside the box's
// own event loop, reads its text and icon, and closes it so that HandleException returns.
TEST(ExceptionHandler, DefaultShowsThePlainMessageBox)
{
    QString shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            icon = box->icon();
        }
        if (modal)
            modal->close();
    });
    HandleException(std::make_exception_ptr(Exception("Connection refused")));
    EXPECT_EQ(shown, "Connection refused");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

// An error's text comes from a server or a file as often as not.
TEST(ExceptionHandler, TheDefaultBoxShowsTheTextAsItStands)
{
    // The same texts as the Dialogs test, now through the default handler: shown unchanged and in
    // plain-text format.
    for (const QString& message : MarkedMessages) {
        SCOPED_TRACE(message.toStdString());
        const TShownMessageBox shown =
            ShownMessageBox([&] { HandleException(std::make_exception_ptr(Exception(message))); });
        EXPECT_EQ(shown.Text, message);
        EXPECT_EQ(shown.Format, Qt::PlainText);
    }
}
