#include "engine/internal/bandlayout.h"
#include "engine/internal/shapingglide.h"
#include "engine/vocoderengine.h"
#include "tests/engine/testsignals.h"
#include "tests/support/tablerows.h"

#include <cmath>
#include <concepts>
#include <gtest/gtest.h>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace testsignals;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

constexpr double kRate = 44100.0;
constexpr std::size_t kBlock = 1000;

vocoder::Settings settingsWith(const vocoder::Shaping& shaping, bool lowLatency = false)
{
    vocoder::Settings settings;
    settings.lowLatency = lowLatency;
    // Loud tilts would reach the limiter, which would hide what they do.
    settings.limitPeaks = false;
    settings.shaping = shaping;
    return settings;
}

std::size_t at(double seconds)
{
    return std::size_t(seconds * kRate);
}

double energy(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

// Notes of a chord as pure sines: a carrier with nothing between its partials.
std::vector<float> sineChord(std::size_t frames)
{
    std::vector<float> chord(frames, 0.0f);
    for (double hz : { 110.0, 138.6, 164.8, 220.0 }) {
        const auto note = sine(hz, kRate, frames, 0.2f);
        for (std::size_t i = 0; i < frames; ++i)
            chord[i] += note[i];
    }
    return chord;
}

// A saw chord with no partial above 1.5 kHz: a dark pad.
std::vector<float> darkChord(std::size_t frames)
{
    std::vector<float> chord(frames, 0.0f);
    for (double root : { 110.0, 138.6, 164.8 })
        for (int n = 1; n * root < 1500.0; ++n) {
            const auto partial = sine(n * root, kRate, frames, 0.2f / float(n));
            for (std::size_t i = 0; i < frames; ++i)
                chord[i] += partial[i];
        }
    return chord;
}

// Vowels and hisses in turn: 0.3 s of the voice-like sound, then 0.12 s of
// white noise differenced twice, which puts most of its energy above 4 kHz,
// as an s does.
struct Syllables {
    std::vector<float> voice;
    std::vector<std::pair<std::size_t, std::size_t>> vowels;
    std::vector<std::pair<std::size_t, std::size_t>> hisses;
};

Syllables vowelsAndHisses(std::size_t frames)
{
    Syllables s { speechLike(kRate, frames), {}, {} };
    const auto noise = whiteNoise(frames, 0.5f, 11);
    const std::size_t vowel = at(0.3), hiss = at(0.12), margin = at(0.03);
    for (std::size_t start = at(0.2); start + vowel + hiss < frames; start += vowel + hiss) {
        s.vowels.push_back({ start + margin, start + vowel - margin });
        const std::size_t hissFrom = start + vowel;
        for (std::size_t i = hissFrom; i < hissFrom + hiss; ++i)
            s.voice[i] = 0.25f * (noise[i] - 2.0f * noise[i - 1] + noise[i - 2]);
        s.hisses.push_back({ hissFrom + margin, hissFrom + hiss - margin });
    }
    return s;
}

// The hisses' energy above 4 kHz against all the vowels' energy, in dB.
double sibilance(const std::vector<float>& sound, const Syllables& s)
{
    std::vector<float> hisses;
    for (auto [from, to] : s.hisses)
        hisses.insert(hisses.end(), sound.begin() + std::ptrdiff_t(from), sound.begin() + std::ptrdiff_t(to));
    double vowels = 0.0;
    for (auto [from, to] : s.vowels)
        vowels += energy(sound, from, to);
    const double hissHigh
        = energy(hisses, 0, hisses.size()) * energyShareBetween(hisses, kRate, 4000.0, kRate);
    return decibels(hissHigh / vowels);
}

// The output's level in 10 ms frames, in dB.
std::vector<double> levels(const std::vector<float>& sound)
{
    std::vector<double> result;
    const std::size_t frame = at(0.01);
    for (std::size_t from = 0; from + frame <= sound.size(); from += frame)
        result.push_back(decibels(energy(sound, from, from + frame) / double(frame) + 1e-30));
    return result;
}

// Over a carrier with power in every band the filled-in hiss adds nothing,
// and the shaping's defaults are the engine's plain sound, sample for sample.
struct NeutralShapingRow {
    std::string name;
    bool lowLatency;
};

class NeutralShaping : public testing::TestWithParam<NeutralShapingRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, NeutralShaping,
    testing::Values(NeutralShapingRow { "chunk_mode", false }, NeutralShapingRow { "low_latency", true }),
    byRowName);

