#include "engine/livevocoder.h"
#include "tests/engine/testsignals.h"
#include "tests/support/allocationcount.h"

#include <QtTest>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>

using namespace vocoder::live;

namespace {

using Channels = std::vector<std::vector<float>>;

// Float rounding on sounds at a level of about one.
constexpr double kRounding = 1e-6;

using testsignals::Input;
using testsignals::voiceOverChords;

// The same sound as modulator and as every carrier channel: every band gain
// is then exactly one, and each voice gives the sound back, delayed.
Input sameSoundEverywhere(const std::vector<float>& sound, int channels)
{
    return { sound, Channels(channels, sound) };
}

std::unique_ptr<LiveVocoder> stream(double sampleRate, int channels, const Shape& shape)
{
    return std::make_unique<LiveVocoder>(
        sampleRate, channels, std::make_unique<Voice>(shape, sampleRate, channels));
}

// Called before each block with the block's first frame; may change the stream.
using BeforeBlock = std::function<void(std::size_t)>;

// Runs the input through the stream in blocks of the given sizes in turn.
Channels run(LiveVocoder& live, const Input& input, const std::vector<std::size_t>& blocks,
    const BeforeBlock& beforeBlock = {})
{
    Channels output(input.carrier.size(), std::vector<float>(input.frames()));
    std::size_t done = 0;
    for (std::size_t block = 0; done < input.frames(); ++block) {
        const std::size_t frames = std::min(blocks[block % blocks.size()], input.frames() - done);
        if (beforeBlock)
            beforeBlock(done);
        std::vector<const float*> carrier;
        std::vector<float*> out;
        for (std::size_t c = 0; c < output.size(); ++c) {
            carrier.push_back(input.carrier[c].data() + done);
            out.push_back(output[c].data() + done);
        }
        live.process(input.modulator.data() + done, carrier.data(), out.data(), frames);
        done += frames;
    }
    return output;
}

// What the engine alone makes of the input, limiter included, by channel.
Channels engineOutput(double sampleRate, const Shape& shape, const Input& input)
{
    const int channels = int(input.carrier.size());
    vocoder::Settings settings { shape.chunkLength, shape.chunkOverlap, shape.bandCount, sampleRate,
        channels };
    settings.lowLatency = shape.lowLatency;
    const auto interleaved
        = testsignals::vocode(settings, input.modulator, testsignals::interleave(input.carrier), 4096);
    Channels output;
    for (int c = 0; c < channels; ++c)
        output.push_back(testsignals::channel(interleaved, channels, c));
    return output;
}

// The largest difference over frames [from, to) between `output` and
// `expected` delayed by `delay` frames (silence before it).
double worstDifference(
    const Channels& output, const Channels& expected, std::size_t delay, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < output.size(); ++c)
        for (std::size_t t = from; t < std::min(to, output[c].size()); ++t) {
            const float wanted = t < delay ? 0.0f : expected[c][t - delay];
            worst = std::max(worst, double(std::abs(output[c][t] - wanted)));
        }
    return worst;
}

// The largest magnitude; infinite where there is a NaN.
float peak(const Channels& sound)
{
    float peak = 0.0f;
    for (const auto& samples : sound)
        for (float sample : samples)
            peak = std::isnan(sample) ? HUGE_VALF : std::max(peak, std::abs(sample));
    return peak;
}

std::array<double, 8> valuesOf(const vocoder::Shaping& s)
{
    return { s.sibilance, s.attackMs, s.releaseMs, s.lowestBandHz, s.highestBandHz, s.sharpness,
        s.tiltDbPerOctave, s.formantSemitones };
}

std::size_t framesIn(double seconds, double sampleRate)
{
    return static_cast<std::size_t>(std::lround(seconds * sampleRate));
}

} // namespace

class TestLiveVocoder : public QObject {
    Q_OBJECT

private slots:
    void controlsAreHeldToTheirRange_data();
    void controlsAreHeldToTheirRange();
    void shapingControlsAreHeldToTheirRange_data();
    void shapingControlsAreHeldToTheirRange();
    void everyVoiceTakesTheStreamsShaping();
    void lowLatencyIsOnAboveOneHalf_data();
    void lowLatencyIsOnAboveOneHalf();
    void anyBlockSizeGivesTheSameStream_data();
    void anyBlockSizeGivesTheSameStream();
    void latencyIsImpulseDelay_data();
    void latencyIsImpulseDelay();
    void fadeFollowsItsCurveAndLatencyTheLouderVoice_data();
    void fadeFollowsItsCurveAndLatencyTheLouderVoice();
    void levelMovesAlongRamp_data();
    void levelMovesAlongRamp();
    void badInputCountsAsSilence_data();
    void badInputCountsAsSilence();
    void loudestInputStaysFinite();
    void missingBuffers_data();
    void missingBuffers();
    void silentRightCarrierFollowsLeft_data();
    void silentRightCarrierFollowsLeft();
    void rightCarrierTakesLeftGradually();
    void processAllocatesNothing_data();
    void processAllocatesNothing();
};

