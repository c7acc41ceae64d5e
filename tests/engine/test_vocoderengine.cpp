#include "engine/internal/bandlayout.h"
#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"
#include "tests/engine/testsignals.h"
#include "tests/support/tablerows.h"

#include <cmath>
#include <concepts>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace testsignals;

namespace {

using testsupport::byRowName;
using testsupport::nearlyEqual;
using testsupport::PrintTo;

constexpr double kRate = 44100.0;

vocoder::Settings settingsFor(
    int chunkLength, int chunkOverlap, int bandCount, int channels = 1, bool lowLatency = false)
{
    vocoder::Settings settings { chunkLength, chunkOverlap, bandCount, kRate, channels };
    settings.lowLatency = lowLatency;
    return settings;
}

double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, double(std::abs(a[i] - b[i])));
    return worst;
}

// Sines at the even bins from firstBin to endBin, each of the amplitude
// `level` gives it; bin-centred, so that each falls into one bin and its two
// neighbours only.
std::vector<float> sineComb(
    int chunkLength, int firstBin, int endBin, const std::function<float(int)>& level, std::size_t frames)
{
    std::vector<float> comb(frames, 0.0f);
    for (int k = firstBin + firstBin % 2; k < endBin; k += 2) {
        const double step = 2.0 * std::numbers::pi * k / chunkLength;
        const double phase = 0.7 * k * k;
        for (std::size_t i = 0; i < frames; ++i)
            comb[i] += level(k) * float(std::sin(step * double(i) + phase));
    }
    return comb;
}

// The amplitude of the bin-centred sine at bin k, over a stretch of whole chunks.
double sineAmplitude(
    const std::vector<float>& signal, int chunkLength, int k, std::size_t from, std::size_t count)
{
    double inPhase = 0.0;
    double quadrature = 0.0;
    const double step = 2.0 * std::numbers::pi * k / chunkLength;
    for (std::size_t i = from; i < from + count; ++i) {
        inPhase += signal[i] * std::cos(step * double(i));
        quadrature += signal[i] * std::sin(step * double(i));
    }
    return 2.0 * std::hypot(inPhase, quadrature) / double(count);
}

// With the modulator equal to the carrier every band gain is exactly one, so
// this checks the windows, their normalisation and the stream edges.
struct UnitGainsRow {
    std::string name;
    int chunkLength;
    int chunkOverlap;
    int channels;
    bool lowLatency;
};

class UnitGains : public testing::TestWithParam<UnitGainsRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, UnitGains,
    testing::Values(UnitGainsRow { "512_no_overlap", 512, 0, 1, false },
        UnitGainsRow { "512_quarter", 512, 128, 1, false }, UnitGainsRow { "512_half", 512, 256, 1, false },
        UnitGainsRow { "512_three_quarters", 512, 384, 1, false },
        UnitGainsRow { "512_hop_not_dividing_the_chunk", 512, 300, 1, false },
        UnitGainsRow { "1024_all_but_one", 1024, 1023, 1, false },
        UnitGainsRow { "2_no_overlap", 2, 0, 1, false }, UnitGainsRow { "2_overlap_1", 2, 1, 1, false },
        UnitGainsRow { "16384_quarter", 16384, 4096, 1, false },
        UnitGainsRow { "65536_half", 65536, 32768, 1, false },
        UnitGainsRow { "1024_half_stereo", 1024, 512, 2, false },
        UnitGainsRow { "low_latency_1024", 1024, 512, 1, true },
        UnitGainsRow { "low_latency_1024_stereo", 1024, 0, 2, true },
        UnitGainsRow { "low_latency_128_hop_of_half_the_chunk", 128, 64, 1, true },
        UnitGainsRow { "low_latency_2", 2, 0, 1, true },
        UnitGainsRow { "low_latency_65536", 65536, 32768, 1, true }),
    byRowName);

TEST_P(UnitGains, giveCarrierBack)
{
    const auto& row = GetParam();
    const std::size_t frames = 3 * std::size_t(row.chunkLength) + 20011;
    const auto signal = whiteNoise(frames, 0.5f, 7);
    const auto carrier = interleave(std::vector<std::vector<float>>(row.channels, signal));
    const int bandCount = std::min(16, row.chunkLength / 2);

    const auto out
        = vocode(settingsFor(row.chunkLength, row.chunkOverlap, bandCount, row.channels, row.lowLatency),
            signal, carrier, 4096);

    ASSERT_EQ(out.size(), carrier.size());
    EXPECT_LT(maxAbsDifference(out, carrier), 1e-5);
}

