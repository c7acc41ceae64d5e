#include "engine/internal/bandlayout.h"
#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"
#include "tests/engine/testsignals.h"

#include <QtTest>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

using namespace testsignals;

namespace {

constexpr double kRate = 44100.0;

vocoder::Settings settingsFor(
    int chunkLength, int chunkOverlap, int bandCount, int channels = 1, bool lowLatency = false)
{
    vocoder::Settings settings { chunkLength, chunkOverlap, bandCount, kRate, channels };
    settings.lowLatency = lowLatency;
    return settings;
}

double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, double(std::abs(a[i] - b[i])));
    return worst;
}

// Sines at the even bins from firstBin to endBin, each of the amplitude
// `level` gives it; bin-centred, so that each falls into one bin and its two
// neighbours only.
std::vector<float> sineComb(
    int chunkLength, int firstBin, int endBin, const std::function<float(int)>& level, std::size_t frames)
{
    std::vector<float> comb(frames, 0.0f);
    for (int k = firstBin + firstBin % 2; k < endBin; k += 2) {
        const double step = 2.0 * std::numbers::pi * k / chunkLength;
        const double phase = 0.7 * k * k;
        for (std::size_t i = 0; i < frames; ++i)
            comb[i] += level(k) * float(std::sin(step * double(i) + phase));
    }
    return comb;
}

// The amplitude of the bin-centred sine at bin k, over a stretch of whole chunks.
double sineAmplitude(
    const std::vector<float>& signal, int chunkLength, int k, std::size_t from, std::size_t count)
{
    double inPhase = 0.0;
    double quadrature = 0.0;
    const double step = 2.0 * std::numbers::pi * k / chunkLength;
    for (std::size_t i = from; i < from + count; ++i) {
        inPhase += signal[i] * std::cos(step * double(i));
        quadrature += signal[i] * std::sin(step * double(i));
    }
    return 2.0 * std::hypot(inPhase, quadrature) / double(count);
}

} // namespace

class TestVocoderEngine : public QObject {
    Q_OBJECT

private slots:
    void unitGainsGiveCarrierBack_data();
    void unitGainsGiveCarrierBack();
    void blockSizeDoesNotChangeOutput_data();
    void blockSizeDoesNotChangeOutput();
    void outputLagsByOutputLag_data();
    void outputLagsByOutputLag();
    void sineFillsItsBand_data();
    void sineFillsItsBand();
    void gainsTurnSmoothlyBetweenBands_data();
    void gainsTurnSmoothlyBetweenBands();
    void levelFollowsModulator_data();
    void levelFollowsModulator();
    void silenceInGivesSilenceOut_data();
    void silenceInGivesSilenceOut();
    void speechEnvelopeIsImposedOnCarrier();
    void bandsCoverSpectrumOnLogScale_data();
    void bandsCoverSpectrumOnLogScale();
    void invalidSettingsAreRefused_data();
    void invalidSettingsAreRefused();
    void loudOutputIsLimitedInPlace_data();
    void loudOutputIsLimitedInPlace();
    void quietOutputIsNotLimited();
    void limiterGainMovesSmoothly();
};

// With the modulator equal to the carrier every band gain is exactly one, so
// this checks the windows, their normalisation and the stream edges.
void TestVocoderEngine::unitGainsGiveCarrierBack_data()
{
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("lowLatency");

    QTest::newRow("512, no overlap") << 512 << 0 << 1 << false;
    QTest::newRow("512, quarter") << 512 << 128 << 1 << false;
    QTest::newRow("512, half") << 512 << 256 << 1 << false;
    QTest::newRow("512, three quarters") << 512 << 384 << 1 << false;
    QTest::newRow("512, hop not dividing the chunk") << 512 << 300 << 1 << false;
    QTest::newRow("1024, all but one") << 1024 << 1023 << 1 << false;
    QTest::newRow("2, no overlap") << 2 << 0 << 1 << false;
    QTest::newRow("2, overlap 1") << 2 << 1 << 1 << false;
    QTest::newRow("16384, quarter") << 16384 << 4096 << 1 << false;
    QTest::newRow("65536, half") << 65536 << 32768 << 1 << false;
    QTest::newRow("1024, half, stereo") << 1024 << 512 << 2 << false;
    QTest::newRow("low latency, 1024") << 1024 << 512 << 1 << true;
    QTest::newRow("low latency, 1024, stereo") << 1024 << 0 << 2 << true;
    QTest::newRow("low latency, 128: hop of half the chunk") << 128 << 64 << 1 << true;
    QTest::newRow("low latency, 2") << 2 << 0 << 1 << true;
    QTest::newRow("low latency, 65536") << 65536 << 32768 << 1 << true;
}

