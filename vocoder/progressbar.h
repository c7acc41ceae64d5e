#pragma once

#include <chrono>
#include <cstdint>

namespace vocoder::cli {

// How a run reports its progress on standard error.
enum class ProgressStyle {
    None,
    // A one-line bar redrawn in place, for a person at a terminal.
    Bar,
    // "progress N" lines, one each time the whole percent grows, for a
    // program that started vocoder and shows the run its own way.
    Lines,
};

// Lines when VOCODER_PROGRESS is "lines", a bar when standard error is a
// terminal, and nothing when the user asked for quiet.
ProgressStyle progressStyleFor(bool quiet);

// Percent done, and for the bar also time elapsed and seconds of sound done.
class ProgressBar {
public:
    ProgressBar(std::int64_t totalFrames, double sampleRate, ProgressStyle style);
    // Ends the line if the bar was left unfinished, so that a message after it
    // starts on a line of its own.
    ~ProgressBar();

    void update(std::int64_t framesDone);
    void complete();

private:
    void draw(std::int64_t framesDone);
    void tellPercent(int percent);

    using Clock = std::chrono::steady_clock;
    const std::int64_t totalFrames_;
    const double sampleRate_;
    const ProgressStyle style_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastDrawn_ {};
    bool lineOpen_ = false;
    int percentTold_ = -1;
};

} // namespace vocoder::cli