struct BlockSizeRow {
    std::string name;
    int blockFrames;
    int carrierChannels;
    bool lowLatency;
};

std::vector<BlockSizeRow> blockSizeRows()
{
    // A mono carrier is read where it lies whenever a frame fits in one call's
    // input, several channels are taken apart first: both ways must agree
    // with a single call, however the calls cut the frames. The engine's
    // stream buffers hold four chunks or 16384 frames, whichever is more, and
    // twice the limiter's look-ahead (16826 frames here).
    const int buffer = std::max(4 * 1024, 16384) + 2 * int(vocoder::PeakLimiter(kRate).lookahead());
    std::vector<BlockSizeRow> rows;
    for (int channels : { 1, 2 }) {
        const std::string carrier = channels == 1 ? "mono" : "stereo";
        rows.push_back({ carrier + "_one_frame_at_a_time", 1, channels, false });
        rows.push_back({ carrier + "_7_frames", 7, channels, false });
        rows.push_back({ carrier + "_just_under_a_chunk", 1000, channels, false });
        rows.push_back({ carrier + "_a_chunk_and_a_half", 1536, channels, false });
        rows.push_back({ carrier + "_just_under_the_buffer", buffer - 1, channels, false });
        rows.push_back({ carrier + "_several_buffers_at_once", 100000, channels, false });
        rows.push_back({ carrier + "_low_latency_one_frame_at_a_time", 1, channels, true });
        rows.push_back({ carrier + "_low_latency_64_frames", 64, channels, true });
        rows.push_back({ carrier + "_low_latency_just_under_the_buffer", buffer - 1, channels, true });
    }
    return rows;
}

class BlockSize : public testing::TestWithParam<BlockSizeRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, BlockSize, testing::ValuesIn(blockSizeRows()), byRowName);

TEST_P(BlockSize, doesNotChangeOutput)
{
    const auto& row = GetParam();
    const std::size_t frames = 70000;
    const auto modulator = speechLike(kRate, frames);
    const auto chord = sawChord({ 110, 165 }, kRate, frames, 0.3f);
    const auto carrier
        = row.carrierChannels == 1 ? chord : interleave({ chord, whiteNoise(frames, 0.3f, 3) });
    const auto settings = settingsFor(1024, 700, 24, row.carrierChannels, row.lowLatency);

    const auto whole = vocode(settings, modulator, carrier, frames);
    const auto blocked = vocode(settings, modulator, carrier, row.blockFrames);

    ASSERT_EQ(blocked.size(), whole.size());
    EXPECT_TRUE(blocked == whole);
}

struct OutputLagRow {
    std::string name;
    double rate;
    int chunkLength;
    int chunkOverlap;
    bool lowLatency;
    int lag;
};

class Output : public testing::TestWithParam<OutputLagRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, Output,
    testing::Values(OutputLagRow { "44_1_kHz_1024_half", 44100.0, 1024, 512, false, 1023 },
        OutputLagRow { "48_kHz_8192_7_8", 48000.0, 8192, 7168, false, 8191 },
        OutputLagRow { "44_1_kHz_1024_low_latency", 44100.0, 1024, 512, true, 395 },
        OutputLagRow { "48_kHz_512_low_latency", 48000.0, 512, 256, true, 431 },
        OutputLagRow { "96_kHz_2048_low_latency", 96000.0, 2048, 1024, true, 863 },
        OutputLagRow { "44_1_kHz_256_low_latency_hop_of_half_the_chunk", 44100.0, 256, 0, true, 255 },
        OutputLagRow { "48_kHz_128_low_latency_hop_of_half_the_chunk", 48000.0, 128, 0, true, 127 }),
    byRowName);

