/*
 * Parses the vocoder's command line into a Request: a Job to run, a request for the help, or one
 * for the version. Any mistake throws UsageError with a message that names the argument and says
 * what to give. When there are exactly six arguments, parseArguments takes them as the six values.
 * Otherwise optionsAndValues walks argv and sorts each word into a value, a flag, a shaping option
 * or a synth option. GivenShaping and GivenSynth record each option once and check it as it comes,
 * and checks that involve several values run after the last argument. helpText builds its entries
 * from the same option tables, so the limits and defaults it shows come from the controls.
 */
#include "vocoder/arguments.h"

#include "common/wholenumber.h"
#include "engine/vocoderengine.h"
#include "vocoder/carrierword.h"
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

// Appended to usage messages after a semicolon.
const char* const kSeeHelp = "; see 'vocoder --help'";

// Converts with the shared whole number reader. On failure the message names the argument, quotes
// the text, says why the reader refused it and ends with `expected`.
int toNumber(const char* name, std::string_view text, const std::string& expected)
{
    const WholeNumber number = toWholeNumber(text);
    if (!number.ok())
        throw UsageError(std::string(name) + " " + quotedText(text) + " is " + describe(number.error)
            + "; give " + expected);
    return number.value;
}

// Both checks use the same `expected` text, so a refused length is answered with "a power of two
// from 2 to 16384, such as 1024".
int chunkLengthFrom(std::string_view text)
{
    const std::string expected
        = "a power of two from 2 to " + std::to_string(kLargestTypableChunk) + ", such as 1024";
    const int value = toNumber("CHUNK_LENGTH", text, expected);
    if (!isValidChunkLength(value) || value > kLargestTypableChunk)
        throw UsageError("CHUNK_LENGTH " + quotedText(text) + " is not allowed; give " + expected);
    return value;
}

// The limit depends on the chunk length, so the length must already be known. With 1024 the text
// reads "a whole number from 0 to 1023 (less than CHUNK_LENGTH), such as 512".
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
    // With 1024 the text offers 1 to 512 and suggests 16; with 16 it offers 1 to 8 and suggests 8,
    // because the suggestion is capped at half the length.
    const std::string expected = "a whole number from 1 to " + std::to_string(chunkLength / 2)
        + " (half of CHUNK_LENGTH), such as " + std::to_string(std::min(16, chunkLength / 2));
    const int value = toNumber("BAND_COUNT", text, expected);
    if (!isValidBandCount(value, chunkLength))
        throw UsageError("BAND_COUNT " + quotedText(text) + " is not allowed with CHUNK_LENGTH "
            + std::to_string(chunkLength) + "; give " + expected);
    return value;
}

constexpr int kValueCount = 6;

// The count must be exactly six. The chunk length is read before the overlap and the band count
// because their limits depend on it. The carrier word comes from the carrier path, before any
// number is checked.
Job jobFrom(const std::vector<std::string_view>& positional)
{
    if (positional.size() != std::size_t(kValueCount))
        throw UsageError(
            "expected 6 arguments (MODULATOR CARRIER CHUNK_LENGTH CHUNK_OVERLAP BAND_COUNT OUTPUT), got "
            + std::to_string(positional.size()) + kSeeHelp);
    Job job;
    job.modulatorPath = positional[0];
    job.carrierPath = positional[1];
    job.carrierWord = carrierWordFrom(job.carrierPath);
    job.chunkLength = chunkLengthFrom(positional[2]);
    job.chunkOverlap = chunkOverlapFrom(positional[3], job.chunkLength);
    job.bandCount = bandCountFrom(positional[4], job.chunkLength);
    job.outputPath = positional[5];
    return job;
}

// A long option for one control of the sound, named after it (--lowest-band
// for lowest_band), with a value to suggest in messages and what its value
// means in the help. `words`, where given, stand for the values 0, 1, ... in
// place of numbers.
struct LongOption {
    // The control supplies the option's name, limits and default.
    const Control& control;
    const char* example;
    const char* valueName;
    const char* help; // the limits and the default follow it
    // Empty words mean the option takes a number; takesWords tests only the first word.
    std::array<std::string_view, 2> words;

