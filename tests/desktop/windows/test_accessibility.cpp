// What a screen reader hears of each window: every control the keyboard
// reaches, in the order Tab reaches it, with its name and role.

#include "desktop/presets/presetstore.h"
#include "desktop/windows/tpx.h"
#include "tests/desktop/windows/runsview.h"
#include "tests/desktop/windows/windowfixture.h"
#include "tests/support/recorders.h"
#include "tests/support/stubvocoder.h"
#include "tests/support/workingfolder.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QMetaEnum>
#include <QPushButton>
#include <QtTest>

namespace {

// The enum key name, e.g. "EditableText" or "Button".
QString roleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// What the screen reader says of a control: "name [role]". On Linux a combo
// box's own name is its text; the label that names it comes through the
// labelled-by relation, and is heard in its place.
QString heard(QWidget* control)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    // A control without an accessible interface still gives a line, one that names it and fails
    // the comparison.
    if (!accessible)
        return control->objectName() + ": not accessible";
    QString name = accessible->text(QAccessible::Name);
    // If a combo box has several QLabel relations, the last one found gives the name.
    if (accessible->role() == QAccessible::ComboBox)
        for (const auto& [label, relation] : accessible->relations(QAccessible::Label))
            if (qobject_cast<QLabel*>(label->object()))
                name = label->text(QAccessible::Name);
    return name + " [" + roleName(accessible->role()) + "]";
}

bool reachedByTab(const QWidget* widget, const QWidget* window)
{
    // A control with a focus proxy passes focus to that proxy, and disabled or hidden controls are
    // skipped, so the Stop button of a finished run does not appear.
    return widget->window() == window && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()
        && widget->isEnabled() && widget->isVisibleTo(window);
}

// The controls Tab reaches, once round the window's focus chain, from the
// one that says first.
QStringList heardAlongTheFocusChain(QWidget* window, const QString& first)
{
    QStringList heardInOrder;
    QWidget* widget = window;
    // The walk starts at the window itself and follows nextInFocusChain until it comes back round.
    do {
        if (reachedByTab(widget, window))
            heardInOrder << heard(widget);
        widget = widget->nextInFocusChain();
    } while (widget != window && heardInOrder.size() < 100);
    // A missing first name gives index -1, which becomes 0 and leaves the order as walked; e.g.
    // [B, C, A] with first A rotates to [A, B, C].
    const qsizetype start = std::max<qsizetype>(heardInOrder.indexOf(first), 0);
    std::rotate(heardInOrder.begin(), heardInOrder.begin() + start, heardInOrder.end());
    return heardInOrder;
}

// The main window with a finished run, and every other window open beside it.
struct EveryWindow : RunsView {
    EveryWindow()
        : RunsView(window)
    {
        writeStubVocoder(programs.path());
        // Pre-set 1 is named Robot and holds one value per line; the blank lines fill the fields
        // of the other three pre-sets.
        folder.write("tpx.cfg",
            "Robot\r\nfinish\r\npad.wav\r\nout.wav\r\n512\r\n256\r\n16\r\n"
                + QByteArray("\r\n").repeated(kFieldsPerPreset * 3));
        folder.write("tpx.txt", "Read me.");
        window = std::make_unique<TPX>(store, platform);
        window->show();
        // Choosing pre-set 1 fills the fields, and Go then starts a run with them through the stub
        // vocoder.
        QTest::mouseClick(window->ps(1), Qt::LeftButton);
        click(window.get(), "Go");
    }
    ~EveryWindow() { window->close(); }

    void openTheOthers() const
    {
        window->findChild<QAction*>("mnu_wPS")->trigger();
        window->findChild<QAction*>("mnu_readme")->trigger();
        control<QLineEdit>(window.get(), "ChunkL")->setText("3");
        click(window.get(), "Go");
    }

    // Members are built in declaration order, so everything platform and store refer to exists
    // before them, and window, declared last, is destroyed first.
    WorkingFolder folder;
    QTemporaryDir programs;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    SystemProcessStarter processes { { programs.path() } };
    ScriptedFileChooser files;
    Platform platform { errors, beeper, processes, files };
    PresetStore store { errors };
    std::unique_ptr<TPX> window;
};

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void everyControlTabReachesSaysWhatItIs_data();
    void everyControlTabReachesSaysWhatItIs();
    void runsListReadsEachRunsProgress();
};

void TestAccessibility::everyControlTabReachesSaysWhatItIs_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("heard");

    QTest::newRow("main window") << "TPX"
                                 << QStringList { "Modulator [EditableText]",
                                        "Browse for the modulator file [Button]", "Carrier [EditableText]",
                                        "Browse for the carrier file [Button]", "Output [EditableText]",
                                        "Browse for the output file [Button]", "Chunk Length [EditableText]",
                                        "Chunk Overlap [EditableText]", "Band Count [EditableText]",
                                        "Go: start vocoder [Button]", "Pre-set 1: Robot [Button]",
                                        "Pre-set 2 [Button]", "Pre-set 3 [Button]", "Pre-set 4 [Button]" };
    // Stop is off for a finished run, and Tab passes it over.
    QTest::newRow("runs window") << "Runs"
                                 << QStringList { "Runs of vocoder [Tree]",
                                        "Command (in a terminal) [EditableText]", "Copy the command [Button]",
                                        "What vocoder printed [EditableText]", "Play the output [Button]",
                                        "Show the output in its folder [Button]",
                                        "Clear the ended runs [Button]" };
    QTest::newRow("pre-set dialog") << "Params"
                                    << QStringList { "Name [EditableText]", "Pre-set Number [ComboBox]",
                                           "Program! [Button]", "Cancel [Button]" };
    QTest::newRow("read-me window") << "readme"
                                    << QStringList { "Read-me text [EditableText]", "Close [Button]" };
    QTest::newRow("chunk length notice") << "ErrorForm" << QStringList { "Ok [Button]" };
}

void TestAccessibility::everyControlTabReachesSaysWhatItIs()
{
    QFETCH(QString, window);
    QFETCH(QStringList, heard);
    EveryWindow f;
    // The run must be finished before its row is selected, so that the runs window's controls are
    // in the state the data expects.
    QVERIFY(f.waitForState(0, "Finished"));
    f.select(0);
    f.openTheOthers();

    QWidget* shown = shownWindow(window);
    QVERIFY(shown);
    QCOMPARE(heardAlongTheFocusChain(shown, heard.front()), heard);
}

void TestAccessibility::runsListReadsEachRunsProgress()
{
    EveryWindow f;
    QVERIFY(f.waitForState(0, "Finished"));
    // The runs list, read as a table through its accessible interface.
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(f.list())->tableInterface();
    QVERIFY(table);
    QAccessibleInterface* progress = table->cellAt(0, RunTable::ProgressColumn);
    // A finished run reads as 100 percent.
    QCOMPARE(progress->text(QAccessible::Name), QString("100 %"));
    QCOMPARE(progress->role(), QAccessible::TreeItem);
    QCOMPARE(table->columnDescription(RunTable::ProgressColumn), QString("Progress"));
}

// Widgets are used, so the test needs a full QApplication.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
