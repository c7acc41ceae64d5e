#include "engine/internal/envelopefollower.h"

#include <cmath>

namespace vocoder {

namespace {

// A one-pole follower reaches -3 dB of a step (1 - e^-x = 1 / sqrt 2) after
// this many time constants, and falls 40 dB (e^-x = 1 / 100) after these.
constexpr double kAttackTimeConstants = 1.2279471772995156;
constexpr double kReleaseTimeConstants = 4.605170185988091;

// A band releases when it falls more than 6 dB below its envelope; smaller
// dips, such as a steady sound's own flutter from frame to frame, are
// followed like rises, so that a quick release under a slow attack does not
// hold the envelope down at the flutter's troughs.
constexpr float kReleaseBelow = 0.5f;

// A frame in the chunk mode hears a rise half a chunk before its middle,
// where its output is centred; an attack follows on from there, so its
// time counts from that half chunk ahead (at low latency a frame hears
// hardly anything ahead of its output).
double attackLeadSeconds(const Settings& s)
{
    return s.lowLatency ? 0.0 : s.chunkLength / 2 / s.sampleRate;
}

} // namespace

EnvelopeFollower::EnvelopeFollower(const Settings& settings, double frameSeconds)
    : envelopes_(std::size_t(settings.bandCount))
    , frameSeconds_(frameSeconds)
    , attackLeadSeconds_(attackLeadSeconds(settings))
{ }

// Band amplitudes through a one-pole follower, with one time constant while
// they rise and another while they fall. An attack or release of 0 is the
// frames' own pace: rises, or falls, are taken as the frames give them,
// whatever the other time is. With neither set the frames' envelopes are
// taken as they are, and following starts afresh from them.
void EnvelopeFollower::follow(double attackMs, double releaseMs, float* bandPowers)
{
    if (attackMs == 0.0 && releaseMs == 0.0) {
        following_ = false;
        return;
    }
    const auto keep = [this](double seconds, double timeConstants) {
        return seconds > 0.0 ? float(std::exp(-timeConstants * frameSeconds_ / seconds)) : 0.0f;
    };
    const float attack
        = attackMs > 0.0 ? keep(attackMs / 1000.0 + attackLeadSeconds_, kAttackTimeConstants) : 0.0f;
    const float release = keep(releaseMs / 1000.0, kReleaseTimeConstants);
    // Small dips follow the attack only where the release would be slower.
    const float dip = releaseMs > 0.0 ? attack : 0.0f;
    for (std::size_t b = 0; b < envelopes_.size(); ++b) {
        const float level = std::sqrt(bandPowers[b]);
        float& envelope = envelopes_[b];
        if (!following_)
            envelope = level;
        else
            envelope = level
                + (level >= envelope                         ? attack
                          : level < envelope * kReleaseBelow ? release
                                                             : dip)
                    * (envelope - level);
        // Long releases end in numbers too small to matter, and slow to work with.
        if (envelope < 1e-18f)
            envelope = 0.0f;
        bandPowers[b] = envelope * envelope;
    }
    following_ = true;
}

} // namespace vocoder