    // Built from the control's symbol with underscores turned into hyphens: lowest_band gives
    // "--lowest-band".
    std::string name() const
    {
        std::string name = "--" + std::string(control.symbol);
        std::replace(name.begin(), name.end(), '_', '-');
        return name;
    }
    double lowest() const { return control.lowest; }
    double highest() const { return control.highest; }
    bool takesWords() const { return !words[0].empty(); }
};

// The options that shape the sound: one for each of the engine's shaping
// controls.
struct ShapingOption : LongOption {
    // Its value member is the Shaping member that this option sets.
    const ShapingField& field;
};

// The entries follow kShapingFields in order, and kLowestBandOption and kHighestBandOption count
// on the band edges being at places 3 and 4.
const std::array<ShapingOption, std::size(kShapingFields)> kShapingOptions { {
    { { kShapingFields[0].control, "1.5", "AMOUNT",
          "fills in the voice's s, sh, f and t where CARRIER lacks the highs to make them: 0 off, 1 filled, "
          "2 twice as loud.",
          {} },
        kShapingFields[0] },
    { { kShapingFields[1].control, "20", "MS",
          "how fast each band follows the voice as it gets louder: the milliseconds a band takes to come "
          "within 3 dB of a louder level; 0 is the frames' own pace, whatever the release.",
          {} },
        kShapingFields[1] },
    { { kShapingFields[2].control, "200", "MS",
          "how long each band rings on when the voice stops: the milliseconds a band takes to fall by "
          "40 dB; 0 is the frames' own pace, whatever the attack. With both set, dips of less than 6 dB "
          "follow the attack.",
          {} },
        kShapingFields[2] },
    { { kShapingFields[3].control, "100", "HZ",
          "the lowest band edge, below --highest-band and at least a semitone below half MODULATOR's "
          "sample rate: the lowest band takes everything below it. Edges less than a semitone apart are "
          "moved apart.",
          {} },
        kShapingFields[3] },
    { { kShapingFields[4].control, "8000", "HZ",
          "the highest band edge: the last band reaches from it up to half the sample rate, unless it "
          "would be narrower there than the others; then all bands spread evenly up to half the sample "
          "rate.",
          {} },
        kShapingFields[4] },
    { { kShapingFields[5].control, "0.8", "S",
          "how far neighbouring bands blend: 0 they overlap most (a soft, smeared envelope), 0.5 the "
          "plain layout, 1 each band keeps its own gain up to its edges.",
          {} },
        kShapingFields[5] },
    { { kShapingFields[6].control, "3", "DB",
          "dB per octave added to the bands' gains around 1 kHz: positive brightens, negative darkens.", {} },
        kShapingFields[6] },
    { { kShapingFields[7].control, "-3", "SEMITONES",
          "moves the voice's spectral envelope up (a smaller voice) or down (a larger one) by this many "
          "semitones; the carrier's notes stay as they are. Moved down, the top keeps the voice's own "
          "top octave.",
          {} },
        kShapingFields[7] },
} };

// The options that set the built-in synth's sound, one for each of its
// controls; unison is a whole number.
struct SynthOption : LongOption {
    // Writes a checked value into the synth's sound; `whole` makes valueOf refuse fractions.
    void (*set)(carriers::SynthSound& sound, double value);
    bool whole;
};

using carriers::SynthSound;

