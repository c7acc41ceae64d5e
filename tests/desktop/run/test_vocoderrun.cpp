// A run's reading of what vocoder reports and of how it ended: with a
// stand-in process the test drives line by line, in a real working folder,
// and with the real vocoder where what it leaves on disk decides.

#include "common/outputtemporary.h"
#include "desktop/platform/processstarter.h"
#include "desktop/run/runtable.h"
#include "desktop/run/vocodercommand.h"
#include "desktop/run/vocoderrun.h"
#include "tests/support/recorders.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"
#include "tests/support/workingfolder.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Past the largest process number Linux gives, so that no process on this
// machine is taken for the stand-in.
constexpr qint64 kStandInPid = 4194304;

// Starts stand-in processes; onStart runs as the process starts, for a
// vocoder that is done before the start has even returned.
class FastStarter : public RecordingProcessStarter {
public:
    // onStart runs before the start is recorded, so a file it writes already exists when
    // startVocoder gets the process back.
    ProcessStart start(
        const QString& program, const QStringList& arguments, const QStringList& environment) override
    {
        if (onStart)
            onStart();
        ProcessStart started = RecordingProcessStarter::start(program, arguments, environment);
        // Sets the number of the process just recorded to kStandInPid. The run then names its own
        // temporary after that number, which endDecidesTheState computes with outputTemporaryName.
        this->started.back()->number = kStandInPid;
        return started;
    }
    // Empty unless a test sets it, in which case start only records.
    std::function<void()> onStart;
};

// Every run here writes to out.wav in the working folder.
const ParameterSet kParameters { "voice.wav", "pad.wav", "out.wav", "512", "256", "16" };

// What the runs window shows in the run's Result column.
QString resultShown(const RunTable& table)
{
    // Reads row 0, since each test adds a single run to its table.
    return table.data(table.index(0, RunTable::ResultColumn), Qt::DisplayRole).toString();
}

QString signalEnd(int signal)
{
    // strsignal gives the system's name for the signal, so the expected text follows the
    // platform's wording.
    return QString("vocoder was ended by signal %1 (%2).").arg(signal).arg(strsignal(signal));
}

const QString kAnotherFile = QStringLiteral("out.wav now holds a file that this run did not write.");

} // namespace

class TestVocoderRun : public QObject {
    Q_OBJECT

private slots:
    void progressLinesMoveTheBarAndStayOutOfWhatWasPrinted();
    void endDecidesTheState_data();
    void endDecidesTheState();
    void stopAsksVocoderToEndOnlyWhileItRuns();
    void whatWasPrintedIsKeptWithinBounds_data();
    void whatWasPrintedIsKeptWithinBounds();
    void anotherFileUnderTheNameIsNotTheRealVocodersOutput_data();
    void anotherFileUnderTheNameIsNotTheRealVocodersOutput();
};

void TestVocoderRun::progressLinesMoveTheBarAndStayOutOfWhatWasPrinted()
{
    WorkingFolder folder;
    FastStarter starter;
    VocoderStart start = startVocoder(kParameters, starter);
    QVERIFY(start.run);
    // The run asks vocoder, through its environment, to report progress as lines.
    QCOMPARE(starter.requests.at(0).environment, QStringList { "VOCODER_PROGRESS=lines" });
    ScriptedProcess& vocoder = *starter.started.at(0);
    QSignalSpy changed(start.run.get(), &VocoderRun::changed);

    vocoder.print("progress 0");
    vocoder.print("progress 7");
    vocoder.print("progress 7");
    QCOMPARE(start.run->percent(), 7);
    // Three progress lines give only one changed signal. The first 0 and the repeated 7 move
    // nothing, which shows the signal comes only when the percent moves.
    QCOMPARE(changed.count(), 1);
    for (const char* line :
        { "progress 101", "progress -1", "progress 7.5", "progressive rock", "wrote 7.020 x 2" })
        vocoder.print(line);
    // Numbers outside 0..100, fractions, a word that only starts with "progress" and a wrote line
    // with a non-numeric rate are all ignored for progress.
    QCOMPARE(start.run->percent(), 7);
    vocoder.print("vocoder: warning: 3 of 600 samples were past full scale and were clipped");
    vocoder.print("wrote 7.020 44100 2");
    // out.wav is written before the exit, so the run finds an output.
    folder.write("out.wav", "RIFF");
    vocoder.exit(0);

    QCOMPARE(start.run->state(), VocoderRun::State::Finished);
    QCOMPARE(start.run->percent(), 100);
    // Every line that is not a valid progress line is kept in order, the valid wrote line among
    // them.
    QCOMPARE(start.run->printed(),
        QStringList({ "progress 101", "progress -1", "progress 7.5", "progressive rock", "wrote 7.020 x 2",
            "vocoder: warning: 3 of 600 samples were past full scale and were clipped",
            "wrote 7.020 44100 2" }));
    QVERIFY(start.run->written());
    // The wrote line gives the length in seconds, the sample rate and the channel count.
    QCOMPARE(start.run->written()->seconds, 7.02);
    QCOMPARE(start.run->written()->sampleRate, 44100);
    QCOMPARE(start.run->written()->channels, 2);
}

