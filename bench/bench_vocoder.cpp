// Seconds of sound per second for the engine with buffers in memory, and the
// floor under it: the forward transforms of modulator and carrier and the
// inverse transform on the same frames, nothing else. A summary table at the
// end sets each engine figure against its floor.
#include "realfft.h"
#include "vocodejob.h"
#include "vocoderengine.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kSoundSeconds = 10.0;
constexpr std::size_t kFrames = static_cast<std::size_t>(kSoundSeconds * kRate);
// As the command line hands them to the engine.
constexpr std::size_t kBlockFrames = vocoder::cli::kBlockFrames;

struct Case {
    int channels;
    int chunkLength;
    int chunkOverlap;
    int bandCount;
};

Case caseOf(const benchmark::State& state)
{
    const int chunkLength = static_cast<int>(state.range(1));
    return { static_cast<int>(state.range(0)), chunkLength,
        static_cast<int>(chunkLength * state.range(2) / 4), static_cast<int>(state.range(3)) };
}

std::vector<float> noise(std::size_t samples, unsigned generatorStart)
{
    std::mt19937 generator(generatorStart);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> out(samples);
    for (float& s : out)
        s = uniform(generator);
    return out;
}

void reportSoundRate(benchmark::State& state)
{
    state.counters["sound_s_per_s"]
        = benchmark::Counter(kSoundSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Engine(benchmark::State& state)
{
    const Case c = caseOf(state);
    const auto modulator = noise(kFrames, 1);
    const auto carrier = noise(kFrames * c.channels, 2);
    for (auto _ : state) {
        state.PauseTiming();
        vocoder::Engine engine({ c.chunkLength, c.chunkOverlap, c.bandCount, kRate, c.channels });
        state.ResumeTiming();
        for (std::size_t at = 0; at < kFrames; at += kBlockFrames) {
            const std::size_t frames = std::min(kBlockFrames, kFrames - at);
            benchmark::DoNotOptimize(
                engine.process(modulator.data() + at, carrier.data() + at * c.channels, frames));
        }
        benchmark::DoNotOptimize(engine.finish());
    }
    reportSoundRate(state);
}

// As many frames as the engine transforms for the same sound: it starts
// chunkLength - hop samples early and runs until the last sample is covered.
std::size_t engineFrameCount(const Case& c)
{
    const std::size_t hop = c.chunkLength - c.chunkOverlap;
    return (c.chunkOverlap + kFrames) / hop + 1;
}

void BM_FftFloor(benchmark::State& state)
{
    const Case c = caseOf(state);
    const vocoder::RealFft fft(c.chunkLength);
    auto signal = vocoder::allocateSignal(c.chunkLength);
    auto resynthesised = vocoder::allocateSignal(c.chunkLength);
    const auto samples = noise(c.chunkLength, 3);
    std::copy(samples.begin(), samples.end(), signal.get());
    auto modulatorSpectrum = vocoder::allocateSpectrum(fft.binCount());
    std::vector<vocoder::FftwBuffer<std::complex<float>>> carrierSpectra;
    for (int ch = 0; ch < c.channels; ++ch)
        carrierSpectra.push_back(vocoder::allocateSpectrum(fft.binCount()));

    const std::size_t frames = engineFrameCount(c);
    for (auto _ : state) {
        for (std::size_t f = 0; f < frames; ++f) {
            fft.forward(signal.get(), modulatorSpectrum.get());
            for (auto& spectrum : carrierSpectra)
                fft.forward(signal.get(), spectrum.get());
            for (auto& spectrum : carrierSpectra)
                fft.inverse(spectrum.get(), resynthesised.get());
            benchmark::ClobberMemory();
        }
    }
    reportSoundRate(state);
}

void cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "channels", "chunk", "overlap_quarters", "bands" });
    for (int channels : { 1, 2 })
        for (int chunk : { 512, 1024, 2048 })
            for (int overlapQuarters : { 2, 3 })
                for (int bands : { 16, 32 })
                    b->Args({ channels, chunk, overlapQuarters, bands });
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Engine)->Apply(cases);
BENCHMARK(BM_FftFloor)->Apply(cases);

// Prints the usual table, then engine against floor case by case. The
// summary takes processor time, and the best of the repetitions, so that other
// work on the machine disturbs the comparison as little as possible.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double seconds = run.cpu_accumulated_time / run.iterations;
            auto [best, added] = seconds_[run.run_name.args].try_emplace(run.run_name.function_name, seconds);
            if (!added)
                best->second = std::min(best->second, seconds);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nSeconds of sound per second of processor time (best of the repetitions)\n");
        std::printf("%-52s %14s %14s %8s\n", "case", "engine x rt", "FFT floor x rt", "ratio");
        double worst = 0.0;
        for (const auto& [args, times] : seconds_) {
            const auto engine = times.find("BM_Engine");
            const auto floor = times.find("BM_FftFloor");
            if (engine == times.end() || floor == times.end())
                continue;
            const double ratio = engine->second / floor->second;
            worst = std::max(worst, ratio);
            std::printf("%-52s %14.0f %14.0f %8.2f\n", args.c_str(), kSoundSeconds / engine->second,
                kSoundSeconds / floor->second, ratio);
        }
        std::printf("worst engine / FFT floor ratio: %.2f (target: at most 1.5)\n", worst);
    }

private:
    std::map<std::string, std::map<std::string, double>> seconds_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
