// Writes the plugin bundle's description, manifest.ttl, tessaphon-vocoder.ttl,
// tessaphon-vocoder-synth.ttl and presets.ttl, into the folder it is given:
//   tessaphon-lv2-describe BUNDLE_FOLDER
// Every limit, default and latency in them is the engine's own (its controls
// table, its latency), and the port order is the plugin's (ports.h), so the
// description cannot disagree with the plugin it describes. The stereo and
// mono plugins, and each preset of both, are written from one source.

#include "engine/livevocoder.h"
#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"
#include "plugin/describe/presets.h"
#include "plugin/describe/turtle.h"
#include "plugin/ports.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaphon::lv2 {
namespace {

using vocoder::shortestText;
namespace controls = vocoder::controls;

// The Turtle prefixes that each generated file starts with. manifest(), description(),
// presetDescriptions() and synthDescription() all put them first, and synthDescription() adds
// kSynthPrefixes after them. The trailing blank line separates them from the first statement.
constexpr const char* kPrefixes = R"(@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix work: <http://lv2plug.in/ns/ext/worker#> .

)";

// Both plugin forms are described in this one file, and the manifest points each form at it
// through rdfs:seeAlso.
constexpr const char* kDescriptionFile = "tessaphon-vocoder.ttl";
// The presets of both forms and of the instrument all go to this one file, and the manifest points
// every preset URI at it.
constexpr const char* kPresetsFile = "presets.ttl";
// The rates the latency figures in the port comments are worked out at: the first is
// millisecondsLate's default, and lowLatencyComment quotes frames at both.
constexpr double kTypicalRates[] = { 44100.0, 48000.0 };

// Frames from an input to its output at these settings: what the plugin
// reports on its latency port once they are heard.
std::size_t latencyFrames(int chunkLength, bool lowLatency, double sampleRate)
{
    // Only the chunk length, the mode and the rate are set here; every other field keeps the
    // default of Settings.
    vocoder::Settings settings;
    settings.chunkLength = chunkLength;
    settings.lowLatency = lowLatency;
    settings.sampleRate = sampleRate;
    // The total has two parts: the engine's output lag for these settings, and the look-ahead of a
    // peak limiter built at the same rate.
    return vocoder::outputLag(settings) + vocoder::PeakLimiter(sampleRate).lookahead();
}

// The latency at one rate, rounded to whole milliseconds before it is written. At 44100 Hz, for
// example, 441 frames (exactly 10 ms) and 450 frames (about 10.2 ms) both round to 10.
std::string millisecondsLate(int chunkLength, bool lowLatency, double sampleRate = kTypicalRates[0])
{
    const double ms = 1000.0 * double(latencyFrames(chunkLength, lowLatency, sampleRate)) / sampleRate;
    return shortestText(std::round(ms)) + " ms";
}

std::string kilohertz(double hertz)
{
    // From 1000 Hz up the value is divided by 1000 and marked kHz, so 4000 becomes 4 kHz; lower
    // values, such as 100, stay in Hz.
    return hertz >= 1000.0 ? shortestText(hertz / 1000.0) + " kHz" : shortestText(hertz) + " Hz";
}

// A labelled value that a host can show in place of a bare number; inputControlPort writes each
// one as its own blank node under lv2:scalePoint.
struct ScalePoint {
    std::string label;
    double value;
};

// How a control port looks to hosts, beside its limits and default.
struct PortLook {
    std::string comment;
    std::string unit; // a units: resource, or empty
    // Written as one lv2:portProperty statement joined by commas, or left out when empty.
    std::vector<std::string> properties = {};
    // Chooses integer() over decimal() for this port's default, its limits and its scale point
    // values.
    bool integer = false;
    std::vector<ScalePoint> scalePoints = {};
};

// Scale points for the chunk length port. Value 0 is Automatic, and after it come kShortestChunk
// and each doubling of it up to kLongestChunk, each labelled with its latency at 44.1 kHz.
std::vector<ScalePoint> chunkLengthPoints()
{
    // The automatic length at the first typical rate in either mode, so that the Automatic label
    // can give the latency of both modes.
    const auto automatic
        = [](bool lowLatency) { return vocoder::live::automaticChunkLength(kTypicalRates[0], lowLatency); };
    std::vector<ScalePoint> points { { "Automatic (" + millisecondsLate(automatic(true), true) + " late; "
            + millisecondsLate(automatic(false), false) + " at 44.1 kHz with Low Latency off)",
        0 } };
    // Each step doubles the length, so the list holds kShortestChunk times 1, 2, 4 and so on.
    // kLongestChunk is included only when the doubling reaches it exactly.
    for (int length = vocoder::live::kShortestChunk; length <= vocoder::live::kLongestChunk; length *= 2) {
        const std::string on = millisecondsLate(length, true);
        const std::string off = millisecondsLate(length, false);
        // The latency with the mode off is added only when its text differs from the latency with
        // it on, so a length where both round to the same milliseconds shows one figure.
        points.push_back({ std::to_string(length) + " (" + on + " late at 44.1 kHz"
                + (on == off ? "" : "; " + off + " with Low Latency off") + ")",
            double(length) });
    }
    return points;
}