void TestVocoderEngine::unitGainsGiveCarrierBack()
{
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(int, channels);
    QFETCH(bool, lowLatency);

    const std::size_t frames = 3 * std::size_t(chunkLength) + 20011;
    const auto signal = whiteNoise(frames, 0.5f, 7);
    const auto carrier = interleave(std::vector<std::vector<float>>(channels, signal));
    const int bandCount = std::min(16, chunkLength / 2);

    const auto out = vocode(
        settingsFor(chunkLength, chunkOverlap, bandCount, channels, lowLatency), signal, carrier, 4096);

    QCOMPARE(out.size(), carrier.size());
    QVERIFY2(
        maxAbsDifference(out, carrier) < 1e-5, qPrintable(QString::number(maxAbsDifference(out, carrier))));
}

void TestVocoderEngine::blockSizeDoesNotChangeOutput_data()
{
    QTest::addColumn<int>("blockFrames");
    QTest::addColumn<int>("carrierChannels");
    QTest::addColumn<bool>("lowLatency");

    // A mono carrier is read where it lies whenever a frame fits in one call's
    // input, several channels are taken apart first: both ways must agree
    // with a single call, however the calls cut the frames. The engine's
    // stream buffers hold four chunks or 16384 frames, whichever is more, and
    // twice the limiter's look-ahead (16826 frames here).
    const int buffer = std::max(4 * 1024, 16384) + 2 * int(vocoder::PeakLimiter(kRate).lookahead());
    for (int channels : { 1, 2 }) {
        const QByteArray carrier = channels == 1 ? "mono" : "stereo";
        QTest::newRow(carrier + ", one frame at a time") << 1 << channels << false;
        QTest::newRow(carrier + ", 7 frames") << 7 << channels << false;
        QTest::newRow(carrier + ", just under a chunk") << 1000 << channels << false;
        QTest::newRow(carrier + ", a chunk and a half") << 1536 << channels << false;
        QTest::newRow(carrier + ", just under the buffer") << buffer - 1 << channels << false;
        QTest::newRow(carrier + ", several buffers at once") << 100000 << channels << false;
        QTest::newRow(carrier + ", low latency, one frame at a time") << 1 << channels << true;
        QTest::newRow(carrier + ", low latency, 64 frames") << 64 << channels << true;
        QTest::newRow(carrier + ", low latency, just under the buffer") << buffer - 1 << channels << true;
    }
}

void TestVocoderEngine::blockSizeDoesNotChangeOutput()
{
    QFETCH(int, blockFrames);
    QFETCH(int, carrierChannels);
    QFETCH(bool, lowLatency);

    const std::size_t frames = 70000;
    const auto modulator = speechLike(kRate, frames);
    const auto chord = sawChord({ 110, 165 }, kRate, frames, 0.3f);
    const auto carrier = carrierChannels == 1 ? chord : interleave({ chord, whiteNoise(frames, 0.3f, 3) });
    const auto settings = settingsFor(1024, 700, 24, carrierChannels, lowLatency);

    const auto whole = vocode(settings, modulator, carrier, frames);
    const auto blocked = vocode(settings, modulator, carrier, blockFrames);

    QCOMPARE(blocked.size(), whole.size());
    QVERIFY(blocked == whole);
}

