#include "engine/internal/bandlayout.h"
#include "engine/vocoderengine.h"
#include "tests/engine/testsignals.h"

#include <QtTest>
#include <cmath>
#include <numeric>

using namespace testsignals;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kBlock = 1000;

vocoder::Settings settingsWith(const vocoder::Shaping& shaping, bool lowLatency = false)
{
    vocoder::Settings settings;
    settings.lowLatency = lowLatency;
    // Loud tilts would reach the limiter, which would hide what they do.
    settings.limitPeaks = false;
    settings.shaping = shaping;
    return settings;
}

std::size_t at(double seconds)
{
    return std::size_t(seconds * kRate);
}

double energy(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

// Notes of a chord as pure sines: a carrier with nothing between its partials.
std::vector<float> sineChord(std::size_t frames)
{
    std::vector<float> chord(frames, 0.0f);
    for (double hz : { 110.0, 138.6, 164.8, 220.0 }) {
        const auto note = sine(hz, kRate, frames, 0.2f);
        for (std::size_t i = 0; i < frames; ++i)
            chord[i] += note[i];
    }
    return chord;
}

// A saw chord with no partial above 1.5 kHz: a dark pad.
std::vector<float> darkChord(std::size_t frames)
{
    std::vector<float> chord(frames, 0.0f);
    for (double root : { 110.0, 138.6, 164.8 })
        for (int n = 1; n * root < 1500.0; ++n) {
            const auto partial = sine(n * root, kRate, frames, 0.2f / float(n));
            for (std::size_t i = 0; i < frames; ++i)
                chord[i] += partial[i];
        }
    return chord;
}

// Vowels and hisses in turn: 0.3 s of the voice-like sound, then 0.12 s of
// white noise differenced twice, which puts most of its energy above 4 kHz,
// as an s does.
struct Syllables {
    std::vector<float> voice;
    std::vector<std::pair<std::size_t, std::size_t>> vowels;
    std::vector<std::pair<std::size_t, std::size_t>> hisses;
};

Syllables vowelsAndHisses(std::size_t frames)
{
    Syllables s { speechLike(kRate, frames), {}, {} };
    const auto noise = whiteNoise(frames, 0.5f, 11);
    const std::size_t vowel = at(0.3), hiss = at(0.12), margin = at(0.03);
    for (std::size_t start = at(0.2); start + vowel + hiss < frames; start += vowel + hiss) {
        s.vowels.push_back({ start + margin, start + vowel - margin });
        const std::size_t hissFrom = start + vowel;
        for (std::size_t i = hissFrom; i < hissFrom + hiss; ++i)
            s.voice[i] = 0.25f * (noise[i] - 2.0f * noise[i - 1] + noise[i - 2]);
        s.hisses.push_back({ hissFrom + margin, hissFrom + hiss - margin });
    }
    return s;
}

// The hisses' energy above 4 kHz against all the vowels' energy, in dB.
double sibilance(const std::vector<float>& sound, const Syllables& s)
{
    std::vector<float> hisses;
    for (auto [from, to] : s.hisses)
        hisses.insert(hisses.end(), sound.begin() + std::ptrdiff_t(from), sound.begin() + std::ptrdiff_t(to));
    double vowels = 0.0;
    for (auto [from, to] : s.vowels)
        vowels += energy(sound, from, to);
    const double hissHigh
        = energy(hisses, 0, hisses.size()) * energyShareBetween(hisses, kRate, 4000.0, kRate);
    return decibels(hissHigh / vowels);
}

// The output's level in 10 ms frames, in dB.
std::vector<double> levels(const std::vector<float>& sound)
{
    std::vector<double> result;
    const std::size_t frame = at(0.01);
    for (std::size_t from = 0; from + frame <= sound.size(); from += frame)
        result.push_back(decibels(energy(sound, from, from + frame) / double(frame) + 1e-30));
    return result;
}

} // namespace

class TestShaping : public QObject {
    Q_OBJECT

private slots:
    void neutralShapingLeavesTheSound_data();
    void neutralShapingLeavesTheSound();
    void sibilanceKeepsTheHiss_data();
    void sibilanceKeepsTheHiss();
    void envelopeTimesAreKept_data();
    void envelopeTimesAreKept();
    void formantShiftMovesTheEnvelope_data();
    void formantShiftMovesTheEnvelope();
    void tiltSlopesTheBands_data();
    void tiltSlopesTheBands();
    void bandRangeMovesTheEdges_data();
    void bandRangeMovesTheEdges();
    void sharpnessShapesTheTurn();
    void changesGlideToTheSameSound_data();
    void changesGlideToTheSameSound();
    void invalidShapingIsRefused_data();
    void invalidShapingIsRefused();
};

