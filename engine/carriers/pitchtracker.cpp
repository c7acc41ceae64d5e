#include "engine/carriers/pitchtracker.h"

#include "engine/internal/realfft.h"
#include "engine/vocoderengine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

// Written here rather than taken from Debian's aubio: its FFT YIN does the
// same sums, but the library brings libavcodec and its kin into the plugin
// for nothing, wants the stream cut into blocks of its own hop, and plans its
// transforms outside the engine's RealFft, which alone makes planning safe
// beside the host's other FFTW users; and the decisions a voice needs
// (voicing by level and aperiodicity, the first dip and a weak fundamental
// against octave errors, a little continuity) would still be ours to write
// around it. The correlation through RealFft is a few lines.

namespace vocoder::carriers {

namespace {

// Above this the voice is averaged down to at most this rate: a voice's
// fundamental and the harmonics the detector reads lie far below, and the
// window, and with it the work, grows with the rate.
constexpr double kHighestAnalysisRate = 96000.0;
// A new estimate every 5 ms follows vibrato and quick steps.
constexpr double kHopSeconds = 0.005;
// The first dip of the normalised difference under this is the period:
// taking the first, not the deepest, keeps a dip at two periods (an octave
// down) from winning.
constexpr double kDipThreshold = 0.15;
// A dip deeper than this is periodic sound; above it (noise, a whisper, the
// hiss of a consonant), unvoiced.
constexpr double kVoicedAperiodicity = 0.3;
// Quieter than -55 dBFS RMS is no voice worth following.
constexpr double kSilentRms = 0.0017783;
// While voiced, a dip near the last period is kept rather than a deeper one
// at a longer lag (two periods: an octave down), unless it is much
// shallower. Only toward longer lags: a sound that really rises an octave is
// periodic at its old period too, and would be held there.
constexpr double kContinuityRatio = 1.12; // two semitones either way
constexpr double kContinuityMargin = 0.1;
// A voice whose fundamental is weak beside its second or third harmonic (an
// "ee" whose first formant sits on the second) repeats nearly at a half or a
// third of its period, and its first dip is there, an octave or a twelfth
// too high. Its true period then dips far deeper: deeper than this share of
// the first dip is taken for the period. A periodic sound with noise dips
// about as deep at twice its period as at once, and with vibrato less deep,
// so neither is moved. Depths are the parabolas' vertices, not the values at
// whole lags, and a dip shallower than kCleanDip is left alone: a bright
// sound of a short period dips sharply, and its whole-lag values are off the
// true depth by up to about 0.01, whichever multiple comes nearest a whole
// lag looking the deepest.
constexpr double kDeeperMultipleShare = 0.2;
constexpr double kCleanDip = 0.02;

std::size_t decimationFor(double sampleRate)
{
    return sampleRate > kHighestAnalysisRate ? std::size_t(std::ceil(sampleRate / kHighestAnalysisRate)) : 1;
}

int powerOfTwoAtLeast(std::size_t n)
{
    int size = 1;
    while (std::size_t(size) < n)
        size *= 2;
    return size;
}

bool isLocalMinimum(const std::vector<double>& curve, std::size_t at)
{
    return at > 0 && at + 1 < curve.size() && curve[at] < curve[at - 1] && curve[at] < curve[at + 1];
}

// The vertex of the parabola through a local minimum and its neighbours: the
// lag, from `at`, and the value there.
struct Vertex {
    double shift;
    double value;
};

Vertex vertexAt(const std::vector<double>& curve, std::size_t at)
{
    const double before = curve[at - 1];
    const double here = curve[at];
    const double after = curve[at + 1];
    const double curvature = before - 2.0 * here + after;
    if (curvature <= 0.0)
        return { 0.0, here };
    const double shift = std::clamp(0.5 * (before - after) / curvature, -1.0, 1.0);
    return { shift, here - 0.25 * (before - after) * shift };
}

} // namespace

struct PitchTracker::State {
    State(double sampleRate, double lowestHz, double highestHz);

    // Sizes, in samples at the analysis rate.
    std::size_t decimation;
    double rate;
    std::size_t hop;
    std::size_t minLag;
    std::size_t maxLag;
    std::size_t window; // the newest samples, compared with those before them
    std::size_t span; // window + maxLag: all the history the difference reads

    // The voice at the analysis rate, newest at writeAt - 1.
    std::vector<float> history;
    std::size_t writeAt = 0;
    double decimationSum = 0.0;
    std::size_t decimationCount = 0;
    std::size_t untilAnalysis;

