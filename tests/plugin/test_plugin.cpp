/*
 * Checks the built LV2 plugins against the engine and the command-line program. Most tests build a
 * Plugin host with a chosen worker mode, set controls by symbol, run signals through process() in
 * blocks, and compare the output with testsignals::vocode shifted by the reported latency. Others
 * probe the latency port with an impulse, the fade after a settings change, the limiter's ceiling,
 * allocation-free runs, worker failures and recovery, unconnected ports and presets. Tests that
 * use the worker thread poll latencyReaches() until the latency port shows the new setting. The
 * last group checks that the plugin ports, vocoder's --help text and the docs tables give the
 * limits and defaults of the engine's controls table.
 */
#include "engine/controls.h"
#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"
#include "plugin/ports.h"
#include "tests/engine/testsignals.h"
#include "tests/plugin/lv2host.h"
#include "tests/support/allocationcount.h"
#include "tests/support/program.h"
#include "tests/support/tablerows.h"
#include "tests/support/waiting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iomanip>
#include <limits>
#include <regex>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using namespace lv2host;

namespace {

using testsupport::asTestName;
using testsupport::byRowName;
using testsupport::nearlyEqual;
using testsupport::PrintTo;

// Float rounding on sounds at a level of about one.
constexpr double kRounding = 1e-6;

using testsignals::Input;
using testsignals::voiceOverChords;

vocoder::Settings settings(
    double sampleRate, int channels, int chunkLength, float overlap, int bands, bool lowLatency = false)
{
    vocoder::Settings settings;
    settings.chunkLength = chunkLength;
    // Overlap is a fraction of the chunk, truncated to whole frames: 0.875 of 512 gives a
    // chunkOverlap of 448.
    settings.chunkOverlap = static_cast<int>(overlap * float(chunkLength));
    settings.bandCount = bands;
    settings.sampleRate = sampleRate;
    settings.carrierChannels = channels;
    settings.lowLatency = lowLatency;
    return settings;
}

// Every shaping control away from its default: the plugin's port, the
// command line's option, the value, and the engine's setting.
struct ShapingControl {
    const char* symbol;
    const char* option;
    float value;
    double vocoder::Shaping::*setting;
};
// Through the `setting` member pointer, everyShapingSet() writes the same numbers into a
// vocoder::Shaping that setEveryShapingControl() writes to the ports.
const ShapingControl kShapingControls[] = {
    { "sibilance", "--sibilance", 1.6f, &vocoder::Shaping::sibilance },
    { "attack", "--attack", 40.0f, &vocoder::Shaping::attackMs },
    { "release", "--release", 300.0f, &vocoder::Shaping::releaseMs },
    { "lowest_band", "--lowest-band", 120.0f, &vocoder::Shaping::lowestBandHz },
    { "highest_band", "--highest-band", 9000.0f, &vocoder::Shaping::highestBandHz },
    { "sharpness", "--sharpness", 0.75f, &vocoder::Shaping::sharpness },
    { "tilt", "--tilt", 3.0f, &vocoder::Shaping::tiltDbPerOctave },
    { "formant", "--formant", -4.0f, &vocoder::Shaping::formantSemitones },
};

void setEveryShapingControl(Plugin& plugin)
{
    for (const ShapingControl& control : kShapingControls)
        plugin.set(control.symbol, control.value);
}

vocoder::Shaping everyShapingSet()
{
    vocoder::Shaping shaping;
    for (const ShapingControl& control : kShapingControls)
        shaping.*control.setting = control.value;
    return shaping;
}

// A value as an argument for the command line: six significant digits, so
// 1.6f is given as "1.6".
std::string asArgument(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// What the engine makes of the input from frame `from` on, as the command
// line runs it, by channel.
Channels engineOutput(const vocoder::Settings& settings, const Input& input, std::size_t from = 0)
{
    // Every channel is cut to start at `from`, so the engine begins there as a fresh run; this is
    // the reference for an engine the plugin starts part way through.
    const std::vector<float> modulator(input.modulator.begin() + long(from), input.modulator.end());
    Channels carrier;
    for (const auto& samples : input.carrier)
        carrier.emplace_back(samples.begin() + long(from), samples.end());
    // Rendered in blocks of 4096 frames over the interleaved carrier, then split back into
    // channels.
    const auto interleaved = testsignals::vocode(settings, modulator, testsignals::interleave(carrier), 4096);
    Channels output;
    for (int c = 0; c < settings.carrierChannels; ++c)
        output.push_back(testsignals::channel(interleaved, settings.carrierChannels, c));
    return output;
}

// The largest difference over output frames [from, to) between the plugin's
// output and `expected`, which starts at output frame `delay`.
double worstDifference(
    const Channels& output, const Channels& expected, std::size_t delay, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < output.size(); ++c)
        for (std::size_t t = std::max(from, delay); t < to; ++t)
            worst = std::max(worst, double(std::abs(output[c][t] - expected[c][t - delay])));
    return worst;
}

float peak(const Channels& sound)
{
    float peak = 0.0f;
    for (const auto& samples : sound)
        for (float sample : samples)
            peak = std::max(peak, std::abs(sample));
    return peak;
}

// The latency a fresh instance reports at this chunk length with Low Latency
// off, where it is longest.
std::uint32_t latencyAt(const char* uri, double rate, float chunkLength)
{
    // An instance without a worker activates with these controls on its first run(), so one frame
    // of silence is enough to read the latency port.
    Plugin fresh(uri, rate, Worker::None);
    fresh.set("low_latency", 0.0f);
    fresh.set("chunk_length", chunkLength);
    const std::vector<float> silence(1, 0.0f);
    std::vector<float> left(1), right(1);
    const float* carrier[] = { silence.data(), silence.data() };
    float* output[] = { left.data(), right.data() };
    fresh.run(silence.data(), carrier, output, 1);
    return fresh.latency();
}

// Runs the input round and round in blocks of `block` frames until the
// latency port says `expected`: with the worker on a thread of its own, that
// takes as long as that thread does.
bool latencyReaches(Plugin& plugin, const Input& input, std::uint32_t expected, std::uint32_t block = 256)
{
    std::vector<float> left(block), right(block);
    float* output[] = { left.data(), right.data() };
    // Bounded by kWaitMs of wall time, since with Worker::Thread the new engine arrives whenever
    // that thread finishes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (std::size_t at = 0; plugin.latency() != expected && std::chrono::steady_clock::now() < deadline;
         at += block) {
        // Goes back to the start of the input when the next block would run past its end, so the
        // plugin can run until the deadline.
        if (at + block > input.frames())
            at = 0;
        // Stereo takes channels 0 and 1; for a mono input, front and back are the same channel.
        const float* carrier[] = { input.carrier[0].data() + at, input.carrier.back().data() + at };
        plugin.run(input.modulator.data() + at, carrier, output, block);
    }
    return plugin.latency() == expected;
}

