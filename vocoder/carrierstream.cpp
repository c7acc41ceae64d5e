/*
 * Makes a carrier sound file into an endless stream at the output rate. readLooped rewinds the
 * file whenever it runs out. When the rates differ, resample passes looped chunks through a
 * libsoxr resampler. leadIn may seek back from the file's end before the first read, so the stream
 * begins inside the loop.
 */
#include "vocoder/carrierstream.h"

#include "vocoder/errors.h"
#include "vocoder/soundfiles.h"

#include <cmath>

namespace vocoder::cli {

namespace {

constexpr std::size_t kUnconvertedFrames = 8192;

} // namespace

CarrierStream::CarrierStream(InputSound& file, double outputRate)
    : file_(file)
    , channels_(file.channels())
    , outputRate_(outputRate)
{
    // Equal rates need no resampler: resampler_ stays empty and read() copies the file straight.
    if (file.sampleRate() == outputRate)
        return;
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler_.reset(
        soxr_create(file.sampleRate(), outputRate, channels_, &error, nullptr, &quality, nullptr));
    if (error)
        throw ProcessingError(nameOf(file.role(), file.path()) + " cannot be resampled from "
            + std::to_string(file.sampleRate()) + " Hz (libsoxr: " + error
            + "); convert it to the modulator's sample rate first");
    unconverted_.resize(kUnconvertedFrames * channels_);
}

std::size_t CarrierStream::leadIn(std::size_t frames)
{
    const double fileFramesPerOutputFrame = file_.sampleRate() / outputRate_;
    // The lead-in is counted in file frames and wrapped to the file's length; e.g. 1000 output
    // frames at 48000 Hz from a 44100 Hz file ask ceil(918.75) = 919 file frames, and a 500-frame
    // file seeks to (500 - 919 % 500) % 500 = 81, the outer modulo turning an exact multiple into
    // 0; the result is llround(919 / 0.91875) = 1000.
    const auto fileFrames = static_cast<sf_count_t>(std::ceil(double(frames) * fileFramesPerOutputFrame));
    const sf_count_t length = file_.frames();
    if (length <= 0 || !file_.seek((length - fileFrames % length) % length))
        return frames;
    return static_cast<std::size_t>(std::llround(double(fileFrames) / fileFramesPerOutputFrame));
}

void CarrierStream::read(const float*, float* interleaved, std::size_t frames, float*)
{
    if (resampler_)
        resample(interleaved, frames);
    else
        readLooped(interleaved, frames);
}

void CarrierStream::readLooped(float* interleaved, std::size_t frames)
{
    bool justRewound = false;
    while (frames > 0) {
        const std::size_t got = file_.read(interleaved, frames);
        if (got == 0) {
            // Getting no frames straight after a rewind means the file cannot be replayed, and the
            // loop would otherwise never end.
            if (justRewound)
                throw ProcessingError(nameOf(file_.role(), file_.path())
                    + " gave no sound when played again from its start; convert it to WAV");
            file_.rewind();
            justRewound = true;
            continue;
        }
        justRewound = false;
        interleaved += got * channels_;
        frames -= got;
    }
}

void CarrierStream::resample(float* interleaved, std::size_t frames)
{
    while (frames > 0) {
        if (unconvertedFrames_ == 0) {
            // A whole chunk is read only when the last one is used up; unconvertedAt_ marks how
            // far soxr has taken it, in frames.
            readLooped(unconverted_.data(), kUnconvertedFrames);
            unconvertedAt_ = 0;
            unconvertedFrames_ = kUnconvertedFrames;
        }
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error
            = soxr_process(resampler_.get(), unconverted_.data() + unconvertedAt_ * channels_,
                unconvertedFrames_, &used, interleaved, frames, &made);
        if (error)
            throw ProcessingError(nameOf(file_.role(), file_.path()) + " could not be resampled (libsoxr: "
                + error + "); convert it to the modulator's sample rate first");
        unconvertedAt_ += used;
        unconvertedFrames_ -= used;
        interleaved += made * channels_;
        frames -= made;
    }
}

} // namespace vocoder::cli
