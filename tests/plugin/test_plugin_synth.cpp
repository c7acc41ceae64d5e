// The instrument that plays its own carrier, in the test host: what its MIDI
// input makes sound and when, its other sources, switching between them,
// and its ports and presets as the bundle describes them.

#include "plugin/ports.h"
#include "tests/plugin/fundamental.h"
#include "tests/plugin/lv2host.h"
#include "tests/support/allocationcount.h"
#include "tests/support/tablerows.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lv2host {
namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 64;
constexpr int kA3 = 57; // 220 Hz

std::size_t at(double seconds)
{
    return std::size_t(std::lround(seconds * kRate));
}

MidiEvent noteOn(std::size_t frame, int note)
{
    return { frame, { 0x90, std::uint8_t(note), 100 } };
}
MidiEvent noteOff(std::size_t frame, int note)
{
    return { frame, { 0x80, std::uint8_t(note), 0 } };
}
MidiEvent controller(std::size_t frame, int number, int value)
{
    return { frame, { 0xb0, std::uint8_t(number), std::uint8_t(value) } };
}
// The wheel at its top: Bend Range (2 semitones by default) up.
MidiEvent bendUp(std::size_t frame)
{
    return { frame, { 0xe0, 0x7f, 0x7f } };
}

// A voice that speaks all the time and evenly across the bands.
std::vector<float> noiseVoice(double seconds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-0.3f, 0.3f);
    std::vector<float> voice(at(seconds));
    for (float& s : voice)
        s = sample(random);
    return voice;
}

// A sung vowel stand-in: a pulse train, a pitch the tracker cannot miss.
std::vector<float> pulseVoice(double hz, double seconds)
{
    std::vector<float> voice(at(seconds));
    const auto period = std::size_t(std::lround(kRate / hz));
    for (std::size_t i = 0; i < voice.size(); i += period)
        voice[i] = 0.8f;
    return voice;
}

// Without sibilance, no hiss is filled in where the carrier is silent, so
// the output is silent exactly while no note sounds.
class Instrument : public Plugin {
public:
    explicit Instrument(double rate = kRate, Worker worker = Worker::AfterRun)
        : Plugin(kSynthUri, rate, worker)
    {
        set("sibilance", 0.0f);
    }
};

std::vector<float> left(Plugin& plugin, const std::vector<float>& voice, std::uint32_t block = kBlock)
{
    const Channels output = plugin.process(voice, {}, { block });
    EXPECT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0], output[1]) << "the two outputs differ";
    return output[0];
}

std::vector<float> between(const std::vector<float>& sound, std::size_t from, std::size_t to)
{
    return { sound.begin() + long(from), sound.begin() + long(std::min(to, sound.size())) };
}

float peakOf(const std::vector<float>& sound)
{
    float peak = 0.0f;
    for (float s : sound)
        peak = std::max(peak, std::abs(s));
    return peak;
}

double cents(double hz, double expected)
{
    return 1200.0 * std::log2(hz / expected);
}

struct MidiRow {
    std::string name;
    std::vector<MidiEvent> events;
    // The output (counted from the events, the latency added by the test)
    // has this pitch from `sounding` for a third of a second; and is silent
    // from `silent` on, when given.
    double hz;
    double sounding;
    std::optional<double> silent = std::nullopt;
};

// Release: the synth's 150 ms by default; 50 ms more for the chunks.
const MidiRow kMidiRows[] = {
    { "note_on_sounds_its_pitch", { noteOn(0, kA3) }, 220.0, 0.2 },
    { "another_note_its_own", { noteOn(0, 60) }, 261.63, 0.2 },
    { "note_off_falls_silent_within_the_release", { noteOn(0, kA3), noteOff(at(0.5), kA3) }, 220.0, 0.1,
        0.5 + 0.2 },
    { "pitch_bend_moves_the_sounding_note", { noteOn(0, kA3), bendUp(at(0.2)) }, 246.94, 0.4 },
    { "sustain_pedal_holds_a_released_note_until_lifted",
        { controller(0, 64, 127), noteOn(0, kA3), noteOff(at(0.2), kA3), controller(at(0.8), 64, 0) }, 220.0,
        0.4, 0.8 + 0.2 },
    { "all_notes_off_releases_every_note",
        { noteOn(0, kA3), noteOn(0, kA3 + 7), controller(at(0.5), 123, 0) }, 0.0, 0.1, 0.5 + 0.2 },
};

