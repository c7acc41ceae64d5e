#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"
#include "tests/engine/testsignals.h"
#include "tests/plugin/lv2host.h"
#include "tests/support/allocationcount.h"
#include "tests/support/waiting.h"

#include <QtTest>
#include <cmath>
#include <limits>
#include <sndfile.h>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using namespace lv2host;

namespace {

// Float rounding on sounds at a level of about one.
constexpr double kRounding = 1e-6;

using testsignals::Input;
using testsignals::voiceOverChords;

vocoder::Settings settings(
    double sampleRate, int channels, int chunkLength, float overlap, int bands, bool lowLatency = false)
{
    vocoder::Settings settings;
    settings.chunkLength = chunkLength;
    settings.chunkOverlap = static_cast<int>(overlap * float(chunkLength));
    settings.bandCount = bands;
    settings.sampleRate = sampleRate;
    settings.carrierChannels = channels;
    settings.lowLatency = lowLatency;
    return settings;
}

// Every shaping control away from its default: the plugin's port, the
// command line's option, the value, and the engine's setting.
struct ShapingControl {
    const char* symbol;
    const char* option;
    float value;
    double vocoder::Shaping::*setting;
};
const ShapingControl kShapingControls[] = {
    { "sibilance", "--sibilance", 1.6f, &vocoder::Shaping::sibilance },
    { "attack", "--attack", 40.0f, &vocoder::Shaping::attackMs },
    { "release", "--release", 300.0f, &vocoder::Shaping::releaseMs },
    { "lowest_band", "--lowest-band", 120.0f, &vocoder::Shaping::lowestBandHz },
    { "highest_band", "--highest-band", 9000.0f, &vocoder::Shaping::highestBandHz },
    { "sharpness", "--sharpness", 0.75f, &vocoder::Shaping::sharpness },
    { "tilt", "--tilt", 3.0f, &vocoder::Shaping::tiltDbPerOctave },
    { "formant", "--formant", -4.0f, &vocoder::Shaping::formantSemitones },
};

void setEveryShapingControl(Plugin& plugin)
{
    for (const ShapingControl& control : kShapingControls)
        plugin.set(control.symbol, control.value);
}

vocoder::Shaping everyShapingSet()
{
    vocoder::Shaping shaping;
    for (const ShapingControl& control : kShapingControls)
        shaping.*control.setting = control.value;
    return shaping;
}

QStringList everyShapingOption()
{
    QStringList options;
    for (const ShapingControl& control : kShapingControls)
        options << control.option << QString::number(control.value);
    return options;
}

// What the engine makes of the input from frame `from` on, as the command
// line runs it, by channel.
Channels engineOutput(const vocoder::Settings& settings, const Input& input, std::size_t from = 0)
{
    const std::vector<float> modulator(input.modulator.begin() + long(from), input.modulator.end());
    Channels carrier;
    for (const auto& samples : input.carrier)
        carrier.emplace_back(samples.begin() + long(from), samples.end());
    const auto interleaved = testsignals::vocode(settings, modulator, testsignals::interleave(carrier), 4096);
    Channels output;
    for (int c = 0; c < settings.carrierChannels; ++c)
        output.push_back(testsignals::channel(interleaved, settings.carrierChannels, c));
    return output;
}

// The largest difference over output frames [from, to) between the plugin's
// output and `expected`, which starts at output frame `delay`.
double worstDifference(
    const Channels& output, const Channels& expected, std::size_t delay, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < output.size(); ++c)
        for (std::size_t t = std::max(from, delay); t < to; ++t)
            worst = std::max(worst, double(std::abs(output[c][t] - expected[c][t - delay])));
    return worst;
}

float peak(const Channels& sound)
{
    float peak = 0.0f;
    for (const auto& samples : sound)
        for (float sample : samples)
            peak = std::max(peak, std::abs(sample));
    return peak;
}

std::vector<std::uint32_t> blockSizes(const QList<int>& sizes)
{
    return { sizes.begin(), sizes.end() };
}

// The latency a fresh instance reports at this chunk length with Low Latency
// off, where it is longest.
std::uint32_t latencyAt(const char* uri, double rate, float chunkLength)
{
    Plugin fresh(uri, rate, Worker::None);
    fresh.set("low_latency", 0.0f);
    fresh.set("chunk_length", chunkLength);
    const std::vector<float> silence(1, 0.0f);
    std::vector<float> left(1), right(1);
    const float* carrier[] = { silence.data(), silence.data() };
    float* output[] = { left.data(), right.data() };
    fresh.run(silence.data(), carrier, output, 1);
    return fresh.latency();
}

// Runs the input round and round in blocks of `block` frames until the
// latency port says `expected`: with the worker on a thread of its own, that
// takes as long as that thread does.
bool latencyReaches(Plugin& plugin, const Input& input, std::uint32_t expected, std::uint32_t block = 256)
{
    std::vector<float> left(block), right(block);
    float* output[] = { left.data(), right.data() };
    QDeadlineTimer deadline(kWaitMs);
    for (std::size_t at = 0; plugin.latency() != expected && !deadline.hasExpired(); at += block) {
        if (at + block > input.frames())
            at = 0;
        const float* carrier[] = { input.carrier[0].data() + at, input.carrier.back().data() + at };
        plugin.run(input.modulator.data() + at, carrier, output, block);
    }
    return plugin.latency() == expected;
}

