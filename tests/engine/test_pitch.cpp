/*
 * Tests a pitch tracker and a voice-following carrier by feeding them synthetic signals of known
 * pitch and checking what they report. The PitchTracker tests go through track(), which pushes
 * 64-frame blocks and records the voiced flag and frequency after each one, then compare those
 * estimates with the known pitch in cents. The VoicePitch tests call setPlay (and once setSound)
 * before rendering 256-frame blocks through renderThrough, then check playedNote, the output's
 * spectrum or the per-sample level. Parameterised suites take their test names from each row's
 * name through byRowName. The last test counts heap allocations made during render calls.
 */
#include "engine/carriers/pitchtracker.h"
#include "engine/carriers/voicepitch.h"
#include "tests/engine/sungvowel.h"
#include "tests/engine/testsignals.h"
#include "tests/support/allocationcount.h"
#include "tests/support/tablerows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;
using vocoder::carriers::PitchPlay;
using vocoder::carriers::PitchTracker;
using vocoder::carriers::Scale;
using vocoder::carriers::VoicePitch;

// Push size for track(); also the span scanned for pitch jumps and the block size of the trill
// test.
constexpr std::size_t kBlock = 64;

double centsBetween(double hz, double reference)
{
    // Signed distance in cents: 440 Hz against 220 Hz gives 1200, one octave, and 5 cents is a
    // ratio of about 1.0029. An hz of 0 gives negative infinity.
    return 1200.0 * std::log2(hz / reference);
}

// -- Sounds of a known pitch ------------------------------------------------

enum class Sound { Sine, Saw, Vowel, WeakFundamentalVowel, WeakFundamentalEe, Oo };

// All the harmonics below Nyquist, as a synth's saw has them.
std::vector<float> saw(double hz, double rate, std::size_t frames)
{
    std::vector<float> out(frames);
    // Truncation keeps the top harmonic at or below Nyquist: for 987 Hz at 44100 Hz, 22050 / 987 =
    // 22.3 gives 22 harmonics, the highest at 21714 Hz.
    const int harmonics = int(0.5 * rate / hz);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            sum += std::sin(2.0 * std::numbers::pi * k * hz * double(i) / rate) / k;
        // The partial sum stays under about 1.9, so the 0.2 scale keeps samples well under 1.
        out[i] = float(0.2 * sum);
    }
    return out;
}

std::vector<float> soundAt(Sound sound, double hz, double rate, std::size_t frames)
{
    switch (sound) {
    case Sound::Sine:
        return testsignals::sine(hz, rate, frames, 0.3f);
    case Sound::Saw:
        return saw(hz, rate, frames);
    case Sound::Vowel:
        return testsignals::steadyVowel(hz, rate, frames);
    case Sound::WeakFundamentalVowel:
        return testsignals::steadyVowel(hz, rate, frames, { .fundamentalGain = 0.03 });
    case Sound::WeakFundamentalEe:
        return testsignals::steadyVowel(
            hz, rate, frames, { .vowel = testsignals::Vowel::Ee, .fundamentalGain = 0.03 });
    case Sound::Oo:
        return testsignals::steadyVowel(hz, rate, frames, { .vowel = testsignals::Vowel::Oo });
    }
    // Only a Sound value outside the enumerators reaches here, and it yields an empty signal.
    return {};
}

// What the tracker said after each block, and at which sample.
struct Estimate {
    // Exclusive end, so the block covered samples up to end - 1.
    std::size_t end; // the sample after the block
    bool voiced;
    double hz;
};

std::vector<Estimate> track(PitchTracker& tracker, const std::vector<float>& voice)
{
    std::vector<Estimate> estimates;
    // The last block may be short: 22050 samples give 344 full blocks and one of 34 frames.
    for (std::size_t at = 0; at < voice.size(); at += kBlock) {
        const std::size_t frames = std::min(kBlock, voice.size() - at);
        tracker.push(voice.data() + at, frames);
        // voiced() and hz() are read after the push, so each estimate reflects everything up to
        // end.
        estimates.push_back({ at + frames, tracker.voiced(), tracker.hz() });
    }
    return estimates;
}

