// The synth carrier measured: how far under each note its alias products
// lie, how true its pitch is, whether stealing a voice clicks, and what one
// render() of a 64-frame block costs, call by call as a host's audio thread
// calls it.
//
//  1. Alias floor: saw and square (pulse width a half and a tenth) notes
//     from 20 Hz to 4 kHz, every semitone, at 44.1 kHz; 2^18 samples under a
//     4-term Blackman-Harris window (side lobes 92 dB down); every spectral
//     peak that is not within the window's main lobe of a harmonic of the
//     note counts as an alias product, and the loudest of them is printed
//     against the fundamental.
//  2. A3's fundamental: the peak of the windowed spectrum near 220 Hz over
//     four seconds, found to a thousandth of a hertz, in cents from 220 Hz.
//  3. Polyphony: sixteen notes held, a seventeenth played; the largest
//     sample-to-sample step (and third difference, where a click shows
//     best) where the voice is stolen, against the music's own before it.
//  4. render() of 64 frames, 48 kHz, sixteen notes in a unison of three:
//     saws held, saws with a note stolen every 50 ms, squares held; each
//     call's time at its best over several rounds, median, 99.9th
//     percentile and worst.
//
// Usage: bench_synth [--rounds N] [--seconds S]
#include "engine/carriers/synth.h"
#include "tests/engine/testsignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fftw3.h>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace vocoder::carriers;
using Clock = std::chrono::steady_clock;

double noteHz(int note)
{
    return 440.0 * std::exp2((note - 69) / 12.0);
}