// A float WAV file of the channels, for the command line to read exactly.
bool writeFloatSound(const QString& path, const Channels& sound, double rate)
{
    SF_INFO info {};
    info.samplerate = int(rate);
    info.channels = int(sound.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const std::vector<float> interleaved = testsignals::interleave(sound);
    const auto frames = sf_count_t(sound[0].size());
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

Channels readSound(const QString& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Channels sound;
    for (int c = 0; c < info.channels; ++c)
        sound.push_back(testsignals::channel(interleaved, info.channels, c));
    return sound;
}

} // namespace

class TestPlugin : public QObject {
    Q_OBJECT

private slots:
    void sameAsEngine_data();
    void sameAsEngine();
    void sameAsCommandLineAtLowLatency_data();
    void sameAsCommandLineAtLowLatency();
    void latencyIsImpulseDelay_data();
    void latencyIsImpulseDelay();
    void settingsChangeFadesToNewEngine_data();
    void settingsChangeFadesToNewEngine();
    void withoutWorkerSettingsWaitForActivation();
    void levelMovesAlongRamp();
    void loudLevelStaysBelowFullScale();
    void shapingChangesNeedNoNewEngine_data();
    void shapingChangesNeedNoNewEngine();
    void runAllocatesNothing_data();
    void runAllocatesNothing();
    void instancesOnTwoThreads();
    void silenceAndTinyInput_data();
    void silenceAndTinyInput();
    void workerHandshakeComesBack_data();
    void workerHandshakeComesBack();
    void changeWhileBuildingIsTaken();
    void unconnectedPorts();
    void latencyWithinDeclaredRange();
    void presetsSetEveryControlWithinItsRange_data();
    void presetsSetEveryControlWithinItsRange();
    void presetsPlay_data();
    void presetsPlay();
};

void TestPlugin::sameAsEngine_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<float>("chunkControl");
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<float>("overlapControl");
    QTest::addColumn<float>("overlap");
    QTest::addColumn<float>("bandControl");
    QTest::addColumn<int>("bands");
    QTest::addColumn<QList<int>>("blocks");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<float>("modulatorGain");
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<bool>("shaped"); // every shaping control away from its default

    QTest::newRow("44.1 kHz, mono, blocks of 1, defaults")
        << 44100.0 << 1 << 0.0f << 512 << 0.5f << 0.5f << 16.0f << 16 << QList<int> { 1 } << false << 1.0f
        << true << false;
    QTest::newRow("48 kHz, stereo, blocks of 37")
        << 48000.0 << 2 << 0.0f << 1024 << 0.5f << 0.5f << 16.0f << 16 << QList<int> { 37 } << false << 1.0f
        << false << false;
    QTest::newRow("44.1 kHz, stereo, blocks of 512, 2048 / 3/4 / 48")
        << 44100.0 << 2 << 2048.0f << 2048 << 0.75f << 0.75f << 48.0f << 48 << QList<int> { 512 } << false
        << 1.0f << false << false;
    QTest::newRow("96 kHz, mono, blocks of 4096, chunk chosen for the rate")
        << 96000.0 << 1 << 0.0f << 2048 << 0.5f << 0.5f << 16.0f << 16 << QList<int> { 4096 } << false << 1.0f
        << false << false;
    QTest::newRow("22.05 kHz, stereo, blocks from 1 to 8192, 7/8")
        << 22050.0 << 2 << 0.0f << 512 << 0.875f << 0.875f << 16.0f << 16
        << QList<int> { 1, 37, 512, 4096, 8192, 3, 100 } << false << 1.0f << false << false;
    QTest::newRow("192 kHz, stereo, blocks of 4096, chunk chosen for the rate")
        << 192000.0 << 2 << 0.0f << 4096 << 0.5f << 0.5f << 32.0f << 32 << QList<int> { 4096 } << false
        << 1.0f << false << false;
    QTest::newRow("32 kHz, mono, 128 / 7/8, bands held to half the chunk")
        << 32000.0 << 1 << 128.0f << 128 << 0.875f << 0.875f << 100.0f << 64 << QList<int> { 64 } << false
        << 1.0f << false << false;
    QTest::newRow("88.2 kHz, stereo, controls between the offered values")
        << 88200.0 << 2 << 700.0f << 512 << 0.8f << 0.75f << 23.6f << 24 << QList<int> { 333 } << false
        << 1.0f << false << false;
    QTest::newRow("44.1 kHz, stereo, outputs in the input buffers, limiter at work")
        << 44100.0 << 2 << 0.0f << 1024 << 0.5f << 0.5f << 16.0f << 16 << QList<int> { 256, 1000 } << true
        << 8.0f << false << false;
    QTest::newRow("44.1 kHz, stereo, low latency, blocks of 64, chunk chosen for the rate, limiter at work")
        << 44100.0 << 2 << 0.0f << 512 << 0.5f << 0.5f << 16.0f << 16 << QList<int> { 64 } << false << 8.0f
        << true << false;
    QTest::newRow("48 kHz, mono, low latency, 2048, blocks from 1 to 8192")
        << 48000.0 << 1 << 2048.0f << 2048 << 0.5f << 0.5f << 16.0f << 16
        << QList<int> { 1, 37, 512, 4096, 8192, 3, 100 } << false << 1.0f << true << false;
    QTest::newRow("44.1 kHz, stereo, low latency, blocks of 100, every shaping control set")
        << 44100.0 << 2 << 0.0f << 512 << 0.5f << 0.5f << 24.0f << 24 << QList<int> { 100 } << false << 1.0f
        << true << true;
    QTest::newRow("48 kHz, mono, 2048 / 3/4, blocks of 333, every shaping control set")
        << 48000.0 << 1 << 2048.0f << 2048 << 0.75f << 0.75f << 32.0f << 32 << QList<int> { 333 } << false
        << 1.0f << false << true;
}

