#pragma once

#include "arguments.h"
#include "progressbar.h"

#include <cstdint>

namespace vocoder::cli {

struct JobOutcome {
    std::int64_t framesWritten = 0;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t samplesWritten = 0;
    std::int64_t samplesClipped = 0;
};

// Reads MODULATOR and CARRIER in blocks, runs them through the engine and
// writes OUTPUT in place only when complete. Throws UsageError or
// ProcessingError; on any failure OUTPUT is left as it was.
JobOutcome runJob(const Job& job, ProgressStyle progressStyle = ProgressStyle::None);

} // namespace vocoder::cli
