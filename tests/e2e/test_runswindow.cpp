// The runs window over the real vocoder built beside the tests: what a click
// shows, a long output name, and Stop at any moment, judged by the files.

#include "common/outputtemporary.h"
#include "desktop/platform/processstarter.h"
#include "desktop/presets/presetstore.h"
#include "desktop/run/vocoderrun.h"
#include "desktop/windows/tpx.h"
#include "tests/desktop/windows/runsview.h"
#include "tests/desktop/windows/windowfixture.h"
#include "tests/support/recorders.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"
#include "tests/support/workingfolder.h"

#include <QAction>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QLabel>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kRate = 22050;
// Long enough runs to stop: hops of a few samples over five seconds.
constexpr int kLongFrames = 5 * kRate;
// The real vocoder's longer runs, under the sanitizers on a loaded machine.
constexpr int kRunWaitMs = 6 * kWaitMs;

const QByteArray kEarlierTake = "an earlier take";

QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList({ ".*" }, QDir::Files | QDir::Hidden | QDir::System);
}

// The main window over the real operating system and the real vocoder, in a
// working folder with a voice and a synth.
struct RealRuns : RunsView {
    RealRuns()
        : RunsView(window)
    {
        writeTestSound(folder.filePath("voice.wav").toStdString(), voiceLikeSamples(kRate, kRate), 1, kRate);
        writeTestSound(
            folder.filePath("synth.wav").toStdString(), sawtoothChordSamples(kRate / 2, kRate, 2), 2, kRate);
        writeTestSound(
            folder.filePath("long voice.wav").toStdString(), voiceLikeSamples(kLongFrames, kRate), 1, kRate);
        window = std::make_unique<TPX>(store, platform);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    ~RealRuns() { window->close(); }

    void go(const ParameterSet& parameters) const
    {
        window->setParameters(parameters);
        click(window.get(), "Go");
    }
    // A run of a second's voice.
    void goShort(const QString& output) const
    {
        go({ "voice.wav", "synth.wav", output, "512", "256", "16" });
    }
    // A run that takes a while: hops of eight samples.
    void goLong(const QString& output) const
    {
        go({ "long voice.wav", "synth.wav", output, "1024", "1016", "32" });
    }

    // Everything the runs window shows of the selected run, and what its
    // buttons and right-click entries allow.
    QStringList shownOfSelected() const
    {
        QStringList shown { control<QLabel>(runs(), "outputPath")->toolTip(), details("command"),
            details("printed") };
        for (const char* button : { "play", "showInFolder", "stop", "copy" })
            shown << QString("%1 %2").arg(button).arg(enabled(button));
        for (const QAction* entry : list()->actions())
            shown << QString("%1 %2").arg(entry->text()).arg(entry->isEnabled());
        return shown;
    }

    WorkingFolder folder;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    SystemProcessStarter processes;
    ScriptedFileChooser files;
    Platform platform { errors, beeper, processes, files };
    PresetStore store { errors };
    std::unique_ptr<TPX> window;
};

} // namespace

class TestRunsWindow : public QObject {
    Q_OBJECT

private slots:
    void clickOnARowShowsWhatTheKeysShow();
    void longOutputNameLeavesTheWindowAsItWas();
    void stopWhileItWorksLeavesTheEarlierTake();
    void stopAtAnyMomentIsReportedAsWhatHappenedOnDisk_data();
    void stopAtAnyMomentIsReportedAsWhatHappenedOnDisk();
    void killedRunLeavesNoUnfinishedFile_data();
    void killedRunLeavesNoUnfinishedFile();
};