struct SteadyRow {
    std::string name;
    Sound sound;
    double hz;
    double rate;
};

class SteadyPitch : public testing::TestWithParam<SteadyRow> { };

// Rows span 60 to 1000 Hz at 16, 44.1 and 48 kHz, including vowels whose fundamental is turned
// down to 0.03.
INSTANTIATE_TEST_SUITE_P(PitchTracker, SteadyPitch,
    testing::Values(SteadyRow { "sine_60Hz_44k", Sound::Sine, 60, 44100 },
        SteadyRow { "sine_220Hz_48k", Sound::Sine, 220, 48000 },
        SteadyRow { "sine_1000Hz_16k", Sound::Sine, 1000, 16000 },
        SteadyRow { "saw_110Hz_48k", Sound::Saw, 110, 48000 },
        SteadyRow { "saw_440Hz_16k", Sound::Saw, 440, 16000 },
        SteadyRow { "saw_987Hz_44k", Sound::Saw, 987, 44100 },
        SteadyRow { "vowel_60Hz_48k", Sound::Vowel, 60, 48000 },
        SteadyRow { "vowel_100Hz_44k", Sound::Vowel, 100, 44100 },
        SteadyRow { "vowel_196Hz_16k", Sound::Vowel, 196, 16000 },
        SteadyRow { "vowel_330Hz_48k", Sound::Vowel, 330, 48000 },
        SteadyRow { "vowel_700Hz_44k", Sound::Vowel, 700, 44100 },
        SteadyRow { "vowel_1000Hz_48k", Sound::Vowel, 1000, 48000 },
        SteadyRow { "weak_fundamental_vowel_82Hz_44k", Sound::WeakFundamentalVowel, 82, 44100 },
        SteadyRow { "weak_fundamental_vowel_146Hz_16k", Sound::WeakFundamentalVowel, 146, 16000 },
        SteadyRow { "weak_fundamental_vowel_247Hz_48k", Sound::WeakFundamentalVowel, 247, 48000 },
        SteadyRow { "weak_fundamental_ee_65Hz_44k", Sound::WeakFundamentalEe, 65, 44100 },
        SteadyRow { "weak_fundamental_ee_90Hz_44k", Sound::WeakFundamentalEe, 90, 44100 },
        SteadyRow { "weak_fundamental_ee_135Hz_48k", Sound::WeakFundamentalEe, 135, 48000 },
        SteadyRow { "weak_fundamental_ee_180Hz_16k", Sound::WeakFundamentalEe, 180, 16000 },
        SteadyRow { "oo_150Hz_16k", Sound::Oo, 150, 16000 },
        SteadyRow { "oo_440Hz_44k", Sound::Oo, 440, 44100 }),
    byRowName);

// Once the window has filled, every estimate is voiced and within 5 cents:
// an octave error is 1200 cents off, a dip read a sample off (no parabola)
// tens of cents at high pitches.
TEST_P(SteadyPitch, isFoundVoicedAndInTune)
{
    const SteadyRow& row = GetParam();
    PitchTracker tracker(row.rate);
    // Half a second of sound at the row's rate.
    const auto estimates = track(tracker, soundAt(row.sound, row.hz, row.rate, std::size_t(0.5 * row.rate)));
    // The first 50 ms are skipped: at 44100 Hz that is 2205 samples, so the first 34 estimates
    // (ends up to 2176) are ignored.
    const std::size_t settled = std::size_t(0.05 * row.rate);
    double worstCents = 0.0;
    int unvoiced = 0;
    for (const Estimate& estimate : estimates) {
        if (estimate.end < settled)
            continue;
        // The bool adds 1 for each unvoiced estimate.
        unvoiced += !estimate.voiced;
        worstCents = std::max(worstCents, std::abs(centsBetween(estimate.hz, row.hz)));
    }
    EXPECT_EQ(unvoiced, 0);
    EXPECT_LT(worstCents, 5.0) << "last estimate " << estimates.back().hz << " Hz";
}

// -- Sounds without a pitch ------------------------------------------------

