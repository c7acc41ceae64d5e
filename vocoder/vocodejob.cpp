#include "vocoder/vocodejob.h"

#include "engine/vocoderengine.h"
#include "vocoder/blockring.h"
#include "vocoder/builtincarrier.h"
#include "vocoder/carrierstream.h"
#include "vocoder/errors.h"
#include "vocoder/outputformats.h"
#include "vocoder/outputresampler.h"
#include "vocoder/pendingoutput.h"
#include "vocoder/progressbar.h"
#include "vocoder/soundfiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vocoder::cli {

namespace {

// Enough for the engine to have a block waiting while one is read and one
// written.
constexpr std::size_t kRingBlocks = 4;

// Checked before any work, so that a wrong OUTPUT costs no waiting.
void refuseUnusableOutput(const Job& job)
{
    if (isFolder(job.outputPath))
        throw UsageError(nameOf("OUTPUT", job.outputPath) + " is a folder; give a file name in it, such as '"
            + job.outputPath + "/vocoded.wav'");
    std::vector<std::pair<const char*, std::string>> inputs { { "MODULATOR", job.modulatorPath } };
    if (!job.carrierWord)
        inputs.emplace_back("CARRIER", job.carrierPath);
    for (const auto& [role, path] : inputs)
        if (isSameFile(job.outputPath, path))
            throw UsageError(nameOf("OUTPUT", job.outputPath) + " is the same file as " + role
                + "; choose another output file");
}

// An input without a single frame gives nothing to vocode. A header may
// promise frames that the file does not hold, so the modulator is asked
// again once it has been read (requireModulatorFrames).
std::string emptyInputMessage(const std::string& role, const std::string& path)
{
    std::string kind = role;
    std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return char(std::tolower(c)); });
    return nameOf(role, path) + " holds no sound (0 samples); give a " + kind + " at least one sample long";
}

void requireSound(const InputSound& sound)
{
    if (sound.frames() <= 0)
        throw ProcessingError(emptyInputMessage(sound.role(), sound.path()));
}

// Sound is recorded at rates within this range. Far outside it a header is
// more likely wrong than the sound unusual, and resampling between such rates
// (the carrier is converted to the modulator's rate) would run for hours.
constexpr int kLowestSampleRate = 1000;
constexpr int kHighestSampleRate = 768000;

void requireUsualSampleRate(const InputSound& sound)
{
    if (sound.sampleRate() < kLowestSampleRate || sound.sampleRate() > kHighestSampleRate)
        throw ProcessingError(nameOf(sound.role(), sound.path()) + " has a sample rate of "
            + std::to_string(sound.sampleRate()) + " Hz, outside " + std::to_string(kLowestSampleRate)
            + " to " + std::to_string(kHighestSampleRate)
            + " Hz; convert it to a usual rate such as 44100 Hz");
}

// The average of the channels, and the peak level before and after.
void mixToMono(const float* interleaved, int channels, std::size_t frames, float* mono, Levels& levels)
{
    float peak = 0.0f;
    float mixedPeak = 0.0f;
    const float scale = 1.0f / channels;
#pragma omp simd reduction(max : peak, mixedPeak)
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const float sample = interleaved[i * channels + c];
            sum += sample;
            peak = std::max(peak, std::abs(sample));
        }
        const float mixed = sum * scale;
        mono[i] = mixed;
        mixedPeak = std::max(mixedPeak, std::abs(mixed));
    }
    levels.modulator = std::max(levels.modulator, peak);
    levels.mixedModulator = std::max(levels.mixedModulator, mixedPeak);
}

// Peak level of what went through, to tell silence from sound.
float peakOf(std::span<const float> samples)
{
    float peak = 0.0f;
#pragma omp simd reduction(max : peak)
    for (std::size_t i = 0; i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

void appendOutput(std::span<const float> from, Block& block)
{
    const std::size_t at = block.outputSamples;
    block.outputSamples += from.size();
    if (block.carrierThenOutput.size() < block.outputSamples)
        block.carrierThenOutput.resize(block.outputSamples);
    std::copy(from.begin(), from.end(), block.carrierThenOutput.begin() + static_cast<std::ptrdiff_t>(at));
}

// Takes the engine's output for the file, leaving out the frames that belong
// to the lead-in before the modulator's start and the run-out after its end.
class OutputTrimmer {
public:
    OutputTrimmer(int channels, std::size_t leadInFrames)
        : channels_(channels)
        , framesToSkip_(leadInFrames)
    { }

    // From here on, no more than this many frames in all are kept.
    void endAfter(std::int64_t frames) { frameLimit_ = frames; }

    void take(std::span<const float> samples, Block& into)
    {
        const std::size_t skipped = std::min(framesToSkip_, samples.size() / channels_);
        framesToSkip_ -= skipped;
        samples = samples.subspan(skipped * channels_);
        const auto room = std::max<std::int64_t>(frameLimit_ - framesKept_, 0);
        const auto frames
            = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size() / channels_), room);
        samples = samples.first(static_cast<std::size_t>(frames) * channels_);
        appendOutput(samples, into);
        framesKept_ += frames;
    }

private:
    const std::size_t channels_;
    std::size_t framesToSkip_;
    std::int64_t frameLimit_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t framesKept_ = 0;
};

