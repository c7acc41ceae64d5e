#include "arguments.h"

#include "errors.h"
#include "vocoderengine.h"
#include "wholenumber.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace vocoder::cli {

namespace {

// The shared conversion stops at 32767, so this is the largest power of two
// that can be typed, although the engine itself goes up to 65536.
constexpr int kLargestTypableChunk = 16384;

const char* const kSeeHelp = "; see 'vocoder --help'";

int toNumber(const char* name, std::string_view text, const std::string& expected)
{
    const WholeNumber number = toWholeNumber(text);
    if (!number.ok())
        throw UsageError(std::string(name) + " " + quotedText(text) + " is " + describe(number.error)
            + "; give " + expected);
    return number.value;
}

int chunkLengthFrom(std::string_view text)
{
    const std::string expected
        = "a power of two from 2 to " + std::to_string(kLargestTypableChunk) + ", such as 1024";
    const int value = toNumber("CHUNK_LENGTH", text, expected);
    if (!isValidChunkLength(value) || value > kLargestTypableChunk)
        throw UsageError("CHUNK_LENGTH " + quotedText(text) + " is not allowed; give " + expected);
    return value;
}

int chunkOverlapFrom(std::string_view text, int chunkLength)
{
    const std::string expected = "a whole number from 0 to " + std::to_string(chunkLength - 1)
        + " (less than CHUNK_LENGTH), such as " + std::to_string(chunkLength / 2);
    const int value = toNumber("CHUNK_OVERLAP", text, expected);
    if (!isValidChunkOverlap(value, chunkLength))
        throw UsageError("CHUNK_OVERLAP " + quotedText(text) + " is not allowed with CHUNK_LENGTH "
            + std::to_string(chunkLength) + "; give " + expected);
    return value;
}

int bandCountFrom(std::string_view text, int chunkLength)
{
    const std::string expected = "a whole number from 1 to " + std::to_string(chunkLength / 2)
        + " (half of CHUNK_LENGTH), such as " + std::to_string(std::min(16, chunkLength / 2));
    const int value = toNumber("BAND_COUNT", text, expected);
    if (!isValidBandCount(value, chunkLength))
        throw UsageError("BAND_COUNT " + quotedText(text) + " is not allowed with CHUNK_LENGTH "
            + std::to_string(chunkLength) + "; give " + expected);
    return value;
}

constexpr int kValueCount = 6;

Job jobFrom(const std::vector<std::string_view>& positional)
{
    if (positional.size() != std::size_t(kValueCount))
        throw UsageError(
            "expected 6 arguments (MODULATOR CARRIER CHUNK_LENGTH CHUNK_OVERLAP BAND_COUNT OUTPUT), got "
            + std::to_string(positional.size()) + kSeeHelp);
    Job job;
    job.modulatorPath = positional[0];
    job.carrierPath = positional[1];
    job.chunkLength = chunkLengthFrom(positional[2]);
    job.chunkOverlap = chunkOverlapFrom(positional[3], job.chunkLength);
    job.bandCount = bandCountFrom(positional[4], job.chunkLength);
    job.outputPath = positional[5];
    return job;
}

// A word such as "-x" or "--fast" is meant as an option; "-", "-5" and "-.5"
// are values, so that a negative number reaches the number check and gets its
// own message.
bool looksLikeOption(std::string_view arg)
{
    return arg.size() >= 2 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))
        && arg[1] != '.' && arg[1] != '+';
}

Request optionsAndValues(int argc, const char* const* argv)
{
    std::vector<std::string_view> positional;
    bool quiet = false;
    bool lowLatency = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || !looksLikeOption(arg))
            positional.push_back(arg);
        else if (arg == "--help" || arg == "-h")
            return ShowHelp {};
        else if (arg == "--version")
            return ShowVersion {};
        else if (arg == "-q" || arg == "--quiet")
            quiet = true;
        else if (arg == "--low-latency")
            lowLatency = true;
        else if (arg == "--")
            optionsEnded = true;
        else
            throw UsageError("unknown option " + quotedText(arg) + kSeeHelp);
    }
    Job job = jobFrom(positional);
    job.quiet = quiet;
    job.lowLatency = lowLatency;
    return job;
}

} // namespace

// Six arguments are always the six values, whatever they look like: a program
// that passes on what a user typed (a modulator named "-h") must never get
// the help instead of a run.
Request parseArguments(int argc, const char* const* argv)
{
    if (argc - 1 == kValueCount)
        return jobFrom(std::vector<std::string_view>(argv + 1, argv + argc));
    return optionsAndValues(argc, argv);
}

