// A run's reading of what vocoder reports and of how it ended, with a
// stand-in process the test drives line by line, in a real working folder.

#include "recorders.h"
#include "vocodercommand.h"
#include "vocoderrun.h"
#include "workingfolder.h"

#include <QSignalSpy>
#include <QtTest>
#include <functional>

namespace {

// Starts stand-in processes; onStart runs as the process starts, for a
// vocoder that is done before the start has even returned.
class FastStarter : public RecordingProcessStarter {
public:
    ProcessStart start(
        const QString& program, const QStringList& arguments, const QStringList& environment) override
    {
        // onStart is empty unless a test sets it; when it is set, it runs before the base class
        // starts the process.
        if (onStart)
            onStart();
        return RecordingProcessStarter::start(program, arguments, environment);
    }
    std::function<void()> onStart;
};

// Runs started with these parameters are judged by the file out.wav, which the tests write into
// the working folder themselves.
const ParameterSet kParameters { "voice.wav", "pad.wav", "out.wav", "512", "256", "16" };

} // namespace

class TestVocoderRun : public QObject {
    Q_OBJECT

private slots:
    void progressLinesMoveTheBarAndStayOutOfWhatWasPrinted();
    void endDecidesTheState_data();
    void endDecidesTheState();
    void stopAsksVocoderToEndOnlyWhileItRuns();
};

void TestVocoderRun::progressLinesMoveTheBarAndStayOutOfWhatWasPrinted()
{
    WorkingFolder folder;
    FastStarter starter;
    VocoderStart start = startVocoder(kParameters, starter);
    QVERIFY(start.run);
    // Progress reporting is requested through the environment variable VOCODER_PROGRESS=lines, not
    // through an argument.
    QCOMPARE(starter.requests.at(0).environment, QStringList { "VOCODER_PROGRESS=lines" });
    ScriptedProcess& vocoder = *starter.started.at(0);
    QSignalSpy changed(start.run.get(), &VocoderRun::changed);

    vocoder.print("progress 0");
    vocoder.print("progress 7");
    vocoder.print("progress 7");
    QCOMPARE(start.run->percent(), 7);
    // changed fired once: "progress 0" left the percent where it was, and the second "progress 7"
    // repeated the same value.
    QCOMPARE(changed.count(), 1);
    // Values above 100, negative values, fractions, words that merely begin with "progress", and
    // "wrote" lines with a rate that is not a number do not move the bar. They are kept in
    // printed(), while the accepted progress lines are not.
    for (const char* line :
        { "progress 101", "progress -1", "progress 7.5", "progressive rock", "wrote 7.020 x 2" })
        vocoder.print(line);
    QCOMPARE(start.run->percent(), 7);
    vocoder.print("vocoder: warning: 3 of 600 samples were past full scale and were clipped");
    vocoder.print("wrote 7.020 44100 2");
    // The output exists before exit 0, so the run ends Finished and the bar jumps to 100.
    folder.write("out.wav", "RIFF");
    vocoder.exit(0);

    QCOMPARE(start.run->state(), VocoderRun::State::Finished);
    QCOMPARE(start.run->percent(), 100);
    QCOMPARE(start.run->printed(),
        QStringList({ "progress 101", "progress -1", "progress 7.5", "progressive rock", "wrote 7.020 x 2",
            "vocoder: warning: 3 of 600 samples were past full scale and were clipped",
            "wrote 7.020 44100 2" }));
    // written() comes from the well-formed "wrote seconds rate channels" line; the malformed one
    // before it sets nothing.
    QVERIFY(start.run->written());
    QCOMPARE(start.run->written()->seconds, 7.02);
    QCOMPARE(start.run->written()->sampleRate, 44100);
    QCOMPARE(start.run->written()->channels, 2);
}