// The files' side of a run, on a thread of its own: reads the inputs into
// blocks and writes the vocoded blocks out. The carrier runs on for a chunk
// before and after the modulator under silence (see runJob).
class FilesSide {
public:
    FilesSide(InputSound& modulator, CarrierSource& carrier, OutputSound& output, ProgressBar& progress,
        std::size_t leadInFrames, std::size_t runOutFrames)
        : modulator_(modulator)
        , carrier_(carrier)
        , output_(output)
        , progress_(progress)
        , leadInLeft_(leadInFrames)
        , runOutLeft_(runOutFrames)
    { }

    void run(BlockRing& ring)
    {
        try {
            for (;;) {
                const BlockRing::Next next = ring.next(!ended_);
                if (next.task == BlockRing::Task::Stop)
                    return;
                if (next.task == BlockRing::Task::Fill) {
                    fill(*next.block);
                    ring.filled();
                } else {
                    write(*next.block);
                    ring.written();
                }
            }
        } catch (...) {
            ring.fail(std::current_exception());
        }
    }

    const Levels& levels() const { return levels_; }
    std::int64_t framesWritten() const { return framesWritten_; }
    std::int64_t modulatorFrames() const { return modulatorFrames_; }

private:
    void fill(Block& block)
    {
        block.outputLimit = -1;
        block.last = false;
        if (leadInLeft_ > 0) {
            leadInLeft_ -= fillSilent(block, leadInLeft_);
            return;
        }
        if (!modulatorEnded_) {
            block.frames = readModulator(block);
            if (block.frames > 0) {
                modulatorFrames_ += static_cast<std::int64_t>(block.frames);
                readCarrier(block);
                levels_.carrier = std::max(levels_.carrier, peakOf(block.carrierThenOutput));
                return;
            }
            modulatorEnded_ = true;
            block.outputLimit = modulatorFrames_;
        }
        runOutLeft_ -= fillSilent(block, runOutLeft_);
        block.last = runOutLeft_ == 0;
        ended_ = block.last;
    }

    std::size_t fillSilent(Block& block, std::size_t frames)
    {
        block.frames = std::min(frames, kBlockFrames);
        block.mono.resize(kBlockFrames);
        std::fill_n(block.mono.begin(), block.frames, 0.0f);
        readCarrier(block);
        return block.frames;
    }

    std::size_t readModulator(Block& block)
    {
        const int channels = modulator_.channels();
        block.mono.resize(kBlockFrames);
        if (channels == 1) {
            const std::size_t frames = modulator_.read(block.mono.data(), kBlockFrames);
            const float peak = peakOf({ block.mono.data(), frames });
            levels_.modulator = std::max(levels_.modulator, peak);
            levels_.mixedModulator = levels_.modulator;
            return frames;
        }
        block.modulator.resize(kBlockFrames * channels);
        const std::size_t frames = modulator_.read(block.modulator.data(), kBlockFrames);
        mixToMono(block.modulator.data(), channels, frames, block.mono.data(), levels_);
        return frames;
    }

    // After the modulator's frames (or the silence in their place), which a
    // carrier that follows the voice hears.
    void readCarrier(Block& block)
    {
        block.carrierThenOutput.resize(block.frames * carrier_.channels());
        float* level = nullptr;
        if (carrier_.hasLevel()) {
            block.carrierLevel.resize(block.frames);
            level = block.carrierLevel.data();
        }
        carrier_.read(block.mono.data(), block.carrierThenOutput.data(), block.frames, level);
    }

    void write(Block& block)
    {
        const std::size_t frames = block.outputSamples / carrier_.channels();
        output_.write(block.carrierThenOutput.data(), frames);
        framesWritten_ += static_cast<std::int64_t>(frames);
        progress_.update(framesWritten_);
    }

