#include "engine/internal/wavetables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vocoder {

const Wavetables& Wavetables::shared()
{
    static const Wavetables tables;
    return tables;
}

int Wavetables::harmonics(int table)
{
    const auto count = int(std::floor(std::exp2(double(table) / kBandsPerOctave) + 1e-9));
    return std::clamp(count, 1, kMaxHarmonics);
}

Wavetables::Wavetables()
{
    // sin(2 pi k n / N) is sine[(k n) mod N]: every harmonic from one sine
    // table, exactly, so the tables are summed in milliseconds.
    std::vector<double> sine(kSize);
    for (std::uint32_t n = 0; n < kSize; ++n)
        sine[n] = std::sin(2.0 * std::numbers::pi * double(n) / double(kSize));

    // A rising saw from -1 to 1 is -(2 / pi) sum sin(2 pi k t) / k over t in
    // [0, 1); shifted half a period (the odd harmonics' signs flip) so that it
    // crosses zero rising at phase 0.
    std::vector<double> sum(kSize, 0.0);
    int summed = 0;
    for (int t = 0; t < kTableCount; ++t) {
        for (int k = summed + 1; k <= harmonics(t); ++k) {
            const double amplitude = (k % 2 == 1 ? 2.0 : -2.0) / (std::numbers::pi * double(k));
            for (std::uint32_t n = 0; n < kSize; ++n)
                sum[n] += amplitude * sine[(std::uint64_t(k) * n) % kSize];
        }
        summed = harmonics(t);
        auto& table = tables_[std::size_t(t)];
        table.resize(kSize + 1);
        std::transform(sum.begin(), sum.end(), table.begin(), [](double v) { return float(v); });
        table[kSize] = table[0];
    }
}

} // namespace vocoder
