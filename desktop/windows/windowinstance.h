#pragma once

#include <QPointer>
#include <QShortcut>
#include <QWidget>

// Every window of the program exists at most once. Showing one that is open
// brings it to the front, restored if minimized; otherwise make() builds a
// fresh one (its load step runs in its constructor). Closing a window deletes
// it, so the next showing starts afresh.
template <class Window, class Make> Window* showInstance(QPointer<Window>& instance, Make make)
{
    // A closed window waits for its deletion a moment; it no longer counts as open.
    if (instance && instance->isVisible()) {
        instance->setWindowState(instance->windowState() & ~Qt::WindowMinimized);
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    instance = make();
    if (!instance)
        return nullptr;
    instance->setAttribute(Qt::WA_DeleteOnClose);
    instance->show();
    instance->raise();
    instance->activateWindow();
    return instance;
}

// Opens the window minimized and without taking the focus, unless it is open
// already: then it stays as it is.
template <class Window, class Make> void openInstanceMinimized(QPointer<Window>& instance, Make make)
{
    if (instance && instance->isVisible())
        return;
    instance = make();
    instance->setAttribute(Qt::WA_DeleteOnClose);
    instance->setAttribute(Qt::WA_ShowWithoutActivating);
    instance->showMinimized();
}

template <class Window> void closeInstance(QPointer<Window>& instance)
{
    if (instance)
        instance->close();
}

// Escape closes the window, as it closes a dialog.
inline void closeOnEscape(QWidget* window)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}
