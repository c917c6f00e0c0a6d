#pragma once
// The application's last line of error handling. A C++ exception must never unwind through Qt's event
// dispatch (Qt is not exception safe there), so every slot, event override and bus handler that can
// throw runs its body through Guard or GuardCall, which hand the error to HandleException. By default
// HandleException shows the error's text in a plain message box; tests install their own handler to
// record the text instead.

#include <QString>
#include <concepts>
#include <exception>
#include <functional>
#include <utility>

using TExceptionHandler = std::function<void(const QString& message)>;

// The text the user sees for an error: Exception::Message(), the what() text of any other standard
// exception, or a generic text for anything else. Empty for a null pointer.
QString ExceptionMessage(const std::exception_ptr& error);

// Shows the error through the installed handler. Never throws: a handler that fails falls back to the
// standard error stream. A null pointer is ignored.
void HandleException(const std::exception_ptr& error) noexcept;

// Installs a handler (an empty one restores the message box) and returns the one it replaces.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// Installs a handler for the lifetime of the object and restores the previous one afterwards.
class TExceptionHandlerScope {
public:
    explicit TExceptionHandlerScope(TExceptionHandler handler);
    ~TExceptionHandlerScope();
    TExceptionHandlerScope(const TExceptionHandlerScope&) = delete;
    TExceptionHandlerScope& operator=(const TExceptionHandlerScope&) = delete;

private:
    TExceptionHandler FPrevious;
};

// Runs f; whatever it throws goes to HandleException.
template <typename F> void GuardCall(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// Wraps a callable for QObject::connect or a bus subscription: the wrapper takes the same arguments and
// never lets an exception out. The constraint lets Qt find how many signal arguments the callable takes.
template <typename F> struct TGuarded {
    F Fn;

    template <typename... A>
    requires std::invocable<const F&, A...>
    void operator()(A&&... args) const noexcept
    {
        GuardCall([&] { std::invoke(Fn, std::forward<A>(args)...); });
    }
};

template <typename F> TGuarded<F> Guard(F f)
{
    return TGuarded<F>{std::move(f)};
}
