#include "tests/engine/testsignals.h"
#include "tests/support/program.h"
#include "tests/support/tablerows.h"
#include "tests/support/testsound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>
#include <string>
#include <vector>

using namespace testsignals;
using namespace testsupport;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

constexpr int kRate = 44100;

::testing::AssertionResult writeWav(
    const std::string& path, const std::vector<float>& samples, int rate, bool asFloats = false)
{
    if (writeTestSound(
            path, samples, 1, rate, SF_FORMAT_WAV | (asFloats ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sf_strerror(nullptr);
}

std::vector<short> readShorts(const std::string& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(std::size_t(info.frames) * info.channels);
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<float> atFullScale(std::vector<float> samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    for (float& s : samples)
        s /= peak;
    return samples;
}

struct LevelRun {
    std::string name;
    std::vector<std::string> chunkSettings;
    int rate;
    std::string output;
    int writtenRate;
    std::vector<std::string> options = {};
    float modulatorPeak = 1.0f; // past 1, written as floats
};

// White noise at full scale: unlimited, the output passes full scale many
// times at each of these settings. An output converted to the rate its
// format takes is limited again after the conversion.
std::vector<LevelRun> levelRuns()
{
    return {
        { "1024_512_16", { "1024", "512", "16" }, kRate, "out.wav", kRate },
        { "512_256_16", { "512", "256", "16" }, kRate, "out.wav", kRate },
        { "1024_768_32", { "1024", "768", "32" }, kRate, "out.wav", kRate },
        { "2048_1536_48", { "2048", "1536", "48" }, kRate, "out.wav", kRate },
        { "96_kHz_into_8SVX_converted_to_65535_Hz", { "1024", "512", "16" }, 96000, "out.8svx", 65535 },
        // Far over full scale, every control at its maximum, the highest
        // band edge too: the gains ask for peaks thousands of times over.
        { "1000_times_full_scale_every_option_at_its_maximum", { "512", "256", "16" }, kRate, "out.wav",
            kRate,
            { "--low-latency", "--sibilance", "2", "--attack", "2000", "--release", "2000", "--lowest-band",
                "20", "--highest-band", "24000", "--sharpness", "1", "--tilt", "12", "--formant", "12" },
            1000.0f },
    };
}

// The output level follows the modulator's, so a modulator at full scale
// makes some output peaks pass it; the engine's limiter brings them back.
class FullScaleModulator : public ::testing::TestWithParam<LevelRun> { };

TEST_P(FullScaleModulator, givesNoFullScaleSample)
{
    const LevelRun& row = GetParam();

    const TemporaryFolder folder;
    const std::size_t frames = 4 * std::size_t(row.rate);
    const std::string modulatorPath = folder.file("modulator.wav");
    const std::string carrierPath = folder.file("carrier.wav");
    const std::string outputPath = folder.file(row.output);
    std::vector<float> modulator = atFullScale(whiteNoise(frames, 1.0f, 41));
    for (float& sample : modulator)
        sample *= row.modulatorPeak;
    ASSERT_TRUE(writeWav(modulatorPath, modulator, row.rate, row.modulatorPeak > 1.0f));
    ASSERT_TRUE(
        writeWav(carrierPath, sawChord({ 110.0, 138.6, 164.8, 220.0 }, row.rate, frames, 0.2f), row.rate));

    std::vector<std::string> arguments { "-q" };
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.insert(arguments.end(), { modulatorPath, carrierPath });
    arguments.insert(arguments.end(), row.chunkSettings.begin(), row.chunkSettings.end());
    arguments.push_back(outputPath);
    ProgramOptions options;
    options.timeout = std::chrono::minutes(1);
    const Finished vocoder = runProgram(VOCODER_PATH, arguments, options);
    ASSERT_FALSE(vocoder.timedOut);

    ASSERT_EQ(vocoder.exitCode, 0);
    ASSERT_EQ(vocoder.err, "");
    const auto samples = readShorts(outputPath);
    ASSERT_EQ(samples.size(), std::size_t(std::llround(double(frames) * row.writtenRate / row.rate)));
    int loudest = 0;
    for (short s : samples)
        loudest = std::max(loudest, std::abs(int(s)));
    // Not at full scale, but close: the limiter only takes the peaks down.
    ASSERT_TRUE(loudest < 32767 && loudest > 29000) << "loudest sample " << loudest;
}

INSTANTIATE_TEST_SUITE_P(, FullScaleModulator, ::testing::ValuesIn(levelRuns()), byRowName);

} // namespace
