#pragma once

#include <string>
#include <string_view>

namespace vocoder {

// Every control of the vocoder's sound with its limits and default, written
// here once. The engine holds values to them; vocoder's options and help,
// the plugins' port descriptions and presets are made from them (or held
// against them by a test), so that no other place writes these numbers.

enum class Unit { None, Milliseconds, Hertz, DecibelsPerOctave, Semitones, Decibels, Frames };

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