void TestRunsWindow::clickOnARowShowsWhatTheKeysShow()
{
    RealRuns f;
    f.goShort("robot.out.wav");
    f.goShort("whisper.out.wav");
    f.go({ "missing.wav", "synth.wav", "failed.out.wav", "512", "256", "16" });
    QVERIFY(f.waitForState(0, "Finished"));
    QVERIFY(f.waitForState(1, "Finished"));
    QVERIFY(f.waitForState(2, "Failed"));

    for (int row = 0; row < 3; ++row) {
        // The keys reach the row from a neighbour.
        const int neighbour = row == 0 ? 1 : row - 1;
        f.select(neighbour);
        QTest::keyClick(f.list(), row > neighbour ? Qt::Key_Down : Qt::Key_Up);
        QCOMPARE(f.selectedRow(), row);
        const QStringList byKeys = f.shownOfSelected();
        QVERIFY2(byKeys.at(0).contains(f.cell(row, RunTable::OutputColumn)), qPrintable(byKeys.at(0)));

        f.select(neighbour);
        f.select(row);
        QCOMPARE(f.selectedRow(), row);
        QCOMPARE(f.shownOfSelected(), byKeys);
    }
    f.select(1);
    QVERIFY(f.enabled("play"));
    QVERIFY(f.details("printed").startsWith("wrote 1.000 22050 2"));
}

// A legal name of 240 bytes: elided in the middle where it is shown, whole
// in the tooltips and in what Copy copies; the window keeps its size.
void TestRunsWindow::longOutputNameLeavesTheWindowAsItWas()
{
    RealRuns f;
    f.goShort("short.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    QWidget* runs = f.activeRuns();
    // Brought back from minimized, it settles in a turn of the event loop.
    QVERIFY(QTest::qWaitForWindowActive(runs));
    f.select(0);
    const QSize size = runs->size();
    const QSize smallest = runs->minimumSizeHint();

    const QString name = QString(236, 'a') + ".wav";
    QCOMPARE(QFile::encodeName(name).size(), 240);
    f.goShort(name);
    QVERIFY(f.waitForState(1, "Finished"));
    f.select(1);
    QVERIFY(QFile::exists(f.folder.filePath(name)));
    QCOMPARE(runs->size(), size);
    QCOMPARE(runs->minimumSizeHint(), smallest);

    auto* outputPath = control<QLabel>(runs, "outputPath");
    QCOMPARE(outputPath->toolTip(), "Output: " + f.folder.filePath(name));
    QVERIFY(outputPath->text().contains(QString::fromUtf8("\u2026")));
    QVERIFY(outputPath->text().endsWith("aaa.wav"));
    const QModelIndex nameCell = f.list()->model()->index(1, RunTable::OutputColumn);
    QCOMPARE(nameCell.data(Qt::ToolTipRole).toString(), f.folder.filePath(name));

    click(runs, "copy");
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.endsWith(" " + name), qPrintable(copied));
    QCOMPARE(copied, f.details("command"));
}

void TestRunsWindow::stopWhileItWorksLeavesTheEarlierTake()
{
    RealRuns f;
    f.folder.write("take.wav", kEarlierTake);
    f.goLong("take.wav");
    QVERIFY(QTest::qWaitFor([&] { return f.percent(0) >= 1; }, kRunWaitMs));
    QWidget* runs = f.activeRuns();
    f.select(0);
    click(runs, "stop");

    QVERIFY(f.waitForState(0, "Stopped", kRunWaitMs));
    QVERIFY2(f.cell(0, RunTable::ResultColumn).endsWith("; take.wav is as it was."),
        qPrintable(f.cell(0, RunTable::ResultColumn)));
    QCOMPARE(f.folder.read("take.wav"), kEarlierTake);
    QCOMPARE(hiddenFiles(f.folder.path()), QStringList());
}

void TestRunsWindow::stopAtAnyMomentIsReportedAsWhatHappenedOnDisk_data()
{
    QTest::addColumn<int>("percent"); // when to stop; -1: once the new file is in place
    for (const int percent : { 0, 10, 50, 90, 99 })
        QTest::addRow("at %d %%", percent) << percent;
    QTest::newRow("the moment the new file is in place") << -1;
}

