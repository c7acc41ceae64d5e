#pragma once

#include "engine/vocoderengine.h"

#include <vector>

namespace vocoder {

// A frame's two windows, each chunkLength samples: the analysis window is
// applied to both sounds before the forward transform, the synthesis window
// to the output after the inverse one, before the frames are overlap-added.
struct FrameWindows {
    std::vector<float> analysis;
    std::vector<float> synthesis;
};

// The windows of the chunk mode or of the low-latency mode, as the settings
// ask, for frames `hop` samples apart. Over all frames, analysis x synthesis
// sums to one at every sample (the synthesis window also takes out the
// inverse transform's factor of chunkLength), so that gains of one give the
// carrier back.
FrameWindows frameWindows(const Settings& settings, int hop);

// The floor under a carrier band's power per bin in a frame of digital
// silence, which has no average for the empty-band floor to be relative to:
// what a white noise of RMS 1e-5 (-100 dBFS) gives each bin under `window`.
float silentBinPower(const std::vector<float>& window);

} // namespace vocoder
