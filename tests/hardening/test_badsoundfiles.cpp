// Sound files that lie or are broken, given to the real vocoder as modulator
// or carrier: each gets exit status 1 and a message naming the file and what
// is wrong with it, and no output file appears.
#include "tests/support/testsound.h"

#include <QtTest>
#include <cmath>
#include <sndfile.h>
#include <vector>

namespace {

QByteArray goodWav(int channels, int rate, int frames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("good.wav");
    std::vector<float> samples(std::size_t(frames) * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(0.05 * double(i / channels)));
    if (!writeTestSound(QFile::encodeName(path).toStdString(), samples, channels, rate))
        return {};
    QFile written(path);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

QByteArray littleEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// A WAV file whose header claims another sample rate for the same samples.
QByteArray wavClaimingRate(quint32 rate)
{
    QByteArray bytes = goodWav(1, 8000, 4000);
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(12, 4) != "fmt ")
        return {};
    bytes.replace(24, 4, littleEndian(rate));
    bytes.replace(28, 4, littleEndian(rate * 2)); // bytes per second, 16-bit mono
    return bytes;
}

// The first page of an Ogg Vorbis stream, cut short: libsndfile knows the
// format but cannot read it.
QByteArray brokenOgg()
{
    QFile file(QFINDTESTDATA("../../fuzz/corpus/vocoder_sound/malformed-ogg-modulator"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().mid(1) : QByteArray();
}

} // namespace

class TestBadSoundFiles : public QObject {
    Q_OBJECT

private slots:
    void refusedWithAClearMessage_data();
    void refusedWithAClearMessage();
};

void TestBadSoundFiles::refusedWithAClearMessage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("asCarrier");
    QTest::addColumn<QString>("problem");

    const QString rate = "has a sample rate of %1 Hz, outside 1000 to 768000 Hz";
    QTest::newRow("modulator claims 134 MHz") << wavClaimingRate(134225728) << false << rate.arg(134225728);
    QTest::newRow("carrier claims 134 MHz") << wavClaimingRate(134225728) << true << rate.arg(134225728);
    QTest::newRow("modulator claims 1 Hz") << wavClaimingRate(1) << false << rate.arg(1);
    QTest::newRow("carrier claims 999 Hz") << wavClaimingRate(999) << true << rate.arg(999);
    QTest::newRow("modulator is broken Ogg")
        << brokenOgg() << false << "is not a sound file that can be read";
    QTest::newRow("carrier is broken Ogg") << brokenOgg() << true << "is not a sound file that can be read";
    QTest::newRow("carrier is a header only") << goodWav(2, 8000, 0) << true << "holds no sound";
}

void TestBadSoundFiles::refusedWithAClearMessage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, asCarrier);
    QFETCH(QString, problem);
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bad = dir.filePath("bad.wav");
    const QString good = dir.filePath("good.wav");
    {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        QFile other(good);
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(other.write(goodWav(1, 8000, 8000)) > 44);
    }
    const QString output = dir.filePath("robot.wav");

    QProcess vocoder;
    vocoder.start(
        VOCODER_PATH, { asCarrier ? good : bad, asCarrier ? bad : good, "1024", "512", "16", output });
    QVERIFY(vocoder.waitForFinished(300000));
    const QString err = QString::fromLocal8Bit(vocoder.readAllStandardError());

    QCOMPARE(vocoder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vocoder.exitCode(), 1);
    const QString named = QString(asCarrier ? "CARRIER '%1' " : "MODULATOR '%1' ").arg(bad);
    QVERIFY2(err.startsWith("vocoder: " + named + problem), qPrintable(err));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({ "bad.wav", "good.wav" }));
}

QTEST_GUILESS_MAIN(TestBadSoundFiles)
#include "test_badsoundfiles.moc"
