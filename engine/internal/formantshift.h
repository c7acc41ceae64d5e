#pragma once

#include "engine/internal/bandlayout.h"

#include <vector>

namespace vocoder {

// The voice's spectral envelope moved up (or down) before it shapes the
// carrier, so that the voice sounds smaller (or larger) while the carrier's
// notes stay.
class FormantShift {
public:
    explicit FormantShift(int chunkLength);

    // The voice's band powers, from the powers of its chunkLength / 2 + 1
    // bins, with its envelope moved up by `semitones` (down where negative).
    void shift(double semitones, const std::vector<float>& binPowers, const std::vector<BandRange>& bands,
        float* bandPowers);

private:
    const int chunkLength_;
    std::vector<float> shiftedBinPowers_; // the voice's, its formants moved
};

} // namespace vocoder