void TestLiveVocoder::controlsAreHeldToTheirRange_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<float>("chunkControl");
    QTest::addColumn<float>("overlapControl");
    QTest::addColumn<float>("bandControl");
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<int>("bandCount");

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("defaults at 44.1 kHz") << 44100.0 << 0.0f << 0.5f << 16.0f << 1024 << 512 << 16;
    QTest::newRow("automatic chunk at 192 kHz") << 192000.0 << 0.0f << 0.5f << 16.0f << 4096 << 2048 << 16;
    QTest::newRow("automatic chunk at 8 kHz") << 8000.0 << 0.0f << 0.5f << 16.0f << 128 << 64 << 16;
    QTest::newRow("between offered values") << 48000.0 << 700.0f << 0.8f << 23.6f << 512 << 384 << 24;
    QTest::newRow("chunk NaN: automatic") << 48000.0 << nan << 0.5f << 16.0f << 1024 << 512 << 16;
    QTest::newRow("chunk +inf: longest") << 48000.0 << inf << 0.5f << 16.0f << 8192 << 4096 << 16;
    QTest::newRow("chunk -inf: automatic") << 48000.0 << -inf << 0.5f << 16.0f << 1024 << 512 << 16;
    QTest::newRow("chunk 1e30: longest") << 48000.0 << 1e30f << 0.5f << 16.0f << 8192 << 4096 << 16;
    QTest::newRow("chunk 1e6: longest") << 48000.0 << 1e6f << 0.5f << 16.0f << 8192 << 4096 << 16;
    QTest::newRow("chunk 80: shortest") << 48000.0 << 80.0f << 0.5f << 16.0f << 128 << 64 << 16;
    QTest::newRow("chunk 10: automatic") << 48000.0 << 10.0f << 0.5f << 16.0f << 1024 << 512 << 16;
    QTest::newRow("overlap NaN: a half") << 48000.0 << 0.0f << nan << 16.0f << 1024 << 512 << 16;
    QTest::newRow("overlap +inf: 7/8") << 48000.0 << 0.0f << inf << 16.0f << 1024 << 896 << 16;
    QTest::newRow("overlap -inf: a half") << 48000.0 << 0.0f << -inf << 16.0f << 1024 << 512 << 16;
    QTest::newRow("overlap 5: 7/8") << 48000.0 << 0.0f << 5.0f << 16.0f << 1024 << 896 << 16;
    QTest::newRow("bands NaN: 16") << 48000.0 << 0.0f << 0.5f << nan << 1024 << 512 << 16;
    QTest::newRow("bands +inf: most") << 48000.0 << 0.0f << 0.5f << inf << 1024 << 512 << 256;
    QTest::newRow("bands -inf: one") << 48000.0 << 0.0f << 0.5f << -inf << 1024 << 512 << 1;
    QTest::newRow("bands 1e30: most") << 48000.0 << 0.0f << 0.5f << 1e30f << 1024 << 512 << 256;
    QTest::newRow("bands 100 at chunk 128: half the chunk")
        << 48000.0 << 128.0f << 0.875f << 100.0f << 128 << 112 << 64;
}

// Whatever a host sends, the shape is one a voice can be made with.
void TestLiveVocoder::controlsAreHeldToTheirRange()
{
    QFETCH(double, rate);
    QFETCH(float, chunkControl);
    QFETCH(float, overlapControl);
    QFETCH(float, bandControl);
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(int, bandCount);

    const Shape shape = shapeFor({ bandControl, chunkControl, overlapControl, 0.0f }, rate);
    QCOMPARE(shape.chunkLength, chunkLength);
    QCOMPARE(shape.chunkOverlap, chunkOverlap);
    QCOMPARE(shape.bandCount, bandCount);
}

void TestLiveVocoder::shapingControlsAreHeldToTheirRange_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<float>("value");
    QTest::addColumn<double>("held");

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    QTest::newRow("sibilance 1.5") << "sibilance" << 1.5f << 1.5;
    QTest::newRow("sibilance NaN: the default") << "sibilance" << nan << 1.0;
    QTest::newRow("sibilance +inf: most") << "sibilance" << inf << 2.0;
    QTest::newRow("sibilance -1: off") << "sibilance" << -1.0f << 0.0;
    QTest::newRow("attack -inf: none") << "attack" << -inf << 0.0;
    QTest::newRow("attack 1e30: longest") << "attack" << 1e30f << 2000.0;
    QTest::newRow("release NaN: none") << "release" << nan << 0.0;
    QTest::newRow("release +inf: longest") << "release" << inf << 2000.0;
    QTest::newRow("lowest band -inf: 20 Hz") << "lowest_band" << -inf << 20.0;
    QTest::newRow("lowest band NaN: 80 Hz") << "lowest_band" << nan << 80.0;
    QTest::newRow("lowest band +inf: a semitone below the top") << "lowest_band" << inf << 24000.0 / semitone;
    QTest::newRow("highest band below the lowest: a semitone above it")
        << "highest_band" << 60.0f << 80.0 * semitone;
    QTest::newRow("highest band +inf: 24 kHz") << "highest_band" << inf << 24000.0;
    QTest::newRow("sharpness 3: most") << "sharpness" << 3.0f << 1.0;
    QTest::newRow("sharpness NaN: the plain layout") << "sharpness" << nan << 0.5;
    QTest::newRow("tilt -inf: -12") << "tilt" << -inf << -12.0;
    QTest::newRow("tilt 6") << "tilt" << 6.0f << 6.0;
    QTest::newRow("formant +inf: 12") << "formant" << inf << 12.0;
    QTest::newRow("formant NaN: none") << "formant" << nan << 0.0;
}

