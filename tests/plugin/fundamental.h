#pragma once

// The fundamental of a steady pitched sound, for the checks that hear what
// the instrument plays: the lowest strong peak of its spectrum, found on a
// 1 Hz grid and refined to a hundredth of a hertz. The vocoded sound's band
// gains move with every chunk, so its waveform repeats only roughly from
// period to period, which misleads the difference function of YIN (it may
// match two periods better than one); its spectrum's peaks stay where the
// harmonics are. The test program and the JACK client share it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace fundamental {

// The magnitude of the Hann-windowed sound at one frequency (Goertzel).
inline double magnitudeAt(const std::vector<float>& windowed, double hz, double rate)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double previous = 0.0;
    double beforeThat = 0.0;
    for (float sample : windowed) {
        const double next = double(sample) + coefficient * previous - beforeThat;
        beforeThat = previous;
        previous = next;
    }
    return std::sqrt(
        std::max(0.0, previous * previous + beforeThat * beforeThat - coefficient * previous * beforeThat));
}

// 0 when the stretch holds no peak between lowestHz and highestHz.
inline double hzOf(
    const float* samples, std::size_t frames, double rate, double lowestHz = 50.0, double highestHz = 1000.0)
{
    std::vector<float> windowed(samples, samples + frames);
    for (std::size_t i = 0; i < frames; ++i)
        windowed[i] *= float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(frames)));
    std::vector<double> grid;
    for (double hz = lowestHz; hz <= highestHz; hz += 1.0)
        grid.push_back(magnitudeAt(windowed, hz, rate));
    const double strongest = *std::max_element(grid.begin(), grid.end());
    if (strongest <= 0.0)
        return 0.0;
    // The lowest peak at least half the strongest: a harmonic above the
    // fundamental may be the strongest (the vocoder evens them out), while
    // the sidebands the chunks' moving gains leave below it are weaker.
    for (std::size_t i = 1; i + 1 < grid.size(); ++i) {
        if (grid[i] < 0.5 * strongest || grid[i] < grid[i - 1] || grid[i] < grid[i + 1])
            continue;
        double low = lowestHz + double(i) - 1.0;
        double high = lowestHz + double(i) + 1.0;
        while (high - low > 0.005) {
            const double a = low + (high - low) / 3.0;
            const double b = high - (high - low) / 3.0;
            if (magnitudeAt(windowed, a, rate) < magnitudeAt(windowed, b, rate))
                low = a;
            else
                high = b;
        }
        return 0.5 * (low + high);
    }
    return 0.0;
}

inline double hzOf(const std::vector<float>& samples, double rate)
{
    return hzOf(samples.data(), samples.size(), rate);
}

} // namespace fundamental