std::vector<double> blackmanHarris(std::size_t length)
{
    std::vector<double> window(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double x = 2.0 * std::numbers::pi * double(n) / double(length);
        window[n] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return window;
}

// One note held, from `skip` frames after its start, `length` frames.
std::vector<float> renderNote(
    double rate, const SynthSound& sound, int note, std::size_t skip, std::size_t length)
{
    Synth synth(rate);
    synth.setSound(sound);
    synth.noteOn(note, 127);
    std::vector<float> output(skip + length);
    synth.render(output.data(), output.size());
    return { output.begin() + std::ptrdiff_t(skip), output.end() };
}

class Spectrum {
public:
    explicit Spectrum(std::size_t length)
        : length_(length)
        , window_(blackmanHarris(length))
        , input_(fftwf_alloc_real(length))
        , output_(fftwf_alloc_complex(length / 2 + 1))
        , plan_(fftwf_plan_dft_r2c_1d(int(length), input_, output_, FFTW_ESTIMATE))
    { }
    ~Spectrum()
    {
        fftwf_destroy_plan(plan_);
        fftwf_free(input_);
        fftwf_free(output_);
    }
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // Magnitudes of bins 0 to length / 2.
    std::vector<double> of(const std::vector<float>& sound)
    {
        for (std::size_t n = 0; n < length_; ++n)
            input_[n] = float(sound[n] * window_[n]);
        fftwf_execute(plan_);
        std::vector<double> magnitudes(length_ / 2 + 1);
        for (std::size_t k = 0; k < magnitudes.size(); ++k)
            magnitudes[k] = std::hypot(double(output_[k][0]), double(output_[k][1]));
        return magnitudes;
    }

private:
    std::size_t length_;
    std::vector<double> window_;
    float* input_;
    fftwf_complex* output_;
    fftwf_plan plan_;
};

// The loudest peak off the note's harmonics, in dB against the fundamental.
double aliasFloorDb(const std::vector<double>& magnitudes, double binHz, double fundamentalHz)
{
    constexpr double kMainLobeBins = 5.0; // the window's main lobe is 4 bins either side
    const double fundamental = magnitudes[std::size_t(std::lround(fundamentalHz / binHz))];
    double loudest = 0.0;
    for (std::size_t k = 2; k + 1 < magnitudes.size(); ++k) {
        if (magnitudes[k] < magnitudes[k - 1] || magnitudes[k] < magnitudes[k + 1])
            continue;
        const double hz = double(k) * binHz;
        const double harmonic = std::round(hz / fundamentalHz);
        if (harmonic >= 1 && std::abs(hz - harmonic * fundamentalHz) <= kMainLobeBins * binHz)
            continue;
        if (hz < kMainLobeBins * binHz) // DC and its lobe
            continue;
        loudest = std::max(loudest, magnitudes[k]);
    }
    return 20.0 * std::log10(std::max(loudest, 1e-300) / fundamental);
}

void aliasFloor()
{
    constexpr double kRate = 44100.0;
    constexpr std::size_t kLength = 1u << 18;
    Spectrum spectrum(kLength);
    struct Shape {
        const char* name;
        Waveform waveform;
        double pulseWidth;
    };
    const Shape shapes[] = { { "saw", Waveform::Saw, 0.5 }, { "square, width 1/2", Waveform::Square, 0.5 },
        { "square, width 1/10", Waveform::Square, 0.1 } };
    std::printf(
        "-- Alias floor at 44.1 kHz, notes from 20 Hz to 4 kHz every semitone (target: under -60 dB)\n");
    for (const Shape& shape : shapes) {
        SynthSound sound;
        sound.waveform = shape.waveform;
        sound.pulseWidth = shape.pulseWidth;
        double worst = -400.0;
        int worstNote = 0;
        for (int note = 16; note <= 107; ++note) { // 20.6 Hz to 3951 Hz
            const std::vector<float> sound44 = renderNote(kRate, sound, note, 4410, kLength);
            const double floor = aliasFloorDb(spectrum.of(sound44), kRate / double(kLength), noteHz(note));
            if (floor > worst) {
                worst = floor;
                worstNote = note;
            }
        }
        std::printf("  %-20s worst alias product %.1f dB under the fundamental (note %d, %.1f Hz)\n",
            shape.name, -worst, worstNote, noteHz(worstNote));
    }
}

void pitch()
{
    std::printf("\n-- A3's fundamental, 4 s under a Blackman-Harris window (target: within a cent)\n");
    for (double rate : { 44100.0, 48000.0, 96000.0 }) {
        const std::vector<float> sound
            = renderNote(rate, {}, 57, std::size_t(rate / 10), std::size_t(4 * rate));
        const double hz = testsignals::fundamentalHz(sound, rate, 220.0);
        std::printf("  %6.0f Hz: %.4f Hz, %+.4f cents\n", rate, hz, 1200.0 * std::log2(hz / 220.0));
    }
}

float largestDifference(const std::vector<float>& sound, std::size_t first, std::size_t last, int order)
{
    float largest = 0.0f;
    for (std::size_t n = std::max<std::size_t>(first, 3); n < last; ++n) {
        const float difference = order == 1
            ? sound[n] - sound[n - 1]
            : sound[n] - 3.0f * sound[n - 1] + 3.0f * sound[n - 2] - sound[n - 3];
        largest = std::max(largest, std::abs(difference));
    }
    return largest;
}

void polyphony()
{
    std::printf("\n-- Sixteen notes held, a seventeenth played: the steal against the music's own "
                "(target: at most 1)\n");
    for (double rate : { 44100.0, 192000.0 }) {
        Synth synth(rate);
        SynthSound sound;
        sound.attackMs = 1;
        sound.releaseMs = 1;
        synth.setSound(sound);
        for (int i = 0; i < 16; ++i)
            synth.noteOn(36 + 3 * i, 100);
        const auto at = std::size_t(0.3 * rate);
        std::vector<float> output(2 * at);
        synth.render(output.data(), at);
        synth.noteOn(100, 100);
        synth.render(output.data() + at, at);
        const std::size_t settled = at / 6;
        const std::size_t changeEnd = at + std::size_t(0.03 * rate);
        for (int order : { 1, 3 }) {
            const float music = largestDifference(output, settled, at, order);
            const float steal = largestDifference(output, at, changeEnd, order);
            std::printf("  %6.0f Hz, %s: steal %.4f, music %.4f, ratio %.3f\n", rate,
                order == 1 ? "largest step          " : "largest 3rd difference", steal, music,
                steal / music);
        }
    }
}

double percentile(std::vector<double> values, double share)
{
    const auto at = static_cast<std::size_t>(share * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

struct Load {
    const char* name;
    Waveform waveform;
    bool stealing;
};

std::vector<double> timeCalls(double rate, std::size_t frames, const Load& load)
{
    constexpr std::size_t kBlock = 64;
    const bool stealing = load.stealing;
    Synth synth(rate);
    SynthSound sound;
    sound.unison = 3;
    sound.waveform = load.waveform;
    synth.setSound(sound);
    for (int i = 0; i < 16; ++i)
        synth.noteOn(36 + 3 * i, 100);
    std::vector<float> output(kBlock);
    std::vector<float> level(kBlock);
    std::vector<double> seconds;
    const auto stealEvery = std::size_t(0.05 * rate / kBlock);
    int next = 0;
    for (std::size_t call = 0; call * kBlock < frames; ++call) {
        const auto before = Clock::now();
        if (stealing && call % stealEvery == 0)
            synth.noteOn(36 + (next++ % 48), 100);
        synth.render(output.data(), kBlock, level.data());
        seconds.push_back(std::chrono::duration<double>(Clock::now() - before).count());
    }
    return seconds;
}

void speed(int rounds, double durationSeconds)
{
    constexpr double kRate = 48000.0;
    std::printf("\n-- render() of 64 frames at 48 kHz, 16 notes in a unison of 3, %.0f s, each call at its "
                "best over %d rounds (target: well under 10 us)\n",
        durationSeconds, rounds);
    const Load loads[] = { { "saw, held:", Waveform::Saw, false },
        { "saw, held, a note stolen every 50 ms:", Waveform::Saw, true },
        { "square, held:", Waveform::Square, false } };
    for (const Load& load : loads) {
        std::vector<double> least;
        for (int round = 0; round < rounds; ++round) {
            const std::vector<double> seconds = timeCalls(kRate, std::size_t(durationSeconds * kRate), load);
            if (round == 0)
                least = seconds;
            for (std::size_t i = 0; i < seconds.size(); ++i)
                least[i] = std::min(least[i], seconds[i]);
        }
        std::printf("  %-42s median %.2f us, 99.9%% %.2f us, worst %.2f us (block: %.0f us)\n", load.name,
            percentile(least, 0.5) * 1e6, percentile(least, 0.999) * 1e6,
            *std::max_element(least.begin(), least.end()) * 1e6, 64.0 / kRate * 1e6);
    }
}

void flushDenormals()
{
#if defined(__SSE__)
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    try {
        int rounds = 5;
        double seconds = 10.0;
        for (int i = 1; i < argc; i += 2) {
            const std::string arg = argv[i];
            if (i + 1 >= argc)
                throw std::invalid_argument("no value after " + arg);
            if (arg == "--rounds")
                rounds = std::max(1, std::stoi(argv[i + 1]));
            else if (arg == "--seconds")
                seconds = std::max(0.1, std::stod(argv[i + 1]));
            else
                throw std::invalid_argument("unknown argument " + arg);
        }
        flushDenormals();
        aliasFloor();
        pitch();
        polyphony();
        speed(rounds, seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_synth: %s\n", error.what());
        return 2;
    }
}
