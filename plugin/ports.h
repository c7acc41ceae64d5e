#pragma once

// The plugins' ports, in the order their descriptions give them: the
// modulator, each carrier channel, each output channel, then the controls
// below. Port indices never change once published: new controls are only
// ever added at the end. The plugin reads its ports in this order and the
// describer (describe/) writes the bundle's description from it.

#include "engine/controls.h"

#include <cstdint>
#include <iterator>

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

// The instrument that plays its own carrier: the voice, MIDI and a stereo
// output, then the engine's controls as the other two have them, then the
// carrier's below.
inline constexpr const char* kSynthUri = "https://tessaphon.example/plugins/vocoder-synth";

struct SignalPort {
    enum class Kind { AudioIn, AudioOut, MidiIn } kind;
    const char* symbol;
    const char* name;
    const char* comment;
    bool sideChain = false;
};

// In port order: a voice's own track feeds `voice`; on a MIDI track the
// voice comes on the side-chain. Both are heard, summed.
inline constexpr SignalPort kSynthSignalPorts[] = {
    { SignalPort::Kind::AudioIn, "voice", "Voice",
        "The voice whose words the instrument speaks, on the voice's own track." },
    { SignalPort::Kind::AudioIn, "voice_sidechain", "Voice Side-Chain",
        "The voice sent from another track, when the instrument sits on a MIDI track; added to Voice.",
        true },
    { SignalPort::Kind::MidiIn, "midi_in", "MIDI In",
        "Notes, pitch bend, sustain pedal and all notes off for the synth source." },
    { SignalPort::Kind::AudioOut, "out_left", "Output Left", "The vocoded sound." },
    { SignalPort::Kind::AudioOut, "out_right", "Output Right", "The vocoded sound, the same as the left." },
};
enum SynthPort : std::uint32_t { VoiceIn, VoiceSideChainIn, MidiIn, OutLeft, OutRight, SynthSignalPortCount };
static_assert(std::size(kSynthSignalPorts) == SynthSignalPortCount);

enum class CarrierControl : std::uint32_t {
    Source,
    Waveform,
    PulseWidth,
    NoiseBlend,
    Unison,
    Detune,
    SynthAttack,
    SynthRelease,
    Glide,
    BendRange,
    Velocity,
    Key,
    Scale,
    Octave,
    Harmony1,
    Harmony2,
    Unvoiced,
    Count
};
inline constexpr std::uint32_t kCarrierControlCount = std::uint32_t(CarrierControl::Count);

// In the table's order (controls.h).
inline constexpr const vocoder::Control* kCarrierControlLimits[kCarrierControlCount] = {
    &vocoder::controls::kSource,
    &vocoder::controls::kWaveform,
    &vocoder::controls::kPulseWidth,
    &vocoder::controls::kNoiseBlend,
    &vocoder::controls::kUnison,
    &vocoder::controls::kDetune,
    &vocoder::controls::kSynthAttack,
    &vocoder::controls::kSynthRelease,
    &vocoder::controls::kGlide,
    &vocoder::controls::kBendRange,
    &vocoder::controls::kVelocity,
    &vocoder::controls::kKey,
    &vocoder::controls::kScale,
    &vocoder::controls::kOctave,
    &vocoder::controls::kHarmony1,
    &vocoder::controls::kHarmony2,
    &vocoder::controls::kUnvoiced,
};

inline constexpr std::uint32_t kSynthFirstControlPort = SynthSignalPortCount;
inline constexpr std::uint32_t kSynthFirstCarrierPort = kSynthFirstControlPort + ControlCount;

} // namespace tessaphon::lv2
