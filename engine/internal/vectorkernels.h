#pragma once

#include "engine/internal/bandlayout.h"

#include <complex>
#include <cstddef>
#include <vector>

// The per-sample and per-bin loops of a frame's work, each over whole buffers,
// so that they become vector code; the wide ones are built for AVX-512 and
// AVX2 as well (vectorloop.h).
namespace vocoder {

// product[i] = a[i] x b[i]
void multiply(const float* a, const float* b, float* product, int count);
// sum[i] += a[i] x b[i]
void multiplyAdd(const float* a, const float* b, float* sum, int count);

// Each bin's squared magnitude. The first spectrum sets the powers, further
// ones (more carrier channels) add to them.
void setBinPowers(const std::complex<float>* spectrum, int bins, float* binPowers);
void addBinPowers(const std::complex<float>* spectrum, int bins, float* binPowers);

// Each band's power: the sum of its bins' powers, for both sounds at once.
void sumBands(const float* modulatorBins, const float* carrierBins, const std::vector<BandRange>& bands,
    float* modulatorPowers, float* carrierPowers);

// Each bin scaled by its gain.
void applyBinGains(std::complex<float>* spectrum, const float* gains, int bins);

// The energy of samples[from, to) under a window (or two).
float weightedEnergy(const float* samples, const float* window, int from, int to);
float weightedEnergy(const float* samples, const float* window, const float* second, int from, int to);

// Channel `which` out of interleaved frames, and back. Only carriers of two or
// more channels are taken apart: a mono one is read where it lies (see
// FrameStream::append()).
void takeChannel(const float* interleaved, int channels, int which, std::size_t frames, float* samples);
void putChannel(const float* samples, int channels, int which, std::size_t frames, float* interleaved);

} // namespace vocoder
