#include "vocodejob.h"

#include "carrierstream.h"
#include "errors.h"
#include "pendingoutput.h"
#include "progressbar.h"
#include "soundfiles.h"
#include "vocoderengine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace vocoder::cli {

namespace {

// Large blocks keep the per-call costs of libsndfile and the engine small
// while memory stays fixed whatever the length of the files.
constexpr std::size_t kBlockFrames = 32768;

// Checked before any work, so that a wrong OUTPUT costs no waiting.
void refuseUnusableOutput(const Job& job)
{
    if (isFolder(job.outputPath))
        throw UsageError(nameOf("OUTPUT", job.outputPath) + " is a folder; give a file name in it, such as '"
            + job.outputPath + "/vocoded.wav'");
    for (const auto& [role, path] :
        { std::pair { "MODULATOR", job.modulatorPath }, { "CARRIER", job.carrierPath } })
        if (isSameFile(job.outputPath, path))
            throw UsageError(nameOf("OUTPUT", job.outputPath) + " is the same file as " + role
                + "; choose another output file");
}

void requireSound(const InputSound& carrier)
{
    if (carrier.frames() <= 0)
        throw ProcessingError(nameOf(carrier.role(), carrier.path())
            + " holds no sound (0 samples); give a carrier at least one sample long");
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

// The average of the channels; a mono block is passed on as it is.
const float* mixToMono(
    const std::vector<float>& interleaved, int channels, std::size_t frames, std::vector<float>& mono)
{
    if (channels == 1)
        return interleaved.data();
    const float scale = 1.0f / channels;
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[i * channels + c];
        mono[i] = sum * scale;
    }
    return mono.data();
}

// Clips in place and says how many samples were past full scale; anything
// that is not a number becomes silence rather than noise in the file.
std::int64_t clipToFullScale(std::span<float> samples)
{
    std::int64_t clipped = 0;
    for (float& sample : samples) {
        if (std::abs(sample) <= 1.0f)
            continue;
        ++clipped;
        sample = sample > 0.0f ? 1.0f : sample < 0.0f ? -1.0f : 0.0f;
    }
    return clipped;
}

// Peak level of what went through, to tell silence from sound.
float peakOf(std::span<const float> samples)
{
    float peak = 0.0f;
    for (const float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// Writes the engine's output, clipped, leaving out the frames that belong to
// the lead-in before the modulator's start and the run-out after its end.
class OutputWriter {
public:
    OutputWriter(OutputSound& sound, int channels, std::size_t leadInFrames)
        : sound_(sound)
        , channels_(channels)
        , framesToSkip_(leadInFrames)
    { }

    // From here on, no more than this many frames in all are written.
    void endAfter(std::int64_t frames) { frameLimit_ = frames; }

    void write(std::span<float> samples)
    {
        const std::size_t skipped = std::min(framesToSkip_, samples.size() / channels_);
        framesToSkip_ -= skipped;
        samples = samples.subspan(skipped * channels_);
        const auto room = std::max<std::int64_t>(frameLimit_ - outcome_.framesWritten, 0);
        const auto frames
            = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size() / channels_), room);
        samples = samples.first(static_cast<std::size_t>(frames) * channels_);
        outcome_.samplesClipped += clipToFullScale(samples);
        outcome_.samplesWritten += static_cast<std::int64_t>(samples.size());
        outcome_.framesWritten += static_cast<std::int64_t>(samples.size() / channels_);
        sound_.write(samples.data(), samples.size() / channels_);
    }

    const JobOutcome& outcome() const { return outcome_; }

private:
    OutputSound& sound_;
    const std::size_t channels_;
    std::size_t framesToSkip_;
    std::int64_t frameLimit_ = std::numeric_limits<std::int64_t>::max();
    JobOutcome outcome_;
};

void refuseTwoStandardInputs(const Job& job)
{
    if (job.modulatorPath == "-" && job.carrierPath == "-")
        throw UsageError(
            "MODULATOR and CARRIER cannot both be standard input ('-'); give one of them as a file");
}

} // namespace

JobOutcome runJob(const Job& job, ProgressStyle progressStyle)
{
    const int outputFormat = outputFormatFor(job.outputPath);
    refuseTwoStandardInputs(job);
    InputSound modulator("MODULATOR", job.modulatorPath);
    InputSound carrierFile("CARRIER", job.carrierPath);
    refuseUnusableOutput(job);
    requireSound(carrierFile);
    requireUsualSampleRate(modulator);
    requireUsualSampleRate(carrierFile);

    CarrierStream carrier(carrierFile, modulator.sampleRate());
    const int channels = carrier.channels();
    Engine engine(
        { job.chunkLength, job.chunkOverlap, job.bandCount, double(modulator.sampleRate()), channels });

    PendingOutput pending(job.outputPath);
    OutputSound output(pending.descriptor(), outputFormat, channels, modulator.sampleRate(), job.outputPath);
    ProgressBar progress(modulator.frames(), modulator.sampleRate(), progressStyle);

    std::vector<float> modulatorBlock(kBlockFrames * modulator.channels());
    std::vector<float> mono(kBlockFrames);
    std::vector<float> carrierBlock(kBlockFrames * channels);
    Levels levels;

    // The engine pads the stream with silence; a carrier that started or
    // stopped inside the first or last chunk would spread its sudden edge over
    // every band, and the gains would raise it into a click. So the carrier
    // runs on for a chunk before and after, under a silent modulator, and
    // those frames are left out of the output.
    const auto runOnFrames = static_cast<std::size_t>(job.chunkLength);
    const std::size_t leadIn = carrier.leadIn(runOnFrames);
    OutputWriter writer(output, channels, leadIn);
    const auto feedSilence = [&](std::size_t frames) {
        std::fill(mono.begin(), mono.end(), 0.0f);
        while (frames > 0) {
            const std::size_t now = std::min(frames, kBlockFrames);
            carrier.read(carrierBlock.data(), now);
            writer.write(engine.process(mono.data(), carrierBlock.data(), now));
            frames -= now;
        }
    };
    feedSilence(leadIn);

    std::int64_t framesDone = 0;
    while (const std::size_t frames = modulator.read(modulatorBlock.data(), kBlockFrames)) {
        levels.modulator
            = std::max(levels.modulator, peakOf({ modulatorBlock.data(), frames * modulator.channels() }));
        const float* modulatorMono = mixToMono(modulatorBlock, modulator.channels(), frames, mono);
        levels.mixedModulator = std::max(levels.mixedModulator, peakOf({ modulatorMono, frames }));
        carrier.read(carrierBlock.data(), frames);
        levels.carrier = std::max(levels.carrier, peakOf({ carrierBlock.data(), frames * channels }));
        writer.write(engine.process(modulatorMono, carrierBlock.data(), frames));
        framesDone += static_cast<std::int64_t>(frames);
        progress.update(framesDone);
    }
    writer.endAfter(framesDone);
    feedSilence(runOnFrames);
    writer.write(engine.finish());

    output.close();
    pending.commit();
    progress.complete();
    JobOutcome outcome = writer.outcome();
    outcome.sampleRate = modulator.sampleRate();
    outcome.channels = channels;
    outcome.levels = levels;
    outcome.unusableInModulator = modulator.unusableSamples();
    outcome.unusableInCarrier = carrierFile.unusableSamples();
    outcome.modulatorMessages = modulator.decoderMessages();
    outcome.carrierMessages = carrierFile.decoderMessages();
    return outcome;
}

} // namespace vocoder::cli
