#pragma once
// The plain message box: a text and an OK button, for what the program tells the user outside its own
// skinned dialog ("Connection test successful", the text of a failed query). Tests replace the box to
// record the texts instead of blocking on a modal window.

#include <QString>
#include <functional>

using TShowMessageHandler = std::function<void(const QString& message)>;

// Shows the text in a plain message box (the error stream when no GUI runs on this thread), or hands it to
// the installed handler. Never throws.
void ShowMessage(const QString& message) noexcept;

// Installs a handler (an empty one restores the message box) and returns the one it replaces.
TShowMessageHandler SetShowMessageHandler(TShowMessageHandler handler);

// Where a message box can be shown: a GUI application runs, on the calling thread.
bool CanShowModalWindow();

// The last resort for a text meant for the user: the error stream, a line of its own. Never throws.
void WriteToStdErr(const QString& message) noexcept;

// Installs a handler for the lifetime of the object and restores the previous one afterwards.
class TShowMessageScope {
public:
    explicit TShowMessageScope(TShowMessageHandler handler);
    ~TShowMessageScope();
    TShowMessageScope(const TShowMessageScope&) = delete;
    TShowMessageScope& operator=(const TShowMessageScope&) = delete;

private:
    TShowMessageHandler FPrevious;
};
