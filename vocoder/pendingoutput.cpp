#include "vocoder/pendingoutput.h"

#include "common/outputtemporary.h"
#include "vocoder/errors.h"
#include "vocoder/soundfiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vocoder::cli {

namespace {

// What an ending signal does depends on where the temporary file stands. The
// handler may run on any of the program's threads at any moment, so the stage
// changes only by atomic steps, and a signal that comes while the file is
// being created or renamed waits for the outcome: until then, removing the
// file could remove another run's (a name that turned out to be taken) or
// lose the output (a rename that went through).
enum class Stage {
    None, // no temporary file: the signal ends the program as it would anyway
    Settling, // being created or renamed: the signal waits
    Writing, // ours and unfinished: the signal removes it and ends the program
    Ending, // a signal is removing it, and the program is about to end
    Placed, // the output now: signals are ignored and the run goes on to its end
};

std::atomic<Stage> stage { Stage::None };
std::atomic<int> waitingSignal { 0 };
static_assert(std::atomic<Stage>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
    "the signal handler may use only lock-free atomics");

// Read by the signal handler only in the Writing stage, and set before it.
int temporaryFolder = -1;
std::array<char, 64> temporaryName {};

void endBy(int signalNumber)
{
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

extern "C" void onEndingSignal(int signalNumber)
{
    const int savedErrno = errno;
    for (;;) {
        Stage seen = Stage::Writing;
        if (stage.compare_exchange_strong(seen, Stage::Ending)) {
            unlinkat(temporaryFolder, temporaryName.data(), 0);
            endBy(signalNumber);
            break;
        }
        if (seen == Stage::None) {
            endBy(signalNumber);
            break;
        }
        if (seen != Stage::Settling)
            break;
        waitingSignal.store(signalNumber);
        // The file may have settled before the signal was left waiting;
        // then the signal acts on the outcome here.
        if (stage.load() == Stage::Settling)
            break;
    }
    errno = savedErrno;
}

// Leaves the Settling stage. A signal that waited for the outcome now takes
// effect, unless the output is in place.
void settle(Stage outcome)
{
    stage.store(outcome);
    const int waiting = waitingSignal.exchange(0);
    if (waiting != 0 && outcome != Stage::Placed)
        std::raise(waiting);
}

// From the Writing stage to Settling; false when a signal is already ending
// the program, on another thread.
bool holdSignals()
{
    Stage seen = Stage::Writing;
    return stage.compare_exchange_strong(seen, Stage::Settling);
}

// A signal handler on another thread is removing the temporary file and is
// about to end the program; nothing may be done to the file meanwhile.
[[noreturn]] void waitForTheEnd()
{
    for (;;)
        pause();
}

// Every signal whose default ends the program without a core dump of use to
// anyone; SIGQUIT included, as users send it to stop a run.
constexpr std::array kEndingSignals { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM };

// Only where the signal would end the program as it stands: one ignored on
// purpose (nohup, or a run that must outlive the program that started it)
// stays ignored, and one a host process handles (a fuzzer's timer) stays
// handled. Once set, the handler stays for the life of the process.
bool endsTheProgram(int signalNumber)
{
    struct sigaction current { };
    return sigaction(signalNumber, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
        && current.sa_handler == SIG_DFL;
}

void handleEndingSignals()
{
    struct sigaction action { };
    action.sa_handler = onEndingSignal;
    // An ignored signal must not cut short the system call it lands in.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kEndingSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kEndingSignals)
        if (endsTheProgram(signalNumber))
            sigaction(signalNumber, &action, nullptr);
    // Past the file size limit (ulimit -f) a write then fails with EFBIG and
    // gets its message, instead of the program dying without a word.
    if (endsTheProgram(SIGXFSZ))
        std::signal(SIGXFSZ, SIG_IGN);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomSuffix()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[pick(device)];
    return suffix;
}

// Takes the temporary's lock, which keeps cleaners away (see
// outputtemporary.h). False when a cleaner took the file for a leftover
// first: it holds the lock or has removed the file, and another name is
// tried; waiting on its lock could hold the run, and its signals, for as long
// as a stuck network file system holds the cleaner. Where the file system has
// no such locks, the file is written unlocked.
bool lockAsOurs(int descriptor)
{
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    struct stat status { };
    return fstat(descriptor, &status) == 0 && status.st_nlink > 0;
}

// Creates the file under a fresh name, with the mode given (the umask and the
// folder's default ACL applied), and locks it; the name is kept for the signal
// handler. When a name is taken, or the file was removed before it could be
// locked, another is tried.
int createTemporary(int folder, mode_t mode)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = outputTemporaryName(getpid(), randomSuffix());
        const int descriptor = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor < 0 && errno != EEXIST)
            return descriptor;
        if (descriptor < 0)
            continue;
        if (lockAsOurs(descriptor)) {
            temporaryFolder = folder;
            std::snprintf(temporaryName.data(), temporaryName.size(), "%s", name.c_str());
            return descriptor;
        }
        close(descriptor);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

Descriptor::~Descriptor()
{
    reset();
}

void Descriptor::reset(int descriptor)
{
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = descriptor;
}

int Descriptor::release()
{
    return std::exchange(descriptor_, -1);
}

PendingOutput::PendingOutput(std::string outputPath)
    : outputPath_(std::move(outputPath))
{
    const std::string target = linkTargetOf(outputPath_);
    const std::string folderPath = folderOf(target);
    targetName_ = fileNameOf(target);
    const auto cannotCreate = [&](int error) {
        return ProcessingError(nameOf("OUTPUT", outputPath_)
            + " cannot be written: no file can be created in folder " + quotedText(folderPath) + " ("
            + systemErrorText(error) + "); choose a folder that exists and is writable");
    };

    folder_.reset(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0)
        throw cannotCreate(errno);

    // A new output gets the permissions any new file gets here: the
    // temporary is created with the usual mode, the kernel applies the umask
    // (read nowhere else, as setting it to read it would change it for every
    // thread), and the result is taken from the file.
    struct stat existing { };
    const bool replacing = fstatat(folder_.get(), targetName_.c_str(), &existing, 0) == 0;
    if (replacing) {
        if (faccessat(folder_.get(), targetName_.c_str(), W_OK, AT_EACCESS) != 0)
            throw ProcessingError(nameOf("OUTPUT", outputPath_) + " exists and may not be written ("
                + systemErrorText(errno) + "); choose another name or make the file writable");
        permissions_ = existing.st_mode & 07777;
    }

    removeOutputTemporaries(folder_.get(), processIsGone);
    stage.store(Stage::Settling);
    handleEndingSignals();
    file_.reset(createTemporary(folder_.get(), replacing ? 0600 : 0666));
    const int error = errno;
    settle(file_.get() >= 0 ? Stage::Writing : Stage::None);
    if (file_.get() < 0)
        throw cannotCreate(error);
    struct stat created { };
    if (!replacing)
        permissions_ = fstat(file_.get(), &created) == 0 ? created.st_mode & 07777 : 0600;
}

// The file is closed, and its lock let go, only once it is removed.
PendingOutput::~PendingOutput()
{
    if (committed_)
        return;
    if (!holdSignals())
        waitForTheEnd();
    unlinkat(folder_.get(), temporaryName.data(), 0);
    settle(Stage::None);
}

// The data must be on disk before the rename, so that a crash just after it
// never leaves a short file under the output's name. The file stays open, and
// so locked, until it is in place: unlocked, a cleaner could take it for a
// leftover. Once fsync has succeeded, closing has nothing left to report.
void PendingOutput::commit()
{
    if (fchmod(file_.get(), permissions_) != 0 || fsync(file_.get()) != 0)
        fail("could not be saved", errno);
    if (!holdSignals())
        waitForTheEnd();
    if (renameat(folder_.get(), temporaryName.data(), folder_.get(), targetName_.c_str()) != 0) {
        const int error = errno;
        settle(Stage::Writing);
        fail("could not be put in place", error);
    }
    committed_ = true;
    settle(Stage::Placed);
    file_.reset();
    fsync(folder_.get()); // the rename on disk too; where a folder cannot be synced, nothing is lost by that
}

void PendingOutput::fail(const std::string& what, int error) const
{
    throw ProcessingError(nameOf("OUTPUT", outputPath_) + " " + what + " (" + systemErrorText(error)
        + "); check the free space and that the folder is writable");
}

bool isSameFile(const std::string& a, const std::string& b)
{
    struct stat first { };
    struct stat second { };
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

bool isFolder(const std::string& path)
{
    struct stat status { };
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace vocoder::cli