// Builds the chunk length port's comment from automaticChunkLength itself, so the lengths the text
// names are the ones that function gives.
std::string chunkLengthComment()
{
    using vocoder::live::automaticChunkLength;
    std::string automaticOff;
    // Rate pairs that the text names together. Only the first rate of each pair is passed to
    // automaticChunkLength, and the sentence gives both rates with that one length.
    const std::pair<double, double> rates[]
        = { { 44100.0, 48000.0 }, { 22050.0, 32000.0 }, { 88200.0, 96000.0 }, { 176400.0, 192000.0 } };
    for (const auto& [first, second] : rates)
        automaticOff += (automaticOff.empty() ? "" : ", ")
            + std::to_string(automaticChunkLength(first, false)) + " at " + shortestText(first / 1000.0)
            + " and " + shortestText(second / 1000.0) + " kHz";
    // Automatic length divided by rate gives the span in seconds. Multiplied by 10000, rounded and
    // divided by 10, it gives milliseconds to one decimal: were the length 512, 512 / 48000 =
    // 0.010667 s would be written as 10.7 ms.
    const double onSeconds = automaticChunkLength(48000.0, true) / 48000.0;
    const double offSeconds = automaticChunkLength(48000.0, false) / 48000.0;
    return "Samples per analysis chunk. Longer chunks resolve more detail and respond more slowly. With Low "
           "Latency on (the default) the latency is at most 10 ms at every chunk length, and Automatic is "
           "the "
           "power of two nearest "
        + shortestText(std::round(onSeconds * 10000.0) / 10.0)
        + " ms: " + std::to_string(automaticChunkLength(44100.0, true))
        + " at 44.1 and 48 kHz. With it off the latency is one chunk and 1 ms, and changes with it, and "
          "Automatic is the power of two nearest "
        + shortestText(std::round(offSeconds * 10000.0) / 10.0) + " ms: " + automaticOff + ".";
}

// The low latency port's comment. It quotes the frames of the automatic chunk at both typical
// rates, and the chunk-mode latency at 1024 and at the longest chunk.
std::string lowLatencyComment()
{
    const int chunk = vocoder::live::automaticChunkLength(kTypicalRates[0], true);
    // The hop in milliseconds; the text gives twice the hop as the analysis part of the latency.
    const double hopMs = vocoder::kLowLatencyHopSeconds * 1000.0;
    return "On (the default): the output comes 10 ms after the voice at 44.1 and 48 kHz ("
        + std::to_string(latencyFrames(chunk, true, kTypicalRates[0])) + " and "
        + std::to_string(latencyFrames(chunk, true, kTypicalRates[1])) + " frames: " + shortestText(2 * hopMs)
        + " ms of analysis and 1 ms for the limiter), whatever the chunk length, which then sets only the "
          "frequency resolution; the overlap is not used. Off: one chunk and 1 ms ("
        + millisecondsLate(1024, false) + " at 1024 and 44.1 kHz, "
        + millisecondsLate(vocoder::live::kLongestChunk, false) + " at "
        + std::to_string(vocoder::live::kLongestChunk)
        + "), a little clearer over noise-like carriers, for playback where the host compensates the "
          "latency.";
}

