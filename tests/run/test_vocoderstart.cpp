/*
 * Tests SystemProcessStarter and startVocoder with real processes. A shell script named vocoder
 * records its working folder and each argument it receives in arguments.txt. The tests read that
 * file back, check that the given folders are searched before PATH, check the message for a
 * program that cannot be found, and check that no ended child is left unreaped. The script needs
 * /bin/sh, and the zombie count reads /proc.
 */
#include "processstarter.h"
#include "vocodercommand.h"
#include "workingfolder.h"

#include <QtTest>

namespace {

// A stand-in vocoder that writes its working folder and each argument, one per
// line, into a file beside itself.
void writeRecordingStub(const QString& folder)
{
    const QString stub = QDir(folder).filePath("vocoder");
    QFile file(stub);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Each argument is printed in brackets so empty and space-padded arguments stay visible, for
    // example "[]" and "[ 64]". The output goes to a .tmp file first and is moved into place, so
    // arguments.txt only appears once it is complete.
    file.write("#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/arguments.txt\"\n"
               "pwd > \"$out.tmp\"\n"
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
               "mv \"$out.tmp\" \"$out\"\n");
    file.close();
    // The owner's execute bit must be set, or the script could not be started as a program.
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

// Waits a few seconds at most for the stand-in to finish.
QStringList waitForRecordedLines(const QString& folder)
{
    const QString path = QDir(folder).filePath("arguments.txt");
    QFile file(path);
    // Polls for up to 10000 ms. A file that never appears, or cannot be opened, yields an empty
    // list, which then fails the comparison in the caller.
    if (!QTest::qWaitFor([&] { return file.exists(); }, 10000) || !file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Children of this process that have ended but were never reaped.
int zombieChildren()
{
    int zombies = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        const QString line = QString::fromUtf8(stat.readAll());
        // Skipping ") " leaves the state first and the parent pid second; for "123 (a b) Z 456
        // ..." rest starts with "Z", "456".
        const QStringList rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1] == self)
            ++zombies;
    }
    return zombies;
}

} // namespace

class TestVocoderStart : public QObject {
    Q_OBJECT

private slots:
    void passesSixArgumentsUnchangedInTheWorkingFolder();
    void findsTheProgramInItsFirstFoldersBeforePath();
    void reportsAProgramThatCannotBeFound();
};

void TestVocoderStart::passesSixArgumentsUnchangedInTheWorkingFolder()
{
    WorkingFolder work;
    QTemporaryDir programs;
    writeRecordingStub(programs.path());
    // The starter looks in the programs folder first, where the recording script was written.
    SystemProcessStarter starter({ programs.path() });

    // An empty text, a leading space and shell characters must each arrive as exactly one
    // unchanged argument, in the order modulator, carrier, the three numbers, then the output
    // last.
    const ParameterSet parameters { "my voice.wav", "", "out put.wav", " 64", "", "16; rm -rf x" };
    // The result is expected to compare equal to std::nullopt, meaning the start reported no
    // failure.
    QCOMPARE(startVocoder(parameters, starter), std::nullopt);

    const QStringList lines = waitForRecordedLines(programs.path());
    // The first recorded line is the working folder as printed by pwd, compared against the
    // canonical path of work.
    const QStringList expected { QDir(work.path()).canonicalPath(), "[my voice.wav]", "[]", "[ 64]", "[]",
        "[16; rm -rf x]", "[out put.wav]" };
    QCOMPARE(lines, expected);
    QCOMPARE(zombieChildren(), 0);
}

void TestVocoderStart::findsTheProgramInItsFirstFoldersBeforePath()
{
    QTemporaryDir first;
    QTemporaryDir onPath;
    writeRecordingStub(first.path());
    writeRecordingStub(onPath.path());
    const QByteArray savedPath = qgetenv("PATH");
    // onPath goes in front of the existing PATH. PATH is restored before any QCOMPARE, because a
    // failing compare returns at once and would otherwise leave PATH changed.
    qputenv("PATH", QFile::encodeName(onPath.path()) + ":" + savedPath);

    const QString found = SystemProcessStarter({ first.path() }).locate("vocoder");
    // The given folder does not exist, so the search falls back to PATH and finds the copy in
    // onPath.
    const QString fromPath = SystemProcessStarter({ QDir::tempPath() + "/no such folder" }).locate("vocoder");
    qputenv("PATH", savedPath);

    QCOMPARE(found, QDir(first.path()).filePath("vocoder"));
    QCOMPARE(fromPath, QDir(onPath.path()).filePath("vocoder"));
}

void TestVocoderStart::reportsAProgramThatCannotBeFound()
{
    QTemporaryDir empty;
    SystemProcessStarter starter({ empty.path() });
    // start yields a failure text only when the program could not be started; value_or gives "(no
    // failure)" when it did start.
    const auto failure = starter.start("no-such-program-here", {});
    // The message names the program and the first search folder, written with the platform's
    // native separators.
    QCOMPARE(failure.value_or("(no failure)"),
        QString("The program \"no-such-program-here\" was not found beside this program or on "
                "the PATH. Install it, or put it in %1.")
            .arg(QDir::toNativeSeparators(empty.path())));
}

QTEST_GUILESS_MAIN(TestVocoderStart)
#include "test_vocoderstart.moc"