// How the output appears while the run goes on.
enum class Writing {
    // Whatever out.wav was before, if anything, stays as it was.
    Nothing,
    WhileStarting, // a new file, before the start has even returned
    NewFile, // a new file under the name
    RenamedOver, // its own temporary renamed over the earlier output, as vocoder does
    RenamedWithinTick, // the same, on a file system whose time stamps show no change
    OtherRenamedOver, // while its own is unfinished, another's file renamed over the name
};

void TestVocoderRun::endDecidesTheState_data()
{
    QTest::addColumn<bool>("outputBefore");
    QTest::addColumn<Writing>("writing");
    QTest::addColumn<bool>("wroteLine");
    QTest::addColumn<bool>("stopAsked");
    QTest::addColumn<int>("exitStatus"); // -1: how it ended is unknown
    QTest::addColumn<int>("signal"); // 0: it exited
    QTest::addColumn<VocoderRun::State>("state");
    QTest::addColumn<QString>("result"); // as the runs window shows it, or its start

    using S = VocoderRun::State;
    using W = Writing;
    // A new out.wav and a clean exit finish the run; with no wrote line, the result starts with
    // "written".
    QTest::newRow("written, exit 0") << false << W::NewFile << false << false << 0 << 0 << S::Finished
                                     << "written";
    QTest::newRow("done before the start returned")
        << false << W::WhileStarting << false << false << 0 << 0 << S::Finished << "written";
    // With a wrote line, the result shows its length, rate and channels instead.
    QTest::newRow("over an earlier output")
        << true << W::RenamedOver << true << false << 0 << 0 << S::Finished << "1.00 s, 44100 Hz, stereo";
    // The temporary is given the earlier output's time stamp, so the modification time shows no
    // change, yet the run still takes the file as its own.
    QTest::newRow("over an earlier output, within its time stamp's tick")
        << true << W::RenamedWithinTick << false << false << 0 << 0 << S::Finished << "written";
    // The wrote line alone is enough to finish, even with no out.wav on disk.
    QTest::newRow("vocoder's word, the output moved away since")
        << false << W::Nothing << true << false << 0 << 0 << S::Finished << "1.00 s, 44100 Hz, stereo";
    // Once the output is in place, a kill or an end that cannot be learnt still counts as
    // Finished.
    QTest::newRow("in place, then killed before it could say so")
        << true << W::RenamedOver << false << false << 0 << SIGKILL << S::Finished << "written";
    QTest::newRow("in place, then how it ended unknown")
        << true << W::RenamedOver << false << false << -1 << 0 << S::Finished << "written";
    // A stop that comes too late leaves the run Finished and notes that it finished before it
    // could be stopped.
    QTest::newRow("asked to stop once in place")
        << true << W::RenamedOver << false << true << 0 << SIGTERM << S::Finished
        << "written; finished before it could be stopped";
    QTest::newRow("asked to stop before it was in place")
        << true << W::Nothing << false << true << 0 << SIGTERM << S::Stopped
        << "Stopped at 0 %; out.wav is as it was.";
    // An exit 0 that leaves only the earlier file, or nothing, is a failure.
    QTest::newRow("exit 0, an earlier output untouched")
        << true << W::Nothing << false << false << 0 << 0 << S::Failed
        << "vocoder ended without an error but wrote no file";
    QTest::newRow("exit 0, nothing written") << false << W::Nothing << false << false << 0 << 0 << S::Failed
                                             << "vocoder ended without an error but wrote no file";
    // vocoder's messages lose their "vocoder: " prefix and are joined by line breaks.
    QTest::newRow("exit 1 with a message") << false << W::Nothing << false << false << 1 << 0 << S::Failed
                                           << "MODULATOR 'voice.wav' cannot be read\ngive another file";
    QTest::newRow("exit 2, silent") << false << W::Nothing << false << false << 2 << 0 << S::Failed
                                    << "vocoder ended with exit status 2 and gave no reason.";
    QTest::newRow("crash") << false << W::Nothing << false << false << 0 << SIGSEGV << S::Failed
                           << signalEnd(SIGSEGV);
    QTest::newRow("how it ended unknown") << false << W::Nothing << false << false << -1 << 0 << S::Failed
                                          << "How vocoder ended could not be learnt (No child processes).";
    // Another run, or an editor that saves by rename, put its file under the
    // same name meanwhile.
    QTest::newRow("exit 1, another file under the name")
        << false << W::NewFile << false << false << 1 << 0 << S::Failed
        << "MODULATOR 'voice.wav' cannot be read\ngive another file";
    // The run's unfinished temporary is removed, and the file that now holds the name is reported
    // as not its own.
    QTest::newRow("killed, another file under the name")
        << true << W::OtherRenamedOver << false << false << 0 << SIGKILL << S::Failed
        << signalEnd(SIGKILL) + "\nIts unfinished output was removed.\n" + kAnotherFile;
    QTest::newRow("crashed, another file under the name")
        << false << W::NewFile << false << false << 0 << SIGSEGV << S::Failed
        << signalEnd(SIGSEGV) + "\n" + kAnotherFile;
    // The stop reports the last progress, 50 %, and the other file instead of "as it was".
    QTest::newRow("asked to stop, another file under the name")
        << true << W::OtherRenamedOver << false << true << 0 << SIGTERM << S::Stopped
        << "Stopped at 50 %; " + kAnotherFile;
}