// The comment, unit, properties and scale points of each engine control. Latency and ControlCount
// fall through to an empty look: plugin() and synthDescription() build the latency port with
// latencyPort, and ControlCount is no port.
PortLook lookOf(Control control)
{
    switch (control) {
    case BandCount:
        // The default band edges are read from the controls table, so this comment follows them if
        // the table changes.
        return { "Frequency bands between Lowest Band and Highest Band, "
                + kilohertz(controls::kLowestBand.byDefault) + " and "
                + kilohertz(controls::kHighestBand.byDefault)
                + " unless moved (the last reaches to the top): 8 to 16 for a robot, 32 to 48 for clear "
                  "words. At most half the chunk length.",
            "", { "lv2:integer", "pprops:logarithmic", "pprops:expensive" }, true };
    case ChunkLength:
        // lv2:enumeration limits the port to its scale points: 0 for Automatic and the chunk
        // lengths from chunkLengthPoints.
        return { chunkLengthComment(), "units:frame",
            { "lv2:integer", "lv2:enumeration", "pprops:expensive" }, true, chunkLengthPoints() };
    case Overlap:
        // Overlap is a fraction of the chunk, so integer stays false and the three choices are
        // written as decimals.
        return {
            "How much of each chunk the next one shares. More overlap follows the voice more smoothly, at "
            "more work.",
            "", { "lv2:enumeration", "pprops:expensive" }, false,
            { { "1/2", 0.5 }, { "3/4", 0.75 }, { "7/8", 0.875 } }
        };
    case Level:
        return { "Output level; a limiter keeps every sample below full scale.", "units:db", {} };
    case LowLatency:
        // integer is set, so the default and limits of this toggle are written through integer().
        return { lowLatencyComment(), "", { "lv2:toggled", "pprops:expensive" }, true };
    case Sibilance:
        return {
            "Fills in the voice's s, sh, f and t where the carrier lacks the highs to make them: 0 off, 1 "
            "filled, 2 twice as loud.",
            "units:coef", {}
        };
    case Attack:
        // Only the comment and unit are given here: properties and scale points default to empty,
        // and integer defaults to false.
        return {
            "Milliseconds a band takes to come within 3 dB of a louder level: 0 follows the voice at the "
            "chunks' own pace whatever the release, longer swells in.",
            "units:ms"
        };
    case Release:
        return {
            "Milliseconds a band takes to fall 40 dB when the voice stops: 0 follows the voice at the "
            "chunks' own pace whatever the attack, longer lets each word ring on. With both set, dips of "
            "less than 6 dB follow the attack.",
            "units:ms"
        };
    case LowestBand:
        // pprops:logarithmic asks hosts to show the range of this band edge on a logarithmic
        // scale.
        return { "The lowest band edge: the lowest band also takes everything below it. At most a semitone "
                 "below half the sample rate, and a semitone below Highest Band: edges closer together are "
                 "moved apart.",
            "units:hz", { "pprops:logarithmic" } };
    case HighestBand:
        return {
            "The highest band edge: the bands are spread between the two edges, and the last one still "
            "reaches up to half the sample rate. Where that last band would be narrower than the others "
            "(an edge near half the sample rate, or above it), all bands are spread evenly up to half the "
            "sample rate instead, so that the edge moves the bands smoothly all the way up.",
            "units:hz", { "pprops:logarithmic" }
        };
    case Sharpness:
        return {
            "How far each band's gain reaches into its neighbours: 0 overlaps them most (soft, smeared), 0.5 "
            "is the plain layout, 1 keeps each band's own gain up to its edges.",
            "units:coef", {}
        };
    case Tilt:
        // The units vocabulary has no decibels per octave, so this names the unit resource for it
        // that description() writes.
        return { "Decibels per octave added to the bands around 1 kHz: positive brightens, negative darkens.",
            "<https://tessaphon.example/plugins/vocoder#decibelsPerOctave>", {} };
    case Formant:
        return {
            "Moves the voice's spectral envelope up or down by semitones while the carrier's notes stay: "
            "down for a bigger, deeper speaker, up for a smaller one. Moved down, the highs keep the "
            "voice's own top octave.",
            "units:semitone12TET"
        };
    // Neither value is passed here by plugin() or synthDescription(): the latency gets
    // latencyPort, and ControlCount only ends the enum.
    case Latency:
    case ControlCount:
        break;
    }
    return {};
}

// Puts the separator only between parts: {a, b} joined with " , " gives "a , b", and an empty list
// gives empty text. A part that is empty while joined is still empty gets no separator before the
// next part.
std::string join(const std::vector<std::string>& parts, const char* between)
{
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : between) + part;
    return joined;
}

// The Turtle statements of one input control port, one string each, for blankNodes to wrap. index
// is the port's place in the plugin's port list.
std::vector<std::string> inputControlPort(
    const vocoder::Control& limits, const PortLook& look, std::uint32_t index)
{
    const auto number = [&](double value) { return look.integer ? integer(value) : decimal(value); };
    std::vector<std::string> port { "a lv2:ControlPort , lv2:InputPort", "lv2:index " + std::to_string(index),
        "lv2:symbol " + literal(limits.symbol), "lv2:name " + literal(limits.name),
        "rdfs:comment " + literal(look.comment), "lv2:default " + number(limits.byDefault),
        "lv2:minimum " + number(limits.lowest), "lv2:maximum " + number(limits.highest) };
    if (!look.unit.empty())
        port.push_back("units:unit " + look.unit);
    if (!look.properties.empty())
        port.push_back("lv2:portProperty " + join(look.properties, " , "));
    if (!look.scalePoints.empty()) {
        std::vector<std::vector<std::string>> points;
        for (const ScalePoint& point : look.scalePoints)
            points.push_back({ "rdfs:label " + literal(point.label), "rdf:value " + number(point.value) });
        // Each scale point is a blank node nested inside the port's own blank node; it gets 8 here
        // where ports get 4.
        port.push_back("lv2:scalePoint " + blankNodes(points, 8));
    }
    return port;
}

