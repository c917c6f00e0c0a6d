/*
 * Finds the program's main window and centres top-level windows over it, or over their screen when
 * there is none, and sets up the common dialog's window frame and font. TCommonDialog::showEvent
 * freezes the dialog at its current size and centres it each time the program shows it.
 */
#include "cmDialog.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QShowEvent>

// The first visible QMainWindow wins at once; the first hidden one is kept only as a fallback.
QWidget* FindMainWindow()
{
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) == nullptr)
            continue;
        if (w->isVisible())
            return w;
        if (hidden == nullptr)
            hidden = w;
    }
    return hidden;
}

void CenterOverMainWindow(QWidget* window)
{
    QWidget* over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (over == nullptr) {
        over = FindMainWindow();
        // A hidden main window is dropped here, so the window is centred on its screen rather than
        // over a frame nobody sees.
        if (over != nullptr && !over->isVisible())
            over = nullptr;
    }
    QRect area;
    if (over != nullptr)
        area = over->frameGeometry();
    else if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With no screen at all the area stays a default, invalid QRect and the window is not moved.
    if (area.isValid())
        window->move(area.center() - window->rect().center());
}

TCommonDialog::TCommonDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setFont(QFont(QStringLiteral("Tahoma"), 8));
}

void TCommonDialog::showEvent(QShowEvent* event)
{
    // Spontaneous shows, such as restoring a minimised window, neither resize nor move the dialog.
    if (!event->spontaneous()) {
        setFixedSize(size());
        CenterOverMainWindow(this);
    }
    QDialog::showEvent(event);
}