    InputSound& modulator_;
    CarrierSource& carrier_;
    OutputSound& output_;
    ProgressBar& progress_;
    std::size_t leadInLeft_;
    std::size_t runOutLeft_;
    bool modulatorEnded_ = false;
    bool ended_ = false;
    std::int64_t modulatorFrames_ = 0;
    std::int64_t framesWritten_ = 0;
    Levels levels_;
};

// The block's output, at the rate its file takes.
void convertRate(OutputResampler& resampler, Block& block, bool last)
{
    const std::span<const float> converted
        = resampler.convert({ block.carrierThenOutput.data(), block.outputSamples }, last);
    block.outputSamples = 0;
    appendOutput(converted, block);
}

// Vocodes every block the files thread fills, in order, until the last; the
// resampler, when there is one, converts the output's rate.
void vocodeBlocks(
    BlockRing& ring, Engine& engine, bool carrierHasLevel, OutputTrimmer trimmer, OutputResampler* resampler)
{
    for (;;) {
        Block& block = ring.nextFilled();
        if (block.outputLimit >= 0)
            trimmer.endAfter(block.outputLimit);
        const std::span<float> vocoded = engine.process(block.mono.data(), block.carrierThenOutput.data(),
            block.frames, carrierHasLevel ? block.carrierLevel.data() : nullptr);
        block.outputSamples = 0;
        trimmer.take(vocoded, block);
        const bool last = block.last;
        if (last)
            trimmer.take(engine.finish(), block);
        if (resampler)
            convertRate(*resampler, block, last);
        ring.vocoded();
        if (last)
            return;
    }
}

// Runs the files' side on a second thread, so that decoding and encoding go
// on while the engine works. Should the engine's side fail, the thread is
// stopped and joined on the way out.
class FilesThread {
public:
    FilesThread(FilesSide& files, BlockRing& ring)
        : ring_(ring)
        , thread_([&files, &ring] { files.run(ring); })
    { }
    ~FilesThread()
    {
        if (!thread_.joinable())
            return;
        ring_.stop();
        thread_.join();
    }
    FilesThread(const FilesThread&) = delete;
    FilesThread& operator=(const FilesThread&) = delete;

    // Waits until every block is written; rethrows the thread's failure.
    void finish()
    {
        thread_.join();
        ring_.rethrowFailure();
    }

private:
    BlockRing& ring_;
    std::thread thread_;
};

// Plans the engine's transforms on a thread of its own while the files are
// opened. Should that fail, or no thread be had, the engine plans them itself
// and reports any failure.
std::jthread preparePlansMeanwhile(int chunkLength)
{
    try {
        return std::jthread([chunkLength] {
            try {
                preparePlans(chunkLength);
            } catch (...) { }
        });
    } catch (const std::system_error&) {
        return {};
    }
}

void refuseTwoStandardInputs(const Job& job)
{
    if (job.modulatorPath == "-" && job.carrierPath == "-")
        throw UsageError(
            "MODULATOR and CARRIER cannot both be standard input ('-'); give one of them as a file");
}

// The bands are laid out from the lowest band edge up to half the sample
// rate, which is the modulator's: a lowest edge too close to it (or above
// it) leaves no room for them.
void requireRoomForBands(const Job& job, const InputSound& modulator)
{
    const double highest = highestLowestBandHz(modulator.sampleRate());
    if (job.shaping.lowestBandHz > highest)
        throw UsageError("--lowest-band " + quotedText(shortestText(job.shaping.lowestBandHz))
            + " is not allowed with " + nameOf(modulator.role(), modulator.path()) + " at "
            + std::to_string(modulator.sampleRate())
            + " Hz: the lowest band edge must be at least a semitone below half its sample rate, at most "
            + decimalText(std::floor(highest * 10.0) / 10.0, 1) + " Hz");
}

// Band edges closer than a semitone are moved apart, as in the plugin; the
// user is told where they are.
void tellAboutBandEdges(const Tell& tell, const Job& job)
{
    const Shaping held = heldToLimits(job.shaping);
    if (tell && held.highestBandHz != job.shaping.highestBandHz)
        tell("the band edges " + shortestText(job.shaping.lowestBandHz) + " and "
            + shortestText(job.shaping.highestBandHz)
            + " Hz are less than a semitone apart; the bands reach from " + decimalText(held.lowestBandHz, 1)
            + " to " + decimalText(held.highestBandHz, 1) + " Hz");
}

