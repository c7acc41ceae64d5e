// vocoder's file handling in-process: the pieces under the command line that
// open, write and put files in place.
#include "errors.h"
#include "pendingoutput.h"
#include "soundfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vocoder::cli;

class TestVocoderFiles : public QObject {
    Q_OBJECT

private slots:
    void replacedStreamIsWrittenOutWhole();
    void failedOutputLeavesNoDescriptorOpen();
};

namespace {

int openDescriptors()
{
    int open = 0;
    for (int descriptor = 0; descriptor < 1024; ++descriptor)
        open += fcntl(descriptor, F_GETFD) != -1 ? 1 : 0;
    return open;
}

// Only one more descriptor can be opened while it lives.
class OneDescriptorLeft {
public:
    OneDescriptorLeft()
    {
        getrlimit(RLIMIT_NOFILE, &original_);
        const int lowestFree = dup(STDIN_FILENO);
        close(lowestFree);
        rlimit limit = original_;
        limit.rlim_cur = rlim_t(lowestFree) + 1;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OneDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &original_); }
    OneDescriptorLeft(const OneDescriptorLeft&) = delete;
    OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

private:
    rlimit original_ {};
};

} // namespace

// A stream with buffered text, replaced by another: the text reaches the file
// whole, as the stream is closed before its buffer goes.
void TestVocoderFiles::replacedStreamIsWrittenOutWhole()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.filePath("text"));
    constexpr std::size_t kBufferBytes = 64 * 1024;
    BufferedStream stream(std::make_unique<char[]>(kBufferBytes), std::fopen(path.constData(), "wb"));
    QVERIFY(stream.stream);
    std::setvbuf(stream.stream.get(), stream.buffer.get(), _IOFBF, kBufferBytes);
    const QByteArray text = QByteArray("buffered, not yet written out; ").repeated(100);
    QCOMPARE(std::fwrite(text.constData(), 1, std::size_t(text.size()), stream.stream.get()),
        std::size_t(text.size()));

    stream = BufferedStream();

    QFile file(folder.filePath("text"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
}

// The output's folder is open by the time the temporary file cannot be made;
// vocoder runs whole jobs in one process (in the fuzzer), so the folder must
// be closed again.
void TestVocoderFiles::failedOutputLeavesNoDescriptorOpen()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string output = QFile::encodeName(folder.filePath("out.wav")).toStdString();
    const int before = openDescriptors();

    QString message;
    {
        const OneDescriptorLeft limit;
        try {
            PendingOutput pending(output);
        } catch (const std::exception& error) {
            message = error.what();
        }
    }

    QVERIFY2(message.contains("Too many open files"), qPrintable(message));
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestVocoderFiles)
#include "test_vocoderfiles.moc"
