#pragma once

// Qt-free support for tests that watch a real program while it runs (stop it
// midway, wait for a file it makes), where testsupport::runProgram would wait
// for its end.

#include "tests/support/program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Asks `condition` over and over until it holds or the time runs out; whether
// it held. For what a real process brings about (a file appears, a state is
// reached): the time is a deadline for a failing test, not a pause.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A real program started and left running. Its standard input and output are
// /dev/null; what it writes to standard error is kept in an unnamed file, so
// that it never waits for a reader. A program still running when the object
// goes is killed.
class StartedProgram {
public:
    // `environment` changes the test's environment as in ProgramOptions.
    // Throws std::runtime_error when the program cannot be started.
    StartedProgram(const std::string& program, const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment = {})
        : error_(std::tmpfile(), &std::fclose)
    {
        if (!error_)
            throw std::runtime_error(std::string("no file for standard error: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fileno(error_.get()), STDERR_FILENO);
        std::vector<std::string> texts { program };
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = environmentWith(environment);
        const int spawned = posix_spawnp(
            &pid_, program.c_str(), &actions, nullptr, pointers(texts).data(), pointers(variables).data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }

    ~StartedProgram()
    {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) { }
        }
    }

    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }

    // False once the program has ended; it is then waited for, and status()
    // says how it ended.
    bool running()
    {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        return !status_;
    }

    // How the program ended, as waitpid gives it; nothing if it runs on.
    std::optional<int> status() const { return status_; }

    // Waits for the program's end; its status as waitpid gives it, or nothing
    // when it still runs at the timeout.
    std::optional<int> waitForEnd(std::chrono::milliseconds timeout)
    {
        waitUntil([this] { return !running(); }, timeout);
        return status_;
    }

    // All that the program has written to its standard error so far.
    std::string errorSoFar() const
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fileno(error_.get()), buffer, sizeof buffer, at);
            if (got <= 0)
                return text;
            text.append(buffer, std::size_t(got));
            at += got;
        }
    }

private:
    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> list;
        for (std::string& text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> error_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The exit status of a program that ended as waitpid's `status` says, or -1
// when a signal ended it.
inline int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