// For the waveform, the words saw and square stand for 0 and 1, and that value is cast to
// Waveform.
const std::array<SynthOption, 10> kSynthOptions { {
    { { controls::kWaveform, "square", "WAVE", "the oscillators' wave: saw or square.", { "saw", "square" } },
        [](SynthSound& sound, double value) { sound.waveform = carriers::Waveform(int(value)); }, true },
    { { controls::kPulseWidth, "0.3", "SHARE", "the square's high share of each period.", {} },
        [](SynthSound& sound, double value) { sound.pulseWidth = value; }, false },
    { { controls::kNoiseBlend, "0.2", "SHARE",
          "the share of noise in the synth's sound, for breath in a choir: 0 none, 1 noise alone.", {} },
        [](SynthSound& sound, double value) { sound.noiseBlend = value; }, false },
    { { controls::kUnison, "3", "COUNT", "oscillators per note, spread over --detune.", {} },
        [](SynthSound& sound, double value) { sound.unison = int(value); }, true },
    { { controls::kDetune, "20", "CENTS", "how far the unison oscillators spread, in cents either side.",
          {} },
        [](SynthSound& sound, double value) { sound.detuneCents = value; }, false },
    { { controls::kSynthAttack, "50", "MS", "the milliseconds a note takes to rise to its level.", {} },
        [](SynthSound& sound, double value) { sound.attackMs = value; }, false },
    { { controls::kSynthRelease, "400", "MS", "the milliseconds a note takes to fade once let go.", {} },
        [](SynthSound& sound, double value) { sound.releaseMs = value; }, false },
    { { controls::kGlide, "80", "MS",
          "the milliseconds a note takes to slide from the last one's pitch; 0 every note starts at its "
          "own.",
          {} },
        [](SynthSound& sound, double value) { sound.glideMs = value; }, false },
    { { controls::kBendRange, "12", "SEMITONES", "how far a MIDI song's pitch bend reaches either way.", {} },
        [](SynthSound& sound, double value) { sound.bendRangeSemitones = value; }, false },
    { { controls::kVelocity, "1", "AMOUNT",
          "how much a MIDI song's velocities set the notes' levels: 0 every note as loud, 1 level "
          "follows velocity.",
          {} },
        [](SynthSound& sound, double value) { sound.velocityAmount = value; }, false },
} };

// The band edges' places in the table, for the message when they disagree.
constexpr std::size_t kLowestBandOption = 3;
// Must match the places of the band edges in kShapingOptions, or the wrong option is blamed.
constexpr std::size_t kHighestBandOption = 4;

// "--attack" and "--attack=20" name the same option.
template <typename Option, std::size_t count>
const Option* optionNamed(const std::array<Option, count>& options, std::string_view arg)
{
    // Compares only the part before "=", so "--attack=20" matches "--attack". The name is rebuilt
    // from each entry on every comparison.
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const Option& option : options)
        if (option.name() == name)
            return &option;
    return nullptr;
}

// Either "give saw or square" for an option with words, or "give a number from LOWEST to HIGHEST,
// such as EXAMPLE" from the control's limits.
std::string whatToGive(const LongOption& option)
{
    if (option.takesWords())
        return "give " + std::string(option.words[0]) + " or " + std::string(option.words[1]);
    return "give a number from " + shortestText(option.lowest()) + " to " + shortestText(option.highest())
        + ", such as " + option.example;
}

// Marked noreturn so that callers need nothing after it.
[[noreturn]] void refuseGivenTwice(const LongOption& option, std::string_view earlier, std::string_view text)
{
    throw UsageError(option.name() + " is given twice (" + quotedText(earlier) + " and " + quotedText(text)
        + "); give it once");
}

