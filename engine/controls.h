#pragma once

#include <string>
#include <string_view>

namespace vocoder {

// Every control of the vocoder's sound with its limits and default, written
// here once. The engine holds values to them; vocoder's options and help,
// the plugins' port descriptions and presets are made from them (or held
// against them by a test), so that no other place writes these numbers.

enum class Unit { None, Milliseconds, Hertz, DecibelsPerOctave, Semitones, Decibels, Frames, Cents, Octaves };

struct Control {
    std::string_view symbol; // the plugins' port symbol; vocoder's option is --symbol, '_' as '-'
    std::string_view name; // as hosts show it
    double lowest;
    double highest;
    double byDefault;
    Unit unit;
};

namespace controls {

// The live stream's controls, which the plugins have and vocoder takes as
// its positional values or not at all. The chunk length is 0 (automatic) or
// a power of two from kShortestChunk to kLongestChunk (livevocoder.h); the
// overlap a half, three quarters or seven eighths.
inline constexpr Control kBands { "bands", "Bands", 1, 256, 16, Unit::None };
inline constexpr Control kChunkLength { "chunk_length", "Chunk Length", 0, 8192, 0, Unit::Frames };
inline constexpr Control kOverlap { "overlap", "Overlap", 0.5, 0.875, 0.5, Unit::None };
inline constexpr Control kLevel { "level", "Level", -60, 24, 0, Unit::Decibels };
// On in the plugins; vocoder's --low-latency turns it on.
inline constexpr Control kLowLatency { "low_latency", "Low Latency", 0, 1, 1, Unit::None };

// The shaping (Shaping in vocoderengine.h), which both take.
inline constexpr Control kSibilance { "sibilance", "Sibilance", 0, 2, 1, Unit::None };
inline constexpr Control kAttack { "attack", "Attack", 0, 2000, 0, Unit::Milliseconds };
inline constexpr Control kRelease { "release", "Release", 0, 2000, 0, Unit::Milliseconds };
inline constexpr Control kLowestBand { "lowest_band", "Lowest Band", 20, 24000, 80, Unit::Hertz };
inline constexpr Control kHighestBand { "highest_band", "Highest Band", 20, 24000, 12000, Unit::Hertz };
inline constexpr Control kSharpness { "sharpness", "Band Sharpness", 0, 1, 0.5, Unit::None };
inline constexpr Control kTilt { "tilt", "Tilt", -12, 12, 0, Unit::DecibelsPerOctave };
inline constexpr Control kFormant { "formant", "Formant Shift", -12, 12, 0, Unit::Semitones };

// The carriers the vocoder plays itself (carriers/): which one, the synth's
// sound, and how the voice's own pitch is played. The plugins take them as
// controls; vocoder as long options and carrier words.
// Source: 0 the synth played by MIDI, 1 the voice's own pitch, 2 noise.
inline constexpr Control kSource { "source", "Source", 0, 2, 0, Unit::None };
// Waveform: 0 saw, 1 square (its pulse width below).
inline constexpr Control kWaveform { "waveform", "Waveform", 0, 1, 0, Unit::None };
inline constexpr Control kPulseWidth { "pulse_width", "Pulse Width", 0.05, 0.95, 0.5, Unit::None };
// The share of noise in the synth's sound, for breath in a choir.
inline constexpr Control kNoiseBlend { "noise_blend", "Noise Blend", 0, 1, 0, Unit::None };
// Oscillators per note, spread over the detune in cents either side.
inline constexpr Control kUnison { "unison", "Unison", 1, 7, 1, Unit::None };
inline constexpr Control kDetune { "detune", "Detune", 0, 50, 12, Unit::Cents };
inline constexpr Control kSynthAttack { "synth_attack", "Synth Attack", 1, 5000, 5, Unit::Milliseconds };
inline constexpr Control kSynthRelease { "synth_release", "Synth Release", 1, 5000, 150, Unit::Milliseconds };
// 0: every note starts at its own pitch; above, a note slides from the last.
inline constexpr Control kGlide { "glide", "Glide", 0, 2000, 0, Unit::Milliseconds };
inline constexpr Control kBendRange { "bend_range", "Bend Range", 0, 24, 2, Unit::Semitones };
// 0: every note as loud whatever its velocity; 1: level follows velocity.
inline constexpr Control kVelocity { "velocity", "Velocity Amount", 0, 1, 0.5, Unit::None };
// The voice's own pitch: key 0 is C, 11 B; scale 0 plays the pitch as sung,
// 1 the nearest semitone, 2 the nearest note of the key's major scale, 3 of
// its minor; the octave moves it; each harmony adds a note that many
// semitones away (0: none); unvoiced 0 holds the last pitch through
// unvoiced sound, 1 fades it out.
inline constexpr Control kKey { "key", "Key", 0, 11, 0, Unit::None };
inline constexpr Control kScale { "scale", "Scale", 0, 3, 0, Unit::None };
inline constexpr Control kOctave { "octave", "Octave", -3, 3, 0, Unit::Octaves };
inline constexpr Control kHarmony1 { "harmony_1", "Harmony 1", -24, 24, 0, Unit::Semitones };
inline constexpr Control kHarmony2 { "harmony_2", "Harmony 2", -24, 24, 0, Unit::Semitones };
inline constexpr Control kUnvoiced { "unvoiced", "Unvoiced", 0, 1, 0, Unit::None };

} // namespace controls

// The unit as messages and vocoder's help write it after a number: "ms",
// "Hz", "dB per octave", "semitones", "dB", "frames", or nothing.
std::string_view unitText(Unit unit);

// "from 0 to 2000 ms": the control's limits as its messages give them.
std::string rangeText(const Control& control);

// A number as short as it can be written and still read back the same, such
// as "2000" or "0.5", whatever the locale.
std::string shortestText(double value);

} // namespace vocoder
