#include "engine/livevocoder.h"
#include "tests/engine/testsignals.h"
#include "tests/support/allocationcount.h"
#include "tests/support/tablerows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace vocoder::live;

namespace {

using testsupport::byRowName;
using testsupport::nearlyEqual;
using testsupport::PrintTo;

using Channels = std::vector<std::vector<float>>;

// Float rounding on sounds at a level of about one.
constexpr double kRounding = 1e-6;

using testsignals::Input;
using testsignals::voiceOverChords;

// The same sound as modulator and as every carrier channel: every band gain
// is then exactly one, and each voice gives the sound back, delayed.
Input sameSoundEverywhere(const std::vector<float>& sound, int channels)
{
    return { sound, Channels(channels, sound) };
}

std::unique_ptr<LiveVocoder> stream(double sampleRate, int channels, const Shape& shape)
{
    return std::make_unique<LiveVocoder>(
        sampleRate, channels, std::make_unique<Voice>(shape, sampleRate, channels));
}

// Called before each block with the block's first frame; may change the stream.
using BeforeBlock = std::function<void(std::size_t)>;

// Runs the input through the stream in blocks of the given sizes in turn.
Channels run(LiveVocoder& live, const Input& input, const std::vector<std::size_t>& blocks,
    const BeforeBlock& beforeBlock = {})
{
    Channels output(input.carrier.size(), std::vector<float>(input.frames()));
    std::size_t done = 0;
    for (std::size_t block = 0; done < input.frames(); ++block) {
        const std::size_t frames = std::min(blocks[block % blocks.size()], input.frames() - done);
        if (beforeBlock)
            beforeBlock(done);
        std::vector<const float*> carrier;
        std::vector<float*> out;
        for (std::size_t c = 0; c < output.size(); ++c) {
            carrier.push_back(input.carrier[c].data() + done);
            out.push_back(output[c].data() + done);
        }
        live.process(input.modulator.data() + done, carrier.data(), out.data(), frames);
        done += frames;
    }
    return output;
}

// What the engine alone makes of the input, limiter included, by channel.
Channels engineOutput(double sampleRate, const Shape& shape, const Input& input)
{
    const int channels = int(input.carrier.size());
    vocoder::Settings settings { shape.chunkLength, shape.chunkOverlap, shape.bandCount, sampleRate,
        channels };
    settings.lowLatency = shape.lowLatency;
    const auto interleaved
        = testsignals::vocode(settings, input.modulator, testsignals::interleave(input.carrier), 4096);
    Channels output;
    for (int c = 0; c < channels; ++c)
        output.push_back(testsignals::channel(interleaved, channels, c));
    return output;
}

// The largest difference over frames [from, to) between `output` and
// `expected` delayed by `delay` frames (silence before it).
double worstDifference(
    const Channels& output, const Channels& expected, std::size_t delay, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < output.size(); ++c)
        for (std::size_t t = from; t < std::min(to, output[c].size()); ++t) {
            const float wanted = t < delay ? 0.0f : expected[c][t - delay];
            worst = std::max(worst, double(std::abs(output[c][t] - wanted)));
        }
    return worst;
}

// The largest magnitude; infinite where there is a NaN.
float peak(const Channels& sound)
{
    float peak = 0.0f;
    for (const auto& samples : sound)
        for (float sample : samples)
            peak = std::isnan(sample) ? HUGE_VALF : std::max(peak, std::abs(sample));
    return peak;
}

std::array<double, 8> valuesOf(const vocoder::Shaping& s)
{
    return { s.sibilance, s.attackMs, s.releaseMs, s.lowestBandHz, s.highestBandHz, s.sharpness,
        s.tiltDbPerOctave, s.formantSemitones };
}