std::vector<std::string> inputControlPort(Control control, std::uint32_t index)
{
    // kControlLimits[control] is dereferenced, so it must be set for every control passed here.
    // checkPresets takes a null entry to mean the latency, which never reaches this function.
    return inputControlPort(*kControlLimits[control], lookOf(control), index);
}

// The most frames of latency: the longest chunk in the chunk mode and the
// limiter's look-ahead at the highest rate.
std::vector<std::string> latencyPort(std::uint32_t index)
{
    const std::size_t most = latencyFrames(vocoder::live::kLongestChunk, false, kHighestRate);
    const double hopMs = vocoder::kLowLatencyHopSeconds * 1000.0;
    // An output port that the plugin writes at run time. Its latency designation and
    // lv2:reportsLatency let hosts compensate; the maximum is fixed at the worst case computed
    // above.
    return { "a lv2:ControlPort , lv2:OutputPort", "lv2:index " + std::to_string(index),
        "lv2:symbol \"latency\"", "lv2:name \"Latency\"",
        "rdfs:comment "
            + literal("Frames from an input to its output: with Low Latency on, twice its "
                + shortestText(hopMs)
                + " ms hop less one (at most the chunk length less one), and 1 ms for the limiter; off, the "
                  "chunk length less one and the same 1 ms. It changes when a new chunk length or mode is "
                  "first heard."),
        "lv2:designation lv2:latency", "lv2:minimum 0", "lv2:maximum " + std::to_string(most),
        "lv2:portProperty lv2:reportsLatency , lv2:integer", "units:unit units:frame" };
}

// The audio ports in index order. Mono gives the side-chain modulator 0, the carrier 1 and the
// output 2. Stereo gives the modulator 0, carrier left and right 1 and 2, and output left and
// right 3 and 4.
std::vector<std::vector<std::string>> audioPorts(const PluginForm& form)
{
    std::vector<std::vector<std::string>> ports { { "a lv2:AudioPort , lv2:InputPort", "lv2:index 0",
        "lv2:symbol \"modulator\"", "lv2:name \"Modulator\"",
        "rdfs:comment \"The voice whose words the output speaks.\"", "lv2:portProperty lv2:isSideChain" } };
    // Each port's index is the number of ports pushed so far, so indices run on without gaps from
    // the modulator's 0.
    const auto add = [&](const char* direction, const char* symbol, const char* name) {
        if (form.channels == 1) {
            ports.push_back(
                { std::string("a lv2:AudioPort , ") + direction, "lv2:index " + std::to_string(ports.size()),
                    "lv2:symbol " + literal(symbol), "lv2:name " + literal(name) });
            return;
        }
        // Stereo ports get a _left or _right suffix on their symbol, join the carrier or output
        // group under the stereo URI, and are designated pg:left or pg:right.
        for (const char* side : { "left", "right" }) {
            // The capitalised side goes into the port name: carrier_left is named Carrier Left.
            const std::string Side = side[0] == 'l' ? "Left" : "Right";
            ports.push_back(
                { std::string("a lv2:AudioPort , ") + direction, "lv2:index " + std::to_string(ports.size()),
                    "lv2:symbol " + literal(std::string(symbol) + "_" + side),
                    "lv2:name " + literal(std::string(name) + " " + Side),
                    "pg:group <" + std::string(kStereo.uri) + "#" + symbol + ">",
                    std::string("lv2:designation pg:") + side });
        }
    };
    add("lv2:InputPort", "carrier", "Carrier");
    add("lv2:OutputPort", "output", "Output");
    return ports;
}

// One form's plugin statement: its type and text, then every port in index order, the audio ports
// first and the control ports after them.
std::string plugin(const PluginForm& form)
{
    const bool stereo = form.channels == 2;
    std::vector<std::vector<std::string>> ports = audioPorts(form);
    for (std::uint32_t c = 0; c < ControlCount; ++c) {
        // firstControlPort must equal the count of audio ports from audioPorts, 3 for mono and 5
        // for stereo; otherwise indices would repeat or leave gaps.
        const std::uint32_t index = firstControlPort(form.channels) + c;
        // The control ports keep the Control enum's order, and Latency takes its own place among
        // them as an output port.
        ports.push_back(c == Latency ? latencyPort(index) : inputControlPort(Control(c), index));
    }
    std::string text = "<" + std::string(form.uri) + ">\n    a lv2:Plugin , lv2:SpectralPlugin ;\n"
        + "    doap:name " + literal(stereo ? "Tessaphon Vocoder" : "Tessaphon Vocoder Mono") + " ;\n"
        + "    doap:shortdesc \"Channel vocoder: a synth that speaks with a voice\" ;\n"
        + "    doap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        + "    lv2:project <https://tessaphon.example/#project> ;\n"
        + "    lv2:minorVersion 4 ;\n    lv2:microVersion 2 ;\n" + "    rdfs:comment \"\"\"The carrier ("
        + (stereo ? "a synth, in stereo" : "a mono synth")
        + ") takes on the spectral envelope and level of the modulator (a voice, on the side-chain input), "
          "band "
          "by band. Changing the chunk length, overlap, band count or low-latency mode fades to a new engine "
          "over 30 ms; the shaping controls (sibilance, attack and release, band edges and sharpness, tilt, "
          "formant shift) move smoothly within the running one; the output never reaches full scale.\"\"\" "
          ";\n"
        + "    lv2:optionalFeature lv2:hardRTCapable , work:schedule ;\n"
        + "    lv2:extensionData work:interface ;\n";
    // Only the stereo form has port groups, so only it names a main input and a main output.
    if (stereo)
        text += "    pg:mainInput <" + std::string(kStereo.uri) + "#carrier> ;\n    pg:mainOutput <"
            + std::string(kStereo.uri) + "#output> ;\n";
    // The ports are wrapped as blank nodes with an indent argument of 4, and " ." ends the plugin
    // statement.
    return text + "    lv2:port " + blankNodes(ports, 4) + " .\n";
}

