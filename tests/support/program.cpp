/*
 * Runs real programs for tests and collects their output. runProgram makes three close-on-exec
 * pipes and spawns the program with its standard streams on the child's ends of those pipes (input
 * comes from /dev/null when none is given). It then closes the parent's copies of those ends and
 * calls exchange(), which polls to feed the input and drain both outputs until both reach
 * end-of-file or the deadline passes. A program still running at the deadline is killed, and the
 * program is reaped in either case. environmentWith edits a copy of this process's environment,
 * and TemporaryFolder makes a folder with mkdtemp and removes it recursively when it goes.
 */
#include "tests/support/program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Owns both ends of a pipe. A closed end is set to -1, so closing an end twice does nothing, and
// the destructor only closes ends that are still open.
class Pipe {
public:
    Pipe()
    {
        if (pipe2(ends_, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    int read() const { return ends_[0]; }
    int write() const { return ends_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int which)
    {
        if (ends_[which] >= 0)
            close(ends_[which]);
        ends_[which] = -1;
    }
    int ends_[2] = { -1, -1 };
};

// The text before the first '=', or the whole text when there is none; "HOME=/x" and "HOME" both
// give "HOME".
std::string variableName(const std::string& assignment)
{
    return assignment.substr(0, assignment.find('='));
}

// Moves the three pipes' data until the program has closed its outputs or
// the deadline passes; false at the deadline.
bool exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, Finished& finished,
    std::chrono::steady_clock::time_point deadline)
{
    std::size_t written = 0;
    // With no input, the write end closes at once, so the program reads end-of-file immediately.
    if (input.empty())
        in.closeWrite();
    // Non-blocking, so a write to a full pipe returns early instead of stalling the loop while the
    // program's own output fills up.
    fcntl(in.write(), F_SETFL, O_NONBLOCK);
    bool outOpen = true;
    bool errOpen = true;
    char buffer[65536];
    // The loop ends only when both outputs reach end-of-file; whether all of the input was taken
    // does not matter.
    while (outOpen || errOpen) {
        // duration_cast truncates toward zero, so less than a millisecond left counts as the
        // deadline: 0.6 ms becomes 0 and the function returns false.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // poll ignores entries with a negative descriptor, so closed outputs, and the input once
        // closed (-1), are skipped.
        pollfd fds[3] = { { outOpen ? out.read() : -1, POLLIN, 0 }, { errOpen ? err.read() : -1, POLLIN, 0 },
            { in.write(), POLLOUT, 0 } };
        if (poll(fds, 3, int(left.count())) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        const auto drain = [&](pollfd& fd, bool& open, std::string& into) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and marks
            // that output closed.
            if (!(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got > 0)
                into.append(buffer, std::size_t(got));
            else if (got == 0 || errno != EINTR)
                open = false;
        };
        drain(fds[0], outOpen, finished.out);
        drain(fds[1], errOpen, finished.err);
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(in.write(), input.data() + written, input.size() - written);
            if (put > 0)
                written += std::size_t(put);
            // EAGAIN means the pipe is full, so the write is tried again on a later pass; any
            // other error, such as EPIPE with SIGPIPE ignored, drops the rest of the input.
            if (put < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size(); // the program stopped reading
            if (written == input.size())
                in.closeWrite();
        }
    }
    return true;
}

} // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    for (const std::string& change : changes) {
        const std::string name = variableName(change);
        // Removes every entry with that name, duplicates included. For example, {"LANG=C", "HOME"}
        // replaces LANG and removes HOME.
        std::erase_if(environment, [&](const std::string& v) { return variableName(v) == name; });
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    }
    return environment;
}

Finished runProgram(
    const std::string& program, const std::vector<std::string>& arguments, const ProgramOptions& options)
{
    Pipe in;
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, in.read(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

    std::vector<std::string> argumentTexts { program };
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    // These pointers point into argumentTexts, which must stay unchanged until posix_spawnp
    // returns.
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    // The parent must drop its copies of the program's ends: while it holds the write ends, out
    // and err never reach end-of-file, and exchange would run until the deadline.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();

    // A program that stops reading its input must not end the test.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    // SIGPIPE is ignored for the whole process during the exchange and restored afterwards.
    sigaction(SIGPIPE, &ignore, &previous);
    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    finished.timedOut = !exchange(in, out, err, options.input.value_or(""), finished, deadline);
    sigaction(SIGPIPE, &previous, nullptr);
    if (finished.timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // exitCode stays -1 after a timeout even if the program exited on its own at the same moment.
    if (WIFEXITED(status) && !finished.timedOut)
        finished.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        finished.signal = WTERMSIG(status);
    return finished;
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tpx-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
    // string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Tests may leave folders that refuse changes; they are opened up first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        if (entry.is_directory(ignored))
            std::filesystem::permissions(
                entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::permissions(
        path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // A failed open sets failbit, so the write does nothing and the flush reports false.
    return bool(file.flush());
}

} // namespace testsupport
