/*
 * Builds synthetic test audio (a sine, seeded uniform noise, summed sawtooth chords and a
 * speech-like formant-filtered pulse train) and measures results by RMS, fundamental frequency,
 * per-band energy, in-band power share, power-weighted mean log2 frequency and Pearson
 * correlation. vocode drives a fresh Engine block by block and appends what finish returns. The
 * spectral measures share forEachFramePower, which slides a Hann window at half-frame hops and
 * hands each frame's bin powers to a callback. A signal shorter than one frame gives no frames, so
 * those measures return 0 or an empty result.
 */
#include "tests/engine/testsignals.h"

#include "engine/internal/realfft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <random>

namespace testsignals {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Periodic Hann: dividing by length rather than length - 1 makes it start at 0 but never return to
// 0; length 4 gives 0, 0.5, 1, 0.5.
std::vector<float> hann(int length)
{
    std::vector<float> window(length);
    for (int i = 0; i < length; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / length));
    return window;
}

// Power of each bin of each Hann-windowed frame.
template <typename PerFrame>
void forEachFramePower(const std::vector<float>& signal, int frameLength, PerFrame perFrame)
{
    const vocoder::RealFft fft(frameLength);
    const auto window = hann(frameLength);
    auto frame = vocoder::allocateSignal(frameLength);
    auto spectrum = vocoder::allocateSpectrum(fft.binCount());
    std::vector<double> power(fft.binCount());
    // Hop is half a frame, and trailing samples that cannot fill a whole frame are dropped; with
    // 10000 samples and 8192-sample frames only the frame at 0 is analysed.
    for (std::size_t start = 0; start + frameLength <= signal.size(); start += frameLength / 2) {
        for (int i = 0; i < frameLength; ++i)
            frame[i] = signal[start + i] * window[i];
        fft.forward(frame.get(), spectrum.get());
        for (int k = 0; k < fft.binCount(); ++k)
            power[k] = std::norm(std::complex<double>(spectrum[k]));
        // The same power vector is overwritten for every frame, so a callback that keeps values
        // must copy them.
        perFrame(power);
    }
}

// A two-pole resonator, the usual building block of formant synthesis.
class Resonator {
public:
    // Pole radius r = exp(-pi * bandwidth / rate) sets the bandwidth and the cosine term sets the
    // pole angle; 60 Hz at 48000 Hz gives r ≈ 0.9961. Only coefficients change, so retuning every
    // sample keeps the filter history.
    void tune(double hz, double bandwidthHz, double sampleRate)
    {
        const double r = std::exp(-std::numbers::pi * bandwidthHz / sampleRate);
        a1_ = 2.0 * r * std::cos(kTwoPi * hz / sampleRate);
        a2_ = -r * r;
        gain_ = 1.0 - r;
    }
    double step(double x)
    {
        const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    // All-zero defaults make step return 0 until tune is called.
    double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

struct Vowel {
    double f1, f2, f3;
};

} // namespace

// Phase comes from the absolute sample index, so no rounding error builds up over long outputs.
std::vector<float> sine(double hz, double sampleRate, std::size_t frames, float amplitude)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * double(i) / sampleRate));
    return out;
}

std::vector<float> whiteNoise(std::size_t samples, float amplitude, unsigned generatorStart)
{
    std::mt19937 generator(generatorStart);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> out(samples);
    for (float& sample : out)
        sample = uniform(generator);
    return out;
}

// Each note is a sawtooth rising from -amplitude toward +amplitude from phase 0, added into out,
// so three notes can peak near three times amplitude.
std::vector<float> sawChord(
    const std::vector<double>& hz, double sampleRate, std::size_t frames, float amplitude)
{
    std::vector<float> out(frames, 0.0f);
    for (double note : hz) {
        const double step = note / sampleRate;
        double phase = 0.0;
        for (float& sample : out) {
            sample += static_cast<float>(amplitude * (2.0 * phase - 1.0));
            phase += step;
            // Wraps phase into [0, 1); 110 Hz at 48000 Hz wraps about every 436 samples.
            phase -= std::floor(phase);
        }
    }
    return out;
}