// The whole description file. It holds the prefixes, the tilt unit, the maintainer and project
// resources that both plugins refer to, and the stereo port groups, then the stereo plugin and the
// mono plugin.
std::string description()
{
    // The unit and the port groups are named as fragments of the stereo plugin's URI.
    const std::string stereo = kStereo.uri;
    return std::string(kPrefixes)
        + "# Tessaphon's vocoder engine as a plugin, in two forms: a stereo carrier and output, and a mono\n"
          "# one. Both take the voice on a side-chain input, so that the plugin sits on the synth's track.\n"
          "# Made by tessaphon-lv2-describe from the engine's controls table: edit that, not this file.\n\n"
          "# The tilt's unit, which the units vocabulary does not have.\n<"
        + stereo
        + "#decibelsPerOctave>\n    a units:Unit ;\n    rdfs:label \"decibels per octave\" ;\n"
          "    units:symbol \"dB/oct\" ;\n    units:render \"%f dB/oct\" .\n\n"
          "<https://tessaphon.example/#maintainers>\n    a foaf:Person ;\n"
          "    foaf:name \"Tessaphon maintainers\" ;\n    foaf:mbox <mailto:maintainers@tessaphon.example> "
          ";\n"
          "    foaf:homepage <https://tessaphon.example/> .\n\n"
          "<https://tessaphon.example/#project>\n    a doap:Project ;\n    doap:name \"Tessaphon\" ;\n"
          "    doap:homepage <https://tessaphon.example/> ;\n"
          "    doap:maintainer <https://tessaphon.example/#maintainers> .\n\n<"
        + stereo + "#carrier>\n    a pg:InputGroup , pg:StereoGroup ;\n    lv2:symbol \"carrier\" ;\n"
        + "    rdfs:label \"Carrier\" .\n\n<" + stereo
        + "#output>\n    a pg:OutputGroup , pg:StereoGroup ;\n    lv2:symbol \"output\" ;\n"
          "    rdfs:label \"Output\" .\n\n"
        + plugin(kStereo) + "\n" + plugin(kMono);
}

// The instrument's own: its carrier's controls, its ports, presets and file.

constexpr const char* kSynthDescriptionFile = "tessaphon-vocoder-synth.ttl";
// Prefixes that only the instrument needs, for its MIDI atom port and the urid:map feature;
// written after kPrefixes.
constexpr const char* kSynthPrefixes = R"(@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix midi: <http://lv2plug.in/ns/ext/midi#> .
@prefix urid: <http://lv2plug.in/ns/ext/urid#> .
)";

// Maps a unit from the controls table to an LV2 units resource. Any other unit gives empty text,
// and inputControlPort then writes no unit statement.
std::string unitOf(vocoder::Unit unit)
{
    switch (unit) {
    case vocoder::Unit::Milliseconds:
        return "units:ms";
    case vocoder::Unit::Cents:
        return "units:cent";
    case vocoder::Unit::Semitones:
        return "units:semitone12TET";
    case vocoder::Unit::Octaves:
        return "units:oct";
    default:
        return "";
    }
}

std::vector<ScalePoint> keyPoints()
{
    // C is 0 and B is 11, one scale point per semitone of the octave.
    const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::vector<ScalePoint> points;
    for (int key = 0; key < 12; ++key)
        points.push_back({ names[key], double(key) });
    return points;
}