// A number past a double's range: from_chars gives no value for it. Past the
// largest it is past every limit; below the smallest it is zero.
double beyondDoubleRange(std::string_view text)
{
    // Only the digits before any full stop are looked at. "1" followed by 400 zeros gives HUGE_VAL
    // and fails every range check, while "0.000…1" with 400 zeros has only zeros there and gives
    // 0.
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
    // from_chars does not take a leading plus, so one is removed. "+-3" keeps its plus and is then
    // refused as a number.
    if (text.starts_with('+') && !text.starts_with("+-"))
        text.remove_prefix(1);
    double value = 0.0;
    const char* end = text.data() + text.size();
    // The fixed format refuses exponents, and a stop before the end refuses trailing text such as
    // "3dB". An empty text is invalid_argument.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (stop != end || error == std::errc::invalid_argument)
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        return beyondDoubleRange(text);
    // Refuses the infinities and NaN that from_chars can still read.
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
        // The slot comes from the option's place in kShapingOptions, so `option` must be an
        // element of that table.
        std::optional<std::string_view>& earlier = texts_[std::size_t(&option - kShapingOptions.data())];
        if (earlier)
            refuseGivenTwice(option, *earlier, text);
        const std::optional<double> value = decimalFrom(text);
        if (!value)
            throw UsageError(
                option.name() + " " + quotedText(text) + " is not a number; " + whatToGive(option));
        // Every other member keeps its default, so only this value's own limits are checked here.
        Shaping alone;
        alone.*option.field.value = *value;
        if (option.field.value == &Shaping::lowestBandHz)
            alone.highestBandHz = controls::kHighestBand.highest;
        else if (option.field.value == &Shaping::highestBandHz)
            alone.lowestBandHz = controls::kLowestBand.lowest;
        if (const char* error = shapingError(alone))
            throw UsageError(option.name() + " " + quotedText(text) + " is not allowed: " + error + kSeeHelp);
        // Stored only after passing its check. The kept text is a view into argv, for naming the
        // option in later messages.
        shaping_.*option.field.value = *value;
        earlier = text;
    }

    // Each value is within its limits by now; only the band edges can
    // disagree. At least one of them was given: the message names
    // --highest-band if it was, beside the lowest edge as given or by default.
    Shaping checked() const
    {
        // Every value passed its own check in add, so any error here comes from the two band edges
        // together.
        const char* error = shapingError(shaping_);
        if (!error)
            return shaping_;
        const bool highestGiven = texts_[kHighestBandOption].has_value();
        // When --highest-band was given it is blamed; otherwise the blame falls on --lowest-band,
        // which must then have been given. The other edge is quoted as typed or as its default.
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
        // An edge that was not typed is shown with its default, so the message still names both
        // values.
        return "the default " + option.name() + " " + shortestText(option.field.control.byDefault);
    }

    Shaping shaping_;
    std::array<std::optional<std::string_view>, kShapingOptions.size()> texts_;
};

// The synth's options as given.
class GivenSynth {
public:
    void add(const SynthOption& option, std::string_view text)
    {
        // The same table-place slot as in GivenShaping; `option` must be an element of
        // kSynthOptions.
        std::optional<std::string_view>& earlier = texts_[std::size_t(&option - kSynthOptions.data())];
        if (earlier)
            refuseGivenTwice(option, *earlier, text);
        option.set(sound_, valueOf(option, text));
        earlier = text;
    }

    const carriers::SynthSound& sound() const { return sound_; }

    // The synth's sound means nothing to a sound file or to noise: an option
    // for it there is a mistake the user should hear of.
    void requireSynthCarrier(const Job& job) const
    {
        // Finds the first synth option given, in table order, which is the one the message names.
        const auto given = std::find_if(texts_.begin(), texts_.end(), [](const auto& text) { return text; });
        // Returns when no synth option was given, or when the carrier word is anything but noise.
        // A carrier without a word is a file, which takes no synth options.
        if (given == texts_.end()
            || (job.carrierWord && !std::holds_alternative<NoiseWord>(*job.carrierWord)))
            return;
        const std::string played = job.carrierWord ? "white noise" : "a file";
        throw UsageError(kSynthOptions[std::size_t(given - texts_.begin())].name()
            + " sets the built-in synth's sound, which synth:, midi: and voice play; CARRIER "
            + quotedText(job.carrierPath) + " is " + played + "; leave the option out" + kSeeHelp);
    }

private:
    static double valueOf(const SynthOption& option, std::string_view text)
    {
        // A word's place is its value: "square" gives 1, any other word is refused.
        if (option.takesWords()) {
            const auto* word = std::find(option.words.begin(), option.words.end(), text);
            if (word == option.words.end())
                throw UsageError(
                    option.name() + " " + quotedText(text) + " is not allowed; " + whatToGive(option));
            return double(word - option.words.begin());
        }
        const std::optional<double> value = decimalFrom(text);
        if (!value)
            throw UsageError(
                option.name() + " " + quotedText(text) + " is not a number; " + whatToGive(option));
        // Makes "3.5" fail for a whole-number option such as --unison, with a message of its own.
        if (option.whole && *value != std::floor(*value))
            throw UsageError(
                option.name() + " " + quotedText(text) + " is not a whole number; " + whatToGive(option));
        // The limits are inclusive. The message puts the control's name in lower case before its
        // range text.
        if (*value < option.lowest() || *value > option.highest()) {
            std::string name(option.control.name);
            std::transform(
                name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower(c)); });
            throw UsageError(option.name() + " " + quotedText(text) + " is not allowed: " + name + " must be "
                + rangeText(option.control) + kSeeHelp);
        }
        return *value;
    }

    carriers::SynthSound sound_;
    std::array<std::optional<std::string_view>, kSynthOptions.size()> texts_;
};

