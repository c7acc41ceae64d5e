#include "engine/internal/formantshift.h"

#include <cmath>

namespace vocoder {

namespace {

float topOctaveAverage(const float* powers, int bins)
{
    const int from = bins / 2;
    double sum = 0.0;
    for (int k = from; k < bins; ++k)
        sum += powers[k];
    return float(sum / (bins - from));
}

} // namespace

FormantShift::FormantShift(int chunkLength)
    : chunkLength_(chunkLength)
    , shiftedBinPowers_(std::size_t(chunkLength / 2 + 1))
{ }

// The voice's envelope moved up by a ratio r: each bin takes the power the
// voice has at 1 / r of its frequency, divided by r so that the whole keeps
// its power; the bands are summed again from those. Moved down, the top
// bins take the voice from beyond Nyquist, which the frame does not hold:
// not silence, but unknown. They take the voice's average over its top
// octave, as if its spectrum went on at that level, so that the highs still
// come through (and the sibilance fill still finds the hiss it misses).
void FormantShift::shift(double semitones, const std::vector<float>& binPowers,
    const std::vector<BandRange>& bands, float* bandPowers)
{
    // As the transform counts them: written so, the compiler knows that
    // bins - 1 cannot overflow, which keeps the loop over bins short.
    const int bins = chunkLength_ / 2 + 1;
    const double ratio = std::exp2(semitones / 12.0);
    const float keepTotal = float(1.0 / ratio);
    const float* powers = binPowers.data();
    const float beyond = ratio < 1.0 ? topOctaveAverage(powers, bins) : 0.0f;
    for (int k = 0; k < bins; ++k) {
        const double from = k / ratio;
        const int below = static_cast<int>(from);
        float power = beyond;
        if (below + 1 < bins) {
            const float t = float(from - below);
            power = powers[below] + t * (powers[below + 1] - powers[below]);
        } else if (below == bins - 1) {
            const float t = float(from - below);
            power = powers[below] + t * (beyond - powers[below]);
        }
        shiftedBinPowers_[k] = power * keepTotal;
    }
    for (std::size_t b = 0; b < bands.size(); ++b) {
        float sum = 0.0f;
        for (int k = bands[b].firstBin; k < bands[b].endBin; ++k)
            sum += shiftedBinPowers_[k];
        bandPowers[b] = sum;
    }
}

} // namespace vocoder