TEST_P(NeutralShaping, leavesTheSound)
{
    const bool lowLatency = GetParam().lowLatency;
    const std::size_t frames = at(3.0);
    const auto voice = vowelsAndHisses(frames).voice;
    const auto carrier = whiteNoise(frames, 0.3f, 5);
    vocoder::Shaping off;
    off.sibilance = 0.0;
    const auto plain = vocode(settingsWith(off, lowLatency), voice, carrier, kBlock);
    EXPECT_TRUE(vocode(settingsWith({}, lowLatency), voice, carrier, kBlock) == plain);
}

struct SibilanceRow {
    std::string name;
    std::string carrierName;
    double amount;
    double lowestFromVoice; // dB, output's sibilance against the voice's
    double highestFromVoice;
    double tilt = 0.0;
};

class Sibilance : public testing::TestWithParam<SibilanceRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, Sibilance,
    testing::Values(SibilanceRow { "sine_chord_on", "sines", 1.0, -4.0, 4.0 },
        SibilanceRow { "sine_chord_off_the_s_is_lost", "sines", 0.0, -200.0, -20.0 },
        SibilanceRow { "sine_chord_twice", "sines", 2.0, 2.0, 10.0 },
        SibilanceRow { "dark_saw_chord_on", "dark", 1.0, -4.0, 4.0 },
        SibilanceRow { "dark_saw_chord_off", "dark", 0.0, -200.0, -15.0 },
        SibilanceRow { "white_noise_kept_as_it_was", "noise", 1.0, -4.0, 4.0 },
        // Tilted, the filled-in hiss moves against the vowels about as much
        // as the carrier's own highs do over white noise.
        SibilanceRow { "white_noise_tilted_down", "noise", 1.0, -41.0, -33.0, -6.0 },
        SibilanceRow { "dark_saw_chord_tilted_down_as_the_vowels", "dark", 1.0, -41.0, -29.0, -6.0 },
        SibilanceRow { "white_noise_tilted_up", "noise", 1.0, 27.0, 35.0, 6.0 },
        SibilanceRow { "sine_chord_tilted_up_as_the_vowels", "sines", 1.0, 21.0, 37.0, 6.0 }),
    byRowName);

// The hiss against the vowels, in the output as in the voice, whatever the
// carrier lacks; off, a carrier without highs loses it.
TEST_P(Sibilance, keepsTheHiss)
{
    const auto& row = GetParam();
    const std::size_t frames = at(4.0);
    const Syllables syllables = vowelsAndHisses(frames);
    const auto carrier = row.carrierName == "sines" ? sineChord(frames)
        : row.carrierName == "dark"                 ? darkChord(frames)
                                                    : whiteNoise(frames, 0.3f, 5);
    vocoder::Shaping shaping;
    shaping.sibilance = row.amount;
    shaping.tiltDbPerOctave = row.tilt;
    const auto output = vocode(settingsWith(shaping), syllables.voice, carrier, kBlock);
    const double fromVoice = sibilance(output, syllables) - sibilance(syllables.voice, syllables);
    EXPECT_TRUE(fromVoice >= row.lowestFromVoice && fromVoice <= row.highestFromVoice)
        << fromVoice << " dB from the voice's";
}

struct EnvelopeTimesRow {
    std::string name;
    double attackMs;
    double releaseMs;
    bool lowLatency;
};

class EnvelopeTimes : public testing::TestWithParam<EnvelopeTimesRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, EnvelopeTimes,
    testing::Values(EnvelopeTimesRow { "100_ms_attack_300_ms_release", 100.0, 300.0, false },
        EnvelopeTimesRow { "400_ms_attack_1000_ms_release", 400.0, 1000.0, false },
        EnvelopeTimesRow { "low_latency_200_ms_attack_600_ms_release", 200.0, 600.0, true }),
    byRowName);