std::size_t framesIn(double seconds, double sampleRate)
{
    return static_cast<std::size_t>(std::lround(seconds * sampleRate));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ShapeControlsRow {
    std::string name;
    double rate;
    float chunkControl;
    float overlapControl;
    float bandControl;
    int chunkLength;
    int chunkOverlap;
    int bandCount;
};

class ShapeControls : public testing::TestWithParam<ShapeControlsRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, ShapeControls,
    testing::Values(ShapeControlsRow { "defaults_at_44_1_kHz", 44100.0, 0.0f, 0.5f, 16.0f, 1024, 512, 16 },
        ShapeControlsRow { "automatic_chunk_at_192_kHz", 192000.0, 0.0f, 0.5f, 16.0f, 4096, 2048, 16 },
        ShapeControlsRow { "automatic_chunk_at_8_kHz", 8000.0, 0.0f, 0.5f, 16.0f, 128, 64, 16 },
        ShapeControlsRow { "between_offered_values", 48000.0, 700.0f, 0.8f, 23.6f, 512, 384, 24 },
        ShapeControlsRow { "chunk_NaN_automatic", 48000.0, kNaN, 0.5f, 16.0f, 1024, 512, 16 },
        ShapeControlsRow { "chunk_plus_inf_longest", 48000.0, kInf, 0.5f, 16.0f, 8192, 4096, 16 },
        ShapeControlsRow { "chunk_minus_inf_automatic", 48000.0, -kInf, 0.5f, 16.0f, 1024, 512, 16 },
        ShapeControlsRow { "chunk_1e30_longest", 48000.0, 1e30f, 0.5f, 16.0f, 8192, 4096, 16 },
        ShapeControlsRow { "chunk_1e6_longest", 48000.0, 1e6f, 0.5f, 16.0f, 8192, 4096, 16 },
        ShapeControlsRow { "chunk_80_shortest", 48000.0, 80.0f, 0.5f, 16.0f, 128, 64, 16 },
        ShapeControlsRow { "chunk_10_automatic", 48000.0, 10.0f, 0.5f, 16.0f, 1024, 512, 16 },
        ShapeControlsRow { "overlap_NaN_a_half", 48000.0, 0.0f, kNaN, 16.0f, 1024, 512, 16 },
        ShapeControlsRow { "overlap_plus_inf_7_8", 48000.0, 0.0f, kInf, 16.0f, 1024, 896, 16 },
        ShapeControlsRow { "overlap_minus_inf_a_half", 48000.0, 0.0f, -kInf, 16.0f, 1024, 512, 16 },
        ShapeControlsRow { "overlap_5_7_8", 48000.0, 0.0f, 5.0f, 16.0f, 1024, 896, 16 },
        ShapeControlsRow { "bands_NaN_16", 48000.0, 0.0f, 0.5f, kNaN, 1024, 512, 16 },
        ShapeControlsRow { "bands_plus_inf_most", 48000.0, 0.0f, 0.5f, kInf, 1024, 512, 256 },
        ShapeControlsRow { "bands_minus_inf_one", 48000.0, 0.0f, 0.5f, -kInf, 1024, 512, 1 },
        ShapeControlsRow { "bands_1e30_most", 48000.0, 0.0f, 0.5f, 1e30f, 1024, 512, 256 },
        ShapeControlsRow {
            "bands_100_at_chunk_128_half_the_chunk", 48000.0, 128.0f, 0.875f, 100.0f, 128, 112, 64 }),
    byRowName);

// Whatever a host sends, the shape is one a voice can be made with.
TEST_P(ShapeControls, areHeldToTheirRange)
{
    const auto& row = GetParam();
    const Shape shape = shapeFor({ row.bandControl, row.chunkControl, row.overlapControl, 0.0f }, row.rate);
    EXPECT_EQ(shape.chunkLength, row.chunkLength);
    EXPECT_EQ(shape.chunkOverlap, row.chunkOverlap);
    EXPECT_EQ(shape.bandCount, row.bandCount);
}

struct ShapingControlsRow {
    std::string name;
    std::string control;
    float value;
    double held;
};

class ShapingControls : public testing::TestWithParam<ShapingControlsRow> { };

std::vector<ShapingControlsRow> shapingControlsRows()
{
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    return {
        { "sibilance_1_5", "sibilance", 1.5f, 1.5 },
        { "sibilance_NaN_the_default", "sibilance", kNaN, 1.0 },
        { "sibilance_plus_inf_most", "sibilance", kInf, 2.0 },
        { "sibilance_minus_1_off", "sibilance", -1.0f, 0.0 },
        { "attack_minus_inf_none", "attack", -kInf, 0.0 },
        { "attack_1e30_longest", "attack", 1e30f, 2000.0 },
        { "release_NaN_none", "release", kNaN, 0.0 },
        { "release_plus_inf_longest", "release", kInf, 2000.0 },
        { "lowest_band_minus_inf_20_Hz", "lowest_band", -kInf, 20.0 },
        { "lowest_band_NaN_80_Hz", "lowest_band", kNaN, 80.0 },
        { "lowest_band_plus_inf_a_semitone_below_the_top", "lowest_band", kInf, 24000.0 / semitone },
        { "highest_band_below_the_lowest_a_semitone_above_it", "highest_band", 60.0f, 80.0 * semitone },
        { "highest_band_plus_inf_24_kHz", "highest_band", kInf, 24000.0 },
        { "sharpness_3_most", "sharpness", 3.0f, 1.0 },
        { "sharpness_NaN_the_plain_layout", "sharpness", kNaN, 0.5 },
        { "tilt_minus_inf_minus_12", "tilt", -kInf, -12.0 },
        { "tilt_6", "tilt", 6.0f, 6.0 },
        { "formant_plus_inf_12", "formant", kInf, 12.0 },
        { "formant_NaN_none", "formant", kNaN, 0.0 },
    };
}

INSTANTIATE_TEST_SUITE_P(LiveVocoder, ShapingControls, testing::ValuesIn(shapingControlsRows()), byRowName);