// Whatever a host sends, every voice can take the shaping: each value is
// held to its limits, NaN gives its default, the band edges stay apart.
void TestLiveVocoder::shapingControlsAreHeldToTheirRange()
{
    QFETCH(QString, control);
    QFETCH(float, value);
    QFETCH(double, held);

    using vocoder::Shaping;
    const std::map<QString, std::pair<float Controls::*, double Shaping::*>> fields {
        { "sibilance", { &Controls::sibilance, &Shaping::sibilance } },
        { "attack", { &Controls::attackMs, &Shaping::attackMs } },
        { "release", { &Controls::releaseMs, &Shaping::releaseMs } },
        { "lowest_band", { &Controls::lowestBandHz, &Shaping::lowestBandHz } },
        { "highest_band", { &Controls::highestBandHz, &Shaping::highestBandHz } },
        { "sharpness", { &Controls::sharpness, &Shaping::sharpness } },
        { "tilt", { &Controls::tiltDbPerOctave, &Shaping::tiltDbPerOctave } },
        { "formant", { &Controls::formantSemitones, &Shaping::formantSemitones } },
    };
    Controls controls;
    controls.*fields.at(control).first = value;
    const Shaping shaping = shapingFor(controls);
    const char* error = vocoder::shapingError(shaping);
    QVERIFY2(!error, error);
    const double got = shaping.*fields.at(control).second;
    QVERIFY2(std::abs(got - held) <= 1e-9 * std::max(1.0, std::abs(held)),
        qPrintable(QString("%1 held to %2, not %3").arg(control).arg(got).arg(held)));
}

// A voice built for a chunk change was given the shaping in force when it
// was asked for; the stream hands it the one in force when it comes in, and
// any change while it fades in, so that none is lost with the old voice.
void TestLiveVocoder::everyVoiceTakesTheStreamsShaping()
{
    constexpr double kRate = 48000.0;
    const Input input = voiceOverChords(kRate, 0.5, 1);
    auto live = stream(kRate, 1, { 1024, 512, 16 });
    vocoder::Shaping deep;
    deep.formantSemitones = -7.0;
    deep.releaseMs = 20.0;
    vocoder::Shaping bright;
    bright.tiltDbPerOctave = 4.0;
    bright.attackMs = 150.0;
    live->setShaping(deep);
    QCOMPARE(valuesOf(live->shaping()), valuesOf(deep));

    const vocoder::Shaping askedWith;
    live->begin(std::make_unique<Voice>(Shape { 256, 128, 16 }, kRate, 1, askedWith));
    run(*live, input, { 512 });
    QVERIFY(live->hasRetired());
    QCOMPARE(live->shape().chunkLength, 256);
    QCOMPARE(valuesOf(live->shaping()), valuesOf(deep));

    live->takeRetired();
    live->begin(std::make_unique<Voice>(Shape { 2048, 1024, 16 }, kRate, 1, deep));
    run(*live, input, { 512 }, [&](std::size_t at) {
        if (at == 1024)
            live->setShaping(bright);
    });
    QCOMPARE(live->shape().chunkLength, 2048);
    QVERIFY(live->hasRetired());
    QCOMPARE(valuesOf(live->shaping()), valuesOf(bright));
}

void TestLiveVocoder::lowLatencyIsOnAboveOneHalf_data()
{
    QTest::addColumn<float>("control");
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<int>("automaticChunk");

    QTest::newRow("0: off") << 0.0f << false << 1024;
    QTest::newRow("0.5: off") << 0.5f << false << 1024;
    QTest::newRow("1: on") << 1.0f << true << 512;
    QTest::newRow("+inf: on") << std::numeric_limits<float>::infinity() << true << 512;
    QTest::newRow("NaN: the default, on") << std::numeric_limits<float>::quiet_NaN() << true << 512;
    QTest::newRow("the default: on") << Controls().lowLatency << true << 512;
}

// The automatic chunk length is half as long at low latency.
void TestLiveVocoder::lowLatencyIsOnAboveOneHalf()
{
    QFETCH(float, control);
    QFETCH(bool, lowLatency);
    QFETCH(int, automaticChunk);

    const Shape shape = shapeFor({ 16.0f, 0.0f, 0.5f, control }, 48000.0);
    QCOMPARE(shape.lowLatency, lowLatency);
    QCOMPARE(shape.chunkLength, automaticChunk);
    QCOMPARE(shapeFor({ 16.0f, 2048.0f, 0.5f, control }, 48000.0).chunkLength, 2048);
}

