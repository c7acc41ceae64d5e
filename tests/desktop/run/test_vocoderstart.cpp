/*
 * Tests starting external programs through SystemProcessStarter and startVocoder, with small shell
 * scripts written into temporary folders standing in for the programs. The tests check the
 * arguments, working folder and session the vocoder gets, the order in which folders and PATH are
 * searched, the failure messages, how printed lines and the way a program ended reach the printed
 * and ended signals, and that ended programs leave no unreaped child or open descriptor. runScript
 * is the shared harness for single runs; zombieChildren and openDescriptors read /proc after each
 * run, and shellQuoted is checked by handing its output to a real sh.
 */
#include "desktop/platform/processstarter.h"
#include "desktop/run/vocodercommand.h"
#include "desktop/run/vocoderrun.h"
#include "tests/support/stubprogram.h"
#include "tests/support/waiting.h"
#include "tests/support/workingfolder.h"

#include <QSignalSpy>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// A stand-in vocoder that writes its working folder, whether it shares this
// program's session, its VOCODER_PROGRESS and each argument, one per line,
// into a file beside itself.
const QByteArray kRecordingStub = "out=\"$(dirname \"$0\")/arguments.txt\"\n"
                                  "pwd > \"$out.tmp\"\n"
                                  "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                                  "[ \"$sid\" = \"$TEST_SESSION\" ] && echo same-session >> \"$out.tmp\" "
                                  "|| echo own-session >> \"$out.tmp\"\n"
                                  "echo \"progress=$VOCODER_PROGRESS\" >> \"$out.tmp\"\n"
                                  "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                  "mv \"$out.tmp\" \"$out\"\n";

// Gives an empty list when the file cannot be opened, and drops empty lines, so a trailing newline
// adds no entry.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Children of this process that have ended but were never reaped.
int zombieChildren()
{
    int zombies = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    // Entries that are not processes either have no stat file to open or do not name this process
    // as their parent, so they are not counted.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        const QString line = QString::fromUtf8(stat.readAll());
        // Skipping ") " leaves the state first and the parent pid second, e.g. "123 (a b) Z 456
        // ..." gives ["Z", "456", ...].
        const QStringList rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1] == self)
            ++zombies;
    }
    return zombies;
}

