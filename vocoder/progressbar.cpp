#include "progressbar.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace vocoder::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

} // namespace

bool progressWanted(bool quiet)
{
    return !quiet && isatty(STDERR_FILENO);
}

ProgressBar::ProgressBar(std::int64_t totalFrames, double sampleRate, bool shown)
    : totalFrames_(std::max<std::int64_t>(totalFrames, 1))
    , sampleRate_(sampleRate)
    , shown_(shown)
{ }

ProgressBar::~ProgressBar()
{
    if (lineOpen_)
        std::fputc('\n', stderr);
}

void ProgressBar::update(std::int64_t framesDone)
{
    if (!shown_ || Clock::now() - lastDrawn_ < kRedrawInterval)
        return;
    draw(framesDone);
}

void ProgressBar::complete()
{
    if (!shown_)
        return;
    draw(totalFrames_);
    std::fputc('\n', stderr);
    lineOpen_ = false;
}

void ProgressBar::draw(std::int64_t framesDone)
{
    const double fraction = std::clamp(double(framesDone) / totalFrames_, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    std::fprintf(stderr, "\r[%s] %3d%%  %lld:%02lld elapsed  %.1f s of %.1f s of sound", bar.c_str(),
        int(fraction * 100.0), static_cast<long long>(elapsed / 60), static_cast<long long>(elapsed % 60),
        framesDone / sampleRate_, totalFrames_ / sampleRate_);
    std::fflush(stderr);
    lastDrawn_ = Clock::now();
    lineOpen_ = true;
}

} // namespace vocoder::cli