// Whatever a host sends, every voice can take the shaping: each value is
// held to its limits, NaN gives its default, the band edges stay apart.
TEST_P(ShapingControls, areHeldToTheirRange)
{
    const auto& row = GetParam();
    using vocoder::Shaping;
    const std::map<std::string, std::pair<float Controls::*, double Shaping::*>> fields {
        { "sibilance", { &Controls::sibilance, &Shaping::sibilance } },
        { "attack", { &Controls::attackMs, &Shaping::attackMs } },
        { "release", { &Controls::releaseMs, &Shaping::releaseMs } },
        { "lowest_band", { &Controls::lowestBandHz, &Shaping::lowestBandHz } },
        { "highest_band", { &Controls::highestBandHz, &Shaping::highestBandHz } },
        { "sharpness", { &Controls::sharpness, &Shaping::sharpness } },
        { "tilt", { &Controls::tiltDbPerOctave, &Shaping::tiltDbPerOctave } },
        { "formant", { &Controls::formantSemitones, &Shaping::formantSemitones } },
    };
    Controls controls;
    controls.*fields.at(row.control).first = row.value;
    const Shaping shaping = shapingFor(controls);
    const char* error = vocoder::shapingError(shaping);
    ASSERT_EQ(error, nullptr) << error;
    const double got = shaping.*fields.at(row.control).second;
    EXPECT_LE(std::abs(got - row.held), 1e-9 * std::max(1.0, std::abs(row.held)))
        << row.control << " held to " << got << ", not " << row.held;
}

// A voice built for a chunk change was given the shaping in force when it
// was asked for; the stream hands it the one in force when it comes in, and
// any change while it fades in, so that none is lost with the old voice.
TEST(LiveVocoder, everyVoiceTakesTheStreamsShaping)
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.5, 1);
    auto live = stream(kRate, 1, { 1024, 512, 16 });
    vocoder::Shaping deep;
    deep.formantSemitones = -7.0;
    deep.releaseMs = 20.0;
    vocoder::Shaping bright;
    bright.tiltDbPerOctave = 4.0;
    bright.attackMs = 150.0;
    live->setShaping(deep);
    ASSERT_EQ(valuesOf(live->shaping()), valuesOf(deep));

    const vocoder::Shaping askedWith;
    live->begin(std::make_unique<Voice>(Shape { 256, 128, 16 }, kRate, 1, askedWith));
    run(*live, input, { 512 });
    ASSERT_TRUE(live->hasRetired());
    ASSERT_EQ(live->shape().chunkLength, 256);
    ASSERT_EQ(valuesOf(live->shaping()), valuesOf(deep));

    live->takeRetired();
    live->begin(std::make_unique<Voice>(Shape { 2048, 1024, 16 }, kRate, 1, deep));
    run(*live, input, { 512 }, [&](std::size_t at) {
        if (at == 1024)
            live->setShaping(bright);
    });
    ASSERT_EQ(live->shape().chunkLength, 2048);
    ASSERT_TRUE(live->hasRetired());
    ASSERT_EQ(valuesOf(live->shaping()), valuesOf(bright));
}

struct LowLatencyRow {
    std::string name;
    float control;
    bool lowLatency;
    int automaticChunk;
};

class LowLatency : public testing::TestWithParam<LowLatencyRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, LowLatency,
    testing::Values(LowLatencyRow { "0_off", 0.0f, false, 1024 },
        LowLatencyRow { "0_5_off", 0.5f, false, 1024 }, LowLatencyRow { "1_on", 1.0f, true, 512 },
        LowLatencyRow { "plus_inf_on", kInf, true, 512 },
        LowLatencyRow { "NaN_the_default_on", kNaN, true, 512 },
        LowLatencyRow { "the_default_on", Controls().lowLatency, true, 512 }),
    byRowName);

// The automatic chunk length is half as long at low latency.
TEST_P(LowLatency, isOnAboveOneHalf)
{
    const auto& row = GetParam();
    const Shape shape = shapeFor({ 16.0f, 0.0f, 0.5f, row.control }, 48000.0);
    EXPECT_EQ(shape.lowLatency, row.lowLatency);
    EXPECT_EQ(shape.chunkLength, row.automaticChunk);
    EXPECT_EQ(shapeFor({ 16.0f, 2048.0f, 0.5f, row.control }, 48000.0).chunkLength, 2048);
}

struct AnyBlockSizeRow {
    std::string name;
    double rate;
    int channels;
    int chunkLength;
    float overlap;
    bool changing;
    bool inPlace;
    bool lowLatency;
};

class AnyBlockSize : public testing::TestWithParam<AnyBlockSizeRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, AnyBlockSize,
    testing::Values(AnyBlockSizeRow { "44_1_kHz_mono_defaults", 44100.0, 1, 1024, 0.5f, false, false, false },
        AnyBlockSizeRow { "48_kHz_stereo_2048_7_8", 48000.0, 2, 2048, 0.875f, false, false, false },
        AnyBlockSizeRow {
            "48_kHz_stereo_fading_to_256_with_the_level_moving", 48000.0, 2, 1024, 0.5f, true, false, false },
        AnyBlockSizeRow {
            "22_05_kHz_stereo_output_in_the_input_buffers", 22050.0, 2, 512, 0.75f, true, true, false },
        AnyBlockSizeRow {
            "44_1_kHz_stereo_low_latency_fading_to_256", 44100.0, 2, 1024, 0.5f, true, false, true }),
    byRowName);