// A burst of noise as the voice: the output comes within 3 dB of its steady
// level about the attack after the burst starts, and falls 40 dB about the
// release after it ends (within a quarter: the bench measures it closely).
TEST_P(EnvelopeTimes, areKept)
{
    const auto& row = GetParam();
    const std::size_t frames = at(4.5);
    auto voice = whiteNoise(frames, 0.3f, 3);
    for (std::size_t i = 0; i < frames; ++i)
        if (i < at(0.5) || i >= at(2.5))
            voice[i] = 0.0f;
    vocoder::Shaping shaping;
    shaping.attackMs = row.attackMs;
    shaping.releaseMs = row.releaseMs;
    const auto level
        = levels(vocode(settingsWith(shaping, row.lowLatency), voice, whiteNoise(frames, 0.3f, 4), kBlock));

    const double steady = std::accumulate(level.begin() + 200, level.begin() + 250, 0.0) / 50.0;
    std::size_t reached = 50;
    while (level[reached] < steady - 3.0)
        ++reached;
    std::size_t fallen = 250;
    while (level[fallen] > steady - 40.0)
        ++fallen;
    const double attack = (double(reached) - 50.0) * 10.0;
    const double release = (double(fallen) - 250.0) * 10.0;
    EXPECT_LE(std::abs(attack / row.attackMs - 1.0), 0.25) << "attack " << attack << " ms";
    EXPECT_LE(std::abs(release / row.releaseMs - 1.0), 0.25) << "release " << release << " ms";
}

struct FramesOwnPaceRow {
    std::string name;
    double attackMs;
    double releaseMs;
    double stepDb; // the voice's step: a drop where negative, a rise where positive
    bool lowLatency;
};

class FramesOwnPace : public testing::TestWithParam<FramesOwnPaceRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, FramesOwnPace,
    testing::Values(
        FramesOwnPaceRow { "release_0_under_attack_2000_after_a_5_dB_drop", 2000.0, 0.0, -5.0, false },
        FramesOwnPaceRow {
            "release_0_under_attack_2000_after_a_5_dB_drop_at_low_latency", 2000.0, 0.0, -5.0, true },
        FramesOwnPaceRow { "release_0_under_attack_300_after_a_20_dB_drop", 300.0, 0.0, -20.0, false },
        FramesOwnPaceRow { "attack_0_under_release_500_after_a_20_dB_rise", 0.0, 500.0, 20.0, false },
        FramesOwnPaceRow { "attack_0_under_release_2000_after_a_5_dB_rise", 0.0, 2000.0, 5.0, false }),
    byRowName);

// An attack or release of 0 is the frames' own pace whatever the other is:
// after the voice steps down (or up), the output follows it down (or up) as
// the plain engine's does, never more than 1 dB behind.
TEST_P(FramesOwnPace, whateverTheOtherTime)
{
    const auto& row = GetParam();
    const std::size_t frames = at(2.5);
    auto voice = whiteNoise(frames, 0.2f, 14);
    const float after = float(std::pow(10.0, row.stepDb / 20.0));
    for (std::size_t i = at(1.0); i < frames; ++i)
        voice[i] *= after;
    const auto carrier = whiteNoise(frames, 0.3f, 15);
    vocoder::Shaping shaping;
    shaping.attackMs = row.attackMs;
    shaping.releaseMs = row.releaseMs;
    const auto plain = levels(vocode(settingsWith({}, row.lowLatency), voice, carrier, kBlock));
    const auto shaped = levels(vocode(settingsWith(shaping, row.lowLatency), voice, carrier, kBlock));
    // From the step (levels are 10 ms frames) for half a second.
    for (std::size_t frame = 100; frame < 150; ++frame) {
        const double behind = row.stepDb < 0.0 ? shaped[frame] - plain[frame] : plain[frame] - shaped[frame];
        ASSERT_LE(behind, 1.0) << "10 ms frame " << frame << ": " << behind << " dB behind the voice";
    }
}

struct SilentVoiceRow {
    std::string name;
    double tilt;
    double sharpness;
};