void TestLiveVocoder::anyBlockSizeGivesTheSameStream_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<float>("overlap");
    QTest::addColumn<bool>("changing");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("lowLatency");

    QTest::newRow("44.1 kHz, mono, defaults") << 44100.0 << 1 << 1024 << 0.5f << false << false << false;
    QTest::newRow("48 kHz, stereo, 2048, 7/8") << 48000.0 << 2 << 2048 << 0.875f << false << false << false;
    QTest::newRow("48 kHz, stereo, fading to 256 with the level moving")
        << 48000.0 << 2 << 1024 << 0.5f << true << false << false;
    QTest::newRow("22.05 kHz, stereo, output in the input buffers")
        << 22050.0 << 2 << 512 << 0.75f << true << true << false;
    QTest::newRow("44.1 kHz, stereo, low latency, fading to 256")
        << 44100.0 << 2 << 1024 << 0.5f << true << false << true;
}

// Blocks of 1, 64, 333 and 4096 frames (longer than a slice) give the same
// stream, sample for sample, the limiter at work, through a fade and a level
// ramp where they are asked for before the first block.
void TestLiveVocoder::anyBlockSizeGivesTheSameStream()
{
    QFETCH(double, rate);
    QFETCH(int, channels);
    QFETCH(int, chunkLength);
    QFETCH(float, overlap);
    QFETCH(bool, changing);
    QFETCH(bool, inPlace);
    QFETCH(bool, lowLatency);

    const Input input = voiceOverChords(rate, 0.5, channels, 8.0f);
    const Shape shape { chunkLength, int(overlap * float(chunkLength)), 24, lowLatency };
    const auto streamIn = [&](std::size_t block) {
        auto live = stream(rate, channels, shape);
        if (changing) {
            live->begin(std::make_unique<Voice>(Shape { 256, 128, 16 }, rate, channels));
            live->setLevel(-6.0f);
        }
        if (!inPlace)
            return run(*live, input, { block });
        Input inPlaceInput = input;
        Channels& buffers = inPlaceInput.carrier;
        for (std::size_t done = 0; done < input.frames(); done += block) {
            const std::size_t frames = std::min(block, input.frames() - done);
            std::vector<float*> at;
            for (auto& samples : buffers)
                at.push_back(samples.data() + done);
            live->process(input.modulator.data() + done, at.data(), at.data(), frames);
        }
        return buffers;
    };
    const Channels byFrame = streamIn(1);
    QVERIFY(peak(byFrame) > 0.9f);
    for (std::size_t block : { 64, 333, 4096 })
        QVERIFY2(streamIn(block) == byFrame, qPrintable(QString("blocks of %1").arg(block)));
}

void TestLiveVocoder::latencyIsImpulseDelay_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<float>("overlap");
    QTest::addColumn<bool>("lowLatency");

    QTest::newRow("22.05 kHz, stereo, 512") << 22050.0 << 2 << 512 << 0.5f << false;
    QTest::newRow("48 kHz, mono, 128, 7/8") << 48000.0 << 1 << 128 << 0.875f << false;
    QTest::newRow("96 kHz, stereo, 8192, 3/4") << 96000.0 << 2 << 8192 << 0.75f << false;
    QTest::newRow("44.1 kHz, stereo, 1024, low latency") << 44100.0 << 2 << 1024 << 0.5f << true;
    QTest::newRow("48 kHz, mono, 1024, low latency") << 48000.0 << 1 << 1024 << 0.5f << true;
    QTest::newRow("96 kHz, mono, 8192, low latency") << 96000.0 << 1 << 8192 << 0.875f << true;
}

// Modulator and carrier alike give gains of one: the impulse comes out as it
// went in, exactly latency() frames later.
void TestLiveVocoder::latencyIsImpulseDelay()
{
    QFETCH(double, rate);
    QFETCH(int, channels);
    QFETCH(int, chunkLength);
    QFETCH(float, overlap);
    QFETCH(bool, lowLatency);

    const std::size_t frames = framesIn(0.5, rate);
    const std::size_t impulseAt = frames / 3 + 17;
    std::vector<float> sound(frames, 0.0f);
    sound[impulseAt] = 0.5f;
    auto live = stream(rate, channels, { chunkLength, int(overlap * float(chunkLength)), 16, lowLatency });
    const Channels output = run(*live, sameSoundEverywhere(sound, channels), { 64 });

    std::vector<float> expected(frames, 0.0f);
    expected[impulseAt + live->latency()] = 0.5f;
    if (lowLatency)
        QVERIFY(live->latency() <= framesIn(0.010, rate));
    else
        QVERIFY(live->latency() >= std::size_t(chunkLength));
    QVERIFY(worstDifference(output, Channels(channels, expected), 0, 0, frames) <= kRounding);
}

void TestLiveVocoder::fadeFollowsItsCurveAndLatencyTheLouderVoice_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunkBefore");
    QTest::addColumn<int>("chunkAfter");

    QTest::newRow("44.1 kHz, mono, 1024 to 4096") << 44100.0 << 1 << 1024 << 4096;
    QTest::newRow("48 kHz, stereo, 2048 to 256") << 48000.0 << 2 << 2048 << 256;
}