std::string helpText()
{
    return R"(Usage: vocoder [-q] [--low-latency] MODULATOR CARRIER CHUNK_LENGTH CHUNK_OVERLAP BAND_COUNT OUTPUT

A channel vocoder: OUTPUT is CARRIER's sound shaped, moment by moment and band
by band, by the spectral envelope and level of MODULATOR (usually a voice).

  MODULATOR      sound file whose envelope is imposed; mixed down to mono.
                 OUTPUT is exactly as long as it, at its sample rate where
                 OUTPUT's format takes it.
  CARRIER        sound file that is heard (a synth, a chord, noise). OUTPUT has
                 its channels. It loops when shorter than MODULATOR and is
                 resampled when its sample rate differs.
  CHUNK_LENGTH   samples per analysis frame: a power of two from 2 to 16384.
                 Longer chunks resolve pitch better and react more slowly.
  CHUNK_OVERLAP  samples shared by neighbouring frames: 0 to CHUNK_LENGTH - 1.
                 Half or three quarters of CHUNK_LENGTH sound smoothest; under
                 an eighth, chunk boundaries click (a warning says so).
  BAND_COUNT     number of frequency bands: 1 to CHUNK_LENGTH / 2. All but the
                 last are spaced evenly on a logarithmic scale from 80 Hz to
                 12 kHz, where speech carries its words; the last band takes
                 the rest, up to half the sample rate. At sample rates of
                 24 kHz and below the scale goes up to half the sample rate.
                 Gains blend smoothly from one band into the next.
  OUTPUT         sound file to write; its extension picks the format: .wav,
                 .aiff/.aif, .flac, .caf, .w64, .rf64, .au/.snd, .nist/.sph,
                 .ircam/.sf, .paf, .pvf, .voc, .avr, .mat (16-bit), .svx/.8svx
                 (16-bit, mono), .ogg/.oga (Vorbis), .opus (Opus), .mp3.
                 Where the format does not take MODULATOR's rate, OUTPUT is
                 converted to the nearest rate it takes, and a line says so:
                 .opus takes 8000, 12000, 16000, 24000 and 48000 Hz, .mp3
                 8000 to 48000 Hz in nine steps, .ogg up to 200000 Hz, .flac
                 up to 655350 Hz, .svx up to 65535 Hz. A .wav past 4 GiB is
                 written as RF64; .aiff and .svx past 4 GiB, .mat past 2 GiB,
                 .voc past 16 MiB, .avr past 2^32 frames and .flac past 2^36
                 frames are refused before anything is written.
                 Written only when complete; never an input file.
                 An existing file keeps its permissions; a symbolic link keeps
                 pointing to the file, which is replaced. It is written as
                 .vocoder-PID-HOST-XXXXXX in its folder and then renamed; such
                 files left by runs that were killed are removed by the next.

MODULATOR or CARRIER may be "-" for standard input; that, a pipe such as
/dev/stdin or <(...), is read whole into memory first (up to 1 GiB).

Numbers may have surrounding spaces, a sign and a fraction, which is rounded to
the nearest whole number (a half to the even one). CHUNK_LENGTH stops at 16384
because numbers are read as 16-bit whole numbers (up to 32767).

Options:
These are recognised only when there are not exactly six arguments: six
arguments are always the six values, so a file may be named "-h".

  -q, --quiet    no progress bar (it is shown only when standard error is a
                 terminal anyway), no progress lines, no decoder messages and
                 no line about a converted rate
  --low-latency  the LV2 plugin's low-latency mode, for the same sound as the
                 plugin with it on: each frame still spans CHUNK_LENGTH, but
                 is weighted towards its newest samples, and frames follow
                 each other every 4.5 ms, each adding only its newest 9 ms
                 to the output; CHUNK_OVERLAP is not used. The plugin has it
                 on by default: its sound comes out 10 ms late instead of a
                 chunk late.
  -h, --help     show this help
  --version      show the version
  --             the arguments after it are values, even if they start with -

Progress for other programs: with VOCODER_PROGRESS=lines in the environment,
standard error gets, instead of the bar, a line "progress N" each time the
whole percent N grows (0 first, 100 last), and once OUTPUT is in place a line
"wrote SECONDS RATE CHANNELS" (such as "wrote 7.020 44100 2"), RATE as written.
Other messages are lines starting with "vocoder: ". The run then ignores SIGHUP
and SIGPIPE and goes on to write OUTPUT when the program that started it has
gone. SIGINT and SIGTERM stop a run only until OUTPUT is in place: a run that
replaced OUTPUT always finishes and says so.

Every input libsndfile reads is accepted (WAV, AIFF, FLAC, Ogg Vorbis, ...),
at sample rates from 1000 to 768000 Hz.
Peaks that would pass full scale are brought just below it by a look-ahead
limiter; a quieter output is left untouched. Input samples that are not
numbers (NaN, infinity) or past 1e6 are taken as silence, and a silent input
gets a warning, both naming the input.
Exit status: 0 done, 1 a file could not be read or written, 2 wrong arguments.

Example:
  vocoder voice.wav synth.wav 1024 512 16 robot.wav
)";
}

} // namespace vocoder::cli
