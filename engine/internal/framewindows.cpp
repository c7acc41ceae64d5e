#include "engine/internal/framewindows.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace vocoder {

namespace {

// A frame of digital silence has no average to be relative to; this absolute
// floor (an RMS of 1e-5, -100 dBFS) keeps its gains finite.
constexpr double kSilentRms = 1e-5;

// Raised-cosine tapers of `taper` samples at both ends and flat between. A
// taper of half the length is a periodic Hann window; no taper is rectangular.
std::vector<float> taperedWindow(int length, int taper)
{
    std::vector<float> window(length, 1.0f);
    for (int i = 1; i < taper; ++i) {
        const double rise = std::sin(std::numbers::pi * i / (2.0 * taper));
        window[i] = static_cast<float>(rise * rise);
        window[length - i] = window[i];
    }
    if (taper > 0)
        window[0] = 0.0f;
    return window;
}

// Hann where neighbouring frames overlap by half or more; below that, tapers
// as long as the overlap, so that every sample is still covered by a flat or
// crossfading part of some frame.
std::vector<float> analysisWindow(int chunkLength, int chunkOverlap)
{
    return taperedWindow(chunkLength, std::min(chunkOverlap, chunkLength / 2));
}

// The synthesis window is the analysis window divided by the overlap sum of
// analysis x synthesis at that position within the hop, which makes the sum
// over all frames exactly one for any hop, not only for hops that divide the
// chunk. It also takes out the inverse transform's factor of chunkLength.
std::vector<float> synthesisWindow(const std::vector<float>& analysis, int hop)
{
    const int length = static_cast<int>(analysis.size());
    std::vector<double> overlapSum(hop, 0.0);
    for (int i = 0; i < length; ++i)
        overlapSum[i % hop] += double(analysis[i]) * analysis[i];
    std::vector<float> synthesis(length);
    for (int i = 0; i < length; ++i)
        synthesis[i] = static_cast<float>(analysis[i] / (overlapSum[i % hop] * length));
    return synthesis;
}

// The low-latency windows, after Mauler and Martin (2007). Their product is a
// periodic Hann window of 2 x hop samples over the frame's newest samples, so
// the frames, a hop apart, overlap-add to one. The analysis window rises as
// the square root of a Hann window's rising half over all but the last hop,
// and falls as the square root of the short Hann window's falling half: a
// long window's resolution, with weight on the newest samples.
std::vector<float> lowLatencyAnalysisWindow(int chunkLength, int hop)
{
    const int rise = chunkLength - hop;
    std::vector<float> window(chunkLength);
    for (int i = 0; i < rise; ++i)
        window[i] = static_cast<float>(std::sin(std::numbers::pi * i / (2.0 * rise)));
    for (int i = rise; i < chunkLength; ++i)
        window[i] = static_cast<float>(std::cos(std::numbers::pi * (i - rise) / (2.0 * hop)));
    return window;
}

// The short Hann window divided by the analysis window, and by the inverse
// transform's factor of chunkLength; zero before the frame's newest 2 x hop
// samples.
std::vector<float> lowLatencySynthesisWindow(const std::vector<float>& analysis, int hop)
{
    const int length = static_cast<int>(analysis.size());
    std::vector<float> synthesis(length, 0.0f);
    for (int i = length - 2 * hop; i < length; ++i) {
        const double rise = std::sin(std::numbers::pi * (i - (length - 2 * hop)) / (2.0 * hop));
        if (analysis[i] > 0.0f)
            synthesis[i] = static_cast<float>(rise * rise / (double(analysis[i]) * length));
    }
    return synthesis;
}

} // namespace

FrameWindows frameWindows(const Settings& s, int hop)
{
    if (s.lowLatency) {
        std::vector<float> analysis = lowLatencyAnalysisWindow(s.chunkLength, hop);
        std::vector<float> synthesis = lowLatencySynthesisWindow(analysis, hop);
        return { std::move(analysis), std::move(synthesis) };
    }
    std::vector<float> analysis = analysisWindow(s.chunkLength, s.chunkOverlap);
    std::vector<float> synthesis = synthesisWindow(analysis, hop);
    return { std::move(analysis), std::move(synthesis) };
}

// Band powers are sums over the band's bins; a white noise of RMS r gives
// each bin sum(window^2) x r^2 on average.
float silentBinPower(const std::vector<float>& window)
{
    double windowEnergy = 0.0;
    for (float w : window)
        windowEnergy += double(w) * w;
    return static_cast<float>(windowEnergy * kSilentRms * kSilentRms);
}

} // namespace vocoder
