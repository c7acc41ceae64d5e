// How well and how fast the carrier that follows the voice finds its pitch:
// a sung "ah" made in code at 44.1 kHz, and an "ee" whose fundamental is
// weak, their pitch known at every sample (100 to 400 Hz: held notes with
// vibrato, glides, steps of a third to an octave, a quick arpeggio, a little
// breath noise), through VoicePitch as sung (no scale, octave 0) in 64-frame
// blocks. After each block its played
// note is held against the pitch the voice had a tracker's latency before
// (give or take half of the tracker's 5 ms hop, as the estimate is from the
// last hop).
//
// Prints the share of the blocks within 20 cents of the truth, over all
// voiced blocks and over those not in the first 30 ms after a step (while the
// window holds both notes, no estimate can be right); the octave errors
// (estimates within a semitone of an octave or more away); and the time a
// 64-frame render() takes, the least of several rounds per call on average,
// and the worst single call; and the same for the tracker alone.
//
// Usage: bench_pitch [--rounds N]
#include "engine/carriers/pitchtracker.h"
#include "engine/carriers/voicepitch.h"
#include "tests/engine/sungvowel.h"
#include "tests/engine/testsignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using vocoder::carriers::PitchTracker;
using vocoder::carriers::VoicePitch;

constexpr double kRate = 44100.0;
constexpr std::size_t kBlock = 64;
constexpr double kVibratoHz = 5.5;
constexpr double kVibratoSemitones = 0.3;
constexpr double kAfterStepSeconds = 0.03;

// A stretch of the melody: to `note` (MIDI) at once or gliding over the
// stretch, with or without vibrato.
enum class Move { Step, Glide };
struct Stretch {
    double seconds;
    double note;
    Move move;
    bool vibrato;
};

// From A2 (110 Hz) up to G4 (392 Hz) and 400 Hz, and back.
const Stretch kMelody[] = {
    { 1.0, 45, Move::Step, true },
    { 0.5, 52, Move::Glide, false },
    { 1.0, 52, Move::Step, true },
    { 0.8, 57, Move::Step, true },
    { 0.6, 61, Move::Step, false },
    { 1.0, 67, Move::Glide, false },
    { 1.0, 67, Move::Step, true },
    { 0.8, 55, Move::Step, true },
    { 1.5, 45, Move::Glide, true },
    { 0.3, 48, Move::Step, false },
    { 0.3, 52, Move::Step, false },
    { 0.3, 57, Move::Step, false },
    { 0.3, 52, Move::Step, false },
    { 0.3, 48, Move::Step, false },
    { 0.3, 45, Move::Step, false },
    { 2.0, 67.3, Move::Glide, true },
    { 0.5, 67.3, Move::Step, true },
};

double hzOf(double note)
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

struct Melody {
    std::vector<double> hz; // per sample
    std::vector<std::size_t> steps; // the samples where a step lands
};

Melody melody()
{
    Melody out;
    double note = kMelody[0].note;
    for (const Stretch& stretch : kMelody) {
        const double from = note;
        const std::size_t frames = std::size_t(stretch.seconds * kRate);
        if (stretch.move == Move::Step && stretch.note != note && !out.hz.empty())
            out.steps.push_back(out.hz.size());
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            note = stretch.move == Move::Glide ? from + (stretch.note - from) * double(i + 1) / double(frames)
                                               : stretch.note;
            const double depth = stretch.vibrato ? kVibratoSemitones * std::min(1.0, t / 0.2) : 0.0;
            out.hz.push_back(hzOf(note + depth * std::sin(2.0 * std::numbers::pi * kVibratoHz * t)));
        }
    }
    return out;
}

std::vector<float> singing(const Melody& melody, const testsignals::VowelVoice& vowel)
{
    auto voice = testsignals::sungVowel(melody.hz, kRate, vowel);
    const auto breath = testsignals::whiteNoise(voice.size(), 0.005f, 7);
    for (std::size_t i = 0; i < voice.size(); ++i)
        voice[i] += breath[i];
    return voice;
}

struct Sung {
    const char* name;
    testsignals::VowelVoice voice;
};

struct Accuracy {
    int blocks = 0;
    int inTune = 0;
    int steady = 0; // blocks not just after a step
    int steadyInTune = 0;
    int octaveErrors = 0;
    int octaveErrorsAfterSteps = 0; // the note before an octave step, still in the window
};

// The error of `note` against the truth around `heard`, in cents: the
// smallest over half a hop either side.
double centsOff(double note, const std::vector<double>& hz, std::size_t heard)
{
    const std::size_t halfHop = std::size_t(0.0025 * kRate);
    double best = 1e9;
    for (std::size_t i = heard - std::min(heard, halfHop); i <= std::min(hz.size() - 1, heard + halfHop);
         ++i) {
        const double cents = 100.0 * (note - (12.0 * std::log2(hz[i] / 440.0) + 69.0));
        if (std::abs(cents) < std::abs(best))
            best = cents;
    }
    return best;
}