void TestVocoderEngine::outputLagsByOutputLag_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<int>("lag");

    QTest::newRow("44.1 kHz, 1024, half") << 44100.0 << 1024 << 512 << false << 1023;
    QTest::newRow("48 kHz, 8192, 7/8") << 48000.0 << 8192 << 7168 << false << 8191;
    QTest::newRow("44.1 kHz, 1024, low latency") << 44100.0 << 1024 << 512 << true << 395;
    QTest::newRow("48 kHz, 512, low latency") << 48000.0 << 512 << 256 << true << 431;
    QTest::newRow("96 kHz, 2048, low latency") << 96000.0 << 2048 << 1024 << true << 863;
    QTest::newRow("44.1 kHz, 256, low latency: hop of half the chunk") << 44100.0 << 256 << 0 << true << 255;
    QTest::newRow("48 kHz, 128, low latency: hop of half the chunk") << 48000.0 << 128 << 0 << true << 127;
}

// Fed a frame at a time, the engine never holds back more than outputLag()
// frames of output, and at some point holds back exactly that many: the lag
// a live stream must allow for is the least that is safe.
void TestVocoderEngine::outputLagsByOutputLag()
{
    QFETCH(double, rate);
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(bool, lowLatency);
    QFETCH(int, lag);

    vocoder::Settings settings { chunkLength, chunkOverlap, 16, rate, 1, false };
    settings.lowLatency = lowLatency;
    QCOMPARE(vocoder::outputLag(settings), std::size_t(lag));
    vocoder::Engine engine(settings);
    const auto noise = whiteNoise(4 * std::size_t(chunkLength) + 4096, 0.5f, 11);
    std::size_t out = 0;
    std::size_t mostBehind = 0;
    for (std::size_t in = 0; in < noise.size(); ++in) {
        out += engine.process(&noise[in], &noise[in], 1).size();
        mostBehind = std::max(mostBehind, in + 1 - out);
    }
    QCOMPARE(mostBehind, std::size_t(lag));
}

void TestVocoderEngine::sineFillsItsBand_data()
{
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<int>("bandCount");

    QTest::newRow("512 / 256 / 8") << 512 << 256 << 8;
    QTest::newRow("1024 / 512 / 16") << 1024 << 512 << 16;
    QTest::newRow("1024 / 0 / 16") << 1024 << 0 << 16;
    QTest::newRow("2048 / 1536 / 32") << 2048 << 1536 << 32;
}

// Gains are smoothed across band edges, so a sine's band lends some of its
// gain to the neighbouring bands, and no further.
void TestVocoderEngine::sineFillsItsBand()
{
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(int, bandCount);

    const auto bands = vocoder::bandLayout(chunkLength, bandCount, kRate);
    const int b = bandCount * 2 / 3;
    const double binHz = kRate / chunkLength;
    const double lowHz = bands[b].firstBin * binHz;
    const double highHz = bands[b].endBin * binHz;
    const std::size_t frames = 3 * std::size_t(kRate);
    const auto modulator = sine(std::sqrt(lowHz * highHz), kRate, frames, 0.25f);
    const auto carrier = whiteNoise(frames, 0.5f, 11);

    const auto out = vocode(settingsFor(chunkLength, chunkOverlap, bandCount), modulator, carrier, 8192);

    const double own = energyShareBetween(out, kRate, lowHz, highHz);
    const double withNeighbours
        = energyShareBetween(out, kRate, bands[b - 1].firstBin * binHz, bands[b + 1].endBin * binHz);
    const QString figures = QString("own band %1, with its neighbours %2").arg(own).arg(withNeighbours);
    QVERIFY2(own > 0.5, qPrintable(figures));
    QVERIFY2(withNeighbours > 0.95, qPrintable(figures));
}

void TestVocoderEngine::gainsTurnSmoothlyBetweenBands_data()
{
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<int>("bandCount");

    QTest::newRow("1024 / 512 / 16") << 1024 << 512 << 16;
    QTest::newRow("2048 / 1536 / 32") << 2048 << 1536 << 32;
    QTest::newRow("4096 / 2048 / 16") << 4096 << 2048 << 16;
}