// Fed a frame at a time, the engine never holds back more than outputLag()
// frames of output, and at some point holds back exactly that many: the lag
// a live stream must allow for is the least that is safe.
TEST_P(Output, lagsByOutputLag)
{
    const auto& row = GetParam();
    vocoder::Settings settings { row.chunkLength, row.chunkOverlap, 16, row.rate, 1, false };
    settings.lowLatency = row.lowLatency;
    EXPECT_EQ(vocoder::outputLag(settings), std::size_t(row.lag));
    vocoder::Engine engine(settings);
    const auto noise = whiteNoise(4 * std::size_t(row.chunkLength) + 4096, 0.5f, 11);
    std::size_t out = 0;
    std::size_t mostBehind = 0;
    for (std::size_t in = 0; in < noise.size(); ++in) {
        out += engine.process(&noise[in], &noise[in], 1).size();
        mostBehind = std::max(mostBehind, in + 1 - out);
    }
    EXPECT_EQ(mostBehind, std::size_t(row.lag));
}

// A chunk length and overlap, with the band count a test chooses.
struct ChunkingRow {
    std::string name;
    int chunkLength;
    int chunkOverlap;
    int bandCount;
};

class Sine : public testing::TestWithParam<ChunkingRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, Sine,
    testing::Values(ChunkingRow { "512_256_8", 512, 256, 8 }, ChunkingRow { "1024_512_16", 1024, 512, 16 },
        ChunkingRow { "1024_0_16", 1024, 0, 16 }, ChunkingRow { "2048_1536_32", 2048, 1536, 32 }),
    byRowName);

// Gains are smoothed across band edges, so a sine's band lends some of its
// gain to the neighbouring bands, and no further.
TEST_P(Sine, fillsItsBand)
{
    const auto& row = GetParam();
    const auto bands = vocoder::bandLayout(row.chunkLength, row.bandCount, kRate);
    const int b = row.bandCount * 2 / 3;
    const double binHz = kRate / row.chunkLength;
    const double lowHz = bands[b].firstBin * binHz;
    const double highHz = bands[b].endBin * binHz;
    const std::size_t frames = 3 * std::size_t(kRate);
    const auto modulator = sine(std::sqrt(lowHz * highHz), kRate, frames, 0.25f);
    const auto carrier = whiteNoise(frames, 0.5f, 11);

    const auto out
        = vocode(settingsFor(row.chunkLength, row.chunkOverlap, row.bandCount), modulator, carrier, 8192);

    const double own = energyShareBetween(out, kRate, lowHz, highHz);
    const double withNeighbours
        = energyShareBetween(out, kRate, bands[b - 1].firstBin * binHz, bands[b + 1].endBin * binHz);
    std::ostringstream figures;
    figures << "own band " << own << ", with its neighbours " << withNeighbours;
    EXPECT_GT(own, 0.5) << figures.str();
    EXPECT_GT(withNeighbours, 0.95) << figures.str();
}

class Gains : public testing::TestWithParam<ChunkingRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, Gains,
    testing::Values(ChunkingRow { "1024_512_16", 1024, 512, 16 },
        ChunkingRow { "2048_1536_32", 2048, 1536, 32 }, ChunkingRow { "4096_2048_16", 4096, 2048, 16 }),
    byRowName);

// A modulator 12 dB louder from one band edge up, over a carrier of the same
// sines at one level: from two bands below the edge to two bands above it,
// the gain rises from one to four without steps, and neither dips below one
// nor overshoots four on the way.
TEST_P(Gains, turnSmoothlyBetweenBands)
{
    const auto& row = GetParam();
    const int chunkLength = row.chunkLength;
    const auto bands = vocoder::bandLayout(chunkLength, row.bandCount, kRate);
    const int b = row.bandCount / 2;
    const int stepBin = bands[b + 1].firstBin;
    const int firstBin = bands[b - 2].firstBin;
    const int endBin = bands[b + 3].endBin;
    const std::size_t frames = 40 * std::size_t(chunkLength);
    const float level = 0.01f;
    const auto modulator = sineComb(
        chunkLength, firstBin, endBin, [&](int k) { return k < stepBin ? level : 4 * level; }, frames);
    const auto carrier = sineComb(
        chunkLength, firstBin, endBin, [&](int) { return level; }, frames);

    const auto out
        = vocode(settingsFor(chunkLength, row.chunkOverlap, row.bandCount), modulator, carrier, 8192);

    std::ostringstream gains;
    gains << std::fixed << std::setprecision(2);
    double previous = 0.0;
    double steepest = 1.0;
    const int fromBin = bands[b - 1].firstBin + bands[b - 1].firstBin % 2;
    for (int k = fromBin; k < bands[b + 2].endBin; k += 2) {
        const double gain
            = sineAmplitude(out, chunkLength, k, 4 * std::size_t(chunkLength), 32 * std::size_t(chunkLength))
            / level;
        gains << ' ' << gain;
        ASSERT_TRUE(gain > 0.97 && gain < 4.1) << "gains" << gains.str();
        ASSERT_GT(gain, previous * 0.99) << "gains" << gains.str();
        if (previous > 0.0)
            steepest = std::max(steepest, gain / previous);
        previous = gain;
    }
    EXPECT_LT(steepest, 1.6) << "steepest step " << steepest << ", gains" << gains.str();
}