// Shifted by its latency, the plugin's output is the engine's, sample for
// sample, the limiter's work included.
void TestPlugin::sameAsEngine()
{
    QFETCH(double, rate);
    QFETCH(int, channels);
    QFETCH(float, chunkControl);
    QFETCH(int, chunkLength);
    QFETCH(float, overlapControl);
    QFETCH(float, overlap);
    QFETCH(float, bandControl);
    QFETCH(int, bands);
    QFETCH(QList<int>, blocks);
    QFETCH(bool, inPlace);
    QFETCH(float, modulatorGain);
    QFETCH(bool, lowLatency);
    QFETCH(bool, shaped);

    const Input input = voiceOverChords(rate, 0.6, channels, modulatorGain);
    Plugin plugin(channels == 2 ? kStereoUri : kMonoUri, rate, Worker::AfterRun);
    plugin.set("low_latency", lowLatency ? 1.0f : 0.0f);
    if (shaped)
        setEveryShapingControl(plugin);
    plugin.set("chunk_length", chunkControl);
    plugin.set("overlap", overlapControl);
    plugin.set("bands", bandControl);
    Channels output;
    if (inPlace) {
        output = input.carrier;
        std::vector<const float*> in;
        std::vector<float*> out;
        for (auto& samples : output) {
            in.push_back(samples.data());
            out.push_back(samples.data());
        }
        std::size_t done = 0;
        for (std::size_t block = 0; done < input.frames(); ++block) {
            const auto frames = std::min<std::size_t>(
                std::size_t(blocks[int(block % blocks.size())]), input.frames() - done);
            std::vector<const float*> inAt;
            std::vector<float*> outAt;
            for (std::size_t c = 0; c < out.size(); ++c) {
                inAt.push_back(in[c] + done);
                outAt.push_back(out[c] + done);
            }
            plugin.run(input.modulator.data() + done, inAt.data(), outAt.data(), std::uint32_t(frames));
            done += frames;
        }
    } else {
        output = plugin.process(input.modulator, input.carrier, blockSizes(blocks));
    }

    vocoder::Settings engineSettings = settings(rate, channels, chunkLength, overlap, bands, lowLatency);
    if (shaped)
        engineSettings.shaping = everyShapingSet();
    const Channels expected = engineOutput(engineSettings, input);
    const std::size_t latency = plugin.latency();
    QVERIFY(lowLatency ? latency < std::size_t(chunkLength) : latency >= std::size_t(chunkLength));
    QCOMPARE(worstDifference(output, Channels(channels, std::vector<float>(latency)), 0, 0, latency), 0.0);
    QVERIFY2(worstDifference(output, expected, latency, latency, input.frames()) <= kRounding,
        qPrintable(QString::number(worstDifference(output, expected, latency, latency, input.frames()))));
    QVERIFY(peak(output) < 1.0f);
    if (modulatorGain > 1.0f) {
        engineSettings.limitPeaks = false;
        QVERIFY(peak(engineOutput(engineSettings, input)) > 1.0f);
    }
}

void TestPlugin::sameAsCommandLineAtLowLatency_data()
{
    QTest::addColumn<bool>("shaped");
    QTest::newRow("plain") << false;
    QTest::newRow("every shaping option and control") << true;
}

// The real vocoder with --low-latency, against the plugin with its Low
// Latency on, and with every shaping option against the same controls. The command line runs the carrier on
// for a chunk before the voice (its last chunk, as in a loop) under a silent modulator and leaves that out of
// the file; the plugin is given the same and its output taken from there on, its latency later.
void TestPlugin::sameAsCommandLineAtLowLatency()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes the test program for a forked child once it has
    // started vocoder, and ends it at the next thread it starts; the normal
    // and AddressSanitizer rounds compare the two.
    QSKIP("starts vocoder, which ThreadSanitizer does not allow beside threads started later");
#endif
    QFETCH(bool, shaped);
    constexpr double kRate = 44100.0;
    constexpr std::size_t kChunk = 512; // chosen for the rate at low latency
    const Input input = voiceOverChords(kRate, 0.6, 2, 4.0f);
    const QTemporaryDir folder;
    const QString modulatorPath = folder.filePath("voice.wav");
    const QString carrierPath = folder.filePath("chords.wav");
    const QString outputPath = folder.filePath("out.wav");
    QVERIFY(writeFloatSound(modulatorPath, { input.modulator }, kRate));
    QVERIFY(writeFloatSound(carrierPath, input.carrier, kRate));
    QProcess vocoder;
    vocoder.start(VOCODER_PATH,
        QStringList { "-q", "--low-latency" } + (shaped ? everyShapingOption() : QStringList())
            + QStringList { modulatorPath, carrierPath, QString::number(kChunk), QString::number(kChunk / 2),
                "16", outputPath });
    QVERIFY(vocoder.waitForFinished(120000));
    QVERIFY2(vocoder.exitCode() == 0, vocoder.readAllStandardError().constData());
    const Channels file = readSound(outputPath);
    QCOMPARE(file.size(), std::size_t(2));
    QCOMPARE(file[0].size(), input.frames());

    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    plugin.set("low_latency", 1.0f);
    if (shaped)
        setEveryShapingControl(plugin);
    const std::size_t fed = kChunk + 2 * input.frames();
    std::vector<float> modulator(fed, 0.0f);
    std::copy(input.modulator.begin(), input.modulator.end(), modulator.begin() + long(kChunk));
    Channels carrier;
    for (const auto& samples : input.carrier) {
        carrier.emplace_back(samples.end() - long(kChunk), samples.end());
        carrier.back().insert(carrier.back().end(), samples.begin(), samples.end());
        carrier.back().insert(carrier.back().end(), samples.begin(), samples.end());
    }
    const Channels output = plugin.process(modulator, carrier, { 64 });

    // The file is 16-bit, written with 32767 steps to full scale and read
    // back with 32768: within two steps.
    QVERIFY(peak(output) > 0.5f);
    const std::size_t delay = kChunk + plugin.latency();
    const double worst = worstDifference(output, file, delay, delay, delay + input.frames());
    QVERIFY2(worst <= 2.0 / 32768, qPrintable(QString::number(worst)));
}

