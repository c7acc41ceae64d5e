#include "engine/internal/wavetables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vocoder {

namespace {

constexpr int kFractionBits = 32 - Wavetables::kSizeBits;
constexpr std::uint32_t kFractionMask = (1u << kFractionBits) - 1;
constexpr float kFractionScale = 1.0f / float(1u << kFractionBits);

// The saw with harmonics up to `harmonics`, summed into `sum` from those it
// already holds (up to `summed`).
void addHarmonics(std::vector<double>& sum, const std::vector<double>& sine, int summed, int harmonics)
{
    // A rising saw from -1 to 1 is -(2 / pi) sum sin(2 pi k t) / k over t in
    // [0, 1); shifted half a period (the odd harmonics' signs flip) so that
    // it crosses zero rising at phase 0. sin(2 pi k n / N) is
    // sine[(k n) mod N]: every harmonic from one sine, exactly.
    const std::uint64_t size = Wavetables::kSize;
    for (int k = summed + 1; k <= harmonics; ++k) {
        const double amplitude = (k % 2 == 1 ? 2.0 : -2.0) / (std::numbers::pi * double(k));
        for (std::uint64_t n = 0; n < size; ++n)
            sum[n] += amplitude * sine[(std::uint64_t(k) * n) % size];
    }
}

float readOne(const float* pairs, float share, std::uint32_t phase)
{
    const float* at = pairs + 2 * (phase >> kFractionBits);
    const float fraction = float(phase & kFractionMask) * kFractionScale;
    const float here = at[0] + share * at[1];
    const float next = at[2] + share * at[3];
    return here + fraction * (next - here);
}

} // namespace

const Wavetables& Wavetables::shared()
{
    static const Wavetables tables;
    return tables;
}

int Wavetables::harmonics(int band)
{
    const auto count = int(std::floor(std::exp2(double(band) / kBandsPerOctave) + 1e-9));
    return std::clamp(count, 1, kMaxHarmonics);
}

Wavetables::Wavetables()
{
    std::vector<double> sine(kSize);
    for (std::uint32_t n = 0; n < kSize; ++n)
        sine[n] = std::sin(2.0 * std::numbers::pi * double(n) / double(kSize));

    std::vector<double> above(kSize, 0.0); // band -1: silence
    std::vector<double> sum(kSize, 0.0);
    int summed = 0;
    for (int band = 0; band < kBandCount; ++band) {
        addHarmonics(sum, sine, summed, harmonics(band));
        summed = harmonics(band);
        std::vector<float>& pairs = pairs_[std::size_t(band)];
        pairs.resize(2 * (kSize + 1));
        for (std::uint32_t n = 0; n <= kSize; ++n) {
            pairs[2 * n] = float(above[n % kSize]);
            pairs[2 * n + 1] = float(sum[n % kSize] - above[n % kSize]);
        }
        above = sum;
    }
}

void Wavetables::add(int band, float brighterShare, std::uint32_t start, std::uint32_t increment, float gain,
    float* values, int frames) const
{
    const float* pairs = pairs_[std::size_t(band)].data();
    int n = 0;
#if defined(__SSE2__)
    // Four samples at a time: each one's four neighbouring values (both
    // tables at its point and the next) in one load, turned into four
    // vectors of one kind each.
    const __m128 share = _mm_set1_ps(brighterShare);
    const __m128 gains = _mm_set1_ps(gain);
    const __m128 scale = _mm_set1_ps(kFractionScale);
    const __m128i mask = _mm_set1_epi32(int(kFractionMask));
    const __m128i laneOffsets = _mm_set_epi32(int(3 * increment), int(2 * increment), int(increment), 0);
    for (; n + 4 <= frames; n += 4) {
        const std::uint32_t first = start + std::uint32_t(n) * increment;
        const __m128i phases = _mm_add_epi32(_mm_set1_epi32(int(first)), laneOffsets);
        alignas(16) std::uint32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(phases, kFractionBits));
        __m128 here = _mm_loadu_ps(pairs + 2 * index[0]);
        __m128 hereDifference = _mm_loadu_ps(pairs + 2 * index[1]);
        __m128 next = _mm_loadu_ps(pairs + 2 * index[2]);
        __m128 nextDifference = _mm_loadu_ps(pairs + 2 * index[3]);
        _MM_TRANSPOSE4_PS(here, hereDifference, next, nextDifference);
        const __m128 fraction = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(phases, mask)), scale);
        const __m128 atHere = _mm_add_ps(here, _mm_mul_ps(share, hereDifference));
        const __m128 atNext = _mm_add_ps(next, _mm_mul_ps(share, nextDifference));
        const __m128 saw = _mm_add_ps(atHere, _mm_mul_ps(fraction, _mm_sub_ps(atNext, atHere)));
        _mm_storeu_ps(values + n, _mm_add_ps(_mm_loadu_ps(values + n), _mm_mul_ps(gains, saw)));
    }
#endif
    for (; n < frames; ++n)
        values[n] += gain * readOne(pairs, brighterShare, start + std::uint32_t(n) * increment);
}

} // namespace vocoder