// The output takes the modulator's level whatever the carrier's, and a stereo
// carrier keeps its balance between the channels.
struct LevelRow {
    std::string name;
    float modulatorLevel;
    float leftLevel;
    float rightLevel;
};

class Level : public testing::TestWithParam<LevelRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, Level,
    testing::Values(LevelRow { "quiet_modulator_loud_carrier", 0.01f, 0.5f, 0.5f },
        LevelRow { "loud_modulator_quiet_carrier", 0.4f, 0.02f, 0.02f },
        LevelRow { "carrier_leaning_left", 0.2f, 0.5f, 0.1f }),
    byRowName);

TEST_P(Level, followsModulator)
{
    const auto& row = GetParam();
    const std::size_t frames = 2 * std::size_t(kRate);
    const auto modulator = whiteNoise(frames, row.modulatorLevel, 21);
    const auto carrier
        = interleave({ whiteNoise(frames, row.leftLevel, 22), whiteNoise(frames, row.rightLevel, 23) });

    const auto out = vocode(settingsFor(1024, 512, 16, 2), modulator, carrier, 8192);

    const double left = rms(channel(out, 2, 0));
    const double right = rms(channel(out, 2, 1));
    const double meanPowerRms = std::sqrt((left * left + right * right) / 2.0);
    const double modulatorRms = rms(modulator);
    EXPECT_LT(std::abs(meanPowerRms / modulatorRms - 1.0), 0.1)
        << "output " << meanPowerRms << ", modulator " << modulatorRms;
    const double balance = (left / right) / (row.leftLevel / row.rightLevel);
    EXPECT_LT(std::abs(balance - 1.0), 0.1) << "balance " << balance;
}

// A played carrier's own level (a synth's envelope) reaches the output at the
// output frame of the input frame it was given with: each output sample is
// the plain output times that frame's level, through the stream buffers'
// moves and at any block size; a level of 1 throughout changes no bit.
struct CarrierLevelRow {
    std::string name;
    int chunkLength;
    int chunkOverlap;
    int channels;
    bool lowLatency;
    std::size_t blockFrames;
};

class CarrierLevel : public testing::TestWithParam<CarrierLevelRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, CarrierLevel,
    testing::Values(CarrierLevelRow { "chunks_in_large_blocks", 1024, 512, 1, false, 10000 },
        CarrierLevelRow { "stereo_chunks_in_odd_blocks", 2048, 1536, 2, false, 777 },
        CarrierLevelRow { "low_latency_in_host_blocks", 512, 256, 1, true, 64 }),
    byRowName);

TEST_P(CarrierLevel, scalesEachOutputFrameByItsInputFramesLevel)
{
    const auto& row = GetParam();
    const std::size_t frames = 70000; // past the stream buffers' length, so they move
    const auto modulator = speechLike(kRate, frames);
    const auto chord = sawChord({ 110, 165 }, kRate, frames, 0.3f);
    const auto carrier = interleave(std::vector<std::vector<float>>(row.channels, chord));
    std::vector<float> level(frames);
    for (std::size_t i = 0; i < frames; ++i) // a note's rise, hold and fall to silence
        level[i] = i < 20000 ? float(i) / 20000.0f : i < 50000 ? 1.0f : i < 60000 ? 0.25f : 0.0f;
    auto settings = settingsFor(row.chunkLength, row.chunkOverlap, 16, row.channels, row.lowLatency);
    settings.limitPeaks = false;

    const auto plain = vocode(settings, modulator, carrier, row.blockFrames);
    const auto levelled = vocode(settings, modulator, carrier, row.blockFrames, level);
    const auto unity
        = vocode(settings, modulator, carrier, row.blockFrames, std::vector<float>(frames, 1.0f));

    ASSERT_EQ(levelled.size(), plain.size());
    EXPECT_TRUE(unity == plain);
    for (std::size_t i = 0; i < levelled.size(); ++i)
        ASSERT_EQ(levelled[i], plain[i] * level[i / std::size_t(row.channels)]) << "sample " << i;
}

