#pragma once
// Helpers for tests of windows on the offscreen platform: screenshots, modal windows, keys.

#include "QStringPrinter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// "screenshots" in the build folder: the nearest folder above the test program that holds CMakeCache.txt.
inline QString ScreenshotFolder()
{
    QDir dir(QCoreApplication::applicationDirPath());
    while (!dir.exists(QStringLiteral("CMakeCache.txt")))
        if (!dir.cdUp())
            return {};
    dir.mkpath(QStringLiteral("screenshots"));
    return dir.filePath(QStringLiteral("screenshots"));
}

// Writes what the widget shows to <build>/screenshots/<name>; the path, or empty on failure.
inline QString SaveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = ScreenshotFolder();
    if (folder.isEmpty())
        return {};
    const QString path = QDir(folder).filePath(name);
    return widget->grab().save(path) ? path : QString();
}

// Runs f on the active modal window once its event loop runs. f must close it; a window left open is a
// failure and is closed here, so a failing test never hangs.
inline void WhenModal(std::function<void(QWidget*)> f)
{
    QTimer::singleShot(0, [f] {
        QWidget* w = QApplication::activeModalWidget();
        f(w);
        if (w != nullptr && w->isVisible()) {
            ADD_FAILURE() << "the modal window was left open";
            w->close();
        }
    });
}

// What a message box showed: its text, and the format its label takes the text in.
struct TShownMessageBox {
    QString Text;
    Qt::TextFormat Format = Qt::AutoText;
};

// Runs Show, which is to bring up a message box, and answers what the box showed; the box is closed. No
// box coming up is a failure.
inline TShownMessageBox ShownMessageBox(const std::function<void()>& Show)
{
    auto shown = std::make_shared<TShownMessageBox>();
    WhenModal([shown](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr) {
            ADD_FAILURE() << "no message box came up";
            return;
        }
        *shown = {box->text(), box->textFormat()};
        box->close();
    });
    Show();
    QApplication::processEvents(); // the check runs also when nothing came up
    return *shown;
}

// A key press and release as the keyboard delivers it: to the window's focus widget, else to the window.
inline void PressKey(QWidget* window, int key)
{
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Keys as the keyboard sends them to the widget: for each character its key code and the text it types (a
// line end: Return, typing "\r").
inline void TypeText(QWidget* target, const QString& text)
{
    for (const QChar c : text) {
        const int key = c == u'\n' ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        const QString typed = c == u'\n' ? QStringLiteral("\r") : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        QApplication::sendEvent(target, &release);
    }
}
