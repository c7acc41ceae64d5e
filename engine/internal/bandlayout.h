#pragma once

#include "engine/controls.h"

#include <vector>

namespace vocoder {

// Band layout. Speech carries its words, and most of its spectral envelope,
// between these two frequencies: by default all bands but the last have
// their edges spaced evenly on a logarithmic scale from kLowestBandEdgeHz to
// kSpeechBandsTopHz, and the last band reaches from there to Nyquist. The
// lowest band also takes everything below kLowestBandEdgeHz.
inline constexpr double kLowestBandEdgeHz = controls::kLowestBand.byDefault;
inline constexpr double kSpeechBandsTopHz = controls::kHighestBand.byDefault;

// The FFT bins firstBin <= k < endBin of one band.
struct BandRange {
    int firstBin = 0;
    int endBin = 0;
};

// The bands, lowest first: contiguous, each at least one bin wide, together
// covering bins 0 to chunkLength / 2 (DC to Nyquist).
// The band edges are spread on a log scale from lowestHz (the lowest band
// also takes everything below it) to highestHz, as above, and the last band
// reaches from there to Nyquist. Where that would make the last band
// narrower on a log scale than the others (highestHz near Nyquist, or above
// it), all bands are spread evenly from lowestHz to Nyquist instead; the two
// layouts meet where the last band is as wide as the others, so that an edge
// gliding across that point moves every band smoothly. A lowestHz above
// highestLowestBandHz() (vocoderengine.h) is taken as that.
std::vector<BandRange> bandLayout(int chunkLength, int bandCount, double sampleRate,
    double lowestHz = kLowestBandEdgeHz, double highestHz = kSpeechBandsTopHz);

// The engine's bands, laid out again in place when the band range moves:
// sized for their count when made, so that a new layout allocates nothing.
class Bands {
public:
    explicit Bands(int bandCount);

    // As bandLayout() lays them.
    void lay(int chunkLength, double sampleRate, double lowestHz, double highestHz);

    const std::vector<BandRange>& ranges() const { return ranges_; }
    // Each band's width in bins, as a float for the per-band gain loops.
    const std::vector<float>& widths() const { return widths_; }

private:
    std::vector<int> edges_; // one more than the bands
    std::vector<BandRange> ranges_;
    std::vector<float> widths_;
};

} // namespace vocoder
