#pragma once

#include "engine/internal/bandlayout.h"

#include <vector>

// From band gains to bin gains: each band's gain is worked out in log2, and
// each bin's gain interpolated between those of the bands around it, on a
// log-frequency axis, so that the gain follows the voice's envelope smoothly
// instead of in steps at the band edges.
namespace vocoder {

// The log2 gain of a band whose modulator is digitally silent: low enough that
// its bins, and most of the way to the neighbouring bands' centres, get a gain
// of exactly zero.
inline constexpr float kSilentLog2Gain = -1000.0f;

// Between neighbouring band centres, each bin's log gain is that of the lower
// band plus its share of the way to the upper one. Bins below the first
// centre, or above the last, are in a span whose two bands are the same.
struct GainSpan {
    int lowerBand = 0;
    int upperBand = 0;
    int firstBin = 0;
    int endBin = 0;
};

struct GainSpread {
    // Sized for bandCount bands of a chunkLength transform (spans with room
    // for one more than the bands), so that laying it out again for a new
    // band range allocates nothing.
    GainSpread(int bandCount, int chunkLength);

    std::vector<GainSpan> spans; // contiguous, lowest first
    std::vector<double> places; // per bin: its place (0 to 1) between its span's two centres
    std::vector<float> upperShares; // per bin
    std::vector<double> centres; // per band, log Hz
    // Bins from here on, above the last band centre, all take the last band's
    // gain.
    int topSpanFirstBin = 0;
};

// The upper band's share of a bin's log gain, from its place t (0 to 1) between
// the two centres: a smoothstep rather than a straight line, so that the gain
// stays near each band's own value around its centre and turns between
// bands, which follows the voice's envelope more closely than a constant
// slope does.
inline double smoothShare(double t)
{
    return t * t * (3.0 - 2.0 * t);
}

// Above one half, sharper bands keep their own gain further towards their
// edges: at 1 the turn between two bands takes an eighth of the way between
// their centres.
double turnSteepness(double sharpness);

// Steeper turns keep each band's own gain further towards its edges: at
// steepness s the turn takes the middle 1/s of the way between centres.
void shareGains(GainSpread& spread, double steepness);

// Band centres sit midway between their edges on a log-frequency axis (DC
// counted as half a bin); bins below the first centre or above the last take
// that band's gain as it is. Made in place, in the buffers the spread was
// sized with.
void layGainSpread(GainSpread& spread, const std::vector<BandRange>& bands, int chunkLength,
    double sampleRate, double steepness);

// Each band's log2 gain: the square root of the modulator's band power over
// the carrier's (averaged over its channels by perChannel), the carrier's
// raised to at least emptyBinPower per bin of the band, but never above the
// modulator's.
void bandLog2Gains(const float* modulatorPowers, const float* carrierPowers, const float* widths, int count,
    float perChannel, float emptyBinPower, float* log2Gains);

// Every bin's gain (no longer in log2) from the bands' log2 gains.
void spreadGains(const GainSpread& spread, const float* log2Gains, int bins, float* binGains);

} // namespace vocoder
