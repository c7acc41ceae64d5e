#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vocoder {

// The highest level the limiter lets through: one 16-bit step below full
// scale, so that a 16-bit file made from the output has no sample at full
// scale, and float output none above it.
inline constexpr float kOutputCeiling = 32766.0f / 32767.0f;

// A look-ahead peak limiter over planar channels, in place, the same gain for
// every channel so that the stereo image stays. Before a frame that would pass
// kOutputCeiling the gain falls along a raised-cosine curve over the
// look-ahead, reaching that frame just low enough; afterwards it recovers
// exponentially (about 80 ms). Frames that no such curve or recovery reaches
// are left exactly as they are.
class PeakLimiter {
public:
    // Calls of up to mostFrames frames then allocate nothing (for a
    // real-time thread); longer ones are limited as well, but allocate.
    explicit PeakLimiter(double sampleRate, std::size_t mostFrames = 0);

    // Frames the limiter reads beyond those it changes.
    std::size_t lookahead() const { return kept_.size() - 1; }

    // Limits frames [0, count) of every channel, reading (and leaving alone)
    // the lookahead() frames that follow them. Calls go along the stream: the
    // next call's frame 0 is this call's frame `count`.
    void apply(std::span<float* const> channels, std::size_t count);

private:
    bool mayChange(std::span<float* const> channels, std::size_t count) const;
    void findNeededGains(std::span<float* const> channels, std::size_t count);
    void planGains(std::size_t count);

    // Peaks are brought down by gains, not by reductions (1 - gain): a peak
    // a thousand times over the ceiling needs a gain of 1e-3, which a float
    // holds to its seventh digit, but 1 - 1e-3 taken back from 1 only to the
    // fourth, and the peak would come out a hair above full scale. The
    // release is followed as a reduction, which a float holds closely as it
    // fades towards zero.
    const std::vector<float> kept_; // share of the gain a peak leaves, by frames ahead of it (0 at the peak)
    const float release_; // share of the reduction kept from one frame to the next
    float reduction_ = 0.0f; // 1 - gain, at the last frame limited
    std::vector<float> needed_; // per frame: the gain it needs itself
    std::vector<float> gains_; // per frame: the gain the peaks ahead ask of it
};

} // namespace vocoder