// Over a carrier with power in every band the filled-in hiss adds nothing,
// and the shaping's defaults are the engine's plain sound, sample for sample.
void TestShaping::neutralShapingLeavesTheSound_data()
{
    QTest::addColumn<bool>("lowLatency");
    QTest::newRow("chunk mode") << false;
    QTest::newRow("low latency") << true;
}

void TestShaping::neutralShapingLeavesTheSound()
{
    QFETCH(bool, lowLatency);
    const std::size_t frames = at(3.0);
    const auto voice = vowelsAndHisses(frames).voice;
    const auto carrier = whiteNoise(frames, 0.3f, 5);
    vocoder::Shaping off;
    off.sibilance = 0.0;
    const auto plain = vocode(settingsWith(off, lowLatency), voice, carrier, kBlock);
    QCOMPARE(vocode(settingsWith({}, lowLatency), voice, carrier, kBlock), plain);
}

void TestShaping::sibilanceKeepsTheHiss_data()
{
    QTest::addColumn<QString>("carrierName");
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("lowestFromVoice"); // dB, output's sibilance against the voice's
    QTest::addColumn<double>("highestFromVoice");

    QTest::newRow("sine chord, on") << "sines" << 1.0 << -4.0 << 4.0;
    QTest::newRow("sine chord, off: the s is lost") << "sines" << 0.0 << -200.0 << -20.0;
    QTest::newRow("sine chord, twice") << "sines" << 2.0 << 2.0 << 10.0;
    QTest::newRow("dark saw chord, on") << "dark" << 1.0 << -4.0 << 4.0;
    QTest::newRow("dark saw chord, off") << "dark" << 0.0 << -200.0 << -15.0;
    QTest::newRow("white noise: kept as it was") << "noise" << 1.0 << -4.0 << 4.0;
}

// The hiss against the vowels, in the output as in the voice, whatever the
// carrier lacks; off, a carrier without highs loses it.
void TestShaping::sibilanceKeepsTheHiss()
{
    QFETCH(QString, carrierName);
    QFETCH(double, amount);
    QFETCH(double, lowestFromVoice);
    QFETCH(double, highestFromVoice);

    const std::size_t frames = at(4.0);
    const Syllables syllables = vowelsAndHisses(frames);
    const auto carrier = carrierName == "sines" ? sineChord(frames)
        : carrierName == "dark"                 ? darkChord(frames)
                                                : whiteNoise(frames, 0.3f, 5);
    vocoder::Shaping shaping;
    shaping.sibilance = amount;
    const auto output = vocode(settingsWith(shaping), syllables.voice, carrier, kBlock);
    const double fromVoice = sibilance(output, syllables) - sibilance(syllables.voice, syllables);
    QVERIFY2(fromVoice >= lowestFromVoice && fromVoice <= highestFromVoice,
        qPrintable(QString("%1 dB from the voice's").arg(fromVoice)));
}

void TestShaping::envelopeTimesAreKept_data()
{
    QTest::addColumn<double>("attackMs");
    QTest::addColumn<double>("releaseMs");
    QTest::addColumn<bool>("lowLatency");

    QTest::newRow("100 ms attack, 300 ms release") << 100.0 << 300.0 << false;
    QTest::newRow("400 ms attack, 1000 ms release") << 400.0 << 1000.0 << false;
    QTest::newRow("low latency, 200 ms attack, 600 ms release") << 200.0 << 600.0 << true;
}

// A burst of noise as the voice: the output comes within 3 dB of its steady
// level about the attack after the burst starts, and falls 40 dB about the
// release after it ends (within a quarter: the bench measures it closely).
void TestShaping::envelopeTimesAreKept()
{
    QFETCH(double, attackMs);
    QFETCH(double, releaseMs);
    QFETCH(bool, lowLatency);

    const std::size_t frames = at(4.5);
    auto voice = whiteNoise(frames, 0.3f, 3);
    for (std::size_t i = 0; i < frames; ++i)
        if (i < at(0.5) || i >= at(2.5))
            voice[i] = 0.0f;
    vocoder::Shaping shaping;
    shaping.attackMs = attackMs;
    shaping.releaseMs = releaseMs;
    const auto level
        = levels(vocode(settingsWith(shaping, lowLatency), voice, whiteNoise(frames, 0.3f, 4), kBlock));

    const double steady = std::accumulate(level.begin() + 200, level.begin() + 250, 0.0) / 50.0;
    std::size_t reached = 50;
    while (level[reached] < steady - 3.0)
        ++reached;
    std::size_t fallen = 250;
    while (level[fallen] > steady - 40.0)
        ++fallen;
    const double attack = (double(reached) - 50.0) * 10.0;
    const double release = (double(fallen) - 250.0) * 10.0;
    QVERIFY2(std::abs(attack / attackMs - 1.0) <= 0.25, qPrintable(QString("attack %1 ms").arg(attack)));
    QVERIFY2(std::abs(release / releaseMs - 1.0) <= 0.25, qPrintable(QString("release %1 ms").arg(release)));
}

