/*
 * Runs the built vocoder program (VOCODER_PATH) end to end, on sound and text files written into a
 * fresh temporary folder for each test, and checks its exit code, standard output and error text,
 * and the output read back through libsndfile. The VocoderCli fixture's SetUp writes the inputs
 * most tests share. Each table suite derives from VocoderCliTable, so every row gets its own
 * folder and its own copy of those inputs. Folder snapshots taken before and after a run show that
 * refused, failed or interrupted runs add, remove and change nothing. Runs that print progress
 * lines are polled, so a signal can be sent at a chosen moment.
 */
#include "common/outputtemporary.h"
#include "engine/internal/bandlayout.h"
#include "tests/engine/testsignals.h"
#include "tests/support/folderfiles.h"
#include "tests/support/program.h"
#include "tests/support/startedprogram.h"
#include "tests/support/tablerows.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <concepts>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sndfile.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testsignals;
using namespace testsupport;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

// Every default sound is written at this rate, and the modulator lasts kModulatorSeconds, so a
// default run must give 2.0 × 44100 = 88200 frames.
constexpr int kRate = 44100;
constexpr double kModulatorSeconds = 2.0;

// Everything read from one file: its samples and the SF_INFO libsndfile filled in. With
// interleaving, frame f of channel c sits at index f × channels + c.
struct Sound {
    std::vector<float> samples; // interleaved
    // Zeroed first, because sf_open in read mode takes a zero format for ordinary files. When the
    // open fails the zeros stay, so a missing output reads as 0 frames.
    SF_INFO info {};
};

::testing::AssertionResult writeSound(const std::string& path, const std::vector<float>& interleaved,
    int channels, int rate, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    // Wraps writeTestSound so that ASSERT_TRUE can print a reason on failure. sf_strerror(nullptr)
    // gives libsndfile's most recent error that is not tied to an open file.
    if (writeTestSound(path, interleaved, channels, rate, format))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sf_strerror(nullptr);
}

// Reads a whole file as floats in a single call. A file that cannot be opened gives an empty Sound
// with zeroed info rather than an error, so a test comparing frame counts fails on the number
// instead of crashing.
Sound readSound(const std::string& path)
{
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (!file)
        return sound;
    // One float per sample of every channel: for example, 88200 frames of stereo need 176400
    // floats.
    sound.samples.resize(std::size_t(sound.info.frames) * sound.info.channels);
    sf_readf_float(file, sound.samples.data(), sound.info.frames);
    sf_close(file);
    return sound;
}

// The empty defaults for workingFolder and environment are handed to runProgram unchanged. The
// returned Finished carries the exit code, out, err and timedOut as the tests read them.
Finished runVocoder(const std::vector<std::string>& arguments,
    const std::filesystem::path& workingFolder = {}, const std::vector<std::string>& environment = {})
{
    ProgramOptions options;
    options.workingFolder = workingFolder;
    options.environment = environment;
    return runProgram(VOCODER_PATH, arguments, options);
}

// What is in a folder, entry by entry (a file's bytes, "folder" for anything
// else), so that a run can be shown to have added, removed or changed nothing.
struct FolderContents {
    // Keyed by file name. The map keeps names sorted, so equality and names() do not depend on the
    // order in which the folder is listed.
    std::map<std::string, std::string> entries;

    // Compares the whole map: both the set of names and every file's bytes must match.
    bool operator==(const FolderContents&) const = default;
    // Used where a run should replace a file's bytes but must neither add nor remove an entry.
    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const auto& entry : entries)
            list.push_back(entry.first);
        return list;
    }
};

// Found by argument-dependent lookup when a FolderContents assertion fails, so googletest prints
// each name with its size instead of dumping raw file bytes.
void PrintTo(const FolderContents& contents, std::ostream* out)
{
    for (const auto& [name, bytes] : contents.entries)
        *out << "\n  " << name << ": " << bytes.size() << " bytes";
}

// Reads only the folder's top level. If the folder cannot be listed, error is set and the loop
// sees no entries, which gives empty contents.
FolderContents snapshot(const std::filesystem::path& folder)
{
    FolderContents contents;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // is_regular_file follows symbolic links, so chord-symlink.wav is recorded with
        // chord.wav's bytes. A regular file that readFile cannot read also falls back to "folder".
        const std::optional<std::string> bytes
            = entry.is_regular_file(error) ? readFile(entry.path()) : std::nullopt;
        contents.entries[entry.path().filename().string()] = bytes.value_or("folder");
    }
    return contents;
}

// Copies samples [from, to) and takes their RMS, so it needs from ≤ to ≤ mono.size().
double rmsBetween(const std::vector<float>& mono, std::size_t from, std::size_t to)
{
    return rms(std::vector<float>(mono.begin() + from, mono.begin() + to));
}

std::vector<std::string> temporariesIn(const std::filesystem::path& folder)
{
    // The run's in-progress output files carry names that begin ".vocoder-", as the names built by
    // outputTemporaryName further down show. This lists what filesIn finds for that text.
    return filesIn(folder, ".vocoder-");
}

// Takes first by value, so the caller's vector is left as it was and the joined copy is returned.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // Each search resumes just past the inserted text, so a replacement that contains the searched
    // text is not replaced again. For example, "{dir}/{dir}" with "/t" becomes "/t//t".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The tests read a count of 1 as "exactly one message line", usually together with a check on how
// the text starts or ends.
std::size_t lineBreaks(const std::string& text)
{
    return std::size_t(std::ranges::count(text, '\n'));
}

// The parts between line breaks, an empty one after a last line break too.
std::vector<std::string> lines(const std::string& text)
{
    // Starting with one empty part makes "" give {""} and "a\n" give {"a", ""}. ProgressLines uses
    // that trailing empty part to prove standard error ended in a line break.
    std::vector<std::string> parts { "" };
    for (const char c : text)
        if (c == '\n')
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// The percentage of a "progress N" line; nothing for any other line.
std::optional<int> progressPercent(const std::string& line)
{
    // "progress 42" gives 42. "progress " with nothing after it, "progress -1", "progress  4" and
    // "progress 4x" all give nothing, because every character after the prefix must be a digit.
    const std::string start = "progress ";
    if (!line.starts_with(start))
        return std::nullopt;
    const std::string digits = line.substr(start.size());
    const bool number
        = !digits.empty() && std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c); });
    return number ? std::optional(std::stoi(digits)) : std::nullopt;
}

