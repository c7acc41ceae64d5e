// The runs window over real vocoder processes: a stand-in vocoder script in a
// temporary folder, started by the main window's Go.

#include "desktop/presets/presetstore.h"
#include "desktop/run/runtable.h"
#include "desktop/windows/tpx.h"
#include "tests/desktop/windows/runsview.h"
#include "tests/desktop/windows/windowfixture.h"
#include "tests/support/recorders.h"
#include "tests/support/stubvocoder.h"
#include "tests/support/waiting.h"
#include "tests/support/workingfolder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

namespace {

// The hidden files in a folder: vocoder's unfinished outputs among them.
QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList({ ".*" }, QDir::Files | QDir::Hidden | QDir::System);
}

// The process that writes an unfinished output in the folder, by its name.
pid_t writerIn(const QString& folder)
{
    for (const QString& name : hiddenFiles(folder))
        if (const std::optional<pid_t> owner = outputTemporaryOwner(name.toStdString()))
            return *owner;
    return 0;
}

// Takes the URLs Qt's desktop services would open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// A vocoder that prints as fast as it can until it is released, its
// working folder is gone, or half a minute has passed.
const QByteArray kChattyVocoder
    = "end=$(($(date +%s) + 30))\n"
      "while [ ! -e release ] && [ -d \"$PWD\" ] && [ $(date +%s) -lt $end ]; do\n"
      "  yes 'vocoder: a line of chatter' | head -n 20000 >&2\n"
      "done\n";