void TestShaping::formantShiftMovesTheEnvelope_data()
{
    QTest::addColumn<double>("semitones");
    QTest::newRow("an octave up") << 12.0;
    QTest::newRow("a fifth up") << 7.0;
    QTest::newRow("a fifth down") << -7.0;
    QTest::newRow("an octave down") << -12.0;
}

// Over white noise the output's spectrum is the voice's envelope: moved by s
// semitones, its centre of energy moves by s / 12 octaves.
void TestShaping::formantShiftMovesTheEnvelope()
{
    QFETCH(double, semitones);
    const std::size_t frames = at(3.0);
    const auto voice = speechLike(kRate, frames);
    const auto carrier = whiteNoise(frames, 0.3f, 8);
    vocoder::Shaping shaping;
    shaping.formantSemitones = semitones;
    const double plain
        = meanLog2Frequency(vocode(settingsWith({}), voice, carrier, kBlock), kRate, 100, 16000);
    const double moved
        = meanLog2Frequency(vocode(settingsWith(shaping), voice, carrier, kBlock), kRate, 100, 16000);
    QVERIFY2(std::abs((moved - plain) - semitones / 12.0) <= 0.25,
        qPrintable(QString("moved %1 octaves").arg(moved - plain)));
}

void TestShaping::tiltSlopesTheBands_data()
{
    QTest::addColumn<double>("tilt");
    QTest::newRow("+6 dB per octave") << 6.0;
    QTest::newRow("-6 dB per octave") << -6.0;
    QTest::newRow("+12 dB per octave") << 12.0;
}

// Between 500 Hz and 4 kHz, three octaves, the output's balance moves by
// three times the tilt.
void TestShaping::tiltSlopesTheBands()
{
    QFETCH(double, tilt);
    const std::size_t frames = at(3.0);
    const auto voice = whiteNoise(frames, 0.3f, 9);
    const auto carrier = whiteNoise(frames, 0.3f, 10);
    const auto balance = [&](const vocoder::Shaping& shaping) {
        const auto output = vocode(settingsWith(shaping), voice, carrier, kBlock);
        return decibels(
            energyShareBetween(output, kRate, 3800, 4200) / energyShareBetween(output, kRate, 475, 525));
    };
    vocoder::Shaping tilted;
    tilted.tiltDbPerOctave = tilt;
    const double moved = balance(tilted) - balance({});
    QVERIFY2(std::abs(moved - 3.0 * tilt) <= 3.0, qPrintable(QString("moved %1 dB").arg(moved)));
}

void TestShaping::bandRangeMovesTheEdges_data()
{
    QTest::addColumn<double>("lowestHz");
    QTest::addColumn<double>("highestHz");
    QTest::newRow("200 Hz to 6 kHz") << 200.0 << 6000.0;
    QTest::newRow("40 Hz to 16 kHz") << 40.0 << 16000.0;
    QTest::newRow("above Nyquist: the scale ends there") << 100.0 << 24000.0;
}

// The bands spread on a log scale from the lowest edge to the highest, the
// last band from there to Nyquist.
void TestShaping::bandRangeMovesTheEdges()
{
    QFETCH(double, lowestHz);
    QFETCH(double, highestHz);
    const int count = 16;
    const double binHz = kRate / 4096;
    const auto bands = vocoder::bandLayout(4096, count, kRate, lowestHz, highestHz);
    const double top = std::min(highestHz, kRate / 2);
    const int scaleBands = highestHz < kRate / 2 ? count - 1 : count;
    QCOMPARE(bands.front().endBin,
        int(std::lround(lowestHz * std::pow(top / lowestHz, 1.0 / scaleBands) / binHz)));
    if (highestHz < kRate / 2)
        QCOMPARE(bands.back().firstBin, int(std::lround(highestHz / binHz)));
    QCOMPARE(bands.back().endBin, 4096 / 2 + 1);
}