void TestVocoderRun::endDecidesTheState_data()
{
    QTest::addColumn<bool>("outputBefore");
    QTest::addColumn<bool>("writtenWhileStarting");
    QTest::addColumn<bool>("writtenWhileRunning");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<VocoderRun::State>("state");
    QTest::addColumn<QString>("failure");

    using S = VocoderRun::State;
    QTest::newRow("written, exit 0") << false << false << true << 0 << S::Finished << "";
    QTest::newRow("done before the start returned") << false << true << false << 0 << S::Finished << "";
    QTest::newRow("over an earlier output") << true << false << true << 0 << S::Finished << "";
    // An out.wav that already existed but was not rewritten does not count, so exit 0 still fails.
    QTest::newRow("exit 0, an earlier output untouched")
        << true << false << false << 0 << S::Failed << "vocoder ended without an error but wrote no file";
    QTest::newRow("exit 0, nothing written")
        << false << false << false << 0 << S::Failed << "vocoder ended without an error but wrote no file";
    // Printed lines lose their "vocoder: " prefix and are joined with a newline. The check only
    // tests the start of the failure text.
    QTest::newRow("exit 1 with a message") << false << false << false << 1 << S::Failed
                                           << "MODULATOR 'voice.wav' cannot be read\ngive another file";
    QTest::newRow("exit 2, silent") << false << false << false << 2 << S::Failed
                                    << "vocoder ended with exit status 2 and gave no reason.";
}

void TestVocoderRun::endDecidesTheState()
{
    QFETCH(bool, outputBefore);
    QFETCH(bool, writtenWhileStarting);
    QFETCH(bool, writtenWhileRunning);
    QFETCH(int, exitStatus);
    QFETCH(VocoderRun::State, state);
    QFETCH(QString, failure);

    WorkingFolder folder;
    if (outputBefore) {
        QFile earlier(folder.filePath("out.wav"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier take");
        earlier.flush();
        // Backdating the earlier take by a day makes it plainly older than this run. The rows
        // expect it not to count as output unless it is written again.
        QVERIFY(
            earlier.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    FastStarter starter;
    if (writtenWhileStarting)
        starter.onStart = [&] { folder.write("out.wav", "RIFF"); };
    VocoderStart start = startVocoder(kParameters, starter);
    QVERIFY(start.run);
    QSignalSpy ended(start.run.get(), &VocoderRun::ended);

    ScriptedProcess& vocoder = *starter.started.at(0);
    if (writtenWhileRunning)
        folder.write("out.wav", "RIFF");
    if (exitStatus == 1) {
        vocoder.print("vocoder: MODULATOR 'voice.wav' cannot be read");
        vocoder.print("vocoder: give another file");
    }
    vocoder.exit(exitStatus);

    // ended must fire exactly once, whichever way the run ends.
    QCOMPARE(ended.count(), 1);
    QCOMPARE(start.run->state(), state);
    if (failure.isEmpty())
        QVERIFY2(start.run->failure().isEmpty(), qPrintable(start.run->failure()));
    else
        QVERIFY2(start.run->failure().startsWith(failure), qPrintable(start.run->failure()));
}

void TestVocoderRun::stopAsksVocoderToEndOnlyWhileItRuns()
{
    WorkingFolder folder;
    FastStarter starter;
    VocoderStart first = startVocoder(kParameters, starter);
    VocoderStart second = startVocoder(kParameters, starter);

    // Stopping a running vocoder asks it to end once. Its later exit with 143 then counts as
    // Stopped, not Failed, and a progress line that arrives after stop still moves the bar to 40.
    first.run->stop();
    starter.started.at(0)->print("progress 40");
    starter.started.at(0)->exit(143);
    QCOMPARE(starter.started.at(0)->terminations, 1);
    QCOMPARE(first.run->state(), VocoderRun::State::Stopped);
    QCOMPARE(first.run->percent(), 40);

    folder.write("out.wav", "RIFF");
    starter.started.at(1)->exit(0);
    // Stop after the process has ended sends nothing, and the Finished state stays.
    second.run->stop();
    QCOMPARE(starter.started.at(1)->terminations, 0);
    QCOMPARE(second.run->state(), VocoderRun::State::Finished);
}

QTEST_GUILESS_MAIN(TestVocoderRun)
#include "test_vocoderrun.moc"