void TestPlugin::latencyIsImpulseDelay_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<float>("chunkControl");
    QTest::addColumn<float>("overlap");
    QTest::addColumn<float>("chunkControlLater");
    QTest::addColumn<float>("lowLatency"); // NaN: left at its default
    QTest::addColumn<int>("expectedLatency"); // -1: not checked here

    constexpr float kDefault = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("44.1 kHz, defaults: under 10 ms")
        << 44100.0 << 2 << 0.0f << 0.5f << -1.0f << kDefault << 439;
    QTest::newRow("48 kHz, mono, defaults: under 10 ms")
        << 48000.0 << 1 << 0.0f << 0.5f << -1.0f << kDefault << 479;
    QTest::newRow("48 kHz, low latency, after a change from 1024 to 8192")
        << 48000.0 << 2 << 1024.0f << 0.5f << 8192.0f << 1.0f << 479;
    QTest::newRow("22.05 kHz, low latency") << 22050.0 << 1 << 0.0f << 0.5f << -1.0f << 1.0f << -1;
    QTest::newRow("44.1 kHz, low latency, 256: hop of half the chunk")
        << 44100.0 << 2 << 256.0f << 0.5f << -1.0f << 1.0f << 299;
    QTest::newRow("22.05 kHz, chunk chosen for the rate")
        << 22050.0 << 2 << 0.0f << 0.5f << -1.0f << 0.0f << -1;
    QTest::newRow("44.1 kHz, mono, chunk chosen for the rate")
        << 44100.0 << 1 << 0.0f << 0.5f << -1.0f << 0.0f << 1067;
    QTest::newRow("48 kHz, 128, 7/8") << 48000.0 << 2 << 128.0f << 0.875f << -1.0f << 0.0f << -1;
    QTest::newRow("96 kHz, 8192, 3/4") << 96000.0 << 1 << 8192.0f << 0.75f << -1.0f << 0.0f << -1;
    QTest::newRow("192 kHz, chunk chosen for the rate")
        << 192000.0 << 2 << 0.0f << 0.5f << -1.0f << 0.0f << -1;
    QTest::newRow("44.1 kHz, after a change from 1024 to 4096")
        << 44100.0 << 2 << 0.0f << 0.5f << 4096.0f << 0.0f << -1;
    QTest::newRow("48 kHz, after a change from 2048 to 256")
        << 48000.0 << 1 << 2048.0f << 0.5f << 256.0f << 0.0f << -1;
}

// Modulator and carrier alike give gains of one: the impulse comes out as it
// went in, exactly as late as the latency port says.
void TestPlugin::latencyIsImpulseDelay()
{
    QFETCH(double, rate);
    QFETCH(int, channels);
    QFETCH(float, chunkControl);
    QFETCH(float, overlap);
    QFETCH(float, chunkControlLater);
    QFETCH(float, lowLatency);
    QFETCH(int, expectedLatency);

    const std::size_t frames = static_cast<std::size_t>(rate * 0.8);
    const std::size_t impulseAt = frames / 2 + 17;
    Input input { std::vector<float>(frames, 0.0f), Channels(channels, std::vector<float>(frames, 0.0f)) };
    input.modulator[impulseAt] = 0.5f;
    for (auto& samples : input.carrier)
        samples[impulseAt] = 0.5f;

    Plugin plugin(channels == 2 ? kStereoUri : kMonoUri, rate, Worker::AfterRun);
    plugin.set("chunk_length", chunkControl);
    plugin.set("overlap", overlap);
    if (!std::isnan(lowLatency))
        plugin.set("low_latency", lowLatency);
    const Channels output = plugin.process(input.modulator, input.carrier, { 64 }, [&](std::size_t at) {
        if (chunkControlLater > 0.0f && at == 4096)
            plugin.set("chunk_length", chunkControlLater);
    });

    for (const auto& samples : output) {
        const auto loudest = std::max_element(
            samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        QCOMPARE(std::size_t(loudest - samples.begin()), impulseAt + plugin.latency());
        if (expectedLatency >= 0)
            QCOMPARE(plugin.latency(), std::uint32_t(expectedLatency));
        QVERIFY(std::abs(*loudest - 0.5f) <= kRounding);
        for (auto sample = samples.begin(); sample != samples.end(); ++sample)
            if (sample != loudest)
                QVERIFY(std::abs(*sample) <= kRounding);
    }
}

void TestPlugin::settingsChangeFadesToNewEngine_data()
{
    QTest::addColumn<int>("worker");
    QTest::addColumn<bool>("lowLatencyBefore");
    QTest::addColumn<QString>("control");
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("chunkAfter");
    QTest::addColumn<float>("overlapAfter");
    QTest::addColumn<int>("bandsAfter");
    QTest::addColumn<bool>("lowLatencyAfter");

    const int afterRun = int(Worker::AfterRun);
    const int immediate = int(Worker::Immediate);
    QTest::newRow("band count, worker after run")
        << afterRun << true << "bands" << 32.0f << 512 << 0.5f << 32 << true;
    QTest::newRow("longer chunk at low latency, immediate worker")
        << immediate << true << "chunk_length" << 2048.0f << 2048 << 0.5f << 16 << true;
    QTest::newRow("low latency off, worker after run")
        << afterRun << true << "low_latency" << 0.0f << 1024 << 0.5f << 16 << false;
    QTest::newRow("low latency on, immediate worker")
        << immediate << false << "low_latency" << 1.0f << 512 << 0.5f << 16 << true;
    QTest::newRow("longer chunk, worker after run")
        << afterRun << false << "chunk_length" << 2048.0f << 2048 << 0.5f << 16 << false;
    QTest::newRow("shorter chunk, immediate worker")
        << immediate << false << "chunk_length" << 256.0f << 256 << 0.5f << 16 << false;
    QTest::newRow("overlap, immediate worker")
        << immediate << false << "overlap" << 0.75f << 1024 << 0.75f << 16 << false;
}

// The old engine is heard until the new one has output of its own; then the
// output fades from one to the other, every sample between the two, and
// ends as the new engine's output, shifted by the new latency.
void TestPlugin::settingsChangeFadesToNewEngine()
{
    QFETCH(int, worker);
    QFETCH(bool, lowLatencyBefore);
    QFETCH(QString, control);
    QFETCH(float, value);
    QFETCH(int, chunkAfter);
    QFETCH(float, overlapAfter);
    QFETCH(int, bandsAfter);
    QFETCH(bool, lowLatencyAfter);

    constexpr double kRate = 44100.0;
    constexpr std::uint32_t kBlock = 256;
    constexpr std::size_t kChangeAt = kBlock * 40;
    const vocoder::Settings first
        = settings(kRate, 2, lowLatencyBefore ? 512 : 1024, 0.5f, 16, lowLatencyBefore);
    const vocoder::Settings second
        = settings(kRate, 2, chunkAfter, overlapAfter, bandsAfter, lowLatencyAfter);
    const Input input = voiceOverChords(kRate, 1.0, 2);
    Plugin plugin(kStereoUri, kRate, Worker(worker));
    plugin.set("low_latency", lowLatencyBefore ? 1.0f : 0.0f);
    std::size_t latencyBefore = 0;
    const Channels output = plugin.process(input.modulator, input.carrier, { kBlock }, [&](std::size_t at) {
        if (at != kChangeAt)
            return;
        latencyBefore = plugin.latency();
        plugin.set(control.toStdString(), value);
    });
    const std::size_t latencyAfter = plugin.latency();
    QCOMPARE(std::ptrdiff_t(latencyAfter) - std::ptrdiff_t(latencyBefore),
        std::ptrdiff_t(vocoder::outputLag(second)) - std::ptrdiff_t(vocoder::outputLag(first)));

    // The new engine starts at the change, or after that block when the
    // worker's answer comes after the block.
    const std::size_t started = Worker(worker) == Worker::Immediate ? kChangeAt : kChangeAt + kBlock;
    const Channels before = engineOutput(first, input);
    const Channels after = engineOutput(second, input, started);
    const std::size_t firstHeard = started + latencyAfter;
    QVERIFY(worstDifference(output, before, latencyBefore, 0, firstHeard) <= kRounding);

    std::size_t settled = firstHeard;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = firstHeard; t < input.frames(); ++t)
            if (std::abs(output[c][t] - after[c][t - started - latencyAfter]) > kRounding)
                settled = std::max(settled, t + 1);
    QVERIFY(settled > firstHeard);
    QVERIFY2(settled <= firstHeard + std::size_t(chunkAfter) + std::size_t(0.05 * kRate),
        qPrintable(
            QString("settled %1 frames after the new engine was first heard").arg(settled - firstHeard)));
    QVERIFY(settled < input.frames() - std::size_t(0.2 * kRate));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = firstHeard; t < settled; ++t) {
            const float old = before[c][t - latencyBefore];
            const float fresh = after[c][t - started - latencyAfter];
            QVERIFY(output[c][t] >= std::min(old, fresh) - kRounding);
            QVERIFY(output[c][t] <= std::max(old, fresh) + kRounding);
        }
}