void TestVocoderRun::endDecidesTheState()
{
    QFETCH(bool, outputBefore);
    QFETCH(Writing, writing);
    QFETCH(bool, wroteLine);
    QFETCH(bool, stopAsked);
    QFETCH(int, exitStatus);
    QFETCH(int, signal);
    QFETCH(VocoderRun::State, state);
    QFETCH(QString, result);

    WorkingFolder folder;
    // A day back, so a file written during the run has a newer modification time unless it is
    // back-dated on purpose.
    const QDateTime earlierTime = QDateTime::currentDateTime().addDays(-1);
    if (outputBefore) {
        QFile earlier(folder.filePath("out.wav"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier take");
        earlier.flush();
        QVERIFY(earlier.setFileTime(earlierTime, QFileDevice::FileModificationTime));
    }
    FastStarter starter;
    if (writing == Writing::WhileStarting)
        starter.onStart = [&] { folder.write("out.wav", "RIFF"); };
    VocoderStart start = startVocoder(kParameters, starter);
    QVERIFY(start.run);
    VocoderRun& run = *start.run;
    // The run goes into a table so that the Result column can be read.
    RunTable table(nullptr);
    table.add(std::move(start.run));
    QSignalSpy ended(&run, &VocoderRun::ended);
    // The stop is asked before any output appears.
    if (stopAsked)
        run.stop();

    ScriptedProcess& vocoder = *starter.started.at(0);
    // Writes name, back-dates it when time is valid, and then renames it over out.wav. A name
    // starting with ".vocoder-" gets a progress line while it still exists, before the rename.
    const auto renameOver = [&](const QString& name, const QDateTime& time) {
        QFile next(folder.filePath(name));
        QVERIFY(next.open(QIODevice::WriteOnly));
        next.write("RIFF");
        next.flush();
        if (time.isValid())
            QVERIFY(next.setFileTime(time, QFileDevice::FileModificationTime));
        next.close();
        if (name.startsWith(".vocoder-"))
            vocoder.print("progress 50");
        QVERIFY(std::rename(qPrintable(next.fileName()), qPrintable(folder.filePath("out.wav"))) == 0);
    };
    const QString ownTemporary = QString::fromStdString(outputTemporaryName(pid_t(kStandInPid), "Next01"));
    if (writing == Writing::NewFile)
        folder.write("out.wav", "RIFF");
    if (writing == Writing::RenamedOver)
        renameOver(ownTemporary, {});
    if (writing == Writing::RenamedWithinTick)
        renameOver(ownTemporary, earlierTime);
    if (writing == Writing::OtherRenamedOver) {
        // The run's own temporary stays there, unfinished, while another file takes the name; the
        // killed row expects it removed.
        folder.write(ownTemporary, "RIFF");
        vocoder.print("progress 50");
        renameOver(".editor-save", {});
    }
    if (exitStatus == 1) {
        vocoder.print("vocoder: MODULATOR 'voice.wav' cannot be read");
        vocoder.print("vocoder: give another file");
    }
    if (wroteLine)
        vocoder.print("wrote 1.000 44100 2");
    // -1 reports an end whose status could not be learnt, with the text "No child processes". A
    // signal reports its number and strsignal name, and anything else is a normal exit.
    if (exitStatus < 0)
        vocoder.end(ProcessEnd { false, 0, 0, {}, "No child processes" });
    else if (signal != 0)
        vocoder.end(ProcessEnd { true, 0, signal, strsignal(signal), {} });
    else
        vocoder.exit(exitStatus);

    // Exactly one ended signal, whatever the row.
    QCOMPARE(ended.count(), 1);
    QCOMPARE(run.state(), state);
    // finishedBeforeStop holds only when a stop was asked and the run still finished.
    QCOMPARE(run.finishedBeforeStop(), stopAsked && state == VocoderRun::State::Finished);
    QVERIFY2(resultShown(table).startsWith(result), qPrintable(resultShown(table)));
    // failure() is the shown result for a failed run and empty otherwise.
    QCOMPARE(run.failure(), state == VocoderRun::State::Failed ? resultShown(table) : QString());
}

void TestVocoderRun::stopAsksVocoderToEndOnlyWhileItRuns()
{
    WorkingFolder folder;
    FastStarter starter;
    // Both runs share starter, so started.at(0) and started.at(1) follow their start order.
    VocoderStart first = startVocoder(kParameters, starter);
    VocoderStart second = startVocoder(kParameters, starter);

    first.run->stop();
    starter.started.at(0)->print("progress 40");
    starter.started.at(0)->exit(143);
    // A stop while running asks once, the later exit counts as Stopped, and the percent stays at
    // the last reported 40.
    QCOMPARE(starter.started.at(0)->terminations, 1);
    QCOMPARE(first.run->state(), VocoderRun::State::Stopped);
    QCOMPARE(first.run->percent(), 40);

    folder.write("out.wav", "RIFF");
    starter.started.at(1)->exit(0);
    second.run->stop();
    // After the run has ended, stop asks nothing and the state stays Finished.
    QCOMPARE(starter.started.at(1)->terminations, 0);
    QCOMPARE(second.run->state(), VocoderRun::State::Finished);
}

void TestVocoderRun::whatWasPrintedIsKeptWithinBounds_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("between");
    // kept is the most lines held without dropping any.
    const int kept = 2 * PrintedLines::kKeptAtEachEnd;
    QTest::newRow("all that fit") << kept << "";
    // One line over the limit puts a marker, with the count of dropped lines, between the first
    // and last kKeptAtEachEnd.
    QTest::newRow("one more") << kept + 1 << "\u2026 1 line left out \u2026";
    QTest::newRow("a great many") << 100000 << QString("\u2026 %1 lines left out \u2026").arg(100000 - kept);
}

// The first and the last lines stay, whatever lies between.
void TestVocoderRun::whatWasPrintedIsKeptWithinBounds()
{
    QFETCH(int, lines);
    QFETCH(QString, between);
    WorkingFolder folder;
    FastStarter starter;
    VocoderStart start = startVocoder(kParameters, starter);
    for (int line = 1; line <= lines; ++line)
        starter.started.at(0)->print(QString("vocoder: line %1").arg(line));
    starter.started.at(0)->exit(1);

    const int atEachEnd = PrintedLines::kKeptAtEachEnd;
    QStringList expected;
    for (int line = 1; line <= atEachEnd; ++line)
        expected << QString("vocoder: line %1").arg(line);
    if (!between.isEmpty())
        expected << between;
    // The last block starts after the first one, so no line is repeated. With exactly kept lines,
    // both bounds are kKeptAtEachEnd + 1; with 100000, the block starts at 100000 - kKeptAtEachEnd
    // + 1.
    for (int line = std::max(atEachEnd + 1, lines - atEachEnd + 1); line <= lines; ++line)
        expected << QString("vocoder: line %1").arg(line);
    QCOMPARE(start.run->printed(), expected);
    // The failure text ends with the last line printed.
    QVERIFY(start.run->failure().endsWith(QString("line %1").arg(lines)));
}

void TestVocoderRun::anotherFileUnderTheNameIsNotTheRealVocodersOutput_data()
{
    QTest::addColumn<bool>("killed"); // otherwise stopped
    QTest::addColumn<VocoderRun::State>("state");
    QTest::addColumn<QString>("resultStart");
    QTest::newRow("killed") << true << VocoderRun::State::Failed << signalEnd(SIGKILL);
    QTest::newRow("stopped") << false << VocoderRun::State::Stopped << "Stopped at ";
}

// While the real vocoder writes, an editor saves another take under the
// output's name by rename; then the run is killed or stopped. That file is
// not the run's, whatever took its place.
void TestVocoderRun::anotherFileUnderTheNameIsNotTheRealVocodersOutput()
{
    QFETCH(bool, killed);
    QFETCH(VocoderRun::State, state);
    QFETCH(QString, resultStart);
    WorkingFolder folder;
    constexpr int kRate = 22050;
    // Five seconds of mono voice and half a second of a stereo chord, both at 22050 Hz.
    QVERIFY(writeTestSound(
        folder.filePath("long voice.wav").toStdString(), voiceLikeSamples(5 * kRate, kRate), 1, kRate));
    QVERIFY(writeTestSound(
        folder.filePath("synth.wav").toStdString(), sawtoothChordSamples(kRate / 2, kRate, 2), 2, kRate));
    folder.write("out.wav", "an earlier take");
    // Searches the real vocoder's folder, so the run writes real files.
    SystemProcessStarter processes({ QFileInfo(VOCODER_PATH).absolutePath() });
    // Hops of eight samples: a run that takes a while.
    VocoderStart start
        = startVocoder({ "long voice.wav", "synth.wav", "out.wav", "1024", "1016", "32" }, processes);
    QVERIFY2(start.run, qPrintable(start.failure));
    VocoderRun& run = *start.run;
    RunTable table(nullptr);
    table.add(std::move(start.run));
    // Waits until vocoder reports at least 1 % or ends; an early end fails the next check and
    // shows its result.
    QVERIFY(QTest::qWaitFor([&] { return run.percent() >= 1 || !run.isRunning(); }, kWaitMs));
    QVERIFY2(run.isRunning(), qPrintable(resultShown(table)));
    const QStringList unfinished
        = QDir(folder.path()).entryList({ ".vocoder-*" }, QDir::Files | QDir::Hidden);
    QCOMPARE(unfinished.size(), 1);
    // Exactly one temporary exists, and outputTemporaryOwner reads from its name the process to
    // kill.
    const std::optional<pid_t> vocoder = outputTemporaryOwner(unfinished.front().toStdString());
    QVERIFY(vocoder);

    // The file is saved under another name and renamed over out.wav while vocoder is still
    // writing.
    folder.write(".editor-save", "another take");
    QCOMPARE(
        std::rename(qPrintable(folder.filePath(".editor-save")), qPrintable(folder.filePath("out.wav"))), 0);
    if (killed)
        QCOMPARE(::kill(*vocoder, SIGKILL), 0);
    else
        run.stop();
    QVERIFY(QTest::qWaitFor([&] { return !run.isRunning(); }, kWaitMs));

    QCOMPARE(run.state(), state);
    const QString result = resultShown(table);
    // The result begins with the kill or stop text and ends with kAnotherFile.
    QVERIFY2(result.startsWith(resultStart) && result.endsWith(kAnotherFile), qPrintable(result));
    QCOMPARE(folder.read("out.wav"), QByteArray("another take"));
    // The run's temporary is gone, the editor's file keeps the name, and only the inputs and
    // out.wav remain.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList({ "long voice.wav", "out.wav", "synth.wav" }));
}

// Runs the slots under a QCoreApplication, whose event loop carries the process signals.
QTEST_GUILESS_MAIN(TestVocoderRun)
#include "test_vocoderrun.moc"
