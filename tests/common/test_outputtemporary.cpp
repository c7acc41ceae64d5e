// The temporary names vocoder writes under, and which of those files may be
// removed as left over: in-process, and between the real vocoder and a
// process that holds a temporary's lock.

#include "common/outputtemporary.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestOutputTemporary : public QObject {
    Q_OBJECT

private slots:
    void namesAreRecognised_data();
    void namesAreRecognised();
    void onlyLeftoversOfGoneProcessesAreRemoved();
    void aHeldTemporaryOutlivesARealRunInItsFolder();
    void theRealVocoderHoldsItsTemporaryWhileItWrites();
    void aNewOutputHasTheUmasksPermissions_data();
    void aNewOutputHasTheUmasksPermissions();
};

namespace {

QString nameFor(pid_t pid, const char* suffix)
{
    return QString::fromStdString(outputTemporaryName(pid, suffix));
}

// A process number that no process has now: a child's, once it has ended.
pid_t goneProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return child;
}

// A file open and locked as its writer holds it, for the life of the object.
class HeldFile {
public:
    explicit HeldFile(const QString& path)
        : descriptor_(open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        held_ = descriptor_ >= 0 && flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldFile()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return held_; }

private:
    int descriptor_;
    bool held_ = false;
};

// Whether anyone holds the file's lock; it is let go at once when taken.
bool lockIsHeld(const QString& path)
{
    const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);
    return held;
}

int openFolder(const QString& path)
{
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

constexpr int kRate = 22050;

// A voice of the given length and a synth in the folder, for the real vocoder.
bool writeSounds(const QDir& folder, int voiceFrames)
{
    return writeTestSound(
               folder.filePath("voice.wav").toStdString(), voiceLikeSamples(voiceFrames, kRate), 1, kRate)
        && writeTestSound(
            folder.filePath("synth.wav").toStdString(), sawtoothChordSamples(kRate / 2, kRate, 2), 2, kRate);
}

} // namespace

void TestOutputTemporary::namesAreRecognised_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("owner"); // 0: not a temporary of this machine

    const QString host = QString::fromStdString(thisHostTag());
    QTest::newRow("as made") << nameFor(4321, "aB3xYz") << 4321;
    QTest::newRow("largest pid digits") << nameFor(2147483647, "000000") << 2147483647;
    QTest::newRow("other machine")
        << QStringLiteral(".vocoder-4321-%1-aB3xYz").arg(host == "00000000" ? "11111111" : "00000000") << 0;
    QTest::newRow("old unnamed form") << ".vocoder-aB3xYz12" << 0;
    QTest::newRow("suffix too short") << nameFor(4321, "aB3xY") << 0;
    QTest::newRow("suffix too long") << nameFor(4321, "aB3xYzz") << 0;
    QTest::newRow("suffix with a dot") << nameFor(4321, "aB3.Yz") << 0;
    QTest::newRow("pid with leading zero") << QStringLiteral(".vocoder-04321-%1-aB3xYz").arg(host) << 0;
    QTest::newRow("pid not a number") << QStringLiteral(".vocoder-43x1-%1-aB3xYz").arg(host) << 0;
    QTest::newRow("pid past 32 bits") << QStringLiteral(".vocoder-4294967296-%1-aB3xYz").arg(host) << 0;
    QTest::newRow("no pid") << QStringLiteral(".vocoder--%1-aB3xYz").arg(host) << 0;
    QTest::newRow("upper-case host") << QStringLiteral(".vocoder-4321-%1-aB3xYz").arg(host.toUpper())
                                     << (host == host.toUpper() ? 4321 : 0);
    QTest::newRow("another program's") << QStringLiteral(".sox-4321-%1-aB3xYz").arg(host) << 0;
    QTest::newRow("something after it") << nameFor(4321, "aB3xYz") + ".wav" << 0;
    QTest::newRow("not hidden") << nameFor(4321, "aB3xYz").mid(1) << 0;
}

void TestOutputTemporary::namesAreRecognised()
{
    QFETCH(QString, name);
    QFETCH(int, owner);
    const std::optional<pid_t> found = outputTemporaryOwner(name.toStdString());
    QCOMPARE(found.value_or(0), pid_t(owner));
}

// A temporary of a process that has gone is removed; one of a live process,
// a folder or link of that name, and every other file stay.
void TestOutputTemporary::onlyLeftoversOfGoneProcessesAreRemoved()
{
    const pid_t gone = goneProcess();
    QVERIFY(gone > 0);
    QVERIFY(processIsGone(gone));
    QVERIFY(!processIsGone(getpid()));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    const QString leftOver = nameFor(gone, "Abc123");
    const QStringList kept { nameFor(getpid(), "Abc123"), QStringLiteral(".vocoder-Abc12345"),
        QStringLiteral("take.wav"), nameFor(gone, "Abc123") + QStringLiteral(".wav") };
    for (const QString& name : kept + QStringList { leftOver }) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString goneFolder = nameFor(gone, "Dir456");
    QVERIFY(folder.mkdir(goneFolder));
    const QString goneLink = nameFor(gone, "Lnk789");
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("take.wav")), folder.filePath(goneLink)));
    // Its writer lives where this machine cannot see it, and holds its lock.
    const QString held = nameFor(gone, "Held01");
    const HeldFile writer(folder.filePath(held));
    QVERIFY(writer.held());

    const int descriptor = openFolder(dir.path());
    QVERIFY(descriptor >= 0);
    QCOMPARE(removeOutputTemporaries(descriptor, processIsGone), 1);
    close(descriptor);

    QVERIFY(!folder.exists(leftOver));
    for (const QString& name : kept + QStringList { goneFolder, goneLink, held })
        QVERIFY2(folder.exists(name), qPrintable(name));
}