// Whenever the stop comes, the row says what the disk shows. Stopped: the
// earlier take is there unchanged. Finished: a new, complete sound is.
void TestRunsWindow::stopAtAnyMomentIsReportedAsWhatHappenedOnDisk()
{
    QFETCH(int, percent);
    RealRuns f;
    f.folder.write("take.wav", kEarlierTake);
    const std::optional<FileIdentity> earlier = fileIdentity(f.folder.filePath("take.wav"));
    f.goLong("take.wav");
    QWidget* runs = f.activeRuns();
    f.select(0);
    if (percent >= 0) {
        QVERIFY(
            QTest::qWaitFor([&] { return f.percent(0) >= percent || f.state(0) != "Running"; }, kRunWaitMs));
    } else {
        // Without a turn of the event loop, Tessaphon cannot yet have seen
        // vocoder end: the stop goes out as if the user had been that quick.
        QDeadlineTimer deadline(kRunWaitMs);
        while (fileIdentity(f.folder.filePath("take.wav")) == earlier && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QVERIFY(!deadline.hasExpired());
        QVERIFY(f.enabled("stop"));
    }
    if (f.enabled("stop"))
        click(runs, "stop");
    QVERIFY(QTest::qWaitFor([&] { return f.state(0) != "Running"; }, kRunWaitMs));

    const QString state = f.state(0);
    const QString result = f.cell(0, RunTable::ResultColumn);
    const QByteArray onDisk = f.folder.read("take.wav");
    if (state == "Stopped")
        QVERIFY2(onDisk == kEarlierTake, qPrintable(result));
    else
        QVERIFY2(state == "Finished" && onDisk.startsWith("RIFF") && onDisk.size() > 4 * kLongFrames,
            qPrintable(state + ": " + result));
    // Once its file is in place, vocoder lets no stop cut its last steps short.
    if (percent < 0)
        QCOMPARE(result, QString("5.00 s, 22050 Hz, stereo; finished before it could be stopped"));
    QCOMPARE(hiddenFiles(f.folder.path()), QStringList());
}

void TestRunsWindow::killedRunLeavesNoUnfinishedFile_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("output in the working folder") << false;
    QTest::newRow("output a symbolic link into another folder") << true;
}

// vocoder cannot clean up after a kill -9; Tessaphon, which knows the run
// and where it writes, does. Another process's unfinished output stays.
void TestRunsWindow::killedRunLeavesNoUnfinishedFile()
{
    QFETCH(bool, throughLink);
    RealRuns f;
    QTemporaryDir takes;
    const QString outputFolder = throughLink ? takes.path() : f.folder.path();
    if (throughLink)
        QVERIFY(QFile::link(QDir(takes.path()).filePath("take.wav"), f.folder.filePath("take.wav")));
    const QString othersOutput = QString::fromStdString(outputTemporaryName(getpid(), "Other1"));
    QFile(QDir(outputFolder).filePath(othersOutput)).open(QIODevice::WriteOnly);
    f.goLong("take.wav");
    QVERIFY(QTest::qWaitFor([&] { return f.percent(0) >= 1; }, kRunWaitMs));
    const QStringList unfinished = hiddenFiles(outputFolder);
    QCOMPARE(unfinished.size(), 2);
    const QString vocodersOutput = unfinished.at(unfinished.at(0) == othersOutput ? 1 : 0);
    const std::optional<pid_t> vocoder = outputTemporaryOwner(vocodersOutput.toStdString());
    QVERIFY(vocoder && *vocoder != getpid());
    QCOMPARE(::kill(*vocoder, SIGKILL), 0);

    QVERIFY(f.waitForState(0, "Failed", kRunWaitMs));
    const QString result = f.cell(0, RunTable::ResultColumn);
    QVERIFY2(result.startsWith("vocoder was ended by signal 9")
            && result.endsWith("Its unfinished output was removed."),
        qPrintable(result));
    QCOMPARE(hiddenFiles(outputFolder), QStringList { othersOutput });
    if (throughLink)
        QCOMPARE(hiddenFiles(f.folder.path()), QStringList());
}

QTEST_MAIN(TestRunsWindow)
#include "test_runswindow.moc"
