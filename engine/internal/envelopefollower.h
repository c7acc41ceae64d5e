#pragma once

#include "engine/vocoderengine.h"

#include <vector>

namespace vocoder {

// The voice's band envelopes with an attack and a release of their own
// (Shaping::attackMs and releaseMs), from frame to frame.
class EnvelopeFollower {
public:
    // For the settings' bands, and frames frameSeconds apart.
    EnvelopeFollower(const Settings& settings, double frameSeconds);

    // This frame's band powers, followed in place.
    void follow(double attackMs, double releaseMs, float* bandPowers);

private:
    std::vector<float> envelopes_; // per band, amplitudes after attack and release
    bool following_ = false;
    const double frameSeconds_;
    const double attackLeadSeconds_;
};

} // namespace vocoder
