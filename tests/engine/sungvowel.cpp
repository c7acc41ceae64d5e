#include "tests/engine/sungvowel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace testsignals {

namespace {

struct Formant {
    double hz;
    double bandwidthHz;
};

constexpr Formant kAh[] = { { 730, 80 }, { 1090, 90 }, { 2440, 120 }, { 3400, 150 } };
constexpr Formant kEe[] = { { 270, 60 }, { 2290, 100 }, { 3010, 120 }, { 3400, 150 } };
constexpr Formant kOo[] = { { 300, 60 }, { 870, 80 }, { 2240, 120 }, { 3400, 150 } };

const Formant (&formantsOf(Vowel vowel))[4]
{
    switch (vowel) {
    case Vowel::Ee:
        return kEe;
    case Vowel::Oo:
        return kOo;
    case Vowel::Ah:
        break;
    }
    return kAh;
}
// Voices carry little above this; it also keeps harmonics clear of Nyquist.
constexpr double kHighestHarmonicHz = 5000.0;
// The harmonics' amplitudes are worked out anew this often, in samples: the
// fundamental moves little in between.
constexpr std::size_t kEnvelopeEvery = 32;

// A two-pole resonator's gain at `hz`, 1 at 0 Hz, as in a cascade formant
// synthesiser.
double resonatorGain(const Formant& formant, double hz, double sampleRate)
{
    const double radius = std::exp(-std::numbers::pi * formant.bandwidthHz / sampleRate);
    const double centre = 2.0 * std::numbers::pi * formant.hz / sampleRate;
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / sampleRate);
    const std::complex<double> a1 = -2.0 * radius * std::cos(centre);
    const double a2 = radius * radius;
    return std::abs(1.0 + a1 + a2) / std::abs(1.0 + a1 * z + a2 * z * z);
}

// A glottal source falls off at about 12 dB an octave; the lips' radiation
// lifts it by 6.
double harmonicAmplitude(int harmonic, double f0, double sampleRate, const VowelVoice& voice)
{
    double amplitude = 1.0 / harmonic;
    for (const Formant& formant : formantsOf(voice.vowel))
        amplitude *= resonatorGain(formant, harmonic * f0, sampleRate);
    return harmonic == 1 ? amplitude * voice.fundamentalGain : amplitude;
}

} // namespace

std::vector<float> sungVowel(const std::vector<double>& hz, double sampleRate, const VowelVoice& voice)
{
    std::vector<double> samples(hz.size());
    std::vector<double> amplitudes;
    double phase = 0.0; // of the fundamental, in cycles
    for (std::size_t i = 0; i < hz.size(); ++i) {
        const double f0 = hz[i];
        if (i % kEnvelopeEvery == 0) {
            const int harmonics = int(std::min(kHighestHarmonicHz, 0.45 * sampleRate) / f0);
            amplitudes.resize(std::max(harmonics, 1));
            for (int k = 1; k <= int(amplitudes.size()); ++k)
                amplitudes[k - 1] = harmonicAmplitude(k, f0, sampleRate, voice);
        }
        double sum = 0.0;
        for (std::size_t k = 0; k < amplitudes.size(); ++k)
            sum += amplitudes[k] * std::cos(2.0 * std::numbers::pi * double(k + 1) * phase);
        samples[i] = sum;
        phase += f0 / sampleRate;
        phase -= std::floor(phase);
    }
    double peak = 0.0;
    for (double s : samples)
        peak = std::max(peak, std::abs(s));
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = peak > 0.0 ? float(voice.amplitude * samples[i] / peak) : 0.0f;
    return out;
}

std::vector<float> steadyVowel(double hz, double sampleRate, std::size_t frames, const VowelVoice& voice)
{
    return sungVowel(std::vector<double>(frames, hz), sampleRate, voice);
}

} // namespace testsignals
