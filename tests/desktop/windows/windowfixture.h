#pragma once

#include "desktop/presets/presetstore.h"
#include "desktop/windows/tpx.h"
#include "tests/support/recorders.h"
#include "tests/support/workingfolder.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QWidget>
#include <QtTest>
#include <memory>
#include <vector>

// A place drawn in twips, in pixels: the tests run at 96 dots per inch, where
// 15 twips make one pixel.
inline QRect px(int left, int top, int width, int height)
{
    return { left / 15, top / 15, width / 15, height / 15 };
}

// Where a control stands, a label's width cut back to the drawn one: a label
// whose caption is wider than drawn grows to the right (test_captions checks
// by how much), but never shrinks.
inline QRect placeUpToDrawnWidth(const QWidget* control, const QRect& drawn)
{
    QRect place = control->geometry();
    if (control->inherits("QLabel") && place.width() > drawn.width())
        place.setWidth(drawn.width());
    return place;
}

// The top-level windows now on screen with the given objectName. A window
// closed a moment ago waits for its deletion; it is let go first, so it does
// not count.
inline QList<QWidget*> shownWindows(const QString& name)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == name && window->isVisible())
            shown << window;
    return shown;
}

// The one window on screen with the given objectName, or nullptr.
inline QWidget* shownWindow(const QString& name)
{
    const QList<QWidget*> shown = shownWindows(name);
    return shown.size() == 1 ? shown.front() : nullptr;
}

// Records each message together with whether the busy pointer was up when it came.
class BusyNotingErrorReport : public RecordingErrorReport {
public:
    void show(const QString& title, const QString& text) override
    {
        const QCursor* pointer = QApplication::overrideCursor();
        busyWhenShown.push_back(pointer && pointer->shape() == Qt::WaitCursor);
        RecordingErrorReport::show(title, text);
    }
    std::vector<bool> busyWhenShown;
};

// The main window shown in a fresh temporary working folder that holds the
// given files, with recording stand-ins for the operating system. Messages go
// to the recording error report unless another one is given.
struct MainWindowFixture {
    explicit MainWindowFixture(
        const std::vector<std::pair<QString, QByteArray>>& files = {}, ErrorReport* messages = nullptr)
        : messages(messages ? *messages : errors)
    {
        for (const auto& [name, bytes] : files)
            folder.write(name, bytes);
        window = std::make_unique<TPX>(store, platform);
        window->show();
    }
    ~MainWindowFixture() { window->close(); }

    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;

    void trigger(const QString& action) const { window->findChild<QAction*>(action)->trigger(); }

    WorkingFolder folder;
    BusyNotingErrorReport errors;
    ErrorReport& messages;
    RecordingPlatform os;
    Platform platform { messages, os.beeper, os.processes, os.files };
    PresetStore store { messages };
    std::unique_ptr<TPX> window;
};

// A control of a window, looked up by objectName; the test stops when it is missing.
template <class Control> Control* control(const QWidget* window, const QString& name)
{
    auto* found = window ? window->findChild<Control*>(name) : nullptr;
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

inline void click(const QWidget* window, const QString& button)
{
    QTest::mouseClick(control<QAbstractButton>(window, button), Qt::LeftButton);
}

// The order in which focus reaches the named controls of a window, starting
// from the first of them; controls inside them and unnamed ones are passed over.
inline QStringList focusOrder(const QWidget* window, const QStringList& names)
{
    QStringList order;
    QWidget* widget = control<QWidget>(window, names.front());
    for (int steps = 0; order.size() < names.size() && steps < 1000; ++steps) {
        if (names.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    }
    return order;
}
