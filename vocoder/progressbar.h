#pragma once

#include <chrono>
#include <cstdint>

namespace vocoder::cli {

// A one-line progress bar on standard error: percent done, time elapsed and
// seconds of sound done. Draws nothing unless `shown`.
class ProgressBar {
public:
    ProgressBar(std::int64_t totalFrames, double sampleRate, bool shown);
    // Ends the line if the bar was left unfinished, so that a message after it
    // starts on a line of its own.
    ~ProgressBar();

    // Redraws at most a few times a second.
    void update(std::int64_t framesDone);
    void complete();

private:
    void draw(std::int64_t framesDone);

    using Clock = std::chrono::steady_clock;
    const std::int64_t totalFrames_;
    const double sampleRate_;
    const bool shown_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastDrawn_ {};
    bool lineOpen_ = false;
};

// Whether a progress bar belongs on standard error: it is a terminal and the
// user did not ask for quiet.
bool progressWanted(bool quiet);

} // namespace vocoder::cli