// A modulator 12 dB louder from one band edge up, over a carrier of the same
// sines at one level: from two bands below the edge to two bands above it,
// the gain rises from one to four without steps, and neither dips below one
// nor overshoots four on the way.
void TestVocoderEngine::gainsTurnSmoothlyBetweenBands()
{
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(int, bandCount);

    const auto bands = vocoder::bandLayout(chunkLength, bandCount, kRate);
    const int b = bandCount / 2;
    const int stepBin = bands[b + 1].firstBin;
    const int firstBin = bands[b - 2].firstBin;
    const int endBin = bands[b + 3].endBin;
    const std::size_t frames = 40 * std::size_t(chunkLength);
    const float level = 0.01f;
    const auto modulator = sineComb(
        chunkLength, firstBin, endBin, [&](int k) { return k < stepBin ? level : 4 * level; }, frames);
    const auto carrier = sineComb(
        chunkLength, firstBin, endBin, [&](int) { return level; }, frames);

    const auto out = vocode(settingsFor(chunkLength, chunkOverlap, bandCount), modulator, carrier, 8192);

    QString gains;
    double previous = 0.0;
    double steepest = 1.0;
    const int fromBin = bands[b - 1].firstBin + bands[b - 1].firstBin % 2;
    for (int k = fromBin; k < bands[b + 2].endBin; k += 2) {
        const double gain
            = sineAmplitude(out, chunkLength, k, 4 * std::size_t(chunkLength), 32 * std::size_t(chunkLength))
            / level;
        gains += QString(" %1").arg(gain, 0, 'f', 2);
        QVERIFY2(gain > 0.97 && gain < 4.1, qPrintable("gains" + gains));
        QVERIFY2(gain > previous * 0.99, qPrintable("gains" + gains));
        if (previous > 0.0)
            steepest = std::max(steepest, gain / previous);
        previous = gain;
    }
    QVERIFY2(steepest < 1.6, qPrintable(QString("steepest step %1, gains%2").arg(steepest).arg(gains)));
}

// The output takes the modulator's level whatever the carrier's, and a stereo
// carrier keeps its balance between the channels.
void TestVocoderEngine::levelFollowsModulator_data()
{
    QTest::addColumn<float>("modulatorLevel");
    QTest::addColumn<float>("leftLevel");
    QTest::addColumn<float>("rightLevel");

    QTest::newRow("quiet modulator, loud carrier") << 0.01f << 0.5f << 0.5f;
    QTest::newRow("loud modulator, quiet carrier") << 0.4f << 0.02f << 0.02f;
    QTest::newRow("carrier leaning left") << 0.2f << 0.5f << 0.1f;
}

void TestVocoderEngine::levelFollowsModulator()
{
    QFETCH(float, modulatorLevel);
    QFETCH(float, leftLevel);
    QFETCH(float, rightLevel);

    const std::size_t frames = 2 * std::size_t(kRate);
    const auto modulator = whiteNoise(frames, modulatorLevel, 21);
    const auto carrier
        = interleave({ whiteNoise(frames, leftLevel, 22), whiteNoise(frames, rightLevel, 23) });

    const auto out = vocode(settingsFor(1024, 512, 16, 2), modulator, carrier, 8192);

    const double left = rms(channel(out, 2, 0));
    const double right = rms(channel(out, 2, 1));
    const double meanPowerRms = std::sqrt((left * left + right * right) / 2.0);
    const double modulatorRms = rms(modulator);
    QVERIFY2(std::abs(meanPowerRms / modulatorRms - 1.0) < 0.1,
        qPrintable(QString("output %1, modulator %2").arg(meanPowerRms).arg(modulatorRms)));
    const double balance = (left / right) / (leftLevel / rightLevel);
    QVERIFY2(std::abs(balance - 1.0) < 0.1, qPrintable(QString("balance %1").arg(balance)));
}

void TestVocoderEngine::silenceInGivesSilenceOut_data()
{
    QTest::addColumn<bool>("silentModulator");
    QTest::addColumn<bool>("silentCarrier");

    QTest::newRow("silent modulator") << true << false;
    QTest::newRow("silent carrier") << false << true;
}

