#include "fakeview.h"
#include "presetstore.h"
#include "recorders.h"
#include "smallfilesystem.h"

#include <QtTest>
#include <cmath>
#include <sndfile.h>
#include <vector>

namespace {

QByteArray fourPresets()
{
    QByteArray bytes;
    for (int p = 1; p <= 4; ++p) {
        bytes += "Name " + QByteArray::number(p) + "\r\n";
        for (int f = 2; f <= 7; ++f)
            bytes += "p" + QByteArray::number(p) + "f" + QByteArray::number(f) + "\r\n";
    }
    return bytes;
}

// All 28 fields of the store's table, preset by preset.
QList<QByteArray> tableOf(const PresetStore& store)
{
    QList<QByteArray> fields;
    for (int p = 1; p <= 4; ++p)
        fields += QList<QByteArray>(store.preset(p).fields.begin(), store.preset(p).fields.end());
    return fields;
}

// A few seconds of a vowel-like buzz, for the modulator, or a chord, for the carrier.
bool writeSound(const QString& path, double seconds, bool chord)
{
    SF_INFO info {};
    info.channels = chord ? 2 : 1;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto frames = sf_count_t(seconds * info.samplerate);
    std::vector<float> samples(std::size_t(frames) * info.channels);
    for (sf_count_t i = 0; i < frames; ++i) {
        const double t = double(i) / info.samplerate;
        for (int c = 0; c < info.channels; ++c) {
            double v = 0;
            for (double hz : chord ? std::vector<double> { 220, 277.2, 329.6 }
                                   : std::vector<double> { 140, 280, 700, 1200 })
                v += std::sin(2 * M_PI * hz * (1 + 0.002 * c) * t);
            samples[std::size_t(i) * info.channels + c] = float(0.2 * v);
        }
    }
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool whole = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && whole;
}

} // namespace

class TestFullFileSystem : public QObject {
    Q_OBJECT

private slots:
    void storingPresetsIntoAFullFileSystemChangesNothing_data();
    void storingPresetsIntoAFullFileSystemChangesNothing();
    void vocoderOutputOnAFullFileSystemChangesNothing_data();
    void vocoderOutputOnAFullFileSystemChangesNothing();
};

void TestFullFileSystem::storingPresetsIntoAFullFileSystemChangesNothing_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::newRow("over four presets") << fourPresets();
    QTest::newRow("first store, no file yet") << QByteArray();
}

void TestFullFileSystem::storingPresetsIntoAFullFileSystemChangesNothing()
{
    QFETCH(QByteArray, earlier);
    SmallFileSystem disk;
    if (!disk.mounted())
        QSKIP(qPrintable("no small file system to fill: " + disk.reason()));
    const QString fileName = disk.filePath("tpx.cfg");
    if (!earlier.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }

    RecordingErrorReport errors;
    PresetStore store(errors, fileName);
    FakeView view;
    store.LoadPresets(view);
    QVERIFY(errors.messages.empty());
    const QList<QByteArray> tableBefore = tableOf(store);
    const QStringList captionsBefore = view.captions;
    const QStringList entriesBefore = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);

    QVERIFY(disk.fill());
    view.current = { "voice.wav", "synth.wav", "robot.wav", "1024", "512", "16" };
    QVERIFY(!store.StorePreset(2, "Robot", view));

    QCOMPARE(errors.messages.size(), std::size_t(1));
    const QString text = errors.messages.front().text;
    QVERIFY2(
        text.contains("tpx.cfg") && text.contains("could not be written") && text.contains("free some space"),
        qPrintable(text));
    QVERIFY2(text.contains("No space left on device"), qPrintable(text));

    QStringList entriesAfter = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
    entriesAfter.removeOne("filler");
    QCOMPARE(entriesAfter, entriesBefore);
    if (!earlier.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }
    QCOMPARE(tableOf(store), tableBefore);
    QCOMPARE(view.captions, captionsBefore);
}

void TestFullFileSystem::vocoderOutputOnAFullFileSystemChangesNothing_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<int>("freeBytes");

    const QByteArray take = QByteArray("an earlier take, which must survive\n").repeated(20);
    QTest::newRow("wav, no room for a header") << "robot.wav" << take << 0;
    QTest::newRow("wav, full half way") << "robot.wav" << take << 64 * 1024;
    QTest::newRow("wav, no earlier output") << "robot.wav" << QByteArray() << 64 * 1024;
    QTest::newRow("aiff, full half way") << "robot.aiff" << take << 64 * 1024;
    QTest::newRow("flac, full half way") << "robot.flac" << take << 16 * 1024;
    QTest::newRow("ogg, full half way") << "robot.ogg" << take << 8 * 1024;
}

// The output would need about 700 KB (4 s of stereo 16-bit sound); the file
// system holds the earlier output, the filler and at most freeBytes.
void TestFullFileSystem::vocoderOutputOnAFullFileSystemChangesNothing()
{
    QFETCH(QString, output);
    QFETCH(QByteArray, earlier);
    QFETCH(int, freeBytes);
    SmallFileSystem disk("256k");
    if (!disk.mounted())
        QSKIP(qPrintable("no small file system to fill: " + disk.reason()));
    QTemporaryDir inputs;
    QVERIFY(inputs.isValid());
    const QString voice = inputs.filePath("voice.wav");
    const QString synth = inputs.filePath("synth.wav");
    QVERIFY(writeSound(voice, 4.0, false));
    QVERIFY(writeSound(synth, 1.0, true));

    const QString outputPath = disk.filePath(output);
    if (!earlier.isEmpty()) {
        QFile file(outputPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }
    QVERIFY(disk.fill(freeBytes));
    QStringList entriesBefore = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);

    QProcess vocoder;
    vocoder.start(VOCODER_PATH, { voice, synth, "1024", "512", "16", outputPath });
    QVERIFY(vocoder.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(vocoder.readAllStandardError());

    QCOMPARE(vocoder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vocoder.exitCode(), 1);
    QVERIFY2(err.startsWith("vocoder: ") && err.contains(outputPath) && err.contains("free space"),
        qPrintable(err));
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), entriesBefore);
    if (!earlier.isEmpty()) {
        QFile file(outputPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }
}

QTEST_GUILESS_MAIN(TestFullFileSystem)
#include "test_fullfilesystem.moc"
