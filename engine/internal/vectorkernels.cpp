#include "engine/internal/vectorkernels.h"

#include "engine/internal/vectorloop.h"

namespace vocoder {

// Loops over single bands are left to the baseline, as they are too short for
// wide vectors to pay.

VOCODER_VECTOR_LOOP void multiply(const float* a, const float* b, float* product, int count)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        product[i] = a[i] * b[i];
}

VOCODER_VECTOR_LOOP void multiplyAdd(const float* a, const float* b, float* sum, int count)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        sum[i] += a[i] * b[i];
}

// In one pass over all bins: per-band loops would be too short to become
// vector code.
VOCODER_VECTOR_LOOP void setBinPowers(const std::complex<float>* spectrum, int bins, float* binPowers)
{
    const float* values = reinterpret_cast<const float*>(spectrum);
#pragma omp simd
    for (int k = 0; k < bins; ++k)
        binPowers[k] = values[2 * k] * values[2 * k] + values[2 * k + 1] * values[2 * k + 1];
}

VOCODER_VECTOR_LOOP void addBinPowers(const std::complex<float>* spectrum, int bins, float* binPowers)
{
    const float* values = reinterpret_cast<const float*>(spectrum);
#pragma omp simd
    for (int k = 0; k < bins; ++k)
        binPowers[k] += values[2 * k] * values[2 * k] + values[2 * k + 1] * values[2 * k + 1];
}

// Both sounds' band powers in one pass over the bands: at short chunks the
// loop over bands costs as much as the sums, and most low bands are one bin
// wide.
void sumBands(const float* modulatorBins, const float* carrierBins, const std::vector<BandRange>& bands,
    float* modulatorPowers, float* carrierPowers)
{
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (bands[b].endBin - bands[b].firstBin == 1) {
            modulatorPowers[b] = modulatorBins[bands[b].firstBin];
            carrierPowers[b] = carrierBins[bands[b].firstBin];
            continue;
        }
        float modulator = 0.0f;
        float carrier = 0.0f;
        for (int k = bands[b].firstBin; k < bands[b].endBin; ++k) {
            modulator += modulatorBins[k];
            carrier += carrierBins[k];
        }
        modulatorPowers[b] = modulator;
        carrierPowers[b] = carrier;
    }
}

VOCODER_VECTOR_LOOP void applyBinGains(std::complex<float>* spectrum, const float* gains, int bins)
{
    float* values = reinterpret_cast<float*>(spectrum);
#pragma omp simd
    for (int k = 0; k < bins; ++k) {
        values[2 * k] *= gains[k];
        values[2 * k + 1] *= gains[k];
    }
}

VOCODER_VECTOR_LOOP float weightedEnergy(const float* samples, const float* window, int from, int to)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = from; i < to; ++i)
        sum += samples[i] * window[i] * samples[i] * window[i];
    return sum;
}

VOCODER_VECTOR_LOOP float weightedEnergy(
    const float* samples, const float* window, const float* second, int from, int to)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = from; i < to; ++i) {
        const float value = samples[i] * window[i] * second[i];
        sum += value * value;
    }
    return sum;
}

namespace {

// The common channel counts get loops with a fixed stride, which the
// compiler turns into vector code; the general loop is several times slower.
template <int Channels>
void takeChannelWithStride(const float* interleaved, int which, std::size_t frames, float* samples)
{
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = interleaved[i * Channels + which];
}

template <int Channels>
void putChannelWithStride(const float* samples, int which, std::size_t frames, float* interleaved)
{
    for (std::size_t i = 0; i < frames; ++i)
        interleaved[i * Channels + which] = samples[i];
}

} // namespace

void takeChannel(const float* interleaved, int channels, int which, std::size_t frames, float* samples)
{
    if (channels == 2)
        return takeChannelWithStride<2>(interleaved, which, frames, samples);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = interleaved[i * channels + which];
}

void putChannel(const float* samples, int channels, int which, std::size_t frames, float* interleaved)
{
    switch (channels) {
    case 1:
        return putChannelWithStride<1>(samples, which, frames, interleaved);
    case 2:
        return putChannelWithStride<2>(samples, which, frames, interleaved);
    default:
        for (std::size_t i = 0; i < frames; ++i)
            interleaved[i * channels + which] = samples[i];
    }
}

} // namespace vocoder