void TestVocoderEngine::silenceInGivesSilenceOut()
{
    QFETCH(bool, silentModulator);
    QFETCH(bool, silentCarrier);

    const std::size_t frames = 50000;
    const auto modulator = silentModulator ? std::vector<float>(frames) : whiteNoise(frames, 0.5f, 5);
    const auto carrier = silentCarrier ? std::vector<float>(frames) : whiteNoise(frames, 0.5f, 6);

    const auto out = vocode(settingsFor(512, 256, 16), modulator, carrier, 4096);

    QCOMPARE(out.size(), frames);
    for (float sample : out)
        QCOMPARE(sample, 0.0f);
}

// Per band, the loudness over time of the output should rise and fall with
// the modulator's; a steady chord on its own does not.
void TestVocoderEngine::speechEnvelopeIsImposedOnCarrier()
{
    const std::size_t frames = 3 * std::size_t(kRate);
    const auto modulator = speechLike(kRate, frames);
    const auto carrier = sawChord({ 110.0, 138.6, 164.8 }, kRate, frames, 0.2f);
    const auto settings = settingsFor(1024, 512, 16);
    const auto out = vocode(settings, modulator, carrier, 8192);

    const auto bands = vocoder::bandLayout(1024, 16, kRate);
    const auto toLevels = [&](const std::vector<float>& signal) {
        const auto energies = bandEnergies(signal, 1024, bands);
        std::vector<std::vector<double>> levels(bands.size());
        for (const auto& frame : energies)
            for (std::size_t b = 0; b < bands.size(); ++b)
                levels[b].push_back(10.0 * std::log10(frame[b] + 1e-9));
        return levels;
    };
    const auto modulatorLevels = toLevels(modulator);
    const auto outputLevels = toLevels(out);
    const auto carrierLevels = toLevels(carrier);

    double outputTracking = 0.0;
    double carrierTracking = 0.0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        outputTracking += correlation(modulatorLevels[b], outputLevels[b]) / bands.size();
        carrierTracking += correlation(modulatorLevels[b], carrierLevels[b]) / bands.size();
    }
    const QString figures = QString("output %1, carrier %2").arg(outputTracking).arg(carrierTracking);
    QVERIFY2(outputTracking > 0.8, qPrintable(figures));
    QVERIFY2(outputTracking > carrierTracking + 0.5, qPrintable(figures));
}

void TestVocoderEngine::bandsCoverSpectrumOnLogScale_data()
{
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("bandCount");
    QTest::addColumn<double>("sampleRate");
    QTest::addColumn<double>("scaleTopHz"); // the log scale's top; above it one band to Nyquist

    QTest::newRow("1024 / 16 at 44.1 kHz") << 1024 << 16 << 44100.0 << vocoder::kSpeechBandsTopHz;
    QTest::newRow("2048 / 48 at 44.1 kHz") << 2048 << 48 << 44100.0 << vocoder::kSpeechBandsTopHz;
    QTest::newRow("16384 / 40 at 48 kHz") << 16384 << 40 << 48000.0 << vocoder::kSpeechBandsTopHz;
    QTest::newRow("65536 / 100 at 96 kHz") << 65536 << 100 << 96000.0 << vocoder::kSpeechBandsTopHz;
    // More bands than bins below the top: bands of one bin, up to the top band.
    QTest::newRow("every bin its own band") << 512 << 256 << 44100.0 << 0.0;
    QTest::newRow("smallest chunk") << 2 << 1 << 44100.0 << 22050.0;
    QTest::newRow("one band") << 1024 << 1 << 44100.0 << 22050.0;
    QTest::newRow("24 kHz: Nyquist at the top") << 1024 << 20 << 24000.0 << 12000.0;
    QTest::newRow("32 kHz: a thin top band") << 1024 << 20 << 32000.0 << vocoder::kSpeechBandsTopHz;
    QTest::newRow("8 kHz telephone sound") << 256 << 32 << 8000.0 << 4000.0;
    QTest::newRow("rate below twice the lowest edge") << 64 << 8 << 100.0 << 50.0;
}