// The style of a desktop that activates an item on a single click.
class SingleClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returned) const override
    {
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// The main window in a temporary working folder, starting the stand-in
// vocoder for real.
struct RunsFixture : RunsView {
    // With the given "tpx.cfg", when there is one.
    explicit RunsFixture(const QByteArray& presets = {})
        : RunsView(window)
    {
        writeStubVocoder(programs.path());
        if (!presets.isEmpty())
            folder.write("tpx.cfg", presets);
        window = std::make_unique<TPX>(store, platform);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    ~RunsFixture()
    {
        folder.write("release", {}); // lets every waiting stand-in end
        window->close();
    }

    // Go with the given modulator text, which picks what the stand-in does.
    void go(const QString& behaviour, const QString& output = "out.wav") const
    {
        window->setParameters({ behaviour, "pad.wav", output, "512", "256", "16" });
        click(window.get(), "Go");
    }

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

class TestRuns : public QObject {
    Q_OBJECT

private slots:
    void firstGoOpensTheWindowMinimizedAndItStaysSoOnSuccess();
    void failedRunComesToTheFrontWithItsRowSelected_data();
    void failedRunComesToTheFrontWithItsRowSelected();
    void selectedRowShowsTheCommandAndWhatVocoderPrinted();
    void stopIsReportedAsWhatHappenedOnDisk_data();
    void stopIsReportedAsWhatHappenedOnDisk();
    void runsGoOnSideBySideAndClearEndedKeepsTheRunningOnes();
    void playAndShowInFolderOpenTheOutputAndItsFolder();
    void aClickSelectsADoubleClickOrEnterPlays_data();
    void aClickSelectsADoubleClickOrEnterPlays();
    void commandKeepsTheUsersSelectionWhileTheRunGoesOn();
    void aChattyVocoderNeverHoldsTheWindows();
    void keyboardReachesEveryPartInReadingOrder();
    void deleteRemovesAnEndedRowOnly();
    void escapeClosesTheWindow();
    void failureBringsBackAClosedRunsWindow();
    void menuEntryBringsBackAClosedRunsWindow();
    void closingTheMainWindowClosesTheRunsWindow();
    void runsOutliveTessaphon_data();
    void runsOutliveTessaphon();
};

void TestRuns::firstGoOpensTheWindowMinimizedAndItStaysSoOnSuccess()
{
    RunsFixture f;
    QVERIFY(!f.runs());
    f.go("finish", "choir.out.wav");

    QWidget* runs = f.runs();
    QVERIFY(runs);
    QCOMPARE(runs->windowTitle(), QString("vocoder"));
    QVERIFY(runs->isMinimized());
    QVERIFY(!runs->isModal());
    // Who has the focus is not reported offscreen (every shown window takes
    // it there); under a window manager the main window keeps it.

    QVERIFY(f.waitForState(0, "Finished"));
    QCOMPARE(f.percent(0), 100);
    QCOMPARE(f.cell(0, RunTable::OutputColumn), QString("choir.out.wav"));
    QCOMPARE(f.cell(0, RunTable::ResultColumn), QString("7.02 s, 44100 Hz, stereo"));
    QVERIFY(!f.cell(0, RunTable::TimeColumn).isEmpty());
    QVERIFY(runs->isMinimized());
    QVERIFY(f.errors.messages.empty());

    // A second Go adds its row to the same window and leaves it minimized.
    f.go("finish", "second.wav");
    QCOMPARE(f.runs(), runs);
    QVERIFY(f.waitForState(1, "Finished"));
    QVERIFY(runs->isMinimized());
}

void TestRuns::failedRunComesToTheFrontWithItsRowSelected_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("resultHolds");

    QTest::newRow("exit 1 with a message")
        << "fail"
        << QStringList { "MODULATOR 'pad.wav' cannot be read: No such file or directory\n"
                         "check the name, or choose the file with the ... button" };
    QTest::newRow("exit 0 without the output")
        << "nofile" << QStringList { "wrote no file", "out.wav", "usage: vocoder MODULATOR" };
    QTest::newRow("crash") << "crash" << QStringList { "signal 11" };
}

void TestRuns::failedRunComesToTheFrontWithItsRowSelected()
{
    QFETCH(QString, behaviour);
    QFETCH(QStringList, resultHolds);
    RunsFixture f;
    f.go("finish", "first.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    f.go(behaviour);

    QVERIFY(f.waitForState(1, "Failed"));
    QWidget* runs = f.runs();
    QVERIFY(!runs->isMinimized());
    // The window system makes it active in a turn of the event loop to come.
    QVERIFY(QTest::qWaitForWindowActive(runs));
    QCOMPARE(f.selectedRow(), 1);
    const QString result = f.cell(1, RunTable::ResultColumn);
    for (const QString& part : resultHolds)
        QVERIFY2(result.contains(part), qPrintable(result));
    QVERIFY(!f.enabled("play"));
    QVERIFY(!f.enabled("stop"));
    QVERIFY(f.errors.messages.empty());
}

void TestRuns::selectedRowShowsTheCommandAndWhatVocoderPrinted()
{
    RunsFixture f;
    f.window->setParameters({ "finish", "warm pad.wav", "it's out.wav", "512", "256", "16" });
    click(f.window.get(), "Go");
    QVERIFY(f.waitForState(0, "Finished"));
    f.select(0);

    const QString vocoder = QDir(f.programs.path()).filePath("vocoder");
    QCOMPARE(f.details("command"),
        "cd " + f.folder.path() + " && " + vocoder + " finish 'warm pad.wav' 512 256 16 'it'\\''s out.wav'");
    QCOMPARE(f.details("printed"),
        QString("vocoder: warning: 3 of 600 samples were past full scale and were clipped\n"
                "wrote 7.020 44100 2"));
    QVERIFY(f.enabled("play"));
    QVERIFY(!f.enabled("stop"));
}

void TestRuns::stopIsReportedAsWhatHappenedOnDisk_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("percentWhenStopped");
    QTest::addColumn<QByteArray>("earlierTake");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("outputAfter");

    QTest::newRow("while it works") << "wait" << 30 << QByteArray() << "Stopped"
                                    << "Stopped at 30 %; no file was written." << QByteArray();
    QTest::newRow("while it works, over an earlier take")
        << "wait" << 30 << QByteArray("EARLIER TAKE") << "Stopped"
        << "Stopped at 30 %; slow.wav is as it was." << QByteArray("EARLIER TAKE");
    // The new file was in place before the stop could take effect: the
    // earlier take is gone, and the row must not say otherwise.
    QTest::newRow("once the new file is in place")
        << "placed" << 99 << QByteArray("EARLIER TAKE") << "Finished"
        << "written; finished before it could be stopped" << QByteArray("NEW TAKE");
}

void TestRuns::stopIsReportedAsWhatHappenedOnDisk()
{
    QFETCH(QString, behaviour);
    QFETCH(int, percentWhenStopped);
    QFETCH(QByteArray, earlierTake);
    QFETCH(QString, state);
    QFETCH(QString, result);
    QFETCH(QByteArray, outputAfter);
    RunsFixture f;
    if (!earlierTake.isEmpty())
        f.folder.write("slow.wav", earlierTake);
    f.go(behaviour, "slow.wav");
    QVERIFY(QTest::qWaitFor([&] { return f.percent(0) == percentWhenStopped; }, kWaitMs));
    QCOMPARE(f.state(0), QString("Running"));
    f.select(0);
    QVERIFY(f.enabled("stop"));
    QVERIFY(!f.enabled("play"));

    click(f.runs(), "stop");
    QVERIFY(f.waitForState(0, state));
    QCOMPARE(f.cell(0, RunTable::ResultColumn), result);
    QCOMPARE(f.folder.read("slow.wav"), outputAfter);
    QCOMPARE(hiddenFiles(f.folder.path()), QStringList());
    QVERIFY(f.runs()->isMinimized()); // stopping is no failure to show
    QVERIFY(!f.enabled("stop"));
}

void TestRuns::runsGoOnSideBySideAndClearEndedKeepsTheRunningOnes()
{
    RunsFixture f;
    f.go("wait", "a.wav");
    f.go("fail");
    f.go("wait", "b.wav");
    QVERIFY(f.waitForState(1, "Failed"));
    QCOMPARE(f.state(0), QString("Running"));
    QCOMPARE(f.state(2), QString("Running"));

    // The fields stay free to edit while both run.
    control<QLineEdit>(f.window.get(), "modulator")->setText("edited.wav");
    QTest::mouseClick(f.window->ps(1), Qt::LeftButton);

    click(f.runs(), "clearEnded");
    QCOMPARE(f.list()->model()->rowCount(), 2);
    QCOMPARE(f.cell(0, RunTable::OutputColumn), QString("a.wav"));
    QCOMPARE(f.cell(1, RunTable::OutputColumn), QString("b.wav"));

    f.folder.write("release", {});
    QVERIFY(f.waitForState(0, "Finished"));
    QVERIFY(f.waitForState(1, "Finished"));
    QCOMPARE(f.cell(0, RunTable::ResultColumn), QString("1.50 s, 22050 Hz, mono"));
    QVERIFY(QFile::exists(f.folder.filePath("a.wav")) && QFile::exists(f.folder.filePath("b.wav")));
    click(f.runs(), "clearEnded");
    QCOMPARE(f.list()->model()->rowCount(), 0);
}

void TestRuns::playAndShowInFolderOpenTheOutputAndItsFolder()
{
    RunsFixture f;
    QVERIFY(QDir(f.folder.path()).mkdir("takes"));
    f.go("finish", "takes/choir out.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    f.select(0);

    UrlRecorder urls;
    click(f.runs(), "play");
    click(f.runs(), "showInFolder");
    f.select(0); // the focus back in the list
    QTest::keyClick(f.list(), Qt::Key_Return); // Enter plays, as a double click does
    const QUrl file = QUrl::fromLocalFile(f.folder.filePath("takes/choir out.wav"));
    const QUrl folder = QUrl::fromLocalFile(f.folder.filePath("takes"));
    QCOMPARE(urls.opened, QList<QUrl>({ file, folder, file }));
}

void TestRuns::aClickSelectsADoubleClickOrEnterPlays_data()
{
    QTest::addColumn<bool>("activateOnSingleClick");
    QTest::newRow("a desktop that activates on a double click") << false;
    QTest::newRow("a desktop that activates on a single click") << true;
}

void TestRuns::aClickSelectsADoubleClickOrEnterPlays()
{
    QFETCH(bool, activateOnSingleClick);
    RunsFixture f;
    f.go("finish", "first.wav");
    f.go("finish", "second.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    QVERIFY(f.waitForState(1, "Finished"));
    if (activateOnSingleClick) {
        auto* style = new SingleClickStyle;
        style->setParent(f.list());
        f.list()->setStyle(style);
    }
    UrlRecorder urls;

    f.select(0);
    QCOMPARE(f.selectedRow(), 0);
    QCOMPARE(urls.opened, QList<QUrl>());

    const QUrl second = QUrl::fromLocalFile(f.folder.filePath("second.wav"));
    f.doubleClick(1);
    QCOMPARE(f.selectedRow(), 1);
    QCOMPARE(urls.opened, QList<QUrl>({ second }));
    QTest::keyClick(f.list(), Qt::Key_Enter);
    QCOMPARE(urls.opened, QList<QUrl>({ second, second }));
}

void TestRuns::commandKeepsTheUsersSelectionWhileTheRunGoesOn()
{
    RunsFixture f;
    f.go("wait", "slow.wav");
    QVERIFY(QTest::qWaitFor([&] { return f.percent(0) == 30; }, kWaitMs));
    // The user brings the window up and selects part of the command with the
    // keys, the focus in it: a line edit without the focus gives up its
    // selection whenever its window becomes active, as every line edit does.
    QWidget* runs = f.activeRuns();
    QVERIFY(QTest::qWaitForWindowActive(runs));
    f.select(0);
    auto* command = control<QLineEdit>(runs, "command");
    QTest::mouseClick(command, Qt::LeftButton);
    QTest::keyClick(command, Qt::Key_Home);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(command, Qt::Key_Right);
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(command, Qt::Key_Right, Qt::ShiftModifier);
    const QString selected = command->selectedText();
    QCOMPARE(selected.size(), 10);

    // The row changes each second, as its time moves on; the command stays
    // as the user has it. (The time cell is worked out as it is read, so it
    // may move before the window has heard of any change.)
    QSignalSpy rowChanges(f.list()->model(), &QAbstractItemModel::dataChanged);
    QVERIFY(rowChanges.wait(kWaitMs));
    QCOMPARE(command->selectedText(), selected);
    QCOMPARE(command->selectionStart(), 3);
}

// However fast vocoder prints, the windows answer: Tessaphon reads a
// bounded amount of it in each turn of the event loop, and the runs window
// shows it a few times a second.
void TestRuns::aChattyVocoderNeverHoldsTheWindows()
{
    RunsFixture f("Robot\r\nvoice.wav\r\nsynth.wav\r\nrobot.wav\r\n1024\r\n512\r\n16\r\n"
        + QByteArray("\r\n").repeated(kFieldsPerPreset * 3));
    QVERIFY(writeStubProgram(f.programs.path(), "vocoder", kChattyVocoder));
    f.go("chatty");
    auto* printed = control<QPlainTextEdit>(f.runs(), "printed");
    QVERIFY(QTest::qWaitFor([&] { return !printed->toPlainText().isEmpty(); }, kWaitMs));

    int textsShown = 0;
    connect(printed, &QPlainTextEdit::textChanged, [&] { ++textsShown; });
    QElapsedTimer clock;
    clock.start();
    // The click comes as the window system delivers one: in a turn of the loop.
    qint64 answeredAfterMs = -1;
    QTimer::singleShot(0, f.window.get(), [&] {
        QTest::mouseClick(f.window->ps(1), Qt::LeftButton);
        answeredAfterMs = clock.elapsed();
    });
    QVERIFY(QTest::qWaitFor([&] { return answeredAfterMs >= 0; }, kWaitMs));
    QVERIFY2(answeredAfterMs < 1000, qPrintable(QString("answered after %1 ms").arg(answeredAfterMs)));
    QCOMPARE(
        f.window->parameters(), ParameterSet({ "voice.wav", "synth.wav", "robot.wav", "1024", "512", "16" }));
    QCOMPARE(f.state(0), QString("Running"));

    // The chatter goes on, shown four times a second at most (each showing
    // may change the text twice: emptied, then filled).
    QVERIFY(QTest::qWaitFor([&] { return textsShown >= 4; }, kWaitMs));
    QVERIFY2(textsShown <= 2 * (clock.elapsed() / 250 + 1),
        qPrintable(QString("%1 times in %2 ms").arg(textsShown).arg(clock.elapsed())));
}

// Tab goes down the window as it reads; the disabled Stop is passed over.
void TestRuns::keyboardReachesEveryPartInReadingOrder()
{
    RunsFixture f;
    f.go("finish");
    QVERIFY(f.waitForState(0, "Finished"));
    QWidget* runs = f.activeRuns();
    QVERIFY(QTest::qWaitForWindowActive(runs));
    QCOMPARE(QApplication::focusWidget(), f.list());

    const QStringList order { "command", "copy", "printed", "play", "showInFolder", "clearEnded", "runList" };
    for (const QString& next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), next);
    }
}

void TestRuns::deleteRemovesAnEndedRowOnly()
{
    RunsFixture f;
    f.go("finish", "first.wav");
    f.go("wait", "running.wav");
    f.go("fail", "failed.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    QVERIFY(f.waitForState(2, "Failed"));

    f.select(1);
    QTest::keyClick(f.list(), Qt::Key_Delete);
    QCOMPARE(f.list()->model()->rowCount(), 3);
    f.select(0);
    QTest::keyClick(f.list(), Qt::Key_Delete);
    QCOMPARE(f.list()->model()->rowCount(), 2);
    QCOMPARE(f.cell(0, RunTable::OutputColumn), QString("running.wav"));
    // The row that took its place is selected, so Delete can go on.
    QCOMPARE(f.selectedRow(), 0);
    f.select(1);
    QTest::keyClick(f.list(), Qt::Key_Delete);
    QCOMPARE(f.list()->model()->rowCount(), 1);
    QVERIFY(QFile::exists(f.folder.filePath("first.wav"))); // the output stays
}

void TestRuns::escapeClosesTheWindow()
{
    RunsFixture f;
    f.go("wait");
    QWidget* runs = f.activeRuns();
    QVERIFY(QTest::qWaitForWindowActive(runs));
    QTest::keyClick(control<QLineEdit>(runs, "command"), Qt::Key_Escape);
    QVERIFY(!f.runs());
    QVERIFY(f.window->isVisible());
}

// The runs outlive their window: closed by the user, it comes back, with
// the row, when one of them fails.
void TestRuns::failureBringsBackAClosedRunsWindow()
{
    RunsFixture f;
    f.go("finish");
    f.go("late");
    QVERIFY(f.waitForState(0, "Finished"));
    f.runs()->close();
    QVERIFY(!f.runs());

    f.folder.write("release", {});
    QVERIFY(f.waitForState(1, "Failed"));
    QVERIFY(!f.runs()->isMinimized());
    QCOMPARE(f.list()->model()->rowCount(), 2);
    QCOMPARE(f.selectedRow(), 1);
    QCOMPARE(f.cell(1, RunTable::ResultColumn), QString("OUTPUT cannot be written: the disk is full"));
}

// Closed while a run goes on, the window comes back from File > Show Runs
// (Ctrl+R), and the run can be stopped from it.
void TestRuns::menuEntryBringsBackAClosedRunsWindow()
{
    RunsFixture f;
    f.go("finish", "first.wav");
    f.go("wait", "slow.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    f.runs()->close();
    QVERIFY(!f.runs());

    QWidget* runs = f.activeRuns();
    QVERIFY(runs);
    QVERIFY(!runs->isMinimized());
    QCOMPARE(f.list()->model()->rowCount(), 2);
    QCOMPARE(f.activeRuns(), runs);

    f.select(1);
    click(runs, "stop");
    QVERIFY(f.waitForState(1, "Stopped"));
}

void TestRuns::closingTheMainWindowClosesTheRunsWindow()
{
    RunsFixture f;
    f.go("finish");
    QVERIFY(f.waitForState(0, "Finished"));
    f.window->close();
    QVERIFY(!f.runs());
}

void TestRuns::runsOutliveTessaphon_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::newRow("File > Exit") << "exit";
    QTest::newRow("closing the main window") << "close";
}

// Tessaphon, as a program of its own, presses Go and leaves at once; the run
// it started goes on and writes its output afterwards.
void TestRuns::runsOutliveTessaphon()
{
    QFETCH(QString, leaving);
    WorkingFolder folder;
    QTemporaryDir programs;
    QVERIFY(writeStubVocoder(programs.path()));
    folder.write("tpx.cfg", QByteArray("\r\n").repeated(kFieldsPerPreset * 4));

    QProcess tessaphon;
    tessaphon.start(QDir(QCoreApplication::applicationDirPath()).filePath("exitdriver"),
        { programs.path(), leaving, "wait", "late.wav" });
    QVERIFY2(tessaphon.waitForFinished(kWaitMs), "Tessaphon did not end");
    QCOMPARE(tessaphon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tessaphon.exitCode(), 0);

    // The run waits for its release, so Tessaphon ended without waiting for it.
    QVERIFY(QTest::qWaitFor([&] { return writerIn(folder.path()) > 0; }, kWaitMs));
    QVERIFY(!QFile::exists(folder.filePath("late.wav")));
    folder.write("release", {});
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(folder.filePath("late.wav")); }, kWaitMs));
}

QTEST_MAIN(TestRuns)
#include "test_runs.moc"