// Hosts such as lv2file and lv2apply give no worker: the settings are those
// the controls have when the plugin is activated.
void TestPlugin::withoutWorkerSettingsWaitForActivation()
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.5, 1);
    Plugin plugin(kMonoUri, kRate, Worker::None);
    const Channels changedLate = plugin.process(input.modulator, input.carrier, { 256 }, [&](std::size_t at) {
        if (at == 256 * 10)
            plugin.set("chunk_length", 256.0f);
    });
    const vocoder::Settings atActivation = settings(kRate, 1, 512, 0.5f, 16, true);
    const std::size_t latency = plugin.latency();
    QVERIFY(worstDifference(changedLate, engineOutput(atActivation, input), latency, 0, input.frames())
        <= kRounding);

    plugin.deactivate();
    plugin.activate();
    const Channels reactivated = plugin.process(input.modulator, input.carrier, { 256 });
    const vocoder::Settings reactivatedWith = settings(kRate, 1, 256, 0.5f, 16, true);
    QCOMPARE(
        plugin.latency(), latency - (vocoder::outputLag(atActivation) - vocoder::outputLag(reactivatedWith)));
    QVERIFY(worstDifference(
                reactivated, engineOutput(reactivatedWith, input), plugin.latency(), 0, input.frames())
        <= kRounding);
}

// A level change is reached along a ramp: no step in the output.
void TestPlugin::levelMovesAlongRamp()
{
    constexpr double kRate = 44100.0;
    constexpr std::size_t kChangeAt = 256 * 30;
    const Input input = voiceOverChords(kRate, 0.6, 2);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    const Channels output = plugin.process(input.modulator, input.carrier, { 256 }, [&](std::size_t at) {
        if (at == kChangeAt)
            plugin.set("level", -12.0f);
    });
    const Channels engine = engineOutput(settings(kRate, 2, 512, 0.5f, 16, true), input);
    const std::size_t latency = plugin.latency();
    const float gain = std::pow(10.0f, -12.0f / 20.0f);
    const std::size_t rampEnd = kChangeAt + std::size_t(0.05 * kRate);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = latency; t < input.frames(); ++t) {
            const float unchanged = engine[c][t - latency];
            if (t < kChangeAt)
                QCOMPARE(output[c][t], unchanged);
            else if (t >= rampEnd)
                QVERIFY(std::abs(output[c][t] - gain * unchanged) <= kRounding);
            else
                QVERIFY(std::abs(output[c][t]) <= std::abs(unchanged) + kRounding
                    && std::abs(output[c][t]) >= gain * std::abs(unchanged) - kRounding);
        }
}

void TestPlugin::loudLevelStaysBelowFullScale()
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.6, 2, 2.0f);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
    plugin.set("level", 24.0f);
    const Channels output = plugin.process(input.modulator, input.carrier, { 128 });
    QVERIFY(peak(output) <= vocoder::kOutputCeiling);
    QVERIFY(peak(output) > 0.9f);
}