    RealFft fft;
    FftwBuffer<float> newestFirst;
    FftwBuffer<float> reference;
    FftwBuffer<std::complex<float>> spectrum;
    FftwBuffer<std::complex<float>> referenceSpectrum;
    FftwBuffer<float> correlation;
    std::vector<double> energyBefore; // energyBefore[k]: the sum of squares of newestFirst[0..k)
    std::vector<double> difference;
    std::vector<double> normalised;

    bool voiced = false;
    double hz = 0.0;
    double period = 0.0; // of the last voiced estimate, in analysis samples

    void take(float sample);
    void analyse();
    void unwrapHistory();
    void differenceFunction();
    void normaliseDifference();
    std::size_t firstDip() const;
    std::size_t deepestDip() const;
    std::size_t dipNear(double lag) const;
    std::size_t deeperMultiple(std::size_t dip) const;
    std::size_t keptNearLastPeriod(std::size_t dip) const;
    std::size_t chosenDip() const;
    double refined(std::size_t lag) const;
};

PitchTracker::State::State(double sampleRate, double lowestHz, double highestHz)
    : decimation(decimationFor(sampleRate))
    , rate(sampleRate / double(decimation))
    , hop(std::max<std::size_t>(1, std::size_t(std::lround(rate * kHopSeconds))))
    , minLag(std::max<std::size_t>(2, std::size_t(std::floor(rate / std::min(highestHz, rate / 4.0)))))
    , maxLag(std::max(minLag + 2, std::size_t(std::ceil(rate / lowestHz)) + 1))
    , window(maxLag)
    , span(window + maxLag)
    , history(span, 0.0f)
    , untilAnalysis(hop)
    , fft(powerOfTwoAtLeast(span))
    , newestFirst(allocateSignal(fft.size()))
    , reference(allocateSignal(fft.size()))
    , spectrum(allocateSpectrum(fft.binCount()))
    , referenceSpectrum(allocateSpectrum(fft.binCount()))
    , correlation(allocateSignal(fft.size()))
    , energyBefore(span + 1, 0.0)
    , difference(maxLag + 1, 0.0)
    , normalised(maxLag + 1, 1.0)
{ }

void PitchTracker::State::take(float sample)
{
    // A NaN or infinity would spread through the whole transform and stay in
    // the history for a window's length, and squares of samples past the
    // engine's loudest input overflow floats: they count as silence, as they
    // do in the rest of the engine.
    decimationSum += std::abs(sample) <= kLoudestInput ? double(sample) : 0.0;
    if (++decimationCount < decimation)
        return;
    history[writeAt] = float(decimationSum / double(decimation));
    writeAt = writeAt + 1 == span ? 0 : writeAt + 1;
    decimationSum = 0.0;
    decimationCount = 0;
    if (--untilAnalysis == 0) {
        untilAnalysis = hop;
        analyse();
    }
}

// The history newest first, so that the window compared is the newest one
// and the estimate lags the voice as little as it can.
void PitchTracker::State::unwrapHistory()
{
    for (std::size_t k = 0; k < span; ++k) {
        const std::size_t at = (writeAt + span - 1 - k) % span;
        newestFirst[k] = history[at];
    }
    std::copy_n(newestFirst.get(), window, reference.get());
    energyBefore[0] = 0.0;
    for (std::size_t k = 0; k < span; ++k)
        energyBefore[k + 1] = energyBefore[k] + double(newestFirst[k]) * double(newestFirst[k]);
}

// d(lag) = sum over the window of (x[j] - x[j + lag])^2, which is the two
// energies less twice the correlation; the correlation for every lag at once
// from one product of transforms. The transform is at least as long as the
// span, so no lag wraps around.
void PitchTracker::State::differenceFunction()
{
    fft.forward(newestFirst.get(), spectrum.get());
    fft.forward(reference.get(), referenceSpectrum.get());
    for (int bin = 0; bin < fft.binCount(); ++bin)
        spectrum[bin] *= std::conj(referenceSpectrum[bin]);
    fft.inverse(spectrum.get(), correlation.get());
    const double scale = 1.0 / double(fft.size());
    const double windowEnergy = energyBefore[window];
    difference[0] = 0.0;
    for (std::size_t lag = 1; lag <= maxLag; ++lag) {
        const double lagEnergy = energyBefore[lag + window] - energyBefore[lag];
        const double value = windowEnergy + lagEnergy - 2.0 * scale * double(correlation[lag]);
        difference[lag] = std::max(0.0, value); // rounding may take it just below
    }
}

// d'(lag) = d(lag) / (the mean of d over lags 1 to lag): 1 for noise, near 0
// at the period of a periodic sound, and no longer near 0 at lag 0.
void PitchTracker::State::normaliseDifference()
{
    double sum = 0.0;
    normalised[0] = 1.0;
    for (std::size_t lag = 1; lag <= maxLag; ++lag) {
        sum += difference[lag];
        normalised[lag] = sum > 0.0 ? difference[lag] * double(lag) / sum : 1.0;
    }
}

// Lags are searched from minLag to maxLag - 1, so that a dip has a
// neighbour either side to interpolate with.
std::size_t PitchTracker::State::firstDip() const
{
    for (std::size_t lag = minLag; lag < maxLag; ++lag) {
        if (normalised[lag] < kDipThreshold) {
            while (lag + 1 < maxLag && normalised[lag + 1] < normalised[lag])
                ++lag;
            return lag;
        }
    }
    return 0;
}

std::size_t PitchTracker::State::deepestDip() const
{
    std::size_t deepest = minLag;
    for (std::size_t lag = minLag + 1; lag < maxLag; ++lag)
        if (normalised[lag] < normalised[deepest])
            deepest = lag;
    return deepest;
}

// The deepest point within two semitones of `lag`; 0 when that is out of
// range.
std::size_t PitchTracker::State::dipNear(double lag) const
{
    const auto from = std::max(minLag, std::size_t(std::floor(lag / kContinuityRatio)));
    const auto to = std::min(maxLag - 1, std::size_t(std::ceil(lag * kContinuityRatio)));
    std::size_t deepest = 0;
    for (std::size_t at = from; at <= to; ++at)
        if (deepest == 0 || normalised[at] < normalised[deepest])
            deepest = at;
    return deepest;
}

std::size_t PitchTracker::State::deeperMultiple(std::size_t dip) const
{
    if (!isLocalMinimum(normalised, dip))
        return dip;
    const double depth = vertexAt(normalised, dip).value;
    if (depth < kCleanDip)
        return dip;
    for (std::size_t times = 2; times <= 3; ++times) {
        if (times * dip >= maxLag)
            break;
        const std::size_t multiple = dipNear(double(times * dip));
        if (isLocalMinimum(normalised, multiple)
            && vertexAt(normalised, multiple).value < kDeeperMultipleShare * depth)
            return multiple;
    }
    return dip;
}

// The first dip under the threshold, else the deepest; near the last period
// rather than an octave down from it; then at the true period of a voice with
// a weak fundamental.
std::size_t PitchTracker::State::chosenDip() const
{
    std::size_t dip = firstDip();
    if (dip == 0)
        dip = deepestDip();
    return deeperMultiple(keptNearLastPeriod(dip));
}

std::size_t PitchTracker::State::keptNearLastPeriod(std::size_t dip) const
{
    if (!voiced || double(dip) < period * kContinuityRatio)
        return dip;
    const std::size_t near = dipNear(period);
    if (near != 0 && isLocalMinimum(normalised, near) && normalised[near] < kVoicedAperiodicity
        && normalised[near] < normalised[dip] + kContinuityMargin)
        return near;
    return dip;
}

// The dip's lag between samples: the vertex of the parabola through the raw
// difference at it and its neighbours (the raw one, as normalising bends the
// curve toward longer lags).
double PitchTracker::State::refined(std::size_t lag) const
{
    return double(lag) + vertexAt(difference, lag).shift;
}

void PitchTracker::State::analyse()
{
    unwrapHistory();
    const double rms = std::sqrt(energyBefore[window] / double(window));
    if (rms < kSilentRms) {
        voiced = false;
        return;
    }
    differenceFunction();
    normaliseDifference();
    const std::size_t dip = chosenDip();
    voiced = normalised[dip] < kVoicedAperiodicity;
    if (!voiced)
        return;
    period = refined(dip);
    hz = rate / period;
}

PitchTracker::PitchTracker(double sampleRate, double lowestHz, double highestHz)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        throw std::invalid_argument("the pitch tracker needs a positive sample rate");
    if (!(lowestHz > 0.0) || !(highestHz > lowestHz) || !std::isfinite(highestHz))
        throw std::invalid_argument("the pitch tracker needs 0 < lowest pitch < highest pitch");
    state_ = std::make_unique<State>(sampleRate, lowestHz, highestHz);
}

PitchTracker::~PitchTracker() = default;

void PitchTracker::push(const float* samples, std::size_t frames)
{
    if (!samples)
        return;
    for (std::size_t i = 0; i < frames; ++i)
        state_->take(samples[i]);
}

bool PitchTracker::voiced() const
{
    return state_->voiced;
}

double PitchTracker::hz() const
{
    return state_->hz;
}

// The middle of what the last estimate compared: the newest window and the
// period before it; and half a hop on average since that estimate.
std::size_t PitchTracker::latency() const
{
    const State& state = *state_;
    return std::size_t(
        std::lround((double(state.window + state.hop) + state.period) * state.decimation / 2.0));
}

} // namespace vocoder::carriers