struct SilenceRow {
    std::string name;
    bool silentModulator;
    bool silentCarrier;
};

class SilenceIn : public testing::TestWithParam<SilenceRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, SilenceIn,
    testing::Values(
        SilenceRow { "silent_modulator", true, false }, SilenceRow { "silent_carrier", false, true }),
    byRowName);

TEST_P(SilenceIn, givesSilenceOut)
{
    const auto& row = GetParam();
    const std::size_t frames = 50000;
    const auto modulator = row.silentModulator ? std::vector<float>(frames) : whiteNoise(frames, 0.5f, 5);
    const auto carrier = row.silentCarrier ? std::vector<float>(frames) : whiteNoise(frames, 0.5f, 6);

    const auto out = vocode(settingsFor(512, 256, 16), modulator, carrier, 4096);

    ASSERT_EQ(out.size(), frames);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(nearlyEqual(out[i], 0.0f)) << "sample " << i;
}

// Per band, the loudness over time of the output should rise and fall with
// the modulator's; a steady chord on its own does not.
TEST(VocoderEngine, speechEnvelopeIsImposedOnCarrier)
{
    const std::size_t frames = 3 * std::size_t(kRate);
    const auto modulator = speechLike(kRate, frames);
    const auto carrier = sawChord({ 110.0, 138.6, 164.8 }, kRate, frames, 0.2f);
    const auto settings = settingsFor(1024, 512, 16);
    const auto out = vocode(settings, modulator, carrier, 8192);

    const auto bands = vocoder::bandLayout(1024, 16, kRate);
    const auto toLevels = [&](const std::vector<float>& signal) {
        const auto energies = bandEnergies(signal, 1024, bands);
        std::vector<std::vector<double>> levels(bands.size());
        for (const auto& frame : energies)
            for (std::size_t b = 0; b < bands.size(); ++b)
                levels[b].push_back(10.0 * std::log10(frame[b] + 1e-9));
        return levels;
    };
    const auto modulatorLevels = toLevels(modulator);
    const auto outputLevels = toLevels(out);
    const auto carrierLevels = toLevels(carrier);

    double outputTracking = 0.0;
    double carrierTracking = 0.0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        outputTracking += correlation(modulatorLevels[b], outputLevels[b]) / bands.size();
        carrierTracking += correlation(modulatorLevels[b], carrierLevels[b]) / bands.size();
    }
    std::ostringstream figures;
    figures << "output " << outputTracking << ", carrier " << carrierTracking;
    EXPECT_GT(outputTracking, 0.8) << figures.str();
    EXPECT_GT(outputTracking, carrierTracking + 0.5) << figures.str();
}

struct BandsRow {
    std::string name;
    int chunkLength;
    int bandCount;
    double sampleRate;
    double scaleTopHz; // the log scale's top; above it one band to Nyquist
};

class Bands : public testing::TestWithParam<BandsRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, Bands,
    testing::Values(BandsRow { "1024_16_at_44_1_kHz", 1024, 16, 44100.0, vocoder::kSpeechBandsTopHz },
        BandsRow { "2048_48_at_44_1_kHz", 2048, 48, 44100.0, vocoder::kSpeechBandsTopHz },
        BandsRow { "16384_40_at_48_kHz", 16384, 40, 48000.0, vocoder::kSpeechBandsTopHz },
        BandsRow { "65536_100_at_96_kHz", 65536, 100, 96000.0, vocoder::kSpeechBandsTopHz },
        // More bands than bins below the top: bands of one bin, up to the top band.
        BandsRow { "every_bin_its_own_band", 512, 256, 44100.0, 0.0 },
        BandsRow { "smallest_chunk", 2, 1, 44100.0, 22050.0 },
        BandsRow { "one_band", 1024, 1, 44100.0, 22050.0 },
        BandsRow { "24_kHz_Nyquist_at_the_top", 1024, 20, 24000.0, 12000.0 },
        BandsRow { "32_kHz_a_thin_top_band", 1024, 20, 32000.0, vocoder::kSpeechBandsTopHz },
        BandsRow { "8_kHz_telephone_sound", 256, 32, 8000.0, 4000.0 },
        BandsRow { "rate_below_twice_the_lowest_edge", 64, 8, 100.0, 50.0 }),
    byRowName);

