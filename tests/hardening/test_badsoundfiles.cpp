// Sound files that lie or are broken, given to the real vocoder as modulator
// or carrier: each gets exit status 1 and a message naming the file and what
// is wrong with it, and no output file appears.
#include "tests/support/folderfiles.h"
#include "tests/support/program.h"
#include "tests/support/tablerows.h"
#include "tests/support/testsound.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

std::string goodWav(int channels, int rate, int frames)
{
    const TemporaryFolder folder;
    const std::string path = folder.file("good.wav");
    std::vector<float> samples(std::size_t(frames) * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(0.05 * double(i / channels)));
    if (!writeTestSound(path, samples, channels, rate))
        return {};
    return readFile(path).value_or("");
}

std::string littleEndian(std::uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// A WAV file whose header claims another sample rate for the same samples.
std::string wavClaimingRate(std::uint32_t rate)
{
    std::string bytes = goodWav(1, 8000, 4000);
    if (bytes.size() < 44 || !bytes.starts_with("RIFF") || bytes.substr(12, 4) != "fmt ")
        return {};
    bytes.replace(24, 4, littleEndian(rate));
    bytes.replace(28, 4, littleEndian(rate * 2)); // bytes per second, 16-bit mono
    return bytes;
}

// The first page of an Ogg Vorbis stream, cut short: libsndfile knows the
// format but cannot read it.
std::string brokenOgg()
{
    const auto bytes = readFile(SOUND_CORPUS "/malformed-ogg-modulator");
    return bytes ? bytes->substr(1) : std::string();
}

// A 16-bit mono WAV header at 8 kHz that announces 1600 bytes of samples,
// and not one sample after it.
std::string wavPromisingSamples()
{
    return "RIFF" + littleEndian(0x664) + "WAVEfmt " + littleEndian(16) + std::string("\x01\x00\x01\x00", 4)
        + littleEndian(8000) + littleEndian(16000) + std::string("\x02\x00\x10\x00", 4) + "data"
        + littleEndian(0x640);
}

struct BadSound {
    std::string name;
    std::string bytes;
    bool asCarrier;
    std::string problem;
    std::string output = "robot.wav";
};

std::string rateProblem(std::uint32_t rate)
{
    return "has a sample rate of " + std::to_string(rate) + " Hz, outside 1000 to 768000 Hz";
}

std::vector<BadSound> badSounds()
{
    return {
        { "modulator_claims_134_MHz", wavClaimingRate(134225728), false, rateProblem(134225728) },
        { "carrier_claims_134_MHz", wavClaimingRate(134225728), true, rateProblem(134225728) },
        { "modulator_claims_1_Hz", wavClaimingRate(1), false, rateProblem(1) },
        { "carrier_claims_999_Hz", wavClaimingRate(999), true, rateProblem(999) },
        { "modulator_is_broken_Ogg", brokenOgg(), false, "is not a sound file that can be read" },
        { "carrier_is_broken_Ogg", brokenOgg(), true, "is not a sound file that can be read" },
        { "carrier_is_a_header_only", goodWav(2, 8000, 0), true, "holds no sound" },
        { "modulator_is_a_header_only", goodWav(1, 8000, 0), false, "holds no sound" },
        // A FLAC file of no frames cannot be opened again: none may be left.
        { "modulator_header_promises_samples_it_lacks", wavPromisingSamples(), false, "holds no sound",
            "robot.flac" },
    };
}

class BadSoundFile : public ::testing::TestWithParam<BadSound> { };

TEST_P(BadSoundFile, isRefusedWithAClearMessage)
{
    const BadSound& row = GetParam();
    ASSERT_FALSE(row.bytes.empty());
    const TemporaryFolder folder;
    const std::string bad = folder.file("bad.wav");
    const std::string good = folder.file("good.wav");
    ASSERT_TRUE(writeFile(bad, row.bytes));
    const std::string goodBytes = goodWav(1, 8000, 8000);
    ASSERT_TRUE(goodBytes.size() > 44);
    ASSERT_TRUE(writeFile(good, goodBytes));
    const std::string output = folder.file(row.output);

    ProgramOptions options;
    options.timeout = std::chrono::minutes(5);
    const Finished vocoder = runProgram(VOCODER_PATH,
        { row.asCarrier ? good : bad, row.asCarrier ? bad : good, "1024", "512", "16", output }, options);

    ASSERT_FALSE(vocoder.timedOut);
    ASSERT_EQ(vocoder.signal, 0);
    ASSERT_EQ(vocoder.exitCode, 1);
    const std::string named = std::string(row.asCarrier ? "CARRIER '" : "MODULATOR '") + bad + "' ";
    ASSERT_TRUE(vocoder.err.starts_with("vocoder: " + named + row.problem)) << vocoder.err;
    ASSERT_EQ(filesIn(folder.path()), (std::vector<std::string> { "bad.wav", "good.wav" }));
}

INSTANTIATE_TEST_SUITE_P(, BadSoundFile, ::testing::ValuesIn(badSounds()), byRowName);

} // namespace
