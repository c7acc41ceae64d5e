#include "vocodejob.h"

#include "carrierstream.h"
#include "errors.h"
#include "pendingoutput.h"
#include "progressbar.h"
#include "soundfiles.h"
#include "vocoderengine.h"

#include <cmath>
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

class OutputWriter {
public:
    explicit OutputWriter(OutputSound& sound, int channels)
        : sound_(sound)
        , channels_(channels)
    { }

    void write(std::span<float> samples)
    {
        outcome_.samplesClipped += clipToFullScale(samples);
        outcome_.samplesWritten += static_cast<std::int64_t>(samples.size());
        sound_.write(samples.data(), samples.size() / channels_);
    }

    const JobOutcome& outcome() const { return outcome_; }

private:
    OutputSound& sound_;
    const int channels_;
    JobOutcome outcome_;
};

} // namespace

JobOutcome runJob(const Job& job, ProgressStyle progressStyle)
{
    const int outputFormat = majorFormatFor(job.outputPath);
    InputSound modulator("MODULATOR", job.modulatorPath);
    InputSound carrierFile("CARRIER", job.carrierPath);
    refuseUnusableOutput(job);
    requireSound(carrierFile);
    requireUsualSampleRate(modulator);
    requireUsualSampleRate(carrierFile);

    CarrierStream carrier(carrierFile, modulator.sampleRate());
    Engine engine({ job.chunkLength, job.chunkOverlap, job.bandCount, double(modulator.sampleRate()),
        carrier.channels() });

    PendingOutput pending(job.outputPath);
    OutputSound output(
        pending.descriptor(), outputFormat, carrier.channels(), modulator.sampleRate(), job.outputPath);
    OutputWriter writer(output, carrier.channels());
    ProgressBar progress(modulator.frames(), modulator.sampleRate(), progressStyle);

    std::vector<float> modulatorBlock(kBlockFrames * modulator.channels());
    std::vector<float> mono(kBlockFrames);
    std::vector<float> carrierBlock(kBlockFrames * carrier.channels());
    std::int64_t framesDone = 0;
    while (const std::size_t frames = modulator.read(modulatorBlock.data(), kBlockFrames)) {
        const float* modulatorMono = mixToMono(modulatorBlock, modulator.channels(), frames, mono);
        carrier.read(carrierBlock.data(), frames);
        writer.write(engine.process(modulatorMono, carrierBlock.data(), frames));
        framesDone += static_cast<std::int64_t>(frames);
        progress.update(framesDone);
    }
    writer.write(engine.finish());

    output.close();
    pending.commit();
    progress.complete();
    JobOutcome outcome = writer.outcome();
    outcome.framesWritten = framesDone;
    outcome.sampleRate = modulator.sampleRate();
    outcome.channels = carrier.channels();
    return outcome;
}

} // namespace vocoder::cli