struct UnpitchedRow {
    std::string name;
    // Gets the rate and frame count so a row can build a signal at its own rate; most rows ignore
    // the rate.
    std::function<std::vector<float>(double rate, std::size_t frames)> make;
    double rate;
};

class Unpitched : public testing::TestWithParam<UnpitchedRow> { };

INSTANTIATE_TEST_SUITE_P(PitchTracker, Unpitched,
    testing::Values(UnpitchedRow { "silence_44k",
                        [](double, std::size_t frames) { return std::vector<float>(frames); }, 44100 },
        UnpitchedRow { "loud_white_noise_44k",
            [](double, std::size_t frames) { return testsignals::whiteNoise(frames, 0.7f, 11); }, 44100 },
        UnpitchedRow { "quiet_white_noise_16k",
            [](double, std::size_t frames) { return testsignals::whiteNoise(frames, 0.02f, 12); }, 16000 },
        UnpitchedRow { "white_noise_48k",
            [](double, std::size_t frames) { return testsignals::whiteNoise(frames, 0.2f, 13); }, 48000 },
        UnpitchedRow { "vowel_under_the_level_floor_44k",
            [](double rate, std::size_t frames) {
                // A pitched vowel at amplitude 0.001 must still read as unvoiced.
                return testsignals::steadyVowel(200, rate, frames, { .amplitude = 0.001f });
            },
            44100 }),
    byRowName);

TEST_P(Unpitched, isUnvoicedThroughout)
{
    const UnpitchedRow& row = GetParam();
    PitchTracker tracker(row.rate);
    // One second of each signal.
    const auto estimates = track(tracker, row.make(row.rate, std::size_t(row.rate)));
    const auto voiced = std::count_if(estimates.begin(), estimates.end(), [](auto& e) { return e.voiced; });
    EXPECT_EQ(voiced, 0);
    // Exactly 0.0 is expected: with no voiced block there is no pitch to hold.
    EXPECT_EQ(tracker.hz(), 0.0) << "no pitch was ever found, so there is none to hold";
}

// Noise after a voiced stretch: unvoiced, holding the last pitch found.
TEST(PitchTracker, noiseAfterVoiceIsUnvoicedAndHoldsTheLastPitch)
{
    constexpr double kRate = 44100;
    // Half a second of vowel at 220 Hz, then half a second of noise appended after it.
    auto voice = testsignals::steadyVowel(220, kRate, 22050);
    const auto noise = testsignals::whiteNoise(22050, 0.3f, 5);
    voice.insert(voice.end(), noise.begin(), noise.end());
    PitchTracker tracker(kRate);
    // The estimates are discarded; only the tracker's final state is checked.
    track(tracker, voice);
    EXPECT_FALSE(tracker.voiced());
    EXPECT_NEAR(centsBetween(tracker.hz(), 220), 0.0, 5.0);
}

// -- Moving pitch ------------------------------------------------------------

struct MovingRow {
    std::string name;
    std::function<double(double seconds)> hzAt;
    double rate;
};

double stepsBetween(double seconds, std::vector<double> pitches)
{
    const std::size_t step = std::min(pitches.size() - 1, std::size_t(seconds / 0.25));
    return pitches[step];
}

class MovingPitch : public testing::TestWithParam<MovingRow> { };