// A train of impulses, modulator and carriers alike, comes out of each voice
// as it went in, delayed by its own latency, so the two voices' copies of
// each impulse show their weights in the mix. Frame by frame the new voice's
// weight follows the raised-cosine curve over kFadeSeconds, starting once
// the new voice has run for two chunks, less a frame (and the limiter's
// look-ahead later in the output); and latency() always tells the delay of
// the louder copy.
void TestLiveVocoder::fadeFollowsItsCurveAndLatencyTheLouderVoice()
{
    QFETCH(double, rate);
    QFETCH(int, channels);
    QFETCH(int, chunkBefore);
    QFETCH(int, chunkAfter);

    // A prime spacing: no two impulses are the voices' latencies apart.
    constexpr std::size_t kSpacing = 101;
    constexpr float kImpulse = 0.5f;
    const std::size_t frames = framesIn(0.6, rate);
    std::vector<float> sound(frames, 0.0f);
    for (std::size_t t = 0; t < frames; t += kSpacing)
        sound[t] = kImpulse;

    const std::size_t beginAt = framesIn(0.1, rate) + 3;
    auto live = stream(rate, channels, { chunkBefore, chunkBefore / 2, 16 });
    const std::size_t latencyBefore = live->latency();
    std::vector<std::size_t> latencies;
    const Channels output = run(*live, sameSoundEverywhere(sound, channels), { 1 }, [&](std::size_t at) {
        if (at == beginAt)
            live->begin(std::make_unique<Voice>(Shape { chunkAfter, chunkAfter / 2, 16 }, rate, channels));
        if (at > 0)
            latencies.push_back(live->latency());
    });
    latencies.push_back(live->latency());
    const std::size_t latencyAfter = live->latency();
    QCOMPARE(std::ptrdiff_t(latencyAfter) - std::ptrdiff_t(latencyBefore),
        std::ptrdiff_t(chunkAfter - chunkBefore));

    // The mix is limited, and so delayed by the limiter's look-ahead, after
    // the weights are applied.
    const std::size_t lookahead = latencyBefore - (std::size_t(chunkBefore) - 1);
    const std::size_t fadeFrames = framesIn(LiveVocoder::kFadeSeconds, rate);
    const std::size_t fadeStart = beginAt + 2 * std::size_t(chunkAfter) - 1 + lookahead;
    const auto newWeight = [&](std::size_t t) {
        if (t < fadeStart)
            return 0.0;
        const double share = double(t - fadeStart) / double(fadeFrames);
        return share >= 1.0 ? 1.0 : std::pow(std::sin(std::numbers::pi / 2 * share), 2);
    };
    const auto isImpulse
        = [&](std::size_t t, std::size_t delay) { return t >= delay && (t - delay) % kSpacing == 0; };
    int copiesInFade = 0;
    for (const auto& samples : output)
        for (std::size_t t = 0; t < frames; ++t) {
            const bool fromOld = isImpulse(t, latencyBefore);
            const bool fromNew = t >= beginAt + latencyAfter && isImpulse(t, latencyAfter);
            const double expected
                = kImpulse * ((fromOld ? 1.0 - newWeight(t) : 0.0) + (fromNew ? newWeight(t) : 0.0));
            QVERIFY2(std::abs(samples[t] - expected) <= 1e-5,
                qPrintable(QString("frame %1: %2 where %3 was due").arg(t).arg(samples[t]).arg(expected)));
            const double weight = newWeight(t);
            if ((fromOld || fromNew) && weight > 0.0 && weight < 1.0)
                ++copiesInFade;
            if ((fromOld || fromNew) && std::abs(weight - 0.5) > 0.01)
                QCOMPARE(latencies[t], weight > 0.5 ? latencyAfter : latencyBefore);
        }
    QVERIFY(copiesInFade >= int(fadeFrames / kSpacing));
}

void TestLiveVocoder::levelMovesAlongRamp_data()
{
    QTest::addColumn<float>("control");
    QTest::addColumn<float>("decibels");

    QTest::newRow("-12 dB") << -12.0f << -12.0f;
    QTest::newRow("+12 dB") << 12.0f << 12.0f;
    QTest::newRow("+inf: the loudest") << std::numeric_limits<float>::infinity() << kLoudestLevel;
    QTest::newRow("-inf: the quietest") << -std::numeric_limits<float>::infinity() << kQuietestLevel;
    QTest::newRow("1e30: the loudest") << 1e30f << kLoudestLevel;
    QTest::newRow("NaN: unchanged") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
}

