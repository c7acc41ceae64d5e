// How long an LV2 plugin's run() takes, call by call, as a live host calls it:
// blocks of a fixed size of a voice-like modulator over a saw chord, at a
// given sample rate. Prints the speed against real time and the times of
// single calls (median, 99.9th percentile, worst), the worst also against the
// block's own duration, which is all the time a host has for it: in the
// thread's processor time, which is what the call costs, and on the wall
// clock, which on a shared machine also holds the time others took.
//
// Usage: bench_plugin [--rate HZ] [--block FRAMES] [--seconds S] [--tiny]
//            [--voice SYMBOL]... [--set SYMBOL=VALUE]... URI
// Audio inputs named with --voice get the modulator, the others the carrier;
// --tiny scales both to 1e-30, where denormal numbers would show. Plugins are
// found on LV2_PATH. The host offers urid:map and no worker, and sends no
// events, as lv2bench does.
#include "testsignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double rate = 48000.0;
    std::uint32_t block = 64;
    double seconds = 60.0;
    bool tiny = false;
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
        else if (arg == "--tiny")
            options.tiny = true;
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

// The calling thread's own processor time: what run() itself costs, without
// the time other programs on a shared machine take from it.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

double percentile(std::vector<double> values, double share)
{
    const auto at = static_cast<std::size_t>(share * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

int bench(const Options& options)
{
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, options.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin)
        throw std::runtime_error("no plugin " + options.uri + " on LV2_PATH");

    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::map };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };
    LilvInstance* instance = lilv_plugin_instantiate(plugin, options.rate, features);
    if (!instance)
        throw std::runtime_error("cannot instantiate " + options.uri);

    const auto frames = static_cast<std::size_t>(options.seconds * options.rate);
    std::vector<float> voice = testsignals::speechLike(options.rate, frames);
    std::vector<float> synth = testsignals::sawChord({ 110.0, 138.6, 164.8 }, options.rate, frames, 0.1f);
    if (options.tiny) {
        for (float& sample : voice)
            sample *= 1e-30f;
        for (float& sample : synth)
            sample *= 1e-30f;
    }

    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(ports, 0.0f);
    std::vector<float> minimum(ports), maximum(ports);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), controls.data());
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LV2_Atom_Sequence noEvents { { sizeof(LV2_Atom_Sequence_Body), UridMap::map(&urids, LV2_ATOM__Sequence) },
        { 0, 0 } };
    struct {
        LV2_Atom_Sequence sequence;
        char room[4096];
    } eventRoom {};
    std::vector<std::pair<std::uint32_t, const float*>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<std::uint32_t> outputPorts;
    for (std::uint32_t index = 0; index < ports; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        if (lilv_port_is_a(plugin, port, control)) {
            if (std::isnan(controls[index]))
                controls[index] = std::isnan(minimum[index]) ? 0.0f : minimum[index];
            if (options.controls.count(symbol))
                controls[index] = options.controls.at(symbol);
            lilv_instance_connect_port(instance, index, &controls[index]);
        } else if (lilv_port_is_a(plugin, port, atomPort)) {
            // Events: none in, room for some out, as lv2bench gives.
            lilv_instance_connect_port(instance, index,
                lilv_port_is_a(plugin, port, input) ? static_cast<void*>(&noEvents) : &eventRoom);
        } else if (!lilv_port_is_a(plugin, port, audio)) {
            throw std::runtime_error("port " + symbol + " is neither audio, control nor events");
        } else if (lilv_port_is_a(plugin, port, input)) {
            const bool isVoice = std::count(options.voicePorts.begin(), options.voicePorts.end(), symbol) > 0;
            inputs.emplace_back(index, isVoice ? voice.data() : synth.data());
        } else {
            outputs.emplace_back(options.block);
            outputPorts.push_back(index);
        }
    }
    for (std::size_t o = 0; o < outputs.size(); ++o)
        lilv_instance_connect_port(instance, outputPorts[o], outputs[o].data());

    lilv_instance_activate(instance);
    std::vector<double> wall;
    std::vector<double> processor;
    wall.reserve(frames / options.block + 1);
    processor.reserve(frames / options.block + 1);
    const auto start = Clock::now();
    for (std::size_t at = 0; at + options.block <= frames; at += options.block) {
        for (const auto& [index, samples] : inputs)
            lilv_instance_connect_port(instance, index, const_cast<float*>(samples + at));
        eventRoom.sequence.atom = { sizeof eventRoom.room, UridMap::map(&urids, LV2_ATOM__Chunk) };
        const double processorBefore = threadSeconds();
        const auto before = Clock::now();
        lilv_instance_run(instance, options.block);
        wall.push_back(std::chrono::duration<double>(Clock::now() - before).count());
        processor.push_back(threadSeconds() - processorBefore);
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    const double blockSeconds = options.block / options.rate;
    std::printf("%s, %.0f Hz, blocks of %u%s: %.0fx real time\n", options.uri.c_str(), options.rate,
        options.block, options.tiny ? ", input at 1e-30" : "", (double(wall.size()) * blockSeconds) / total);
    const auto report = [blockSeconds](const char* clock, const std::vector<double>& seconds) {
        const double worst = *std::max_element(seconds.begin(), seconds.end());
        std::printf(
            "  run(), %s: median %.1f us, 99.9%% %.1f us, worst %.1f us = %.3f of the block's %.3f ms\n",
            clock, percentile(seconds, 0.5) * 1e6, percentile(seconds, 0.999) * 1e6, worst * 1e6,
            worst / blockSeconds, blockSeconds * 1e3);
    };
    report("the thread's processor time", processor);
    report("wall clock", wall);

    lilv_node_free(atomPort);
    lilv_node_free(input);
    lilv_node_free(control);
    lilv_node_free(audio);
    lilv_node_free(uri);
    lilv_world_free(world);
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
