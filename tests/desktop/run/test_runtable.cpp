// The table of runs over real processes: a stand-in vocoder script started
// many times, as a musician does over a long session.

#include "desktop/platform/processstarter.h"
#include "desktop/run/runtable.h"
#include "desktop/run/vocodercommand.h"
#include "desktop/run/vocoderrun.h"
#include "tests/support/stubvocoder.h"
#include "tests/support/waiting.h"
#include "tests/support/workingfolder.h"

#include <QtTest>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run-time's count of the heap in use; GCC ships no header
// that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes the program has taken from the heap and not given back.
std::size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int openDescriptors()
{
    return int(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Lowers this program's limit of open files for as long as it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t most)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = most;
        holds_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool holds() const { return holds_; }

private:
    rlimit saved_ {};
    bool holds_ = false;
};

bool allEnded(const RunTable& table)
{
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.run(row)->isRunning())
            return false;
    return true;
}

} // namespace

class TestRunTable : public QObject {
    Q_OBJECT

private slots:
    void thousandRunsUnderALowDescriptorLimitAllFinish();
};

// Ten at a time, the ended rows kept for a hundred runs and then cleared:
// a run that has ended holds no descriptor, and what the table keeps does
// not grow from one hundred to the next.
void TestRunTable::thousandRunsUnderALowDescriptorLimitAllFinish()
{
    WorkingFolder folder;
    QTemporaryDir programs;
    QVERIFY(writeStubVocoder(programs.path()));
    SystemProcessStarter processes({ programs.path() });
    RunTable table(nullptr);
    const ParameterSet parameters { "finish", "pad.wav", "out.wav", "512", "256", "16" };

    DescriptorLimit limit(64);
    QVERIFY(limit.holds());
    const int descriptorsBefore = openDescriptors();
    std::size_t heapAfterFirstClear = 0;
    for (int hundred = 1; hundred <= 10; ++hundred) {
        for (int batch = 0; batch < 10; ++batch) {
            for (int run = 0; run < 10; ++run) {
                VocoderStart start = startVocoder(parameters, processes);
                QVERIFY2(start.run, qPrintable(start.failure));
                table.add(std::move(start.run));
            }
            QVERIFY(QTest::qWaitFor([&] { return allEnded(table); }, kWaitMs));
        }
        QCOMPARE(table.rowCount(), 100);
        for (int row = 0; row < table.rowCount(); ++row)
            QCOMPARE(table.run(row)->state(), VocoderRun::State::Finished);
        QCOMPARE(openDescriptors(), descriptorsBefore);

        table.clearEnded();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (hundred == 2)
            heapAfterFirstClear = heapInUse();
        if (hundred == 10) {
            const std::size_t heapNow = heapInUse();
            QVERIFY2(heapNow < heapAfterFirstClear + 1024 * 1024,
                qPrintable(QString("%1 bytes in use after 200 runs, %2 after 1000")
                               .arg(heapAfterFirstClear)
                               .arg(heapNow)));
        }
    }
}

QTEST_GUILESS_MAIN(TestRunTable)
#include "test_runtable.moc"