// Blocks of 1, 64, 333 and 4096 frames (longer than a slice) give the same
// stream, sample for sample, the limiter at work, through a fade and a level
// ramp where they are asked for before the first block.
TEST_P(AnyBlockSize, givesTheSameStream)
{
    const auto& row = GetParam();
    const double rate = row.rate;
    const int channels = row.channels;
    const Input input = voiceOverChords(rate, 0.5, channels, 8.0f);
    const Shape shape { row.chunkLength, int(row.overlap * float(row.chunkLength)), 24, row.lowLatency };
    const auto streamIn = [&](std::size_t block) {
        auto live = stream(rate, channels, shape);
        if (row.changing) {
            live->begin(std::make_unique<Voice>(Shape { 256, 128, 16 }, rate, channels));
            live->setLevel(-6.0f);
        }
        if (!row.inPlace)
            return run(*live, input, { block });
        Input inPlaceInput = input;
        Channels& buffers = inPlaceInput.carrier;
        for (std::size_t done = 0; done < input.frames(); done += block) {
            const std::size_t frames = std::min(block, input.frames() - done);
            std::vector<float*> at;
            for (auto& samples : buffers)
                at.push_back(samples.data() + done);
            live->process(input.modulator.data() + done, at.data(), at.data(), frames);
        }
        return buffers;
    };
    const Channels byFrame = streamIn(1);
    EXPECT_GT(peak(byFrame), 0.9f);
    for (std::size_t block : { 64, 333, 4096 })
        EXPECT_TRUE(streamIn(block) == byFrame) << "blocks of " << block;
}

struct LatencyRow {
    std::string name;
    double rate;
    int channels;
    int chunkLength;
    float overlap;
    bool lowLatency;
};

class Latency : public testing::TestWithParam<LatencyRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, Latency,
    testing::Values(LatencyRow { "22_05_kHz_stereo_512", 22050.0, 2, 512, 0.5f, false },
        LatencyRow { "48_kHz_mono_128_7_8", 48000.0, 1, 128, 0.875f, false },
        LatencyRow { "96_kHz_stereo_8192_3_4", 96000.0, 2, 8192, 0.75f, false },
        LatencyRow { "44_1_kHz_stereo_1024_low_latency", 44100.0, 2, 1024, 0.5f, true },
        LatencyRow { "48_kHz_mono_1024_low_latency", 48000.0, 1, 1024, 0.5f, true },
        LatencyRow { "96_kHz_mono_8192_low_latency", 96000.0, 1, 8192, 0.875f, true }),
    byRowName);

// Modulator and carrier alike give gains of one: the impulse comes out as it
// went in, exactly latency() frames later.
TEST_P(Latency, isImpulseDelay)
{
    const auto& row = GetParam();
    const std::size_t frames = framesIn(0.5, row.rate);
    const std::size_t impulseAt = frames / 3 + 17;
    std::vector<float> sound(frames, 0.0f);
    sound[impulseAt] = 0.5f;
    auto live = stream(row.rate, row.channels,
        { row.chunkLength, int(row.overlap * float(row.chunkLength)), 16, row.lowLatency });
    const Channels output = run(*live, sameSoundEverywhere(sound, row.channels), { 64 });

    std::vector<float> expected(frames, 0.0f);
    expected[impulseAt + live->latency()] = 0.5f;
    if (row.lowLatency) {
        EXPECT_LE(live->latency(), framesIn(0.010, row.rate));
    } else {
        EXPECT_GE(live->latency(), std::size_t(row.chunkLength));
    }
    EXPECT_LE(worstDifference(output, Channels(row.channels, expected), 0, 0, frames), kRounding);
}

struct FadeRow {
    std::string name;
    double rate;
    int channels;
    int chunkBefore;
    int chunkAfter;
};

class Fade : public testing::TestWithParam<FadeRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, Fade,
    testing::Values(FadeRow { "44_1_kHz_mono_1024_to_4096", 44100.0, 1, 1024, 4096 },
        FadeRow { "48_kHz_stereo_2048_to_256", 48000.0, 2, 2048, 256 }),
    byRowName);