// A float WAV file of the channels, for the command line to read exactly.
bool writeFloatSound(const std::string& path, const Channels& sound, double rate)
{
    SF_INFO info {};
    info.samplerate = int(rate);
    info.channels = int(sound.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const std::vector<float> interleaved = testsignals::interleave(sound);
    const auto frames = sf_count_t(sound[0].size());
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    // sf_close runs in every case, and success needs both the full frame count written and a clean
    // close.
    return sf_close(file) == 0 && written;
}

Channels readSound(const std::string& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An empty result on a failed open, which the callers' size checks then catch.
    if (!file)
        return {};
    std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Channels sound;
    for (int c = 0; c < info.channels; ++c)
        sound.push_back(testsignals::channel(interleaved, info.channels, c));
    return sound;
}

struct SameAsEngineRow {
    std::string name;
    double rate;
    int channels;
    float chunkControl;
    int chunkLength;
    float overlapControl;
    float overlap;
    float bandControl;
    int bands;
    std::vector<std::uint32_t> blocks;
    bool inPlace;
    float modulatorGain;
    bool lowLatency;
    bool shaped; // every shaping control away from its default
};

// Each row gives control values next to the engine values they should lead to: a chunk control of
// 0 pairs with the engine's chunk for that rate, and the 128-frame row pairs a bands control of
// 100 with 64 bands, half the chunk.
const SameAsEngineRow kSameAsEngineRows[] = {
    { "44_1_kHz_mono_blocks_of_1_defaults", 44100.0, 1, 0.0f, 512, 0.5f, 0.5f, 16.0f, 16, { 1 }, false, 1.0f,
        true, false },
    { "48_kHz_stereo_blocks_of_37", 48000.0, 2, 0.0f, 1024, 0.5f, 0.5f, 16.0f, 16, { 37 }, false, 1.0f, false,
        false },
    { "44_1_kHz_stereo_blocks_of_512_2048_3_4_48", 44100.0, 2, 2048.0f, 2048, 0.75f, 0.75f, 48.0f, 48,
        { 512 }, false, 1.0f, false, false },
    { "96_kHz_mono_blocks_of_4096_chunk_chosen_for_the_rate", 96000.0, 1, 0.0f, 2048, 0.5f, 0.5f, 16.0f, 16,
        { 4096 }, false, 1.0f, false, false },
    { "22_05_kHz_stereo_blocks_from_1_to_8192_7_8", 22050.0, 2, 0.0f, 512, 0.875f, 0.875f, 16.0f, 16,
        { 1, 37, 512, 4096, 8192, 3, 100 }, false, 1.0f, false, false },
    { "192_kHz_stereo_blocks_of_4096_chunk_chosen_for_the_rate", 192000.0, 2, 0.0f, 4096, 0.5f, 0.5f, 32.0f,
        32, { 4096 }, false, 1.0f, false, false },
    { "32_kHz_mono_128_7_8_bands_held_to_half_the_chunk", 32000.0, 1, 128.0f, 128, 0.875f, 0.875f, 100.0f, 64,
        { 64 }, false, 1.0f, false, false },
    { "88_2_kHz_stereo_controls_between_the_offered_values", 88200.0, 2, 700.0f, 512, 0.8f, 0.75f, 23.6f, 24,
        { 333 }, false, 1.0f, false, false },
    { "44_1_kHz_stereo_outputs_in_the_input_buffers_limiter_at_work", 44100.0, 2, 0.0f, 1024, 0.5f, 0.5f,
        16.0f, 16, { 256, 1000 }, true, 8.0f, false, false },
    { "44_1_kHz_stereo_low_latency_blocks_of_64_chunk_chosen_for_the_rate_limiter_at_work", 44100.0, 2, 0.0f,
        512, 0.5f, 0.5f, 16.0f, 16, { 64 }, false, 8.0f, true, false },
    { "48_kHz_mono_low_latency_2048_blocks_from_1_to_8192", 48000.0, 1, 2048.0f, 2048, 0.5f, 0.5f, 16.0f, 16,
        { 1, 37, 512, 4096, 8192, 3, 100 }, false, 1.0f, true, false },
    { "44_1_kHz_stereo_low_latency_blocks_of_100_every_shaping_control_set", 44100.0, 2, 0.0f, 512, 0.5f,
        0.5f, 24.0f, 24, { 100 }, false, 1.0f, true, true },
    { "48_kHz_mono_2048_3_4_blocks_of_333_every_shaping_control_set", 48000.0, 1, 2048.0f, 2048, 0.75f, 0.75f,
        32.0f, 32, { 333 }, false, 1.0f, false, true },
};

class SameAsEngine : public ::testing::TestWithParam<SameAsEngineRow> { };

// Runs the input through the plugin with its outputs in its input buffers.
Channels processInPlace(Plugin& plugin, const Input& input, const std::vector<std::uint32_t>& blocks)
{
    // Starts from a copy of the carrier and passes the same pointers as input and output, so each
    // block of carrier is overwritten by the plugin's output.
    Channels output = input.carrier;
    std::size_t done = 0;
    for (std::size_t block = 0; done < input.frames(); ++block) {
        // Block sizes cycle and the last block is cut to what is left: with blocks {256, 1000},
        // frames go in 256, 1000, 256 and so on.
        const auto frames = std::min<std::size_t>(blocks[block % blocks.size()], input.frames() - done);
        std::vector<const float*> in;
        std::vector<float*> out;
        for (auto& samples : output) {
            in.push_back(samples.data() + done);
            out.push_back(samples.data() + done);
        }
        plugin.run(input.modulator.data() + done, in.data(), out.data(), std::uint32_t(frames));
        done += frames;
    }
    return output;
}

// Shifted by its latency, the plugin's output is the engine's, sample for
// sample, the limiter's work included.
TEST_P(SameAsEngine, Holds)
{
    const SameAsEngineRow& row = GetParam();
    const Input input = voiceOverChords(row.rate, 0.6, row.channels, row.modulatorGain);
    Plugin plugin(row.channels == 2 ? kStereoUri : kMonoUri, row.rate, Worker::AfterRun);
    // Every control is set before the first run(), so the plugin activates with them and needs no
    // rebuild during the test.
    plugin.set("low_latency", row.lowLatency ? 1.0f : 0.0f);
    if (row.shaped)
        setEveryShapingControl(plugin);
    plugin.set("chunk_length", row.chunkControl);
    plugin.set("overlap", row.overlapControl);
    plugin.set("bands", row.bandControl);
    const Channels output = row.inPlace ? processInPlace(plugin, input, row.blocks)
                                        : plugin.process(input.modulator, input.carrier, row.blocks);

    vocoder::Settings engineSettings
        = settings(row.rate, row.channels, row.chunkLength, row.overlap, row.bands, row.lowLatency);
    if (row.shaped)
        engineSettings.shaping = everyShapingSet();
    const Channels expected = engineOutput(engineSettings, input);
    const std::size_t latency = plugin.latency();
    // At low latency the reported delay is shorter than one chunk; otherwise it is at least one
    // chunk.
    if (row.lowLatency) {
        ASSERT_LT(latency, std::size_t(row.chunkLength));
    } else {
        ASSERT_GE(latency, std::size_t(row.chunkLength));
    }
    ASSERT_TRUE(nearlyEqual(
        worstDifference(output, Channels(row.channels, std::vector<float>(latency)), 0, 0, latency), 0.0));
    const double worst = worstDifference(output, expected, latency, latency, input.frames());
    ASSERT_LE(worst, kRounding) << worst;
    ASSERT_LT(peak(output), 1.0f);
    if (row.modulatorGain > 1.0f) {
        // For rows with a gain above 1, the engine without its limiter must go over full scale,
        // which shows that the limiter acted in the plugin's run.
        engineSettings.limitPeaks = false;
        ASSERT_GT(peak(engineOutput(engineSettings, input)), 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Plugin, SameAsEngine, ::testing::ValuesIn(kSameAsEngineRows), byRowName);

struct SameAsCommandLineRow {
    std::string name;
    std::vector<ShapingControl> controls; // set alike in both
    std::size_t chunk = 512; // the plugin's automatic one at this rate at low latency
    int bands = 16;
};

const SameAsCommandLineRow kSameAsCommandLineRows[] = {
    { "plain", {} },
    { "every_shaping_option_and_control", { std::begin(kShapingControls), std::end(kShapingControls) } },
    // Both move edges less than a semitone apart to a semitone apart alike;
    // chunks long enough, and bands few enough, for the bands between them
    // to tell.
    { "band_edges_1000_and_1050_Hz",
        { { "lowest_band", "--lowest-band", 1000.0f, &vocoder::Shaping::lowestBandHz },
            { "highest_band", "--highest-band", 1050.0f, &vocoder::Shaping::highestBandHz } },
        8192, 4 },
};

class SameAsCommandLineAtLowLatency : public ::testing::TestWithParam<SameAsCommandLineRow> { };

// The real vocoder with --low-latency, against the plugin with its Low
// Latency on, and with every shaping option against the same controls. The command line runs the carrier on
// for a chunk before the voice (its last chunk, as in a loop) under a silent modulator and leaves that out of
// the file; the plugin is given the same and its output taken from there on, its latency later.
TEST_P(SameAsCommandLineAtLowLatency, Holds)
{
    const std::vector<ShapingControl>& controls = GetParam().controls;
    constexpr double kRate = 44100.0;
    const std::size_t chunk = GetParam().chunk;
    const Input input = voiceOverChords(kRate, 0.6, 2, 4.0f);
    const testsupport::TemporaryFolder folder;
    const std::string modulatorPath = folder.file("voice.wav");
    const std::string carrierPath = folder.file("chords.wav");
    const std::string outputPath = folder.file("out.wav");
    ASSERT_TRUE(writeFloatSound(modulatorPath, { input.modulator }, kRate));
    ASSERT_TRUE(writeFloatSound(carrierPath, input.carrier, kRate));
    std::vector<std::string> arguments { "-q", "--low-latency" };
    for (const ShapingControl& control : controls)
        arguments.insert(arguments.end(), { control.option, asArgument(control.value) });
    arguments.insert(arguments.end(),
        { modulatorPath, carrierPath, std::to_string(chunk), std::to_string(chunk / 2),
            std::to_string(GetParam().bands), outputPath });
    const testsupport::Finished vocoder = testsupport::runProgram(VOCODER_PATH, arguments);
    ASSERT_FALSE(vocoder.timedOut);
    ASSERT_EQ(vocoder.exitCode, 0) << vocoder.err;
    const Channels file = readSound(outputPath);
    ASSERT_EQ(file.size(), std::size_t(2));
    ASSERT_EQ(file[0].size(), input.frames());

    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    plugin.set("low_latency", 1.0f);
    // The plugin's chunk and band count are set to the same numbers the command line is given.
    plugin.set("chunk_length", float(chunk));
    plugin.set("bands", float(GetParam().bands));
    for (const ShapingControl& control : controls)
        plugin.set(control.symbol, control.value);
    // Room for a chunk of lead-in, the input, and one more input's length, so the shifted
    // comparison window lies wholly within the output.
    const std::size_t fed = chunk + 2 * input.frames();
    std::vector<float> modulator(fed, 0.0f);
    // The modulator is silent for the first chunk and then carries the voice; the carrier is its
    // own last chunk followed by the whole carrier twice. With a chunk of 512, the voice starts at
    // frame 512 over the carrier's first frame.
    std::copy(input.modulator.begin(), input.modulator.end(), modulator.begin() + long(chunk));
    Channels carrier;
    for (const auto& samples : input.carrier) {
        carrier.emplace_back(samples.end() - long(chunk), samples.end());
        carrier.back().insert(carrier.back().end(), samples.begin(), samples.end());
        carrier.back().insert(carrier.back().end(), samples.begin(), samples.end());
    }
    const Channels output = plugin.process(modulator, carrier, { 64 });

    // The file is 16-bit, written with 32767 steps to full scale and read
    // back with 32768: within two steps.
    ASSERT_GT(peak(output), 0.5f);
    // Output frame chunk + latency holds the plugin's answer to the voice's first frame, which is
    // matched with the file's frame 0.
    const std::size_t delay = chunk + plugin.latency();
    const double worst = worstDifference(output, file, delay, delay, delay + input.frames());
    ASSERT_LE(worst, 2.0 / 32768) << worst;
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, SameAsCommandLineAtLowLatency, ::testing::ValuesIn(kSameAsCommandLineRows), byRowName);

struct LatencyRow {
    std::string name;
    double rate;
    int channels;
    float chunkControl;
    float overlap;
    float chunkControlLater;
    float lowLatency; // NaN: left at its default
    int expectedLatency; // -1: not checked here
};

// NaN marks a control left at its default, and std::isnan() tests for it because NaN compares
// unequal to itself.
constexpr float kDefault = std::numeric_limits<float>::quiet_NaN();
// A chunkControlLater above zero changes the chunk length at frame 4096 of the run; an
// expectedLatency of -1 skips the exact latency check.
const LatencyRow kLatencyRows[] = {
    { "44_1_kHz_defaults_under_10_ms", 44100.0, 2, 0.0f, 0.5f, -1.0f, kDefault, 439 },
    { "48_kHz_mono_defaults_under_10_ms", 48000.0, 1, 0.0f, 0.5f, -1.0f, kDefault, 479 },
    { "48_kHz_low_latency_after_a_change_from_1024_to_8192", 48000.0, 2, 1024.0f, 0.5f, 8192.0f, 1.0f, 479 },
    { "22_05_kHz_low_latency", 22050.0, 1, 0.0f, 0.5f, -1.0f, 1.0f, -1 },
    { "44_1_kHz_low_latency_256_hop_of_half_the_chunk", 44100.0, 2, 256.0f, 0.5f, -1.0f, 1.0f, 299 },
    { "22_05_kHz_chunk_chosen_for_the_rate", 22050.0, 2, 0.0f, 0.5f, -1.0f, 0.0f, -1 },
    { "44_1_kHz_mono_chunk_chosen_for_the_rate", 44100.0, 1, 0.0f, 0.5f, -1.0f, 0.0f, 1067 },
    { "48_kHz_128_7_8", 48000.0, 2, 128.0f, 0.875f, -1.0f, 0.0f, -1 },
    { "96_kHz_8192_3_4", 96000.0, 1, 8192.0f, 0.75f, -1.0f, 0.0f, -1 },
    { "192_kHz_chunk_chosen_for_the_rate", 192000.0, 2, 0.0f, 0.5f, -1.0f, 0.0f, -1 },
    { "44_1_kHz_after_a_change_from_1024_to_4096", 44100.0, 2, 0.0f, 0.5f, 4096.0f, 0.0f, -1 },
    { "48_kHz_after_a_change_from_2048_to_256", 48000.0, 1, 2048.0f, 0.5f, 256.0f, 0.0f, -1 },
};

class LatencyIsImpulseDelay : public ::testing::TestWithParam<LatencyRow> { };

// Modulator and carrier alike give gains of one: the impulse comes out as it
// went in, exactly as late as the latency port says.
TEST_P(LatencyIsImpulseDelay, Holds)
{
    const LatencyRow& row = GetParam();
    // 0.8 s of input with one impulse just past the middle: at 44.1 kHz, 35280 frames with the
    // impulse at 17657.
    const std::size_t frames = static_cast<std::size_t>(row.rate * 0.8);
    const std::size_t impulseAt = frames / 2 + 17;
    Input input { std::vector<float>(frames, 0.0f),
        Channels(row.channels, std::vector<float>(frames, 0.0f)) };
    input.modulator[impulseAt] = 0.5f;
    for (auto& samples : input.carrier)
        samples[impulseAt] = 0.5f;

    Plugin plugin(row.channels == 2 ? kStereoUri : kMonoUri, row.rate, Worker::AfterRun);
    plugin.set("chunk_length", row.chunkControl);
    plugin.set("overlap", row.overlap);
    if (!std::isnan(row.lowLatency))
        plugin.set("low_latency", row.lowLatency);
    const Channels output = plugin.process(input.modulator, input.carrier, { 64 }, [&](std::size_t at) {
        // 4096 is a multiple of the 64-frame block, so the callback sees exactly that frame.
        if (row.chunkControlLater > 0.0f && at == 4096)
            plugin.set("chunk_length", row.chunkControlLater);
    });

    for (const auto& samples : output) {
        const auto loudest = std::max_element(
            samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        // The loudest sample sits exactly the reported latency after the impulse; the latency is
        // read at the end of the run, after any change.
        ASSERT_EQ(std::size_t(loudest - samples.begin()), impulseAt + plugin.latency());
        if (row.expectedLatency >= 0) {
            ASSERT_EQ(plugin.latency(), std::uint32_t(row.expectedLatency));
        }
        // The impulse keeps its height of 0.5, and every other sample is zero within rounding.
        ASSERT_LE(std::abs(*loudest - 0.5f), kRounding);
        for (auto sample = samples.begin(); sample != samples.end(); ++sample)
            if (sample != loudest) {
                ASSERT_LE(std::abs(*sample), kRounding);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugin, LatencyIsImpulseDelay, ::testing::ValuesIn(kLatencyRows), byRowName);

struct SettingsChangeRow {
    std::string name;
    Worker worker;
    bool lowLatencyBefore;
    std::string control;
    float value;
    int chunkAfter;
    float overlapAfter;
    int bandsAfter;
    bool lowLatencyAfter;
};

// The After fields are the engine settings the change should lead to; before the change the plugin
// uses 512-frame chunks with low latency on and 1024 with it off.
const SettingsChangeRow kSettingsChangeRows[] = {
    { "band_count_worker_after_run", Worker::AfterRun, true, "bands", 32.0f, 512, 0.5f, 32, true },
    { "longer_chunk_at_low_latency_immediate_worker", Worker::Immediate, true, "chunk_length", 2048.0f, 2048,
        0.5f, 16, true },
    { "low_latency_off_worker_after_run", Worker::AfterRun, true, "low_latency", 0.0f, 1024, 0.5f, 16,
        false },
    { "low_latency_on_immediate_worker", Worker::Immediate, false, "low_latency", 1.0f, 512, 0.5f, 16, true },
    { "longer_chunk_worker_after_run", Worker::AfterRun, false, "chunk_length", 2048.0f, 2048, 0.5f, 16,
        false },
    { "shorter_chunk_immediate_worker", Worker::Immediate, false, "chunk_length", 256.0f, 256, 0.5f, 16,
        false },
    { "overlap_immediate_worker", Worker::Immediate, false, "overlap", 0.75f, 1024, 0.75f, 16, false },
};

class SettingsChangeFadesToNewEngine : public ::testing::TestWithParam<SettingsChangeRow> { };

// The old engine is heard until the new one has output of its own; then the
// output fades from one to the other, every sample between the two, and
// ends as the new engine's output, shifted by the new latency.
TEST_P(SettingsChangeFadesToNewEngine, Holds)
{
    const SettingsChangeRow& row = GetParam();
    constexpr double kRate = 44100.0;
    constexpr std::uint32_t kBlock = 256;
    // The change comes at the start of block 40, frame 10240.
    constexpr std::size_t kChangeAt = kBlock * 40;
    const vocoder::Settings first
        = settings(kRate, 2, row.lowLatencyBefore ? 512 : 1024, 0.5f, 16, row.lowLatencyBefore);
    const vocoder::Settings second
        = settings(kRate, 2, row.chunkAfter, row.overlapAfter, row.bandsAfter, row.lowLatencyAfter);
    const Input input = voiceOverChords(kRate, 1.0, 2);
    Plugin plugin(kStereoUri, kRate, row.worker);
    plugin.set("low_latency", row.lowLatencyBefore ? 1.0f : 0.0f);
    std::size_t latencyBefore = 0;
    const Channels output = plugin.process(input.modulator, input.carrier, { kBlock }, [&](std::size_t at) {
        if (at != kChangeAt)
            return;
        // Read at the block of the change, before the control moves.
        latencyBefore = plugin.latency();
        plugin.set(row.control, row.value);
    });
    const std::size_t latencyAfter = plugin.latency();
    // The latency moves by exactly the difference between the two engines' output lags.
    ASSERT_EQ(std::ptrdiff_t(latencyAfter) - std::ptrdiff_t(latencyBefore),
        std::ptrdiff_t(vocoder::outputLag(second)) - std::ptrdiff_t(vocoder::outputLag(first)));

    // The new engine starts at the change, or after that block when the
    // worker's answer comes after the block.
    const std::size_t started = row.worker == Worker::Immediate ? kChangeAt : kChangeAt + kBlock;
    const Channels before = engineOutput(first, input);
    // The new engine's reference starts fresh at `started`, so its frame 0 answers input frame
    // `started`.
    const Channels after = engineOutput(second, input, started);
    const std::size_t firstHeard = started + latencyAfter;
    // Until the first frame the new engine can reach, only the old engine is heard, shifted by its
    // own latency.
    ASSERT_LE(worstDifference(output, before, latencyBefore, 0, firstHeard), kRounding);

    // settled ends one past the last frame where the output still differs from the new engine; if
    // they agree at once, it stays at firstHeard and the next check fails, because a fade is
    // expected.
    std::size_t settled = firstHeard;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = firstHeard; t < input.frames(); ++t)
            if (std::abs(output[c][t] - after[c][t - started - latencyAfter]) > kRounding)
                settled = std::max(settled, t + 1);
    ASSERT_GT(settled, firstHeard);
    // The fade must end within the new chunk plus 50 ms, which is 2205 frames at 44.1 kHz, of the
    // new engine first being heard.
    ASSERT_LE(settled, firstHeard + std::size_t(row.chunkAfter) + std::size_t(0.05 * kRate))
        << "settled " << settled - firstHeard << " frames after the new engine was first heard";
    // At least 0.2 s, 8820 frames, of the new engine alone must remain at the end.
    ASSERT_LT(settled, input.frames() - std::size_t(0.2 * kRate));
    // During the fade, every sample lies between the two engines' samples for that frame, within
    // rounding.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = firstHeard; t < settled; ++t) {
            const float old = before[c][t - latencyBefore];
            const float fresh = after[c][t - started - latencyAfter];
            ASSERT_GE(output[c][t], std::min(old, fresh) - kRounding);
            ASSERT_LE(output[c][t], std::max(old, fresh) + kRounding);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, SettingsChangeFadesToNewEngine, ::testing::ValuesIn(kSettingsChangeRows), byRowName);

// Hosts such as lv2file and lv2apply give no worker: the settings are those
// the controls have when the plugin is activated.
TEST(Plugin, WithoutWorkerSettingsWaitForActivation)
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.5, 1);
    Plugin plugin(kMonoUri, kRate, Worker::None);
    const Channels changedLate = plugin.process(input.modulator, input.carrier, { 256 }, [&](std::size_t at) {
        // The change comes at frame 2560, after activation, and must not be heard: the output must
        // still match the settings the plugin activated with.
        if (at == 256 * 10)
            plugin.set("chunk_length", 256.0f);
    });
    // The settings the plugin must have activated with: chunk 512, half overlap, 16 bands, low
    // latency on.
    const vocoder::Settings atActivation = settings(kRate, 1, 512, 0.5f, 16, true);
    const std::size_t latency = plugin.latency();
    ASSERT_LE(worstDifference(changedLate, engineOutput(atActivation, input), latency, 0, input.frames()),
        kRounding);

    // Reactivation reads the controls again, so the 256-frame chunk set earlier is now in force.
    plugin.deactivate();
    plugin.activate();
    const Channels reactivated = plugin.process(input.modulator, input.carrier, { 256 });
    const vocoder::Settings reactivatedWith = settings(kRate, 1, 256, 0.5f, 16, true);
    ASSERT_EQ(
        plugin.latency(), latency - (vocoder::outputLag(atActivation) - vocoder::outputLag(reactivatedWith)));
    ASSERT_LE(worstDifference(
                  reactivated, engineOutput(reactivatedWith, input), plugin.latency(), 0, input.frames()),
        kRounding);
}

// A level change is reached along a ramp: no step in the output.
TEST(Plugin, LevelMovesAlongRamp)
{
    constexpr double kRate = 44100.0;
    // The level moves to -12 dB at frame 7680, the start of block 30.
    constexpr std::size_t kChangeAt = 256 * 30;
    const Input input = voiceOverChords(kRate, 0.6, 2);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    const Channels output = plugin.process(input.modulator, input.carrier, { 256 }, [&](std::size_t at) {
        if (at == kChangeAt)
            plugin.set("level", -12.0f);
    });
    const Channels engine = engineOutput(settings(kRate, 2, 512, 0.5f, 16, true), input);
    const std::size_t latency = plugin.latency();
    // -12 dB as a linear gain, about 0.251.
    const float gain = std::pow(10.0f, -12.0f / 20.0f);
    // The ramp is allowed 50 ms, 2205 frames, so it must end by frame 9885.
    const std::size_t rampEnd = kChangeAt + std::size_t(0.05 * kRate);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = latency; t < input.frames(); ++t) {
            const float unchanged = engine[c][t - latency];
            // Output frame t is set against the change frame itself: before it the output is the
            // engine's, after the ramp it is the engine's times the gain, and on the ramp its size
            // lies between the two.
            if (t < kChangeAt) {
                ASSERT_TRUE(nearlyEqual(output[c][t], unchanged));
            } else if (t >= rampEnd) {
                ASSERT_LE(std::abs(output[c][t] - gain * unchanged), kRounding);
            } else {
                ASSERT_TRUE(std::abs(output[c][t]) <= std::abs(unchanged) + kRounding
                    && std::abs(output[c][t]) >= gain * std::abs(unchanged) - kRounding);
            }
        }
}

TEST(Plugin, LoudLevelStaysBelowFullScale)
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.6, 2, 2.0f);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    // +24 dB on a voice at gain 2 would go far over full scale without the limiter.
    plugin.set("level", 24.0f);
    const Channels output = plugin.process(input.modulator, input.carrier, { 128 });
    ASSERT_LE(peak(output), vocoder::kOutputCeiling);
    // The output must also reach above 0.9, so the test fails if the output is merely quiet.
    ASSERT_GT(peak(output), 0.9f);
}