void TestPlugin::shapingChangesNeedNoNewEngine_data()
{
    QTest::addColumn<bool>("stereo");
    QTest::newRow("stereo") << true;
    QTest::newRow("mono") << false;
}

// Every shaping control moved while playing, each through its whole range
// and beyond, from block to block: the worker is never asked for anything,
// run() allocates nothing, and the output stays finite and below full scale.
void TestPlugin::shapingChangesNeedNoNewEngine()
{
    QFETCH(bool, stereo);

    constexpr double kRate = 48000.0;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const Input input = voiceOverChords(kRate, 2.0, stereo ? 2 : 1, 3.0f);
    const struct {
        const char* symbol;
        std::vector<float> values;
    } changes[] = {
        { "sibilance", { 2, 0, 1.5f, NAN } },
        { "attack", { 2000, 0, 5, kInf } },
        { "release", { 2000, 0, 50, -kInf } },
        { "lowest_band", { 20, 24000, 200, 5000 } },
        { "highest_band", { 24000, 20, 3000, 12000 } },
        { "sharpness", { 1, 0, 0.25f, 7 } },
        { "tilt", { 12, -12, 3, kInf } },
        { "formant", { -12, 12, 5, -kInf } },
    };
    Plugin plugin(stereo ? kStereoUri : kMonoUri, kRate, Worker::AfterRun);
    plugin.process(input.modulator, input.carrier, { 256 });
    const int schedulesBefore = plugin.schedulesAsked();
    std::size_t block = 0;
    const std::uint64_t allocationsBefore = allocations::counted();
    const Channels output = plugin.process(input.modulator, input.carrier, { 256 }, [&](std::size_t) {
        for (const auto& change : changes)
            plugin.set(change.symbol, change.values[block % change.values.size()]);
        ++block;
    });
    QCOMPARE(allocations::counted() - allocationsBefore, std::uint64_t(0));
    QCOMPARE(plugin.schedulesAsked(), schedulesBefore);
    for (const auto& samples : output)
        for (float sample : samples)
            QVERIFY(std::isfinite(sample));
    QVERIFY(peak(output) < 1.0f);
    QVERIFY(peak(output) > 0.01f);
}

void TestPlugin::runAllocatesNothing_data()
{
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<int>("worker");
    QTest::newRow("stereo, worker after run") << true << int(Worker::AfterRun);
    QTest::newRow("mono, worker after run") << false << int(Worker::AfterRun);
    QTest::newRow("stereo, no worker") << true << int(Worker::None);
    QTest::newRow("stereo, worker on a thread of its own") << true << int(Worker::Thread);
}

// Blocks of 1 to 8192 frames, changing from call to call, while every
// control keeps changing: no allocation or free while run() or the worker's
// answer is on the stack.
void TestPlugin::runAllocatesNothing()
{
    QFETCH(bool, stereo);
    QFETCH(int, worker);

    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 8.0, stereo ? 2 : 1, 3.0f);
    const struct {
        const char* symbol;
        std::vector<float> values;
    } changes[] = {
        { "chunk_length", { 8192, 128, 0, 1024, 512 } },
        { "bands", { 1, 256, 16, 48 } },
        { "overlap", { 0.875f, 0.5f, 0.75f } },
        { "level", { 24, -60, 0, 12 } },
        { "formant", { -12, 12, 0 } },
        { "release", { 2000, 0, 30 } },
        { "lowest_band", { 24000, 20, 80 } },
    };
    Plugin plugin(stereo ? kStereoUri : kMonoUri, kRate, Worker(worker));
    std::size_t block = 0;
    const std::uint64_t before = allocations::counted();
    const Channels output = plugin.process(
        input.modulator, input.carrier, { 1, 37, 512, 4096, 8192, 64, 3, 1000 }, [&](std::size_t) {
            const auto& change = changes[block % std::size(changes)];
            plugin.set(change.symbol, change.values[(block / std::size(changes)) % change.values.size()]);
            ++block;
        });
    QCOMPARE(allocations::counted() - before, std::uint64_t(0));
    QVERIFY(peak(output) < 1.0f);
}

// Instances made, run and changed on two threads at once give what each
// gives alone: FFTW plans for each of them without one disturbing another.
void TestPlugin::instancesOnTwoThreads()
{
    constexpr double kRate = 44100.0;
    const Input input = voiceOverChords(kRate, 0.5, 2);
    const auto session = [&input] {
        std::vector<Channels> outputs;
        for (float chunk : { 256.0f, 512.0f, 2048.0f, 4096.0f }) {
            Plugin plugin(chunk < 1000 ? kStereoUri : kMonoUri, kRate, Worker::Immediate);
            plugin.set("chunk_length", chunk);
            const Input& in = input;
            const Channels carrier = chunk < 1000 ? in.carrier : Channels { in.carrier[0] };
            outputs.push_back(plugin.process(in.modulator, carrier, { 300 }, [&](std::size_t at) {
                if (at == 3000)
                    plugin.set("chunk_length", chunk * 2);
            }));
        }
        return outputs;
    };
    const std::vector<Channels> alone = session();
    std::vector<Channels> first;
    std::vector<Channels> second;
    std::thread one([&] { first = session(); });
    std::thread two([&] { second = session(); });
    one.join();
    two.join();
    QVERIFY(first == alone);
    QVERIFY(second == alone);
}

void TestPlugin::silenceAndTinyInput_data()
{
    QTest::addColumn<float>("modulatorLevel");
    QTest::addColumn<float>("carrierLevel");
    QTest::newRow("digital silence") << 0.0f << 0.0f;
    QTest::newRow("1e-30 in both") << 1e-30f << 1e-30f;
    QTest::newRow("voice at 1e-30 over chords") << 1e-30f << 1.0f;
    QTest::newRow("voice over chords at 1e-30") << 1.0f << 1e-30f;
    QTest::newRow("denormal input") << 1e-40f << 1e-40f;
}

