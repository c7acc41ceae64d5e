#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocoder::cli {

// A Standard MIDI File's channel messages on one time line, for the synth
// to play as a carrier: types 0 and 1, every track merged, times in seconds
// with every tempo change honoured (and SMPTE time divisions).

struct MidiEvent {
    double seconds = 0.0; // from the song's start
    std::uint8_t bytes[3] {}; // a channel message, status byte first
    std::uint8_t size = 0;
};

struct MidiSong {
    std::vector<MidiEvent> events; // in time order; at the same time, in file order
    double seconds = 0.0; // to the last track's end
};

// What is wrong with a file, as a sentence fragment for vocoder's message,
// such as "track 2 ends inside an event at byte 381".
class MidiFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the song from a file's bytes; throws MidiFileError.
MidiSong parseMidiFile(std::span<const std::uint8_t> bytes);

// Reads the file at `path` (at most kLargestMidiFile bytes); throws
// MidiFileError, also when it cannot be read, with the system's reason.
inline constexpr std::size_t kLargestMidiFile = 64u << 20;
MidiSong readMidiFile(const std::string& path);

} // namespace vocoder::cli