struct ExtremeControlsRow {
    std::string name;
    float value; // NaN: each control's own maximum
};

const ExtremeControlsRow kExtremeControlsRows[] = {
    { "every_control_at_its_maximum", std::numeric_limits<float>::quiet_NaN() },
    { "every_control_at_plus_inf", std::numeric_limits<float>::infinity() },
    { "every_control_at_1e9", 1e9f },
};

class ExtremeControlsStayBelowFullScale : public ::testing::TestWithParam<ExtremeControlsRow> { };

// A loud voice over a quiet chord with every input control pushed to the top
// before the plugin starts: the gains and the level then ask for peaks far
// over full scale, and the limiter must still bring every one below it.
TEST_P(ExtremeControlsStayBelowFullScale, Holds)
{
    constexpr double kRate = 44100.0;
    // The voice at 1000 times its level and the chords at a thousandth of theirs.
    Input input = voiceOverChords(kRate, 1.0, 2, 1000.0f);
    for (auto& channel : input.carrier)
        for (float& sample : channel)
            sample *= 1e-3f;
    const Description& description = theBundle().describe(kStereoUri);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    for (const Port& port : description.ports)
        if (port.kind == Port::Kind::Control && port.input)
            plugin.set(port.symbol, std::isnan(GetParam().value) ? port.maximum : GetParam().value);
    const Channels output = plugin.process(input.modulator, input.carrier, { 64 });
    ASSERT_GT(peak(output), 0.5f);
    ASSERT_LE(peak(output), vocoder::kOutputCeiling);
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, ExtremeControlsStayBelowFullScale, ::testing::ValuesIn(kExtremeControlsRows), byRowName);

