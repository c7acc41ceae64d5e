#include "vocoder/arguments.h"

#include "common/wholenumber.h"
#include "engine/vocoderengine.h"
#include "vocoder/errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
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

// The options that shape the sound: one for each of the engine's shaping
// controls, named after it (--lowest-band for lowest_band), with a value to
// suggest in messages and what its value means in the help.
struct ShapingOption {
    const ShapingField& field;
    const char* example;
    const char* valueName;
    const char* help; // the limits and the default follow it

    std::string name() const
    {
        std::string name = "--" + std::string(field.control.symbol);
        std::replace(name.begin(), name.end(), '_', '-');
        return name;
    }
    double lowest() const { return field.control.lowest; }
    double highest() const { return field.control.highest; }
};

const std::array<ShapingOption, std::size(kShapingFields)> kShapingOptions { {
    { kShapingFields[0], "1.5", "AMOUNT",
        "fills in the voice's s, sh, f and t where CARRIER lacks the highs to make them: 0 off, 1 filled, "
        "2 twice as loud." },
    { kShapingFields[1], "20", "MS",
        "how fast each band follows the voice as it gets louder: the milliseconds a band takes to come "
        "within 3 dB of a louder level; 0 is the frames' own pace, whatever the release." },
    { kShapingFields[2], "200", "MS",
        "how long each band rings on when the voice stops: the milliseconds a band takes to fall by "
        "40 dB; 0 is the frames' own pace, whatever the attack. With both set, dips of less than 6 dB "
        "follow the attack." },
    { kShapingFields[3], "100", "HZ",
        "the lowest band edge, below --highest-band and at least a semitone below half MODULATOR's sample "
        "rate: the lowest band takes everything below it. Edges less than a semitone apart are moved "
        "apart." },
    { kShapingFields[4], "8000", "HZ",
        "the highest band edge: the last band reaches from it up to half the sample rate, unless it "
        "would be narrower there than the others; then all bands spread evenly up to half the sample "
        "rate." },
    { kShapingFields[5], "0.8", "S",
        "how far neighbouring bands blend: 0 they overlap most (a soft, smeared envelope), 0.5 the plain "
        "layout, 1 each band keeps its own gain up to its edges." },
    { kShapingFields[6], "3", "DB",
        "dB per octave added to the bands' gains around 1 kHz: positive brightens, negative darkens." },
    { kShapingFields[7], "-3", "SEMITONES",
        "moves the voice's spectral envelope up (a smaller voice) or down (a larger one) by this many "
        "semitones; the carrier's notes stay as they are. Moved down, the top keeps the voice's own top "
        "octave." },
} };

// The band edges' places in the table, for the message when they disagree.
constexpr std::size_t kLowestBandOption = 3;
constexpr std::size_t kHighestBandOption = 4;

// "--attack" and "--attack=20" name the same option.
const ShapingOption* shapingOptionNamed(std::string_view arg)
{
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const ShapingOption& option : kShapingOptions)
        if (option.name() == name)
            return &option;
    return nullptr;
}

std::string whatToGive(const ShapingOption& option)
{
    return "give a number from " + shortestText(option.lowest()) + " to " + shortestText(option.highest())
        + ", such as " + option.example;
}

