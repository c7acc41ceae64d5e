#include "outputtemporary.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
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

} // namespace

// FNV-1a: stable across builds and programs, which is all the tag needs.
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

int removeOutputTemporaries(int folderDescriptor, const std::function<bool(pid_t)>& leftBy)
{
    // The listing gets a descriptor of its own, which closedir closes.
    const int listingDescriptor = fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0);
    if (listingDescriptor < 0)
        return 0;
    const std::unique_ptr<DIR, DirCloser> folder(fdopendir(listingDescriptor));
    if (!folder) {
        close(listingDescriptor);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(folder.get())) {
        const std::optional<pid_t> owner = outputTemporaryOwner(entry->d_name);
        if (!owner || !leftBy(*owner))
            continue;
        struct stat status { };
        if (fstatat(folderDescriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode) || status.st_uid != geteuid())
            continue;
        if (unlinkat(folderDescriptor, entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

bool processIsGone(pid_t pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}