void TestVocoderEngine::bandsCoverSpectrumOnLogScale()
{
    QFETCH(int, chunkLength);
    QFETCH(int, bandCount);
    QFETCH(double, sampleRate);
    QFETCH(double, scaleTopHz);

    const auto bands = vocoder::bandLayout(chunkLength, bandCount, sampleRate);

    QCOMPARE(int(bands.size()), bandCount);
    QCOMPARE(bands.front().firstBin, 0);
    QCOMPARE(bands.back().endBin, chunkLength / 2 + 1);
    for (int b = 0; b < bandCount; ++b) {
        QVERIFY(bands[b].endBin > bands[b].firstBin);
        if (b > 0)
            QCOMPARE(bands[b].firstBin, bands[b - 1].endBin);
    }

    const double nyquist = sampleRate / 2.0;
    const double binHz = sampleRate / chunkLength;
    if (scaleTopHz == 0.0)
        return;
    const bool topBand = scaleTopHz < nyquist;
    const int scaleBands = topBand ? bandCount - 1 : bandCount;
    if (topBand && bandCount > 1)
        QCOMPARE(bands.back().firstBin, int(std::lround(scaleTopHz / binHz)));

    // Where bands are many bins wide, rounding to bins hardly matters and each
    // band of the scale should span the same frequency ratio.
    const double lowest = std::min(vocoder::kLowestBandEdgeHz, nyquist / 2.0);
    const double ratio = std::pow(scaleTopHz / lowest, 1.0 / scaleBands);
    for (int b = 1; b + 1 < scaleBands; ++b) {
        if (bands[b].firstBin < 20)
            continue;
        const double spanned = double(bands[b].endBin) / bands[b].firstBin;
        QVERIFY2(std::abs(spanned / ratio - 1.0) < 0.1,
            qPrintable(QString("band %1 spans %2, expected %3").arg(b).arg(spanned).arg(ratio)));
    }
}

void TestVocoderEngine::invalidSettingsAreRefused_data()
{
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<int>("bandCount");
    QTest::addColumn<double>("sampleRate");
    QTest::addColumn<int>("channels");

    QTest::newRow("chunk length not a power of two") << 1000 << 0 << 4 << kRate << 1;
    QTest::newRow("chunk length 1") << 1 << 0 << 1 << kRate << 1;
    QTest::newRow("chunk length above 65536") << 131072 << 0 << 4 << kRate << 1;
    QTest::newRow("negative overlap") << 512 << -1 << 4 << kRate << 1;
    QTest::newRow("overlap equal to chunk length") << 512 << 512 << 4 << kRate << 1;
    QTest::newRow("no bands") << 512 << 0 << 0 << kRate << 1;
    QTest::newRow("more bands than half the chunk") << 512 << 0 << 257 << kRate << 1;
    QTest::newRow("zero sample rate") << 512 << 0 << 4 << 0.0 << 1;
    QTest::newRow("no carrier channels") << 512 << 0 << 4 << kRate << 0;
}

void TestVocoderEngine::invalidSettingsAreRefused()
{
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(int, bandCount);
    QFETCH(double, sampleRate);
    QFETCH(int, channels);

    // The command line prepares plans before anything is checked against
    // the files; that must not fail, nor change what the engine refuses.
    vocoder::preparePlans(chunkLength);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
        vocoder::Engine({ chunkLength, chunkOverlap, bandCount, sampleRate, channels }));
}

// A modulator far louder than full scale: the limited output never passes
// the ceiling, comes out as long as the input, and is the unlimited output
// scaled by a gain of at most one at each frame, which it could not be if the
// limiter's delay were not taken out again.
void TestVocoderEngine::loudOutputIsLimitedInPlace_data()
{
    QTest::addColumn<int>("chunkLength");
    QTest::addColumn<int>("chunkOverlap");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("blockFrames");

    QTest::newRow("1024 / 512, mono") << 1024 << 512 << 1 << 4096;
    QTest::newRow("2048 / 1536, stereo") << 2048 << 1536 << 2 << 32768;
    QTest::newRow("chunk shorter than the look-ahead") << 64 << 32 << 1 << 4096;
    QTest::newRow("one frame at a time") << 512 << 256 << 2 << 1;
}

