/*
 * Reports a run's progress on standard error in one of three styles chosen by progressStyleFor:
 * nothing, "progress N" lines printed only when the whole percent grows, or a bar redrawn in place
 * at most every 100 ms. update is called as frames are written, and complete once the output is in
 * place. lineOpen_ marks a bar line left unfinished, which complete or the destructor then ends
 * with a newline.
 */
#include "vocoder/progressbar.h"

#include "vocoder/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vocoder::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

} // namespace

ProgressStyle progressStyleFor(bool quiet)
{
    if (quiet)
        return ProgressStyle::None;
    const char* wanted = std::getenv("VOCODER_PROGRESS");
    if (wanted && std::string_view(wanted) == "lines")
        return ProgressStyle::Lines;
    return isatty(STDERR_FILENO) ? ProgressStyle::Bar : ProgressStyle::None;
}

// The total is held at one frame at least, so that update and draw never divide by zero.
ProgressBar::ProgressBar(std::int64_t totalFrames, double sampleRate, ProgressStyle style)
    : totalFrames_(std::max<std::int64_t>(totalFrames, 1))
    , sampleRate_(sampleRate)
    , style_(style)
{
    if (style_ == ProgressStyle::Lines)
        tellPercent(0);
}

ProgressBar::~ProgressBar()
{
    if (lineOpen_)
        std::fputc('\n', stderr);
}

void ProgressBar::update(std::int64_t framesDone)
{
    // Lines stop at 99 until complete; for example, 500 of 1000 frames tells 50, and a later 505
    // tells nothing new.
    if (style_ == ProgressStyle::Lines)
        tellPercent(static_cast<int>(std::clamp<std::int64_t>(framesDone * 100 / totalFrames_, 0, 99)));
    else if (style_ == ProgressStyle::Bar && Clock::now() - lastDrawn_ >= kRedrawInterval)
        draw(framesDone);
}

void ProgressBar::complete()
{
    if (style_ == ProgressStyle::Lines) {
        tellPercent(100);
    } else if (style_ == ProgressStyle::Bar) {
        draw(totalFrames_);
        std::fputc('\n', stderr);
        lineOpen_ = false;
    }
}

// 100 is kept for complete(), so that it comes only once the output is in place.
void ProgressBar::tellPercent(int percent)
{
    if (percent <= percentTold_)
        return;
    std::fprintf(stderr, "progress %d\n", percent);
    std::fflush(stderr);
    percentTold_ = percent;
}

void ProgressBar::draw(std::int64_t framesDone)
{
    const double fraction = std::clamp(double(framesDone) / totalFrames_, 0.0, 1.0);
    // For example, a fraction of 0.5 fills 15 of the 30 marks.
    const int filled = static_cast<int>(fraction * kBarWidth);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    // Whole seconds, shown as minutes and seconds; 75 s prints as 1:15.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    std::fprintf(stderr, "\r[%s] %3d%%  %lld:%02lld elapsed  %s s of %s s of sound", bar.c_str(),
        int(fraction * 100.0), static_cast<long long>(elapsed / 60), static_cast<long long>(elapsed % 60),
        decimalText(framesDone / sampleRate_, 1).c_str(), decimalText(totalFrames_ / sampleRate_, 1).c_str());
    std::fflush(stderr);
    lastDrawn_ = Clock::now();
    lineOpen_ = true;
}

} // namespace vocoder::cli
