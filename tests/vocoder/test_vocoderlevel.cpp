#include "tests/engine/testsignals.h"
#include "tests/support/testsound.h"

#include <QtTest>
#include <sndfile.h>

using namespace testsignals;

namespace {

constexpr int kRate = 44100;

void writeWav(const QString& path, const std::vector<float>& samples, int rate)
{
    QVERIFY2(writeTestSound(QFile::encodeName(path).toStdString(), samples, 1, rate), sf_strerror(nullptr));
}

std::vector<short> readShorts(const QString& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(std::size_t(info.frames) * info.channels);
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<float> atFullScale(std::vector<float> samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    for (float& s : samples)
        s /= peak;
    return samples;
}

} // namespace

// The output level follows the modulator's, so a modulator at full scale
// makes some output peaks pass it; the engine's limiter brings them back.
class TestVocoderLevel : public QObject {
    Q_OBJECT

private slots:
    void fullScaleModulatorGivesNoFullScaleSample_data();
    void fullScaleModulatorGivesNoFullScaleSample();
};

// White noise at full scale: unlimited, the output passes full scale many
// times at each of these settings. An output converted to the rate its
// format takes is limited again after the conversion.
void TestVocoderLevel::fullScaleModulatorGivesNoFullScaleSample_data()
{
    QTest::addColumn<QStringList>("chunkSettings");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("writtenRate");

    QTest::newRow("1024 / 512 / 16") << QStringList { "1024", "512", "16" } << kRate << "out.wav" << kRate;
    QTest::newRow("512 / 256 / 16") << QStringList { "512", "256", "16" } << kRate << "out.wav" << kRate;
    QTest::newRow("1024 / 768 / 32") << QStringList { "1024", "768", "32" } << kRate << "out.wav" << kRate;
    QTest::newRow("2048 / 1536 / 48") << QStringList { "2048", "1536", "48" } << kRate << "out.wav" << kRate;
    QTest::newRow("96 kHz into 8SVX, converted to 65535 Hz")
        << QStringList { "1024", "512", "16" } << 96000 << "out.8svx" << 65535;
}

void TestVocoderLevel::fullScaleModulatorGivesNoFullScaleSample()
{
    QFETCH(QStringList, chunkSettings);
    QFETCH(int, rate);
    QFETCH(QString, output);
    QFETCH(int, writtenRate);

    QTemporaryDir folder;
    const std::size_t frames = 4 * std::size_t(rate);
    const QString modulatorPath = folder.filePath("modulator.wav");
    const QString carrierPath = folder.filePath("carrier.wav");
    const QString outputPath = folder.filePath(output);
    writeWav(modulatorPath, atFullScale(whiteNoise(frames, 1.0f, 41)), rate);
    writeWav(carrierPath, sawChord({ 110.0, 138.6, 164.8, 220.0 }, rate, frames, 0.2f), rate);

    QProcess vocoder;
    vocoder.start(VOCODER_PATH,
        QStringList { "-q", modulatorPath, carrierPath } + chunkSettings + QStringList { outputPath });
    QVERIFY(vocoder.waitForFinished(60000));

    QCOMPARE(vocoder.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(vocoder.readAllStandardError()), QString());
    const auto samples = readShorts(outputPath);
    QCOMPARE(samples.size(), std::size_t(std::llround(double(frames) * writtenRate / rate)));
    int loudest = 0;
    for (short s : samples)
        loudest = std::max(loudest, std::abs(int(s)));
    // Not at full scale, but close: the limiter only takes the peaks down.
    QVERIFY2(loudest < 32767 && loudest > 29000, qPrintable(QString("loudest sample %1").arg(loudest)));
}

QTEST_APPLESS_MAIN(TestVocoderLevel)
#include "test_vocoderlevel.moc"
