#pragma once

// The plugins' ports, in the order their descriptions give them: the
// modulator, each carrier channel, each output channel, then the controls
// below. Port indices never change once published: new controls are only
// ever added at the end. The plugin reads its ports in this order and the
// describer (describe/) writes the bundle's description from it.

#include "engine/controls.h"

#include <cstdint>

namespace tessaphon::lv2 {

// The sample rates the plugin runs at, as vocoder takes them: the latency
// port's declared maximum holds up to the highest.
inline constexpr double kLowestRate = 1000.0;
inline constexpr double kHighestRate = 768000.0;

enum Control : std::uint32_t {
    BandCount,
    ChunkLength,
    Overlap,
    Level,
    Latency, // an output: the latency the plugin reports
    LowLatency,
    Sibilance,
    Attack,
    Release,
    LowestBand,
    HighestBand,
    Sharpness,
    Tilt,
    Formant,
    ControlCount
};

// Each input control's limits and default; none for the latency report.
inline constexpr const vocoder::Control* kControlLimits[ControlCount] = {
    &vocoder::controls::kBands,
    &vocoder::controls::kChunkLength,
    &vocoder::controls::kOverlap,
    &vocoder::controls::kLevel,
    nullptr,
    &vocoder::controls::kLowLatency,
    &vocoder::controls::kSibilance,
    &vocoder::controls::kAttack,
    &vocoder::controls::kRelease,
    &vocoder::controls::kLowestBand,
    &vocoder::controls::kHighestBand,
    &vocoder::controls::kSharpness,
    &vocoder::controls::kTilt,
    &vocoder::controls::kFormant,
};

// The two plugins: a stereo carrier and output, and a mono one.
struct PluginForm {
    const char* uri;
    int channels;
};
inline constexpr PluginForm kStereo { "https://tessaphon.example/plugins/vocoder", 2 };
inline constexpr PluginForm kMono { "https://tessaphon.example/plugins/vocoder-mono", 1 };

inline constexpr std::uint32_t firstControlPort(int channels)
{
    return std::uint32_t(1 + 2 * channels);
}

} // namespace tessaphon::lv2
