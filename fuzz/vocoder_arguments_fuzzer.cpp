// Any command line through vocoder's argument parsing. The input is the
// arguments after the program name, separated by NUL bytes. Parsing must not
// crash, must throw nothing but UsageError (with a message), and must agree
// with the rules of 'vocoder --help', restated here: exactly six arguments are
// the six values; otherwise options only before "--" (a word of "-" and a
// letter or "-"; "-5" is a value), the first of --help, --version or an
// unknown option decides, six positional arguments, and the three numbers
// within their limits as the whole-number conversion reads them.
#include "arguments.h"
#include "errors.h"
#include "wholenumber.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

Expected expectedFor(const std::vector<std::string>& args)
{
    Expected expected;
    std::vector<std::string> positional;
    bool ended = args.size() == 6;
    for (const std::string& arg : args) {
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
        } else {
            return expected;
        }
    }
    if (positional.size() != 6)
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

bool sameJob(const Job& a, const Job& b)
{
    return a.modulatorPath == b.modulatorPath && a.carrierPath == b.carrierPath
        && a.chunkLength == b.chunkLength && a.chunkOverlap == b.chunkOverlap && a.bandCount == b.bandCount
        && a.outputPath == b.outputPath && a.quiet == b.quiet && a.lowLatency == b.lowLatency;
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