// A train of impulses, modulator and carriers alike, comes out of each voice
// as it went in, delayed by its own latency, so the two voices' copies of
// each impulse show their weights in the mix. Frame by frame the new voice's
// weight follows the raised-cosine curve over kFadeSeconds, starting once
// the new voice has run for two chunks, less a frame (and the limiter's
// look-ahead later in the output); and latency() always tells the delay of
// the louder copy.
TEST_P(Fade, followsItsCurveAndLatencyTheLouderVoice)
{
    const auto& row = GetParam();
    const double rate = row.rate;
    const int channels = row.channels;
    const int chunkBefore = row.chunkBefore;
    const int chunkAfter = row.chunkAfter;

    // A prime spacing: no two impulses are the voices' latencies apart.
    constexpr std::size_t kSpacing = 101;
    constexpr float kImpulse = 0.5f;
    const std::size_t frames = framesIn(0.6, rate);
    std::vector<float> sound(frames, 0.0f);
    for (std::size_t t = 0; t < frames; t += kSpacing)
        sound[t] = kImpulse;

    const std::size_t beginAt = framesIn(0.1, rate) + 3;
    auto live = stream(rate, channels, { chunkBefore, chunkBefore / 2, 16 });
    const std::size_t latencyBefore = live->latency();
    std::vector<std::size_t> latencies;
    const Channels output = run(*live, sameSoundEverywhere(sound, channels), { 1 }, [&](std::size_t at) {
        if (at == beginAt)
            live->begin(std::make_unique<Voice>(Shape { chunkAfter, chunkAfter / 2, 16 }, rate, channels));
        if (at > 0)
            latencies.push_back(live->latency());
    });
    latencies.push_back(live->latency());
    const std::size_t latencyAfter = live->latency();
    EXPECT_EQ(std::ptrdiff_t(latencyAfter) - std::ptrdiff_t(latencyBefore),
        std::ptrdiff_t(chunkAfter - chunkBefore));

    // The mix is limited, and so delayed by the limiter's look-ahead, after
    // the weights are applied.
    const std::size_t lookahead = latencyBefore - (std::size_t(chunkBefore) - 1);
    const std::size_t fadeFrames = framesIn(LiveVocoder::kFadeSeconds, rate);
    const std::size_t fadeStart = beginAt + 2 * std::size_t(chunkAfter) - 1 + lookahead;
    const auto newWeight = [&](std::size_t t) {
        if (t < fadeStart)
            return 0.0;
        const double share = double(t - fadeStart) / double(fadeFrames);
        return share >= 1.0 ? 1.0 : std::pow(std::sin(std::numbers::pi / 2 * share), 2);
    };
    const auto isImpulse
        = [&](std::size_t t, std::size_t delay) { return t >= delay && (t - delay) % kSpacing == 0; };
    int copiesInFade = 0;
    for (const auto& samples : output)
        for (std::size_t t = 0; t < frames; ++t) {
            const bool fromOld = isImpulse(t, latencyBefore);
            const bool fromNew = t >= beginAt + latencyAfter && isImpulse(t, latencyAfter);
            const double expected
                = kImpulse * ((fromOld ? 1.0 - newWeight(t) : 0.0) + (fromNew ? newWeight(t) : 0.0));
            ASSERT_LE(std::abs(samples[t] - expected), 1e-5)
                << "frame " << t << ": " << samples[t] << " where " << expected << " was due";
            const double weight = newWeight(t);
            if ((fromOld || fromNew) && weight > 0.0 && weight < 1.0)
                ++copiesInFade;
            if ((fromOld || fromNew) && std::abs(weight - 0.5) > 0.01) {
                ASSERT_EQ(latencies[t], weight > 0.5 ? latencyAfter : latencyBefore) << "frame " << t;
            }
        }
    EXPECT_GE(copiesInFade, int(fadeFrames / kSpacing));
}

struct LevelRow {
    std::string name;
    float control;
    float decibels;
};

class Level : public testing::TestWithParam<LevelRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, Level,
    testing::Values(LevelRow { "minus_12_dB", -12.0f, -12.0f }, LevelRow { "plus_12_dB", 12.0f, 12.0f },
        LevelRow { "plus_inf_the_loudest", kInf, kLoudestLevel },
        LevelRow { "minus_inf_the_quietest", -kInf, kQuietestLevel },
        LevelRow { "1e30_the_loudest", 1e30f, kLoudestLevel }, LevelRow { "NaN_unchanged", kNaN, 0.0f }),
    byRowName);

// A steady sound, modulator and carrier alike, comes out at the level. The
// level moves from 0 dB to the new one monotonically over kLevelRampSeconds,
// no frame more than a little beyond an even share of the way.
TEST_P(Level, movesAlongRamp)
{
    const auto& row = GetParam();
    constexpr double kRate = 44100.0;
    constexpr float kSteady = 0.03f;
    const std::size_t frames = framesIn(0.4, kRate);
    const std::size_t changeAt = framesIn(0.2, kRate) + 5;
    auto live = stream(kRate, 2, { 1024, 512, 16 });
    const Channels output = run(*live, sameSoundEverywhere(std::vector<float>(frames, kSteady), 2),
        { 64, 1, 100 }, [&](std::size_t at) {
            if (at >= changeAt)
                live->setLevel(row.control);
        });

    const double target = std::pow(10.0, row.decibels / 20.0);
    const double rampFrames = LiveVocoder::kLevelRampSeconds * kRate;
    const double largestStep = 1.5 * std::abs(target - 1.0) / rampFrames + 1e-5;
    for (const auto& samples : output) {
        std::size_t between = 0;
        double previous = 1.0;
        for (std::size_t t = live->latency() + 1; t < frames; ++t) {
            const double level = samples[t] / kSteady;
            if (t < changeAt) {
                ASSERT_LE(std::abs(level - 1.0), 1e-5) << "frame " << t;
            }
            ASSERT_LE(std::abs(level - previous), largestStep)
                << "frame " << t << ": from " << previous << " to " << level;
            ASSERT_GE((level - previous) * std::copysign(1.0, target - 1.0), -1e-5) << "frame " << t;
            const double margin = 0.01 * std::abs(target - 1.0);
            if (std::abs(level - 1.0) > margin && std::abs(level - target) > margin)
                ++between;
            previous = level;
        }
        ASSERT_LE(std::abs(previous - target), 1e-5 * target);
        if (target != 1.0) {
            ASSERT_TRUE(double(between) >= 0.9 * rampFrames && double(between) <= 1.05 * rampFrames)
                << between << " frames on the way";
        }
    }
}

