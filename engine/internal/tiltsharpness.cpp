/*
 * Shapes each band's log2 gain in place: tilt adds a straight line in dB per octave around 1 kHz
 * to every non-silent band, then, with sharpness below one half, each band is blended with its
 * neighbours' mean.
 */
#include "engine/internal/tiltsharpness.h"

#include "engine/internal/gainspread.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vocoder {

namespace {

// Bands quieter than this (-120 dB) count as that quiet when softened into
// their neighbours, so that a silent band does not silence them.
constexpr float kQuietestSoftenedLog2Gain = -20.0f;

} // namespace

double tiltLog2Gain(double tiltDbPerOctave, double centre)
{
    const double log2PerOctave = tiltDbPerOctave / 20.0 * std::log2(10.0);
    // Centres are natural-log Hz, so dividing by ln 2 gives octaves from 1 kHz: at 6 dB per
    // octave, a 2 kHz band gains about one in log2.
    return log2PerOctave * (centre - std::log(1000.0)) / std::numbers::ln2;
}

void tiltAndSoften(std::vector<float>& log2Gains, const std::vector<double>& centres, double tiltDbPerOctave,
    double sharpness)
{
    const std::size_t count = log2Gains.size();
    if (tiltDbPerOctave != 0.0) {
        for (std::size_t b = 0; b < count; ++b)
            if (log2Gains[b] != kSilentLog2Gain)
                log2Gains[b] += float(tiltLog2Gain(tiltDbPerOctave, centres[b]));
    }
    // A lone band has no neighbours to soften into.
    if (sharpness >= 0.5 || count < 2)
        return;
    const float toNeighbours = float(0.5 - sharpness);
    float before = std::max(log2Gains[0], kQuietestSoftenedLog2Gain);
    for (std::size_t b = 0; b < count; ++b) {
        const float own = std::max(log2Gains[b], kQuietestSoftenedLog2Gain);
        const float after = b + 1 < count ? std::max(log2Gains[b + 1], kQuietestSoftenedLog2Gain) : own;
        const float softened = (1.0f - toNeighbours) * own + toNeighbours * 0.5f * (before + after);
        // Neighbours are read unsoftened, since `before` keeps the old value; the first and last
        // bands stand in for their missing neighbour.
        before = own;
        if (log2Gains[b] != kSilentLog2Gain)
            log2Gains[b] = softened;
    }
}

} // namespace vocoder
