// vocoder: the command line over the vocoder engine. All messages are written
// here; the units below throw.
#include "arguments.h"
#include "errors.h"
#include "vocodejob.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <variant>

namespace {

using namespace vocoder::cli;

constexpr int kExitProcessingError = 1;
constexpr int kExitUsageError = 2;

int fail(int status, const char* message)
{
    std::fprintf(stderr, "vocoder: %s\n", message);
    return status;
}

void warnAboutClipping(const JobOutcome& outcome)
{
    if (outcome.samplesClipped > 0)
        std::fprintf(stderr,
            "vocoder: warning: %lld of %lld samples were past full scale and were clipped; "
            "use a quieter modulator to avoid it\n",
            static_cast<long long>(outcome.samplesClipped), static_cast<long long>(outcome.samplesWritten));
}

// What a program that started vocoder needs to show the result.
void tellWhatWasWritten(const JobOutcome& outcome)
{
    std::fprintf(stderr, "wrote %.3f %d %d\n", double(outcome.framesWritten) / outcome.sampleRate,
        outcome.sampleRate, outcome.channels);
}

// A program that reads the progress lines may end before the run does (its
// user quit it); the run still goes on to write its output. Written messages
// then fail with EPIPE, which is harmless.
void keepRunningWhenAlone()
{
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

int run(int argc, char** argv)
{
    const Request request = parseArguments(argc, argv);
    if (std::holds_alternative<ShowHelp>(request)) {
        std::fputs(helpText().c_str(), stdout);
    } else if (std::holds_alternative<ShowVersion>(request)) {
        std::printf("vocoder %s\n", VOCODER_VERSION);
    } else {
        const Job& job = std::get<Job>(request);
        const ProgressStyle progressStyle = progressStyleFor(job.quiet);
        if (progressStyle == ProgressStyle::Lines)
            keepRunningWhenAlone();
        const JobOutcome outcome = runJob(job, progressStyle);
        warnAboutClipping(outcome);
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