INSTANTIATE_TEST_SUITE_P(PitchTracker, MovingPitch,
    testing::Values(MovingRow { "octave_steps_up_and_down_44k",
                        [](double t) {
                            // Up an octave, back, down an octave, back.
                            return stepsBetween(t, { 150, 300, 150, 75, 150 });
                        },
                        44100 },
        MovingRow { "fifths_and_thirds_16k",
            [](double t) {
                return stepsBetween(t, { 220, 330, 262, 196, 247 });
            },
            16000 },
        MovingRow { "glide_two_octaves_up_in_a_second_48k",
            [](double t) { return 100.0 * std::exp2(2.0 * std::min(t, 1.25)); }, 48000 },
        MovingRow { "glide_down_with_vibrato_44k",
            [](double t) {
                // Falls 1.5 octaves over 1.25 s, from 400 Hz to about 141 Hz, with a 5.5 Hz
                // vibrato of ±0.05 octave (±60 cents).
                return 400.0 * std::exp2(-1.5 * t / 1.25 + 0.05 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
            },
            44100 }),
    byRowName);

// Each estimate is within 20 cents of the pitch the voice had a latency
// before (give or take half a hop, as the estimate is from the last hop),
// except in the few hops after a step, while the window still holds both
// pitches.
TEST_P(MovingPitch, isFollowedWithinAFewHops)
{
    const MovingRow& row = GetParam();
    const std::size_t frames = std::size_t(1.25 * row.rate);
    // The intended pitch of every sample, used both to synthesise the voice and to judge each
    // estimate.
    std::vector<double> hz(frames);
    for (std::size_t i = 0; i < frames; ++i)
        hz[i] = row.hzAt(double(i) / row.rate);
    PitchTracker tracker(row.rate);
    const auto estimates = track(tracker, testsignals::sungVowel(hz, row.rate));
    // The window, the longest period and a hop.
    const std::size_t allowance = std::size_t(0.035 * row.rate);
    // Half of a 5 ms hop, 110 samples at 44100 Hz.
    const std::size_t halfHop = std::size_t(0.0025 * row.rate);
    std::size_t lastChange = 0;
    int misses = 0;
    std::string first;
    for (const Estimate& estimate : estimates) {
        // Rescans the last two blocks for any jump of more than 10 cents between neighbouring
        // samples. Glides move far less than that per sample (two octaves a second is 0.05 cents
        // per sample at 48 kHz), so only the stepped rows set lastChange. The max() keeps the
        // start from underflowing for the first estimate.
        for (std::size_t i = std::max<std::size_t>(estimate.end, 2 * kBlock) - 2 * kBlock; i < estimate.end;
             ++i)
            if (i > 0 && std::abs(centsBetween(hz[i], hz[i - 1])) > 10.0)
                lastChange = i;
        // No judgement while the window may still hold two pitches, or before it has first filled.
        if (estimate.end < lastChange + allowance || estimate.end < allowance)
            continue;
        // The sample whose pitch this estimate should describe, one tracker latency back.
        const std::size_t heard = estimate.end - tracker.latency();
        // Starts at an octave, so an estimate that matches no nearby pitch stays far off.
        double cents = 1200.0;
        // The smallest error over heard ± halfHop, as the estimate could belong anywhere in its
        // hop.
        for (std::size_t i = heard - halfHop; i <= heard + halfHop; ++i)
            cents = std::min(cents, std::abs(centsBetween(estimate.hz, hz[i])));
        // A miss is an unvoiced or more-than-20-cents estimate; only the first is described, to
        // keep the failure message short.
        if (!estimate.voiced || cents > 20.0) {
            if (misses++ == 0)
                first = "at sample " + std::to_string(estimate.end) + ": " + std::to_string(estimate.hz)
                    + " Hz for " + std::to_string(hz[heard]);
        }
    }
    EXPECT_EQ(misses, 0) << "first " << first;
}

// -- Any sample rate and bad samples -----------------------------------------

class AnyRate : public testing::TestWithParam<double> { };

// Rates from 1 kHz to 768 kHz; the lambda names each case, for example "8000Hz".
INSTANTIATE_TEST_SUITE_P(PitchTracker, AnyRate, testing::Values(1000.0, 8000.0, 96000.0, 192000.0, 768000.0),
    [](const auto& info) { return std::to_string(int(info.param)) + "Hz"; });

// At every rate the estimate stays finite through noise, NaN, infinity and a
// sample too loud to square in a float;
// at rates that carry a 150 Hz vowel's formants it is found in tune.
TEST_P(AnyRate, staysFiniteAndFindsAVowel)
{
    const double rate = GetParam();
    PitchTracker tracker(rate);
    auto voice = testsignals::whiteNoise(std::size_t(0.2 * rate), 0.5f, 3);
    // NaN, infinity and 1e30 sit side by side mid-noise; 1e30 squared is 1e60, beyond the float
    // maximum of about 3.4e38.
    voice[voice.size() / 2] = std::numeric_limits<float>::quiet_NaN();
    voice[voice.size() / 2 + 1] = std::numeric_limits<float>::infinity();
    voice[voice.size() / 2 + 2] = 1e30f;
    const auto vowel = testsignals::steadyVowel(150, rate, std::size_t(0.3 * rate));
    voice.insert(voice.end(), vowel.begin(), vowel.end());
    // ASSERT stops at the first non-finite estimate rather than reporting every later one.
    for (const Estimate& estimate : track(tracker, voice))
        ASSERT_TRUE(std::isfinite(estimate.hz)) << "at sample " << estimate.end;
    // At 1000 Hz, Nyquist is 500 Hz, below the vowel's formants, so only finiteness is checked
    // there.
    if (rate >= 8000.0) {
        EXPECT_TRUE(tracker.voiced());
        EXPECT_NEAR(centsBetween(tracker.hz(), 150), 0.0, 5.0);
    }
}

TEST(PitchTracker, refusesRatesAndRangesItCannotUse)
{
    // A zero rate, a NaN rate, and a range whose first bound (500) is above the second (100) must
    // each throw.
    EXPECT_THROW(PitchTracker(0.0), std::invalid_argument);
    EXPECT_THROW(PitchTracker(std::nan("")), std::invalid_argument);
    EXPECT_THROW(PitchTracker(44100.0, 500.0, 100.0), std::invalid_argument);
}

// -- The carrier that follows the voice ---------------------------------------

constexpr double kRate = 44100.0;

double hzOfNote(double note)
{
    // MIDI note number to Hz: 69 is 440 Hz, 57 is 220 Hz, 60 is about 261.6 Hz.
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

struct Rendered {
    std::vector<float> output;
    std::vector<float> level;
};

Rendered renderThrough(VoicePitch& carrier, const std::vector<float>& voice)
{
    // Output and level are as long as the voice; each 256-frame render writes into its own slice
    // of both.
    Rendered rendered { std::vector<float>(voice.size()), std::vector<float>(voice.size()) };
    for (std::size_t at = 0; at < voice.size(); at += 256) {
        const std::size_t frames = std::min<std::size_t>(256, voice.size() - at);
        carrier.render(voice.data() + at, rendered.output.data() + at, frames, rendered.level.data() + at);
    }
    return rendered;
}

struct QuantiseRow {
    std::string name;
    double sungNote;
    int key;
    Scale scale;
    int octave;
    double playedNote;
};

class Quantising : public testing::TestWithParam<QuantiseRow> { };

INSTANTIATE_TEST_SUITE_P(VoicePitch, Quantising,
    testing::Values(QuantiseRow { "as_sung_keeps_the_cents", 69.39, 0, Scale::AsSung, 0, 69.39 },
        QuantiseRow { "as_sung_an_octave_down", 62.27, 5, Scale::AsSung, -1, 50.27 },
        QuantiseRow { "chromatic_rounds_down", 69.35, 0, Scale::Chromatic, 0, 69 },
        QuantiseRow { "chromatic_rounds_up", 57.7, 0, Scale::Chromatic, 0, 58 },
        QuantiseRow { "chromatic_two_octaves_up", 57.0, 0, Scale::Chromatic, 2, 81 },
        QuantiseRow { "C_major_C_sharp_high_to_D", 61.2, 0, Scale::Major, 0, 62 },
        QuantiseRow { "C_major_C_sharp_low_to_C", 60.8, 0, Scale::Major, 0, 60 },
        QuantiseRow { "A_major_keeps_C_sharp", 72.6, 9, Scale::Major, 0, 73 },
        QuantiseRow { "A_minor_takes_C", 72.6, 9, Scale::Minor, 0, 72 },
        QuantiseRow { "D_major_B_flat_high_to_B", 58.3, 2, Scale::Major, 0, 59 },
        QuantiseRow { "E_minor_D_sharp_to_E_an_octave_down", 63.7, 4, Scale::Minor, -1, 52 },
        QuantiseRow { "B_minor_G_sharp_to_G_three_octaves_down", 55.8, 11, Scale::Minor, -3, 19 }),
    byRowName);

// A steady vowel at the sung note: the played note after a third of a second.
TEST_P(Quantising, playsTheNoteOfTheScale)
{
    const QuantiseRow& row = GetParam();
    VoicePitch carrier(kRate);
    PitchPlay play;
    play.key = row.key;
    play.scale = row.scale;
    play.octave = row.octave;
    carrier.setPlay(play);
    // A third of a second at the sung note; only the note played at the end is checked.
    renderThrough(carrier, testsignals::steadyVowel(hzOfNote(row.sungNote), kRate, std::size_t(0.3 * kRate)));
    EXPECT_NEAR(carrier.playedNote(), row.playedNote, 0.05);
}

// A voice wavering about the middle between A4 and B flat: the chromatic
// carrier stays on the note it took first rather than trilling between them.
TEST(VoicePitch, aVoiceHalfwayBetweenNotesDoesNotTrill)
{
    std::vector<double> hz(static_cast<std::size_t>(kRate));
    for (std::size_t i = 0; i < hz.size(); ++i)
        hz[i] = hzOfNote(69.5 + 0.07 * std::sin(2.0 * std::numbers::pi * 5.0 * double(i) / kRate));
    const auto voice = testsignals::sungVowel(hz, kRate);
    VoicePitch carrier(kRate);
    PitchPlay play;
    play.scale = Scale::Chromatic;
    carrier.setPlay(play);
    std::vector<float> output(kBlock);
    int changes = -1; // the first note is no change
    // NaN differs from every value, so the first real note counts as a change (offset by the -1),
    // while NaN readings before any note are skipped.
    double note = std::numeric_limits<double>::quiet_NaN();
    // A trailing part-block is skipped: 44100 samples give 689 blocks with 4 samples left over.
    for (std::size_t at = 0; at + kBlock <= voice.size(); at += kBlock) {
        carrier.render(voice.data() + at, output.data(), kBlock);
        if (carrier.playedNote() != note && !std::isnan(carrier.playedNote())) {
            note = carrier.playedNote();
            ++changes;
        }
    }
    EXPECT_EQ(changes, 0);
}

// Played values out of range are held to the controls' limits.
TEST(VoicePitch, heldToLimitsHoldsEachValue)
{
    PitchPlay wild;
    wild.key = 15;
    // Every field is outside its range. The test expects key 11, Scale::Minor, octave -3 and
    // harmonies ±24, and expects a default PitchPlay to come back unchanged.
    wild.scale = Scale(9);
    wild.octave = -7;
    wild.harmony[0] = 30;
    wild.harmony[1] = -30;
    const PitchPlay held = heldToLimits(wild);
    EXPECT_EQ(held.key, 11);
    EXPECT_EQ(held.scale, Scale::Minor);
    EXPECT_EQ(held.octave, -3);
    EXPECT_EQ(held.harmony[0], 24);
    EXPECT_EQ(held.harmony[1], -24);
    EXPECT_EQ(heldToLimits(PitchPlay {}), PitchPlay {});
}

// The magnitude of the sound at one frequency, through a Hann window.
double magnitudeAt(const float* samples, std::size_t count, double hz)
{
    // Correlates with a complex exponential at exactly hz, a single DFT bin at any frequency,
    // always at kRate. A sine of amplitude A at hz gives about A / 4: the window averages 0.5 and
    // the real sine contributes half.
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        // The periodic Hann form, dividing by count rather than count - 1.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(count));
        sum += window * double(samples[i])
            * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / kRate);
    }
    return std::abs(sum) / double(count);
}

