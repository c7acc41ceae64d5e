#include "engine/internal/bandlayout.h"

#include "engine/vocoderengine.h"

#include <algorithm>
#include <cmath>

namespace vocoder {

namespace {

// Edges first + 1 .. first + count - 1 of bands spread evenly on a log scale
// from lowHz to highHz, each band at least one bin wide.
void spreadEdges(std::vector<int>& edges, int first, int count, double lowHz, double highHz, double binHz)
{
    const int bandCount = int(edges.size()) - 1;
    const int bins = edges[bandCount];
    for (int i = 1; i < count; ++i) {
        const int b = first + i;
        const double hz = lowHz * std::pow(highHz / lowHz, double(i) / count);
        const int bin = static_cast<int>(std::lround(hz / binHz));
        edges[b] = std::clamp(bin, edges[b - 1] + 1, bins - (bandCount - b));
    }
}

// The highest edge from which the last band still reaches up to Nyquist no
// narrower, on a log scale, than each of the others: there the bands below
// it and the last band together are spread evenly from the lowest edge to
// Nyquist, so the two ways of laying them out meet.
double evenTopHz(double lowestHz, double nyquist, int bandCount)
{
    return lowestHz * std::pow(nyquist / lowestHz, double(bandCount - 1) / bandCount);
}

// All bands but the last spread from the lowest edge to the highest, and the
// last from there to Nyquist; or, from the highest edge at which those are
// even on (evenTopHz) upwards, all spread evenly up to Nyquist. An edge that
// glides past that point, or past Nyquist, moves the bands only as far as it
// moves itself.
void layBands(std::vector<int>& edges, std::vector<BandRange>& bands, int chunkLength, double sampleRate,
    double lowestHz, double highestHz)
{
    const int bandCount = int(bands.size());
    const int bins = chunkLength / 2 + 1;
    const double nyquist = sampleRate / 2.0;
    const double binHz = sampleRate / chunkLength;
    const double lowest = std::min(lowestHz, highestLowestBandHz(sampleRate));

    edges[0] = 0;
    edges[bandCount] = bins;
    if (bandCount > 1 && highestHz < evenTopHz(lowest, nyquist, bandCount)) {
        spreadEdges(edges, 0, bandCount - 1, lowest, highestHz, binHz);
        const int topBin = static_cast<int>(std::lround(highestHz / binHz));
        edges[bandCount - 1] = std::clamp(topBin, edges[bandCount - 2] + 1, bins - 1);
    } else {
        spreadEdges(edges, 0, bandCount, lowest, nyquist, binHz);
    }
    for (int b = 0; b < bandCount; ++b)
        bands[b] = { edges[b], edges[b + 1] };
}

} // namespace

double highestLowestBandHz(double sampleRate)
{
    return sampleRate / 2.0 / std::exp2(1.0 / 12.0);
}

Bands::Bands(int bandCount)
    : edges_(std::size_t(bandCount) + 1)
    , ranges_(std::size_t(bandCount))
    , widths_(std::size_t(bandCount))
{ }

// In place: the edges and bands are sized already, so that a new band range
// allocates nothing.
void Bands::lay(int chunkLength, double sampleRate, double lowestHz, double highestHz)
{
    layBands(edges_, ranges_, chunkLength, sampleRate, lowestHz, highestHz);
    for (std::size_t b = 0; b < ranges_.size(); ++b)
        widths_[b] = float(ranges_[b].endBin - ranges_[b].firstBin);
}

std::vector<BandRange> bandLayout(
    int chunkLength, int bandCount, double sampleRate, double lowestHz, double highestHz)
{
    Bands bands(bandCount);
    bands.lay(chunkLength, sampleRate, lowestHz, highestHz);
    return bands.ranges();
}

} // namespace vocoder