int openDescriptors()
{
    // System is needed to list descriptor links to pipes and sockets; the count is only ever
    // compared with another count taken the same way.
    return int(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

struct Outcome {
    QStringList lines;
    std::optional<ProcessEnd> end;
    // Turns false for good once any line arrives after the end has been recorded.
    bool linesBeforeEnd = true;
};

// Starts the script as a program and collects what it prints until it ends
// (no end when it does not end within the wait).
Outcome runScript(const QByteArray& script)
{
    QTemporaryDir programs;
    Outcome outcome;
    if (!writeStubProgram(programs.path(), "stub", script))
        return outcome;
    ProcessStart start = SystemProcessStarter({ programs.path() }).start("stub", {}, {});
    if (!start.process)
        return outcome;
    QObject::connect(start.process.get(), &StartedProcess::printed, [&](const QString& line) {
        outcome.lines << line;
        // Once end is set, every later line keeps this false.
        outcome.linesBeforeEnd = outcome.linesBeforeEnd && !outcome.end;
    });
    QObject::connect(
        start.process.get(), &StartedProcess::ended, [&](const ProcessEnd& end) { outcome.end = end; });
    // On timeout the program is terminated and end stays empty, which the callers'
    // QVERIFY(outcome.end) reports.
    if (!QTest::qWaitFor([&] { return outcome.end.has_value(); }, kWaitMs))
        start.process->terminate();
    return outcome;
}

} // namespace

class TestVocoderStart : public QObject {
    Q_OBJECT

private slots:
    void passesSixArgumentsUnchangedInTheWorkingFolder();
    void findsTheProgramInItsFirstFoldersBeforePath();
    void reportsAProgramThatCannotBeFound();
    void reportsAProgramThatCannotBeStarted();
    void deliversEveryLineThenHowItEnded_data();
    void deliversEveryLineThenHowItEnded();
    void endedProgramLeavesNoDescriptorOpen();
    void endThatCannotBeLearntIsNoSuccess();
    void terminateEndsTheProgramAndWhatItStarted();
    void programOutlivesItsProcessObject();
    void commandIsQuotedForAShell_data();
    void commandIsQuotedForAShell();
};

void TestVocoderStart::passesSixArgumentsUnchangedInTheWorkingFolder()
{
    WorkingFolder work;
    QTemporaryDir programs;
    QVERIFY(writeStubProgram(programs.path(), "vocoder", kRecordingStub));
    qputenv("TEST_SESSION", QByteArray::number(getsid(0)));
    SystemProcessStarter starter({ programs.path() });

    // The empty strings, the leading space and the shell operators must each reach the program as
    // a single argument, unchanged.
    const ParameterSet parameters { "my voice.wav", "", "out put.wav", " 64", "", "16; rm -rf x" };
    VocoderStart start = startVocoder(parameters, starter);
    QVERIFY2(start.run, qPrintable(start.failure));
    // The stub moves its file into place only after writing it in full, so once the run has ended
    // the file is complete or absent.
    QVERIFY(QTest::qWaitFor([&] { return !start.run->isRunning(); }, kWaitMs));

    // Order traced from the parameters: modulator, carrier, chunk length, overlap, band count,
    // then the output last; "own-session" means the vocoder was given a session of its own.
    const QStringList expected { QDir(work.path()).canonicalPath(), "own-session", "progress=lines",
        "[my voice.wav]", "[]", "[ 64]", "[]", "[16; rm -rf x]", "[out put.wav]" };
    QCOMPARE(readLines(QDir(programs.path()).filePath("arguments.txt")), expected);
    // The ended vocoder must have been reaped.
    QCOMPARE(zombieChildren(), 0);
}

void TestVocoderStart::findsTheProgramInItsFirstFoldersBeforePath()
{
    QTemporaryDir first;
    QTemporaryDir onPath;
    QVERIFY(writeStubProgram(first.path(), "vocoder", kRecordingStub));
    QVERIFY(writeStubProgram(onPath.path(), "vocoder", kRecordingStub));
    const QByteArray savedPath = qgetenv("PATH");
    // PATH is prepended so this copy is the one a PATH search finds first.
    qputenv("PATH", QFile::encodeName(onPath.path()) + ":" + savedPath);

    const QString found = SystemProcessStarter({ first.path() }).locate("vocoder");
    // The only given folder does not exist, so the search falls through to PATH.
    const QString fromPath = SystemProcessStarter({ QDir::tempPath() + "/no such folder" }).locate("vocoder");
    // PATH is restored before any check, because a failing QCOMPARE returns from the test at once.
    qputenv("PATH", savedPath);

    QCOMPARE(found, QDir(first.path()).filePath("vocoder"));
    QCOMPARE(fromPath, QDir(onPath.path()).filePath("vocoder"));
}

void TestVocoderStart::reportsAProgramThatCannotBeFound()
{
    QTemporaryDir empty;
    SystemProcessStarter starter({ empty.path() });
    // An empty folder, and a name nothing on PATH holds.
    const ProcessStart start = starter.start("no-such-program-here", {}, {});
    QVERIFY(!start.process);
    QCOMPARE(start.failure,
        QString("The program \"no-such-program-here\" was not found beside this program or on "
                "the PATH. Install it, or put it in %1.")
            .arg(QDir::toNativeSeparators(empty.path())));
}

void TestVocoderStart::reportsAProgramThatCannotBeStarted()
{
    QTemporaryDir programs;
    QFile program(QDir(programs.path()).filePath("vocoder"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(QByteArray(64, '\x7f')); // executable, but no program
    program.close();
    // With the owner execute bit set, the failure comes from starting the file rather than from
    // finding it.
    QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));

    const ProcessStart start = SystemProcessStarter({ programs.path() }).start("vocoder", {}, {});
    QVERIFY(!start.process);
    QVERIFY2(start.failure.contains(program.fileName()) && start.failure.contains("could not be started"),
        qPrintable(start.failure));
    // A start that failed must leave no child behind.
    QCOMPARE(zombieChildren(), 0);
}

void TestVocoderStart::deliversEveryLineThenHowItEnded_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<int>("statusOrSignal");

    // Standard output and standard error arrive as one stream in the order written; "\r\n" is
    // stripped, and the last line is delivered even without a newline.
    QTest::newRow("both channels in order, last line unfinished")
        << QByteArray("echo one; echo two >&2; printf 'three\\r\\nfour'\n")
        << QStringList { "one", "two", "three", "four" } << false << 0;
    QTest::newRow("exit status") << QByteArray("echo 'vocoder: no such file' >&2; exit 3\n")
                                 << QStringList { "vocoder: no such file" } << false << 3;
    // The shell kills itself, so the end is a signal rather than an exit status.
    QTest::newRow("crash") << QByteArray("echo before; kill -SEGV $$\n") << QStringList { "before" } << true
                           << int(SIGSEGV);
    // About 78,000 bytes, more than a default Linux pipe holds, so the output must be read while
    // the program is still writing.
    QTest::newRow("more than a pipe holds")
        << QByteArray("i=0; while [ $i -lt 3000 ]; do echo \"progress line $i of many\"; i=$((i+1)); done\n")
        <<
        [] {
            QStringList many;
            for (int i = 0; i < 3000; ++i)
                many << QString("progress line %1 of many").arg(i);
            return many;
        }()
        << false << 0;
    // A long line keeps its first 4096 characters and gains an ellipsis; the remainder is dropped.
    const QString cut = QString(4096, 'x') + QString::fromUtf8("\u2026");
    QTest::newRow("a line too long, cut at its start")
        << QByteArray("head -c 100000 /dev/zero | tr '\\0' x; echo; echo after\n")
        << QStringList { cut, "after" } << false << 0;
    QTest::newRow("a last line too long, never ended")
        << QByteArray("head -c 100000 /dev/zero | tr '\\0' x\n") << QStringList { cut } << false << 0;
    // 4095 one-byte x's leave one byte of room, too little for the two-byte é, so the line ends
    // before it and "tc" is dropped.
    QTest::newRow("a line too long, cut between characters")
        << QByteArray("head -c 4095 /dev/zero | tr '\\0' x; printf '\\303\\251tc\\n'; echo after\n")
        << QStringList { QString(4095, 'x') + QString::fromUtf8("\u2026"), "after" } << false << 0;
}