struct HarmonyRow {
    std::string name;
    int harmony[2];
    // Semitones relative to the voice's A3, note 57.
    std::vector<int> heard; // semitones from the voice's note
    std::vector<int> unheard;
};

class Harmony : public testing::TestWithParam<HarmonyRow> { };

INSTANTIATE_TEST_SUITE_P(VoicePitch, Harmony,
    testing::Values(HarmonyRow { "none", { 0, 0 }, { 0 }, { 4, 7, -12 } },
        HarmonyRow { "major_third_and_fifth", { 4, 7 }, { 0, 4, 7 }, { 3, 5 } },
        HarmonyRow { "fifth_only_in_the_second", { 0, 7 }, { 0, 7 }, { 3, 4 } },
        HarmonyRow { "octave_below_and_minor_third", { -12, 3 }, { -12, 0, 3 }, { -5, 4 } }),
    byRowName);

// A voice on A3 (220 Hz): the carrier's spectrum has a peak at the voice's
// note and at each harmony, and none at notes nobody plays.
TEST_P(Harmony, notesAreInTheCarriersSpectrum)
{
    const HarmonyRow& row = GetParam();
    VoicePitch carrier(kRate);
    PitchPlay play;
    play.scale = Scale::Chromatic;
    play.harmony[0] = row.harmony[0];
    play.harmony[1] = row.harmony[1];
    carrier.setPlay(play);
    const auto rendered
        = renderThrough(carrier, testsignals::steadyVowel(220.0, kRate, std::size_t(0.6 * kRate)));
    // The last 0.3 s (13230 samples) gives 3.3 Hz resolution, while a semitone above 220 Hz is
    // about 13 Hz away.
    const std::size_t last = std::size_t(0.3 * kRate);
    const float* tail = rendered.output.data() + rendered.output.size() - last;
    const double voiceNote = magnitudeAt(tail, last, 220.0);
    // ASSERT here because the relative thresholds below mean nothing if the voice's own note is
    // missing.
    ASSERT_GT(voiceNote, 0.01);
    for (int semitones : row.heard)
        EXPECT_GT(magnitudeAt(tail, last, hzOfNote(57 + semitones)), 0.3 * voiceNote)
            << semitones << " semitones";
    for (int semitones : row.unheard)
        EXPECT_LT(magnitudeAt(tail, last, hzOfNote(57 + semitones)), 0.03 * voiceNote)
            << semitones << " semitones";
}

