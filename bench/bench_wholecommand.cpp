// The whole vocoder command against the engine alone on the same job, and
// against other programs doing the same work, side by side: each round runs
// the engine on the files held in memory, then starts every command once, so
// that a change in the machine's load over the run touches all of them alike.
// Prints the median and the best of each, and their ratios.
//
// Usage: bench_wholecommand ROUNDS MODULATOR CARRIER CHUNK OVERLAP BANDS
//            NAME=COMMAND [NAME=COMMAND ...]
// COMMAND is split at spaces (no quoting) and started without a shell. The
// first command is the one the others and the engine are compared with.
#include "engine/vocoderengine.h"
#include "vocoder/vocodejob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sound {
    std::vector<float> samples;
    int channels = 0;
    int rate = 0;
    std::size_t frames() const { return samples.size() / channels; }
};

Sound readSound(const char* path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file)
        throw std::runtime_error(std::string("cannot read ") + path);
    Sound sound { std::vector<float>(std::size_t(info.frames) * info.channels), info.channels,
        info.samplerate };
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

struct Job {
    Sound modulator; // mono
    Sound carrier; // as long as the modulator, at its rate
    vocoder::Settings settings;
};

// The engine's part of the command's work, on sound already in memory: set
// up, every block in the command's block size, the end.
double engineSeconds(const Job& job)
{
    const auto start = Clock::now();
    vocoder::Engine engine(job.settings);
    const std::size_t frames = job.modulator.frames();
    const std::size_t block = vocoder::cli::kBlockFrames;
    double sink = 0.0;
    for (std::size_t at = 0; at < frames; at += block) {
        const auto out = engine.process(job.modulator.samples.data() + at,
            job.carrier.samples.data() + at * job.carrier.channels, std::min(block, frames - at));
        if (!out.empty())
            sink += out.front();
    }
    const auto rest = engine.finish();
    if (!rest.empty())
        sink += rest.front();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return sink == 12345.0 ? seconds + 1e-9 : seconds; // keeps the work from being left out
}

struct Command {
    std::string name;
    std::vector<std::string> words;
};

Command commandFrom(const std::string& argument)
{
    const auto equals = argument.find('=');
    if (equals == std::string::npos)
        throw std::runtime_error("expected NAME=COMMAND, got " + argument);
    Command command { argument.substr(0, equals), {} };
    std::istringstream words(argument.substr(equals + 1));
    for (std::string word; words >> word;)
        command.words.push_back(word);
    return command;
}

struct Times {
    double wall = 0.0;
    double processor = 0.0;
};

Times runOnce(const Command& command)
{
    std::vector<char*> argv;
    for (const std::string& word : command.words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command.words.front());
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command.name + " failed");
    const auto seconds = [](timeval t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return { wall, seconds(usage.ru_utime) + seconds(usage.ru_stime) };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

void printRow(const char* name, const std::vector<double>& wall, const std::vector<double>& processor)
{
    std::printf("%-10s wall median %.4f s, best %.4f s", name, median(wall), best(wall));
    if (!processor.empty())
        std::printf("; processor median %.4f s, best %.4f s", median(processor), best(processor));
    std::printf("\n");
}

int run(int argc, char** argv)
{
    if (argc < 8) {
        std::fprintf(stderr,
            "usage: %s ROUNDS MODULATOR CARRIER CHUNK OVERLAP BANDS NAME=COMMAND [NAME=COMMAND ...]\n",
            argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    Job job { readSound(argv[2]), readSound(argv[3]), {} };
    if (job.modulator.channels != 1 || job.carrier.frames() < job.modulator.frames()
        || job.carrier.rate != job.modulator.rate)
        throw std::runtime_error("give a mono modulator and a carrier as long, at the same rate");
    job.settings = { std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), double(job.modulator.rate),
        job.carrier.channels };
    std::vector<Command> commands;
    for (int i = 7; i < argc; ++i)
        commands.push_back(commandFrom(argv[i]));

    std::vector<double> engine;
    std::vector<std::vector<double>> wall(commands.size());
    std::vector<std::vector<double>> processor(commands.size());
    engineSeconds(job); // the first round warms the caches and is not counted
    for (const Command& command : commands)
        runOnce(command);
    for (int round = 0; round < rounds; ++round) {
        engine.push_back(engineSeconds(job));
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const Times times = runOnce(commands[c]);
            wall[c].push_back(times.wall);
            processor[c].push_back(times.processor);
        }
    }

    std::printf("%d rounds, %.0f s of sound\n", rounds, double(job.modulator.frames()) / job.modulator.rate);
    printRow("engine", engine, {});
    for (std::size_t c = 0; c < commands.size(); ++c)
        printRow(commands[c].name.c_str(), wall[c], processor[c]);
    const std::string first = commands.front().name;
    std::printf("%s / engine, wall clock: median %.2f, best %.2f (target: at most 2)\n", first.c_str(),
        median(wall[0]) / median(engine), best(wall[0]) / best(engine));
    for (std::size_t c = 1; c < commands.size(); ++c)
        std::printf(
            "%s / %s: wall clock median %.1f, best %.1f; processor median %.1f (target: at least 10)\n",
            commands[c].name.c_str(), first.c_str(), median(wall[c]) / median(wall[0]),
            best(wall[c]) / best(wall[0]), median(processor[c]) / median(processor[0]));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_wholecommand: %s\n", error.what());
        return 1;
    }
}