// A number past a double's range: from_chars gives no value for it. Past the
// largest it is past every limit; below the smallest it is zero.
double beyondDoubleRange(std::string_view text)
{
    const bool negative = text.starts_with('-');
    const std::string_view whole = text.substr(negative ? 1 : 0, text.find('.'));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    const double magnitude = large ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

// Digits with an optional fraction and sign, read with a full stop whatever
// the locale: "0.5", "-3", "+6", ".25". No exponents, infinities or NaN.
std::optional<double> decimalFrom(std::string_view text)
{
    if (text.starts_with('+') && !text.starts_with("+-"))
        text.remove_prefix(1);
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (stop != end || error == std::errc::invalid_argument)
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        return beyondDoubleRange(text);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// The shaping options as given: their values, and their texts for messages.
class GivenShaping {
public:
    // Checks the value against the engine's limits; the other band edge is
    // put at its far limit for the check, so that the two edges are checked
    // against each other only once both are known.
    void add(const ShapingOption& option, std::string_view text)
    {
        std::optional<std::string_view>& earlier = texts_[std::size_t(&option - kShapingOptions.data())];
        if (earlier)
            throw UsageError(option.name() + " is given twice (" + quotedText(*earlier) + " and "
                + quotedText(text) + "); give it once");
        const std::optional<double> value = decimalFrom(text);
        if (!value)
            throw UsageError(
                option.name() + " " + quotedText(text) + " is not a number; " + whatToGive(option));
        Shaping alone;
        alone.*option.field.value = *value;
        if (option.field.value == &Shaping::lowestBandHz)
            alone.highestBandHz = controls::kHighestBand.highest;
        else if (option.field.value == &Shaping::highestBandHz)
            alone.lowestBandHz = controls::kLowestBand.lowest;
        if (const char* error = shapingError(alone))
            throw UsageError(option.name() + " " + quotedText(text) + " is not allowed: " + error + kSeeHelp);
        shaping_.*option.field.value = *value;
        earlier = text;
    }

    // Each value is within its limits by now; only the band edges can
    // disagree. At least one of them was given: the message names
    // --highest-band if it was, beside the lowest edge as given or by default.
    Shaping checked() const
    {
        const char* error = shapingError(shaping_);
        if (!error)
            return shaping_;
        const bool highestGiven = texts_[kHighestBandOption].has_value();
        const std::size_t blamed = highestGiven ? kHighestBandOption : kLowestBandOption;
        const std::size_t other = highestGiven ? kLowestBandOption : kHighestBandOption;
        throw UsageError(kShapingOptions[blamed].name() + " " + quotedText(*texts_[blamed])
            + " is not allowed with " + asGiven(other) + ": " + error + kSeeHelp);
    }

private:
    std::string asGiven(std::size_t which) const
    {
        const ShapingOption& option = kShapingOptions[which];
        if (texts_[which])
            return option.name() + " " + quotedText(*texts_[which]);
        return "the default " + option.name() + " " + shortestText(option.field.control.byDefault);
    }

    Shaping shaping_;
    std::array<std::optional<std::string_view>, kShapingOptions.size()> texts_;
};

// The value after "=", or else the next argument, whatever it looks like
// ("--tilt -3"); i moves past an argument taken.
std::string_view optionValue(
    const ShapingOption& option, std::string_view arg, int& i, int argc, const char* const* argv)
{
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos)
        return arg.substr(equals + 1);
    if (i + 1 >= argc)
        throw UsageError(option.name() + " needs a value; " + whatToGive(option));
    return argv[++i];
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
    GivenShaping shaping;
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
        else if (const ShapingOption* option = shapingOptionNamed(arg))
            shaping.add(*option, optionValue(*option, arg, i, argc, argv));
        else
            throw UsageError("unknown option " + quotedText(arg) + kSeeHelp);
    }
    Job job = jobFrom(positional);
    job.quiet = quiet;
    job.lowLatency = lowLatency;
    job.shaping = shaping.checked();
    return job;
}

// The help's entries: a label at the margin and its text in a column from
// kHelpIndent, wrapped before kHelpWidth; a label too long for the margin
// has a line of its own.
constexpr std::size_t kHelpIndent = 17;
constexpr std::size_t kHelpWidth = 78;

// A number and its unit ("12 kHz", "2000 ms") stay on one line.
bool isUnit(std::string_view word)
{
    return word == "ms" || word == "Hz" || word == "kHz" || word == "dB" || word == "ms,";
}

// The words of `text` in lines that fit between kHelpIndent and kHelpWidth.
std::vector<std::string> wrapped(std::string_view text)
{
    std::vector<std::string> lines(1);
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find(' ', from), text.size());
        std::string word(text.substr(from, end - from));
        from = end + 1;
        const std::size_t unitEnd = std::min(text.find(' ', from), text.size());
        if (from < text.size() && isUnit(text.substr(from, unitEnd - from))) {
            word.append(" ").append(text.substr(from, unitEnd - from));
            from = unitEnd + 1;
        }
        if (!lines.back().empty() && kHelpIndent + lines.back().size() + 1 + word.size() > kHelpWidth)
            lines.emplace_back();
        lines.back().append(lines.back().empty() ? "" : " ").append(word);
    }
    return lines;
}