// A steady sound, modulator and carrier alike, comes out at the level. The
// level moves from 0 dB to the new one monotonically over kLevelRampSeconds,
// no frame more than a little beyond an even share of the way.
void TestLiveVocoder::levelMovesAlongRamp()
{
    QFETCH(float, control);
    QFETCH(float, decibels);

    constexpr double kRate = 44100.0;
    constexpr float kSteady = 0.03f;
    const std::size_t frames = framesIn(0.4, kRate);
    const std::size_t changeAt = framesIn(0.2, kRate) + 5;
    auto live = stream(kRate, 2, { 1024, 512, 16 });
    const Channels output = run(*live, sameSoundEverywhere(std::vector<float>(frames, kSteady), 2),
        { 64, 1, 100 }, [&](std::size_t at) {
            if (at >= changeAt)
                live->setLevel(control);
        });

    const double target = std::pow(10.0, decibels / 20.0);
    const double rampFrames = LiveVocoder::kLevelRampSeconds * kRate;
    const double largestStep = 1.5 * std::abs(target - 1.0) / rampFrames + 1e-5;
    for (const auto& samples : output) {
        std::size_t between = 0;
        double previous = 1.0;
        for (std::size_t t = live->latency() + 1; t < frames; ++t) {
            const double level = samples[t] / kSteady;
            if (t < changeAt)
                QVERIFY(std::abs(level - 1.0) <= 1e-5);
            QVERIFY2(std::abs(level - previous) <= largestStep,
                qPrintable(QString("frame %1: from %2 to %3").arg(t).arg(previous).arg(level)));
            QVERIFY((level - previous) * std::copysign(1.0, target - 1.0) >= -1e-5);
            const double margin = 0.01 * std::abs(target - 1.0);
            if (std::abs(level - 1.0) > margin && std::abs(level - target) > margin)
                ++between;
            previous = level;
        }
        QVERIFY(std::abs(previous - target) <= 1e-5 * target);
        if (target != 1.0)
            QVERIFY2(double(between) >= 0.9 * rampFrames && double(between) <= 1.05 * rampFrames,
                qPrintable(QString("%1 frames on the way").arg(between)));
    }
}

void TestLiveVocoder::badInputCountsAsSilence_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("where"); // -1: the modulator, else that carrier channel
    QTest::addColumn<float>("value");

    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float value;
    } values[] = { { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "+inf", inf }, { "-inf", -inf },
        { "1e30", 1e30f }, { "-2e10", -2e10f } };
    for (const auto& bad : values) {
        QTest::addRow("modulator, %s", bad.name) << 1 << -1 << bad.value;
        QTest::addRow("carrier, %s", bad.name) << 1 << 0 << bad.value;
        QTest::addRow("stereo, modulator, %s", bad.name) << 2 << -1 << bad.value;
        QTest::addRow("left carrier, %s", bad.name) << 2 << 0 << bad.value;
        QTest::addRow("right carrier, %s", bad.name) << 2 << 1 << bad.value;
    }
}

// A block of bad samples in one input: every output sample is finite and
// below full scale, and the stream is the one where that block was silence.
// A chunk after the block the output is back to the undisturbed stream's.
void TestLiveVocoder::badInputCountsAsSilence()
{
    QFETCH(int, channels);
    QFETCH(int, where);
    QFETCH(float, value);

    constexpr double kRate = 48000.0;
    constexpr std::size_t kBadFrom = 17001; // in the second syllable
    constexpr std::size_t kBadFrames = 300;
    const Shape shape { 2048, 1024, 16 };
    const Input undisturbed = voiceOverChords(kRate, 0.6, channels);
    Input bad = undisturbed;
    Input silenced = undisturbed;
    std::vector<float>& badSamples = where < 0 ? bad.modulator : bad.carrier[where];
    std::vector<float>& silentSamples = where < 0 ? silenced.modulator : silenced.carrier[where];
    std::fill_n(badSamples.begin() + kBadFrom, kBadFrames, value);
    std::fill_n(silentSamples.begin() + kBadFrom, kBadFrames, 0.0f);

    auto live = stream(kRate, channels, shape);
    const Channels output = run(*live, bad, { 256 });
    const std::size_t latency = live->latency();
    QVERIFY(peak(output) <= vocoder::kOutputCeiling);
    QVERIFY(output == run(*stream(kRate, channels, shape), silenced, { 256 }));
    const Channels expected = engineOutput(kRate, shape, undisturbed);
    const std::size_t backFrom = kBadFrom + kBadFrames + std::size_t(shape.chunkLength) + latency;
    QVERIFY(worstDifference(output, expected, latency, backFrom, bad.frames()) <= kRounding);
    QVERIFY(worstDifference(output, expected, latency, latency, backFrom) > 0.01);
}

