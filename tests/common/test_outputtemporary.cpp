// The temporary names vocoder writes under, and which of those files may be
// removed as left over: in-process, and between the real vocoder and a
// process that holds a temporary's lock.

#include "common/outputtemporary.h"
#include "tests/support/folderfiles.h"
#include "tests/support/program.h"
#include "tests/support/startedprogram.h"
#include "tests/support/tablerows.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

std::string nameFor(pid_t pid, const char* suffix)
{
    return outputTemporaryName(pid, suffix);
}

// A process number that no process has now: a child's, once it has ended.
pid_t goneProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return child;
}

// A file open and locked as its writer holds it, for the life of the object.
class HeldFile {
public:
    explicit HeldFile(const std::string& path)
        : descriptor_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        held_ = descriptor_ >= 0 && flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldFile()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return held_; }

private:
    int descriptor_;
    bool held_ = false;
};

// Whether anyone holds the file's lock; it is let go at once when taken.
bool lockIsHeld(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);
    return held;
}

int openFolder(const std::filesystem::path& path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

constexpr int kRate = 22050;

// A voice of the given length and a synth in the folder, for the real vocoder.
bool writeSounds(const TemporaryFolder& folder, int voiceFrames)
{
    return writeTestSound(folder.file("voice.wav"), voiceLikeSamples(voiceFrames, kRate), 1, kRate)
        && writeTestSound(folder.file("synth.wav"), sawtoothChordSamples(kRate / 2, kRate, 2), 2, kRate);
}

std::vector<std::string> temporariesIn(const TemporaryFolder& folder)
{
    return filesIn(folder.path(), ".vocoder-");
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

struct TemporaryName {
    std::string name;
    std::string temporary;
    pid_t owner; // 0: not a temporary of this machine
};

std::vector<TemporaryName> temporaryNames()
{
    const std::string host = thisHostTag();
    const std::string otherHost = host == "00000000" ? "11111111" : "00000000";
    return {
        { "as_made", nameFor(4321, "aB3xYz"), 4321 },
        { "largest_pid_digits", nameFor(2147483647, "000000"), 2147483647 },
        { "other_machine", ".vocoder-4321-" + otherHost + "-aB3xYz", 0 },
        { "old_unnamed_form", ".vocoder-aB3xYz12", 0 },
        { "suffix_too_short", nameFor(4321, "aB3xY"), 0 },
        { "suffix_too_long", nameFor(4321, "aB3xYzz"), 0 },
        { "suffix_with_a_dot", nameFor(4321, "aB3.Yz"), 0 },
        { "pid_with_leading_zero", ".vocoder-04321-" + host + "-aB3xYz", 0 },
        { "pid_not_a_number", ".vocoder-43x1-" + host + "-aB3xYz", 0 },
        { "pid_past_32_bits", ".vocoder-4294967296-" + host + "-aB3xYz", 0 },
        { "no_pid", ".vocoder--" + host + "-aB3xYz", 0 },
        { "upper_case_host", ".vocoder-4321-" + upperCase(host) + "-aB3xYz",
            host == upperCase(host) ? 4321 : 0 },
        { "another_programs", ".sox-4321-" + host + "-aB3xYz", 0 },
        { "something_after_it", nameFor(4321, "aB3xYz") + ".wav", 0 },
        { "not_hidden", nameFor(4321, "aB3xYz").substr(1), 0 },
    };
}

class OutputTemporaryName : public ::testing::TestWithParam<TemporaryName> { };

TEST_P(OutputTemporaryName, isRecognised)
{
    const TemporaryName& row = GetParam();
    const std::optional<pid_t> found = outputTemporaryOwner(row.temporary);
    ASSERT_EQ(found.value_or(0), row.owner);
}

INSTANTIATE_TEST_SUITE_P(, OutputTemporaryName, ::testing::ValuesIn(temporaryNames()), byRowName);

// A temporary of a process that has gone is removed; one of a live process,
// a folder or link of that name, and every other file stay.
TEST(OutputTemporaries, onlyLeftoversOfGoneProcessesAreRemoved)
{
    const pid_t gone = goneProcess();
    ASSERT_TRUE(gone > 0);
    ASSERT_TRUE(processIsGone(gone));
    ASSERT_TRUE(!processIsGone(getpid()));

    const TemporaryFolder folder;
    const std::string leftOver = nameFor(gone, "Abc123");
    const std::vector<std::string> kept { nameFor(getpid(), "Abc123"), ".vocoder-Abc12345", "take.wav",
        nameFor(gone, "Abc123") + ".wav" };
    for (const std::string& name : kept)
        ASSERT_TRUE(writeFile(folder.path() / name, ""));
    ASSERT_TRUE(writeFile(folder.path() / leftOver, ""));
    const std::string goneFolder = nameFor(gone, "Dir456");
    ASSERT_TRUE(std::filesystem::create_directory(folder.path() / goneFolder));
    const std::string goneLink = nameFor(gone, "Lnk789");
    std::error_code linkError;
    std::filesystem::create_symlink(folder.path() / "take.wav", folder.path() / goneLink, linkError);
    ASSERT_FALSE(linkError) << linkError.message();
    // Its writer lives where this machine cannot see it, and holds its lock.
    const std::string held = nameFor(gone, "Held01");
    const HeldFile writer(folder.file(held));
    ASSERT_TRUE(writer.held());

    const int descriptor = openFolder(folder.path());
    ASSERT_TRUE(descriptor >= 0);
    ASSERT_EQ(removeOutputTemporaries(descriptor, processIsGone), 1);
    close(descriptor);

    ASSERT_TRUE(!std::filesystem::exists(folder.path() / leftOver));
    std::vector<std::string> stay = kept;
    stay.insert(stay.end(), { goneFolder, goneLink, held });
    for (const std::string& name : stay)
        ASSERT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
}

// Another process writes a temporary named as this machine's, under a process
// number this machine does not know (a machine of the same host name on a
// shared folder, another PID namespace), and holds its lock. A real vocoder
// run into the folder removes the leftover beside it, not that file.
TEST(OutputTemporaries, aHeldTemporaryOutlivesARealRunInItsFolder)
{
    const TemporaryFolder folder;
    ASSERT_TRUE(writeSounds(folder, kRate / 2));
    const pid_t unknown = goneProcess();
    ASSERT_TRUE(processIsGone(unknown));
    const std::string live = nameFor(unknown, "Live01");
    const std::string leftOver = nameFor(unknown, "Left01");
    const HeldFile writer(folder.file(live));
    ASSERT_TRUE(writer.held());
    ASSERT_TRUE(writeFile(folder.path() / leftOver, ""));

    const Finished vocoder = runProgram(VOCODER_PATH,
        { "-q", folder.file("voice.wav"), folder.file("synth.wav"), "512", "256", "16",
            folder.file("out.wav") });
    ASSERT_FALSE(vocoder.timedOut);
    ASSERT_EQ(vocoder.err, "");
    ASSERT_EQ(vocoder.exitCode, 0);

    ASSERT_EQ(temporariesIn(folder), std::vector<std::string> { live });
    ASSERT_TRUE(std::filesystem::exists(folder.path() / "out.wav"));
}

// From its first progress line, while it writes, the real vocoder holds the
// lock on its temporary: a cleaner that takes its process for gone leaves
// the file. Once it is killed, the lock is free and the file goes.
TEST(OutputTemporaries, theRealVocoderHoldsItsTemporaryWhileItWrites)
{
    const TemporaryFolder folder;
    ASSERT_TRUE(writeSounds(folder, 5 * kRate));
    // Hops of eight samples: a run that takes a while.
    StartedProgram vocoder(VOCODER_PATH,
        { folder.file("voice.wav"), folder.file("synth.wav"), "1024", "1016", "32", folder.file("out.wav") },
        { "VOCODER_PROGRESS=lines" });
    std::string said;
    ASSERT_TRUE(waitUntil(
        [&] {
            said = vocoder.errorSoFar();
            return said.find("progress 0\n") != std::string::npos || !vocoder.running();
        },
        std::chrono::milliseconds(kWaitMs)));
    const std::vector<std::string> unfinished = temporariesIn(folder);
    ASSERT_EQ(unfinished.size(), 1u);
    ASSERT_TRUE(vocoder.running()) << said;

    ASSERT_TRUE(lockIsHeld(folder.file(unfinished.front())));
    const int descriptor = openFolder(folder.path());
    ASSERT_TRUE(descriptor >= 0);
    const auto everyProcessGone = [](pid_t) { return true; };
    ASSERT_EQ(removeOutputTemporaries(descriptor, everyProcessGone), 0);
    ASSERT_TRUE(std::filesystem::exists(folder.path() / unfinished.front()));

    ::kill(vocoder.pid(), SIGKILL);
    ASSERT_TRUE(vocoder.waitForEnd(std::chrono::milliseconds(kWaitMs)));
    ASSERT_EQ(removeOutputTemporaries(descriptor, everyProcessGone), 1);
    close(descriptor);
    ASSERT_TRUE(!std::filesystem::exists(folder.path() / unfinished.front()));
}

struct Umask {
    std::string name;
    std::string umask;
    int permissions;
};

class NewOutput : public ::testing::TestWithParam<Umask> { };

// As any new file gets them, though vocoder never sets its umask to read it.
TEST_P(NewOutput, hasTheUmasksPermissions)
{
    const Umask& row = GetParam();
    const TemporaryFolder folder;
    ASSERT_TRUE(writeSounds(folder, kRate / 2));

    const Finished vocoder = runProgram("sh",
        { "-c", "umask " + row.umask + " && exec \"$0\" \"$@\"", VOCODER_PATH, "-q", folder.file("voice.wav"),
            folder.file("synth.wav"), "512", "256", "16", folder.file("out.wav") });
    ASSERT_FALSE(vocoder.timedOut);
    ASSERT_EQ(vocoder.err, "");
    ASSERT_EQ(vocoder.exitCode, 0);
    struct stat status { };
    ASSERT_EQ(stat(folder.file("out.wav").c_str(), &status), 0);
    ASSERT_EQ(int(status.st_mode & 07777), row.permissions);
}

INSTANTIATE_TEST_SUITE_P(, NewOutput,
    ::testing::Values(
        Umask { "022", "022", 0644 }, Umask { "077", "077", 0600 }, Umask { "002", "002", 0664 }),
    byRowName);

} // namespace
