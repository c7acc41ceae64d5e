#include "outputtemporary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

class TestOutputTemporary : public QObject {
    Q_OBJECT

private slots:
    void namesAreRecognised_data();
    void namesAreRecognised();
    void onlyLeftoversOfGoneProcessesAreRemoved();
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

    const int descriptor
        = open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    QCOMPARE(removeOutputTemporaries(descriptor, processIsGone), 1);
    close(descriptor);

    QVERIFY(!folder.exists(leftOver));
    for (const QString& name : kept + QStringList { goneFolder, goneLink })
        QVERIFY2(folder.exists(name), qPrintable(name));
}

QTEST_GUILESS_MAIN(TestOutputTemporary)
#include "test_outputtemporary.moc"