// The look of each carrier control of the instrument. Choices are integer enumerations, and the
// time, cents, semitone and octave controls take their unit from the table.
PortLook lookOf(CarrierControl control)
{
    using C = CarrierControl;
    // The properties shared by every control that picks one of a few named choices.
    const std::vector<std::string> choice { "lv2:integer", "lv2:enumeration" };
    const std::string unit = unitOf(kCarrierControlLimits[std::size_t(control)]->unit);
    switch (control) {
    case C::Source:
        return { "What the voice is played over: the synth, played by MIDI; the voice's own pitch, as Key, "
                 "Scale, Octave and the harmonies play it; or noise, for a whisper.",
            "", choice, true, { { "Synth", 0 }, { "Voice Pitch", 1 }, { "Noise", 2 } } };
    case C::Waveform:
        return { "The synth's oscillators: a saw, bright and full, or a square of the pulse width below.", "",
            choice, true, { { "Saw", 0 }, { "Square", 1 } } };
    case C::PulseWidth:
        return { "The square's high share of each period: 0.5 hollow, narrower thinner.", "units:coef" };
    case C::NoiseBlend:
        return { "Noise blended into the synth's sound, for breath: 0 none, 1 noise alone.", "units:coef" };
    case C::Unison:
        return { "Oscillators per note, spread over Detune: more for a choir.", "", { "lv2:integer" }, true };
    case C::Detune:
        return { "Cents either side that the unison oscillators are spread over.", unit };
    case C::SynthAttack:
        return { "Milliseconds a note takes to sound in full.", unit, { "pprops:logarithmic" } };
    case C::SynthRelease:
        return { "Milliseconds a released note takes to fall silent.", unit, { "pprops:logarithmic" } };
    case C::Glide:
        return { "Milliseconds a note slides from the last one's pitch: 0 starts every note at its own.",
            unit };
    case C::BendRange:
        return { "Semitones the pitch wheel bends at its ends.", unit, { "lv2:integer" }, true };
    case C::Velocity:
        return { "How much a note's velocity sets its level: 0 every note as loud, 1 all of it.",
            "units:coef" };
    case C::Key:
        return { "The key the voice's pitch is held to with Scale at Major or Minor.", "", choice, true,
            keyPoints() };
    case C::Scale:
        return { "How the voice's own pitch is played: as sung, snapped to the nearest semitone, or to the "
                 "nearest note of the key's major or minor scale.",
            "", choice, true, { { "As Sung", 0 }, { "Chromatic", 1 }, { "Major", 2 }, { "Minor", 3 } } };
    case C::Octave:
        return { "Octaves the voice's pitch is moved by.", unit, { "lv2:integer" }, true };
    // Both harmony controls share one look; only their symbol and name, from the table, tell them
    // apart.
    case C::Harmony1:
    case C::Harmony2:
        return { "A note added this many semitones from the voice's own: 0 none, 7 a fifth, 12 an octave.",
            unit, { "lv2:integer" }, true };
    case C::Unvoiced:
        return { "Through unvoiced sound (s, f, breath), hold the last pitch, or fade the carrier out.", "",
            { "lv2:toggled" }, true };
    // Count only ends the enum, and it reaches the empty look after the switch.
    case C::Count:
        break;
    }
    return {};
}

// The statements of one of the instrument's signal ports. A MIDI input is an atom sequence port
// designated lv2:control; anything else is an audio input or output.
std::vector<std::string> signalPort(const SignalPort& port, std::uint32_t index)
{
    using Kind = SignalPort::Kind;
    std::vector<std::string> lines;
    if (port.kind == Kind::MidiIn)
        lines = { "a lv2:InputPort , atom:AtomPort", "atom:bufferType atom:Sequence",
            "atom:supports midi:MidiEvent", "lv2:designation lv2:control" };
    else
        lines = { std::string("a lv2:AudioPort , ")
            + (port.kind == Kind::AudioIn ? "lv2:InputPort" : "lv2:OutputPort") };
    lines.push_back("lv2:index " + std::to_string(index));
    lines.push_back("lv2:symbol " + literal(port.symbol));
    lines.push_back("lv2:name " + literal(port.name));
    lines.push_back("rdfs:comment " + literal(port.comment));
    if (port.sideChain)
        lines.push_back("lv2:portProperty lv2:isSideChain");
    // The output pair is recognised by index. This holds only while the caller passes each port's
    // place in kSynthSignalPorts, as synthDescription does.
    if (index == OutLeft || index == OutRight)
        lines.insert(lines.end(),
            { "pg:group <" + std::string(kSynthUri) + "#output>",
                std::string("lv2:designation pg:") + (index == OutLeft ? "left" : "right") });
    return lines;
}

