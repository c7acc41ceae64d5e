// How long the live vocoder's process() takes, call by call, at blocks of a
// fixed size, as a host's audio thread calls it: at the default settings, and
// at the heaviest a live stream offers (chunk 8192, overlap 7/8, 256 bands)
// while a settings change keeps two voices running, one fading in as the
// other is heard. Stereo, a voice-like modulator over saw chords. The same
// stream runs through a fresh stream for several rounds, the voices changing
// at the same calls in each; each call's own cost is the least it took in any
// round, as on a shared machine any one round is interrupted now and then by
// other programs. Prints the times of single calls (median, 99.9th
// percentile, worst), the worst also against the block's own duration, which
// is all the time a host has for it.
//
// Denormal numbers are flushed to zero, as the LV2 plugin does around its
// run(). New voices are made, and faded-out ones destroyed, between the timed
// calls, as the plugin's worker thread does.
//
// Usage: bench_livevocoder [--rate HZ] [--block FRAMES] [--seconds S] [--rounds N]
#include "engine/livevocoder.h"
#include "tests/engine/testsignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace vocoder::live;
using Clock = std::chrono::steady_clock;
using Channels = std::vector<std::vector<float>>;

struct Options {
    double rate = 48000.0;
    std::size_t block = 64;
    double seconds = 30.0;
    int rounds = 5;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rate")
            options.rate = std::stod(argv[i + 1]);
        else if (arg == "--block")
            options.block = std::max<std::size_t>(1, std::stoul(argv[i + 1]));
        else if (arg == "--seconds")
            options.seconds = std::stod(argv[i + 1]);
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::stoi(argv[i + 1]));
        else
            throw std::invalid_argument("unknown argument " + arg);
    }
    if (argc % 2 == 0)
        throw std::invalid_argument(std::string("no value after ") + argv[argc - 1]);
    return options;
}

struct Scenario {
    const char* name;
    // The stream's shape, and while changing, the one it changes to and back.
    Shape shape;
    Shape other;
    bool changing;
};

struct Input {
    std::vector<float> modulator;
    Channels carrier;
};

double percentile(std::vector<double> values, double share)
{
    const auto at = static_cast<std::size_t>(share * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

// One round: each process() call's seconds, in order.
std::vector<double> timeCalls(const Scenario& scenario, const Options& options, const Input& input)
{
    constexpr int kChannels = 2;
    LiveVocoder live(
        options.rate, kChannels, std::make_unique<Voice>(scenario.shape, options.rate, kChannels));
    Channels output(kChannels, std::vector<float>(options.block));
    float* outputs[] = { output[0].data(), output[1].data() };
    bool towardsOther = true;
    std::vector<double> seconds;
    for (std::size_t at = 0; at + options.block <= input.modulator.size(); at += options.block) {
        if (scenario.changing && !live.busy()) {
            live.begin(std::make_unique<Voice>(
                towardsOther ? scenario.other : scenario.shape, options.rate, kChannels));
            towardsOther = !towardsOther;
        }
        const float* carrier[] = { input.carrier[0].data() + at, input.carrier[1].data() + at };
        const auto before = Clock::now();
        live.process(input.modulator.data() + at, carrier, outputs, options.block);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - before).count());
        live.takeRetired();
    }
    return seconds;
}

void bench(const Scenario& scenario, const Options& options, const Input& input)
{
    std::vector<double> least;
    for (int round = 0; round < options.rounds; ++round) {
        const std::vector<double> seconds = timeCalls(scenario, options, input);
        if (round == 0)
            least = seconds;
        for (std::size_t i = 0; i < seconds.size(); ++i)
            least[i] = std::min(least[i], seconds[i]);
    }
    const double blockSeconds = double(options.block) / options.rate;
    const double worst = *std::max_element(least.begin(), least.end());
    std::printf("%s\n  process(), each call at its best over %d rounds: median %.1f us, 99.9%% %.1f us, "
                "worst %.1f us = %.3f of the block's %.3f ms\n",
        scenario.name, options.rounds, percentile(least, 0.5) * 1e6, percentile(least, 0.999) * 1e6,
        worst * 1e6, worst / blockSeconds, blockSeconds * 1e3);
}

void flushDenormals()
{
#if defined(__SSE__)
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        flushDenormals();
        const auto frames = static_cast<std::size_t>(options.seconds * options.rate);
        Input input;
        input.modulator = testsignals::speechLike(options.rate, frames);
        input.carrier.push_back(testsignals::sawChord({ 110.0, 138.6, 164.8 }, options.rate, frames, 0.1f));
        input.carrier.push_back(testsignals::sawChord({ 82.4, 123.5, 196.0 }, options.rate, frames, 0.1f));
        std::printf("Stereo, %.0f Hz, blocks of %zu, %.0f s\n", options.rate, options.block, options.seconds);
        const Scenario scenarios[] = {
            { "Defaults: chunk 1024, overlap 1/2, 16 bands", { 1024, 512, 16 }, {}, false },
            { "Heaviest: chunk 8192, overlap 7/8, 256 bands, always fading to 128 bands and back",
                { 8192, 7168, 256 }, { 8192, 7168, 128 }, true },
        };
        for (const Scenario& scenario : scenarios)
            bench(scenario, options, input);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_livevocoder: %s\n", error.what());
        return 2;
    }
}
