#include "pendingoutput.h"

#include "errors.h"
#include "soundfiles.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vocoder::cli {

namespace {

// Read by the signal handler, which may only make async-signal-safe calls.
int temporaryFolder = AT_FDCWD;
char temporaryName[32];

extern "C" void removeTemporaryAndStop(int signalNumber)
{
    if (temporaryName[0] != '\0')
        unlinkat(temporaryFolder, temporaryName, 0);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Every signal whose default ends the program without a core dump of use to
// anyone; SIGQUIT included, as users send it to stop a run.
constexpr std::array kEndingSignals { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM };

// Only where the signal would end the program as it stands: one ignored on
// purpose (nohup, or a run that must outlive the program that started it)
// stays ignored, and one a host process handles (a fuzzer's timer) stays
// handled.
bool endsTheProgram(int signalNumber)
{
    struct sigaction current { };
    return sigaction(signalNumber, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
        && current.sa_handler == SIG_DFL;
}

void removeTemporaryOnSignals()
{
    struct sigaction action { };
    action.sa_handler = removeTemporaryAndStop;
    sigemptyset(&action.sa_mask);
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

// The file a chain of symbolic links ends at, whether it exists or not, so
// that writing through a link replaces that file and keeps the link.
std::string linkTargetOf(std::string path)
{
    constexpr int kMostLinks = 40; // as the kernel allows
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat status { };
        std::array<char, PATH_MAX> target {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || std::size_t(length) >= target.size())
            return path;
        const std::string link(target.data(), std::size_t(length));
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    return path;
}

mode_t permissionsForNewFiles()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Short, whatever the output's name, so that it fits wherever the output does.
void pickTemporaryName()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = ".vocoder-";
    for (int i = 0; i < 8; ++i)
        name += kLetters[pick(device)];
    std::memcpy(temporaryName, name.c_str(), name.size() + 1);
}

int createTemporary(int folder)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        pickTemporaryName();
        const int descriptor = openat(folder, temporaryName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) {
            if (descriptor < 0)
                temporaryName[0] = '\0';
            return descriptor;
        }
    }
    temporaryName[0] = '\0';
    return -1;
}

} // namespace

PendingOutput::PendingOutput(std::string outputPath)
    : outputPath_(std::move(outputPath))
{
    const std::string target = linkTargetOf(outputPath_);
    const std::string folderPath = folderOf(target);
    targetName_ = fileNameOf(target);
    const auto cannotCreate = [&](int error) {
        return ProcessingError(nameOf("OUTPUT", outputPath_)
            + " cannot be written: no file can be created in folder " + quotedText(folderPath) + " ("
            + std::strerror(error) + "); choose a folder that exists and is writable");
    };

    folder_ = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        throw cannotCreate(errno);

    struct stat existing { };
    permissions_ = permissionsForNewFiles();
    if (fstatat(folder_, targetName_.c_str(), &existing, 0) == 0) {
        if (faccessat(folder_, targetName_.c_str(), W_OK, AT_EACCESS) != 0)
            throw ProcessingError(nameOf("OUTPUT", outputPath_) + " exists and may not be written ("
                + std::strerror(errno) + "); choose another name or make the file writable");
        permissions_ = existing.st_mode & 07777;
    }

    removeTemporaryOnSignals();
    temporaryFolder = folder_;
    descriptor_ = createTemporary(folder_);
    if (descriptor_ < 0)
        throw cannotCreate(errno);
}

PendingOutput::~PendingOutput()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    if (!committed_ && temporaryName[0] != '\0')
        unlinkat(folder_, temporaryName, 0);
    temporaryName[0] = '\0';
    temporaryFolder = AT_FDCWD;
    if (folder_ >= 0)
        close(folder_);
}

// The data must be on disk before the rename, so that a crash just after it
// never leaves a short file under the output's name.
void PendingOutput::commit()
{
    if (fchmod(descriptor_, permissions_) != 0 || fsync(descriptor_) != 0)
        fail("could not be saved", errno);
    const int closed = close(descriptor_);
    descriptor_ = -1;
    if (closed != 0)
        fail("could not be saved", errno);
    if (renameat(folder_, temporaryName, folder_, targetName_.c_str()) != 0)
        fail("could not be put in place", errno);
    committed_ = true;
    fsync(folder_); // the rename on disk too; where a folder cannot be synced, nothing is lost by that
}

void PendingOutput::fail(const std::string& what, int error) const
{
    throw ProcessingError(nameOf("OUTPUT", outputPath_) + " " + what + " (" + std::strerror(error)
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