void TestVocoderStart::deliversEveryLineThenHowItEnded()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, lines);
    QFETCH(bool, signalled);
    QFETCH(int, statusOrSignal);

    const Outcome outcome = runScript(script);
    QVERIFY(outcome.end);
    QCOMPARE(outcome.lines, lines);
    QVERIFY(outcome.linesBeforeEnd);
    QCOMPARE(outcome.end->signalled, signalled);
    // A signalled end is checked by its signal number, any other end by its exit status.
    QCOMPARE(signalled ? outcome.end->signal : outcome.end->exitStatus, statusOrSignal);
    if (signalled)
        QVERIFY(!outcome.end->signalName.isEmpty());
    QCOMPARE(zombieChildren(), 0);
}

// The pipe and the pidfd are closed at the end, not when the object goes, so
// that runs kept on a list hold none.
void TestVocoderStart::endedProgramLeavesNoDescriptorOpen()
{
    QTemporaryDir programs;
    QVERIFY(writeStubProgram(programs.path(), "stub", "echo done\n"));
    const int before = openDescriptors();
    ProcessStart start = SystemProcessStarter({ programs.path() }).start("stub", {}, {});
    QVERIFY(start.process);
    QVERIFY(openDescriptors() > before);
    QSignalSpy ended(start.process.get(), &StartedProcess::ended);
    QVERIFY(QTest::qWaitFor([&] { return ended.count() == 1; }, kWaitMs));
    // start.process is still alive here, so getting back to the count from before shows the
    // descriptors were closed when the program ended.
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(zombieChildren(), 0);
}

// With SIGCHLD ignored the system reaps children itself; the status that
// cannot then be had must not pass for an exit status of 0. The program
// waits to end until it has been started and is being followed: one that
// ended (and was reaped) before that could not be started at all.
void TestVocoderStart::endThatCannotBeLearntIsNoSuccess()
{
    QTemporaryDir folder;
    const QString go = folder.filePath("go");
    // Fires only once the event loop runs, inside runScript's wait after the start, and the file
    // it makes lets the script exit.
    QTimer::singleShot(0, [&] { QFile(go).open(QIODevice::WriteOnly); });
    // With SIGCHLD ignored the kernel reaps the child itself, so a later wait for it fails with
    // ECHILD.
    const auto previous = std::signal(SIGCHLD, SIG_IGN);
    const Outcome outcome = runScript(
        "while [ ! -e " + shellQuoted({ go }).toLocal8Bit() + " ]; do sleep 0.01; done\nexit 0\n");
    // The handler is restored before any check that could return early.
    std::signal(SIGCHLD, previous);
    QVERIFY(outcome.end);
    QVERIFY(!outcome.end->known());
    QVERIFY(!outcome.end->succeeded());
    QCOMPARE(outcome.end->unknownBecause, QString::fromLocal8Bit(std::strerror(ECHILD)));
}