TEST_P(Bands, coverSpectrumOnLogScale)
{
    const auto& row = GetParam();
    const int bandCount = row.bandCount;
    const auto bands = vocoder::bandLayout(row.chunkLength, bandCount, row.sampleRate);

    ASSERT_EQ(int(bands.size()), bandCount);
    ASSERT_EQ(bands.front().firstBin, 0);
    ASSERT_EQ(bands.back().endBin, row.chunkLength / 2 + 1);
    for (int b = 0; b < bandCount; ++b) {
        ASSERT_GT(bands[b].endBin, bands[b].firstBin) << "band " << b;
        if (b > 0) {
            ASSERT_EQ(bands[b].firstBin, bands[b - 1].endBin) << "band " << b;
        }
    }

    const double nyquist = row.sampleRate / 2.0;
    const double binHz = row.sampleRate / row.chunkLength;
    if (row.scaleTopHz == 0.0)
        return;
    const bool topBand = row.scaleTopHz < nyquist;
    const int scaleBands = topBand ? bandCount - 1 : bandCount;
    if (topBand && bandCount > 1) {
        ASSERT_EQ(bands.back().firstBin, int(std::lround(row.scaleTopHz / binHz)));
    }

    // Where bands are many bins wide, rounding to bins hardly matters and each
    // band of the scale should span the same frequency ratio.
    const double lowest = std::min(vocoder::kLowestBandEdgeHz, nyquist / 2.0);
    const double ratio = std::pow(row.scaleTopHz / lowest, 1.0 / scaleBands);
    for (int b = 1; b + 1 < scaleBands; ++b) {
        if (bands[b].firstBin < 20)
            continue;
        const double spanned = double(bands[b].endBin) / bands[b].firstBin;
        ASSERT_LT(std::abs(spanned / ratio - 1.0), 0.1)
            << "band " << b << " spans " << spanned << ", expected " << ratio;
    }
}

struct InvalidSettingsRow {
    std::string name;
    int chunkLength;
    int chunkOverlap;
    int bandCount;
    double sampleRate;
    int channels;
};

class InvalidSettings : public testing::TestWithParam<InvalidSettingsRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, InvalidSettings,
    testing::Values(InvalidSettingsRow { "chunk_length_not_a_power_of_two", 1000, 0, 4, kRate, 1 },
        InvalidSettingsRow { "chunk_length_1", 1, 0, 1, kRate, 1 },
        InvalidSettingsRow { "chunk_length_above_65536", 131072, 0, 4, kRate, 1 },
        InvalidSettingsRow { "negative_overlap", 512, -1, 4, kRate, 1 },
        InvalidSettingsRow { "overlap_equal_to_chunk_length", 512, 512, 4, kRate, 1 },
        InvalidSettingsRow { "no_bands", 512, 0, 0, kRate, 1 },
        InvalidSettingsRow { "more_bands_than_half_the_chunk", 512, 0, 257, kRate, 1 },
        InvalidSettingsRow { "zero_sample_rate", 512, 0, 4, 0.0, 1 },
        InvalidSettingsRow { "no_carrier_channels", 512, 0, 4, kRate, 0 }),
    byRowName);

TEST_P(InvalidSettings, areRefused)
{
    const auto& row = GetParam();
    // The command line prepares plans before anything is checked against
    // the files; that must not fail, nor change what the engine refuses.
    vocoder::preparePlans(row.chunkLength);
    EXPECT_THROW(
        vocoder::Engine({ row.chunkLength, row.chunkOverlap, row.bandCount, row.sampleRate, row.channels }),
        std::invalid_argument);
}

// A modulator far louder than full scale: the limited output never passes
// the ceiling, comes out as long as the input, and is the unlimited output
// scaled by a gain of at most one at each frame, which it could not be if the
// limiter's delay were not taken out again.
struct LoudOutputRow {
    std::string name;
    int chunkLength;
    int chunkOverlap;
    int channels;
    int blockFrames;
};

