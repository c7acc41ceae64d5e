#include "pendingoutput.h"

#include "errors.h"
#include "soundfiles.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vocoder::cli {

namespace {

// Read by the signal handler, which may only make async-signal-safe calls.
char temporaryPath[PATH_MAX + 1];

extern "C" void removeTemporaryAndStop(int signalNumber)
{
    if (temporaryPath[0] != '\0')
        unlink(temporaryPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void removeTemporaryOnSignals()
{
    struct sigaction action { };
    action.sa_handler = removeTemporaryAndStop;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE }) {
        // A signal ignored on purpose (nohup, or a run that must outlive the
        // program that started it) stays ignored.
        struct sigaction current { };
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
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

mode_t permissionsForNewFiles()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

PendingOutput::PendingOutput(std::string outputPath)
    : outputPath_(std::move(outputPath))
{
    const std::string folder = folderOf(outputPath_);
    const std::string pattern = folder + "/." + fileNameOf(outputPath_) + ".XXXXXX";
    if (pattern.size() > PATH_MAX)
        throw UsageError(nameOf("OUTPUT", outputPath_) + " is too long a path; choose a shorter one");

    removeTemporaryOnSignals();
    std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
    descriptor_ = mkstemp(temporaryPath);
    if (descriptor_ < 0) {
        const int error = errno;
        temporaryPath[0] = '\0';
        throw ProcessingError(nameOf("OUTPUT", outputPath_)
            + " cannot be written: no file can be created in folder '" + folder + "' (" + std::strerror(error)
            + "); choose a folder that exists and is writable");
    }
}

PendingOutput::~PendingOutput()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    if (!committed_ && temporaryPath[0] != '\0')
        unlink(temporaryPath);
    temporaryPath[0] = '\0';
}

void PendingOutput::commit()
{
    const bool written = fchmod(descriptor_, permissionsForNewFiles()) == 0 && close(descriptor_) == 0;
    descriptor_ = -1;
    if (!written || rename(temporaryPath, outputPath_.c_str()) != 0)
        throw ProcessingError(nameOf("OUTPUT", outputPath_) + " could not be put in place ("
            + std::strerror(errno) + "); check that it is not a folder and that the folder is writable");
    committed_ = true;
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
