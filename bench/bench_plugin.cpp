// How long an LV2 plugin's run() takes, call by call, as a live host calls it:
// blocks of a fixed size of a voice-like modulator over a saw chord, at a
// given sample rate. The same stream runs through a fresh instance for
// several rounds; each call's own cost is the least it took in any round, as
// on a shared machine any one round is interrupted now and then by other
// programs. Prints the speed against real time, and the times of single calls
// (median, 99.9th percentile, worst), the worst also against the block's own
// duration, which is all the time a host has for it; and the same for the
// first round as it came, interruptions included.
//
// With --impulse, instead: the latency the plugin reports on its "latency"
// port, beside the delay measured on an impulse in every input (gains of one
// for a vocoder), in frames and ms.
//
// Usage: bench_plugin [--rate HZ] [--block FRAMES] [--seconds S] [--rounds N]
//            [--tiny] [--impulse] [--notes N] [--voice SYMBOL]...
//            [--set SYMBOL=VALUE]... URI
// Audio inputs named with --voice get the modulator, the others the carrier;
// --tiny scales both to 1e-30, where denormal numbers would show. Plugins are
// found on LV2_PATH. The host offers urid:map and no worker, and sends no
// events, as lv2bench does; except that with --notes, an instrument's MIDI
// input gets that many notes at the start (a chord three semitones apart
// from C2), held to the end.
#include "tests/engine/testsignals.h"
#include "tests/plugin/lv2library.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double rate = 48000.0;
    std::uint32_t block = 64;
    double seconds = 60.0;
    int rounds = 5;
    bool tiny = false;
    bool impulse = false;
    int notes = 0;
    std::vector<std::string> voicePorts;
    std::map<std::string, float> controls;
    std::string uri;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue)
            options.rate = std::stod(argv[++i]);
        else if (arg == "--block" && hasValue)
            options.block = std::uint32_t(std::stoul(argv[++i]));
        else if (arg == "--seconds" && hasValue)
            options.seconds = std::stod(argv[++i]);
        else if (arg == "--rounds" && hasValue)
            options.rounds = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--tiny")
            options.tiny = true;
        else if (arg == "--impulse")
            options.impulse = true;
        else if (arg == "--notes" && hasValue)
            options.notes = std::clamp(std::stoi(argv[++i]), 0, 128);
        else if (arg == "--voice" && hasValue)
            options.voicePorts.emplace_back(argv[++i]);
        else if (arg == "--set" && hasValue) {
            const std::string setting = argv[++i];
            const auto equals = setting.find('=');
            if (equals == std::string::npos)
                throw std::invalid_argument("--set takes SYMBOL=VALUE, not " + setting);
            options.controls[setting.substr(0, equals)] = std::stof(setting.substr(equals + 1));
        } else if (arg[0] != '-' && options.uri.empty())
            options.uri = arg;
        else
            throw std::invalid_argument("unknown argument " + arg);
    }
    if (options.uri.empty())
        throw std::invalid_argument("no plugin URI given");
    return options;
}

// The URIs the plugin asks for, numbered in order.
struct UridMap {
    std::vector<std::string> uris;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*>(handle)->uris;
        const auto found = std::find(uris.begin(), uris.end(), uri);
        if (found != uris.end())
            return LV2_URID(found - uris.begin() + 1);
        uris.emplace_back(uri);
        return LV2_URID(uris.size());
    }
};

