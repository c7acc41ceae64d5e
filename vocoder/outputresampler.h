#pragma once

#include "engine/peaklimiter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <soxr.h>
#include <span>
#include <string>
#include <vector>

namespace vocoder::cli {

// The engine's output converted with libsoxr to the rate its file takes, for
// formats that do not take the engine's (Opus, MP3, ...). Conversion can lift
// the loudest peaks a little past the engine's ceiling; a peak limiter like
// the engine's brings them back under it and leaves the rest as it is.
class OutputResampler {
public:
    // Throws ProcessingError, naming OUTPUT, when libsoxr cannot convert.
    OutputResampler(int channels, double fromRate, double toRate, std::string outputPath);

    // Converts interleaved frames and returns the converted frames that are
    // ready, interleaved, valid until the next call. With `last` the stream
    // ends: in all, round(frames in * toRate / fromRate) frames come out.
    std::span<const float> convert(std::span<const float> interleaved, bool last);

private:
    struct SoxrDeleter {
        void operator()(soxr_t resampler) const { soxr_delete(resampler); }
    };

    void resample(const float* interleaved, std::size_t frames);
    void keepConverted(std::size_t frames);
    void limitAndEmit(std::size_t frames);

    const std::size_t channels_;
    const double ratio_;
    const std::string outputPath_;
    std::unique_ptr<soxr, SoxrDeleter> soxr_;
    PeakLimiter limiter_;
    std::vector<float> converted_; // libsoxr's output, interleaved
    std::vector<std::vector<float>> pending_; // converted, not yet limited, one vector per channel
    std::vector<float> ready_; // limited, interleaved
    std::int64_t framesIn_ = 0;
    std::int64_t framesOut_ = 0;
};

} // namespace vocoder::cli