class SilentVoice : public testing::TestWithParam<SilentVoiceRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, SilentVoice,
    testing::Values(SilentVoiceRow { "tilted_up_soft_bands", 12.0, 0.2 },
        SilentVoiceRow { "tilted_down_softest_bands", -12.0, 0.0 },
        SilentVoiceRow { "as_Bright_Choir", 4.0, 0.3 }, SilentVoiceRow { "tilted_up_sharp_bands", 6.0, 1.0 }),
    byRowName);

// Where the voice is digital silence every band is silent, and a silent band
// gets no gain: the output is silence too, whatever the tilt and sharpness.
TEST_P(SilentVoice, givesSilence)
{
    const auto& row = GetParam();
    const std::size_t frames = at(3.0);
    auto voice = whiteNoise(frames, 0.2f, 16);
    std::fill(voice.begin() + std::ptrdiff_t(at(1.0)), voice.begin() + std::ptrdiff_t(at(2.0)), 0.0f);
    vocoder::Shaping shaping;
    shaping.tiltDbPerOctave = row.tilt;
    shaping.sharpness = row.sharpness;
    const auto output = vocode(settingsWith(shaping), voice, whiteNoise(frames, 0.3f, 17), kBlock);
    // Clear of the frames that reach the sound on either side.
    for (std::size_t i = at(1.0) + 1024; i < at(2.0) - 1024; ++i)
        ASSERT_EQ(output[i], 0.0f) << "sample " << i;
}

struct FormantShiftRow {
    std::string name;
    double semitones;
};

class FormantShift : public testing::TestWithParam<FormantShiftRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, FormantShift,
    testing::Values(FormantShiftRow { "an_octave_up", 12.0 }, FormantShiftRow { "a_fifth_up", 7.0 },
        FormantShiftRow { "a_fifth_down", -7.0 }, FormantShiftRow { "an_octave_down", -12.0 }),
    byRowName);

// Over white noise the output's spectrum is the voice's envelope: moved by s
// semitones, its centre of energy moves by s / 12 octaves.
TEST_P(FormantShift, movesTheEnvelope)
{
    const double semitones = GetParam().semitones;
    const std::size_t frames = at(3.0);
    const auto voice = speechLike(kRate, frames);
    const auto carrier = whiteNoise(frames, 0.3f, 8);
    vocoder::Shaping shaping;
    shaping.formantSemitones = semitones;
    const double plain
        = meanLog2Frequency(vocode(settingsWith({}), voice, carrier, kBlock), kRate, 100, 16000);
    const double moved
        = meanLog2Frequency(vocode(settingsWith(shaping), voice, carrier, kBlock), kRate, 100, 16000);
    EXPECT_LE(std::abs((moved - plain) - semitones / 12.0), 0.25) << "moved " << moved - plain << " octaves";
}

struct FormantDownRow {
    std::string name;
    double semitones;
    double sampleRate;
};

class FormantDown : public testing::TestWithParam<FormantDownRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, FormantDown,
    testing::Values(FormantDownRow { "an_octave_down_at_44_1_kHz", -12.0, 44100.0 },
        FormantDownRow { "a_fifth_down_at_44_1_kHz", -7.0, 44100.0 },
        FormantDownRow { "an_octave_down_at_8_kHz", -12.0, 8000.0 },
        FormantDownRow { "a_fifth_down_at_8_kHz", -7.0, 8000.0 }),
    byRowName);

// Moved down, the voice's envelope leaves the top of the spectrum to what the
// voice has beyond Nyquist, which is unknown, not silence: over white noise
// the output keeps about as much there as the voice's own top gives.
TEST_P(FormantDown, keepsTheHighs)
{
    const auto& row = GetParam();
    const std::size_t frames = std::size_t(3.0 * row.sampleRate);
    auto voice = speechLike(row.sampleRate, frames);
    const auto hiss = whiteNoise(frames, 0.05f, 12);
    for (std::size_t i = 0; i < frames; ++i)
        voice[i] += hiss[i];
    const auto carrier = whiteNoise(frames, 0.3f, 13);
    auto settings = settingsWith({});
    settings.sampleRate = row.sampleRate;
    const auto plain = vocode(settings, voice, carrier, kBlock);
    settings.shaping.formantSemitones = row.semitones;
    const auto moved = vocode(settings, voice, carrier, kBlock);
    const double nyquist = row.sampleRate / 2;
    const double from = nyquist * std::exp2(row.semitones / 12.0) * 1.05;
    const double highs = [&](const std::vector<float>& output) {
        return energy(output, 0, output.size()) * energyShareBetween(output, row.sampleRate, from, nyquist);
    }(moved);
    const double plainHighs
        = energy(plain, 0, plain.size()) * energyShareBetween(plain, row.sampleRate, from, nyquist);
    EXPECT_GE(decibels(highs / plainHighs), -3.0) << decibels(highs / plainHighs) << " dB against the plain";
}