// The loudest input taken as sound, in every input at once, at the longest
// chunk and the loudest level, still gives finite output below full scale.
void TestLiveVocoder::loudestInputStaysFinite()
{
    constexpr double kRate = 44100.0;
    Input input = voiceOverChords(kRate, 0.5, 2);
    const auto toLoudest = [](std::vector<float>& samples) {
        const float peak = std::abs(*std::max_element(
            samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
        for (float& sample : samples)
            sample *= kLoudestInput / peak;
    };
    toLoudest(input.modulator);
    for (auto& samples : input.carrier)
        toLoudest(samples);
    auto live = stream(kRate, 2, { kLongestChunk, kLongestChunk / 8 * 7, kMostBands });
    live->setLevel(kLoudestLevel);
    const Channels output = run(*live, input, { 512 });
    QVERIFY(peak(output) <= vocoder::kOutputCeiling);
}

void TestLiveVocoder::missingBuffers_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("missing");

    QTest::newRow("modulator") << 1 << "modulator";
    QTest::newRow("mono carrier") << 1 << "carrier";
    QTest::newRow("stereo carrier") << 2 << "carrier";
    QTest::newRow("right carrier channel") << 2 << "right carrier";
    QTest::newRow("mono output") << 1 << "output";
    QTest::newRow("stereo output") << 2 << "output";
    QTest::newRow("left output channel") << 2 << "left output";
}

// For a stretch of blocks the host gives no buffer for one input or output
// (or one of its channels): a missing input is silence, a missing output is
// left alone, and the stream goes on as if the input had been silence and
// the output had been taken.
void TestLiveVocoder::missingBuffers()
{
    QFETCH(int, channels);
    QFETCH(QString, missing);

    constexpr double kRate = 44100.0;
    constexpr std::size_t kBlock = 100;
    constexpr std::size_t kMissingFrom = 8000;
    constexpr std::size_t kMissingTo = 12000;
    const Input input = voiceOverChords(kRate, 0.5, channels);
    Input silenced = input;
    for (std::size_t t = kMissingFrom; t < kMissingTo; ++t) {
        if (missing == "modulator")
            silenced.modulator[t] = 0.0f;
        if (missing == "carrier" || missing == "right carrier")
            for (int c = missing == "carrier" ? 0 : 1; c < channels; ++c)
                silenced.carrier[c][t] = 0.0f;
    }
    const Channels expected = run(*stream(kRate, channels, { 1024, 512, 16 }), silenced, { kBlock });

    auto live = stream(kRate, channels, { 1024, 512, 16 });
    constexpr float kUntouched = 7.0f;
    Channels output(channels, std::vector<float>(input.frames(), kUntouched));
    for (std::size_t at = 0; at < input.frames(); at += kBlock) {
        const bool gone = at >= kMissingFrom && at < kMissingTo;
        std::vector<const float*> carrier;
        std::vector<float*> out;
        for (int c = 0; c < channels; ++c) {
            carrier.push_back(
                gone && missing == "right carrier" && c == 1 ? nullptr : input.carrier[c].data() + at);
            out.push_back(gone && missing == "left output" && c == 0 ? nullptr : output[c].data() + at);
        }
        live->process(gone && missing == "modulator" ? nullptr : input.modulator.data() + at,
            gone && missing == "carrier" ? nullptr : carrier.data(),
            gone && missing == "output" ? nullptr : out.data(), std::min(kBlock, input.frames() - at));
    }

    for (int c = 0; c < channels; ++c)
        for (std::size_t t = 0; t < input.frames(); ++t) {
            const bool skipped = t >= kMissingFrom && t < kMissingTo
                && (missing == "output" || (missing == "left output" && c == 0));
            QCOMPARE(output[c][t], skipped ? kUntouched : expected[c][t]);
        }
}

void TestLiveVocoder::silentRightCarrierFollowsLeft_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("rightGiven");

    QTest::newRow("44.1 kHz, right carrier silent, then sound") << 44100.0 << true;
    QTest::newRow("48 kHz, no right carrier") << 48000.0 << false;
}

// A stereo stream fed a mono carrier on the left: until the right carrier
// has been silent for kRightSilenceSeconds the output is what the engine
// makes of the two; after a fade and a chunk, each output channel is what the
// mono stream gives. Once the right carrier has sound, a fade and a chunk
// later the output is the engine's of the two again.
void TestLiveVocoder::silentRightCarrierFollowsLeft()
{
    QFETCH(double, rate);
    QFETCH(bool, rightGiven);

    const Shape shape { 1024, 512, 16 };
    Input input = voiceOverChords(rate, 1.0, 2);
    const std::size_t soundAt = framesIn(0.6, rate);
    std::fill(input.carrier[1].begin(),
        input.carrier[1].begin() + long(rightGiven ? soundAt : input.frames()), 0.0f);
    const Channels twoCarriers = engineOutput(rate, shape, input);
    const Channels mono = engineOutput(rate, shape, { input.modulator, Channels { input.carrier[0] } });

    auto live = stream(rate, 2, shape);
    Channels output(2, std::vector<float>(input.frames()));
    for (std::size_t at = 0; at < input.frames(); at += 64) {
        const float* carrier[]
            = { input.carrier[0].data() + at, rightGiven ? input.carrier[1].data() + at : nullptr };
        float* out[] = { output[0].data() + at, output[1].data() + at };
        live->process(
            input.modulator.data() + at, carrier, out, std::min<std::size_t>(64, input.frames() - at));
    }

    const std::size_t latency = live->latency();
    const std::size_t settle
        = framesIn(LiveVocoder::kFadeSeconds, rate) + std::size_t(shape.chunkLength) + latency;
    const std::size_t following = framesIn(LiveVocoder::kRightSilenceSeconds, rate);
    QVERIFY(worstDifference(output, twoCarriers, latency, 0, following) <= kRounding);
    QVERIFY(worstDifference(output, twoCarriers, latency, following, following + settle) > 0.01);
    const std::size_t followedUntil = rightGiven ? soundAt + latency - shape.chunkLength : input.frames();
    QVERIFY(worstDifference(output, { mono[0], mono[0] }, latency, following + settle, followedUntil)
        <= kRounding);
    if (rightGiven)
        QVERIFY(worstDifference(output, twoCarriers, latency, soundAt + settle, input.frames()) <= kRounding);
}