double percentile(std::vector<double> values, double share)
{
    const auto at = static_cast<std::size_t>(share * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

// One plugin instance fed the same stream as every other: its run() calls,
// each timed.
class TimedInstance {
public:
    TimedInstance(const lv2host::Description& plugin, const Options& options, const std::vector<float>& voice,
        const std::vector<float>& synth);
    ~TimedInstance() { descriptor_->cleanup(instance_); }

    // Seconds each call took, in order, and all of them together.
    std::vector<double> run(std::size_t frames, double& total);

    // From the next run() on, the first output channel is kept in `heard`.
    void keepOutput(std::vector<float>& heard) { heard_ = &heard; }
    // What the "latency" port says; NaN where there is none.
    float reportedLatency() const { return latencyPort_ ? controls_[*latencyPort_] : NAN; }

private:
    const Options& options_;
    UridMap urids_;
    LV2_URID_Map map_ { &urids_, UridMap::map };
    const LV2_Descriptor* descriptor_;
    LV2_Handle instance_ = nullptr;
    std::vector<float> controls_;
    std::vector<std::pair<std::uint32_t, const float*>> inputs_;
    std::vector<std::vector<float>> outputs_;
    std::vector<float>* heard_ = nullptr;
    std::optional<std::uint32_t> latencyPort_;
    LV2_Atom_Sequence noEvents_ {};
    struct EventRoom {
        LV2_Atom_Sequence sequence;
        char room[4096];
    };
    EventRoom eventRoom_ {};
    // The notes played in the first block, into the event input port.
    EventRoom notes_ {};
    std::optional<std::uint32_t> eventInput_;
};

// The notes' MIDI events, all at the first frame.
void writeNotes(LV2_Atom_Sequence& sequence, std::uint32_t room, int notes, UridMap& urids)
{
    sequence.atom = { sizeof(LV2_Atom_Sequence_Body), UridMap::map(&urids, LV2_ATOM__Sequence) };
    sequence.body = { 0, 0 };
    const LV2_URID midi = UridMap::map(&urids, LV2_MIDI__MidiEvent);
    for (int n = 0; n < notes; ++n) {
        struct {
            LV2_Atom_Event event;
            std::uint8_t bytes[8];
        } note {};
        note.event.time.frames = 0;
        note.event.body = { 3, midi };
        note.bytes[0] = 0x90;
        note.bytes[1] = std::uint8_t(std::min(36 + 3 * n, 127));
        note.bytes[2] = 100;
        if (!lv2_atom_sequence_append_event(&sequence, room, &note.event))
            throw std::runtime_error("no room for " + std::to_string(notes) + " notes");
    }
}

TimedInstance::TimedInstance(const lv2host::Description& plugin, const Options& options,
    const std::vector<float>& voice, const std::vector<float>& synth)
    : options_(options)
    , descriptor_(plugin.descriptor)
{
    const LV2_Feature mapFeature { LV2_URID__map, &map_ };
    const LV2_Feature* features[] = { &mapFeature, nullptr };
    instance_ = descriptor_->instantiate(descriptor_, options.rate, plugin.bundlePath.c_str(), features);
    if (!instance_)
        throw std::runtime_error("cannot instantiate " + options.uri);
    noEvents_ = { { sizeof(LV2_Atom_Sequence_Body), UridMap::map(&urids_, LV2_ATOM__Sequence) }, { 0, 0 } };
    writeNotes(notes_.sequence, sizeof notes_.room, options.notes, urids_);

    controls_.assign(plugin.ports.size(), 0.0f);
    for (const lv2host::Port& port : plugin.ports) {
        void* data = nullptr;
        switch (port.kind) {
        case lv2host::Port::Kind::Control: {
            float& value = controls_[port.index];
            value = !std::isnan(port.defaultValue) ? port.defaultValue
                : std::isnan(port.minimum)         ? 0.0f
                                                   : port.minimum;
            if (options.controls.count(port.symbol))
                value = options.controls.at(port.symbol);
            if (port.symbol == "latency")
                latencyPort_ = port.index;
            data = &value;
            break;
        }
        case lv2host::Port::Kind::Atom:
            // Events: none in, room for some out, as lv2bench gives.
            data = port.input ? static_cast<void*>(&noEvents_) : &eventRoom_;
            if (port.input)
                eventInput_ = port.index;
            break;
        case lv2host::Port::Kind::Audio:
            if (port.input) {
                const bool isVoice
                    = std::count(options.voicePorts.begin(), options.voicePorts.end(), port.symbol);
                inputs_.emplace_back(port.index, isVoice ? voice.data() : synth.data());
                continue;
            }
            outputs_.emplace_back(options.block);
            data = outputs_.back().data();
            break;
        case lv2host::Port::Kind::Other:
            throw std::runtime_error("port " + port.symbol + " is neither audio, control nor events");
        }
        descriptor_->connect_port(instance_, port.index, data);
    }
}

std::vector<double> TimedInstance::run(std::size_t frames, double& total)
{
    if (descriptor_->activate)
        descriptor_->activate(instance_);
    std::vector<double> seconds;
    seconds.reserve(frames / options_.block + 1);
    const LV2_URID chunk = UridMap::map(&urids_, LV2_ATOM__Chunk);
    const auto start = Clock::now();
    for (std::size_t at = 0; at + options_.block <= frames; at += options_.block) {
        for (const auto& [index, samples] : inputs_)
            descriptor_->connect_port(instance_, index, const_cast<float*>(samples + at));
        eventRoom_.sequence.atom = { sizeof eventRoom_.room, chunk };
        if (eventInput_ && options_.notes > 0)
            descriptor_->connect_port(instance_, *eventInput_, at == 0 ? &notes_.sequence : &noEvents_);
        const auto before = Clock::now();
        descriptor_->run(instance_, options_.block);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - before).count());
        if (heard_)
            heard_->insert(heard_->end(), outputs_[0].begin(), outputs_[0].end());
    }
    total = std::chrono::duration<double>(Clock::now() - start).count();
    if (descriptor_->deactivate)
        descriptor_->deactivate(instance_);
    return seconds;
}