// The value after "=", or else the next argument, whatever it looks like
// ("--tilt -3"); i moves past an argument taken.
std::string_view optionValue(
    const LongOption& option, std::string_view arg, int& i, int argc, const char* const* argv)
{
    // "--tilt=" gives an empty value, which then fails as not a number.
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos)
        return arg.substr(equals + 1);
    if (i + 1 >= argc)
        throw UsageError(option.name() + " needs a value; " + whatToGive(option));
    // The next argument is taken as the value even when it starts with a minus, as "--tilt -3"
    // needs.
    return argv[++i];
}

// A word such as "-x" or "--fast" is meant as an option; "-", "-5" and "-.5"
// are values, so that a negative number reaches the number check and gets its
// own message.
bool looksLikeOption(std::string_view arg)
{
    // "-x" and "--fast" are options. "-", "-5", "-.5" and "-+3" are values.
    return arg.size() >= 2 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))
        && arg[1] != '.' && arg[1] != '+';
}

Request optionsAndValues(int argc, const char* const* argv)
{
    std::vector<std::string_view> positional;
    bool quiet = false;
    bool lowLatency = false;
    GivenShaping shaping;
    GivenSynth synth;
    bool optionsEnded = false;
    // Arguments are handled from left to right, so an error before "--help" is thrown before the
    // help is reached.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // After "--" every word is a value, even one such as "-h".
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
        else if (const ShapingOption* option = optionNamed(kShapingOptions, arg))
            shaping.add(*option, optionValue(*option, arg, i, argc, argv));
        else if (const SynthOption* option = optionNamed(kSynthOptions, arg))
            synth.add(*option, optionValue(*option, arg, i, argc, argv));
        else
            throw UsageError("unknown option " + quotedText(arg) + kSeeHelp);
    }
    // The values are counted only after every option is read, so an option's error is reported
    // before a wrong count.
    Job job = jobFrom(positional);
    job.quiet = quiet;
    job.lowLatency = lowLatency;
    // The band edges are checked against each other only here, once every shaping option is known.
    job.shaping = shaping.checked();
    job.synthSound = synth.sound();
    // Needs the finished job, whose carrier word tells a synth carrier from a file or noise.
    synth.requireSynthCarrier(job);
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
    // "ms," is included so that a unit followed by a comma still stays with its number.
    return word == "ms" || word == "Hz" || word == "kHz" || word == "dB" || word == "ms,";
}

// The words of `text` in lines that fit between kHelpIndent and kHelpWidth.
std::vector<std::string> wrapped(std::string_view text)
{
    // Starts with one empty line so that the first word has a line to join.
    std::vector<std::string> lines(1);
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find(' ', from), text.size());
        std::string word(text.substr(from, end - from));
        from = end + 1;
        // Looks ahead one word; when it is a unit, the pair moves as one word, as "2000 ms" does.
        const std::size_t unitEnd = std::min(text.find(' ', from), text.size());
        if (from < text.size() && isUnit(text.substr(from, unitEnd - from))) {
            word.append(" ").append(text.substr(from, unitEnd - from));
            from = unitEnd + 1;
        }
        // A new line starts when indent, line, space and word would pass 78 characters. A word too
        // long for any line still goes on a line of its own.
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
    // "  --low-latency" is 15 characters and is padded to column 17. "  --lowest-band HZ" is 18,
    // so its text starts on the next line after the indent.
    entry += entry.size() < kHelpIndent ? std::string(kHelpIndent - entry.size(), ' ') : "\n" + indent;
    const std::vector<std::string> lines = wrapped(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        entry += (i ? indent : "") + lines[i] + "\n";
    return entry;
}

std::string hertzText(double hertz)
{
    // Values from 1000 Hz up are shown in kHz, lower values in Hz.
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
    // The hop is given in seconds and shown in milliseconds. Each frame adds twice the hop to the
    // output, which the help states.
    const double hopMs = kLowLatencyHopSeconds * 1000.0;
    return helpEntry("--low-latency",
        "the LV2 plugin's low-latency mode, for the same sound as the plugin with it on: each frame still "
        "spans CHUNK_LENGTH, but is weighted towards its newest samples, and frames follow each other every "
            + shortestText(hopMs) + " ms, each adding only its newest " + shortestText(2 * hopMs)
            + " ms to the output; CHUNK_OVERLAP is not used. The plugin has it on by default: its sound "
              "comes out 10 ms late instead of a chunk late.");
}

