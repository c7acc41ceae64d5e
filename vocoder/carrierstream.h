#pragma once

#include "vocoder/carriersource.h"

#include <cstddef>
#include <memory>
#include <soxr.h>
#include <vector>

namespace vocoder::cli {

class InputSound;

// The carrier as an endless stream at the modulator's sample rate: the file
// starts again when it ends, and libsoxr converts its rate when it differs.
// Looping comes before resampling, so the seam is resampled like any other
// stretch of sound.
class CarrierStream final : public CarrierSource {
public:
    // The file must hold at least one frame.
    CarrierStream(InputSound& file, double outputRate);

    int channels() const override { return channels_; }

    // Before any read: places the stream about `frames` output frames before
    // the carrier's start, in loop order (its last frames, so that the carrier
    // runs into its start as it does at every loop), and says how many output
    // frames come before the start. When the file cannot seek there, the
    // stream stays at the start and the whole lead-in is its opening.
    std::size_t leadIn(std::size_t frames) override;

    // A file has no level of its own apart from its sound.
    void read(const float* modulator, float* interleaved, std::size_t frames, float* level) override;
    bool hasLevel() const override { return false; }

private:
    struct SoxrDeleter {
        void operator()(soxr_t resampler) const { soxr_delete(resampler); }
    };

    void readLooped(float* interleaved, std::size_t frames);
    void resample(float* interleaved, std::size_t frames);

    InputSound& file_;
    const int channels_;
    const double outputRate_;
    std::unique_ptr<soxr, SoxrDeleter> resampler_;
    std::vector<float> unconverted_;
    std::size_t unconvertedAt_ = 0;
    std::size_t unconvertedFrames_ = 0;
};

} // namespace vocoder::cli