struct UnvoicedRow {
    std::string name;
    bool fadeUnvoiced;
    bool voicedFirst;
    bool soundsAtTheEnd;
};

class Unvoiced : public testing::TestWithParam<UnvoicedRow> { };

// Holding sounds at the end only if a vowel came first; with nothing sung, neither mode may sound.
INSTANTIATE_TEST_SUITE_P(VoicePitch, Unvoiced,
    testing::Values(UnvoicedRow { "hold_after_a_vowel", false, true, true },
        UnvoicedRow { "fade_after_a_vowel", true, true, false },
        UnvoicedRow { "hold_with_nothing_sung_yet", false, false, false },
        UnvoicedRow { "fade_with_nothing_sung_yet", true, false, false }),
    byRowName);

// Noise for 0.6 s, after a vowel or not: the carrier's level at the end is
// that of a held note, or none.
TEST_P(Unvoiced, holdsOrFadesAsPlayed)
{
    const UnvoicedRow& row = GetParam();
    VoicePitch carrier(kRate);
    PitchPlay play;
    play.fadeUnvoiced = row.fadeUnvoiced;
    carrier.setPlay(play);
    std::vector<float> voice;
    if (row.voicedFirst)
        voice = testsignals::steadyVowel(196.0, kRate, std::size_t(0.4 * kRate));
    const auto noise = testsignals::whiteNoise(std::size_t(0.6 * kRate), 0.3f, 21);
    voice.insert(voice.end(), noise.begin(), noise.end());
    const auto rendered = renderThrough(carrier, voice);

    // The last 0.1 s, 4410 samples, judged by the lowest and highest level and the RMS of the
    // output.
    const std::size_t last = std::size_t(0.1 * kRate);
    const auto tail = rendered.level.end() - std::ptrdiff_t(last);
    const float lowest = *std::min_element(tail, rendered.level.end());
    const float highest = *std::max_element(tail, rendered.level.end());
    const double outputRms = testsignals::rms(
        std::vector<float>(rendered.output.end() - std::ptrdiff_t(last), rendered.output.end()));
    if (row.soundsAtTheEnd) {
        EXPECT_GT(lowest, 0.5f);
        EXPECT_GT(outputRms, 0.05);
        // 196 Hz is note 55.0 (G3): 12 × log2(196 / 440) is -14.0, plus 69.
        EXPECT_NEAR(carrier.playedNote(), 12.0 * std::log2(196.0 / 440.0) + 69.0, 0.05);
    } else {
        EXPECT_LT(highest, 0.001f);
        EXPECT_LT(outputRms, 0.001);
    }
    if (!row.voicedFirst) {
        // With nothing sung, the level must never rise above zero and no note may ever have been
        // played.
        EXPECT_EQ(*std::max_element(rendered.level.begin(), rendered.level.end()), 0.0f);
        EXPECT_TRUE(std::isnan(carrier.playedNote()));
    }
}

