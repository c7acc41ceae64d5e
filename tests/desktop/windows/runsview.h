#pragma once

#include "desktop/run/runtable.h"
#include "desktop/windows/tpx.h"
#include "tests/desktop/windows/windowfixture.h"
#include "tests/support/waiting.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QtTest>
#include <memory>

// The runs window of a main window, read and driven as its user does: a row
// is selected with a click, cells are read as they are shown, and the window
// comes back with Ctrl+R.
class RunsView {
public:
    explicit RunsView(const std::unique_ptr<TPX>& main)
        : main_(main)
    { }

    QWidget* runs() const { return shownWindow("Runs"); }
    QTreeView* list() const { return control<QTreeView>(runs(), "runList"); }
    QString cell(int row, int column) const { return list()->model()->index(row, column).data().toString(); }
    QString state(int row) const { return cell(row, RunTable::StateColumn); }
    int percent(int row) const
    {
        return list()->model()->index(row, RunTable::ProgressColumn).data(RunTable::PercentRole).toInt();
    }
    bool waitForState(int row, const QString& expected, int waitMs = kWaitMs) const
    {
        return QTest::qWaitFor([&] { return runs() && state(row) == expected; }, waitMs);
    }
    int selectedRow() const
    {
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    }
    // A click on the row, as the user selects it.
    void select(int row) const
    {
        const QRect rect = list()->visualRect(list()->model()->index(row, RunTable::StateColumn));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // A double click on the row as the window system delivers one: a click,
    // then a second press that is the double click, and its release.
    void doubleClick(int row) const
    {
        const QRect rect = list()->visualRect(list()->model()->index(row, RunTable::StateColumn));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The runs window at the front with the focus, as the window manager gives it.
    QWidget* activeRuns() const
    {
        QApplication::setActiveWindow(main_.get());
        QTest::keyClick(main_.get(), Qt::Key_R, Qt::ControlModifier);
        QApplication::setActiveWindow(runs());
        return runs();
    }
    QString details(const char* name) const
    {
        if (auto* line = runs()->findChild<QLineEdit*>(name))
            return line->text();
        return control<QPlainTextEdit>(runs(), name)->toPlainText();
    }
    bool enabled(const char* button) const { return control<QWidget>(runs(), button)->isEnabled(); }

private:
    const std::unique_ptr<TPX>& main_;
};
