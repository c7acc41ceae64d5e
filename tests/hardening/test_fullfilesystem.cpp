/*
 * Drives the preset store and the vocoder program into a file system with no room left, or into a
 * file size limit, and checks that the failure is reported with the file's name and the system's
 * reason, that earlier files keep every byte, and that no new file stays behind. The preset and
 * output files live on a SmallFileSystem tmpfs that fill() packs just before the write, or, for
 * the file size rows, in an ordinary folder with the vocoder started under bash's ulimit -f. The
 * cut-short test first runs the vocoder into an ordinary folder to learn the whole output's size,
 * then grants none, half or nearly all of that room. Rows that need the tmpfs are skipped when it
 * cannot be mounted.
 */
#include "desktop/presets/presetstore.h"
#include "tests/hardening/smallfilesystem.h"
#include "tests/support/fakeview.h"
#include "tests/support/recorders.h"
#include "tests/support/testsound.h"

#include <QtTest>
#include <cmath>
#include <sndfile.h>
#include <vector>

namespace {

// Four presets, each a name line and six field lines in CRLF, 28 lines in all: preset 2 is "Name
// 2" then "p2f2" up to "p2f7".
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
    // Presets are numbered from 1, as preset(p) is asked for here.
    for (int p = 1; p <= 4; ++p)
        fields += QList<QByteArray>(store.preset(p).fields.begin(), store.preset(p).fields.end());
    return fields;
}

// A few seconds of a vowel-like buzz, for the modulator, or a chord, for the carrier.
bool writeSound(const QString& path, double seconds, bool chord)
{
    constexpr int kRate = 44100;
    const int channels = chord ? 2 : 1;
    // For 4 s this is 176400 frames; the samples are interleaved, so frame i of channel c sits at
    // i * channels + c.
    const auto frames = std::size_t(seconds * kRate);
    std::vector<float> samples(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            for (double hz : chord ? std::vector<double> { 220, 277.2, 329.6 }
                                   : std::vector<double> { 140, 280, 700, 1200 })
                v += std::sin(2 * M_PI * hz * (1 + 0.002 * c) * t);
            samples[i * std::size_t(channels) + std::size_t(c)] = float(0.2 * v);
        }
    }
    return writeTestSound(QFile::encodeName(path).toStdString(), samples, channels, kRate);
}

// The inputs of every run here: a 4 s voice and a 1 s stereo chord.
struct Inputs {
    QTemporaryDir folder;
    // Members are initialized in declaration order, so folder already exists when these paths are
    // built from it.
    QString voice = folder.filePath("voice.wav");
    QString synth = folder.filePath("synth.wav");

    bool written() const
    {
        // Short-circuits: no sound is written when the temporary folder could not be made.
        return folder.isValid() && writeSound(voice, 4.0, false) && writeSound(synth, 1.0, true);
    }
};

} // namespace

class TestFullFileSystem : public QObject {
    Q_OBJECT

private slots:
    void storingPresetsIntoAFullFileSystemChangesNothing_data();
    void storingPresetsIntoAFullFileSystemChangesNothing();
    void vocoderOutputOnAFullFileSystemChangesNothing_data();
    void vocoderOutputOnAFullFileSystemChangesNothing();
    void vocoderOutputCutShortAnywhereFails_data();
    void vocoderOutputCutShortAnywhereFails();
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
    // An empty row means no preset file exists at all before the store is asked to write one.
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
    // Listed before fill(), so the filler it creates must be removed from the later list before
    // comparing.
    const QStringList entriesBefore = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);

    // Leaves no free byte, so any write of the preset file must fail with ENOSPC.
    QVERIFY(disk.fill());
    view.current = { "voice.wav", "synth.wav", "robot.wav", "1024", "512", "16" };
    QVERIFY(!store.StorePreset(2, "Robot", view));

    QCOMPARE(errors.messages.size(), std::size_t(1));
    const QString text = errors.messages.front().text;
    QVERIFY2(
        text.contains("tpx.cfg") && text.contains("could not be written") && text.contains("free some space"),
        qPrintable(text));
    // The strerror text for ENOSPC, so the message carries the system's own reason.
    QVERIFY2(text.contains("No space left on device"), qPrintable(text));

    QStringList entriesAfter = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
    entriesAfter.removeOne("filler");
    // Equal lists mean no temporary or partial file was left beside the preset file.
    QCOMPARE(entriesAfter, entriesBefore);
    if (!earlier.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }
    // The in-memory table and the view's captions must also stay as they were, not take the preset
    // that could not be saved.
    QCOMPARE(tableOf(store), tableBefore);
    QCOMPARE(view.captions, captionsBefore);
}