class MidiSounds : public ::testing::TestWithParam<MidiRow> { };

TEST_P(MidiSounds, Holds)
{
    const MidiRow& row = GetParam();
    Instrument plugin;
    plugin.play(row.events);
    const std::vector<float> voice = noiseVoice(1.4);
    const std::vector<float> output = left(plugin, voice);
    const std::size_t latency = plugin.latency();
    const std::vector<float> sounding
        = between(output, at(row.sounding) + latency, at(row.sounding + 0.33) + latency);
    ASSERT_GT(peakOf(sounding), 0.01f);
    if (row.hz > 0.0) {
        const double hz = fundamental::hzOf(sounding, kRate);
        ASSERT_NEAR(cents(hz, row.hz), 0.0, 5.0) << hz << " Hz where " << row.hz << " was due";
    }
    if (row.silent) {
        const std::vector<float> after = between(output, at(*row.silent) + latency, output.size());
        ASSERT_LT(peakOf(after), 1e-4f) << "still sounding " << *row.silent << " s after the events began";
    }
}

INSTANTIATE_TEST_SUITE_P(Synth, MidiSounds, ::testing::ValuesIn(kMidiRows), byRowName);

struct OnsetRow {
    std::string name;
    std::size_t frame;
    std::uint32_t block;
};

const OnsetRow kOnsetRows[] = {
    { "at_a_blocks_first_frame", 64 * 100, 64 },
    { "mid_block", 64 * 100 + 37, 64 },
    { "at_a_blocks_last_frame", 64 * 100 + 63, 64 },
    { "mid_block_of_a_long_block", 4096 * 2 + 1000, 4096 },
};

// Where the sound's power, over one period of A3 about each frame, first
// reaches half its power between `steadyFrom` and `steadyTo`. The chunks
// smear a note's start over a few milliseconds either side, about its own
// frame, so the middle of the rise is where the note starts.
std::size_t halfPowerFrame(const std::vector<float>& sound, std::size_t steadyFrom, std::size_t steadyTo)
{
    double steady = 0.0;
    for (std::size_t i = steadyFrom; i < steadyTo; ++i)
        steady += double(sound[i]) * sound[i];
    steady /= double(steadyTo - steadyFrom);
    const std::size_t span = std::size_t(kRate / 220.0);
    double power = 0.0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        power += double(sound[i]) * sound[i];
        if (i >= span)
            power -= double(sound[i - span]) * sound[i - span];
        if (i >= span && power / double(span) >= 0.5 * steady)
            return i - span / 2;
    }
    return sound.size();
}

class NoteStartsAtItsFrame : public ::testing::TestWithParam<OnsetRow> { };

// A note starts at its event's frame, the latency later, wherever the event
// falls in a block (a 1 ms attack: half its power within 24 frames).
TEST_P(NoteStartsAtItsFrame, Holds)
{
    const OnsetRow& row = GetParam();
    Instrument plugin;
    plugin.set("synth_attack", 1.0f);
    plugin.play({ noteOn(row.frame, kA3) });
    const std::vector<float> output = left(plugin, noiseVoice(0.6), row.block);
    const std::size_t onset = halfPowerFrame(output, row.frame + at(0.1), row.frame + at(0.4));
    ASSERT_NEAR(double(onset), double(row.frame + plugin.latency()), 24.0);
}

INSTANTIATE_TEST_SUITE_P(Synth, NoteStartsAtItsFrame, ::testing::ValuesIn(kOnsetRows), byRowName);

struct VoicePitchRow {
    std::string name;
    std::vector<std::pair<std::string, float>> settings;
    double hz; // the output's fundamental
    double alsoHz = 0.0; // a harmony's, beside it
};

// The voice (a 150 Hz pulse train, 37 cents above D3) played as sung,
// moved, snapped to a semitone, and with a harmony.
const VoicePitchRow kVoicePitchRows[] = {
    { "as_sung", {}, 150.0 },
    { "an_octave_up", { { "octave", 1.0f } }, 300.0 },
    { "chromatic_snaps_to_the_nearest_semitone", { { "scale", 1.0f } }, 146.83 },
    { "a_fifth_above_beside_it", { { "harmony_1", 7.0f } }, 150.0, 224.73 },
};

