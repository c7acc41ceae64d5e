#pragma once

#include "engine/carriers/synth.h"
#include "engine/vocoderengine.h"
#include "vocoder/carrierword.h"

#include <optional>
#include <string>
#include <variant>

namespace vocoder::cli {

struct Job {
    std::string modulatorPath;
    std::string carrierPath; // as given, also when it is a carrier word
    std::optional<CarrierWord> carrierWord; // set when CARRIER names a built-in carrier
    int chunkLength = 0;
    int chunkOverlap = 0;
    int bandCount = 0;
    std::string outputPath;
    bool quiet = false;
    bool lowLatency = false; // the engine's low-latency mode, as the plugin has it
    Shaping shaping; // the engine's own unless options give values
    carriers::SynthSound synthSound; // for the built-in carriers that play the synth
};

struct ShowHelp { };
struct ShowVersion { };

using Request = std::variant<Job, ShowHelp, ShowVersion>;

// Reads the command line; the six values' numbers go through the project's
// whole-number conversion, so they may be typed as the window passes them on
// (" 64", "15.6"); the shaping options take decimal numbers ("0.5", "-3").
// Throws UsageError naming the argument that is wrong.
Request parseArguments(int argc, const char* const* argv);

std::string helpText();

} // namespace vocoder::cli
