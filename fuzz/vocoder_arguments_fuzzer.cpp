// Any command line through vocoder's argument parsing. The input is the
// arguments after the program name, separated by NUL bytes. Parsing must not
// crash, must throw nothing but UsageError (with a message), and must agree
// with the rules of 'vocoder --help', restated here: exactly six arguments are
// the six values; otherwise options only before "--" (a word of "-" and a
// letter or "-"; "-5" is a value), the first of --help, --version or an
// unknown option decides, six positional arguments, and the three numbers
// within their limits as the whole-number conversion reads them. A shaping
// option takes the text after "=" or else the next argument, whatever it is;
// it is refused at once when it is the last argument, given twice, not a
// plain decimal or outside its limits, and the band edges at the end when the
// lowest is not below the highest. A synth option is taken the same way
// (--waveform saw or square, --unison a whole number), and refused at the end
// unless CARRIER is a built-in carrier that plays the synth. CARRIER is a
// file when one of that name exists (or the name cannot be looked up); else a carrier word when it starts as
// one ("synth:", "midi:", "voice", "noise"), whose own reading the carrier
// words' tests hold; else a file when it looks like a path (empty, a '/', a
// '.' or a leading '-'); else refused.
#include "common/wholenumber.h"
#include "engine/controls.h"
#include "vocoder/arguments.h"
#include "vocoder/carrierword.h"
#include "vocoder/errors.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace vocoder::cli;

[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "vocoder arguments: %s %s\n", what, detail.c_str());
    std::abort();
}

enum class Outcome { Help, Version, Refused, Run };

struct Expected {
    Outcome outcome = Outcome::Refused;
    Job job;
};

bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

struct ModelOption {
    const char* name;
    double vocoder::Shaping::*field;
    double lowest;
    double highest;
};

// A band edge at the far end of the range could never be on the right side
// of the other edge, so it is refused as soon as it is read.
const ModelOption kModelOptions[] = {
    { "--sibilance", &vocoder::Shaping::sibilance, 0.0, 2.0 },
    { "--attack", &vocoder::Shaping::attackMs, 0.0, 2000.0 },
    { "--release", &vocoder::Shaping::releaseMs, 0.0, 2000.0 },
    { "--lowest-band", &vocoder::Shaping::lowestBandHz, 20.0, std::nextafter(24000.0, 0.0) },
    { "--highest-band", &vocoder::Shaping::highestBandHz, std::nextafter(20.0, 24000.0), 24000.0 },
    { "--sharpness", &vocoder::Shaping::sharpness, 0.0, 1.0 },
    { "--tilt", &vocoder::Shaping::tiltDbPerOctave, -12.0, 12.0 },
    { "--formant", &vocoder::Shaping::formantSemitones, -12.0, 12.0 },
};

struct SynthModelOption {
    const char* name;
    const vocoder::Control& control;
    void (*set)(vocoder::carriers::SynthSound& sound, double value);
    bool whole;
};

using vocoder::carriers::SynthSound;
namespace controls = vocoder::controls;

const SynthModelOption kSynthModelOptions[] = {
    { "--waveform", controls::kWaveform,
        [](SynthSound& s, double v) { s.waveform = vocoder::carriers::Waveform(int(v)); }, true },
    { "--pulse-width", controls::kPulseWidth, [](SynthSound& s, double v) { s.pulseWidth = v; }, false },
    { "--noise-blend", controls::kNoiseBlend, [](SynthSound& s, double v) { s.noiseBlend = v; }, false },
    { "--unison", controls::kUnison, [](SynthSound& s, double v) { s.unison = int(v); }, true },
    { "--detune", controls::kDetune, [](SynthSound& s, double v) { s.detuneCents = v; }, false },
    { "--synth-attack", controls::kSynthAttack, [](SynthSound& s, double v) { s.attackMs = v; }, false },
    { "--synth-release", controls::kSynthRelease, [](SynthSound& s, double v) { s.releaseMs = v; }, false },
    { "--glide", controls::kGlide, [](SynthSound& s, double v) { s.glideMs = v; }, false },
    { "--bend-range", controls::kBendRange, [](SynthSound& s, double v) { s.bendRangeSemitones = v; },
        false },
    { "--velocity", controls::kVelocity, [](SynthSound& s, double v) { s.velocityAmount = v; }, false },
};

