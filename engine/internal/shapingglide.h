#pragma once

#include "engine/vocoderengine.h"

namespace vocoder {

// The shaping heard now, gliding frame by frame to the one asked for.
class ShapingGlide {
public:
    // Starts at `shaping`, for frames frameSeconds apart.
    ShapingGlide(const Shaping& shaping, double frameSeconds);

    // New values to glide to, within their limits already (heldToLimits()).
    void glideTo(const Shaping& wanted) { wanted_ = wanted; }

    // One frame's step towards the values asked for.
    void step();

    const Shaping& now() const { return now_; }

private:
    Shaping now_;
    Shaping wanted_;
    const double frameSeconds_; // from one frame to the next
};

} // namespace vocoder