// The note for an output written at another rate than the modulator's.
void tellAboutRate(const Tell& tell, const Job& job, const OutputShape& shape, int modulatorRate)
{
    if (tell && shape.sampleRate != modulatorRate)
        tell("writing " + std::to_string(shape.sampleRate) + " Hz, the nearest rate "
            + extensionNamed(job.outputPath) + " takes");
}

// A carrier vocoder plays itself, and the line that says which.
std::unique_ptr<CarrierSource> builtInCarrier(const Job& job, int sampleRate, const Tell& tell)
{
    BuiltInCarrier played = playBuiltInCarrier(job.carrierPath, *job.carrierWord, job.synthSound, sampleRate);
    if (tell)
        tell("CARRIER " + quotedText(job.carrierPath) + " " + played.description);
    return std::move(played.source);
}

} // namespace

JobOutcome runJob(const Job& job, ProgressStyle progressStyle, const Tell& tell)
{
    std::jthread planning = preparePlansMeanwhile(job.chunkLength);
    const int outputFormat = outputFormatFor(job.outputPath);
    refuseTwoStandardInputs(job);
    InputSound modulator("MODULATOR", job.modulatorPath);
    std::optional<InputSound> carrierFile;
    if (!job.carrierWord)
        carrierFile.emplace("CARRIER", job.carrierPath);
    refuseUnusableOutput(job);
    requireSound(modulator);
    requireUsualSampleRate(modulator);
    if (carrierFile) {
        requireSound(*carrierFile);
        requireUsualSampleRate(*carrierFile);
    }
    requireRoomForBands(job, modulator);

    const std::unique_ptr<CarrierSource> carrier = carrierFile
        ? std::make_unique<CarrierStream>(*carrierFile, modulator.sampleRate())
        : builtInCarrier(job, modulator.sampleRate(), tell);
    const int channels = carrier->channels();
    const int engineRate = modulator.sampleRate();
    const OutputShape shape
        = shapeOutput(job.outputPath, outputFormat, channels, engineRate, modulator.frames());
    std::optional<OutputResampler> resampler;
    if (shape.sampleRate != engineRate)
        resampler.emplace(channels, engineRate, shape.sampleRate, job.outputPath);

    PendingOutput pending(job.outputPath);
    OutputSound output(outputStreamOnto(pending.descriptor(), job.outputPath), shape.format, channels,
        shape.sampleRate, job.outputPath);
    tellAboutRate(tell, job, shape, engineRate);
    tellAboutBandEdges(tell, job);
    ProgressBar progress(shape.frames, shape.sampleRate, progressStyle);

    // The engine pads the stream with silence; a carrier that started or
    // stopped inside the first or last chunk would spread its sudden edge over
    // every band, and the gains would raise it into a click. So the carrier
    // runs on for a chunk before and after, under a silent modulator, and
    // those frames are left out of the output.
    const auto runOnFrames = static_cast<std::size_t>(job.chunkLength);
    const std::size_t leadIn = carrier->leadIn(runOnFrames);
    FilesSide files(modulator, *carrier, output, progress, leadIn, runOnFrames);
    BlockRing ring(kRingBlocks);
    {
        FilesThread filesThread(files, ring);
        // Set up while the first blocks are read.
        const Settings settings { .chunkLength = job.chunkLength,
            .chunkOverlap = job.chunkOverlap,
            .bandCount = job.bandCount,
            .sampleRate = double(engineRate),
            .carrierChannels = channels,
            .lowLatency = job.lowLatency,
            .shaping = job.shaping };
        Engine engine(settings);
        vocodeBlocks(ring, engine, carrier->hasLevel(), OutputTrimmer(channels, leadIn),
            resampler ? &*resampler : nullptr);
        filesThread.finish();
    }
    // Nothing is put in OUTPUT's place: a file of no frames is not one that
    // every format can hold (a FLAC file of none cannot be opened again).
    if (files.modulatorFrames() == 0)
        throw ProcessingError(emptyInputMessage(modulator.role(), modulator.path()));

    output.close();
    pending.commit();
    progress.complete();
    JobOutcome outcome;
    outcome.framesWritten = files.framesWritten();
    outcome.sampleRate = shape.sampleRate;
    outcome.channels = channels;
    outcome.levels = files.levels();
    outcome.unusableInModulator = modulator.unusableSamples();
    outcome.unusableInCarrier = carrierFile ? carrierFile->unusableSamples() : 0;
    outcome.modulatorMessages = modulator.decoderMessages();
    if (carrierFile)
        outcome.carrierMessages = carrierFile->decoderMessages();
    return outcome;
}

} // namespace vocoder::cli
