#include "engine/carriers/pitchtracker.h"
#include "tests/engine/sungvowel.h"
#include "tests/engine/testsignals.h"
#include "tests/support/tablerows.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;
using vocoder::carriers::PitchTracker;

constexpr std::size_t kBlock = 64;

double centsBetween(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

// -- Sounds of a known pitch ------------------------------------------------

enum class Sound { Sine, Saw, Vowel, WeakFundamentalVowel };

// All the harmonics below Nyquist, as a synth's saw has them.
std::vector<float> saw(double hz, double rate, std::size_t frames)
{
    std::vector<float> out(frames);
    const int harmonics = int(0.5 * rate / hz);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            sum += std::sin(2.0 * std::numbers::pi * k * hz * double(i) / rate) / k;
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
    }
    return {};
}

// What the tracker said after each block, and at which sample.
struct Estimate {
    std::size_t end; // the sample after the block
    bool voiced;
    double hz;
};

std::vector<Estimate> track(PitchTracker& tracker, const std::vector<float>& voice)
{
    std::vector<Estimate> estimates;
    for (std::size_t at = 0; at < voice.size(); at += kBlock) {
        const std::size_t frames = std::min(kBlock, voice.size() - at);
        tracker.push(voice.data() + at, frames);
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
        SteadyRow { "weak_fundamental_vowel_247Hz_48k", Sound::WeakFundamentalVowel, 247, 48000 }),
    byRowName);

// Once the window has filled, every estimate is voiced and within 5 cents:
// an octave error is 1200 cents off, a dip read a sample off (no parabola)
// tens of cents at high pitches.
TEST_P(SteadyPitch, isFoundVoicedAndInTune)
{
    const SteadyRow& row = GetParam();
    PitchTracker tracker(row.rate);
    const auto estimates = track(tracker, soundAt(row.sound, row.hz, row.rate, std::size_t(0.5 * row.rate)));
    const std::size_t settled = std::size_t(0.05 * row.rate);
    double worstCents = 0.0;
    int unvoiced = 0;
    for (const Estimate& estimate : estimates) {
        if (estimate.end < settled)
            continue;
        unvoiced += !estimate.voiced;
        worstCents = std::max(worstCents, std::abs(centsBetween(estimate.hz, row.hz)));
    }
    EXPECT_EQ(unvoiced, 0);
    EXPECT_LT(worstCents, 5.0) << "last estimate " << estimates.back().hz << " Hz";
}

// -- Sounds without a pitch ------------------------------------------------

struct UnpitchedRow {
    std::string name;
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
                return testsignals::steadyVowel(200, rate, frames, { .amplitude = 0.001f });
            },
            44100 }),
    byRowName);

TEST_P(Unpitched, isUnvoicedThroughout)
{
    const UnpitchedRow& row = GetParam();
    PitchTracker tracker(row.rate);
    const auto estimates = track(tracker, row.make(row.rate, std::size_t(row.rate)));
    const auto voiced = std::count_if(estimates.begin(), estimates.end(), [](auto& e) { return e.voiced; });
    EXPECT_EQ(voiced, 0);
    EXPECT_EQ(tracker.hz(), 0.0) << "no pitch was ever found, so there is none to hold";
}

// Noise after a voiced stretch: unvoiced, holding the last pitch found.
TEST(PitchTracker, noiseAfterVoiceIsUnvoicedAndHoldsTheLastPitch)
{
    constexpr double kRate = 44100;
    auto voice = testsignals::steadyVowel(220, kRate, 22050);
    const auto noise = testsignals::whiteNoise(22050, 0.3f, 5);
    voice.insert(voice.end(), noise.begin(), noise.end());
    PitchTracker tracker(kRate);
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
    std::vector<double> hz(frames);
    for (std::size_t i = 0; i < frames; ++i)
        hz[i] = row.hzAt(double(i) / row.rate);
    PitchTracker tracker(row.rate);
    const auto estimates = track(tracker, testsignals::sungVowel(hz, row.rate));
    // The window, the longest period and a hop.
    const std::size_t allowance = std::size_t(0.035 * row.rate);
    const std::size_t halfHop = std::size_t(0.0025 * row.rate);
    std::size_t lastChange = 0;
    int misses = 0;
    std::string first;
    for (const Estimate& estimate : estimates) {
        for (std::size_t i = std::max<std::size_t>(estimate.end, 2 * kBlock) - 2 * kBlock; i < estimate.end;
             ++i)
            if (i > 0 && std::abs(centsBetween(hz[i], hz[i - 1])) > 10.0)
                lastChange = i;
        if (estimate.end < lastChange + allowance || estimate.end < allowance)
            continue;
        const std::size_t heard = estimate.end - tracker.latency();
        double cents = 1200.0;
        for (std::size_t i = heard - halfHop; i <= heard + halfHop; ++i)
            cents = std::min(cents, std::abs(centsBetween(estimate.hz, hz[i])));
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

INSTANTIATE_TEST_SUITE_P(PitchTracker, AnyRate, testing::Values(1000.0, 8000.0, 96000.0, 192000.0, 768000.0),
    [](const auto& info) { return std::to_string(int(info.param)) + "Hz"; });

// At every rate the estimate stays finite through noise, NaN and infinity;
// at rates that carry a 150 Hz vowel's formants it is found in tune.
TEST_P(AnyRate, staysFiniteAndFindsAVowel)
{
    const double rate = GetParam();
    PitchTracker tracker(rate);
    auto voice = testsignals::whiteNoise(std::size_t(0.2 * rate), 0.5f, 3);
    voice[voice.size() / 2] = std::numeric_limits<float>::quiet_NaN();
    voice[voice.size() / 2 + 1] = std::numeric_limits<float>::infinity();
    const auto vowel = testsignals::steadyVowel(150, rate, std::size_t(0.3 * rate));
    voice.insert(voice.end(), vowel.begin(), vowel.end());
    for (const Estimate& estimate : track(tracker, voice))
        ASSERT_TRUE(std::isfinite(estimate.hz)) << "at sample " << estimate.end;
    if (rate >= 8000.0) {
        EXPECT_TRUE(tracker.voiced());
        EXPECT_NEAR(centsBetween(tracker.hz(), 150), 0.0, 5.0);
    }
}

TEST(PitchTracker, refusesRatesAndRangesItCannotUse)
{
    EXPECT_THROW(PitchTracker(0.0), std::invalid_argument);
    EXPECT_THROW(PitchTracker(std::nan("")), std::invalid_argument);
    EXPECT_THROW(PitchTracker(44100.0, 500.0, 100.0), std::invalid_argument);
}

} // namespace