std::string lowerCase(std::string text)
{
    // Each char is cast to unsigned char first, because std::tolower is undefined for negative
    // values other than EOF. The tests use this to turn "WAV" into the ".wav" of the expected
    // note.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether a program of that name is on the PATH.
bool onPath(const std::string& program)
{
    // An unset PATH is treated as empty and gives false. The loop runs while start ≤ size, so the
    // last folder is checked even without a trailing colon: "/bin:/usr/bin" tries /bin/NAME, then
    // /usr/bin/NAME. Empty entries are skipped, and access checks that the file is executable.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Starts the real vocoder as a program that follows its runs does
// (VOCODER_PROGRESS=lines), its files as `actions` set them; -1 when it
// cannot be started.
pid_t startFollowed(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t& actions)
{
    // argv[0] is the program's path. argv and envp point into texts and environment, which stay
    // alive until posix_spawn returns.
    std::vector<std::string> texts = concat({ VOCODER_PATH }, arguments);
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    // The child's environment is whatever environmentWith builds from this one setting.
    std::vector<std::string> environment = environmentWith({ "VOCODER_PROGRESS=lines" });
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // When posix_spawn succeeds, the caller gets the pid and must reap the child itself with
    // waitpid.
    return posix_spawn(&pid, VOCODER_PATH, &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

struct Ending {
    bool stopped = false; // SIGTERM was sent
    int status = 0; // as waitpid gives it
    // Standard error as collected up to the end of the run.
    std::string err;
};

// A followed run, sent SIGTERM once stopNow() says so, unless it has ended
// by then; stopNow is asked over and over while the run goes on.
Ending runUntil(const std::vector<std::string>& arguments, const std::function<bool()>& stopNow)
{
    // Polls in a tight loop: stopNow is called as often as running() returns true, and the stopped
    // flag makes SIGTERM go out at most once.
    StartedProgram run(VOCODER_PATH, arguments, { "VOCODER_PROGRESS=lines" });
    Ending ending;
    while (run.running()) {
        if (!ending.stopped && stopNow()) {
            ::kill(run.pid(), SIGTERM);
            ending.stopped = true;
        }
    }
    // If status() has no value, 0 is recorded, which the wait macros read as a normal exit with
    // code 0.
    ending.status = run.status().value_or(0);
    ending.err = run.errorSoFar();
    return ending;
}

// Rises and falls over `fadeFrames`, so that the sound itself has no edge.
std::vector<float> faded(std::vector<float> samples, std::size_t fadeFrames)
{
    // A linear ramp on both ends: sample i and its mirror from the end are scaled by i /
    // fadeFrames. So both end samples become 0, and with fadeFrames 4410, sample 2205 is halved.
    // Samples shorter than twice fadeFrames have their middle scaled by both ramps.
    for (std::size_t i = 0; i < fadeFrames && i < samples.size(); ++i) {
        const float gain = float(i) / float(fadeFrames);
        samples[i] *= gain;
        samples[samples.size() - 1 - i] *= gain;
    }
    return samples;
}

// Every test gets a fresh folder with a speech-like modulator, a chord
// carrier, a text file and a hard link to the carrier.
class VocoderCli : public ::testing::Test {
protected:
    // Writes 2 s at 44100 Hz of each sound, plus empty.wav with zero frames for the "holds no
    // sound" row. The symbolic and hard links to chord.wav let BadInput show that an output naming
    // an input is recognised by file, not only by path. A failed ASSERT here ends the test before
    // its body runs.
    void SetUp() override
    {
        const auto frames = std::size_t(kModulatorSeconds * kRate);
        ASSERT_TRUE(writeSound(path("voice.wav"), speechLike(kRate, frames), 1, kRate));
        ASSERT_TRUE(
            writeSound(path("chord.wav"), sawChord({ 110.0, 138.6, 164.8 }, kRate, frames, 0.2f), 1, kRate));
        ASSERT_TRUE(writeSound(path("empty.wav"), {}, 1, kRate));
        ASSERT_TRUE(writeFile(path("notes.txt"), "not a sound\n"));
        std::error_code error;
        std::filesystem::create_symlink(path("chord.wav"), path("chord-symlink.wav"), error);
        ASSERT_FALSE(error) << error.message();
        // A second name for the same inode as chord.wav, not a copy of it.
        ASSERT_TRUE(::link(path("chord.wav").c_str(), path("chord-hardlink.wav").c_str()) == 0);
    }

    // The full path of a name inside this test's folder, as TemporaryFolder::file builds it.
    std::string path(const std::string& name) const { return folder_.file(name); }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // "{dir}" in an argument stands for the test's folder.
    std::vector<std::string> argumentsWith(std::vector<std::string> arguments) const
    {
        for (std::string& argument : arguments)
            argument = replaced(argument, "{dir}", folder().string());
        return arguments;
    }

    ::testing::AssertionResult writeEarlierTake(const std::string& name) const
    {
        // Writes bytes that are not sound, so any later change to the file shows in a snapshot,
        // and a wholly written output cannot be mistaken for it.
        if (writeFile(path(name), "an earlier take"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << " cannot be written";
    }

    // A run into out.wav over an earlier take either stopped before putting its
    // output in place, leaving the folder as it was, or finished whole and said
    // so, whether or not it was sent SIGTERM.
    void verifyOneWholeOutput(
        const Ending& ending, const FolderContents& before, const std::string& when) const
    {
        // Every failure message carries the timing label and the run's standard error.
        const std::string what = when + ": " + ending.err;
        // A run ended by a signal counts only if the signal was this test's own SIGTERM. The
        // folder must then match the snapshot byte for byte: the earlier take is intact and no
        // temporary is left.
        if (WIFSIGNALED(ending.status)) {
            ASSERT_TRUE(ending.stopped && WTERMSIG(ending.status) == SIGTERM) << what;
            ASSERT_EQ(snapshot(folder()), before) << what << " left the folder changed";
            return;
        }
        // Otherwise the run must have exited 0, whether or not SIGTERM arrived during it.
        ASSERT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0) << what;
        // The last two lines must be the final progress line and the wrote line, whose fields here
        // are 2.000 s, 44100 Hz and 1 channel.
        ASSERT_TRUE(ending.err.ends_with("progress 100\nwrote 2.000 44100 1\n")) << what;
        // The output's bytes have changed, so only names are compared: out.wav was replaced in
        // place, and no temporary remains next to it.
        ASSERT_EQ(snapshot(folder()).names(), before.names()) << what;
        ASSERT_EQ(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    }

private:
    // googletest builds a new fixture for each test and for each table row, so every one of them
    // gets its own TemporaryFolder.
    TemporaryFolder folder_;
};

// The tests of one table: each row runs in a fresh folder, as above.
template <typename Row>
class VocoderCliTable : public VocoderCli, public ::testing::WithParamInterface<Row> { };

// expected lists texts that must each appear somewhere in standard output.
struct HelpText {
    std::string name;
    std::string option;
    std::vector<std::string> expected;
};

using HelpAndVersion = VocoderCliTable<HelpText>;

// Help and version text goes to standard output with exit 0 and nothing at all on standard error.
TEST_P(HelpAndVersion, sayWhatIsAsked)
{
    const auto& [name, option, expected] = GetParam();

    const Finished run = runVocoder({ option });

    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.err, "");
    for (const std::string& text : expected)
        ASSERT_TRUE(contains(run.out, text)) << text;
}

std::vector<HelpText> helpTexts()
{
    // Texts that both "--help" and "-h" must print.
    const std::vector<std::string> help { "Usage: vocoder", "CHUNK_LENGTH", "power of two from 2 to 16384",
        "CHUNK_OVERLAP", "BAND_COUNT", "Examples:" };
    // The version row expects "vocoder ", then VOCODER_VERSION, then a line break, joined at
    // compile time by literal concatenation.
    return {
        { "help", "--help", help },
        { "h", "-h", help },
        { "version", "--version", { "vocoder " VOCODER_VERSION "\n" } },
        { "help_names_every_option", "--help",
            { "Usage: vocoder [OPTIONS] MODULATOR", "  --low-latency", "  --sibilance AMOUNT\n",
                "  --attack MS ", "  --release MS ", "  --lowest-band HZ\n", "  --highest-band HZ\n",
                "  --sharpness S ", "  --tilt DB ", "  --formant SEMITONES\n", "  --waveform WAVE\n",
                "  --unison COUNT ", "  --synth-release MS\n", "  --velocity AMOUNT\n" } },
        { "help_names_the_built_in_carriers", "--help",
            { "  synth:NOTES ", "  midi:FILE.mid ", "  voice[:SETTINGS]\n", "  noise ",
                "vocoder voice.wav voice 1024 512 16 robot.wav",
                "vocoder voice.wav \"synth:C3 E3 G3\" 2048 1536 48 choir.wav", "midi:song.mid" } },
    };
}

// The empty prefix leaves the suite's name as the test name's start, and byRowName gives each
// instance its name.
INSTANTIATE_TEST_SUITE_P(, HelpAndVersion, ::testing::ValuesIn(helpTexts()), byRowName);

// A carrier with a given channel count, rate and length, and the output name whose extension
// chooses the format. expectedFormat is the SF_INFO format that libsndfile reports when the output
// is read back.
struct OutputRun {
    std::string name;
    int modulatorChannels;
    int carrierChannels;
    int carrierRate;
    double carrierSeconds;
    std::string outputName;
    int expectedFormat;
};

using Output = VocoderCliTable<OutputRun>;

// The output takes the modulator's rate and length and the carrier's channel count.
TEST_P(Output, followsModulatorAndCarrier)
{
    const auto& [name, modulatorChannels, carrierChannels, carrierRate, carrierSeconds, outputName,
        expectedFormat]
        = GetParam();

    const auto frames = std::size_t(kModulatorSeconds * kRate);
    const auto voice = speechLike(kRate, frames);
    // Every modulator channel carries the same voice, so mixing the channels down keeps the
    // voice's level.
    ASSERT_TRUE(writeSound(path("modulator.wav"),
        interleave(std::vector(std::size_t(modulatorChannels), voice)), modulatorChannels, kRate));
    // For example, 0.3 s at 44100 Hz is 13230 frames and 0.7 s at 22050 Hz is 15435 frames, both
    // shorter than the 88200-frame modulator, so the carrier must loop.
    const auto carrierFrames = std::size_t(carrierSeconds * carrierRate);
    std::vector<std::vector<float>> carrier;
    for (int c = 0; c < carrierChannels; ++c)
        carrier.push_back(sawChord({ 110.0 * (c + 1), 164.8 }, carrierRate, carrierFrames, 0.2f));
    ASSERT_TRUE(writeSound(path("carrier.wav"), interleave(carrier), carrierChannels, carrierRate));

    const Finished run
        = runVocoder({ path("modulator.wav"), path("carrier.wav"), "1024", "512", "16", path(outputName) });

    ASSERT_EQ(run.err, "");
    ASSERT_EQ(run.exitCode, 0);
    const Sound out = readSound(path(outputName));
    ASSERT_EQ(out.info.format, expectedFormat);
    ASSERT_EQ(out.info.samplerate, kRate);
    ASSERT_EQ(out.info.channels, carrierChannels);
    ASSERT_EQ(std::size_t(out.info.frames), frames);

    // Sound all the way through, at about the modulator's level: a carrier
    // that stopped instead of looping would leave the later stretches silent.
    const auto left = channel(out.samples, carrierChannels, 0);
    // The reference level for every quarter of the output.
    const double modulatorLevel = rms(voice);
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        // Quarters of 22050 frames each: [0, 22050), [22050, 44100), and so on.
        const double level = rmsBetween(left, quarter * frames / 4, (quarter + 1) * frames / 4);
        // The window of 0.3× to 3× the modulator's RMS is wide enough for vocoder colouring, yet
        // it fails on a silent quarter.
        ASSERT_TRUE(level > 0.3 * modulatorLevel && level < 3.0 * modulatorLevel)
            << "quarter " << quarter << ": " << level << " against " << modulatorLevel;
    }
}

std::vector<OutputRun> outputRuns()
{
    // Each row except the Ogg row expects 16-bit PCM in its container. The Ogg row expects Vorbis.
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    return {
        { "mono_carrier", 1, 1, kRate, 2.0, "out.wav", wav16 },
        { "stereo_carrier", 1, 2, kRate, 2.0, "out.wav", wav16 },
        { "stereo_modulator_is_mixed_down", 2, 1, kRate, 2.0, "out.wav", wav16 },
        { "shorter_carrier_loops", 1, 2, kRate, 0.3, "out.wav", wav16 },
        { "longer_carrier_is_cut", 1, 1, kRate, 5.0, "out.wav", wav16 },
        { "carrier_at_22_05_kHz", 1, 2, 22050, 0.7, "out.wav", wav16 },
        { "FLAC_output", 1, 1, kRate, 2.0, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "AIFF_output", 1, 1, kRate, 2.0, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "Ogg_Vorbis_output", 1, 2, kRate, 2.0, "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    };
}

INSTANTIATE_TEST_SUITE_P(, Output, ::testing::ValuesIn(outputRuns()), byRowName);

// A carrier tone read at the wrong rate would come out an octave off. Each
// band of the output is at the modulator's level whatever the carrier, so the
// tone shows as a sharp peak within its band rather than across the spectrum.
TEST_F(VocoderCli, resampledCarrierKeepsItsPitch)
{
    // A noise modulator fills every band, so the output spectrum follows the carrier. The 1 kHz
    // tone lasts 7350 frames at 22050 Hz and has to loop.
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    ASSERT_TRUE(writeSound(path("noise.wav"), whiteNoise(frames, 0.3f, 17), 1, kRate));
    ASSERT_TRUE(writeSound(path("tone.wav"), sine(1000.0, 22050, 22050 / 3, 0.5f), 1, 22050));

    const Finished run
        = runVocoder({ path("noise.wav"), path("tone.wav"), "2048", "1536", "32", path("out.wav") });

    ASSERT_EQ(run.exitCode, 0);
    const Sound out = readSound(path("out.wav"));
    ASSERT_EQ(std::size_t(out.info.frames), frames);
    // bandLayout(2048, 32, 44100) gives bin ranges. Bin k lies at k·44100/2048, about 21.5 Hz per
    // bin, so the first band whose end is above 1000 Hz is the band that holds the tone.
    const auto bands = vocoder::bandLayout(2048, 32, kRate);
    const auto band = *std::find_if(bands.begin(), bands.end(),
        [](const vocoder::BandRange& b) { return b.endBin * kRate / 2048 > 1000.0; });
    // What energyShareBetween gives for the whole of that band.
    const double inBand
        = energyShareBetween(out.samples, kRate, band.firstBin * kRate / 2048, band.endBin * kRate / 2048);
    // The share within ±15 Hz of 1000 Hz. A tone read at the wrong rate would sit near 500 Hz or
    // 2000 Hz, outside this window.
    const double atTone = energyShareBetween(out.samples, kRate, 985.0, 1015.0);
    // At least 80% of the band's share must lie at the tone itself.
    ASSERT_TRUE(atTone > 0.8 * inBand) << atTone << " of " << inBand;
}

// An empty warning means standard error must be empty. Otherwise it must start with the warning
// and be one line long.
struct TypedNumbers {
    std::string name;
    std::string chunkLength;
    std::string chunkOverlap;
    std::string bandCount;
    std::string warning;
};

// The window passes the numbers on exactly as they were typed.
using Numbers = VocoderCliTable<TypedNumbers>;

TEST_P(Numbers, areReadAsTyped)
{
    const auto& [name, chunkLength, chunkOverlap, bandCount, warning] = GetParam();

    const Finished run = runVocoder(
        { path("voice.wav"), path("chord.wav"), chunkLength, chunkOverlap, bandCount, path("out.wav") });

    // A typed number never causes a refusal: each row either runs silently or runs with one
    // warning.
    if (warning.empty()) {
        ASSERT_EQ(run.err, "");
    } else {
        ASSERT_TRUE(run.err.starts_with(warning) && lineBreaks(run.err) == 1) << run.err;
    }
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
}

std::vector<TypedNumbers> typedNumbers()
{
    const std::string none;
    // The warning as the a_half_rounds_to_even and no_overlap rows see it: 512.5 rounds to 512,
    // and 0.5 rounds half-to-even down to 0. The text stops before the chunk length, because those
    // two rows end with different lengths.
    const std::string clicks = "vocoder: warning: CHUNK_OVERLAP 0 is under an eighth of CHUNK_LENGTH";
    // "1023.6", "511.5" and "15.5" round to 1024, 512 and 16. An overlap of 128 is exactly 1024/8
    // and raises no warning, while 127 is under it and does.
    return {
        { "spaces_around", " 1024", " 512 ", "\t16", none },
        { "fractions_round_to_nearest", "1023.6", "511.5", "15.5", none },
        { "a_half_rounds_to_even", "512.5", "0.5", "8", clicks },
        { "plus_sign", "+256", "+64", "+4", none },
        { "smallest_chunk", "2", "1", "1", none },
        { "largest_chunk_most_bands", "16384", "12288", "8192", none },
        { "no_overlap", "64", "0", "32", clicks },
        { "overlap_an_eighth", "1024", "128", "16", none },
        { "overlap_under_an_eighth", "1024", "127", "16",
            "vocoder: warning: CHUNK_OVERLAP 127 is under an eighth of CHUNK_LENGTH 1024" },
    };
}

INSTANTIATE_TEST_SUITE_P(, Numbers, ::testing::ValuesIn(typedNumbers()), byRowName);

// arguments may hold "{dir}". exitCode and message are what the run must give; the message can be
// just a part of the line.
struct RefusedRun {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
};

using BadInput = VocoderCliTable<RefusedRun>;

// A refused run prints exactly one "vocoder: " line, nothing on standard output, and changes
// nothing in the folder.
TEST_P(BadInput, isRefusedCleanly)
{
    const auto& [name, arguments, exitCode, message] = GetParam();

    const auto before = snapshot(folder());
    const Finished run = runVocoder(argumentsWith(arguments));

    ASSERT_EQ(run.exitCode, exitCode);
    ASSERT_TRUE(run.err.starts_with("vocoder: ") && run.err.ends_with('\n') && lineBreaks(run.err) == 1)
        << run.err;
    // The expected text is expanded the same way as the arguments and only needs to be contained
    // in the line, because some rows give just part of the message.
    ASSERT_TRUE(contains(run.err, argumentsWith({ message }).front())) << run.err;
    ASSERT_EQ(run.out, "");
    ASSERT_EQ(snapshot(folder()), before);
}

std::vector<RefusedRun> refusedRuns()
{
    // In these rows, exit 2 marks arguments that are wrong as given, including an output that
    // names an input or has no writable extension. Exit 1 marks a file that cannot be read or
    // created. The "10\n24" and escape-character rows expect those characters shown escaped as \n
    // and \x1b, so the message stays one visible line.
    const std::string voice = "{dir}/voice.wav";
    const std::string chord = "{dir}/chord.wav";
    const std::string out = "{dir}/out.wav";
    std::vector<RefusedRun> rows {
        { "missing_modulator", { "{dir}/absent.wav", chord, "1024", "512", "16", out }, 1,
            "MODULATOR '{dir}/absent.wav' cannot be read: No such file or directory" },
        { "modulator_is_not_sound", { "{dir}/notes.txt", chord, "1024", "512", "16", out }, 1,
            "MODULATOR '{dir}/notes.txt' is not a sound file" },
        { "carrier_is_not_sound", { voice, "{dir}/notes.txt", "1024", "512", "16", out }, 1,
            "CARRIER '{dir}/notes.txt' is not a sound file" },
        { "carrier_is_a_folder", { voice, "{dir}", "1024", "512", "16", out }, 1,
            "CARRIER '{dir}' is a folder" },
        { "carrier_holds_no_sound", { voice, "{dir}/empty.wav", "1024", "512", "16", out }, 1,
            "CARRIER '{dir}/empty.wav' holds no sound" },
        { "chunk_length_1000", { voice, chord, "1000", "500", "16", out }, 2,
            "CHUNK_LENGTH '1000' is not allowed; give a power of two from 2 to 16384" },
        { "chunk_length_1", { voice, chord, "1", "0", "1", out }, 2, "CHUNK_LENGTH '1' is not allowed" },
        { "chunk_length_past_16_bits", { voice, chord, "32768", "0", "16", out }, 2,
            "CHUNK_LENGTH '32768' is outside -32768..32767" },
        { "overlap_equal_to_chunk_length", { voice, chord, "512", "512", "16", out }, 2,
            "CHUNK_OVERLAP '512' is not allowed with CHUNK_LENGTH 512; give a whole number from 0 to 511" },
        { "negative_overlap", { voice, chord, "512", "-1", "16", out }, 2,
            "CHUNK_OVERLAP '-1' is not allowed" },
        { "band_count_above_half_the_chunk", { voice, chord, "512", "256", "257", out }, 2,
            "BAND_COUNT '257' is not allowed with CHUNK_LENGTH 512; give a whole number from 1 to 256" },
        { "no_bands", { voice, chord, "512", "256", "0", out }, 2, "BAND_COUNT '0' is not allowed" },
        { "band_count_not_a_number", { voice, chord, "512", "256", "many", out }, 2,
            "BAND_COUNT 'many' is not a number" },
        { "chunk_length_with_a_decimal_comma", { voice, chord, "1024,0", "256", "16", out }, 2,
            "CHUNK_LENGTH '1024,0' is not a number" },
        { "output_is_the_carrier", { voice, chord, "1024", "512", "16", chord }, 2,
            "OUTPUT '{dir}/chord.wav' is the same file as CARRIER" },
        { "output_is_the_modulator_by_another_path",
            { voice, chord, "1024", "512", "16", "{dir}/.//voice.wav" }, 2, "is the same file as MODULATOR" },
        { "output_is_a_hard_link_to_the_carrier",
            { voice, chord, "1024", "512", "16", "{dir}/chord-hardlink.wav" }, 2,
            "is the same file as CARRIER" },
        { "output_is_a_symbolic_link_to_the_carrier",
            { voice, chord, "1024", "512", "16", "{dir}/chord-symlink.wav" }, 2,
            "is the same file as CARRIER" },
        // Tests run as root, for whom a read-only folder is still writable; a
        // path through a regular file or a missing folder fails for everyone.
        { "output_inside_a_regular_file", { voice, chord, "1024", "512", "16", "{dir}/notes.txt/out.wav" }, 1,
            "OUTPUT '{dir}/notes.txt/out.wav' cannot be written: no file can be created in folder "
            "'{dir}/notes.txt' (Not a directory)" },
        { "output_in_a_missing_folder", { voice, chord, "1024", "512", "16", "{dir}/absent/out.wav" }, 1,
            "cannot be written: no file can be created in folder '{dir}/absent' "
            "(No such file or directory)" },
        { "output_is_a_folder", { voice, chord, "1024", "512", "16", "{dir}/." }, 2,
            "OUTPUT '{dir}/.' does not end in an extension of a sound format that can be written" },
        { "output_extension_unknown", { voice, chord, "1024", "512", "16", "{dir}/out.xyz" }, 2,
            "OUTPUT '{dir}/out.xyz' does not end in an extension of a sound format that can be written; "
            "end it in one of .wav, .aiff, .aif, .flac, .ogg, .oga, .opus, .mp3, " },
        { "output_in_Sound_Designer_II", { voice, chord, "1024", "512", "16", "{dir}/out.sd2" }, 2,
            "OUTPUT '{dir}/out.sd2' does not end in an extension of a sound format that can be written" },
        { "number_with_a_line_break", { voice, chord, "10\n24", "512", "16", out }, 2,
            "CHUNK_LENGTH '10\\n24' is not a number" },
        { "file_name_with_an_escape", { "{dir}/\x1b[2Jvoice.wav", chord, "1024", "512", "16", out }, 1,
            "MODULATOR '{dir}/\\x1b[2Jvoice.wav' cannot be read" },
        { "both_inputs_standard_input", { "-", "-", "1024", "512", "16", out }, 2,
            "MODULATOR and CARRIER cannot both be standard input" },
        { "too_few_arguments", { voice, chord, "1024" }, 2, "expected 6 arguments" },
        { "unknown_option", { "--fast", voice, chord, "1024", "512", "16", out }, 2,
            "unknown option '--fast'" },
        { "unknown_short_option", { "-x", voice, chord, "1024", "512", "16", out }, 2,
            "unknown option '-x'" },
        { "unknown_capital_option", { "-V", voice, chord, "1024", "512", "16", out }, 2,
            "unknown option '-V'" },
        { "options_run_together", { "-qh", voice, chord, "1024", "512", "16", out }, 2,
            "unknown option '-qh'" },
        { "negative_number_beside_an_option", { "-q", voice, chord, "-5", "0", "1", out }, 2,
            "CHUNK_LENGTH '-5' is not allowed" },
    };

    // The shaping options: each message names the option and the text given,
    // and says what to give.
    const auto shaping = [&](const char* name, const std::vector<std::string>& options,
                             const std::string& message) {
        // Puts the given options before the six ordinary values. Each such row expects exit 2.
        rows.push_back({ name, concat(options, { voice, chord, "1024", "512", "16", out }), 2, message });
    };
    // The ending of messages about a value outside its range. Messages for a value that is not a
    // number end with an example instead.
    const std::string seeHelp = "; see 'vocoder --help'\n";
    shaping("attack_too_long", { "--attack", "5000" },
        "vocoder: --attack '5000' is not allowed: attack must be from 0 to 2000 ms" + seeHelp);
    shaping("negative_sibilance", { "--sibilance=-0.5" },
        "vocoder: --sibilance '-0.5' is not allowed: sibilance must be from 0 to 2" + seeHelp);
    shaping("band_edge_above_24_kHz", { "--highest-band", "30000" },
        "vocoder: --highest-band '30000' is not allowed: highest band must be from 20 to 24000 Hz" + seeHelp);
    // A 401-digit number is past any double, yet the expected message reports it out of range, not
    // as "not a number".
    shaping("number_past_any_double", { "--release", "1" + std::string(400, '0') },
        "is not allowed: release must be from 0 to 2000 ms" + seeHelp);
    shaping("tilt_not_a_number", { "--tilt", "x" },
        "vocoder: --tilt 'x' is not a number; give a number from -12 to 12, such as 3\n");
    shaping("decimal_comma", { "--sharpness", "0,5" },
        "vocoder: --sharpness '0,5' is not a number; give a number from 0 to 1, such as 0.8\n");
    // Exponent notation, "inf" and an empty value after "=" are all expected to be refused as "not
    // a number".
    shaping("exponent", { "--release=1e3" }, "vocoder: --release '1e3' is not a number");
    shaping("infinity", { "--formant", "inf" }, "vocoder: --formant 'inf' is not a number");
    shaping("empty_after_equals", { "--attack=" }, "vocoder: --attack '' is not a number");
    // A value that starts with "--" is taken as --attack's value, not as a further option.
    shaping("an_option_where_the_value_goes", { "--attack", "--help" },
        "vocoder: --attack '--help' is not a number");
    // --formant comes last, after the six values, so it has no value to take. This row is built
    // directly because shaping would put the option first.
    rows.push_back({ "missing_value", { voice, chord, "1024", "512", "16", out, "--formant" }, 2,
        "vocoder: --formant needs a value; give a number from -12 to 12, such as -3\n" });
    // The repeat is caught even with -q between the two and with the second written in "=" form;
    // the message quotes both values.
    shaping("given_twice", { "--attack", "20", "-q", "--attack=30" },
        "vocoder: --attack is given twice ('20' and '30'); give it once\n");
    shaping("band_edges_equal", { "--lowest-band", "500", "--highest-band=500" },
        "vocoder: --highest-band '500' is not allowed with --lowest-band '500': the lowest band edge must be "
        "below the highest"
            + seeHelp);
    // The message names the default highest edge, 12000, because only the lowest edge was given.
    shaping("lowest_edge_above_the_default_highest", { "--lowest-band", "13000" },
        "vocoder: --lowest-band '13000' is not allowed with the default --highest-band 12000: the lowest "
        "band edge must be below the highest"
            + seeHelp);
    // Half of 44100 Hz is 22050 Hz, and a semitone below that is 22050 / 2^(1/12) ≈ 20812.4 Hz.
    // This message names the modulator, so argumentsWith expands its "{dir}" too.
    shaping("lowest_edge_within_a_semitone_of_half_the_modulators_rate",
        { "--lowest-band", "21000", "--highest-band", "24000" },
        "vocoder: --lowest-band '21000' is not allowed with MODULATOR '{dir}/voice.wav' at 44100 Hz: the "
        "lowest "
        "band edge must be at least a semitone below half its sample rate, at most 20812.4 Hz\n");
    // With both edges at 24000 Hz, the expected message is about the order of the edges, not about
    // the modulator's rate.
    shaping("lowest_edge_at_the_top", { "--lowest-band", "24000", "--highest-band", "24000" },
        "vocoder: --lowest-band '24000' is not allowed: the lowest band edge must be below the highest"
            + seeHelp);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(, BadInput, ::testing::ValuesIn(refusedRuns()), byRowName);

// Options placed before, after or among the six values, with "{values}" marking where the values
// go.
struct ShapedRun {
    std::string name;
    std::vector<std::string> arguments; // "{values}" stands for the six values
};

using ShapingOptions = VocoderCliTable<ShapedRun>;

// Every accepted arrangement must run silently and give the full 88200 frames.
TEST_P(ShapingOptions, areTaken)
{
    const std::vector<std::string> values { path("voice.wav"), path("chord.wav"), "1024", "512", "16",
        path("out.wav") };
    std::vector<std::string> expanded;
    // Each "{values}" becomes the six values, and every other entry is kept as one argument.
    for (const std::string& argument : GetParam().arguments)
        expanded = concat(expanded, argument == "{values}" ? values : std::vector<std::string> { argument });

    const Finished run = runVocoder(expanded);

    ASSERT_EQ(run.err, "");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
}

INSTANTIATE_TEST_SUITE_P(, ShapingOptions,
    ::testing::ValuesIn(std::vector<ShapedRun> {
        { "sibilance_off", { "--sibilance", "0", "{values}" } },
        { "sibilance_2", { "--sibilance=2", "{values}" } },
        { "attack", { "--attack", "20", "{values}" } },
        { "release_after_equals", { "--release=500", "{values}" } },
        { "lowest_band", { "--lowest-band", "200", "{values}" } },
        { "highest_band", { "--highest-band=6000", "{values}" } },
        { "band_edges_moved_past_each_others_defaults",
            { "--lowest-band", "13000", "--highest-band", "20000", "{values}" } },
        { "sharpness", { "--sharpness", "0.8", "{values}" } },
        { "negative_tilt_as_the_next_argument", { "--tilt", "-3", "{values}" } },
        { "tilt_with_a_plus", { "--tilt=+6", "{values}" } },
        { "formant", { "--formant", "-12", "{values}" } },
        { "formant_a_fraction", { "--formant=.5", "{values}" } },
        { "after_the_values", { "{values}", "--attack", "20", "--formant=3" } },
        { "mixed_with_q_and_low_latency",
            { "-q", "--attack", "20", "{values}", "--low-latency", "--formant=3", "--sharpness", "1" } },
        { "every_option",
            { "--sibilance", "1.5", "--attack", "20", "--release", "200", "--lowest-band", "100",
                "--highest-band", "8000", "--sharpness", "0.25", "--tilt", "3", "--formant", "-3",
                "{values}" } },
        { "after_double_dash_values", { "--attack=20", "--", "{values}" } },
    }),
    byRowName);

// options are added in front of the same run that is also made without them. carrier names the
// carrier file in the test folder.
struct HeardOption {
    std::string name;
    std::vector<std::string> options;
    std::string carrier;
};

using ShapingOption = VocoderCliTable<HeardOption>;

// Each option reaches the engine: the output differs from the plain run's by
// far more than float rounding. The modulator hisses between its syllables.
TEST_P(ShapingOption, isHeard)
{
    // The check is a difference against a plain run, so each option alone must change the sound.
    const auto& [name, options, carrier] = GetParam();
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    std::vector<float> hissing = speechLike(kRate, frames);
    const std::vector<float> hiss = whiteNoise(frames, 0.05f, 7);
    // Adds the 0.05-amplitude noise to the speech sample by sample.
    std::transform(hissing.begin(), hissing.end(), hiss.begin(), hissing.begin(), std::plus<float>());
    ASSERT_TRUE(writeSound(path("hissing.wav"), hissing, 1, kRate));
    // A 110 Hz sine, used as the carrier for the sibilance row.
    ASSERT_TRUE(writeSound(path("hum.wav"), sine(110.0, kRate, frames, 0.5f), 1, kRate));
    const std::vector<std::string> values { path("hissing.wav"), path(carrier), "1024", "512", "16" };
    // The plain reference run, with the same inputs and no options.
    ASSERT_EQ(runVocoder(concat(values, { path("plain.wav") })).exitCode, 0);

    const Finished run = runVocoder(concat(concat(options, values), { path("shaped.wav") }));

    ASSERT_EQ(run.exitCode, 0);
    const std::vector<float> plain = readSound(path("plain.wav")).samples;
    std::vector<float> difference = readSound(path("shaped.wav")).samples;
    // Same length, so the two outputs can be subtracted sample by sample.
    ASSERT_EQ(difference.size(), plain.size());
    std::transform(
        difference.begin(), difference.end(), plain.begin(), difference.begin(), std::minus<float>());
    // The difference's RMS must exceed 1% of the plain output's RMS.
    ASSERT_TRUE(rms(difference) > 0.01 * rms(plain))
        << "differs by " << rms(difference) << " at a level of " << rms(plain);
}

// Sibilance fills in what the carrier lacks: a low hum has no highs.
INSTANTIATE_TEST_SUITE_P(, ShapingOption,
    ::testing::ValuesIn(std::vector<HeardOption> {
        { "sibilance_0", { "--sibilance", "0" }, "hum.wav" },
        { "attack_300", { "--attack", "300" }, "chord.wav" },
        { "release_1000", { "--release", "1000" }, "chord.wav" },
        { "lowest_band_500", { "--lowest-band", "500" }, "chord.wav" },
        { "highest_band_3000", { "--highest-band", "3000" }, "chord.wav" },
        { "sharpness_0", { "--sharpness", "0" }, "chord.wav" },
        { "tilt_6", { "--tilt", "6" }, "chord.wav" },
        { "formant_7", { "--formant", "7" }, "chord.wav" },
    }),
    byRowName);

// Band edges less than a semitone apart are moved apart, as the plugin moves
// them, and the run says where they are.
TEST_F(VocoderCli, bandEdgesCloseTogetherAreMovedApart)
{
    // 1050 Hz is less than a semitone above 1000 Hz, so the upper edge is expected at 1000 ×
    // 2^(1/12) ≈ 1059.5 Hz. The run still exits 0, with that one note.
    const Finished run = runVocoder({ "--lowest-band", "1000", "--highest-band", "1050", path("voice.wav"),
        path("chord.wav"), "1024", "512", "16", path("out.wav") });

    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.err,
        "vocoder: the band edges 1000 and 1050 Hz are less than a semitone apart; the bands reach from "
        "1000.0 "
        "to 1059.5 Hz\n");
}

// The carrier is a text file, so the run fails with exit 1, and the earlier out.wav must keep its
// bytes.
TEST_F(VocoderCli, failedRunKeepsExistingOutput)
{
    ASSERT_TRUE(writeEarlierTake("out.wav"));
    const auto before = snapshot(folder());

    const Finished run
        = runVocoder({ path("voice.wav"), path("notes.txt"), "1024", "512", "16", path("out.wav") });

    ASSERT_EQ(run.exitCode, 1);
    ASSERT_EQ(snapshot(folder()), before);
}

struct Interruption {
    std::string name;
    int signalNumber;
};

using InterruptedRun = VocoderCliTable<Interruption>;

// A hop of one sample at the largest chunk makes the run take long enough to
// be stopped while the output is still being written.
TEST_P(InterruptedRun, leavesNothing)
{
    // The earlier take must still be in place after the interrupted run.
    ASSERT_TRUE(writeEarlierTake("out.wav"));
    const auto before = snapshot(folder());

    // An overlap of 16383 on a 16384-sample chunk is the one-sample hop the comment above
    // describes.
    StartedProgram process(
        VOCODER_PATH, { path("voice.wav"), path("chord.wav"), "16384", "16383", "16", path("out.wav") });
    // Waits for a temporary to appear, which shows the output has begun to be written.
    ASSERT_TRUE(
        waitUntil([&] { return !temporariesIn(folder()).empty(); }, std::chrono::milliseconds(kWaitMs)));
    ::kill(process.pid(), GetParam().signalNumber);
    // Waits at most a minute. An empty result means the run had not ended by then.
    const std::optional<int> status = process.waitForEnd(std::chrono::minutes(1));
    ASSERT_TRUE(status);

    // The run must end by the signal itself, not turn it into a normal exit.
    ASSERT_TRUE(WIFSIGNALED(*status));
    // The temporary is gone, and out.wav is still the earlier take.
    ASSERT_EQ(snapshot(folder()), before);
}

INSTANTIATE_TEST_SUITE_P(, InterruptedRun,
    ::testing::ValuesIn(std::vector<Interruption> {
        { "SIGINT", SIGINT },
        { "SIGTERM", SIGTERM },
        { "SIGHUP", SIGHUP },
        { "SIGQUIT", SIGQUIT },
        { "SIGPIPE", SIGPIPE },
        { "SIGUSR1", SIGUSR1 },
        { "SIGUSR2", SIGUSR2 },
        { "SIGALRM", SIGALRM },
    }),
    byRowName);

// option is added before the run's arguments. barExpected says whether the bar's text must appear
// on the terminal.
struct ProgressBar {
    std::string name;
    std::string option;
    bool barExpected;
};

// `script` gives the program a terminal to draw on.
using Progress = VocoderCliTable<ProgressBar>;

TEST_P(Progress, isShownOnlyOnATerminal)
{
    const auto& [name, option, barExpected] = GetParam();

    // Paths are wrapped in single quotes for script's shell, so they must not contain a single
    // quote.
    const std::string command = "'" VOCODER_PATH "' " + option + " '" + path("voice.wav") + "' '"
        + path("chord.wav") + "' 1024 512 16 '" + path("out.wav") + "'";
    // -q quiets script, -e returns the command's exit status, -c runs the command, and /dev/null
    // discards the typescript file. What the terminal showed comes back on script's standard
    // output.
    const Finished process = runProgram("script", { "-qec", command, "/dev/null" });
    ASSERT_FALSE(process.timedOut);
    const std::string& terminal = process.out;

    ASSERT_EQ(process.exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(path("out.wav")));
    // "100%" and the "2.0 s of 2.0 s" line appear only when the bar is drawn; --quiet and -q
    // suppress both.
    ASSERT_EQ(contains(terminal, "100%"), barExpected);
    ASSERT_EQ(contains(terminal, "2.0 s of 2.0 s of sound"), barExpected);
}

INSTANTIATE_TEST_SUITE_P(, Progress,
    ::testing::ValuesIn(std::vector<ProgressBar> {
        { "terminal", "", true },
        { "terminal_quiet", "--quiet", false },
        { "terminal_q", "-q", false },
        { "terminal_low_latency", "--low-latency", true },
    }),
    byRowName);

// An exit code of 0 with an empty message means the run must succeed silently. Otherwise standard
// error must start with "vocoder: " followed by message.
struct SixValues {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
};

// A program that passes on what a user typed may pass texts that look like
// options; with exactly six arguments each is the value in its place. The run
// is in the test's folder, where "-h" is the voice and "--version" the chord.
using SixArguments = VocoderCliTable<SixValues>;

TEST_P(SixArguments, areAlwaysValues)
{
    const auto& [name, arguments, exitCode, message] = GetParam();
    // Files literally named "-h" and "--version", so that taken as paths, these texts name real
    // sounds.
    ASSERT_TRUE(std::filesystem::copy_file(path("voice.wav"), path("-h")));
    ASSERT_TRUE(std::filesystem::copy_file(path("chord.wav"), path("--version")));

    // Runs inside the test folder, so the relative names in the rows resolve there.
    const Finished run = runVocoder(arguments, folder());

    ASSERT_EQ(run.out, "");
    ASSERT_EQ(run.exitCode, exitCode);
    if (exitCode == 0) {
        ASSERT_EQ(run.err, "");
        // On success, the output is the last argument, even "--help.wav" or "-q.wav".
        ASSERT_EQ(readSound(path(arguments.back())).info.frames, sf_count_t(kModulatorSeconds * kRate));
    } else {
        ASSERT_TRUE(run.err.starts_with("vocoder: " + message) && lineBreaks(run.err) == 1) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(, SixArguments,
    ::testing::ValuesIn(std::vector<SixValues> {
        { "files_named_like_options", { "-h", "--version", "1024", "512", "16", "-q.wav" }, 0, "" },
        { "output_named_like_an_option", { "voice.wav", "chord.wav", "1024", "512", "16", "--help.wav" }, 0,
            "" },
        { "missing_modulator_q", { "-q", "chord.wav", "1024", "512", "16", "out.wav" }, 1,
            "MODULATOR '-q' cannot be read: No such file or directory" },
        { "missing_modulator_low_latency", { "--low-latency", "chord.wav", "1024", "512", "16", "out.wav" },
            1, "MODULATOR '--low-latency' cannot be read: No such file or directory" },
        { "missing_carrier_help", { "voice.wav", "--help", "1024", "512", "16", "out.wav" }, 1,
            "CARRIER '--help' cannot be read: No such file or directory" },
        { "chunk_length_h", { "voice.wav", "chord.wav", "-h", "512", "16", "out.wav" }, 2,
            "CHUNK_LENGTH '-h' is not a number" },
        { "chunk_overlap_version", { "voice.wav", "chord.wav", "1024", "--version", "16", "out.wav" }, 2,
            "CHUNK_OVERLAP '--version' is not a number" },
        { "band_count_x", { "voice.wav", "chord.wav", "1024", "512", "-x", "out.wav" }, 2,
            "BAND_COUNT '-x' is not a number" },
        { "chunk_length_minus_5", { "voice.wav", "chord.wav", "-5", "0", "1", "out.wav" }, 2,
            "CHUNK_LENGTH '-5' is not allowed" },
        { "band_count_minus_16", { "voice.wav", "chord.wav", "1024", "512", "-16", "out.wav" }, 2,
            "BAND_COUNT '-16' is not allowed" },
        { "missing_modulator_attack_20", { "--attack=20", "chord.wav", "1024", "512", "16", "out.wav" }, 1,
            "MODULATOR '--attack=20' cannot be read: No such file or directory" },
        { "chunk_overlap_tilt", { "voice.wav", "chord.wav", "1024", "--tilt", "16", "out.wav" }, 2,
            "CHUNK_OVERLAP '--tilt' is not a number" },
        { "output_double_dash", { "voice.wav", "chord.wav", "1024", "512", "16", "--" }, 2,
            "OUTPUT '--' does not end in an extension of a sound format that can be written" },
    }),
    byRowName);

struct ProgressVariable {
    std::string name;
    std::string variable;
    std::string option;
    bool linesExpected;
};

using ProgressLines = VocoderCliTable<ProgressVariable>;

// A 1.5 s modulator at 22050 Hz and a stereo carrier at 44100 Hz: the wrote
// line gives the modulator's length and rate and the carrier's channels.
TEST_P(ProgressLines, areForOtherPrograms)
{
    // option is added before the run's arguments. linesExpected says whether standard error must
    // hold progress lines.
    const auto& [name, variable, option, linesExpected] = GetParam();
    // 1.5 × 22050 = 33075 frames.
    const auto frames = std::size_t(1.5 * 22050);
    ASSERT_TRUE(writeSound(path("slow.wav"), speechLike(22050, frames), 1, 22050));
    // One second of chord, 44100 frames, used on both channels.
    const auto chord = sawChord({ 110.0, 164.8 }, kRate, kRate, 0.2f);
    ASSERT_TRUE(writeSound(path("stereo.wav"), interleave({ chord, chord }), 2, kRate));
    // Every row passes the bare variable name. Rows differ only in whether a setting follows it,
    // and in what that setting is.
    std::vector<std::string> environment { "VOCODER_PROGRESS" };
    if (!variable.empty())
        environment.push_back("VOCODER_PROGRESS=" + variable);
    std::vector<std::string> arguments { path("slow.wav"), path("stereo.wav"), "256", "128", "16",
        path("out.wav") };
    if (!option.empty())
        arguments.insert(arguments.begin(), option);

    const Finished run = runVocoder(arguments, {}, environment);

    ASSERT_EQ(run.exitCode, 0);
    const Sound out = readSound(path("out.wav"));
    // The output has the modulator's 33075 frames, even though the carrier runs at 44100 Hz.
    ASSERT_EQ(out.info.frames, sf_count_t(frames));
    if (!linesExpected) {
        ASSERT_EQ(run.err, "");
        return;
    }
    std::vector<std::string> said = lines(run.err);
    // The trailing empty part shows that standard error ended in a line break.
    ASSERT_EQ(said.back(), "");
    said.pop_back();
    // The fields are 1.500 s, 22050 Hz and 2 channels: the modulator's length and rate, and the
    // carrier's channel count.
    ASSERT_EQ(said.back(), "wrote 1.500 22050 2");
    said.pop_back();
    // Whatever remains must be progress lines, at least "progress 0" and "progress 100".
    ASSERT_TRUE(said.size() >= 2);
    int previous = -1;
    for (const std::string& line : said) {
        const std::optional<int> percent = progressPercent(line);
        ASSERT_TRUE(percent) << line;
        // Percentages rise strictly and never pass 100, so a repeated percentage fails too.
        ASSERT_TRUE(*percent > previous && *percent <= 100) << run.err;
        previous = *percent;
    }
    ASSERT_EQ(said.front(), "progress 0");
    ASSERT_EQ(said.back(), "progress 100");
}

INSTANTIATE_TEST_SUITE_P(, ProgressLines,
    ::testing::ValuesIn(std::vector<ProgressVariable> {
        { "lines", "lines", "", true },
        { "lines_q", "lines", "-q", false },
        { "no_variable", "", "", false },
        { "another_value", "bar", "", false },
    }),
    byRowName);

// The program that started the run has gone: the pipe its standard error went
// into has no reader left, and the session's end sent SIGHUP. A hop of one
// sample at the largest chunk keeps the run going long enough.
TEST_F(VocoderCli, runOutlivesTheProgramThatStartedIt)
{
    // The child's standard error will be the pipe's write end. Both original descriptors are
    // closed in the child, so it holds only its own stderr.
    int errPipe[2];
    ASSERT_TRUE(::pipe(errPipe) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[1]);
    const pid_t pid = startFollowed(
        { path("voice.wav"), path("chord.wav"), "16384", "16383", "16", path("out.wav") }, actions);
    // The parent closes its write end, so the read end is the only other hold on the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    ASSERT_TRUE(pid > 0);
    // "progress 0" is 10 characters; the 11th byte stays 0 and ends the string.
    char firstLine[11] {};
    ASSERT_EQ(::read(errPipe[0], firstLine, 10), ssize_t(10));
    ASSERT_EQ(std::string(firstLine), "progress 0");
    ::close(errPipe[0]);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // Despite the lost reader and the SIGHUP, the run must finish normally with exit 0 and a full
    // output.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    // Nothing with the temporary's prefix may be left.
    ASSERT_EQ(temporariesIn(folder()), std::vector<std::string>());
}

// SIGTERM at any moment of a run, from its start to past its end: the run
// either stops before its output is in place, or not at all.
TEST_F(VocoderCli, stopAnywhereKeepsOneWholeOutput)
{
    const std::vector<std::string> arguments { path("voice.wav"), path("chord.wav"), "1024", "512", "16",
        path("out.wav") };
    using Clock = std::chrono::steady_clock;
    // An uninterrupted first run measures how long a run takes here. It must exit 0.
    const auto started = Clock::now();
    ASSERT_EQ(runUntil(arguments, [] { return false; }).status, 0);
    const auto runTime = Clock::now() - started;

    constexpr int kStops = 40;
    for (int stop = 0; stop < kStops; ++stop) {
        // Each pass starts from a fresh earlier take, because a finished run replaces it.
        ASSERT_TRUE(writeEarlierTake("out.wav"));
        const auto before = snapshot(folder());
        // delay = runTime × 5 × stop / 160. Stop 0 is sent at once, and stop 39 comes at 195/160 ≈
        // 1.22 run times, so the stops reach past the end of a run.
        const auto delay = runTime * 5 * stop / (4 * kStops);
        const auto stopAt = Clock::now() + delay;
        const Ending ending = runUntil(arguments, [&] { return Clock::now() >= stopAt; });
        // Only used to label a failure with its delay.
        const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
        ASSERT_NO_FATAL_FAILURE(
            verifyOneWholeOutput(ending, before, "stopped after " + std::to_string(microseconds) + " us"));
    }
}

// The narrowest moment: the output has just been renamed into place, and the
// program has yet to say so and end.
TEST_F(VocoderCli, stopJustAfterTheRenameStillFinishes)
{
    const std::vector<std::string> arguments { path("voice.wav"), path("chord.wav"), "1024", "512", "16",
        path("out.wav") };
    // The output is renamed into place as a new file, so its inode changes at that moment. A
    // missing file gives 0.
    const auto inodeOfOutput = [&] {
        struct stat status { };
        return ::stat(path("out.wav").c_str(), &status) == 0 ? status.st_ino : 0;
    };
    int stoppedAfterRename = 0;
    // Makes up to 20 attempts and stops early once 3 of them have caught the moment.
    for (int attempt = 0; attempt < 20 && stoppedAfterRename < 3; ++attempt) {
        ASSERT_TRUE(writeEarlierTake("out.wav"));
        const auto before = snapshot(folder());
        const ino_t earlier = inodeOfOutput();
        // SIGTERM goes out as soon as the new out.wav is seen.
        const Ending ending = runUntil(arguments, [&] { return inodeOfOutput() != earlier; });
        // A run stopped after its output was in place must still end with a normal exit.
        ASSERT_TRUE(!ending.stopped || WIFEXITED(ending.status))
            << "a run whose output was in place ended by signal " << WTERMSIG(ending.status);
        ASSERT_NO_FATAL_FAILURE(verifyOneWholeOutput(ending, before, "stopped after the rename"));
        // Counts the attempts where SIGTERM was sent, that is, where the rename was seen before
        // the run ended.
        stoppedAfterRename += ending.stopped ? 1 : 0;
    }
    // At least one of the attempts must have landed between the rename and the run's end.
    ASSERT_TRUE(stoppedAfterRename > 0) << "no run could be stopped between its rename and its end";
}

// A run killed outright (SIGKILL, a crash) cannot clean up after itself. Its
// temporary file names its process, so the next run into the folder removes
// it; files that do not match that name exactly, or are another machine's or
// a live process's, stay.
TEST_F(VocoderCli, killedRunsTemporaryIsRemovedByTheNext)
{
    StartedProgram killed(
        VOCODER_PATH, { path("voice.wav"), path("chord.wav"), "16384", "16383", "16", path("out.wav") });
    ASSERT_TRUE(
        waitUntil([&] { return !temporariesIn(folder()).empty(); }, std::chrono::milliseconds(kWaitMs)));
    // Kept for comparison with the pid that the leftover temporary's name carries.
    const pid_t killedPid = killed.pid();
    ::kill(killedPid, SIGKILL);
    ASSERT_TRUE(killed.waitForEnd(std::chrono::minutes(1)));
    const std::vector<std::string> leftOver = temporariesIn(folder());
    // SIGKILL allows no cleanup, so the killed run's one temporary is still there.
    ASSERT_EQ(leftOver.size(), 1u);
    // outputTemporaryOwner reads the pid back from the name; a name it cannot read gives 0.
    ASSERT_EQ(outputTemporaryOwner(leftOver.front()).value_or(0), killedPid);

    const std::string host = thisHostTag();
    // Any 8-character tag other than this host's. The first test on host only ensures the two tags
    // differ.
    const std::string otherHost = host == "00000000" ? "11111111" : "00000000";
    const std::string leftOverName = leftOver.front();
    // Four names that must survive the next run: one without the pid form, the leftover name with
    // an extra suffix, a name owned by this still-running test process, and the killed pid tagged
    // with another host.
    for (const std::string& name :
        { std::string(".vocoder-Abc12345"), leftOverName + ".wav", outputTemporaryName(getpid(), "Live12"),
            ".vocoder-" + std::to_string(killedPid) + "-" + otherHost + "-Other1" })
        ASSERT_TRUE(writeEarlierTake(name));
    // What the folder must look like afterwards: everything except the killed run's temporary.
    auto expected = snapshot(folder());
    expected.entries.erase(leftOverName);

    const Finished run
        = runVocoder({ path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("out.wav") });

    ASSERT_EQ(run.err, "");
    ASSERT_EQ(run.exitCode, 0);
    auto after = snapshot(folder());
    // Besides removing that temporary, the new run may only have added out.wav.
    ASSERT_TRUE(after.entries.erase("out.wav") == 1);
    ASSERT_EQ(after, expected);
}

struct EdgeRun {
    std::string name;
    std::string chunkLength;
    std::string chunkOverlap;
    bool speech;
};

using Edges = VocoderCliTable<EdgeRun>;

// A sudden carrier at the first or last sample would spread into every band
// and come out as a click there. A 1 kHz modulator over a 300 Hz carrier gives
// near silence in the middle, and must at the edges too; speech over a chord
// may be no louder at the edges than the speech there.
TEST_P(Edges, soundLikeTheMiddle)
{
    const auto& [name, chunkLength, chunkOverlap, speech] = GetParam();
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    // 4410 frames, 0.1 s, faded at each end, so the modulator has no edge of its own.
    const auto fade = std::size_t(0.1 * kRate);
    const auto modulator
        = speech ? faded(speechLike(kRate, frames), fade) : faded(sine(1000.0, kRate, frames, 0.5f), fade);
    ASSERT_TRUE(writeSound(path("modulator.wav"), modulator, 1, kRate));
    // A 3 s carrier, longer than the 2 s modulator, so it is cut rather than looped.
    ASSERT_TRUE(writeSound(path("carrier.wav"),
        speech ? sawChord({ 110.0, 138.6, 164.8 }, kRate, 3 * kRate, 0.2f)
               : sine(300.0, kRate, 3 * kRate, 0.5f),
        1, kRate));

    const Finished run = runVocoder(
        { path("modulator.wav"), path("carrier.wav"), chunkLength, chunkOverlap, "16", path("out.wav") });

    ASSERT_EQ(run.err, "");
    ASSERT_EQ(run.exitCode, 0);
    const Sound out = readSound(path("out.wav"));
    ASSERT_EQ(out.samples.size(), frames);
    // The first and last 441 frames (10 ms) of the output are compared.
    const auto edge = std::size_t(0.01 * kRate);
    const double start = rmsBetween(out.samples, 0, edge);
    const double end = rmsBetween(out.samples, frames - edge, frames);
    if (speech) {
        // A frame hears the modulator over a whole chunk, so that is its level there.
        const auto chunk = std::size_t(std::stoi(chunkLength));
        // Twice the louder of the modulator's RMS over its first chunk and over its last chunk.
        const double allowed
            = 2.0 * std::max(rmsBetween(modulator, 0, chunk), rmsBetween(modulator, frames - chunk, frames));
        ASSERT_TRUE(start <= allowed && end <= allowed)
            << "start " << start << ", end " << end << ", allowed " << allowed;
    } else {
        // A 300 Hz carrier under a 1 kHz modulator gives little sound in the middle half, and that
        // middle level is the reference here.
        const double middle = rmsBetween(out.samples, frames / 4, 3 * frames / 4);
        // The 1e-3 floor keeps a near-silent middle from demanding exactly silent edges.
        const double allowed = 2.0 * middle + 1e-3;
        ASSERT_TRUE(start <= allowed && end <= allowed)
            << "start " << start << ", end " << end << ", middle " << middle;
    }
}

INSTANTIATE_TEST_SUITE_P(, Edges,
    ::testing::ValuesIn(std::vector<EdgeRun> {
        { "tone_over_tone_16384", "16384", "8192", false },
        { "tone_over_tone_2048", "2048", "1024", false },
        { "tone_over_tone_512", "512", "256", false },
        { "speech_over_chord_16384", "16384", "8192", true },
        { "speech_over_chord_2048", "2048", "1024", true },
    }),
    byRowName);

// writtenRate is the rate the output must have, which differs from rate where the format cannot
// store it.
struct FormatRun {
    std::string name;
    std::string extension;
    int channels;
    int rate;
    int writtenRate;
};

using AcceptedFormat = VocoderCliTable<FormatRun>;

TEST_P(AcceptedFormat, readsBack)
{
    const auto& [name, extension, channels, rate, writtenRate] = GetParam();
    // Half a second at the row's rate, for example 22050 frames at 44100 Hz.
    const auto frames = std::size_t(0.5 * rate);
    ASSERT_TRUE(writeSound(path("m.wav"), speechLike(rate, frames), 1, rate));
    const auto chord = sawChord({ 110.0, 164.8 }, rate, frames, 0.2f);
    ASSERT_TRUE(
        writeSound(path("c.wav"), interleave(std::vector(std::size_t(channels), chord)), channels, rate));
    const std::string output = path("out." + extension);

    // Runs in the test folder, with the output named by the row's extension.
    const Finished run = runVocoder({ path("m.wav"), path("c.wav"), "1024", "512", "16", output }, folder());

    // A changed rate is announced in a single note, such as "vocoder: writing 48000 Hz, the
    // nearest rate .opus takes".
    const std::string note = writtenRate == rate ? std::string()
                                                 : "vocoder: writing " + std::to_string(writtenRate)
            + " Hz, the nearest rate ." + lowerCase(extension) + " takes\n";
    ASSERT_EQ(run.err, note);
    ASSERT_EQ(run.exitCode, 0);
    const Sound out = readSound(output);
    ASSERT_EQ(out.info.channels, channels);
    ASSERT_EQ(out.info.samplerate, writtenRate);
    // The frame count scales with the rate: 22050 frames at 44100 Hz written at 48000 Hz give
    // 24000 frames. A difference of one frame is allowed.
    const auto expectedFrames = std::llround(double(frames) * writtenRate / rate);
    ASSERT_TRUE(std::abs(out.info.frames - expectedFrames) <= 1)
        << out.info.frames << " frames, not " << expectedFrames;
    // Not silent.
    ASSERT_TRUE(rms(out.samples) > 0.01);
    // filesIn finds nothing for ".", so no temporary is left beside the output.
    ASSERT_EQ(filesIn(folder(), "."), std::vector<std::string>());
}

std::vector<FormatRun> formatRuns()
{
    // The rates each format takes nearest to the modulator's, where that
    // differs from it.
    const std::map<std::string, std::map<int, int>> otherRates {
        { "opus", { { 22050, 24000 }, { 44100, 48000 }, { 96000, 48000 } } },
        { "mp3", { { 96000, 48000 } } },
        { "svx", { { 96000, 65535 } } },
        { "8svx", { { 96000, 65535 } } },
    };
    std::vector<FormatRun> rows;
    // 24 extensions, each at 3 rates, give 72 rows, and the upper-case WAV row makes 73.
    for (const std::string extension :
        { "wav", "aiff", "aif", "flac", "ogg", "oga", "opus", "mp3", "caf", "w64", "rf64", "au", "snd",
            "nist", "sph", "ircam", "sf", "paf", "pvf", "voc", "avr", "mat", "svx", "8svx" }) {
        // Both "svx" and "8svx" end in "svx", and their rows use a mono carrier.
        const bool monoOnly = extension.ends_with("svx");
        for (const int rate : { 22050, 44100, 96000 }) {
            const auto other = otherRates.find(extension);
            // The row expects a converted rate only when this extension lists this rate.
            const bool converted = other != otherRates.end() && other->second.contains(rate);
            rows.push_back({ extension + "_" + std::to_string(rate) + "_Hz", extension, monoOnly ? 1 : 2,
                rate, converted ? other->second.at(rate) : rate });
        }
    }
    // Upper case in the extension must still choose WAV.
    rows.push_back({ "upper_case_WAV", "WAV", 1, kRate, kRate });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(, AcceptedFormat, ::testing::ValuesIn(formatRuns()), byRowName);

// A VOC file holds its sound in one block of at most 16 MiB: 100 s of
// stereo sound at 44.1 kHz would pass it. The length is known from the
// modulator, so the run is refused before anything is written.
TEST_F(VocoderCli, outputTooLongForItsFormatIsRefused)
{
    // 100 s of modulator with a stereo carrier means 100 × 44100 × 2 channels × 2 bytes =
    // 17,640,000 bytes, which is 16.8 MiB.
    ASSERT_TRUE(writeSound(path("long.wav"), sine(220.0, kRate, 100 * kRate, 0.5f), 1, kRate));
    ASSERT_TRUE(writeSound(path("stereo.wav"),
        interleave({ sine(330.0, kRate, kRate, 0.3f), sine(440.0, kRate, kRate, 0.3f) }), 2, kRate));
    // An earlier long.voc, which must stay untouched.
    ASSERT_TRUE(writeEarlierTake("long.voc"));
    const auto before = snapshot(folder());

    const Finished run
        = runVocoder({ path("long.wav"), path("stereo.wav"), "1024", "512", "16", path("long.voc") });

    ASSERT_EQ(run.exitCode, 1);
    // The message states the size, the limit, and the formats to use instead.
    ASSERT_EQ(run.err,
        "vocoder: OUTPUT '" + path("long.voc")
            + "' would hold 16.8 MiB of sound, more than the 16 MiB VOC files can; "
              "end its name in .w64, .caf, .rf64 or .flac, which hold it\n");
    ASSERT_EQ(snapshot(folder()), before);
}

// As cp and sox do: an existing output keeps its permissions, and an output
// that is a symbolic link has the file it points to replaced, not the link.
TEST_F(VocoderCli, replacingKeepsPermissionsAndLinks)
{
    ASSERT_TRUE(std::filesystem::create_directory(path("takes")));
    ASSERT_TRUE(writeFile(path("takes/take.wav"), "an earlier take"));
    // Mode 0640, which the replaced file must keep.
    ASSERT_TRUE(::chmod(path("takes/take.wav").c_str(), 0640) == 0);
    std::error_code error;
    // A relative link, so it is resolved against the test folder.
    std::filesystem::create_symlink("takes/take.wav", path("latest.wav"), error);
    ASSERT_FALSE(error) << error.message();

    const Finished run
        = runVocoder({ path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("latest.wav") });

    ASSERT_EQ(run.err, "");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_TRUE(std::filesystem::is_symlink(path("latest.wav")));
    // The link is still there and still points at takes/take.wav.
    ASSERT_EQ((folder() / std::filesystem::read_symlink(path("latest.wav"))).lexically_normal().string(),
        path("takes/take.wav"));
    ASSERT_EQ(readSound(path("takes/take.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    struct stat status { };
    ASSERT_TRUE(::stat(path("takes/take.wav").c_str(), &status) == 0);
    // Only the permission bits are compared.
    ASSERT_EQ(status.st_mode & 07777, mode_t(0640));
    // Only take.wav is in takes: nothing was added next to the target.
    ASSERT_EQ(filesIn(path("takes")), std::vector<std::string> { "take.wav" });
}

// As cp does; root may write anything, so the run is made as nobody (in a
// folder anyone may write, so that only the file itself is in the way).
TEST_F(VocoderCli, outputTheUserMayNotWriteIsRefused)
{
    // Skipped unless setpriv is found on PATH and the test runs as root.
    if (!onPath("setpriv") || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    // A folder anyone may write, so only the file's own mode is in the way.
    ASSERT_TRUE(::chmod(folder().c_str(), 0777) == 0);
    ASSERT_TRUE(writeFile(path("take.wav"), "an earlier take"));
    // Owned by root with mode 0644, so user 65534 may read it but not write it.
    ASSERT_TRUE(::chmod(path("take.wav").c_str(), 0644) == 0);
    const auto before = snapshot(folder());

    ProgramOptions options;
    options.timeout = std::chrono::minutes(1);
    // setpriv runs the program as uid and gid 65534 with no supplementary groups.
    const Finished process = runProgram("setpriv",
        { "--reuid=65534", "--regid=65534", "--clear-groups", VOCODER_PATH, path("voice.wav"),
            path("chord.wav"), "1024", "512", "16", path("take.wav") },
        options);
    ASSERT_FALSE(process.timedOut);
    const std::string& err = process.err;

    ASSERT_EQ(process.exitCode, 1);
    ASSERT_TRUE(err
        == "vocoder: OUTPUT '" + path("take.wav")
            + "' exists and may not be written (Permission denied); choose another name or make the file "
              "writable\n")
        << err;
    // The refused run leaves the folder as it was.
    ASSERT_EQ(snapshot(folder()), before);
}

// The run holds the folder, not its name: the output appears in the folder
// under its new name, with nothing left behind.
TEST_F(VocoderCli, outputFolderMayBeRenamedDuringARun)
{
    ASSERT_TRUE(std::filesystem::create_directory(path("before")));
    // An overlap of 16380 on 16384 samples is a hop of 4, which keeps the run going while the
    // folder is renamed.
    StartedProgram process(VOCODER_PATH,
        { path("voice.wav"), path("chord.wav"), "16384", "16380", "16", path("before/out.wav") });
    // Waits until the run has put a file into the folder.
    ASSERT_TRUE(
        waitUntil([&] { return !filesIn(path("before")).empty(); }, std::chrono::milliseconds(kWaitMs)));
    std::error_code error;
    // Renames the whole folder while the run is writing into it.
    std::filesystem::rename(path("before"), path("after"), error);
    ASSERT_FALSE(error) << error.message();
    const std::optional<int> status = process.waitForEnd(std::chrono::minutes(2));
    ASSERT_TRUE(status);

    // exitCodeOf turns the wait status into the run's exit code.
    ASSERT_EQ(exitCodeOf(*status), 0);
    // The output must be under the new folder name, with no other file beside it.
    ASSERT_EQ(filesIn(path("after")), std::vector<std::string> { "out.wav" });
}

TEST_F(VocoderCli, longestOutputNamesWork)
{
    // 255 bytes is the longest file name common Linux file systems take. Each name is that length
    // minus 4, plus ".wav".
    for (const int length : { 248, 255 }) {
        const std::string name = std::string(std::size_t(length - 4), 'n') + ".wav";
        const Finished run
            = runVocoder({ path("voice.wav"), path("chord.wav"), "1024", "512", "16", path(name) });
        ASSERT_EQ(run.err, "");
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_TRUE(std::filesystem::exists(path(name)));
    }
}

// An empty message means the run must succeed silently. Otherwise it must exit 1 with one line
// containing the message.
struct PipedRun {
    std::string name;
    std::string command; // "%1" stands for the vocoder
    std::string message;
};

using InputsFromPipes = VocoderCliTable<PipedRun>;

TEST_P(InputsFromPipes, areReadOrNamed)
{
    const auto& [name, command, message] = GetParam();
    // Rows that pipe through sox are skipped where sox is missing.
    if (contains(command, "sox") && !onPath("sox"))
        GTEST_SKIP() << "sox is not installed";

    ProgramOptions options;
    options.workingFolder = folder();
    // bash runs the command because the rows use process substitution, <(...), and pipes. The run
    // takes place in the test folder.
    const Finished process = runProgram("bash", { "-c", replaced(command, "%1", VOCODER_PATH) }, options);
    ASSERT_FALSE(process.timedOut);
    const std::string& err = process.err;

    if (message.empty()) {
        ASSERT_EQ(err, "");
        ASSERT_EQ(process.exitCode, 0);
        ASSERT_EQ(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    } else {
        // A failed piped run leaves no out.wav at all.
        ASSERT_EQ(process.exitCode, 1);
        ASSERT_TRUE(contains(err, message) && lineBreaks(err) == 1) << err;
        ASSERT_TRUE(!std::filesystem::exists(path("out.wav")));
    }
}

INSTANTIATE_TEST_SUITE_P(, InputsFromPipes,
    ::testing::ValuesIn(std::vector<PipedRun> {
        { "modulator_on_standard_input", "cat voice.wav | '%1' - chord.wav 1024 512 16 out.wav", "" },
        { "carrier_on_standard_input", "cat chord.wav | '%1' voice.wav - 1024 512 16 out.wav", "" },
        { "dev_stdin", "cat voice.wav | '%1' /dev/stdin chord.wav 1024 512 16 out.wav", "" },
        { "named_pipe_from_bash", "'%1' <(cat voice.wav) <(cat chord.wav) 1024 512 16 out.wav", "" },
        { "FLAC_through_a_pipe", "sox voice.wav -t flac - | '%1' - chord.wav 1024 512 16 out.wav", "" },
        { "text_through_a_pipe", "cat notes.txt | '%1' - chord.wav 1024 512 16 out.wav",
            "vocoder: MODULATOR '-' (standard input) is not sound that libsndfile reads" },
        { "text_through_dev_stdin", "cat notes.txt | '%1' /dev/stdin chord.wav 1024 512 16 out.wav",
            "vocoder: MODULATOR '/dev/stdin' is not sound that libsndfile reads" },
        { "nothing_through_a_pipe", "'%1' voice.wav <(true) 1024 512 16 out.wav",
            "is empty; give a sound file or a stream of sound" },
    }),
    byRowName);

// spoilt says which input to spoil and how; expected is the warning, with "{m}" and "{c}" standing
// for the two files.
struct SpoiltInput {
    std::string name;
    std::string spoilt;
    std::string expected;
};

using UnusableAndSilentInputs = VocoderCliTable<SpoiltInput>;

// Float files can hold anything; a single bad sample once silenced a stretch
// of the output and was reported as clipping.
TEST_P(UnusableAndSilentInputs, areNamed)
{
    const auto& [name, spoilt, expected] = GetParam();
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    auto voice = speechLike(kRate, frames);
    auto chord = sawChord({ 110.0, 138.6, 164.8 }, kRate, frames, 0.2f);
    // spoilt begins with which input it spoils; the other keeps its clean sound.
    auto& target = spoilt.starts_with("modulator") ? voice : chord;
    // "nan" and "inf" give those values, and any other ending gives 1e30.
    const float bad = spoilt.ends_with("nan") ? std::numeric_limits<float>::quiet_NaN()
        : spoilt.ends_with("inf")             ? std::numeric_limits<float>::infinity()
                                              : 1e30f;
    // "silent" zeroes the whole input, "cancels" is handled below, and every other kind replaces
    // one sample in the middle.
    if (spoilt.ends_with("silent"))
        std::fill(target.begin(), target.end(), 0.0f);
    else if (!spoilt.ends_with("cancels"))
        target[frames / 2] = bad;
    const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The second modulator channel is the first negated, so the two channels sum to zero when
    // mixed down.
    if (spoilt.ends_with("cancels")) {
        std::vector<float> inverted(voice.size());
        std::transform(voice.begin(), voice.end(), inverted.begin(), std::negate<float>());
        ASSERT_TRUE(writeSound(path("m.wav"), interleave({ voice, inverted }), 2, kRate, floatWav));
    } else {
        ASSERT_TRUE(writeSound(path("m.wav"), voice, 1, kRate, floatWav));
    }
    // The carrier is written as float too, so a bad value in it reaches the program unchanged.
    ASSERT_TRUE(writeSound(path("c.wav"), chord, 1, kRate, floatWav));

    const Finished run = runVocoder({ path("m.wav"), path("c.wav"), "1024", "512", "16", path("out.wav") });

    ASSERT_EQ(run.exitCode, 0);
    // The expected warning, with "{m}" and "{c}" swapped for the real paths.
    const std::string message
        = "vocoder: " + replaced(replaced(expected, "{m}", path("m.wav")), "{c}", path("c.wav"));
    // The run still exits 0, with one warning line.
    ASSERT_TRUE(run.err.starts_with(message) && lineBreaks(run.err) == 1) << run.err;
    const Sound out = readSound(path("out.wav"));
    ASSERT_EQ(std::size_t(out.info.frames), frames);
    if (!spoilt.ends_with("silent") && !spoilt.ends_with("cancels")) {
        // The bad sample is a moment of silence, not 70 ms of it.
        const auto around = std::size_t(0.02 * kRate);
        ASSERT_TRUE(
            rmsBetween(out.samples, frames / 2 - around, frames / 2 + around) > 0.1 * rms(out.samples));
    }
}

INSTANTIATE_TEST_SUITE_P(, UnusableAndSilentInputs,
    ::testing::ValuesIn(std::vector<SpoiltInput> {
        { "NaN_in_the_modulator", "modulator nan",
            "warning: MODULATOR '{m}' held 1 samples that are not numbers" },
        { "infinity_in_the_carrier", "carrier inf",
            "warning: CARRIER '{c}' held 1 samples that are not numbers" },
        { "1e30_in_the_modulator", "modulator huge",
            "warning: MODULATOR '{m}' held 1 samples that are not numbers" },
        { "silent_modulator", "modulator silent", "warning: MODULATOR '{m}' is silent" },
        { "silent_carrier", "carrier silent", "warning: CARRIER '{c}' is silent" },
        { "modulator_channels_cancel", "modulator cancels",
            "warning: MODULATOR '{m}' has channels that cancel out" },
    }),
    byRowName);

// Samples are taken for no sound only past 1e10, as in the plugin: a sample
// at 1e8 is a very loud click, not a bad sample.
TEST_F(VocoderCli, loudSamplesAreSoundUpTo1e10)
{
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    auto voice = speechLike(kRate, frames);
    // A single sample of 1e8, below the 1e10 limit.
    voice[frames / 2] = 1e8f;
    const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    ASSERT_TRUE(writeSound(path("m.wav"), voice, 1, kRate, floatWav));

    const Finished run
        = runVocoder({ path("m.wav"), path("chord.wav"), "1024", "512", "16", path("out.wav") });

    ASSERT_EQ(run.exitCode, 0);
    // No warning at all: the sample counts as sound.
    ASSERT_EQ(run.err, "");
}

// Standard output is /dev/full from the start, as the shell sets it before it
// becomes vocoder.
TEST_F(VocoderCli, helpIntoAFullOutputFails)
{
    ProgramOptions options;
    options.timeout = std::chrono::minutes(1);
    // exec replaces sh with the program, so /dev/full is its standard output from the start. "$0"
    // is VOCODER_PATH, which is passed as the word after the command string.
    const Finished process
        = runProgram("sh", { "-c", "exec \"$0\" --help >/dev/full", VOCODER_PATH }, options);
    ASSERT_FALSE(process.timedOut);
    ASSERT_EQ(process.exitCode, 1);
    // Writes to /dev/full fail with ENOSPC, whose message must appear on standard error, and the
    // run exits 1.
    ASSERT_TRUE(contains(process.err, "No space left on device"));
}

// option is added before the run's arguments. shown says whether the decoder's warning must appear
// on standard error.
struct DecoderWarning {
    std::string name;
    std::string option;
    bool shown;
};

using DecoderWarnings = VocoderCliTable<DecoderWarning>;

// An MP3 cut short has a header whose length is off; the MP3 decoder under
// libsndfile says so on standard error by itself.
TEST_P(DecoderWarnings, carryTheProgramsName)
{
    const auto& [name, option, shown] = GetParam();
    // First writes a whole MP3 output, quietly, from the usual inputs.
    ASSERT_EQ(
        runVocoder({ "-q", path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("whole.mp3") })
            .exitCode,
        0);
    const std::optional<std::string> whole = readFile(path("whole.mp3"));
    ASSERT_TRUE(whole);
    // Keeps only the file's first half, so the header's length no longer matches the data.
    ASSERT_TRUE(writeFile(path("cut.mp3"), whole->substr(0, whole->size() / 2)));
    std::vector<std::string> arguments { path("cut.mp3"), path("chord.wav"), "1024", "512", "16",
        path("out.wav") };
    if (!option.empty())
        arguments.insert(arguments.begin(), option);

    const Finished run = runVocoder(arguments);

    ASSERT_EQ(run.exitCode, 0);
    if (shown) {
        // The first line names the modulator and quotes the decoder, whose text mentions the Xing
        // header.
        ASSERT_TRUE(run.err.starts_with("vocoder: MODULATOR '" + path("cut.mp3") + "': the decoder says: '")
            && contains(run.err, "Xing"))
            << run.err;
    }
    // Every non-empty line must start with the program's name, so the decoder's text never appears
    // bare.
    for (const std::string& line : lines(run.err)) {
        if (!line.empty()) {
            ASSERT_TRUE(line.starts_with("vocoder: ")) << run.err;
        }
    }
    // Standard error is empty exactly when the warning is not shown, as with -q.
    ASSERT_EQ(!run.err.empty(), shown);
}

INSTANTIATE_TEST_SUITE_P(, DecoderWarnings,
    ::testing::ValuesIn(std::vector<DecoderWarning> {
        { "said", "", true },
        { "quiet", "-q", false },
    }),
    byRowName);

} // namespace