// A plosive's instant of noise between two vowels: fading in unvoiced sound,
// the carrier still does not dip for it, to attack again after.
TEST(VoicePitch, fadingLeavesAnInstantOfNoiseAlone)
{
    VoicePitch carrier(kRate);
    PitchPlay play;
    play.fadeUnvoiced = true;
    carrier.setPlay(play);
    auto voice = testsignals::steadyVowel(196.0, kRate, std::size_t(0.6 * kRate));
    const auto noise = testsignals::whiteNoise(std::size_t(0.008 * kRate), 0.5f, 9);
    // 8 ms (352 samples) of noise overwrites the vowel at 0.3 s, so the signal keeps its length.
    std::copy(noise.begin(), noise.end(), voice.begin() + std::ptrdiff_t(0.3 * kRate));
    const auto rendered = renderThrough(carrier, voice);
    // From 0.1 s on, including the noise, the level must stay above 0.9.
    EXPECT_GT(
        *std::min_element(rendered.level.begin() + std::ptrdiff_t(0.1 * kRate), rendered.level.end()), 0.9f);
}

// Blocks of 1 to 4096 frames, a speech-like voice with NaN in it, the play
// and the sound changed between blocks: render() neither allocates nor frees.
TEST(VoicePitch, rendersWithoutAllocating)
{
    auto voice = testsignals::speechLike(kRate, std::size_t(3.0 * kRate));
    // 3000 NaN samples starting at sample 40000.
    std::fill_n(voice.begin() + 40000, 3000, std::numeric_limits<float>::quiet_NaN());
    VoicePitch carrier(kRate);
    // plays[0] and sounds[0] keep default values.
    PitchPlay plays[3];
    plays[1].scale = Scale::Major;
    plays[1].harmony[0] = 4;
    plays[1].harmony[1] = -12;
    plays[2].scale = Scale::Chromatic;
    plays[2].fadeUnvoiced = true;
    plays[2].octave = 2;
    vocoder::carriers::SynthSound sounds[2];
    sounds[1].unison = 7;
    sounds[1].glideMs = 300.0;
    // Block sizes cycle irregularly; the largest, 4096, matches the output and level buffers.
    const std::size_t blocks[] = { 1, 37, 64, 512, 4096, 3, 1000 };
    std::vector<float> output(4096);
    std::vector<float> level(4096);
    std::size_t block = 0;
    const std::uint64_t before = allocations::counted();
    // The play changes every block, cycling through three. The sound changes every fifth block,
    // and the level buffer is passed only on odd blocks, so the path with a null level is also
    // rendered.
    for (std::size_t at = 0; at < voice.size(); ++block) {
        const std::size_t frames = std::min(blocks[block % std::size(blocks)], voice.size() - at);
        // Scoped to one iteration, so it spans setPlay, setSound and render.
        const allocations::RealTimeScope realTime;
        carrier.setPlay(plays[block % std::size(plays)]);
        carrier.setSound(sounds[block / 5 % std::size(sounds)]);
        carrier.render(voice.data() + at, output.data(), frames, block % 2 ? level.data() : nullptr);
        at += frames;
    }
    EXPECT_EQ(allocations::counted() - before, std::uint64_t(0));
    // Checks all 4096 output entries, including those left from earlier, larger blocks.
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float s) { return std::isfinite(s); }));
}

} // namespace