struct ChannelsRow {
    std::string name;
    bool stereo;
};

const ChannelsRow kChannelsRows[] = {
    { "stereo", true },
    { "mono", false },
};

class ShapingChangesNeedNoNewEngine : public ::testing::TestWithParam<ChannelsRow> { };

// Every shaping control moved while playing, each through its whole range
// and beyond, from block to block: the worker is never asked for anything,
// run() allocates nothing, and the output stays finite and below full scale.
TEST_P(ShapingChangesNeedNoNewEngine, Holds)
{
    const bool stereo = GetParam().stereo;
    constexpr double kRate = 48000.0;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const Input input = voiceOverChords(kRate, 2.0, stereo ? 2 : 1, 3.0f);
    const struct {
        const char* symbol;
        std::vector<float> values;
    } changes[] = {
        { "sibilance", { 2, 0, 1.5f, NAN } },
        { "attack", { 2000, 0, 5, kInf } },
        { "release", { 2000, 0, 50, -kInf } },
        { "lowest_band", { 20, 24000, 200, 5000 } },
        { "highest_band", { 24000, 20, 3000, 12000 } },
        { "sharpness", { 1, 0, 0.25f, 7 } },
        { "tilt", { 12, -12, 3, kInf } },
        { "formant", { -12, 12, 5, -kInf } },
    };
    Plugin plugin(stereo ? kStereoUri : kMonoUri, kRate, Worker::AfterRun);
    // A first pass over the whole input before the counts are taken, so the counts below cover
    // only the second pass.
    plugin.process(input.modulator, input.carrier, { 256 });
    const int schedulesBefore = plugin.schedulesAsked();
    std::size_t block = 0;
    const std::uint64_t allocationsBefore = allocations::counted();
    // Before every block, each control takes the next of its four values in turn; NaN and both
    // infinities are among them.
    const Channels output = plugin.process(input.modulator, input.carrier, { 256 }, [&](std::size_t) {
        for (const auto& change : changes)
            plugin.set(change.symbol, change.values[block % change.values.size()]);
        ++block;
    });
    // No allocation is counted and schedule_work() is never called during the second pass.
    ASSERT_EQ(allocations::counted() - allocationsBefore, std::uint64_t(0));
    ASSERT_EQ(plugin.schedulesAsked(), schedulesBefore);
    for (const auto& samples : output)
        for (float sample : samples)
            ASSERT_TRUE(std::isfinite(sample));
    ASSERT_LT(peak(output), 1.0f);
    ASSERT_GT(peak(output), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, ShapingChangesNeedNoNewEngine, ::testing::ValuesIn(kChannelsRows), byRowName);

struct AllocationRow {
    std::string name;
    bool stereo;
    Worker worker;
};

const AllocationRow kAllocationRows[] = {
    { "stereo_worker_after_run", true, Worker::AfterRun },
    { "mono_worker_after_run", false, Worker::AfterRun },
    { "stereo_no_worker", true, Worker::None },
    { "stereo_worker_on_a_thread_of_its_own", true, Worker::Thread },
};

class RunAllocatesNothing : public ::testing::TestWithParam<AllocationRow> { };

// Blocks of 1 to 8192 frames, changing from call to call, while every
// control keeps changing: no allocation or free while run() or the worker's
// answer is on the stack.
TEST_P(RunAllocatesNothing, Holds)
{
    const AllocationRow& row = GetParam();
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 8.0, row.stereo ? 2 : 1, 3.0f);
    const struct {
        const char* symbol;
        std::vector<float> values;
    } changes[] = {
        { "chunk_length", { 8192, 128, 0, 1024, 512 } },
        { "bands", { 1, 256, 16, 48 } },
        { "overlap", { 0.875f, 0.5f, 0.75f } },
        { "level", { 24, -60, 0, 12 } },
        { "formant", { -12, 12, 0 } },
        { "release", { 2000, 0, 30 } },
        { "lowest_band", { 24000, 20, 80 } },
    };
    Plugin plugin(row.stereo ? kStereoUri : kMonoUri, kRate, row.worker);
    std::size_t block = 0;
    const std::uint64_t before = allocations::counted();
    const Channels output = plugin.process(
        input.modulator, input.carrier, { 1, 37, 512, 4096, 8192, 64, 3, 1000 }, [&](std::size_t) {
            // One control changes per block, in turn: block 9 changes the third control, overlap,
            // to the value at index (9 / 7) % 3 = 1, which is 0.5.
            const auto& change = changes[block % std::size(changes)];
            plugin.set(change.symbol, change.values[(block / std::size(changes)) % change.values.size()]);
            ++block;
        });
    ASSERT_EQ(allocations::counted() - before, std::uint64_t(0));
    ASSERT_LT(peak(output), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Plugin, RunAllocatesNothing, ::testing::ValuesIn(kAllocationRows), byRowName);

// Instances made, run and changed on two threads at once give what each
// gives alone: FFTW plans for each of them without one disturbing another.
TEST(Plugin, InstancesOnTwoThreads)
{
    constexpr double kRate = 44100.0;
    const Input input = voiceOverChords(kRate, 0.5, 2);
    // Each session builds four instances in turn: chunks under 1000 frames use the stereo plugin,
    // the rest the mono one with only the first carrier channel. Every instance doubles its chunk
    // at frame 3000, the start of the eleventh 300-frame block.
    const auto session = [&input] {
        std::vector<Channels> outputs;
        for (float chunk : { 256.0f, 512.0f, 2048.0f, 4096.0f }) {
            Plugin plugin(chunk < 1000 ? kStereoUri : kMonoUri, kRate, Worker::Immediate);
            plugin.set("chunk_length", chunk);
            const Input& in = input;
            const Channels carrier = chunk < 1000 ? in.carrier : Channels { in.carrier[0] };
            outputs.push_back(plugin.process(in.modulator, carrier, { 300 }, [&](std::size_t at) {
                if (at == 3000)
                    plugin.set("chunk_length", chunk * 2);
            }));
        }
        return outputs;
    };
    // The single-thread run is the reference; both threads' results must equal it exactly, sample
    // for sample.
    const std::vector<Channels> alone = session();
    std::vector<Channels> first;
    std::vector<Channels> second;
    // Each thread writes only its own vector, and join() makes those writes visible before the
    // comparison.
    std::thread one([&] { first = session(); });
    std::thread two([&] { second = session(); });
    one.join();
    two.join();
    ASSERT_TRUE(first == alone);
    ASSERT_TRUE(second == alone);
}

struct TinyInputRow {
    std::string name;
    float modulatorLevel;
    float carrierLevel;
};

// 1e-40 is below the smallest normal float, so this row's input is subnormal from the start.
const TinyInputRow kTinyInputRows[] = {
    { "digital_silence", 0.0f, 0.0f },
    { "1e_30_in_both", 1e-30f, 1e-30f },
    { "voice_at_1e_30_over_chords", 1e-30f, 1.0f },
    { "voice_over_chords_at_1e_30", 1.0f, 1e-30f },
    { "denormal_input", 1e-40f, 1e-40f },
};

class SilenceAndTinyInput : public ::testing::TestWithParam<TinyInputRow> { };

// Output stays finite and free of denormal numbers, and the caller's
// floating-point settings are as they were after each run().
TEST_P(SilenceAndTinyInput, Holds)
{
    const TinyInputRow& row = GetParam();
    constexpr double kRate = 48000.0;
    Input input = voiceOverChords(kRate, 0.5, 2);
    // Each sample is offset by 0.5 and then scaled, so level 0 gives exact zeros and tiny levels
    // stay nonzero: at 1e-30, a sample of -0.2 becomes 3e-31.
    for (float& sample : input.modulator)
        sample = row.modulatorLevel * (sample + 0.5f);
    for (auto& samples : input.carrier)
        for (float& sample : samples)
            sample = row.carrierLevel * (sample + 0.5f);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
#if defined(__SSE__)
    // The SSE control and status register, which holds the flush-to-zero and denormals-are-zero
    // modes, is read before any run().
    const unsigned callerSetting = _mm_getcsr();
#endif
    const Channels output = plugin.process(input.modulator, input.carrier, { 64 }, [&](std::size_t) {
#if defined(__SSE__)
        // Reported once: every block after a change would repeat it.
        if (!HasFailure()) {
            // Checked before every block, after the previous run() has returned.
            EXPECT_EQ(_mm_getcsr(), callerSetting);
        }
#endif
    });
    for (const auto& samples : output)
        for (float sample : samples) {
            ASSERT_TRUE(std::isfinite(sample));
            ASSERT_NE(std::fpclassify(sample), FP_SUBNORMAL);
            // With a silent modulator the output must be zero within nearlyEqual.
            if (row.modulatorLevel == 0.0f) {
                ASSERT_TRUE(nearlyEqual(sample, 0.0f));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Plugin, SilenceAndTinyInput, ::testing::ValuesIn(kTinyInputRows), byRowName);

struct WorkerFailureRow {
    std::string name;
    Worker worker;
    std::string failure;
};

// Each row pairs a worker mode with a failure, and the `failure` text selects the setup in the
// test below.
const WorkerFailureRow kWorkerFailureRows[] = {
    { "schedule_refused_worker_after_run", Worker::AfterRun, "schedule refused" },
    { "schedule_refused_worker_thread", Worker::Thread, "schedule refused" },
    { "response_refused_immediate_worker", Worker::Immediate, "response refused" },
    { "response_refused_worker_after_run", Worker::AfterRun, "response refused" },
    { "response_refused_worker_thread", Worker::Thread, "response refused" },
    { "build_out_of_memory_worker_after_run", Worker::AfterRun, "out of memory" },
    { "build_out_of_memory_worker_thread", Worker::Thread, "out of memory" },
    { "build_dropped_at_deactivation", Worker::Thread, "build dropped" },
    { "build_answered_after_reactivation", Worker::Thread, "build late" },
    { "retirement_dropped_at_deactivation", Worker::Thread, "retirement dropped" },
};

class WorkerHandshakeComesBack : public ::testing::TestWithParam<WorkerFailureRow> { };

// Whatever went wrong with the worker, the plugin goes on taking changes:
// after the failure, two changes of chunk length in turn are each heard (with
// Low Latency off, where each has a latency of its own).
TEST_P(WorkerHandshakeComesBack, Holds)
{
    const std::string& failure = GetParam().failure;
    constexpr double kRate = 44100.0;
    const Input input = voiceOverChords(kRate, 0.5, 2);
    Plugin plugin(kStereoUri, kRate, GetParam().worker);
    plugin.set("low_latency", 0.0f);
    // The 1024-frame chunk with low latency off must be in force before anything goes wrong.
    ASSERT_TRUE(latencyReaches(plugin, input, latencyAt(kStereoUri, kRate, 1024)));

    if (failure == "schedule refused")
        plugin.refuseSchedules(3);
    else if (failure == "response refused")
        plugin.refuseResponses(1);
    else if (failure == "out of memory") {
        // Allocations can be made to fail only where allocations::canRefuse() says so; elsewhere
        // the row is skipped.
        if (!allocations::canRefuse())
            GTEST_SKIP() << "the sanitizers own malloc, so no allocation can be made to fail";
        plugin.failJobs(1);
    } else if (failure != "retirement dropped")
        plugin.holdJobs();
    plugin.set("chunk_length", 2048.0f);
    if (failure == "retirement dropped") {
        // The 2048 chunk is let through before jobs are held, so in this row a later job is held
        // rather than the build.
        ASSERT_TRUE(latencyReaches(plugin, input, latencyAt(kStereoUri, kRate, 2048)));
        plugin.holdJobs();
        // Long enough for the old engine to fade out and be handed to the worker.
        plugin.process(input.modulator, input.carrier, { 256 });
    } else {
        // 1024 frames, four blocks of 256, for the plugin to ask for its build and meet the
        // failure.
        plugin.process(std::vector<float>(input.modulator.begin(), input.modulator.begin() + 1024),
            { input.carrier[0], input.carrier[1] }, { 256 });
    }
    if (failure.ends_with("dropped") || failure == "build late") {
        // Deactivation drops the queued job, or keeps it for "build late"; jobs are released only
        // after reactivation, so a kept build is answered to the new activation.
        plugin.deactivate(failure == "build late" ? Plugin::Jobs::Kept : Plugin::Jobs::Dropped);
        plugin.activate();
        plugin.releaseJobs();
    }

    // Two more changes in turn; each must bring the latency to that of a fresh instance at that
    // chunk length.
    for (float chunkLength : { 4096.0f, 512.0f }) {
        plugin.set("chunk_length", chunkLength);
        ASSERT_TRUE(latencyReaches(plugin, input, latencyAt(kStereoUri, kRate, chunkLength)))
            << "chunk length " << chunkLength << " not taken: latency " << plugin.latency();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, WorkerHandshakeComesBack, ::testing::ValuesIn(kWorkerFailureRows), byRowName);

// Controls that move while the worker builds for an earlier value are not
// lost: the last one is heard in the end.
TEST(Plugin, ChangeWhileBuildingIsTaken)
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.5, 1);
    Plugin plugin(kMonoUri, kRate, Worker::Thread);
    plugin.set("low_latency", 0.0f);
    ASSERT_TRUE(latencyReaches(plugin, input, latencyAt(kMonoUri, kRate, 1024)));
    // The 2048 build stays held on the thread while the control moves again, to 256, before
    // release.
    plugin.holdJobs();
    plugin.set("chunk_length", 2048.0f);
    plugin.process(std::vector<float>(input.modulator.begin(), input.modulator.begin() + 1024),
        { input.carrier[0] }, { 256 });
    plugin.set("chunk_length", 256.0f);
    plugin.releaseJobs();
    // The later value must win: the latency reaches that of a 256-frame chunk, not 2048.
    ASSERT_TRUE(latencyReaches(plugin, input, latencyAt(kMonoUri, kRate, 256)));
}

// A host may leave audio ports unconnected: an input reads as silence, an
// output is skipped, and the connected output is what it would be with
// silence on that input.
TEST(Plugin, UnconnectedPorts)
{
    constexpr double kRate = 44100.0;
    constexpr std::uint32_t kBlock = 512;
    Input input = voiceOverChords(kRate, 0.5, 2);
    // Cut down to whole 512-frame blocks.
    const auto frames = std::uint32_t(input.frames() / kBlock * kBlock);
    const std::vector<float> silence(input.frames(), 0.0f);

    Plugin unconnected(kStereoUri, kRate, Worker::AfterRun);
    Plugin fedSilence(kStereoUri, kRate, Worker::AfterRun);
    Channels output(2, std::vector<float>(input.frames(), 0.0f));
    Channels expected(2, std::vector<float>(input.frames(), 0.0f));
    for (std::uint32_t at = 0; at < frames; at += kBlock) {
        // One instance has the right carrier and right output left null; the other is given
        // silence on the right and buffers for both outputs.
        const float* carrier[] = { input.carrier[0].data() + at, nullptr };
        float* out[] = { output[0].data() + at, nullptr };
        unconnected.run(input.modulator.data() + at, carrier, out, kBlock);
        const float* silentRight[] = { input.carrier[0].data() + at, silence.data() + at };
        float* both[] = { expected[0].data() + at, expected[1].data() + at };
        fedSilence.run(input.modulator.data() + at, silentRight, both, kBlock);
    }
    // The left outputs must match bit for bit.
    ASSERT_EQ(output[0], expected[0]);
    ASSERT_GT(peak(output), 0.01f);

    Plugin noModulator(kMonoUri, kRate, Worker::AfterRun);
    // Filled with ones so that a run() that wrote nothing would be caught; the buffer is reused
    // for every block, so the last block is the one checked against zeros.
    std::vector<float> out(kBlock, 1.0f);
    float* mono[] = { out.data() };
    const float* carrier[] = { input.carrier[0].data() };
    for (std::uint32_t at = 0; at < frames; at += kBlock)
        noModulator.run(nullptr, carrier, mono, kBlock);
    ASSERT_EQ(out, std::vector<float>(kBlock, 0.0f));
}

TEST(Plugin, LatencyWithinDeclaredRange)
{
    const Port& port = theBundle().describe(kStereoUri).port("latency");
    ASSERT_TRUE(nearlyEqual(port.minimum, 0.0f));
    // At 768 kHz with an 8192 chunk, the latency equals the port's declared maximum; at 1 kHz with
    // a 128 chunk, it is no lower than the declared minimum.
    ASSERT_TRUE(nearlyEqual(float(latencyAt(kStereoUri, 768000.0, 8192.0f)), port.maximum));
    ASSERT_GE(latencyAt(kStereoUri, 1000.0, 128.0f), port.minimum);
    // Rates just past those, 769 kHz and 999 Hz, make instantiation fail, which the constructor
    // reports as std::runtime_error.
    ASSERT_THROW(Plugin(kStereoUri, 769000.0, Worker::None), std::runtime_error);
    ASSERT_THROW(Plugin(kStereoUri, 999.0, Worker::None), std::runtime_error);
}

struct PluginRow {
    std::string name;
    std::string uri;
};

const PluginRow kPluginRows[] = {
    { "stereo", kStereoUri },
    { "mono", kMonoUri },
};

class PresetsSetEveryControlWithinItsRange : public ::testing::TestWithParam<PluginRow> { };

// The bundle offers the same presets for both plugins, found as hosts find
// them; each sets every input control, and only those, within its range.
TEST_P(PresetsSetEveryControlWithinItsRange, Holds)
{
    const Description& plugin = theBundle().describe(GetParam().uri);
    std::vector<std::string> labels;
    for (const Preset& preset : plugin.presets)
        labels.push_back(preset.label);
    // Sorted so the comparison does not depend on the order in which lilv lists the presets.
    std::sort(labels.begin(), labels.end());
    ASSERT_EQ(labels,
        (std::vector<std::string> { "Bright Choir", "Choir Chord", "Deep Robot", "Fine Detail", "Robot Voice",
            "Whisper", "Whisper Over a Pad" }));
    for (const Preset& preset : plugin.presets) {
        const std::string& name = preset.label;
        for (const auto& [symbol, value] : preset.values) {
            const auto port = std::find_if(plugin.ports.begin(), plugin.ports.end(),
                [&](const Port& port) { return port.symbol == symbol; });
            // Each value must name an input control port and lie within its declared range; the
            // loop below checks that no input control is left out.
            ASSERT_TRUE(port != plugin.ports.end() && port->kind == Port::Kind::Control && port->input)
                << name << ": no input control \"" << symbol << "\"";
            ASSERT_TRUE(value >= port->minimum && value <= port->maximum)
                << name << ": " << symbol << " " << value << " is outside its range";
        }
        for (const Port& port : plugin.ports)
            if (port.kind == Port::Kind::Control && port.input) {
                ASSERT_TRUE(preset.values.contains(port.symbol))
                    << name << " leaves " << port.symbol << " as it was";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, PresetsSetEveryControlWithinItsRange, ::testing::ValuesIn(kPluginRows), byRowName);

struct PresetRow {
    std::string name;
    std::string uri;
    std::string label;
};

// Every preset of both plugins, as the bundle lists them.
std::vector<PresetRow> everyPreset()
{
    std::vector<PresetRow> rows;
    for (const PluginRow& plugin : kPluginRows)
        for (const Preset& preset : theBundle().describe(plugin.uri).presets)
            rows.push_back({ asTestName(plugin.name + ", " + preset.label), plugin.uri, preset.label });
    return rows;
}

class PresetsPlay : public ::testing::TestWithParam<PresetRow> { };

// A preset chosen while playing, as a host applies it (its values set on
// the ports): the new settings are taken, and the output stays finite and
// below full scale, with the voice heard through it.
TEST_P(PresetsPlay, Holds)
{
    constexpr double kRate = 44100.0;
    const Description& plugin = theBundle().describe(GetParam().uri);
    const auto preset = std::find_if(plugin.presets.begin(), plugin.presets.end(),
        [&](const Preset& preset) { return preset.label == GetParam().label; });
    ASSERT_TRUE(preset != plugin.presets.end());
    Plugin host(plugin.uri.c_str(), kRate, Worker::AfterRun);
    const Input input = voiceOverChords(kRate, 1.0, host.carrierChannels());
    // The preset is applied at frame 5120, the start of block 20.
    constexpr std::size_t kChosenAt = 256 * 20;
    const Channels output = host.process(input.modulator, input.carrier, { 256 }, [&](std::size_t at) {
        if (at == kChosenAt)
            for (const auto& [symbol, value] : preset->values)
                host.set(symbol, value);
    });
    for (const auto& samples : output)
        for (float sample : samples)
            ASSERT_TRUE(std::isfinite(sample));
    ASSERT_LT(peak(output), 1.0f);
    Channels after;
    for (const auto& samples : output)
        after.emplace_back(samples.end() - long(kRate / 4), samples.end());
    ASSERT_GT(peak(after), 0.01f);
    const float lowLatency = preset->values.at("low_latency");
    const float chunk = preset->values.at("chunk_length");
    // With low latency off and a chunk length given, the latency must equal a fresh instance's at
    // that chunk, showing that the preset's chunk was taken; a chunk control of 0 is not checked.
    if (lowLatency < 0.5f && chunk > 0.0f) {
        ASSERT_EQ(host.latency(), latencyAt(plugin.uri.c_str(), kRate, chunk));
    }
}

INSTANTIATE_TEST_SUITE_P(Plugin, PresetsPlay, ::testing::ValuesIn(everyPreset()), byRowName);

} // namespace

namespace {

// Every limit and default is written once, in the engine's controls table;
// each place that shows them to a user must give the table's.

// The numbers a cell of a manual's table gives, in order: "20 Hz to 24 kHz"
// is 20 and 24000, "1/2, 3/4 or 7/8" a half to seven eighths, "on or off"
// one and nothing, "Automatic" nothing.
std::vector<double> numbersIn(const std::string& cell)
{
    std::vector<double> numbers;
    // Group 1 is a signed number, group 2 an optional denominator after a slash, group 3 a " kHz"
    // suffix, and group 4 the words on, off and Automatic.
    static const std::regex number(
        R"(([-+]?[0-9]+(?:\.[0-9]+)?)(?:/([0-9]+))?( kHz)?|\b(on|off|Automatic)\b)");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), number); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        if (m[4].matched) {
            // A word gives 1 for on, and 0 for off or Automatic.
            numbers.push_back(m[4] == "on" ? 1.0 : 0.0);
            continue;
        }
        double value = std::stod(m[1]);
        if (m[2].matched)
            value /= std::stod(m[2]);
        if (m[3].matched)
            value *= 1000.0;
        numbers.push_back(value);
    }
    return numbers;
}

// The range and default cells of the manual's table row that names `name`
// in backticks ("`attack`", "`--attack MS`").
std::optional<std::pair<std::string, std::string>> manualRow(
    const std::string& manual, const std::string& name)
{
    std::ifstream file(std::string(SOURCE_DIR) + "/docs/" + manual);
    for (std::string line; std::getline(file, line);) {
        // Only table rows that start with "| " and contain the backticked name are read; callers
        // end the name with a backtick or a space, so a longer symbol with the same start does not
        // match.
        if (!line.starts_with("| ") || line.find("`" + name) == std::string::npos)
            continue;
        std::vector<std::string> cells;
        // Dropping the leading '|' makes the first cell the first column, and splitting on '|'
        // then gives one string per cell with its spaces kept.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(cell);
        // | Control | Symbol | Range | Default | or | Option | Range | Default | ... |
        const std::size_t range = manual == "plugin.md" ? 2 : 1;
        // A row too short to hold both cells is passed over, and the search goes on.
        if (cells.size() > range + 1)
            return std::pair { cells[range], cells[range + 1] };
    }
    return std::nullopt;
}

testing::AssertionResult givesTheTable(const std::string& where,
    const std::pair<std::string, std::string>& cells, const vocoder::Control& control)
{
    const std::vector<double> range = numbersIn(cells.first);
    const std::vector<double> byDefault = numbersIn(cells.second);
    // The range cell passes when it gives at least two numbers whose smallest and largest equal
    // the control's limits exactly; the default cell must give exactly one number, equal to the
    // default.
    const bool rangeRight = range.size() >= 2
        && *std::min_element(range.begin(), range.end()) == control.lowest
        && *std::max_element(range.begin(), range.end()) == control.highest;
    if (rangeRight && byDefault.size() == 1 && byDefault[0] == control.byDefault)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
        << where << " gives " << control.symbol << " as" << cells.first << "with" << cells.second
        << "where the engine's table has " << vocoder::rangeText(control) << ", default "
        << vocoder::shortestText(control.byDefault);
}

} // namespace

