#pragma once

#include "vocoder/arguments.h"
#include "vocoder/progressbar.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vocoder::cli {

// Frames the engine gets in one call. Blocks of this size keep the per-call
// costs of libsndfile (each read swaps standard error twice) and of handing
// blocks between the threads small, while a few of them in the ring still fit
// the processor caches and memory stays fixed whatever the files' length.
inline constexpr std::size_t kBlockFrames = 16384;

// Peak levels of what went into the engine, full scale 1.
struct Levels {
    float modulator = 0.0f; // any of its channels
    float mixedModulator = 0.0f; // mixed to mono, as the engine hears it
    float carrier = 0.0f; // over the stretch used
};

struct JobOutcome {
    // As written, at the rate the format takes.
    std::int64_t framesWritten = 0;
    int sampleRate = 0;
    int channels = 0;
    Levels levels;
    // Samples that were not numbers, or absurdly large, read as silence.
    std::int64_t unusableInModulator = 0;
    std::int64_t unusableInCarrier = 0;
    // What the decoders said while reading each input.
    std::vector<std::string> modulatorMessages;
    std::vector<std::string> carrierMessages;
};

// Passes on a note for the user, such as the rate OUTPUT is written at when
// its format does not take the modulator's.
using Tell = std::function<void(const std::string& note)>;

// Reads MODULATOR and CARRIER in blocks, runs them through the engine and
// writes OUTPUT in place only when complete. Throws UsageError or
// ProcessingError; on any failure OUTPUT is left as it was.
JobOutcome runJob(const Job& job, ProgressStyle progressStyle = ProgressStyle::None, const Tell& tell = {});

} // namespace vocoder::cli
