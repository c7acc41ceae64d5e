#include "engine/peaklimiter.h"

#include "engine/internal/vectorloop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vocoder {

namespace {

// Long enough for the gain to fall without an audible click (a raised cosine
// over 1 ms spreads it over no more than the lowest kilohertz), short enough
// not to duck the sound ahead of a peak, and to add little to the live
// stream's latency.
constexpr double kLookaheadSeconds = 0.001;
constexpr double kReleaseSeconds = 0.08;

// Peaks are brought a little below the ceiling, so that the rounding of the
// gain (to about 1e-7) cannot lift them over it again.
constexpr float kAimedPeak = kOutputCeiling - 1e-6f;

// A reduction this small (-120 dB) is let go, so that the output becomes the
// input again exactly.
constexpr float kNegligibleReduction = 1e-6f;

// The gain falls along a raised cosine towards a peak: k frames ahead of it,
// this share of the way from the peak's gain back to one is kept.
std::vector<float> keptCurve(double sampleRate)
{
    const int lookahead = std::max(1, static_cast<int>(std::lround(kLookaheadSeconds * sampleRate)));
    std::vector<float> curve(lookahead + 1);
    for (int k = 0; k <= lookahead; ++k)
        curve[k] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * k / (lookahead + 1)));
    return curve;
}

} // namespace

PeakLimiter::PeakLimiter(double sampleRate, std::size_t mostFrames)
    : kept_(keptCurve(sampleRate))
    , release_(static_cast<float>(std::exp(-1.0 / (kReleaseSeconds * sampleRate))))
{
    needed_.reserve(mostFrames + lookahead());
    gains_.reserve(mostFrames);
}

// The quick answer for the usual case: nothing to release and no sample in
// reach above the ceiling. Defined before its first use, since clang makes
// several versions of a function only then.
VOCODER_VECTOR_LOOP bool PeakLimiter::mayChange(std::span<float* const> channels, std::size_t count) const
{
    if (reduction_ > 0.0f)
        return true;
    const std::size_t end = count + lookahead();
    int over = 0;
    for (const float* samples : channels) {
#pragma omp simd reduction(| : over)
        for (std::size_t i = 0; i < end; ++i)
            over |= std::abs(samples[i]) > kOutputCeiling;
    }
    return over != 0;
}

void PeakLimiter::apply(std::span<float* const> channels, std::size_t count)
{
    if (!mayChange(channels, count))
        return;
    findNeededGains(channels, count);
    planGains(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float kept = reduction_ * release_;
        reduction_ = kept < kNegligibleReduction ? 0.0f : kept;
        float gain = 1.0f - reduction_;
        if (gains_[i] < gain) {
            gain = gains_[i];
            reduction_ = 1.0f - gain;
        }
        if (reduction_ == 0.0f)
            continue;
        for (float* samples : channels)
            samples[i] *= gain;
    }
}

void PeakLimiter::findNeededGains(std::span<float* const> channels, std::size_t count)
{
    const std::size_t end = count + lookahead();
    needed_.assign(end, 1.0f);
    for (std::size_t i = 0; i < end; ++i) {
        float peak = 0.0f;
        for (const float* samples : channels)
            peak = std::max(peak, std::abs(samples[i]));
        if (peak > kOutputCeiling)
            needed_[i] = kAimedPeak / peak;
    }
}

// Each frame needs the lowest of the gains that the peaks ahead of it, within
// the look-ahead, ask of it along their curves.
void PeakLimiter::planGains(std::size_t count)
{
    gains_.assign(count, 1.0f);
    const std::size_t reach = lookahead();
    for (std::size_t peak = 0; peak < needed_.size(); ++peak) {
        const float needed = needed_[peak];
        if (needed == 1.0f)
            continue;
        const std::size_t first = peak > reach ? peak - reach : 0;
        const std::size_t end = std::min(count, peak + 1);
        for (std::size_t i = first; i < end; ++i)
            gains_[i] = std::min(gains_[i], needed + kept_[peak - i] * (1.0f - needed));
    }
}

} // namespace vocoder