// The plugins' ports, as hosts read them.
TEST(ControlsTable, isWhatThePluginsDescribe)
{
    for (const tessaphon::lv2::PluginForm& form : { tessaphon::lv2::kStereo, tessaphon::lv2::kMono })
        for (std::uint32_t c = 0; c < tessaphon::lv2::ControlCount; ++c) {
            const vocoder::Control* control = tessaphon::lv2::kControlLimits[c];
            // Entries of kControlLimits without limits are null and are skipped.
            if (!control)
                continue;
            const char* uri = form.uri;
            const Port& port = theBundle().describe(uri).port(std::string(control->symbol));
            // The bundle's values are floats, so the table's doubles are converted before the
            // exact comparison.
            ASSERT_EQ(port.minimum, float(control->lowest)) << uri << " " << control->symbol;
            ASSERT_EQ(port.maximum, float(control->highest)) << uri << " " << control->symbol;
            ASSERT_EQ(port.defaultValue, float(control->byDefault)) << uri << " " << control->symbol;
            // The port index must equal the first control port's index plus the control's position
            // in the table; the argument to firstControlPort() depends on the description's port
            // count.
            ASSERT_EQ(port.index,
                tessaphon::lv2::firstControlPort(theBundle().describe(uri).ports.size() == 19 ? 2 : 1) + c);
        }
}

