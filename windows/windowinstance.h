#pragma once

#include <QPointer>
#include <QWidget>

// Every window of the program exists at most once. Showing one that is open
// brings it to the front; otherwise make() builds a fresh one (its load step
// runs in its constructor). Closing a window deletes it, so the next showing
// starts afresh.
template <class Window, class Make> Window* showInstance(QPointer<Window>& instance, Make make)
{
    // A closed window waits for its deletion a moment; it no longer counts as open.
    if (instance && instance->isVisible()) {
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

template <class Window> void closeInstance(QPointer<Window>& instance)
{
    if (instance)
        instance->close();
}