// Each option's entry ends in its limits and default, from the controls'
// table.
std::string optionHelp(const LongOption& option)
{
    const Control& control = option.control;
    // The default is shown as the word at the default's place, so the default of a word option
    // must be 0 or 1.
    if (option.takesWords())
        return helpEntry(option.name() + " " + option.valueName,
            std::string(option.help) + " Default " + std::string(option.words[std::size_t(control.byDefault)])
                + ".");
    return helpEntry(option.name() + " " + option.valueName,
        std::string(option.help) + " " + char(std::toupper(rangeText(control)[0]))
            + rangeText(control).substr(1) + "; default " + shortestText(control.byDefault) + ".");
}

template <typename Option, std::size_t count>
std::string optionsHelp(const std::array<Option, count>& options)
{
    std::string help;
    for (const Option& option : options)
        help += optionHelp(option);
    return help;
}

std::string builtInCarriersHelp()
{
    return R"(Built-in carriers, played by vocoder itself in mono at MODULATOR's rate: where
no file of that name exists, CARRIER may be one of these words.

)"
        + helpEntry("synth:NOTES",
            "the built-in synth holding a chord throughout: note names C to B, with # or b, and an "
            "octave from -1 to 9 (C4 is MIDI note 60), or MIDI note numbers from 0 to 127, apart by "
            "spaces or commas, such as synth:C3,E3,G3 or synth:57,60,64.")
        + helpEntry("midi:FILE.mid",
            "the built-in synth playing a Standard MIDI File (type 0 or 1, every channel) from MODULATOR's "
            "start, over again when it ends.")
        + helpEntry("voice[:SETTINGS]",
            "the built-in synth at the voice's own pitch, found in MODULATOR as it goes. SETTINGS, apart by "
            "commas: key=C..B (with # or b); scale=sung (the pitch as sung, the default), chromatic (the "
            "nearest semitone), major or minor (the nearest note of the key's scale); octave=-3..3; "
            "harmony=one or two notes added that many semitones (-24..24) from the voice's, joined by +, "
            "such as 7+12; unvoiced=hold (the last pitch through unvoiced sounds, the default) or fade. "
            "Such as voice:key=A,scale=minor,harmony=7.")
        + helpEntry("noise", "white noise, for a whisper.") + R"(
A line on standard error says which carrier plays (not with -q).

Synth options, for the synth that synth:, midi: and voice play; given with
another CARRIER they are refused. Each takes a number as the shaping options
do, --waveform a word.

)" + optionsHelp(kSynthOptions);
}

} // namespace

// Six arguments are always the six values, whatever they look like: a program
// that passes on what a user typed (a modulator named "-h") must never get
// the help instead of a run.
Request parseArguments(int argc, const char* const* argv)
{
    // Exactly six arguments skip option handling, so a modulator named "-h" is run and never shows
    // the help.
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
                 resampled when its sample rate differs. Or a built-in
                 carrier (see below), where no file has that name.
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

)" + optionsHelp(kShapingOptions)
        + "\n" + builtInCarriersHelp() + "\n"
        + R"(Progress for other programs: with VOCODER_PROGRESS=lines in the environment,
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

Examples:
  A robot from a synth sound file:
    vocoder voice.wav synth.wav 1024 512 16 robot.wav
  A robot voice from the voice alone, at its own pitch:
    vocoder voice.wav voice 1024 512 16 robot.wav
  A choir singing a chord:
    vocoder voice.wav "synth:C3 E3 G3" 2048 1536 48 choir.wav
  A whisper:
    vocoder voice.wav noise 1024 768 32 whisper.wav
  The voice playing a MIDI song, on a square wave with a longer release:
    vocoder --waveform square --synth-release 300 voice.wav midi:song.mid \
        2048 1536 32 song.wav
)";
}

} // namespace vocoder::cli
