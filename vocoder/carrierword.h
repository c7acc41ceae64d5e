#pragma once

#include "engine/carriers/voicepitch.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vocoder::cli {

// The carriers vocoder plays itself, named by a word where CARRIER would name
// a file: so that a voice can be vocoded without any other sound at hand.

// "synth:C3 E3 G3": the synth holding a chord throughout.
struct ChordWord {
    std::vector<int> notes; // MIDI notes, as given

    bool operator==(const ChordWord&) const = default;
};

// "midi:song.mid": the synth playing a Standard MIDI File, looped.
struct MidiWord {
    std::string path;

    bool operator==(const MidiWord&) const = default;
};

// "voice" or "voice:key=A,scale=minor": the synth at the voice's own pitch.
struct VoiceWord {
    carriers::PitchPlay play;

    bool operator==(const VoiceWord&) const = default;
};

// "noise": white noise, for a whisper.
struct NoiseWord {
    bool operator==(const NoiseWord&) const = default;
};

using CarrierWord = std::variant<ChordWord, MidiWord, VoiceWord, NoiseWord>;

// The carrier word in CARRIER, or nothing when CARRIER names a file: one that
// exists (whatever its name, "noise" too, and "-"), or one that looks like a
// path (with a '/', a '.' or a leading '-'), so that a missing file gets the
// file's own message. Throws UsageError naming CARRIER and the forms it may
// take when it is neither.
std::optional<CarrierWord> carrierWordFrom(std::string_view carrier);

// The same, for a CARRIER already known not to be a file.
CarrierWord parseCarrierWord(std::string_view carrier);

// "C3", "F#4": the name of a MIDI note, C4 being 60.
std::string noteName(int note);

// "the built-in synth playing C3 E3 G3": what a word plays, for the line
// that tells it (the MIDI song's line is made where the song is read).
std::string describe(const ChordWord& chord);
std::string describe(const VoiceWord& voice);
std::string describe(const NoiseWord&);

// The forms a carrier word may take, for messages and the help.
extern const char* const kCarrierWordForms;

} // namespace vocoder::cli