struct BadInputRow {
    std::string name;
    int channels;
    int where; // -1: the modulator, else that carrier channel
    float value;
};

std::vector<BadInputRow> badInputRows()
{
    const struct {
        const char* name;
        float value;
    } values[] = { { "NaN", kNaN }, { "plus_inf", kInf }, { "minus_inf", -kInf }, { "1e30", 1e30f },
        { "minus_2e10", -2e10f } };
    std::vector<BadInputRow> rows;
    for (const auto& bad : values) {
        rows.push_back({ std::string("modulator_") + bad.name, 1, -1, bad.value });
        rows.push_back({ std::string("carrier_") + bad.name, 1, 0, bad.value });
        rows.push_back({ std::string("stereo_modulator_") + bad.name, 2, -1, bad.value });
        rows.push_back({ std::string("left_carrier_") + bad.name, 2, 0, bad.value });
        rows.push_back({ std::string("right_carrier_") + bad.name, 2, 1, bad.value });
    }
    return rows;
}

class BadInput : public testing::TestWithParam<BadInputRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, BadInput, testing::ValuesIn(badInputRows()), byRowName);

// A block of bad samples in one input: every output sample is finite and
// below full scale, and the stream is the one where that block was silence.
// A chunk after the block the output is back to the undisturbed stream's.
TEST_P(BadInput, countsAsSilence)
{
    const auto& row = GetParam();
    const int channels = row.channels;
    constexpr double kRate = 48000.0;
    constexpr std::size_t kBadFrom = 17001; // in the second syllable
    constexpr std::size_t kBadFrames = 300;
    const Shape shape { 2048, 1024, 16 };
    const Input undisturbed = voiceOverChords(kRate, 0.6, channels);
    Input bad = undisturbed;
    Input silenced = undisturbed;
    std::vector<float>& badSamples = row.where < 0 ? bad.modulator : bad.carrier[row.where];
    std::vector<float>& silentSamples = row.where < 0 ? silenced.modulator : silenced.carrier[row.where];
    std::fill_n(badSamples.begin() + kBadFrom, kBadFrames, row.value);
    std::fill_n(silentSamples.begin() + kBadFrom, kBadFrames, 0.0f);

    auto live = stream(kRate, channels, shape);
    const Channels output = run(*live, bad, { 256 });
    const std::size_t latency = live->latency();
    EXPECT_LE(peak(output), vocoder::kOutputCeiling);
    EXPECT_TRUE(output == run(*stream(kRate, channels, shape), silenced, { 256 }));
    const Channels expected = engineOutput(kRate, shape, undisturbed);
    const std::size_t backFrom = kBadFrom + kBadFrames + std::size_t(shape.chunkLength) + latency;
    EXPECT_LE(worstDifference(output, expected, latency, backFrom, bad.frames()), kRounding);
    EXPECT_GT(worstDifference(output, expected, latency, latency, backFrom), 0.01);
}

