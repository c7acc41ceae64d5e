/*
 * Streams interleaved engine output through libsoxr, splits it per channel into pending_, runs it
 * through the peak limiter and interleaves it again into ready_. Each convert call feeds resample,
 * which drains libsoxr until all input is taken. limitAndEmit then passes on only frames with a
 * full look-ahead behind them. A final convert with last set flushes libsoxr and pads the tail so
 * the total matches the rounded rate ratio.
 */
#include "vocoder/outputresampler.h"

#include "vocoder/errors.h"
#include "vocoder/soundfiles.h"

#include <algorithm>
#include <cmath>

namespace vocoder::cli {

OutputResampler::OutputResampler(int channels, double fromRate, double toRate, std::string outputPath)
    : channels_(std::size_t(channels))
    , ratio_(toRate / fromRate)
    , outputPath_(std::move(outputPath))
    , limiter_(toRate)
    , pending_(std::size_t(channels))
{
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_.reset(soxr_create(fromRate, toRate, unsigned(channels), &error, nullptr, &quality, nullptr));
    if (error)
        throw ProcessingError(nameOf("OUTPUT", outputPath_) + " cannot be resampled to "
            + std::to_string(std::lround(toRate)) + " Hz (libsoxr: " + error + "); choose .wav or .flac");
}

std::span<const float> OutputResampler::convert(std::span<const float> interleaved, bool last)
{
    ready_.clear();
    const std::size_t frames = interleaved.size() / channels_;
    framesIn_ += static_cast<std::int64_t>(frames);
    if (frames > 0)
        resample(interleaved.data(), frames);
    if (last) {
        resample(nullptr, 0);
        // Example: 44100 frames in, going from 44100 to 48000 Hz, owe 48000 in all, less what
        // earlier calls emitted; a negative count is clamped to nothing.
        const std::int64_t owed = std::llround(double(framesIn_) * ratio_) - framesOut_;
        limitAndEmit(static_cast<std::size_t>(std::max<std::int64_t>(owed, 0)));
    } else if (pending_[0].size() > limiter_.lookahead()) {
        // Holds back the last lookahead frames: with 300 pending and a look-ahead of 64, 236 are
        // emitted.
        limitAndEmit(pending_[0].size() - limiter_.lookahead());
    }
    return ready_;
}

// No input (a null pointer) asks libsoxr for the rest of its output.
void OutputResampler::resample(const float* interleaved, std::size_t frames)
{
    // The 1024 spare frames leave room for output libsoxr still holds from earlier input; the loop
    // repeats while the buffer comes back full.
    const std::size_t room = static_cast<std::size_t>(std::ceil(double(frames) * ratio_)) + 1024;
    converted_.resize(room * channels_);
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error
            = soxr_process(soxr_.get(), interleaved, frames, &used, converted_.data(), room, &made);
        if (error)
            throw ProcessingError(nameOf("OUTPUT", outputPath_) + " could not be resampled (libsoxr: " + error
                + "); choose .wav or .flac");
        keepConverted(made);
        if (interleaved) {
            interleaved += used * channels_;
            frames -= used;
        }
        // With input, a full buffer may mean more output is waiting; at the flush, libsoxr is
        // drained only once it yields nothing.
        const bool done = interleaved ? frames == 0 && made < room : made == 0;
        if (done)
            return;
    }
}

void OutputResampler::keepConverted(std::size_t frames)
{
    for (std::size_t c = 0; c < channels_; ++c) {
        std::vector<float>& channel = pending_[c];
        const std::size_t at = channel.size();
        channel.resize(at + frames);
        for (std::size_t i = 0; i < frames; ++i)
            channel[at + i] = converted_[i * channels_ + c];
    }
}

// The limiter reads its look-ahead past the frames it limits; at the end,
// that is silence, and so is any frame libsoxr fell short of.
void OutputResampler::limitAndEmit(std::size_t frames)
{
    std::vector<float*> channels;
    for (std::vector<float>& channel : pending_) {
        // Zero padding covers the look-ahead past the end and any owed frames libsoxr did not
        // produce.
        channel.resize(std::max(channel.size(), frames + limiter_.lookahead()), 0.0f);
        channels.push_back(channel.data());
    }
    limiter_.apply(channels, frames);
    ready_.resize(frames * channels_);
    for (std::size_t c = 0; c < channels_; ++c) {
        std::vector<float>& channel = pending_[c];
        for (std::size_t i = 0; i < frames; ++i)
            ready_[i * channels_ + c] = channel[i];
        // Only the emitted frames leave, so the look-ahead frames stay at the front for the next
        // call.
        channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(frames));
    }
    framesOut_ += static_cast<std::int64_t>(frames);
}

} // namespace vocoder::cli