void TestVocoderStart::terminateEndsTheProgramAndWhatItStarted()
{
    QTemporaryDir programs;
    const QString pidFile = QDir(programs.path()).filePath("sleeper.pid");
    QVERIFY(writeStubProgram(programs.path(), "stub",
        "sleep 60 &\necho $! > \"$(dirname \"$0\")/sleeper.pid\"\necho started\nwait\n"));
    ProcessStart start = SystemProcessStarter({ programs.path() }).start("stub", {}, {});
    QVERIFY(start.process);
    QSignalSpy printed(start.process.get(), &StartedProcess::printed);
    QSignalSpy ended(start.process.get(), &StartedProcess::ended);
    // The pid is written before "started" is echoed, so the file is complete once the line has
    // arrived.
    QVERIFY(QTest::qWaitFor([&] { return printed.count() == 1; }, kWaitMs));
    const pid_t sleeper = readLines(pidFile).value(0).toInt();
    QVERIFY(sleeper > 0);

    start.process->terminate();
    QVERIFY(QTest::qWaitFor([&] { return ended.count() == 1; }, kWaitMs));
    const auto end = ended.at(0).at(0).value<ProcessEnd>();
    QVERIFY(end.signalled);
    QCOMPARE(end.signal, int(SIGTERM));
    // The background sleep must vanish too, not only the stub that started it.
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(QString("/proc/%1").arg(sleeper)); }, kWaitMs));
}

// What happens to the runs when this program ends: the process object goes,
// the program neither dies nor is waited for.
void TestVocoderStart::programOutlivesItsProcessObject()
{
    QTemporaryDir programs;
    const QString release = QDir(programs.path()).filePath("release");
    const QString done = QDir(programs.path()).filePath("done");
    QVERIFY(writeStubProgram(programs.path(), "stub",
        "trap '' PIPE\n"
        "while [ ! -e \"$1\" ]; do sleep 0.05; done\n"
        "echo 'still here' >&2\n"
        "touch \"$2\"\n"));
    ProcessStart start = SystemProcessStarter({ programs.path() }).start("stub", { release, done }, {});
    QVERIFY(start.process);
    // The process object is destroyed while the stub is still waiting for the release file.
    start.process.reset();

    QFile(release).open(QIODevice::WriteOnly);
    // done appears only if the stub lived past the object's destruction and past its failed write.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(done); }, kWaitMs));
}

void TestVocoderStart::commandIsQuotedForAShell_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain words stay bare")
        << QStringList { "/usr/bin/vocoder", "a.wav", "512", "-3" } << "/usr/bin/vocoder a.wav 512 -3";
    QTest::newRow("space, empty, quote, dollar") << QStringList { "my voice.wav", "", "it's", "$HOME", " 64" }
                                                 << "'my voice.wav' '' 'it'\\''s' '$HOME' ' 64'";
    QTest::newRow("shell operators") << QStringList { "16; rm -rf x", "a|b", "*.wav" }
                                     << "'16; rm -rf x' 'a|b' '*.wav'";
}

// A shell given the quoted command hands the program the very same words.
void TestVocoderStart::commandIsQuotedForAShell()
{
    QFETCH(QStringList, words);
    QFETCH(QString, expected);
    const QString quoted = shellQuoted(words);
    QCOMPARE(quoted, expected);

    QProcess shell;
    // printf takes the place of the first word, the program path, and echoes each remaining word
    // in brackets, so a word that was split or expanded would show up.
    shell.start("sh", { "-c", "printf '[%s]\\n' " + shellQuoted(words.mid(1)) });
    QVERIFY(shell.waitForFinished());
    QStringList echoed;
    for (const QString& word : words.mid(1))
        echoed << "[" + word + "]";
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), echoed);
}

// No widgets are used, so no GUI application is created.
QTEST_GUILESS_MAIN(TestVocoderStart)
#include "test_vocoderstart.moc"