class LoudOutput : public testing::TestWithParam<LoudOutputRow> { };

INSTANTIATE_TEST_SUITE_P(VocoderEngine, LoudOutput,
    testing::Values(LoudOutputRow { "1024_512_mono", 1024, 512, 1, 4096 },
        LoudOutputRow { "2048_1536_stereo", 2048, 1536, 2, 32768 },
        LoudOutputRow { "chunk_shorter_than_the_look_ahead", 64, 32, 1, 4096 },
        LoudOutputRow { "one_frame_at_a_time", 512, 256, 2, 1 }),
    byRowName);

TEST_P(LoudOutput, isLimitedInPlace)
{
    const auto& row = GetParam();
    const std::size_t frames = 2 * std::size_t(kRate);
    auto modulator = speechLike(kRate, frames);
    for (float& sample : modulator)
        sample *= 4.0f;
    const auto carrier = interleave(
        std::vector<std::vector<float>>(row.channels, sawChord({ 110, 165 }, kRate, frames, 0.3f)));
    auto settings = settingsFor(row.chunkLength, row.chunkOverlap, 16, row.channels);

    const auto limited = vocode(settings, modulator, carrier, row.blockFrames);
    settings.limitPeaks = false;
    const auto unlimited = vocode(settings, modulator, carrier, row.blockFrames);

    ASSERT_EQ(limited.size(), unlimited.size());
    double loudest = 0.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < limited.size(); ++i) {
        loudest = std::max(loudest, double(std::abs(unlimited[i])));
        changed += limited[i] != unlimited[i];
        ASSERT_LE(std::abs(limited[i]), vocoder::kOutputCeiling) << "sample " << i;
        ASSERT_TRUE(limited[i] * unlimited[i] >= 0.0f && std::abs(limited[i]) <= std::abs(unlimited[i]))
            << "sample " << i << ": " << limited[i] << " from " << unlimited[i];
    }
    EXPECT_GT(loudest, 1.5) << "loudest unlimited sample " << loudest;
    EXPECT_GT(changed, 0u);
}

TEST(VocoderEngine, quietOutputIsNotLimited)
{
    const std::size_t frames = 100000;
    const auto modulator = speechLike(kRate, frames);
    const auto carrier
        = interleave({ sawChord({ 110, 165 }, kRate, frames, 0.3f), whiteNoise(frames, 0.9f, 4) });
    auto settings = settingsFor(1024, 768, 32, 2);

    const auto limited = vocode(settings, modulator, carrier, 4096);
    settings.limitPeaks = false;
    const auto unlimited = vocode(settings, modulator, carrier, 4096);

    EXPECT_TRUE(limited == unlimited);
}

// One sample far over full scale in a steady tone: the gain falls over the
// look-ahead and recovers over the release without a step, and the tone is
// left exactly alone before and, once recovered, after.
TEST(VocoderEngine, limiterGainMovesSmoothly)
{
    vocoder::PeakLimiter limiter(kRate);
    const std::size_t lookahead = limiter.lookahead();
    const std::size_t frames = 2 * std::size_t(kRate);
    const std::size_t peakAt = frames / 8;
    auto tone = sine(440.0, kRate, frames + lookahead, 0.5f);
    tone[peakAt] = 3.0f;
    const auto original = tone;

    constexpr std::size_t kBlock = 1000;
    for (std::size_t at = 0; at < frames; at += kBlock) {
        float* const channels[] = { tone.data() + at };
        limiter.apply(channels, std::min(kBlock, frames - at));
    }

    EXPECT_LE(std::abs(tone[peakAt]), vocoder::kOutputCeiling);
    double previousGain = 1.0;
    double steepest = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i + lookahead < peakAt || i > peakAt + frames / 2) {
            ASSERT_TRUE(nearlyEqual(tone[i], original[i])) << "sample " << i;
        }
        if (std::abs(original[i]) < 0.1f || i == peakAt)
            continue;
        const double gain = double(tone[i]) / original[i];
        steepest = std::max(steepest, std::abs(gain - previousGain));
        previousGain = gain;
    }
    EXPECT_LT(steepest, 0.05) << "gain step " << steepest;
}

} // namespace