// The loudest input taken as sound, in every input at once, at the longest
// chunk and the loudest level, still gives finite output below full scale.
TEST(LiveVocoder, loudestInputStaysFinite)
{
    constexpr double kRate = 44100.0;
    Input input = voiceOverChords(kRate, 0.5, 2);
    const auto toLoudest = [](std::vector<float>& samples) {
        const float peak = std::abs(*std::max_element(
            samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
        for (float& sample : samples)
            sample *= vocoder::kLoudestInput / peak;
    };
    toLoudest(input.modulator);
    for (auto& samples : input.carrier)
        toLoudest(samples);
    auto live = stream(kRate, 2, { kLongestChunk, kLongestChunk / 8 * 7, kMostBands });
    live->setLevel(kLoudestLevel);
    const Channels output = run(*live, input, { 512 });
    EXPECT_LE(peak(output), vocoder::kOutputCeiling);
}

struct MissingBuffersRow {
    std::string name;
    int channels;
    std::string missing;
};

class MissingBuffers : public testing::TestWithParam<MissingBuffersRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, MissingBuffers,
    testing::Values(MissingBuffersRow { "modulator", 1, "modulator" },
        MissingBuffersRow { "mono_carrier", 1, "carrier" },
        MissingBuffersRow { "stereo_carrier", 2, "carrier" },
        MissingBuffersRow { "right_carrier_channel", 2, "right carrier" },
        MissingBuffersRow { "mono_output", 1, "output" }, MissingBuffersRow { "stereo_output", 2, "output" },
        MissingBuffersRow { "left_output_channel", 2, "left output" }),
    byRowName);

// For a stretch of blocks the host gives no buffer for one input or output
// (or one of its channels): a missing input is silence, a missing output is
// left alone, and the stream goes on as if the input had been silence and
// the output had been taken.
TEST_P(MissingBuffers, areSilenceOrLeftAlone)
{
    const auto& row = GetParam();
    const int channels = row.channels;
    const std::string& missing = row.missing;

    constexpr double kRate = 44100.0;
    constexpr std::size_t kBlock = 100;
    constexpr std::size_t kMissingFrom = 8000;
    constexpr std::size_t kMissingTo = 12000;
    const Input input = voiceOverChords(kRate, 0.5, channels);
    Input silenced = input;
    for (std::size_t t = kMissingFrom; t < kMissingTo; ++t) {
        if (missing == "modulator")
            silenced.modulator[t] = 0.0f;
        if (missing == "carrier" || missing == "right carrier")
            for (int c = missing == "carrier" ? 0 : 1; c < channels; ++c)
                silenced.carrier[c][t] = 0.0f;
    }
    const Channels expected = run(*stream(kRate, channels, { 1024, 512, 16 }), silenced, { kBlock });

    auto live = stream(kRate, channels, { 1024, 512, 16 });
    constexpr float kUntouched = 7.0f;
    Channels output(channels, std::vector<float>(input.frames(), kUntouched));
    for (std::size_t at = 0; at < input.frames(); at += kBlock) {
        const bool gone = at >= kMissingFrom && at < kMissingTo;
        std::vector<const float*> carrier;
        std::vector<float*> out;
        for (int c = 0; c < channels; ++c) {
            carrier.push_back(
                gone && missing == "right carrier" && c == 1 ? nullptr : input.carrier[c].data() + at);
            out.push_back(gone && missing == "left output" && c == 0 ? nullptr : output[c].data() + at);
        }
        live->process(gone && missing == "modulator" ? nullptr : input.modulator.data() + at,
            gone && missing == "carrier" ? nullptr : carrier.data(),
            gone && missing == "output" ? nullptr : out.data(), std::min(kBlock, input.frames() - at));
    }

    for (int c = 0; c < channels; ++c)
        for (std::size_t t = 0; t < input.frames(); ++t) {
            const bool skipped = t >= kMissingFrom && t < kMissingTo
                && (missing == "output" || (missing == "left output" && c == 0));
            ASSERT_TRUE(nearlyEqual(output[c][t], skipped ? kUntouched : expected[c][t]))
                << "channel " << c << ", frame " << t;
        }
}

struct SilentRightCarrierRow {
    std::string name;
    double rate;
    bool rightGiven;
};

class SilentRightCarrier : public testing::TestWithParam<SilentRightCarrierRow> { };

INSTANTIATE_TEST_SUITE_P(LiveVocoder, SilentRightCarrier,
    testing::Values(SilentRightCarrierRow { "44_1_kHz_right_carrier_silent_then_sound", 44100.0, true },
        SilentRightCarrierRow { "48_kHz_no_right_carrier", 48000.0, false }),
    byRowName);

// A stereo stream fed a mono carrier on the left: until the right carrier
// has been silent for kRightSilenceSeconds the output is what the engine
// makes of the two; after a fade and a chunk, each output channel is what the
// mono stream gives. Once the right carrier has sound, a fade and a chunk
// later the output is the engine's of the two again.
TEST_P(SilentRightCarrier, followsLeft)
{
    const double rate = GetParam().rate;
    const bool rightGiven = GetParam().rightGiven;

    const Shape shape { 1024, 512, 16 };
    Input input = voiceOverChords(rate, 1.0, 2);
    const std::size_t soundAt = framesIn(0.6, rate);
    std::fill(input.carrier[1].begin(),
        input.carrier[1].begin() + long(rightGiven ? soundAt : input.frames()), 0.0f);
    const Channels twoCarriers = engineOutput(rate, shape, input);
    const Channels mono = engineOutput(rate, shape, { input.modulator, Channels { input.carrier[0] } });

    auto live = stream(rate, 2, shape);
    Channels output(2, std::vector<float>(input.frames()));
    for (std::size_t at = 0; at < input.frames(); at += 64) {
        const float* carrier[]
            = { input.carrier[0].data() + at, rightGiven ? input.carrier[1].data() + at : nullptr };
        float* out[] = { output[0].data() + at, output[1].data() + at };
        live->process(
            input.modulator.data() + at, carrier, out, std::min<std::size_t>(64, input.frames() - at));
    }

    const std::size_t latency = live->latency();
    const std::size_t settle
        = framesIn(LiveVocoder::kFadeSeconds, rate) + std::size_t(shape.chunkLength) + latency;
    const std::size_t following = framesIn(LiveVocoder::kRightSilenceSeconds, rate);
    EXPECT_LE(worstDifference(output, twoCarriers, latency, 0, following), kRounding);
    EXPECT_GT(worstDifference(output, twoCarriers, latency, following, following + settle), 0.01);
    const std::size_t followedUntil = rightGiven ? soundAt + latency - shape.chunkLength : input.frames();
    EXPECT_LE(
        worstDifference(output, { mono[0], mono[0] }, latency, following + settle, followedUntil), kRounding);
    if (rightGiven) {
        EXPECT_LE(worstDifference(output, twoCarriers, latency, soundAt + settle, input.frames()), kRounding);
    }
}

// A voice over a chord on the left, no right carrier: window by window, the
// right output's level against the left's rises from none to the same over
// about kFadeSeconds, without a step.
TEST(LiveVocoder, rightCarrierTakesLeftGradually)
{
    constexpr double kRate = 48000.0;
    constexpr std::size_t kWindow = 256;
    const Input input = voiceOverChords(kRate, 0.3, 1);
    auto live = stream(kRate, 2, { 1024, 512, 16 });
    Channels output(2, std::vector<float>(input.frames()));
    for (std::size_t at = 0; at + kWindow <= input.frames(); at += kWindow) {
        const float* carrier[] = { input.carrier[0].data() + at, nullptr };
        float* out[] = { output[0].data() + at, output[1].data() + at };
        live->process(input.modulator.data() + at, carrier, out, kWindow);
    }

    const auto share = [&](std::size_t window) {
        const auto from = long(window * kWindow);
        const auto to = from + long(kWindow);
        const std::vector<float> left(output[0].begin() + from, output[0].begin() + to);
        const std::vector<float> right(output[1].begin() + from, output[1].begin() + to);
        return testsignals::rms(left) > 0.0 ? testsignals::rms(right) / testsignals::rms(left) : 0.0;
    };
    const std::size_t windows = input.frames() / kWindow;
    std::size_t rising = 0;
    for (std::size_t w = 1; w < windows; ++w) {
        ASSERT_LE(std::abs(share(w) - share(w - 1)), 0.35)
            << "from " << share(w - 1) << " to " << share(w) << " at frame " << w * kWindow;
        if (share(w) > 0.02 && share(w) < 0.98)
            ++rising;
    }
    EXPECT_LE(std::abs(share(windows - 1) - 1.0), kRounding);
    EXPECT_GE(double(rising * kWindow), 0.7 * LiveVocoder::kFadeSeconds * kRate)
        << "rose within " << rising * kWindow << " frames";
}

struct ProcessRow {
    std::string name;
    int channels;
};

class Process : public testing::TestWithParam<ProcessRow> { };

INSTANTIATE_TEST_SUITE_P(
    LiveVocoder, Process, testing::Values(ProcessRow { "mono", 1 }, ProcessRow { "stereo", 2 }), byRowName);

// Blocks of 1 to 8192 frames, bad input, missing buffers, level changes and
// new voices fading in: no allocation or free while process(), begin(),
// setLevel() or takeRetired() run. Voices are made and destroyed outside, as
// a worker thread does.
TEST_P(Process, allocatesNothing)
{
    const int channels = GetParam().channels;

    constexpr double kRate = 48000.0;
    Input input = voiceOverChords(kRate, 4.0, channels, 3.0f);
    std::fill_n(input.modulator.begin() + 20000, 5000, kNaN);
    const Shape shapes[]
        = { { 8192, 7168, 256 }, { 128, 64, 1 }, { 1024, 768, 48 }, { 1024, 512, 16, true } };
    const float levels[] = { 24.0f, -60.0f, 0.0f, 12.0f };
    Controls extremes;
    extremes.sibilance = 2.0f;
    extremes.attackMs = 2000.0f;
    extremes.releaseMs = 2000.0f;
    extremes.lowestBandHz = 24000.0f;
    extremes.sharpness = 1.0f;
    extremes.tiltDbPerOctave = 12.0f;
    extremes.formantSemitones = -12.0f;
    const vocoder::Shaping shapings[]
        = { shapingFor(extremes), {}, shapingFor({ .formantSemitones = 12.0f }) };
    const std::size_t blocks[] = { 1, 37, 512, 4096, 8192, 64, 3, 1000 };

    auto live = stream(kRate, channels, { 1024, 512, 16 });
    Channels output(channels, std::vector<float>(8192));
    std::vector<float*> out;
    for (auto& samples : output)
        out.push_back(samples.data());
    std::size_t block = 0;
    const std::uint64_t before = allocations::counted();
    for (std::size_t at = 0; at < input.frames(); ++block) {
        const std::size_t frames = std::min(blocks[block % std::size(blocks)], input.frames() - at);
        auto next = std::make_unique<Voice>(shapes[block % std::size(shapes)], kRate, channels);
        std::vector<const float*> carrier;
        for (const auto& samples : input.carrier)
            carrier.push_back(block % 5 == 4 ? nullptr : samples.data() + at);
        std::unique_ptr<Voice> retired;
        {
            const allocations::RealTimeScope realTime;
            live->setLevel(levels[block % std::size(levels)]);
            live->setShaping(shapings[block % std::size(shapings)]);
            if (!live->busy())
                live->begin(std::move(next));
            live->process(
                input.modulator.data() + at, carrier.data(), block % 7 == 6 ? nullptr : out.data(), frames);
            retired = live->takeRetired();
        }
        at += frames;
    }
    EXPECT_EQ(allocations::counted() - before, std::uint64_t(0));
}

} // namespace