const SynthModelOption* synthModelOptionNamed(const std::string& arg)
{
    const std::string name = arg.substr(0, arg.find('='));
    for (const SynthModelOption& option : kSynthModelOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// The synth option's value from its text, or nothing when it is refused.
std::optional<double> synthValue(const SynthModelOption& option, const std::string& text);

const ModelOption* modelOptionNamed(const std::string& arg)
{
    const std::string name = arg.substr(0, arg.find('='));
    for (const ModelOption& option : kModelOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// An optional sign, digits with at most one full stop, at least one digit.
bool isPlainDecimal(const std::string& text)
{
    const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    int digits = 0;
    int stops = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else if (text[i] == '.')
            ++stops;
        else
            return false;
    }
    return digits > 0 && stops <= 1;
}

// Too many digits for a double: past every limit when a digit before the
// full stop is not zero, else zero.
std::optional<double> modelDecimal(const std::string& text)
{
    if (!isPlainDecimal(text))
        return std::nullopt;
    const bool negative = text[0] == '-';
    const std::size_t start = text[0] == '+' || negative ? 1 : 0;
    const std::string digits = text.substr(start);
    double value = 0.0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const std::string whole = digits.substr(0, digits.find('.'));
        value = whole.find_first_not_of('0') == std::string::npos ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

std::optional<double> synthValue(const SynthModelOption& option, const std::string& text)
{
    if (&option.control == &controls::kWaveform) {
        if (text == "saw")
            return 0.0;
        if (text == "square")
            return 1.0;
        return std::nullopt;
    }
    const std::optional<double> value = modelDecimal(text);
    if (!value || !(*value >= option.control.lowest) || !(*value <= option.control.highest))
        return std::nullopt;
    if (option.whole && *value != std::floor(*value))
        return std::nullopt;
    return value;
}

bool namesAFile(const std::string& carrier)
{
    // A name the system cannot look up (too long, no permission) is left to
    // opening, which says why.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(carrier, error))
        || (error && error != std::errc::no_such_file_or_directory))
        return true;
    if (carrier.starts_with("synth:") || carrier.starts_with("midi:") || carrier == "voice"
        || carrier.starts_with("voice:") || carrier == "noise")
        return false;
    return carrier.empty() || carrier.find_first_of("/.") != std::string::npos || carrier.starts_with('-');
}

// An option's value: the text after "=", or else the next argument, whatever
// it is (i moves past it); nothing when it is the last argument.
std::optional<std::string> optionText(const std::vector<std::string>& args, std::size_t& i)
{
    const std::string& arg = args[i];
    if (arg.find('=') != std::string::npos)
        return arg.substr(arg.find('=') + 1);
    if (i + 1 < args.size())
        return args[++i];
    return std::nullopt;
}

Expected expectedFor(const std::vector<std::string>& args)
{
    bool synthGiven = false;
    Expected expected;
    std::vector<std::string> positional;
    std::set<std::string> given;
    bool ended = args.size() == 6;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool valueLike = arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')
            || arg[1] == '.' || arg[1] == '+';
        if (ended || valueLike) {
            positional.push_back(arg);
        } else if (arg == "--help" || arg == "-h") {
            expected.outcome = Outcome::Help;
            return expected;
        } else if (arg == "--version") {
            expected.outcome = Outcome::Version;
            return expected;
        } else if (arg == "-q" || arg == "--quiet") {
            expected.job.quiet = true;
        } else if (arg == "--low-latency") {
            expected.job.lowLatency = true;
        } else if (arg == "--") {
            ended = true;
        } else if (const ModelOption* option = modelOptionNamed(arg)) {
            const std::optional<std::string> text = optionText(args, i);
            if (!text)
                return expected;
            const std::optional<double> value = modelDecimal(*text);
            if (!given.insert(option->name).second || !value || !(*value >= option->lowest)
                || !(*value <= option->highest))
                return expected;
            expected.job.shaping.*option->field = *value;
        } else if (const SynthModelOption* option = synthModelOptionNamed(arg)) {
            const std::optional<std::string> text = optionText(args, i);
            if (!text)
                return expected;
            const std::optional<double> value = synthValue(*option, *text);
            if (!given.insert(option->name).second || !value)
                return expected;
            option->set(expected.job.synthSound, *value);
            synthGiven = true;
        } else {
            return expected;
        }
    }
    if (positional.size() != 6)
        return expected;
    if (!(expected.job.shaping.lowestBandHz < expected.job.shaping.highestBandHz))
        return expected;

    if (!namesAFile(positional[1])) {
        try {
            expected.job.carrierWord = parseCarrierWord(positional[1]);
        } catch (const UsageError&) {
            return expected;
        }
    }
    const bool playsSynth
        = expected.job.carrierWord && !std::holds_alternative<NoiseWord>(*expected.job.carrierWord);
    if (synthGiven && !playsSynth)
        return expected;

    const WholeNumber chunk = toWholeNumber(positional[2]);
    if (!chunk.ok() || chunk.value < 2 || chunk.value > 16384 || !isPowerOfTwo(chunk.value))
        return expected;
    const WholeNumber overlap = toWholeNumber(positional[3]);
    if (!overlap.ok() || overlap.value < 0 || overlap.value >= chunk.value)
        return expected;
    const WholeNumber bands = toWholeNumber(positional[4]);
    if (!bands.ok() || bands.value < 1 || bands.value > chunk.value / 2)
        return expected;

    expected.outcome = Outcome::Run;
    expected.job.modulatorPath = positional[0];
    expected.job.carrierPath = positional[1];
    expected.job.chunkLength = chunk.value;
    expected.job.chunkOverlap = overlap.value;
    expected.job.bandCount = bands.value;
    expected.job.outputPath = positional[5];
    return expected;
}

bool sameShaping(const vocoder::Shaping& a, const vocoder::Shaping& b)
{
    for (const ModelOption& option : kModelOptions)
        if (a.*option.field != b.*option.field)
            return false;
    return true;
}

bool sameJob(const Job& a, const Job& b)
{
    return a.modulatorPath == b.modulatorPath && a.carrierPath == b.carrierPath
        && a.chunkLength == b.chunkLength && a.chunkOverlap == b.chunkOverlap && a.bandCount == b.bandCount
        && a.outputPath == b.outputPath && a.quiet == b.quiet && a.lowLatency == b.lowLatency
        && sameShaping(a.shaping, b.shaping) && a.carrierWord == b.carrierWord
        && a.synthSound == b.synthSound;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A command line has no NUL inside an argument, so NUL separates them.
    std::vector<std::string> args;
    if (size > 0) {
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1))
            args.emplace_back(rest.substr(0, nul));
        args.emplace_back(rest);
    }
    std::vector<const char*> argv { "vocoder" };
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    const Expected expected = expectedFor(args);
    try {
        const Request request = parseArguments(int(argv.size() - 1), argv.data());
        if (std::holds_alternative<ShowHelp>(request)) {
            if (expected.outcome != Outcome::Help)
                fail("showed the help unasked");
            if (helpText().find("Usage: vocoder") != 0)
                fail("the help does not start with the usage line");
        } else if (std::holds_alternative<ShowVersion>(request)) {
            if (expected.outcome != Outcome::Version)
                fail("showed the version unasked");
        } else {
            if (expected.outcome != Outcome::Run)
                fail("accepted a command line it should refuse");
            if (!sameJob(std::get<Job>(request), expected.job))
                fail("the job is not the command line");
        }
    } catch (const UsageError& error) {
        if (expected.outcome != Outcome::Refused)
            fail("refused a good command line:", error.what());
        if (std::string_view(error.what()).size() < 10)
            fail("a usage message says nothing:", error.what());
    }
    return 0;
}