struct TiltRow {
    std::string name;
    double tilt;
};

class Tilt : public testing::TestWithParam<TiltRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, Tilt,
    testing::Values(TiltRow { "plus_6_dB_per_octave", 6.0 }, TiltRow { "minus_6_dB_per_octave", -6.0 },
        TiltRow { "plus_12_dB_per_octave", 12.0 }),
    byRowName);

// Between 500 Hz and 4 kHz, three octaves, the output's balance moves by
// three times the tilt.
TEST_P(Tilt, slopesTheBands)
{
    const double tilt = GetParam().tilt;
    const std::size_t frames = at(3.0);
    const auto voice = whiteNoise(frames, 0.3f, 9);
    const auto carrier = whiteNoise(frames, 0.3f, 10);
    const auto balance = [&](const vocoder::Shaping& shaping) {
        const auto output = vocode(settingsWith(shaping), voice, carrier, kBlock);
        return decibels(
            energyShareBetween(output, kRate, 3800, 4200) / energyShareBetween(output, kRate, 475, 525));
    };
    vocoder::Shaping tilted;
    tilted.tiltDbPerOctave = tilt;
    const double moved = balance(tilted) - balance({});
    EXPECT_LE(std::abs(moved - 3.0 * tilt), 3.0) << "moved " << moved << " dB";
}

struct BandRangeRow {
    std::string name;
    double lowestHz;
    double highestHz;
};

class BandRange : public testing::TestWithParam<BandRangeRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, BandRange,
    testing::Values(BandRangeRow { "200_Hz_to_6_kHz", 200.0, 6000.0 },
        BandRangeRow { "40_Hz_to_14_kHz", 40.0, 14000.0 },
        BandRangeRow { "a_last_band_narrower_than_the_others_the_scale_ends_at_Nyquist", 40.0, 16000.0 },
        BandRangeRow { "above_Nyquist_the_scale_ends_there", 100.0, 24000.0 },
        BandRangeRow { "a_lowest_edge_at_15_kHz_is_honoured", 15000.0, 20000.0 }),
    byRowName);

// The bands spread on a log scale from the lowest edge to the highest, the
// last band from there to Nyquist; or, where that last band would be
// narrower on that scale than the others, all spread up to Nyquist.
TEST_P(BandRange, movesTheEdges)
{
    const auto& row = GetParam();
    const int count = 16;
    const double binHz = kRate / 4096;
    const auto bands = vocoder::bandLayout(4096, count, kRate, row.lowestHz, row.highestHz);
    const double nyquist = kRate / 2;
    const bool narrowLastBand = std::log(nyquist / row.highestHz) < std::log(nyquist / row.lowestHz) / count;
    const double top = narrowLastBand ? nyquist : row.highestHz;
    const int scaleBands = narrowLastBand ? count : count - 1;
    ASSERT_EQ(bands.front().endBin,
        int(std::lround(row.lowestHz * std::pow(top / row.lowestHz, 1.0 / scaleBands) / binHz)));
    if (!narrowLastBand) {
        ASSERT_EQ(bands.back().firstBin, int(std::lround(row.highestHz / binHz)));
    }
    ASSERT_EQ(bands.back().endBin, 4096 / 2 + 1);
}

struct EdgeGlideRow {
    std::string name;
    double sampleRate;
    double fromHz;
    double toHz;
    bool highest; // the highest edge glides, else the lowest
};