class VoicePitchPlays : public ::testing::TestWithParam<VoicePitchRow> { };

// No note played: the voice alone sounds at its own pitch, as played.
TEST_P(VoicePitchPlays, Holds)
{
    const VoicePitchRow& row = GetParam();
    Instrument plugin;
    plugin.set("source", 1.0f);
    for (const auto& [symbol, value] : row.settings)
        plugin.set(symbol, value);
    const std::vector<float> output = left(plugin, pulseVoice(150.0, 1.0));
    const std::vector<float> steady = between(output, at(0.5), at(0.9));
    const double hz = fundamental::hzOf(steady, kRate);
    ASSERT_NEAR(cents(hz, row.hz), 0.0, 10.0) << hz << " Hz where " << row.hz << " was due";
    if (row.alsoHz > 0.0) {
        std::vector<float> windowed = steady;
        for (std::size_t i = 0; i < windowed.size(); ++i)
            windowed[i] *= float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(windowed.size())));
        // As loud as a note of its own, well above what the chunks' moving
        // gains leave beside each harmonic.
        const double harmony = fundamental::magnitudeAt(windowed, row.alsoHz, kRate);
        const double voice = fundamental::magnitudeAt(windowed, row.hz, kRate);
        ASSERT_GT(harmony, 0.25 * voice) << "no note at " << row.alsoHz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Synth, VoicePitchPlays, ::testing::ValuesIn(kVoicePitchRows), byRowName);

struct VoiceInputRow {
    std::string name;
    bool sideChain;
};

class NoiseSpeaksAVoiceAlone : public ::testing::TestWithParam<VoiceInputRow> { };