// Another process writes a temporary named as this machine's, under a process
// number this machine does not know (a machine of the same host name on a
// shared folder, another PID namespace), and holds its lock. A real vocoder
// run into the folder removes the leftover beside it, not that file.
void TestOutputTemporary::aHeldTemporaryOutlivesARealRunInItsFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    QVERIFY(writeSounds(folder, kRate / 2));
    const pid_t unknown = goneProcess();
    QVERIFY(processIsGone(unknown));
    const QString live = nameFor(unknown, "Live01");
    const QString leftOver = nameFor(unknown, "Left01");
    const HeldFile writer(folder.filePath(live));
    QVERIFY(writer.held());
    QFile(folder.filePath(leftOver)).open(QIODevice::WriteOnly);

    QProcess vocoder;
    vocoder.start(VOCODER_PATH,
        { "-q", folder.filePath("voice.wav"), folder.filePath("synth.wav"), "512", "256", "16",
            folder.filePath("out.wav") });
    QVERIFY(vocoder.waitForFinished(kWaitMs));
    QCOMPARE(vocoder.readAllStandardError(), QByteArray());
    QCOMPARE(vocoder.exitCode(), 0);

    QCOMPARE(folder.entryList({ ".vocoder-*" }, QDir::Files | QDir::Hidden), QStringList { live });
    QVERIFY(folder.exists("out.wav"));
}

// From its first progress line, while it writes, the real vocoder holds the
// lock on its temporary: a cleaner that takes its process for gone leaves
// the file. Once it is killed, the lock is free and the file goes.
void TestOutputTemporary::theRealVocoderHoldsItsTemporaryWhileItWrites()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    QVERIFY(writeSounds(folder, 5 * kRate));
    QProcess vocoder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VOCODER_PROGRESS", "lines");
    vocoder.setProcessEnvironment(environment);
    // Hops of eight samples: a run that takes a while.
    vocoder.start(VOCODER_PATH,
        { folder.filePath("voice.wav"), folder.filePath("synth.wav"), "1024", "1016", "32",
            folder.filePath("out.wav") });
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += vocoder.readAllStandardError();
            return said.contains("progress 0\n") || vocoder.state() == QProcess::NotRunning;
        },
        kWaitMs));
    const QStringList unfinished = folder.entryList({ ".vocoder-*" }, QDir::Files | QDir::Hidden);
    QCOMPARE(unfinished.size(), 1);
    QVERIFY2(vocoder.state() == QProcess::Running, said.constData());

    QVERIFY(lockIsHeld(folder.filePath(unfinished.front())));
    const int descriptor = openFolder(dir.path());
    QVERIFY(descriptor >= 0);
    const auto everyProcessGone = [](pid_t) { return true; };
    QCOMPARE(removeOutputTemporaries(descriptor, everyProcessGone), 0);
    QVERIFY(folder.exists(unfinished.front()));

    ::kill(pid_t(vocoder.processId()), SIGKILL);
    QVERIFY(vocoder.waitForFinished(kWaitMs));
    QCOMPARE(removeOutputTemporaries(descriptor, everyProcessGone), 1);
    close(descriptor);
    QVERIFY(!folder.exists(unfinished.front()));
}

void TestOutputTemporary::aNewOutputHasTheUmasksPermissions_data()
{
    QTest::addColumn<QString>("umask");
    QTest::addColumn<int>("permissions");
    QTest::newRow("022") << "022" << 0644;
    QTest::newRow("077") << "077" << 0600;
    QTest::newRow("002") << "002" << 0664;
}

// As any new file gets them, though vocoder never sets its umask to read it.
void TestOutputTemporary::aNewOutputHasTheUmasksPermissions()
{
    QFETCH(QString, umask);
    QFETCH(int, permissions);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    QVERIFY(writeSounds(folder, kRate / 2));

    QProcess vocoder;
    vocoder.start("sh",
        { "-c", QString("umask %1 && exec \"$0\" \"$@\"").arg(umask), VOCODER_PATH, "-q",
            folder.filePath("voice.wav"), folder.filePath("synth.wav"), "512", "256", "16",
            folder.filePath("out.wav") });
    QVERIFY(vocoder.waitForFinished(kWaitMs));
    QCOMPARE(vocoder.readAllStandardError(), QByteArray());
    QCOMPARE(vocoder.exitCode(), 0);
    struct stat status { };
    QCOMPARE(stat(QFile::encodeName(folder.filePath("out.wav")).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), permissions);
}

QTEST_GUILESS_MAIN(TestOutputTemporary)
#include "test_outputtemporary.moc"
