#include "common/outputtemporary.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kPrefix = ".vocoder-";
constexpr std::size_t kHostDigits = 8;
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kMostPidDigits = 10;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLowerHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// Up to the next '-', removed with it from text; nothing when there is none.
std::optional<std::string_view> takeField(std::string_view& text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = text.substr(0, dash);
    text.remove_prefix(dash + 1);
    return field;
}

std::optional<pid_t> pidIn(std::string_view digits)
{
    if (digits.empty() || digits.size() > kMostPidDigits || digits.front() == '0')
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > std::int64_t(INT32_MAX))
        return std::nullopt;
    return pid_t(value);
}

struct DirCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

bool isOwnRegularFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opened for writing where that is allowed, as NFS grants an exclusive flock
// only on a file open for writing; for reading otherwise (a temporary left
// read-only by a run killed as it set the output's permissions). Neither
// follows a link nor waits on a special file.
int openToLock(int folderDescriptor, const char* name)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int descriptor = openat(folderDescriptor, name, O_RDWR | kFlags);
    if (descriptor >= 0 || errno != EACCES)
        return descriptor;
    return openat(folderDescriptor, name, O_RDONLY | kFlags);
}

// Removes the file when it is a regular file of this user and no one holds
// its lock. The lock is taken on the file that was checked, and the name
// still stands for that file when it is removed.
bool removeUnlessHeld(int folderDescriptor, const char* name)
{
    struct stat listed { };
    if (fstatat(folderDescriptor, name, &listed, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnRegularFile(listed))
        return false;
    const int descriptor = openToLock(folderDescriptor, name);
    if (descriptor < 0)
        return false;
    struct stat opened { };
    struct stat named { };
    const bool removed = fstat(descriptor, &opened) == 0 && isSameFile(opened, listed)
        && flock(descriptor, LOCK_EX | LOCK_NB) == 0
        && fstatat(folderDescriptor, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(named, opened)
        && unlinkat(folderDescriptor, name, 0) == 0;
    close(descriptor);
    return removed;
}

} // namespace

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
        const auto slash = path.find_last_of('/');
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return path;
}

// FNV-1a: stable across builds and programs, which is all the tag needs.
std::string thisHostTag()
{
    std::array<char, 256> name {};
    if (gethostname(name.data(), name.size() - 1) != 0)
        name[0] = '\0';
    std::uint32_t hash = 2166136261u;
    for (const char* c = name.data(); *c != '\0'; ++c) {
        hash ^= std::uint8_t(*c);
        hash *= 16777619u;
    }
    std::array<char, kHostDigits + 1> tag {};
    std::snprintf(tag.data(), tag.size(), "%08x", unsigned(hash));
    return tag.data();
}

std::string outputTemporaryName(pid_t pid, std::string_view suffix)
{
    return std::string(kPrefix) + std::to_string(pid) + "-" + thisHostTag() + "-" + std::string(suffix);
}

std::optional<pid_t> outputTemporaryOwner(std::string_view name)
{
    if (!name.starts_with(kPrefix))
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const std::optional<std::string_view> pidDigits = takeField(name);
    const std::optional<std::string_view> host = takeField(name);
    if (!pidDigits || !host || host->size() != kHostDigits || name.size() != kSuffixLength)
        return std::nullopt;
    for (char c : *host)
        if (!isLowerHexDigit(c))
            return std::nullopt;
    for (char c : name)
        if (!isLetterOrDigit(c))
            return std::nullopt;
    if (*host != thisHostTag())
        return std::nullopt;
    return pidIn(*pidDigits);
}

std::vector<std::string> outputTemporariesIn(
    int folderDescriptor, const std::function<bool(pid_t)>& writtenBy)
{
    // The listing gets a descriptor of its own, which closedir closes. It
    // shares the position in the folder with the caller's, which an earlier
    // listing may have left at the end.
    const int listingDescriptor = fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0);
    if (listingDescriptor < 0)
        return {};
    const std::unique_ptr<DIR, DirCloser> folder(fdopendir(listingDescriptor));
    if (!folder) {
        close(listingDescriptor);
        return {};
    }
    rewinddir(folder.get());
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder.get())) {
        const std::optional<pid_t> owner = outputTemporaryOwner(entry->d_name);
        if (owner && writtenBy(*owner))
            names.emplace_back(entry->d_name);
    }
    return names;
}

int removeOutputTemporaries(int folderDescriptor, const std::function<bool(pid_t)>& leftBy)
{
    int removed = 0;
    for (const std::string& name : outputTemporariesIn(folderDescriptor, leftBy))
        if (removeUnlessHeld(folderDescriptor, name.c_str()))
            ++removed;
    return removed;
}

bool processIsGone(pid_t pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}
