#pragma once

// The fundamental of a steady pitched sound, for the checks that hear what
// the instrument plays: the difference function of YIN over the whole
// stretch given, its first dip well below the mean taken as the period, to a
// fraction of a frame. The test program and the JACK client share it.

#include <cstddef>
#include <vector>

namespace fundamental {

// 0 when no period between the rate / highestHz and rate / lowestHz frames
// stands out.
inline double hzOf(
    const float* samples, std::size_t frames, double rate, double lowestHz = 50.0, double highestHz = 1000.0)
{
    const auto shortest = std::size_t(rate / highestHz);
    const auto longest = std::size_t(rate / lowestHz) + 1;
    if (frames < 2 * longest)
        return 0.0;
    const std::size_t span = frames - longest;
    std::vector<double> normalised(longest + 2, 1.0);
    double sum = 0.0;
    for (std::size_t lag = 1; lag <= longest + 1; ++lag) {
        double difference = 0.0;
        for (std::size_t i = 0; i < span; ++i) {
            const double d = double(samples[i]) - double(samples[i + lag]);
            difference += d * d;
        }
        sum += difference;
        normalised[lag] = sum > 0.0 ? difference * double(lag) / sum : 1.0;
    }
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
        if (normalised[lag] >= 0.2)
            continue;
        while (lag + 1 <= longest && normalised[lag + 1] < normalised[lag])
            ++lag;
        const double before = normalised[lag - 1];
        const double at = normalised[lag];
        const double after = normalised[lag + 1];
        const double bend = before - 2.0 * at + after;
        const double shift = bend > 0.0 ? 0.5 * (before - after) / bend : 0.0;
        return rate / (double(lag) + shift);
    }
    return 0.0;
}

inline double hzOf(const std::vector<float>& samples, double rate)
{
    return hzOf(samples.data(), samples.size(), rate);
}

} // namespace fundamental