// Each 0.31 s cycle is 0.22 s voiced under a half-sine envelope, then 0.09 s of silence; four
// vowels repeat in turn.
std::vector<float> speechLike(double sampleRate, std::size_t frames)
{
    const Vowel vowels[]
        = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 }, { 530, 1840, 2480 } };
    const double syllableSeconds = 0.22;
    const double pauseSeconds = 0.09;
    const double period = syllableSeconds + pauseSeconds;

    Resonator formants[3];
    std::vector<float> out(frames);
    double glottalPhase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / sampleRate;
        // At t = 0.5 s: syllable 1, within 0.19 s, glide ≈ 0.864, so f1 moves from 270 toward 300
        // and is about 295.9 Hz.
        const int syllable = static_cast<int>(t / period);
        const double within = t - syllable * period;
        const Vowel& vowel = vowels[syllable % 4];
        const Vowel& next = vowels[(syllable + 1) % 4];
        // Clamping holds the formants at the next vowel's values through the pause.
        const double glide = std::clamp(within / syllableSeconds, 0.0, 1.0);
        const double f[3] = { vowel.f1 + glide * (next.f1 - vowel.f1),
            vowel.f2 + glide * (next.f2 - vowel.f2), vowel.f3 + glide * (next.f3 - vowel.f3) };
        for (int k = 0; k < 3; ++k)
            formants[k].tune(f[k], 60.0 + 40.0 * k, sampleRate);

        const double pitch = 110.0 + 30.0 * std::sin(kTwoPi * 0.7 * t) + 15.0 * glide;
        glottalPhase += pitch / sampleRate;
        // One single-sample impulse per pitch period, fired when the glottal phase wraps; pitch
        // wobbles 110 ± 30 Hz at 0.7 Hz and rises up to 15 Hz across each syllable.
        const bool pulse = glottalPhase >= 1.0;
        glottalPhase -= std::floor(glottalPhase);
        const double envelope
            = within < syllableSeconds ? std::sin(std::numbers::pi * within / syllableSeconds) : 0.0;

        const double excitation = (pulse ? 1.0 : 0.0) * envelope;
        double voice = 0.0;
        for (int k = 0; k < 3; ++k)
            voice += formants[k].step(excitation) / (k + 1);
        out[i] = static_cast<float>(voice);
    }
    // Scales by the largest absolute sample so the peak magnitude becomes 0.5.
    const float peak = std::abs(*std::max_element(
        out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    for (float& sample : out)
        sample *= 0.5f / peak;
    return out;
}

Input voiceOverChords(double sampleRate, double seconds, int channels, float modulatorGain)
{
    // The frame count is truncated toward zero.
    const auto frames = static_cast<std::size_t>(sampleRate * seconds);
    Input input;
    input.modulator = speechLike(sampleRate, frames);
    for (float& sample : input.modulator)
        sample *= modulatorGain;
    input.carrier.push_back(sawChord({ 110.0, 138.6, 164.8 }, sampleRate, frames, 0.1f));
    // Any channel count other than 2 yields a single carrier channel.
    if (channels == 2)
        input.carrier.push_back(sawChord({ 82.4, 123.5, 196.0 }, sampleRate, frames, 0.1f));
    return input;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels)
{
    const std::size_t count = channels.size();
    // Length comes from the first channel; sample i of channel c lands at i * count + c, so no
    // channel may be longer than the first.
    std::vector<float> out(channels.front().size() * count);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < channels[c].size(); ++i)
            out[i * count + c] = channels[c][i];
    return out;
}

std::vector<float> channel(const std::vector<float>& interleaved, int channels, int which)
{
    // Integer division drops any incomplete trailing frame.
    std::vector<float> out(interleaved.size() / channels);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = interleaved[i * channels + which];
    return out;
}

double rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