// Output stays finite and free of denormal numbers, and the caller's
// floating-point settings are as they were after each run().
void TestPlugin::silenceAndTinyInput()
{
    QFETCH(float, modulatorLevel);
    QFETCH(float, carrierLevel);

    constexpr double kRate = 48000.0;
    Input input = voiceOverChords(kRate, 0.5, 2);
    for (float& sample : input.modulator)
        sample = modulatorLevel * (sample + 0.5f);
    for (auto& samples : input.carrier)
        for (float& sample : samples)
            sample = carrierLevel * (sample + 0.5f);
    Plugin plugin(kStereoUri, kRate, Worker::AfterRun);
#if defined(__SSE__)
    const unsigned callerSetting = _mm_getcsr();
#endif
    const Channels output = plugin.process(input.modulator, input.carrier, { 64 }, [&](std::size_t) {
#if defined(__SSE__)
        QCOMPARE(_mm_getcsr(), callerSetting);
#endif
    });
    for (const auto& samples : output)
        for (float sample : samples) {
            QVERIFY(std::isfinite(sample));
            QVERIFY(std::fpclassify(sample) != FP_SUBNORMAL);
            if (modulatorLevel == 0.0f)
                QCOMPARE(sample, 0.0f);
        }
}

void TestPlugin::workerHandshakeComesBack_data()
{
    QTest::addColumn<int>("worker");
    QTest::addColumn<QString>("failure");

    const int immediate = int(Worker::Immediate);
    const int afterRun = int(Worker::AfterRun);
    const int thread = int(Worker::Thread);
    QTest::newRow("schedule refused, worker after run") << afterRun << "schedule refused";
    QTest::newRow("schedule refused, worker thread") << thread << "schedule refused";
    QTest::newRow("response refused, immediate worker") << immediate << "response refused";
    QTest::newRow("response refused, worker after run") << afterRun << "response refused";
    QTest::newRow("response refused, worker thread") << thread << "response refused";
    QTest::newRow("build out of memory, worker after run") << afterRun << "out of memory";
    QTest::newRow("build out of memory, worker thread") << thread << "out of memory";
    QTest::newRow("build dropped at deactivation") << thread << "build dropped";
    QTest::newRow("build answered after reactivation") << thread << "build late";
    QTest::newRow("retirement dropped at deactivation") << thread << "retirement dropped";
}

// Whatever went wrong with the worker, the plugin goes on taking changes:
// after the failure, two changes of chunk length in turn are each heard (with
// Low Latency off, where each has a latency of its own).
void TestPlugin::workerHandshakeComesBack()
{
    QFETCH(int, worker);
    QFETCH(QString, failure);

    constexpr double kRate = 44100.0;
    const Input input = voiceOverChords(kRate, 0.5, 2);
    Plugin plugin(kStereoUri, kRate, Worker(worker));
    plugin.set("low_latency", 0.0f);
    QVERIFY(latencyReaches(plugin, input, latencyAt(kStereoUri, kRate, 1024)));

    if (failure == "schedule refused")
        plugin.refuseSchedules(3);
    else if (failure == "response refused")
        plugin.refuseResponses(1);
    else if (failure == "out of memory") {
        if (!allocations::canRefuse())
            QSKIP("the sanitizers own malloc, so no allocation can be made to fail");
        plugin.failJobs(1);
    } else if (failure != "retirement dropped")
        plugin.holdJobs();
    plugin.set("chunk_length", 2048.0f);
    if (failure == "retirement dropped") {
        QVERIFY(latencyReaches(plugin, input, latencyAt(kStereoUri, kRate, 2048)));
        plugin.holdJobs();
        // Long enough for the old engine to fade out and be handed to the worker.
        plugin.process(input.modulator, input.carrier, { 256 });
    } else {
        plugin.process(std::vector<float>(input.modulator.begin(), input.modulator.begin() + 1024),
            { input.carrier[0], input.carrier[1] }, { 256 });
    }
    if (failure.endsWith("dropped") || failure == "build late") {
        plugin.deactivate(failure == "build late" ? Plugin::Jobs::Kept : Plugin::Jobs::Dropped);
        plugin.activate();
        plugin.releaseJobs();
    }

    for (float chunkLength : { 4096.0f, 512.0f }) {
        plugin.set("chunk_length", chunkLength);
        QVERIFY2(latencyReaches(plugin, input, latencyAt(kStereoUri, kRate, chunkLength)),
            qPrintable(
                QString("chunk length %1 not taken: latency %2").arg(chunkLength).arg(plugin.latency())));
    }
}

// Controls that move while the worker builds for an earlier value are not
// lost: the last one is heard in the end.
void TestPlugin::changeWhileBuildingIsTaken()
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.5, 1);
    Plugin plugin(kMonoUri, kRate, Worker::Thread);
    plugin.set("low_latency", 0.0f);
    QVERIFY(latencyReaches(plugin, input, latencyAt(kMonoUri, kRate, 1024)));
    plugin.holdJobs();
    plugin.set("chunk_length", 2048.0f);
    plugin.process(std::vector<float>(input.modulator.begin(), input.modulator.begin() + 1024),
        { input.carrier[0] }, { 256 });
    plugin.set("chunk_length", 256.0f);
    plugin.releaseJobs();
    QVERIFY(latencyReaches(plugin, input, latencyAt(kMonoUri, kRate, 256)));
}