void TestFullFileSystem::vocoderOutputOnAFullFileSystemChangesNothing_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<int>("freeBytes");

    // 36 bytes repeated 20 times: a 720-byte earlier output.
    const QByteArray take = QByteArray("an earlier take, which must survive\n").repeated(20);
    // With freeBytes 0 not even a header fits; the other rows leave room for a part of the output,
    // and so fail later in the write.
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
    // 256 KiB holds the earlier output, the filler and the room left, far less than the roughly
    // 700 KB the output needs.
    SmallFileSystem disk("256k");
    if (!disk.mounted())
        QSKIP(qPrintable("no small file system to fill: " + disk.reason()));
    const Inputs inputs;
    QVERIFY(inputs.written());
    const QString& voice = inputs.voice;
    const QString& synth = inputs.synth;

    const QString outputPath = disk.filePath(output);
    if (!earlier.isEmpty()) {
        QFile file(outputPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }
    QVERIFY(disk.fill(freeBytes));
    // Listed after fill(), so the filler is included and an equal list afterwards means the
    // vocoder added and removed nothing.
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

namespace {

enum class Limit { FileSystem, FileSize };

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestFullFileSystem::vocoderOutputCutShortAnywhereFails_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("limit");
    QTest::addColumn<double>("share");
    QTest::addColumn<QString>("reason");

    for (const char* extension : { "wav", "aiff", "caf", "w64", "au", "flac", "ogg", "mp3" }) {
        const auto row = [&](const char* where, Limit limit, double share, const char* reason) {
            // The limit is stored as an int and cast back to Limit when fetched; each of the eight
            // formats gets these five rows, 40 in all.
            QTest::addRow("%s, %s", extension, where) << extension << int(limit) << share << reason;
        };
        row("full disk at the start", Limit::FileSystem, 0.0, "No space left on device");
        row("full disk half way", Limit::FileSystem, 0.5, "No space left on device");
        row("full disk at the last block", Limit::FileSystem, 1.0, "No space left on device");
        row("file size limit half way", Limit::FileSize, 0.5, "File too large");
        row("file size limit at the last block", Limit::FileSize, 1.0, "File too large");
    }
}

// The room is measured from a whole run into an ordinary folder: none, half
// of it, or all but the last 8 KiB (on the small file system, whose room
// comes in pages) or the last KiB (under 'ulimit -f', in KiB). An earlier
// output must survive whole, and no temporary file may stay.
void TestFullFileSystem::vocoderOutputCutShortAnywhereFails()
{
    QFETCH(QString, extension);
    QFETCH(int, limit);
    QFETCH(double, share);
    QFETCH(QString, reason);
    const Inputs inputs;
    QVERIFY(inputs.written());
    const QString& voice = inputs.voice;
    const QString& synth = inputs.synth;
    const QString whole = inputs.folder.filePath("whole." + extension);
    QProcess reference;
    // The reference run goes into the inputs' ordinary folder, where nothing limits it; its size
    // sets the room of each row.
    reference.start(VOCODER_PATH, { "-q", voice, synth, "1024", "512", "16", whole });
    QVERIFY(reference.waitForFinished(120000));
    QCOMPARE(reference.exitCode(), 0);
    const qint64 size = QFileInfo(whole).size();
    // Above 16 KiB, the room left by subtracting 8 KiB or 1 KiB is still a part of the output, not
    // none.
    QVERIFY(size > 16 * 1024);

    // Constructed on every row, but only used when the limit is the file system.
    SmallFileSystem disk("2m");
    QTemporaryDir plainFolder;
    const bool onDisk = Limit(limit) == Limit::FileSystem;
    if (onDisk && !disk.mounted())
        QSKIP(qPrintable("no small file system to fill: " + disk.reason()));
    const QString folder = onDisk ? disk.path() : plainFolder.path();
    const QString output = QDir(folder).filePath("take." + extension);
    const QByteArray earlier("an earlier take, which must survive\n");
    QFile earlierFile(output);
    QVERIFY(earlierFile.open(QIODevice::WriteOnly));
    QCOMPARE(earlierFile.write(earlier), earlier.size());
    earlierFile.close();

    QString program = VOCODER_PATH;
    QStringList arguments { voice, synth, "1024", "512", "16", output };
    if (onDisk) {
        // For a 700000-byte output, share 0.5 leaves 350000 bytes and share 1.0 leaves 700000 -
        // 8192 = 691808.
        const qint64 room = share >= 1.0 ? size - 8 * 1024 : qint64(share * double(size));
        QVERIFY(disk.fill(room));
    } else {
        // ulimit -f counts 1024-byte blocks: for 700000 bytes, share 0.5 gives 341 and share 1.0
        // gives 683 - 1 = 682.
        const qint64 kib = share >= 1.0 ? size / 1024 - 1 : qint64(share * double(size)) / 1024;
        // Under bash -c the first argument after the script becomes $0, so the vocoder path is
        // exec'd with the rest as its arguments, replacing bash; its exit code and error text are
        // then the vocoder's own.
        arguments = QStringList { "-c", QString("ulimit -f %1 && exec \"$0\" \"$@\"").arg(kib), program }
            + arguments;
        program = "bash";
    }
    // Listed before the start: a quick vocoder has its temporary there at once.
    const QStringList entriesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QProcess vocoder;
    vocoder.start(program, arguments);
    QVERIFY(vocoder.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(vocoder.readAllStandardError());

    QCOMPARE(vocoder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vocoder.exitCode(), 1);
    QVERIFY2(
        err.startsWith("vocoder: OUTPUT '" + output + "' ") && err.contains(reason) && err.count('\n') == 1,
        qPrintable(err));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), entriesBefore);
    // The earlier output must still hold its 36 bytes, however far the write got.
    QCOMPARE(fileBytes(output), earlier);
}

// Runs the test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestFullFileSystem)
#include "test_fullfilesystem.moc"