Accuracy measure(const Melody& melody, const std::vector<float>& voice)
{
    VoicePitch carrier(kRate);
    PitchTracker tracker(kRate); // only for its latency, which VoicePitch's shares
    std::vector<float> output(kBlock);
    Accuracy accuracy;
    std::size_t nextStep = 0;
    std::size_t lastStep = 0;
    for (std::size_t at = 0; at + kBlock <= voice.size(); at += kBlock) {
        carrier.render(voice.data() + at, output.data(), kBlock);
        tracker.push(voice.data() + at, kBlock);
        const std::size_t end = at + kBlock;
        while (nextStep < melody.steps.size() && melody.steps[nextStep] < end)
            lastStep = melody.steps[nextStep++];
        const double note = carrier.playedNote();
        if (std::isnan(note) || end < tracker.latency() + std::size_t(0.03 * kRate))
            continue;
        const double cents = centsOff(note, melody.hz, end - tracker.latency());
        const bool inTune = std::abs(cents) <= 20.0;
        const bool afterStep = lastStep > 0 && end < lastStep + std::size_t(kAfterStepSeconds * kRate);
        ++accuracy.blocks;
        accuracy.inTune += inTune;
        accuracy.steady += !afterStep;
        accuracy.steadyInTune += !afterStep && inTune;
        const double octaves = std::round(cents / 1200.0);
        const bool octaveError = octaves != 0.0 && std::abs(cents - 1200.0 * octaves) < 100.0;
        accuracy.octaveErrors += octaveError && !afterStep;
        accuracy.octaveErrorsAfterSteps += octaveError && afterStep;
    }
    return accuracy;
}

struct Timing {
    double meanMicroseconds;
    double worstMicroseconds;
};

// Each call's time is the least it took in any round, as on a shared machine
// any one round is interrupted now and then by other programs.
template <typename Carrier, typename Call>
Timing timeCalls(const std::vector<float>& voice, int rounds, Call call)
{
    const std::size_t calls = voice.size() / kBlock;
    std::vector<double> least(calls, 1e30);
    std::vector<float> output(kBlock);
    for (int round = 0; round < rounds; ++round) {
        Carrier carrier(kRate);
        for (std::size_t at = 0; at < calls; ++at) {
            const auto start = Clock::now();
            call(carrier, voice.data() + at * kBlock, output.data());
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            least[at] = std::min(least[at], us);
        }
    }
    double sum = 0.0;
    for (double us : least)
        sum += us;
    return { sum / double(calls), *std::max_element(least.begin(), least.end()) };
}

Timing timeRenders(const std::vector<float>& voice, int rounds)
{
    return timeCalls<VoicePitch>(voice, rounds,
        [](VoicePitch& carrier, const float* in, float* out) { carrier.render(in, out, kBlock); });
}

Timing timeTracker(const std::vector<float>& voice, int rounds)
{
    return timeCalls<PitchTracker>(
        voice, rounds, [](PitchTracker& tracker, const float* in, float*) { tracker.push(in, kBlock); });
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040); // flush denormals to zero, as the plugin does
#endif
    int rounds = 5;
    if (argc == 3 && std::string(argv[1]) == "--rounds")
        rounds = std::max(1, std::stoi(argv[2]));

    const Melody truth = melody();
    std::printf("sung vowel, %.1f s at 44.1 kHz, 100 to 400 Hz, %zu steps; VoicePitch as sung, octave 0\n",
        double(truth.hz.size()) / kRate, truth.steps.size());
    const Sung sung[] = {
        { "\"ah\"", {} },
        { "\"ee\", its fundamental 30 dB down",
            { .vowel = testsignals::Vowel::Ee, .fundamentalGain = 0.03 } },
    };
    for (const Sung& vowel : sung) {
        const Accuracy accuracy = measure(truth, singing(truth, vowel.voice));
        std::printf("%s:\n", vowel.name);
        std::printf("  within 20 cents: %.1f %% of %d voiced blocks (target: at least 95 %%)\n",
            100.0 * accuracy.inTune / accuracy.blocks, accuracy.blocks);
        std::printf("  within 20 cents, leaving out %.0f ms after each step: %.1f %% of %d blocks\n",
            1000.0 * kAfterStepSeconds, 100.0 * accuracy.steadyInTune / accuracy.steady, accuracy.steady);
        std::printf("  octave errors: %d blocks (target: 0); in the %.0f ms after a step: %d\n",
            accuracy.octaveErrors, 1000.0 * kAfterStepSeconds, accuracy.octaveErrorsAfterSteps);
    }
    const auto voice = singing(truth, {});
    const Timing timing = timeRenders(voice, rounds);
    const Timing tracking = timeTracker(voice, rounds);
    std::printf("render() of 64 frames: %.2f us on average, %.2f us at worst (the block lasts %.0f us)\n",
        timing.meanMicroseconds, timing.worstMicroseconds, 1e6 * double(kBlock) / kRate);
    std::printf("of which the tracker's push() of 64 frames: %.2f us on average, %.2f us at worst\n",
        tracking.meanMicroseconds, tracking.worstMicroseconds);
    return 0;
}