// The instrument's file: its output group, then the plugin with its signal ports first, the engine
// controls next and the carrier controls last, each block from its own first index.
std::string synthDescription()
{
    const std::string uri = kSynthUri;
    std::vector<std::vector<std::string>> ports;
    // A signal port's index is its place in kSynthSignalPorts, counted as the ports are pushed.
    for (const SignalPort& port : kSynthSignalPorts)
        ports.push_back(signalPort(port, std::uint32_t(ports.size())));
    for (std::uint32_t c = 0; c < ControlCount; ++c) {
        // The engine controls start at kSynthFirstControlPort, and the latency among them is built
        // as an output port, just as in plugin().
        const std::uint32_t index = kSynthFirstControlPort + c;
        ports.push_back(c == Latency ? latencyPort(index) : inputControlPort(Control(c), index));
    }
    // The carrier controls follow from kSynthFirstCarrierPort, in CarrierControl order.
    for (std::uint32_t c = 0; c < kCarrierControlCount; ++c)
        ports.push_back(inputControlPort(
            *kCarrierControlLimits[c], lookOf(CarrierControl(c)), kSynthFirstCarrierPort + c));
    return std::string(kPrefixes) + kSynthPrefixes
        + "\n# Tessaphon's vocoder as an instrument that plays its own carrier.\n"
          "# Made by tessaphon-lv2-describe from the engine's controls table: edit that, not this file.\n\n<"
        + uri + "#output>\n    a pg:OutputGroup , pg:StereoGroup ;\n    lv2:symbol \"output\" ;\n"
        + "    rdfs:label \"Output\" .\n\n<" + uri + ">\n    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
        + "    doap:name \"Tessaphon Vocoder Synth\" ;\n"
        + "    doap:shortdesc \"Vocoder instrument: a voice played over its own synth\" ;\n"
        + "    doap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        + "    lv2:project <https://tessaphon.example/#project> ;\n"
        + "    lv2:minorVersion 4 ;\n    lv2:microVersion 2 ;\n"
        + "    rdfs:comment \"\"\"The voice (on its own track, or sent to the side-chain from another) "
          "speaks through a carrier the instrument plays itself: a synth played by MIDI, the voice's own "
          "pitch, or noise. The engine's controls are those of Tessaphon Vocoder; the same vocoded sound "
          "comes out of both outputs.\"\"\" ;\n"
        + "    lv2:requiredFeature urid:map ;\n"
        + "    lv2:optionalFeature lv2:hardRTCapable , work:schedule ;\n"
        + "    lv2:extensionData work:interface ;\n" + "    pg:mainOutput <" + uri + "#output> ;\n"
        + "    lv2:port " + blankNodes(ports, 4) + " .\n";
}

// The instrument's URI with #preset- and the slug added, so two presets with the same slug would
// get the same URI.
std::string synthPresetUri(const SynthPreset& preset)
{
    return "<" + std::string(kSynthUri) + "#preset-" + std::string(preset.slug) + ">";
}

// Each instrument preset sets, by symbol and through preset.value, every engine control but the
// latency and every carrier control.
std::string synthPresetDescriptions()
{
    std::string text;
    for (const SynthPreset& preset : synthPresets()) {
        std::vector<std::vector<std::string>> values;
        for (std::uint32_t c = 0; c < ControlCount; ++c)
            if (c != Latency)
                values.push_back({ "lv2:symbol " + literal(kControlLimits[c]->symbol),
                    "pset:value " + decimal(preset.value(Control(c))) });
        for (std::uint32_t c = 0; c < kCarrierControlCount; ++c)
            values.push_back({ "lv2:symbol " + literal(kCarrierControlLimits[c]->symbol),
                "pset:value " + decimal(preset.value(CarrierControl(c))) });
        text += "\n" + synthPresetUri(preset) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kSynthUri
            + "> ;\n    rdfs:label " + literal(preset.label) + " ;\n    rdfs:comment "
            + literal(preset.comment) + " ;\n    lv2:port " + blankNodes(values, 4) + " .\n";
    }
    return text;
}

// The manifest entries for the instrument and its presets. They point at the same binary as the
// effect forms, at the instrument's own description file and at presets.ttl.
std::string synthManifest()
{
    std::string text = "<" + std::string(kSynthUri) + ">\n    a lv2:Plugin ;\n"
        + "    lv2:binary <tessaphon-vocoder.so> ;\n    rdfs:seeAlso <" + kSynthDescriptionFile + "> .\n\n";
    for (const SynthPreset& preset : synthPresets())
        text += synthPresetUri(preset) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kSynthUri
            + "> ;\n    rdfs:seeAlso <" + kPresetsFile + "> .\n\n";
    return text;
}

