// Any bytes as vocoder's modulator or carrier, the other one a small good
// sound. The whole job runs as the command line runs it. It must end in one
// of two ways: a clear ProcessingError or UsageError with the output not
// written and nothing left behind, or a complete output file that libsndfile
// reads back, as long as the modulator, with the carrier's channels at the
// modulator's sample rate or the nearest one the format takes. Any other
// exception, a crash or a hang is a finding.
#include "tests/support/testsound.h"
#include "vocoder/errors.h"
#include "vocoder/outputformats.h"
#include "vocoder/vocodejob.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

using namespace vocoder::cli;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "vocoder sound: %s %s\n", what, detail.c_str());
    std::abort();
}

struct Sound {
    int channels = 0;
    int sampleRate = 0;
    sf_count_t frames = 0; // as many as can really be read, whatever the header says
};

// Opens and reads a file to its end; no sound when libsndfile refuses it.
std::optional<Sound> readBack(const fs::path& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    Sound sound { info.channels, info.samplerate, 0 };
    std::vector<float> block(1024 * std::size_t(info.channels));
    while (const sf_count_t got = sf_readf_float(file, block.data(), 1024))
        sound.frames += got;
    sf_close(file);
    return sound;
}

void writeSound(const fs::path& path, int channels, int rate, sf_count_t frames, double hz)
{
    std::vector<float> samples(std::size_t(frames) * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i / channels) / rate));
    if (!writeTestSound(path.string(), samples, channels, rate))
        fail("cannot write the good sound", path.string());
}

// The folder for the runs: the fuzzed file, the good sounds and the output;
// removed at exit. The path is never destroyed, so that it is still there for
// the removal, which runs after the destructors of static objects.
const fs::path& folder()
{
    static const fs::path* const path = [] {
        std::string pattern
            = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/vocoderfuzz.XXXXXX");
        if (!mkdtemp(pattern.data()))
            fail("no temporary folder");
        writeSound(fs::path(pattern) / "voice.wav", 1, 8000, 3000, 220);
        writeSound(fs::path(pattern) / "synth.wav", 2, 8000, 700, 330);
        return new fs::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*path, ignored);
    }) == 0;
    (void)removedAtExit;
    return *path;
}

std::vector<std::string> filesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the role of the fuzzed file, the output format and
    // the chunk length; the rest is the file.
    const std::uint8_t choice = data[0];
    const bool asCarrier = choice & 1;
    static const char* const kOutputs[] = { "out.wav", "out.wav", "out.flac", "out.aiff" };
    const fs::path output = folder() / kOutputs[(choice >> 1) & 3];
    const int chunkLength = 64 << ((choice >> 3) & 3);

    const fs::path fuzzed = folder() / "fuzzed";
    {
        std::ofstream out(fuzzed, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (!out)
            fail("cannot write the fuzzed file");
    }
    const std::vector<std::string> before = filesIn(folder());

    Job job;
    job.modulatorPath = asCarrier ? (folder() / "voice.wav").string() : fuzzed.string();
    job.carrierPath = asCarrier ? fuzzed.string() : (folder() / "synth.wav").string();
    job.chunkLength = chunkLength;
    job.chunkOverlap = chunkLength / 2;
    job.bandCount = 8;
    job.outputPath = output.string();
    job.quiet = true;

    bool written = false;
    try {
        runJob(job);
        written = true;
    } catch (const ProcessingError& error) {
        if (std::string(error.what()).size() < 20)
            fail("a message that says nothing:", error.what());
    } catch (const UsageError& error) {
        if (std::string(error.what()).size() < 20)
            fail("a message that says nothing:", error.what());
    } catch (const std::bad_alloc&) {
        // vocoder says "not enough memory" for this one.
    }

    std::vector<std::string> after = filesIn(folder());
    if (written) {
        const std::optional<Sound> made = readBack(output);
        const std::optional<Sound> modulator = readBack(job.modulatorPath);
        const std::optional<Sound> carrier = readBack(job.carrierPath);
        if (!made || !modulator || !carrier)
            fail("a run succeeded with a file that does not read back");
        // At the rate the format takes nearest the modulator's, as long as it.
        const int rate = nearestWritableRate(outputFormatFor(output), modulator->sampleRate);
        const sf_count_t frames = rate == modulator->sampleRate
            ? modulator->frames
            : std::llround(double(modulator->frames) * rate / modulator->sampleRate);
        if (made->frames != frames)
            fail("the output is not as long as the modulator");
        if (made->channels != carrier->channels || made->sampleRate != rate)
            fail("the output has the wrong channels or rate");
        std::erase(after, output.filename().string());
        fs::remove(output);
    }
    if (after != before)
        fail("a file was left behind or removed");
    return 0;
}