// Noise needs no note: the voice alone is heard, on either input.
TEST_P(NoiseSpeaksAVoiceAlone, Holds)
{
    Instrument plugin;
    plugin.set("source", 2.0f);
    if (GetParam().sideChain)
        plugin.voiceOnSideChain();
    const std::vector<float> output = left(plugin, noiseVoice(0.5));
    ASSERT_GT(peakOf(between(output, at(0.2), at(0.5))), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Synth, NoiseSpeaksAVoiceAlone,
    ::testing::Values(VoiceInputRow { "voice", false }, VoiceInputRow { "side_chain", true }), byRowName);

// The largest third difference between neighbouring samples over a
// stretch: what is left of a step once the sound's own slope and curve are
// taken out. At a rate well above the synth's band (no harmonic above 24
// kHz) its edges take several samples and leave small third differences,
// while a click's are as large as its step.
float largestJump(const std::vector<float>& sound, std::size_t from, std::size_t to)
{
    float jump = 0.0f;
    for (std::size_t n = std::max<std::size_t>(from, 3); n < to; ++n)
        jump = std::max(jump, std::abs(sound[n] - 3.0f * sound[n - 1] + 3.0f * sound[n - 2] - sound[n - 3]));
    return jump;
}

// From a held note to the voice's own pitch and back: around each switch the
// output jumps no more than where either source plays alone.
TEST(Synth, SourceSwitchDoesNotClick)
{
    constexpr double kHighRate = 192000.0;
    const auto frame = [](double seconds) { return std::size_t(seconds * kHighRate); };
    Instrument plugin(kHighRate);
    plugin.play({ noteOn(0, kA3) });
    std::vector<float> voice(frame(1.0));
    for (std::size_t i = 0; i < voice.size(); i += frame(1.0 / 150.0))
        voice[i] = 0.8f;
    const std::size_t toVoice = frame(0.35) + 17;
    const std::size_t back = frame(0.7) + 41;
    const Channels output = plugin.process(voice, {}, { kBlock }, [&](std::size_t at) {
        if (at == toVoice - toVoice % kBlock)
            plugin.set("source", 1.0f);
        if (at == back - back % kBlock)
            plugin.set("source", 0.0f);
    });
    const std::vector<float>& sound = output[0];
    const std::size_t latency = plugin.latency();
    const float alone
        = std::max(largestJump(sound, frame(0.15), frame(0.33)), largestJump(sound, frame(0.5), frame(0.68)));
    ASSERT_GT(alone, 0.0f);
    for (std::size_t switched : { toVoice, back })
        ASSERT_LE(largestJump(sound, switched + latency - frame(0.02), switched + latency + frame(0.05)),
            1.2f * alone)
            << "at frame " << switched;
}

struct ExtremeRow {
    std::string name;
    float value;
};

const ExtremeRow kExtremeRows[] = {
    { "infinity", INFINITY },
    { "minus_infinity", -INFINITY },
    { "huge", 1e9f },
    { "minus_huge", -1e9f },
    { "nan", NAN },
};

class ExtremeCarrierControls : public ::testing::TestWithParam<ExtremeRow> { };

// Every carrier control at once at a value a host should not send, with each
// source in turn: the output stays finite and below full scale.
TEST_P(ExtremeCarrierControls, StayBelowFullScale)
{
    for (float source : { 0.0f, 1.0f, 2.0f }) {
        Instrument plugin;
        for (const vocoder::Control* control : tessaphon::lv2::kCarrierControlLimits)
            plugin.set(std::string(control->symbol), GetParam().value);
        plugin.set("source", source);
        plugin.play({ noteOn(0, kA3), noteOn(at(0.1), kA3 + 4), bendUp(at(0.2)) });
        const Channels output = plugin.process(pulseVoice(150.0, 0.5), {}, { kBlock });
        for (float s : output[0])
            ASSERT_TRUE(std::isfinite(s) && std::abs(s) < 1.0f) << "source " << source;
    }
}

INSTANTIATE_TEST_SUITE_P(Synth, ExtremeCarrierControls, ::testing::ValuesIn(kExtremeRows), byRowName);

// A voice that turns to NaN, infinities and huge samples for a while:
// each source is back to sound and pitch once the voice is.
TEST(Synth, BadVoiceSamplesPassAsSilence)
{
    for (float source : { 0.0f, 1.0f, 2.0f }) {
        Instrument plugin;
        plugin.set("source", source);
        plugin.play({ noteOn(0, kA3) });
        std::vector<float> voice = pulseVoice(150.0, 1.5);
        for (std::size_t i = at(0.2); i < at(0.3); ++i)
            voice[i] = i % 3 == 0 ? NAN : i % 3 == 1 ? INFINITY : 1e30f;
        const std::vector<float> output = left(plugin, voice);
        for (float s : output)
            ASSERT_TRUE(std::isfinite(s) && std::abs(s) < 1.0f) << "source " << source;
        const std::vector<float> after = between(output, at(1.0), at(1.4));
        ASSERT_GT(peakOf(after), 0.01f) << "source " << source;
        if (source == 1.0f)
            ASSERT_NEAR(cents(fundamental::hzOf(after, kRate), 150.0), 0.0, 10.0);
    }
}

struct RateRow {
    std::string name;
    double rate;
};

const RateRow kRateRows[] = {
    { "1_kHz", 1000.0 },
    { "8_kHz", 8000.0 },
    { "22_05_kHz", 22050.0 },
    { "44_1_kHz", 44100.0 },
    { "96_kHz", 96000.0 },
    { "192_kHz", 192000.0 },
    { "768_kHz", 768000.0 },
};

class EveryRatePlays : public ::testing::TestWithParam<RateRow> { };

// Each source at every rate the plugins take: finite output below full scale.
TEST_P(EveryRatePlays, Holds)
{
    const double rate = GetParam().rate;
    for (float source : { 0.0f, 1.0f, 2.0f }) {
        Instrument plugin(rate);
        plugin.set("source", source);
        plugin.play({ noteOn(0, kA3) });
        std::vector<float> voice(std::size_t(rate * 0.2));
        for (std::size_t i = 0; i < voice.size(); i += std::size_t(rate / 150.0) + 1)
            voice[i] = 0.8f;
        const Channels output = plugin.process(voice, {}, { 256 });
        for (float s : output[0])
            ASSERT_TRUE(std::isfinite(s) && std::abs(s) < 1.0f) << "source " << source;
    }
}

INSTANTIATE_TEST_SUITE_P(Synth, EveryRatePlays, ::testing::ValuesIn(kRateRows), byRowName);

// Notes, the wheel, the pedal, sources switched, a new chunk length and a
// new sound while playing: run() allocates nothing.
TEST(Synth, RunAllocatesNothing)
{
    Instrument plugin;
    std::vector<MidiEvent> events;
    for (int n = 0; n < 20; ++n)
        events.push_back(noteOn(std::size_t(n) * 700, 40 + n));
    events.push_back(bendUp(at(0.3)));
    events.push_back(controller(at(0.35), 64, 127));
    events.push_back(controller(at(0.5), 123, 0));
    plugin.play(events);
    const std::vector<float> voice = pulseVoice(150.0, 1.2);
    const std::uint64_t before = allocations::counted();
    plugin.process(voice, {}, { 64, 1000, 7 }, [&](std::size_t frame) {
        const std::size_t block = frame / 4096;
        plugin.set("source", float(block % 3));
        plugin.set("unison", float(1 + block % 7));
        plugin.set("waveform", float(block % 2));
        plugin.set("chunk_length", block % 2 ? 2048.0f : 0.0f);
        plugin.set("harmony_1", float(block % 13));
    });
    ASSERT_EQ(allocations::counted() - before, std::uint64_t(0));
}

// The ports hosts see: the signal ports, then the engine's controls as the
// other plugins have them, then the carrier's, each with the table's limits.
TEST(Synth, PortsAreTheTables)
{
    using namespace tessaphon::lv2;
    const Description& plugin = theBundle().describe(kSynthUri);
    const std::vector<std::string> signals { "voice", "voice_sidechain", "midi_in", "out_left", "out_right" };
    for (std::uint32_t i = 0; i < signals.size(); ++i)
        ASSERT_EQ(plugin.port(signals[i]).index, i);
    ASSERT_EQ(plugin.port("midi_in").kind, Port::Kind::Atom);
    const auto holds = [&](const vocoder::Control& control, std::uint32_t index) {
        const Port& port = plugin.port(std::string(control.symbol));
        ASSERT_EQ(port.index, index) << control.symbol;
        ASSERT_EQ(port.minimum, float(control.lowest)) << control.symbol;
        ASSERT_EQ(port.maximum, float(control.highest)) << control.symbol;
        ASSERT_EQ(port.defaultValue, float(control.byDefault)) << control.symbol;
    };
    for (std::uint32_t c = 0; c < ControlCount; ++c)
        if (kControlLimits[c])
            holds(*kControlLimits[c], kSynthFirstControlPort + c);
    ASSERT_TRUE(plugin.port("latency").reportsLatency);
    for (std::uint32_t c = 0; c < kCarrierControlCount; ++c)
        holds(*kCarrierControlLimits[c], kSynthFirstCarrierPort + c);
    ASSERT_EQ(plugin.ports.size(), std::size_t(kSynthFirstCarrierPort + kCarrierControlCount));
}

struct PresetRow {
    std::string name;
    std::string label;
    float source;
};

const PresetRow kPresetRows[] = {
    { "vocoder_choir", "Vocoder Choir", 0.0f },
    { "robot", "Robot", 1.0f },
    { "fifth_and_octave", "Fifth and Octave", 1.0f },
    { "whisper", "Whisper", 2.0f },
};

class PresetsPlay : public ::testing::TestWithParam<PresetRow> { };

// Each preset as the bundle gives it: every input control set, within its
// range, its source the one it is named for; applied while a note and a voice
// play, the output is heard and stays below full scale.
TEST_P(PresetsPlay, Holds)
{
    const Description& description = theBundle().describe(kSynthUri);
    const auto preset = std::find_if(description.presets.begin(), description.presets.end(),
        [](const Preset& preset) { return preset.label == GetParam().label; });
    ASSERT_NE(preset, description.presets.end());
    for (const Port& port : description.ports)
        if (port.kind == Port::Kind::Control && port.input) {
            ASSERT_TRUE(preset->values.contains(port.symbol)) << port.symbol;
            const float value = preset->values.at(port.symbol);
            ASSERT_TRUE(value >= port.minimum && value <= port.maximum) << port.symbol << " " << value;
        }
    ASSERT_EQ(preset->values.at("source"), GetParam().source);
    Instrument plugin;
    plugin.play({ noteOn(0, kA3) });
    const Channels output = plugin.process(pulseVoice(150.0, 1.2), {}, { 256 }, [&](std::size_t frame) {
        if (frame == 256 * 20)
            for (const auto& [symbol, value] : preset->values)
                plugin.set(symbol, value);
    });
    const std::vector<float> after = between(output[0], at(0.9), at(1.2));
    ASSERT_GT(peakOf(after), 0.01f);
    ASSERT_LT(peakOf(output[0]), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Synth, PresetsPlay, ::testing::ValuesIn(kPresetRows), byRowName);

} // namespace
} // namespace lv2host