void report(const char* what, const std::vector<double>& seconds, double blockSeconds)
{
    const double worst = *std::max_element(seconds.begin(), seconds.end());
    std::printf("  %s: median %.1f us, 99.9%% %.1f us, worst %.1f us = %.3f of the block's %.3f ms\n", what,
        percentile(seconds, 0.5) * 1e6, percentile(seconds, 0.999) * 1e6, worst * 1e6, worst / blockSeconds,
        blockSeconds * 1e3);
}

// An impulse a second in, in every input, after a second of silence in
// which the plugin settles; where the loudest output frame lies after it is
// the measured delay.
int impulseDelay(const lv2host::Description& plugin, const Options& options)
{
    const auto frames = static_cast<std::size_t>(2.0 * options.rate);
    const std::size_t impulseAt = frames / 2;
    std::vector<float> impulse(frames, 0.0f);
    impulse[impulseAt] = 0.5f;
    TimedInstance instance(plugin, options, impulse, impulse);
    std::vector<float> heard;
    instance.keepOutput(heard);
    double total = 0.0;
    instance.run(frames, total);
    const auto loudest = std::max_element(
        heard.begin(), heard.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    const auto measured = double(loudest - heard.begin()) - double(impulseAt);
    std::printf("%s, %.0f Hz:", options.uri.c_str(), options.rate);
    for (const auto& [symbol, value] : options.controls)
        std::printf(" %s %g", symbol.c_str(), double(value));
    std::printf(": reported %.0f frames, measured %.0f frames = %.2f ms\n",
        double(instance.reportedLatency()), measured, measured / options.rate * 1e3);
    return 0;
}

int bench(const Options& options)
{
    const lv2host::Library onPath;
    const lv2host::Description& plugin = onPath.describe(options.uri);
    if (options.impulse)
        return impulseDelay(plugin, options);

    const auto frames = static_cast<std::size_t>(options.seconds * options.rate);
    std::vector<float> voice = testsignals::speechLike(options.rate, frames);
    std::vector<float> synth = testsignals::sawChord({ 110.0, 138.6, 164.8 }, options.rate, frames, 0.1f);
    if (options.tiny) {
        for (float& sample : voice)
            sample *= 1e-30f;
        for (float& sample : synth)
            sample *= 1e-30f;
    }

    // The same stream in each round, so that a call's own cost is the least
    // it took in any round; a call that the machine interrupted in one round
    // is seldom interrupted in all.
    std::vector<double> least;
    std::vector<double> first;
    double bestTotal = HUGE_VAL;
    for (int round = 0; round < options.rounds; ++round) {
        TimedInstance instance(plugin, options, voice, synth);
        double total = 0.0;
        const std::vector<double> seconds = instance.run(frames, total);
        bestTotal = std::min(bestTotal, total);
        if (round == 0) {
            first = seconds;
            least = seconds;
        }
        for (std::size_t i = 0; i < seconds.size(); ++i)
            least[i] = std::min(least[i], seconds[i]);
    }

    const double blockSeconds = options.block / options.rate;
    std::printf("%s, %.0f Hz, blocks of %u%s", options.uri.c_str(), options.rate, options.block,
        options.tiny ? ", input at 1e-30" : "");
    if (options.notes > 0)
        std::printf(", %d notes held", options.notes);
    for (const auto& [symbol, value] : options.controls)
        std::printf(", %s %g", symbol.c_str(), double(value));
    std::printf(", %d rounds: %.0fx real time at best\n", options.rounds,
        double(first.size()) * blockSeconds / bestTotal);
    report("run(), each call at its best over the rounds", least, blockSeconds);
    report("run(), the first round as it came", first, blockSeconds);

    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return bench(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_plugin: %s\n", error.what());
        return 2;
    }
}