// A voice over a chord on the left, no right carrier: window by window, the
// right output's level against the left's rises from none to the same over
// about kFadeSeconds, without a step.
void TestLiveVocoder::rightCarrierTakesLeftGradually()
{
    constexpr double kRate = 48000.0;
    constexpr std::size_t kWindow = 256;
    const Input input = voiceOverChords(kRate, 0.3, 1);
    auto live = stream(kRate, 2, { 1024, 512, 16 });
    Channels output(2, std::vector<float>(input.frames()));
    for (std::size_t at = 0; at + kWindow <= input.frames(); at += kWindow) {
        const float* carrier[] = { input.carrier[0].data() + at, nullptr };
        float* out[] = { output[0].data() + at, output[1].data() + at };
        live->process(input.modulator.data() + at, carrier, out, kWindow);
    }

    const auto share = [&](std::size_t window) {
        const auto from = long(window * kWindow);
        const auto to = from + long(kWindow);
        const std::vector<float> left(output[0].begin() + from, output[0].begin() + to);
        const std::vector<float> right(output[1].begin() + from, output[1].begin() + to);
        return testsignals::rms(left) > 0.0 ? testsignals::rms(right) / testsignals::rms(left) : 0.0;
    };
    const std::size_t windows = input.frames() / kWindow;
    std::size_t rising = 0;
    for (std::size_t w = 1; w < windows; ++w) {
        QVERIFY2(std::abs(share(w) - share(w - 1)) <= 0.35,
            qPrintable(
                QString("from %1 to %2 at frame %3").arg(share(w - 1)).arg(share(w)).arg(w * kWindow)));
        if (share(w) > 0.02 && share(w) < 0.98)
            ++rising;
    }
    QVERIFY(std::abs(share(windows - 1) - 1.0) <= kRounding);
    QVERIFY2(double(rising * kWindow) >= 0.7 * LiveVocoder::kFadeSeconds * kRate,
        qPrintable(QString("rose within %1 frames").arg(rising * kWindow)));
}

void TestLiveVocoder::processAllocatesNothing_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("mono") << 1;
    QTest::newRow("stereo") << 2;
}

// Blocks of 1 to 8192 frames, bad input, missing buffers, level changes and
// new voices fading in: no allocation or free while process(), begin(),
// setLevel() or takeRetired() run. Voices are made and destroyed outside, as
// a worker thread does.
void TestLiveVocoder::processAllocatesNothing()
{
    QFETCH(int, channels);

    constexpr double kRate = 48000.0;
    Input input = voiceOverChords(kRate, 4.0, channels, 3.0f);
    std::fill_n(input.modulator.begin() + 20000, 5000, std::numeric_limits<float>::quiet_NaN());
    const Shape shapes[]
        = { { 8192, 7168, 256 }, { 128, 64, 1 }, { 1024, 768, 48 }, { 1024, 512, 16, true } };
    const float levels[] = { 24.0f, -60.0f, 0.0f, 12.0f };
    Controls extremes;
    extremes.sibilance = 2.0f;
    extremes.attackMs = 2000.0f;
    extremes.releaseMs = 2000.0f;
    extremes.lowestBandHz = 24000.0f;
    extremes.sharpness = 1.0f;
    extremes.tiltDbPerOctave = 12.0f;
    extremes.formantSemitones = -12.0f;
    const vocoder::Shaping shapings[]
        = { shapingFor(extremes), {}, shapingFor({ .formantSemitones = 12.0f }) };
    const std::size_t blocks[] = { 1, 37, 512, 4096, 8192, 64, 3, 1000 };

    auto live = stream(kRate, channels, { 1024, 512, 16 });
    Channels output(channels, std::vector<float>(8192));
    std::vector<float*> out;
    for (auto& samples : output)
        out.push_back(samples.data());
    std::size_t block = 0;
    const std::uint64_t before = allocations::counted();
    for (std::size_t at = 0; at < input.frames(); ++block) {
        const std::size_t frames = std::min(blocks[block % std::size(blocks)], input.frames() - at);
        auto next = std::make_unique<Voice>(shapes[block % std::size(shapes)], kRate, channels);
        std::vector<const float*> carrier;
        for (const auto& samples : input.carrier)
            carrier.push_back(block % 5 == 4 ? nullptr : samples.data() + at);
        std::unique_ptr<Voice> retired;
        {
            const allocations::RealTimeScope realTime;
            live->setLevel(levels[block % std::size(levels)]);
            live->setShaping(shapings[block % std::size(shapings)]);
            if (!live->busy())
                live->begin(std::move(next));
            live->process(
                input.modulator.data() + at, carrier.data(), block % 7 == 6 ? nullptr : out.data(), frames);
            retired = live->takeRetired();
        }
        at += frames;
    }
    QCOMPARE(allocations::counted() - before, std::uint64_t(0));
}

QTEST_GUILESS_MAIN(TestLiveVocoder)
#include "test_livevocoder.moc"
