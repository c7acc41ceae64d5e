// vocoder: the command line over the vocoder engine. All messages are written
// here; the units below throw.
#include "vocoder/arguments.h"
#include "vocoder/errors.h"
#include "vocoder/vocodejob.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace vocoder::cli;

constexpr int kExitProcessingError = 1;
constexpr int kExitUsageError = 2;

int fail(int status, const char* message)
{
    std::fprintf(stderr, "vocoder: %s\n", message);
    return status;
}

// Under an eighth of the chunk the frames barely overlap, and with no overlap
// nothing smooths the seam between them: each chunk boundary clicks. The
// low-latency mode has overlapping frames of its own.
void warnAboutShortOverlap(const Job& job)
{
    if (job.chunkOverlap < job.chunkLength / 8 && !job.lowLatency)
        std::fprintf(stderr,
            "vocoder: warning: CHUNK_OVERLAP %d is under an eighth of CHUNK_LENGTH %d, so every chunk "
            "boundary may click; use half of CHUNK_LENGTH (%d) or more for smooth sound\n",
            job.chunkOverlap, job.chunkLength, job.chunkLength / 2);
}

void warnAboutUnusableSamples(const char* role, const std::string& path, std::int64_t count)
{
    if (count > 0)
        std::fprintf(stderr,
            "vocoder: warning: %s %s held %lld samples that are not numbers or are absurdly large "
            "(NaN, infinity, past %s); they were taken as silence\n",
            role, quotedText(path).c_str(), static_cast<long long>(count), loudestInputText().c_str());
}

void passOnDecoderMessages(const char* role, const std::string& path, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stderr, "vocoder: %s %s: the decoder says: %s\n", role, quotedText(path).c_str(),
            quotedText(line).c_str());
}

// Levels below this (-120 dB) are taken for digital silence.
constexpr float kSilence = 1e-6f;

void warnAboutSilence(const Job& job, const Levels& levels)
{
    const std::string modulator = quotedText(job.modulatorPath);
    if (levels.modulator < kSilence)
        std::fprintf(stderr,
            "vocoder: warning: MODULATOR %s is silent, so OUTPUT is silent too; give a "
            "modulator with sound in it\n",
            modulator.c_str());
    else if (levels.mixedModulator < kSilence)
        std::fprintf(stderr,
            "vocoder: warning: MODULATOR %s has channels that cancel out when mixed to mono, so OUTPUT is "
            "silent; give one of its channels alone as the modulator\n",
            modulator.c_str());
    if (levels.carrier < kSilence)
        std::fprintf(stderr,
            "vocoder: warning: CARRIER %s is silent, so OUTPUT is silent too; give a "
            "carrier with sound in it\n",
            quotedText(job.carrierPath).c_str());
}

// What a program that started vocoder needs to show the result.
void tellWhatWasWritten(const JobOutcome& outcome)
{
    const std::string seconds = decimalText(double(outcome.framesWritten) / outcome.sampleRate, 3);
    std::fprintf(stderr, "wrote %s %d %d\n", seconds.c_str(), outcome.sampleRate, outcome.channels);
}

// A program that reads the progress lines may end before the run does (its
// user quit it); the run still goes on to write its output. Written messages
// then fail with EPIPE, which is harmless.
void keepRunningWhenAlone()
{
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

// Help into a full disk or a closed pipe is a failure like any other.
void requireWrittenOut()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw ProcessingError(
            "the text could not be written to standard output (" + systemErrorText(errno) + ")");
}

int run(int argc, char** argv)
{
    const Request request = parseArguments(argc, argv);
    if (std::holds_alternative<ShowHelp>(request)) {
        std::fputs(helpText().c_str(), stdout);
        requireWrittenOut();
    } else if (std::holds_alternative<ShowVersion>(request)) {
        std::printf("vocoder %s\n", VOCODER_VERSION);
        requireWrittenOut();
    } else {
        const Job& job = std::get<Job>(request);
        const ProgressStyle progressStyle = progressStyleFor(job.quiet);
        if (progressStyle == ProgressStyle::Lines)
            keepRunningWhenAlone();
        warnAboutShortOverlap(job);
        const JobOutcome outcome = runJob(job, progressStyle, [&job](const std::string& note) {
            if (!job.quiet)
                std::fprintf(stderr, "vocoder: %s\n", note.c_str());
        });
        warnAboutUnusableSamples("MODULATOR", job.modulatorPath, outcome.unusableInModulator);
        warnAboutUnusableSamples("CARRIER", job.carrierPath, outcome.unusableInCarrier);
        warnAboutSilence(job, outcome.levels);
        if (!job.quiet) {
            passOnDecoderMessages("MODULATOR", job.modulatorPath, outcome.modulatorMessages);
            passOnDecoderMessages("CARRIER", job.carrierPath, outcome.carrierMessages);
        }
        if (progressStyle == ProgressStyle::Lines)
            tellWhatWasWritten(outcome);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const UsageError& error) {
        return fail(kExitUsageError, error.what());
    } catch (const ProcessingError& error) {
        return fail(kExitProcessingError, error.what());
    } catch (const std::bad_alloc&) {
        return fail(kExitProcessingError,
            "not enough memory; try a smaller CHUNK_LENGTH or a carrier with fewer channels");
    } catch (const std::exception& error) {
        return fail(kExitProcessingError, error.what());
    }
}
