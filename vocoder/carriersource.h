#pragma once

#include <cstddef>

namespace vocoder::cli {

// Where the carrier comes from, as an endless stream at the modulator's
// rate: a sound file (CarrierStream) or a sound vocoder plays itself
// (BuiltInCarrier).
class CarrierSource {
public:
    virtual ~CarrierSource() = default;

    virtual int channels() const = 0;

    // Before any read: readies the source to play `frames` frames before the
    // modulator's start, and says how many frames it will play there.
    virtual std::size_t leadIn(std::size_t frames) = 0;

    // Always fills all `frames` interleaved frames. `modulator` holds the same
    // frames of the modulator, mixed to mono, that the engine gets with them
    // (silence before and after it), for a carrier that follows the voice.
    // Where hasLevel(), `level` gets the carrier's own level for each frame
    // (0 to 1), for the engine to follow.
    virtual void read(const float* modulator, float* interleaved, std::size_t frames, float* level) = 0;

    virtual bool hasLevel() const = 0;
};

} // namespace vocoder::cli