std::string helpEntry(const std::string& label, std::string_view text)
{
    std::string entry = "  " + label;
    const std::string indent(kHelpIndent, ' ');
    entry += entry.size() < kHelpIndent ? std::string(kHelpIndent - entry.size(), ' ') : "\n" + indent;
    const std::vector<std::string> lines = wrapped(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        entry += (i ? indent : "") + lines[i] + "\n";
    return entry;
}

std::string hertzText(double hertz)
{
    return hertz >= 1000.0 ? shortestText(hertz / 1000.0) + " kHz" : shortestText(hertz) + " Hz";
}

std::string bandCountHelp()
{
    return helpEntry("BAND_COUNT",
        "number of frequency bands: 1 to CHUNK_LENGTH / 2. All but the last are spaced evenly on a "
        "logarithmic scale from "
            + hertzText(controls::kLowestBand.byDefault) + " to "
            + hertzText(controls::kHighestBand.byDefault)
            + ", where speech carries its words (--lowest-band and --highest-band move these edges); the "
              "last band takes the rest, up to half the sample rate. Where the last band would be narrower "
              "than the others (at rates up to 32000 Hz with 16 bands), the scale goes up to half the sample "
              "rate. Gains blend smoothly from one band into the next.");
}

std::string lowLatencyHelp()
{
    const double hopMs = kLowLatencyHopSeconds * 1000.0;
    return helpEntry("--low-latency",
        "the LV2 plugin's low-latency mode, for the same sound as the plugin with it on: each frame still "
        "spans CHUNK_LENGTH, but is weighted towards its newest samples, and frames follow each other every "
            + shortestText(hopMs) + " ms, each adding only its newest " + shortestText(2 * hopMs)
            + " ms to the output; CHUNK_OVERLAP is not used. The plugin has it on by default: its sound "
              "comes out 10 ms late instead of a chunk late.");
}

std::string shapingOptionsHelp()
{
    std::string help;
    for (const ShapingOption& option : kShapingOptions) {
        const Control& control = option.field.control;
        help += helpEntry(option.name() + " " + option.valueName,
            std::string(option.help) + " " + char(std::toupper(rangeText(control)[0]))
                + rangeText(control).substr(1) + "; default " + shortestText(control.byDefault) + ".");
    }
    return help;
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
    return R"(Usage: vocoder [OPTIONS] MODULATOR CARRIER CHUNK_LENGTH CHUNK_OVERLAP BAND_COUNT OUTPUT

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
)" + bandCountHelp()
        + R"(  OUTPUT         sound file to write; its extension picks the format: .wav,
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

The three numbers may have surrounding spaces, a sign and a fraction, which is
rounded to the nearest whole number (a half to the even one). CHUNK_LENGTH
stops at 16384 because they are read as 16-bit whole numbers (up to 32767).

Options:
These are recognised only when there are not exactly six arguments: six
arguments are always the six values, so a file may be named "-h".

  -q, --quiet    no progress bar (it is shown only when standard error is a
                 terminal anyway), no progress lines, no decoder messages and
                 no line about a converted rate
)" + lowLatencyHelp()
        + R"(  -h, --help     show this help
  --version      show the version
  --             the arguments after it are values, even if they start with -

Shaping options, for playing the vocoder as an instrument. Each takes a
number, with a full stop before any fraction (0.5) in every language, either
as the next argument or after "=": --tilt -3 or --tilt=-3. Each may be given
once. Without them the sound is the plain vocoder's, with sibilance on.

)" + shapingOptionsHelp()
        + "\n" + R"(Progress for other programs: with VOCODER_PROGRESS=lines in the environment,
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
numbers (NaN, infinity) or past )"
        + loudestInputText() + R"( are taken as silence, and a silent input
gets a warning, both naming the input.
Exit status: 0 done, 1 a file could not be read or written, 2 wrong arguments.

Example:
  vocoder voice.wav synth.wav 1024 512 16 robot.wav
)";
}

} // namespace vocoder::cli
