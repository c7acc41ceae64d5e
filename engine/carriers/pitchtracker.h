#pragma once

#include <cstddef>
#include <memory>

namespace vocoder::carriers {

// The fundamental of a voice, speaking or singing, as it comes in: a detector
// of the YIN family over a window of the last samples, every few
// milliseconds, with a decision whether the sound is voiced at all.
// Real-time safe once made.
class PitchTracker {
public:
    // Pitches from lowestHz to highestHz are found. Allocates and plans.
    explicit PitchTracker(double sampleRate, double lowestHz = 60.0, double highestHz = 1000.0);
    ~PitchTracker();
    PitchTracker(const PitchTracker&) = delete;
    PitchTracker& operator=(const PitchTracker&) = delete;

    // Takes the next samples of the voice.
    void push(const float* samples, std::size_t frames);

    // The latest estimate: whether the voice is voiced, and its fundamental
    // in Hz (the last voiced one while unvoiced; 0 before any).
    bool voiced() const;
    double hz() const;

    // How far the estimate lags the newest sample, in frames: half the
    // analysis window, about.
    std::size_t latency() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vocoder::carriers
