#pragma once

#include "engine/carriers/synth.h"
#include "vocoder/carriersource.h"
#include "vocoder/carrierword.h"

#include <memory>
#include <string>

namespace vocoder::cli {

// A carrier vocoder plays itself, and the line that tells the user what it
// plays, such as "is the built-in synth playing C3 E3 G3".
struct BuiltInCarrier {
    std::unique_ptr<CarrierSource> source;
    std::string description;
};

// Mono, at `sampleRate`; the synth's carriers with `sound`. A MIDI song is
// read here: a file that cannot be read, or holds no notes, throws
// ProcessingError naming it. `carrier` is CARRIER as given, for messages.
BuiltInCarrier playBuiltInCarrier(const std::string& carrier, const CarrierWord& word,
    const carriers::SynthSound& sound, double sampleRate);

} // namespace vocoder::cli
