#pragma once

// Qt-free support for the tests of vocoder, the engine and the plugin: real
// programs started and waited for, and temporary folders.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Finished {
    // The exit status, or -1 when the program did not exit by itself (a
    // signal, or the time ran out and it was killed).
    int exitCode = -1;
    int signal = 0; // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::filesystem::path workingFolder; // empty: the test's own
    // "NAME=value" set for the program on top of the test's environment;
    // "NAME" alone takes NAME away.
    std::vector<std::string> environment;
    std::optional<std::string> input; // standard input; none: /dev/null
    std::chrono::milliseconds timeout { 120000 };
};

// Starts `program` with `arguments`, feeds it its input and collects both of
// its outputs until it ends; a program still running at the timeout is
// killed. Throws std::runtime_error when it cannot be started.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
    const ProgramOptions& options = {});

// The environment of this process with `changes` made as in ProgramOptions,
// for programs started by other means (posix_spawn).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// A new empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder, as a string for the programs' arguments.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A whole file's bytes, or nothing when it cannot be read; and a file written
// whole (false when it cannot be).
std::optional<std::string> readFile(const std::filesystem::path& path);
bool writeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace testsupport