class EdgeGlide : public testing::TestWithParam<EdgeGlideRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, EdgeGlide,
    testing::Values(EdgeGlideRow { "highest_across_Nyquist_at_44_1_kHz", 44100.0, 12000.0, 24000.0, true },
        EdgeGlideRow { "highest_across_Nyquist_at_48_kHz", 48000.0, 12000.0, 24000.0, true },
        EdgeGlideRow { "highest_down_from_above_Nyquist_at_44_1_kHz", 44100.0, 24000.0, 9000.0, true },
        EdgeGlideRow { "lowest_up_past_where_it_is_held_at_8_kHz", 8000.0, 80.0, 3990.0, false }),
    byRowName);

// Frame by frame, as a band edge glides (the low-latency hop, the fastest
// glide), no band edge moves further on a log scale than the gliding edge
// itself, give or take the bin it is rounded to.
TEST_P(EdgeGlide, movesNoEdgeFurtherThanItself)
{
    const auto& row = GetParam();
    const int chunk = 1024;
    const int count = 16;
    vocoder::Shaping shaping;
    (row.highest ? shaping.highestBandHz : shaping.lowestBandHz) = row.fromHz;
    shaping = vocoder::heldToLimits(shaping);
    vocoder::ShapingGlide glide(shaping, vocoder::lowLatencyHop(row.sampleRate, chunk) / row.sampleRate);
    (row.highest ? shaping.highestBandHz : shaping.lowestBandHz) = row.toHz;
    glide.glideTo(vocoder::heldToLimits(shaping));
    const auto layout = [&] {
        const vocoder::Shaping& now = glide.now();
        return vocoder::bandLayout(chunk, count, row.sampleRate, now.lowestBandHz, now.highestBandHz);
    };
    auto before = layout();
    for (int frame = 0; frame < 200; ++frame) {
        const double edgeBefore = row.highest ? glide.now().highestBandHz : glide.now().lowestBandHz;
        glide.step();
        const double edgeAfter = row.highest ? glide.now().highestBandHz : glide.now().lowestBandHz;
        const double ratio = std::max(edgeAfter / edgeBefore, edgeBefore / edgeAfter);
        const auto after = layout();
        for (int b = 1; b < count; ++b) {
            const double from = before[b].firstBin;
            const double to = after[b].firstBin;
            ASSERT_LE(std::abs(to - from), from * (ratio - 1.0) + 1.0)
                << "edge " << b << " moves from bin " << from << " to " << to << " at frame " << frame;
        }
        before = after;
    }
}

// Two neighbouring bands, one loud and one 40 dB down, over a flat carrier:
// part of the way from the loud band's centre to the quiet one's, sharper
// bands keep more of the loud band's gain, softer ones less.
TEST(Shaping, sharpnessShapesTheTurn)
{
    const std::size_t frames = at(2.0);
    const auto bands = vocoder::bandLayout(1024, 16, kRate);
    const auto centreHz
        = [&](int b) { return std::sqrt(bands[b].firstBin * double(bands[b].endBin)) * kRate / 1024; };
    const int loud = 9;
    const double edgeHz = bands[loud].endBin * kRate / 1024;
    const double probeHz = centreHz(loud) * std::pow(centreHz(loud + 1) / centreHz(loud), 0.35);
    // A dense comb of partials 20 Hz apart, 40 dB quieter above the loud band.
    std::vector<float> voice(frames, 0.0f);
    for (double hz = 50.0; hz < 8000.0; hz += 20.0) {
        const auto partial = sine(hz, kRate, frames, hz < edgeHz ? 0.01f : 0.0001f);
        for (std::size_t i = 0; i < frames; ++i)
            voice[i] += partial[i];
    }
    const auto carrier = whiteNoise(frames, 0.3f, 13);
    const auto probeLevel = [&](double sharpness) {
        vocoder::Shaping shaping;
        shaping.sharpness = sharpness;
        shaping.sibilance = 0.0;
        const auto output = vocode(settingsWith(shaping), voice, carrier, kBlock);
        return energyShareBetween(output, kRate, probeHz * 0.98, probeHz * 1.02);
    };
    const double soft = probeLevel(0.0);
    const double plain = probeLevel(0.5);
    const double sharp = probeLevel(1.0);
    EXPECT_TRUE(sharp > plain && plain > soft)
        << "soft " << soft << ", plain " << plain << ", sharp " << sharp;
}