// A host may leave audio ports unconnected: an input reads as silence, an
// output is skipped, and the connected output is what it would be with
// silence on that input.
void TestPlugin::unconnectedPorts()
{
    constexpr double kRate = 44100.0;
    constexpr std::uint32_t kBlock = 512;
    Input input = voiceOverChords(kRate, 0.5, 2);
    const auto frames = std::uint32_t(input.frames() / kBlock * kBlock);
    const std::vector<float> silence(input.frames(), 0.0f);

    Plugin unconnected(kStereoUri, kRate, Worker::AfterRun);
    Plugin fedSilence(kStereoUri, kRate, Worker::AfterRun);
    Channels output(2, std::vector<float>(input.frames(), 0.0f));
    Channels expected(2, std::vector<float>(input.frames(), 0.0f));
    for (std::uint32_t at = 0; at < frames; at += kBlock) {
        const float* carrier[] = { input.carrier[0].data() + at, nullptr };
        float* out[] = { output[0].data() + at, nullptr };
        unconnected.run(input.modulator.data() + at, carrier, out, kBlock);
        const float* silentRight[] = { input.carrier[0].data() + at, silence.data() + at };
        float* both[] = { expected[0].data() + at, expected[1].data() + at };
        fedSilence.run(input.modulator.data() + at, silentRight, both, kBlock);
    }
    QCOMPARE(output[0], expected[0]);
    QVERIFY(peak(output) > 0.01f);

    Plugin noModulator(kMonoUri, kRate, Worker::AfterRun);
    std::vector<float> out(kBlock, 1.0f);
    float* mono[] = { out.data() };
    const float* carrier[] = { input.carrier[0].data() };
    for (std::uint32_t at = 0; at < frames; at += kBlock)
        noModulator.run(nullptr, carrier, mono, kBlock);
    QCOMPARE(out, std::vector<float>(kBlock, 0.0f));
}

void TestPlugin::latencyWithinDeclaredRange()
{
    const Port& port = theBundle().describe(kStereoUri).port("latency");
    QCOMPARE(port.minimum, 0.0f);
    QCOMPARE(float(latencyAt(kStereoUri, 768000.0, 8192.0f)), port.maximum);
    QVERIFY(latencyAt(kStereoUri, 1000.0, 128.0f) >= port.minimum);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Plugin(kStereoUri, 769000.0, Worker::None));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Plugin(kStereoUri, 999.0, Worker::None));
}

void TestPlugin::presetsSetEveryControlWithinItsRange_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("stereo") << kStereoUri;
    QTest::newRow("mono") << kMonoUri;
}

// The bundle offers the same presets for both plugins, found as hosts find
// them; each sets every input control, and only those, within its range.
void TestPlugin::presetsSetEveryControlWithinItsRange()
{
    QFETCH(QString, uri);

    const Description& plugin = theBundle().describe(uri.toStdString());
    QStringList labels;
    for (const Preset& preset : plugin.presets)
        labels << QString::fromStdString(preset.label);
    labels.sort();
    QCOMPARE(labels,
        QStringList({ "Bright Choir", "Choir Chord", "Deep Robot", "Fine Detail", "Robot Voice", "Whisper",
            "Whisper Over a Pad" }));
    for (const Preset& preset : plugin.presets) {
        const QString name = QString::fromStdString(preset.label);
        for (const auto& [symbol, value] : preset.values) {
            const auto port = std::find_if(plugin.ports.begin(), plugin.ports.end(),
                [&](const Port& port) { return port.symbol == symbol; });
            QVERIFY2(port != plugin.ports.end() && port->kind == Port::Kind::Control && port->input,
                qPrintable(name + ": no input control \"" + QString::fromStdString(symbol) + "\""));
            QVERIFY2(value >= port->minimum && value <= port->maximum,
                qPrintable(name + ": " + QString::fromStdString(symbol) + " " + QString::number(value)
                    + " is outside its range"));
        }
        for (const Port& port : plugin.ports)
            if (port.kind == Port::Kind::Control && port.input)
                QVERIFY2(preset.values.contains(port.symbol),
                    qPrintable(name + " leaves " + QString::fromStdString(port.symbol) + " as it was"));
    }
}

void TestPlugin::presetsPlay_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("label");
    for (const char* uri : { kStereoUri, kMonoUri })
        for (const Preset& preset : theBundle().describe(uri).presets)
            QTest::newRow(qPrintable(QString("%1, %2").arg(
                uri == kStereoUri ? "stereo" : "mono", QString::fromStdString(preset.label))))
                << QString(uri) << QString::fromStdString(preset.label);
}

// A preset chosen while playing, as a host applies it (its values set on
// the ports): the new settings are taken, and the output stays finite and
// below full scale, with the voice heard through it.
void TestPlugin::presetsPlay()
{
    QFETCH(QString, uri);
    QFETCH(QString, label);

    constexpr double kRate = 44100.0;
    const Description& plugin = theBundle().describe(uri.toStdString());
    const auto preset = std::find_if(plugin.presets.begin(), plugin.presets.end(),
        [&](const Preset& preset) { return preset.label == label.toStdString(); });
    QVERIFY(preset != plugin.presets.end());
    Plugin host(plugin.uri.c_str(), kRate, Worker::AfterRun);
    const Input input = voiceOverChords(kRate, 1.0, host.carrierChannels());
    constexpr std::size_t kChosenAt = 256 * 20;
    const Channels output = host.process(input.modulator, input.carrier, { 256 }, [&](std::size_t at) {
        if (at == kChosenAt)
            for (const auto& [symbol, value] : preset->values)
                host.set(symbol, value);
    });
    for (const auto& samples : output)
        for (float sample : samples)
            QVERIFY(std::isfinite(sample));
    QVERIFY(peak(output) < 1.0f);
    Channels after;
    for (const auto& samples : output)
        after.emplace_back(samples.end() - long(kRate / 4), samples.end());
    QVERIFY(peak(after) > 0.01f);
    const float lowLatency = preset->values.at("low_latency");
    const float chunk = preset->values.at("chunk_length");
    if (lowLatency < 0.5f && chunk > 0.0f)
        QCOMPARE(host.latency(), latencyAt(plugin.uri.c_str(), kRate, chunk));
}

QTEST_GUILESS_MAIN(TestPlugin)
#include "test_plugin.moc"