// vocoder's help gives each shaping option's limits and default.
TEST(ControlsTable, isWhatVocodersHelpGives)
{
    const testsupport::Finished help = testsupport::runProgram(VOCODER_PATH, { "--help" });
    ASSERT_EQ(help.exitCode, 0);
    std::string text;
    for (char c : help.out)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!text.empty() && text.back() != ' '))
            text += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const vocoder::ShapingField& field : vocoder::kShapingFields) {
        std::string range = vocoder::rangeText(field.control);
        range[0] = 'F';
        // The help must contain the range text with its first character made 'F', then "; default
        // ", the default's shortest text and a period.
        const std::string given = range + "; default " + vocoder::shortestText(field.control.byDefault) + ".";
        ASSERT_NE(text.find(given), std::string::npos)
            << "no \"" << given << "\" for " << field.control.symbol;
    }
}

// The manuals' tables of the plugins' controls (the instrument's carrier
// controls too) and of vocoder's options.
TEST(ControlsTable, isWhatTheManualsGive)
{
    // Plugin controls and the instrument's carrier controls together; null entries are skipped
    // below.
    std::vector<const vocoder::Control*> pluginControls(
        std::begin(tessaphon::lv2::kControlLimits), std::end(tessaphon::lv2::kControlLimits));
    pluginControls.insert(pluginControls.end(), std::begin(tessaphon::lv2::kCarrierControlLimits),
        std::end(tessaphon::lv2::kCarrierControlLimits));
    for (const vocoder::Control* control : pluginControls) {
        if (!control)
            continue;
        const auto cells = manualRow("plugin.md", std::string(control->symbol) + "`");
        ASSERT_TRUE(cells) << "docs/plugin.md has no row for " << control->symbol;
        ASSERT_TRUE(givesTheTable("docs/plugin.md", *cells, *control));
    }
    for (const vocoder::ShapingField& field : vocoder::kShapingFields) {
        std::string option = "--" + std::string(field.control.symbol);
        // Option names are the symbols with underscores turned into hyphens, so lowest_band
        // becomes --lowest-band, followed by a space as in the manual's cell.
        std::replace(option.begin(), option.end(), '_', '-');
        const auto cells = manualRow("vocoder.md", option + " ");
        ASSERT_TRUE(cells) << "docs/vocoder.md has no row for " << option;
        ASSERT_TRUE(givesTheTable("docs/vocoder.md", *cells, field.control));
    }
}
