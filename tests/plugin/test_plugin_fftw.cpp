#include "tests/plugin/lv2host.h"
#include "tests/support/waiting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <thread>

using namespace lv2host;

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;

// What a host does with FFTW on a thread of its own (a spectrum display, an
// analyser, another plugin): plans of several sizes made, used and destroyed,
// over and over, with no lock but what FFTW itself takes.
void planLikeAHost(std::stop_token stop)
{
    const int sizes[] = { 256, 1000, 4096, 333, 8192, 48 };
    while (!stop.stop_requested()) {
        for (int size : sizes) {
            float* signal = fftwf_alloc_real(std::size_t(size));
            fftwf_complex* spectrum = fftwf_alloc_complex(std::size_t(size / 2 + 1));
            std::fill(signal, signal + size, 0.25f);
            fftwf_plan forward = fftwf_plan_dft_r2c_1d(size, signal, spectrum, FFTW_ESTIMATE);
            fftwf_plan inverse = fftwf_plan_dft_c2r_1d(size, spectrum, signal, FFTW_ESTIMATE);
            fftwf_execute(forward);
            fftwf_execute(inverse);
            fftwf_destroy_plan(inverse);
            fftwf_destroy_plan(forward);
            fftwf_free(spectrum);
            fftwf_free(signal);
        }
    }
}

// Runs blocks of silence until the latency port moves away from `from`, the
// worker thread having built and faded in a new engine.
bool latencyLeaves(Plugin& plugin, std::uint32_t from)
{
    const std::vector<float> silence(kBlock, 0.0f);
    std::vector<float> left(kBlock), right(kBlock);
    const float* carrier[] = { silence.data(), silence.data() };
    float* output[] = { left.data(), right.data() };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (plugin.latency() == from && std::chrono::steady_clock::now() < deadline)
        plugin.run(silence.data(), carrier, output, kBlock);
    return plugin.latency() != from;
}

// FFTW has one planner per process. While the host's thread plans, another
// makes plugin instances, has the worker build new engines for new chunk
// lengths, and frees them, for several seconds; neither thread's plans may
// disturb the other's (an unguarded planner aborts within a second or two,
// or corrupts the heap).
TEST(PluginFftw, HostPlansBesidePlugin)
{
    // The plugin is made once before the host starts planning, as a host
    // loads its plugins before it plays.
    {
        Plugin first(kMonoUri, kRate, Worker::Thread);
        first.set("chunk_length", 512.0f);
        ASSERT_TRUE(latencyLeaves(first, 0));
    }
    const std::jthread host(planLikeAHost);
    const auto runUntil = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    const float chunkLengths[] = { 128.0f, 8192.0f, 1024.0f, 4096.0f, 256.0f, 2048.0f };
    for (std::size_t round = 0; std::chrono::steady_clock::now() < runUntil; ++round) {
        Plugin plugin(round % 2 ? kStereoUri : kMonoUri, kRate, Worker::Thread);
        // With Low Latency off, every new chunk length has a latency of its own.
        plugin.set("low_latency", 0.0f);
        plugin.set("chunk_length", chunkLengths[round % std::size(chunkLengths)]);
        ASSERT_TRUE(latencyLeaves(plugin, 0));
        const std::uint32_t before = plugin.latency();
        plugin.set("chunk_length", chunkLengths[(round + 1) % std::size(chunkLengths)]);
        ASSERT_TRUE(latencyLeaves(plugin, before));
    }
}

} // namespace
