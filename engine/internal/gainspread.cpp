#include "engine/internal/gainspread.h"

#include "engine/internal/fastmath.h"
#include "engine/internal/vectorloop.h"

#include <algorithm>
#include <cmath>

namespace vocoder {

GainSpread::GainSpread(int bandCount, int chunkLength)
    : places(std::size_t(chunkLength / 2 + 1), 0.0)
    , upperShares(std::size_t(chunkLength / 2 + 1), 0.0f)
    , centres(std::size_t(bandCount), 0.0)
{
    spans.reserve(std::size_t(bandCount) + 1);
}

double turnSteepness(double sharpness)
{
    return sharpness <= 0.5 ? 1.0 : 1.0 + (sharpness - 0.5) * 14.0;
}

void shareGains(GainSpread& spread, double steepness)
{
    for (const GainSpan& span : spread.spans) {
        for (int k = span.firstBin; k < span.endBin; ++k) {
            const double t = spread.places[k];
            const double place = steepness == 1.0 ? t : std::clamp(0.5 + (t - 0.5) * steepness, 0.0, 1.0);
            spread.upperShares[k] = span.upperBand == span.lowerBand ? 0.0f : float(smoothShare(place));
        }
    }
}

void layGainSpread(GainSpread& spread, const std::vector<BandRange>& bands, int chunkLength,
    double sampleRate, double steepness)
{
    const int bins = chunkLength / 2 + 1;
    const double binHz = sampleRate / chunkLength;
    const auto position = [&](double hz) { return std::log(std::max(hz, binHz / 2)); };
    const int count = int(bands.size());
    std::vector<double>& centres = spread.centres;
    for (int b = 0; b < count; ++b) {
        const double low = (bands[b].firstBin - 0.5) * binHz;
        const double high = std::min(sampleRate / 2, (bands[b].endBin - 0.5) * binHz);
        centres[b] = (position(low) + position(high)) / 2;
    }

    spread.spans.clear();
    int k = 0;
    const auto addSpan = [&](int lower, int upper, double until) {
        const int first = k;
        for (; k < bins && position(k * binHz) < until; ++k)
            spread.places[k] = upper == lower
                ? 0.0
                : (position(k * binHz) - centres[lower]) / (centres[upper] - centres[lower]);
        if (k > first)
            spread.spans.push_back({ lower, upper, first, k });
    };
    addSpan(0, 0, centres[0]);
    for (int b = 0; b + 1 < count; ++b)
        addSpan(b, b + 1, centres[b + 1]);
    spread.topSpanFirstBin = k;
    addSpan(count - 1, count - 1, HUGE_VAL);
    shareGains(spread, steepness);
}

// An empty carrier band is raised no further than to its floor; a gain below
// one is never capped, so equal sounds always give gains of exactly one. A
// silent modulator band (where 0 / 0 may stand in the unused branch) gets
// kSilentLog2Gain.
VOCODER_VECTOR_LOOP void bandLog2Gains(const float* modulatorPowers, const float* carrierPowers,
    const float* widths, int count, float perChannel, float emptyBinPower, float* log2Gains)
{
#pragma omp simd
    for (int b = 0; b < count; ++b) {
        const float modulatorPower = modulatorPowers[b];
        const float floorPower = std::min(emptyBinPower * widths[b], modulatorPower);
        const float carrierPower = std::max(carrierPowers[b] * perChannel, floorPower);
        const float log2Gain = 0.5f * log2Approx(modulatorPower / carrierPower);
        log2Gains[b] = modulatorPower > 0.0f ? log2Gain : kSilentLog2Gain;
    }
}

// Span by span, each bin's log gain, so that no bin needs to look up its bands;
// then the gains in one vector pass. Above the last centre there is one gain
// for all bins, worked out once.
VOCODER_VECTOR_LOOP void spreadGains(
    const GainSpread& spread, const float* log2Gains, int bins, float* binGains)
{
    const float* shares = spread.upperShares.data();
    for (const GainSpan& span : spread.spans) {
        if (span.firstBin >= spread.topSpanFirstBin)
            break;
        const float base = log2Gains[span.lowerBand];
        const float rise = log2Gains[span.upperBand] - base;
        // At short chunks most low bands are one bin wide, and so are the
        // spans between their centres: no loop to set up for those.
        if (span.endBin - span.firstBin == 1) {
            binGains[span.firstBin] = base + shares[span.firstBin] * rise;
            continue;
        }
#pragma omp simd
        for (int k = span.firstBin; k < span.endBin; ++k)
            binGains[k] = base + shares[k] * rise;
    }
#pragma omp simd
    for (int k = 0; k < spread.topSpanFirstBin; ++k)
        binGains[k] = exp2Approx(binGains[k]);
    std::fill(binGains + spread.topSpanFirstBin, binGains + bins,
        exp2Approx(log2Gains[spread.spans.back().lowerBand]));
}

} // namespace vocoder