// Throws on the first instrument preset setting that lies outside its control's limits. A setting
// with no limits entry is refused too, and the message calls it the latency.
void checkSynthPresets()
{
    const auto check = [](const SynthPreset& preset, const vocoder::Control* limits, double value) {
        if (!limits || value < limits->lowest || value > limits->highest)
            throw std::runtime_error("preset " + std::string(preset.slug) + " sets "
                + (limits ? std::string(limits->symbol) : "the latency") + " to " + shortestText(value)
                + ", outside its limits");
    };
    for (const SynthPreset& preset : synthPresets()) {
        // Only the settings each preset lists, in engine and in carrier, are checked.
        for (const Preset::Setting& setting : preset.engine)
            check(preset, kControlLimits[setting.control], setting.value);
        for (const SynthPreset::Setting& setting : preset.carrier)
            check(preset, kCarrierControlLimits[std::size_t(setting.control)], setting.value);
    }
}

// The same scheme as synthPresetUri, under the form's URI, so one preset gets a different URI in
// the stereo form and in the mono form.
std::string presetUri(const PluginForm& form, const Preset& preset)
{
    return "<" + std::string(form.uri) + "#preset-" + std::string(preset.slug) + ">";
}

// Each preset is written once per form, stereo first, setting every input control by symbol; the
// instrument's presets are appended to the same file.
std::string presetDescriptions()
{
    std::string text = std::string(kPrefixes)
        + "# The presets of both plugins, each setting every input control by symbol.\n"
          "# Made by tessaphon-lv2-describe from its preset table: edit that, not this file.\n";
    for (const PluginForm& form : { kStereo, kMono }) {
        for (const Preset& preset : presets()) {
            std::vector<std::vector<std::string>> values;
            for (std::uint32_t c = 0; c < ControlCount; ++c) {
                // The latency is an output port, so no preset sets it.
                if (c == Latency)
                    continue;
                values.push_back({ "lv2:symbol " + literal(kControlLimits[c]->symbol),
                    "pset:value " + decimal(preset.value(Control(c))) });
            }
            text += "\n" + presetUri(form, preset) + "\n    a pset:Preset ;\n    lv2:appliesTo <"
                + std::string(form.uri) + "> ;\n    rdfs:label " + literal(preset.label)
                + " ;\n    rdfs:comment " + literal(preset.comment) + " ;\n    lv2:port "
                + blankNodes(values, 4) + " .\n";
        }
    }
    return text + synthPresetDescriptions();
}

// Declares both forms with the binary and their description file, each preset of each form
// pointing at presets.ttl, and then the instrument's entries. Every URI comes from the same
// functions that the other files use.
std::string manifest()
{
    std::string text = std::string(kPrefixes);
    for (const PluginForm& form : { kStereo, kMono })
        text += "<" + std::string(form.uri)
            + ">\n    a lv2:Plugin ;\n    lv2:binary <tessaphon-vocoder.so> ;\n" + "    rdfs:seeAlso <"
            + kDescriptionFile + "> .\n\n";
    for (const PluginForm& form : { kStereo, kMono })
        for (const Preset& preset : presets())
            text += presetUri(form, preset) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + form.uri
                + "> ;\n    rdfs:seeAlso <" + kPresetsFile + "> .\n\n";
    return text + synthManifest();
}

// Every preset's value within its control's limits, so that a preset cannot
// set what the port refuses.
void checkPresets()
{
    // Each listed setting is checked against kControlLimits; a null entry is taken to be the
    // latency and refused.
    for (const Preset& preset : presets())
        for (const Preset::Setting& setting : preset.settings) {
            const vocoder::Control* limits = kControlLimits[setting.control];
            if (!limits || setting.value < limits->lowest || setting.value > limits->highest)
                throw std::runtime_error("preset " + std::string(preset.slug) + " sets "
                    + (limits ? std::string(limits->symbol) : "the latency") + " to "
                    + shortestText(setting.value) + ", outside its limits");
        }
}

// Creates or truncates the file. A failed open or write leaves the stream failed, and the flush
// result turns that into an exception that main reports.
void write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace
} // namespace tessaphon::lv2

int main(int argc, char** argv)
{
    using namespace tessaphon::lv2;
    // Exactly one argument, the bundle folder; any other count prints the usage line and exits
    // with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaphon-lv2-describe BUNDLE_FOLDER\n");
        return 2;
    }
    // The presets are checked before the folder is made or anything is written, so a bad preset
    // leaves the folder untouched. A later write that fails can leave the files before it already
    // written.
    try {
        checkPresets();
        checkSynthPresets();
        const std::filesystem::path folder = argv[1];
        // Creates the folder and any missing parents; an existing folder is kept and its files are
        // overwritten.
        std::filesystem::create_directories(folder);
        write(folder / "manifest.ttl", manifest());
        write(folder / kDescriptionFile, description());
        write(folder / kPresetsFile, presetDescriptions());
        write(folder / kSynthDescriptionFile, synthDescription());
    } catch (const std::exception& error) {
        // Any standard exception, from a check, the folder or a write, ends here with exit status
        // 1.
        std::fprintf(stderr, "tessaphon-lv2-describe: %s\n", error.what());
        return 1;
    }
    return 0;
}