struct ChangeRow {
    std::string name;
    std::string what;
};

class Changes : public testing::TestWithParam<ChangeRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, Changes,
    testing::Values(ChangeRow { "tilt", "tilt" }, ChangeRow { "formant_shift", "formant" },
        ChangeRow { "band_range", "range" }, ChangeRow { "sharpness", "sharpness" }),
    byRowName);

// A value changed while the engine runs is reached along a glide, with no
// jump in the output, and from then on the sound is that of an engine made
// with the value.
TEST_P(Changes, glideToTheSameSound)
{
    const std::string& what = GetParam().what;
    vocoder::Shaping before;
    before.sibilance = 0.0;
    vocoder::Shaping after = before;
    if (what == "tilt")
        after.tiltDbPerOctave = 9.0;
    else if (what == "formant")
        after.formantSemitones = -5.0;
    else if (what == "range")
        after.lowestBandHz = 250.0, after.highestBandHz = 5000.0;
    else
        after.sharpness = 0.9;

    const std::size_t frames = at(3.0);
    const auto voice = speechLike(kRate, frames);
    const auto carrier = sawChord({ 110.0, 164.8 }, kRate, frames, 0.2f);
    vocoder::Engine engine(settingsWith(before));
    std::vector<float> output;
    for (std::size_t done = 0; done < frames; done += kBlock) {
        if (done == at(1.0) / kBlock * kBlock)
            engine.setShaping(after);
        const auto ready
            = engine.process(voice.data() + done, carrier.data() + done, std::min(kBlock, frames - done));
        output.insert(output.end(), ready.begin(), ready.end());
    }
    const auto settled = vocode(settingsWith(after), voice, carrier, kBlock);
    for (std::size_t i = at(1.6); i < output.size(); ++i)
        ASSERT_LE(std::abs(output[i] - settled[i]), 1e-5f) << "differs at " << i;
}

struct InvalidShapingRow {
    std::string name;
    std::string what;
};

class InvalidShaping : public testing::TestWithParam<InvalidShapingRow> { };

INSTANTIATE_TEST_SUITE_P(Shaping, InvalidShaping,
    testing::Values(InvalidShapingRow { "sibilance_above_2", "sibilance" },
        InvalidShapingRow { "attack_past_2_s", "attack" },
        InvalidShapingRow { "negative_release", "release" },
        InvalidShapingRow { "lowest_edge_above_the_highest", "range" },
        InvalidShapingRow { "edge_below_20_Hz", "edge" }, InvalidShapingRow { "sharpness_NaN", "sharpness" },
        InvalidShapingRow { "tilt_past_12", "tilt" },
        InvalidShapingRow { "formant_past_an_octave", "formant" }),
    byRowName);

// Refused at construction with what is wrong; held to the limits while running.
TEST_P(InvalidShaping, isRefused)
{
    const std::string& what = GetParam().what;
    vocoder::Shaping s;
    if (what == "sibilance")
        s.sibilance = 2.5;
    else if (what == "attack")
        s.attackMs = 2001.0;
    else if (what == "release")
        s.releaseMs = -1.0;
    else if (what == "range")
        s.lowestBandHz = 5000.0, s.highestBandHz = 4000.0;
    else if (what == "edge")
        s.lowestBandHz = 10.0;
    else if (what == "sharpness")
        s.sharpness = std::nan("");
    else if (what == "tilt")
        s.tiltDbPerOctave = -13.0;
    else
        s.formantSemitones = 12.5;
    EXPECT_NE(vocoder::shapingError(s), nullptr);
    EXPECT_THROW(vocoder::Engine(settingsWith(s)), std::invalid_argument);
    EXPECT_EQ(vocoder::shapingError(vocoder::heldToLimits(s)), nullptr);

    vocoder::Engine engine(settingsWith({}));
    engine.setShaping(s);
    const std::vector<float> silence(4096, 0.0f);
    const auto output = engine.process(silence.data(), silence.data(), silence.size());
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_TRUE(std::isfinite(output[i])) << "sample " << i;
}

} // namespace