void TestVocoderEngine::loudOutputIsLimitedInPlace()
{
    QFETCH(int, chunkLength);
    QFETCH(int, chunkOverlap);
    QFETCH(int, channels);
    QFETCH(int, blockFrames);

    const std::size_t frames = 2 * std::size_t(kRate);
    auto modulator = speechLike(kRate, frames);
    for (float& sample : modulator)
        sample *= 4.0f;
    const auto carrier
        = interleave(std::vector<std::vector<float>>(channels, sawChord({ 110, 165 }, kRate, frames, 0.3f)));
    auto settings = settingsFor(chunkLength, chunkOverlap, 16, channels);

    const auto limited = vocode(settings, modulator, carrier, blockFrames);
    settings.limitPeaks = false;
    const auto unlimited = vocode(settings, modulator, carrier, blockFrames);

    QCOMPARE(limited.size(), unlimited.size());
    double loudest = 0.0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < limited.size(); ++i) {
        loudest = std::max(loudest, double(std::abs(unlimited[i])));
        changed += limited[i] != unlimited[i];
        QVERIFY2(std::abs(limited[i]) <= vocoder::kOutputCeiling, qPrintable(QString("sample %1").arg(i)));
        QVERIFY2(limited[i] * unlimited[i] >= 0.0f && std::abs(limited[i]) <= std::abs(unlimited[i]),
            qPrintable(QString("sample %1: %2 from %3").arg(i).arg(limited[i]).arg(unlimited[i])));
    }
    QVERIFY2(loudest > 1.5, qPrintable(QString("loudest unlimited sample %1").arg(loudest)));
    QVERIFY(changed > 0);
}

void TestVocoderEngine::quietOutputIsNotLimited()
{
    const std::size_t frames = 100000;
    const auto modulator = speechLike(kRate, frames);
    const auto carrier
        = interleave({ sawChord({ 110, 165 }, kRate, frames, 0.3f), whiteNoise(frames, 0.9f, 4) });
    auto settings = settingsFor(1024, 768, 32, 2);

    const auto limited = vocode(settings, modulator, carrier, 4096);
    settings.limitPeaks = false;
    const auto unlimited = vocode(settings, modulator, carrier, 4096);

    QVERIFY(limited == unlimited);
}

// One sample far over full scale in a steady tone: the gain falls over the
// look-ahead and recovers over the release without a step, and the tone is
// left exactly alone before and, once recovered, after.
void TestVocoderEngine::limiterGainMovesSmoothly()
{
    vocoder::PeakLimiter limiter(kRate);
    const std::size_t lookahead = limiter.lookahead();
    const std::size_t frames = 2 * std::size_t(kRate);
    const std::size_t peakAt = frames / 8;
    auto tone = sine(440.0, kRate, frames + lookahead, 0.5f);
    tone[peakAt] = 3.0f;
    const auto original = tone;

    constexpr std::size_t kBlock = 1000;
    for (std::size_t at = 0; at < frames; at += kBlock) {
        float* const channels[] = { tone.data() + at };
        limiter.apply(channels, std::min(kBlock, frames - at));
    }

    QVERIFY(std::abs(tone[peakAt]) <= vocoder::kOutputCeiling);
    double previousGain = 1.0;
    double steepest = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i + lookahead < peakAt || i > peakAt + frames / 2)
            QCOMPARE(tone[i], original[i]);
        if (std::abs(original[i]) < 0.1f || i == peakAt)
            continue;
        const double gain = double(tone[i]) / original[i];
        steepest = std::max(steepest, std::abs(gain - previousGain));
        previousGain = gain;
    }
    QVERIFY2(steepest < 0.05, qPrintable(QString("gain step %1").arg(steepest)));
}

QTEST_APPLESS_MAIN(TestVocoderEngine)
#include "test_vocoderengine.moc"