// Blackman-Harris windowing keeps sidelobes low so the peak search is not pulled toward leakage.
double fundamentalHz(const std::vector<float>& sound, double rate, double nearHz)
{
    const std::size_t length = sound.size();
    std::vector<double> windowed(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double x = 2.0 * std::numbers::pi * double(n) / double(length - 1);
        const double window
            = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowed[n] = window * sound[n];
    }
    const auto magnitude = [&](double hz) {
        // Evaluates the windowed spectrum at any frequency, not only at bin centres, by rotating a
        // unit phasor one step per sample.
        const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
        std::complex<double> phasor = 1.0;
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < length; ++n) {
            sum += windowed[n] * phasor;
            phasor *= turn;
        }
        return std::abs(sum);
    };
    // Searches one semitone either side; nearHz 440 gives about 415.3 to 466.2 Hz.
    double low = nearHz * std::exp2(-1.0 / 12.0);
    double high = nearHz * std::exp2(1.0 / 12.0);
    // Coarse steps first, then a golden-section search of the peak's lobe.
    double best = low;
    double bestMagnitude = 0.0;
    for (double hz = low; hz <= high; hz += 1.0) {
        if (const double m = magnitude(hz); m > bestMagnitude) {
            best = hz;
            bestMagnitude = m;
        }
    }
    // Golden-section search assumes a single peak within 1 Hz of the best coarse step, narrowing
    // until the interval is under 1e-4 Hz.
    low = best - 1.0;
    high = best + 1.0;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    while (high - low > 1e-4) {
        const double a = high - ratio * (high - low);
        const double b = low + ratio * (high - low);
        // A larger value at a means the peak lies left of b, so the part above b is dropped.
        if (magnitude(a) > magnitude(b))
            high = b;
        else
            low = a;
    }
    return 0.5 * (low + high);
}

std::vector<float> vocode(const vocoder::Settings& settings, const std::vector<float>& modulator,
    const std::vector<float>& carrier, std::size_t blockFrames, const std::vector<float>& carrierLevel)
{
    // A fresh engine per call, so results do not depend on earlier calls.
    vocoder::Engine engine(settings);
    std::vector<float> out;
    const std::size_t channels = settings.carrierChannels;
    for (std::size_t at = 0; at < modulator.size(); at += blockFrames) {
        const std::size_t frames = std::min(blockFrames, modulator.size() - at);
        // carrierLevel, when given, holds one value per frame and uses the same offset as the
        // modulator.
        const float* level = carrierLevel.empty() ? nullptr : carrierLevel.data() + at;
        const auto block
            = engine.process(modulator.data() + at, carrier.data() + at * channels, frames, level);
        out.insert(out.end(), block.begin(), block.end());
    }
    // Appends whatever the engine still holds after the last block.
    const auto rest = engine.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// One row per frame, one value per band: summed power over bins [firstBin, endBin).
std::vector<std::vector<double>> bandEnergies(
    const std::vector<float>& signal, int frameLength, const std::vector<vocoder::BandRange>& bands)
{
    std::vector<std::vector<double>> energies;
    forEachFramePower(signal, frameLength, [&](const std::vector<double>& power) {
        std::vector<double> perBand;
        for (const auto& band : bands)
            perBand.push_back(
                std::accumulate(power.begin() + band.firstBin, power.begin() + band.endBin, 0.0));
        energies.push_back(perBand);
    });
    return energies;
}

double energyShareBetween(const std::vector<float>& signal, double sampleRate, double lowHz, double highHz)
{
    constexpr int kFrameLength = 8192;
    double inside = 0.0;
    double total = 0.0;
    forEachFramePower(signal, kFrameLength, [&](const std::vector<double>& power) {
        for (std::size_t k = 0; k < power.size(); ++k) {
            // Bin spacing is sampleRate / 8192, about 5.86 Hz at 48000 Hz.
            const double hz = k * sampleRate / kFrameLength;
            // Total counts every bin, including DC and bins outside the range.
            total += power[k];
            if (hz >= lowHz && hz < highHz)
                inside += power[k];
        }
    });
    return total > 0.0 ? inside / total : 0.0;
}

// Returns octaves; a result of about 9.78 corresponds to 880 Hz.
double meanLog2Frequency(const std::vector<float>& signal, double sampleRate, double lowHz, double highHz)
{
    constexpr int kFrameLength = 8192;
    double weighted = 0.0;
    double total = 0.0;
    forEachFramePower(signal, kFrameLength, [&](const std::vector<double>& power) {
        // Starting at bin 1 skips DC, where log2 would be minus infinity.
        for (std::size_t k = 1; k < power.size(); ++k) {
            const double hz = k * sampleRate / kFrameLength;
            if (hz < lowHz || hz >= highHz)
                continue;
            weighted += power[k] * std::log2(hz);
            total += power[k];
        }
    });
    return total > 0.0 ? weighted / total : 0.0;
}

// Pearson correlation over a's length, so b needs at least as many values; a constant input
// returns 0.
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const double n = static_cast<double>(a.size());
    const double meanA = std::accumulate(a.begin(), a.end(), 0.0) / n;
    const double meanB = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

} // namespace testsignals