// Two neighbouring bands, one loud and one 40 dB down, over a flat carrier:
// part of the way from the loud band's centre to the quiet one's, sharper
// bands keep more of the loud band's gain, softer ones less.
void TestShaping::sharpnessShapesTheTurn()
{
    const std::size_t frames = at(2.0);
    const auto bands = vocoder::bandLayout(1024, 16, kRate);
    const auto centreHz
        = [&](int b) { return std::sqrt(bands[b].firstBin * double(bands[b].endBin)) * kRate / 1024; };
    const int loud = 9;
    const double edgeHz = bands[loud].endBin * kRate / 1024;
    const double probeHz = centreHz(loud) * std::pow(centreHz(loud + 1) / centreHz(loud), 0.35);
    // A dense comb of partials 20 Hz apart, 40 dB quieter above the loud band.
    std::vector<float> voice(frames, 0.0f);
    for (double hz = 50.0; hz < 8000.0; hz += 20.0) {
        const auto partial = sine(hz, kRate, frames, hz < edgeHz ? 0.01f : 0.0001f);
        for (std::size_t i = 0; i < frames; ++i)
            voice[i] += partial[i];
    }
    const auto carrier = whiteNoise(frames, 0.3f, 13);
    const auto probeLevel = [&](double sharpness) {
        vocoder::Shaping shaping;
        shaping.sharpness = sharpness;
        shaping.sibilance = 0.0;
        const auto output = vocode(settingsWith(shaping), voice, carrier, kBlock);
        return energyShareBetween(output, kRate, probeHz * 0.98, probeHz * 1.02);
    };
    const double soft = probeLevel(0.0);
    const double plain = probeLevel(0.5);
    const double sharp = probeLevel(1.0);
    QVERIFY2(sharp > plain && plain > soft,
        qPrintable(QString("soft %1, plain %2, sharp %3").arg(soft).arg(plain).arg(sharp)));
}

void TestShaping::changesGlideToTheSameSound_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("tilt") << "tilt";
    QTest::newRow("formant shift") << "formant";
    QTest::newRow("band range") << "range";
    QTest::newRow("sharpness") << "sharpness";
}

// A value changed while the engine runs is reached along a glide, with no
// jump in the output, and from then on the sound is that of an engine made
// with the value.
void TestShaping::changesGlideToTheSameSound()
{
    QFETCH(QString, what);
    vocoder::Shaping before;
    before.sibilance = 0.0;
    vocoder::Shaping after = before;
    if (what == "tilt")
        after.tiltDbPerOctave = 9.0;
    else if (what == "formant")
        after.formantSemitones = -5.0;
    else if (what == "range")
        after.lowestBandHz = 250.0, after.highestBandHz = 5000.0;
    else
        after.sharpness = 0.9;

    const std::size_t frames = at(3.0);
    const auto voice = speechLike(kRate, frames);
    const auto carrier = sawChord({ 110.0, 164.8 }, kRate, frames, 0.2f);
    vocoder::Engine engine(settingsWith(before));
    std::vector<float> output;
    for (std::size_t done = 0; done < frames; done += kBlock) {
        if (done == at(1.0) / kBlock * kBlock)
            engine.setShaping(after);
        const auto ready
            = engine.process(voice.data() + done, carrier.data() + done, std::min(kBlock, frames - done));
        output.insert(output.end(), ready.begin(), ready.end());
    }
    const auto settled = vocode(settingsWith(after), voice, carrier, kBlock);
    for (std::size_t i = at(1.6); i < output.size(); ++i)
        QVERIFY2(std::abs(output[i] - settled[i]) <= 1e-5f, qPrintable(QString("differs at %1").arg(i)));
}

void TestShaping::invalidShapingIsRefused_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("sibilance above 2") << "sibilance";
    QTest::newRow("attack past 2 s") << "attack";
    QTest::newRow("negative release") << "release";
    QTest::newRow("lowest edge above the highest") << "range";
    QTest::newRow("edge below 20 Hz") << "edge";
    QTest::newRow("sharpness NaN") << "sharpness";
    QTest::newRow("tilt past 12") << "tilt";
    QTest::newRow("formant past an octave") << "formant";
}

// Refused at construction with what is wrong; held to the limits while running.
void TestShaping::invalidShapingIsRefused()
{
    QFETCH(QString, what);
    vocoder::Shaping s;
    if (what == "sibilance")
        s.sibilance = 2.5;
    else if (what == "attack")
        s.attackMs = 2001.0;
    else if (what == "release")
        s.releaseMs = -1.0;
    else if (what == "range")
        s.lowestBandHz = 5000.0, s.highestBandHz = 4000.0;
    else if (what == "edge")
        s.lowestBandHz = 10.0;
    else if (what == "sharpness")
        s.sharpness = std::nan("");
    else if (what == "tilt")
        s.tiltDbPerOctave = -13.0;
    else
        s.formantSemitones = 12.5;
    QVERIFY(vocoder::shapingError(s) != nullptr);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, vocoder::Engine(settingsWith(s)));
    QVERIFY(vocoder::shapingError(vocoder::heldToLimits(s)) == nullptr);

    vocoder::Engine engine(settingsWith({}));
    engine.setShaping(s);
    const std::vector<float> silence(4096, 0.0f);
    for (float sample : engine.process(silence.data(), silence.data(), silence.size()))
        QVERIFY(std::isfinite(sample));
}

QTEST_APPLESS_MAIN(TestShaping)
#include "test_shaping.moc"
