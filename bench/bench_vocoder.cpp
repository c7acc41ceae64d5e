// Seconds of sound per second for the engine with buffers in memory, and the
// floor under it: the forward transforms of modulator and carrier and the
// inverse transform on the same frames, nothing else. A summary table at the
// end sets each engine figure against its floor.
#include "engine/internal/realfft.h"
#include "engine/vocoderengine.h"
#include "vocoder/vocodejob.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <ctime>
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

// The thread's own processor time, which time given to other programs does
// not count in.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The engine on the sound, in blocks as the command line hands them over.
double engineSeconds(const Case& c, const std::vector<float>& modulator, const std::vector<float>& carrier)
{
    vocoder::Engine engine({ c.chunkLength, c.chunkOverlap, c.bandCount, kRate, c.channels });
    const double start = threadSeconds();
    for (std::size_t at = 0; at < kFrames; at += kBlockFrames) {
        const std::size_t frames = std::min(kBlockFrames, kFrames - at);
        benchmark::DoNotOptimize(
            engine.process(modulator.data() + at, carrier.data() + at * c.channels, frames));
    }
    benchmark::DoNotOptimize(engine.finish());
    return threadSeconds() - start;
}

// As many frames as the engine transforms for the same sound: it starts
// chunkLength - hop samples early and runs until the last sample is covered.
std::size_t engineFrameCount(const Case& c)
{
    const std::size_t hop = c.chunkLength - c.chunkOverlap;
    return (c.chunkOverlap + kFrames) / hop + 1;
}

// The floor: the engine's transforms alone, on data already in place.
class FftFloor {
public:
    explicit FftFloor(const Case& c)
        : case_(c)
        , fft_(c.chunkLength)
        , signal_(vocoder::allocateSignal(c.chunkLength))
        , resynthesised_(vocoder::allocateSignal(c.chunkLength))
        , modulatorSpectrum_(vocoder::allocateSpectrum(fft_.binCount()))
    {
        const auto samples = noise(c.chunkLength, 3);
        std::copy(samples.begin(), samples.end(), signal_.get());
        for (int ch = 0; ch < c.channels; ++ch)
            carrierSpectra_.push_back(vocoder::allocateSpectrum(fft_.binCount()));
    }

    double seconds()
    {
        const std::size_t frames = engineFrameCount(case_);
        const double start = threadSeconds();
        for (std::size_t f = 0; f < frames; ++f) {
            fft_.forward(signal_.get(), modulatorSpectrum_.get());
            for (auto& spectrum : carrierSpectra_)
                fft_.forward(signal_.get(), spectrum.get());
            for (auto& spectrum : carrierSpectra_)
                fft_.inverse(spectrum.get(), resynthesised_.get());
            benchmark::ClobberMemory();
        }
        return threadSeconds() - start;
    }

private:
    Case case_;
    vocoder::RealFft fft_;
    vocoder::FftwBuffer<float> signal_;
    vocoder::FftwBuffer<float> resynthesised_;
    vocoder::FftwBuffer<std::complex<float>> modulatorSpectrum_;
    std::vector<vocoder::FftwBuffer<std::complex<float>>> carrierSpectra_;
};

// Engine and floor in turn, one run of each per iteration, each kept at its
// best. On a shared or virtual machine the speed drifts by tens of percent
// over seconds; taken side by side, and at their best over many pairs, the two
// meet the same machine and their ratio holds still.
void BM_EngineAgainstFloor(benchmark::State& state)
{
    const Case c = caseOf(state);
    const auto modulator = noise(kFrames, 1);
    const auto carrier = noise(kFrames * c.channels, 2);
    FftFloor floor(c);
    double bestEngine = HUGE_VAL;
    double bestFloor = HUGE_VAL;
    for (auto _ : state) {
        bestEngine = std::min(bestEngine, engineSeconds(c, modulator, carrier));
        bestFloor = std::min(bestFloor, floor.seconds());
    }
    state.counters["engine_x_rt"] = kSoundSeconds / bestEngine;
    state.counters["floor_x_rt"] = kSoundSeconds / bestFloor;
    state.counters["ratio"] = bestEngine / bestFloor;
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

BENCHMARK(BM_EngineAgainstFloor)->Apply(cases);

// Prints the usual table, then engine against floor case by case.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                rows_.push_back({ run.run_name.args, run.counters.at("engine_x_rt"),
                    run.counters.at("floor_x_rt"), run.counters.at("ratio") });
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf(
            "\nSeconds of sound per second of processor time, engine and floor in turn, each at its best\n");
        std::printf("%-52s %14s %14s %8s\n", "case", "engine x rt", "FFT floor x rt", "ratio");
        double worst = 0.0;
        for (const Row& row : rows_) {
            worst = std::max(worst, row.ratio);
            std::printf("%-52s %14.0f %14.0f %8.2f\n", row.args.c_str(), row.engine, row.floor, row.ratio);
        }
        std::printf("worst engine / FFT floor ratio: %.2f (target: at most 1.5)\n", worst);
    }

private:
    struct Row {
        std::string args;
        double engine;
        double floor;
        double ratio;
    };
    std::vector<Row> rows_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
