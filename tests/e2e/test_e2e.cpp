// From a click on a preset button to a finished sound file: a real temporary
// working folder with a real "tpx.cfg" and real sound files, the real main
// window, and the real vocoder started by Go.

#include "desktop/platform/processstarter.h"
#include "desktop/presets/presetstore.h"
#include "desktop/run/runtable.h"
#include "desktop/windows/tpx.h"
#include "tests/support/recorders.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"
#include "tests/support/workingfolder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <sndfile.h>
#include <vector>

namespace {

constexpr int kModulatorRate = 22050;
constexpr int kModulatorFrames = kModulatorRate; // one second
constexpr int kCarrierRate = 44100;
constexpr int kCarrierFrames = kCarrierRate * 4 / 10; // shorter than the modulator: it loops

struct Sound {
    SF_INFO info {};
    std::vector<float> samples; // interleaved
};

// The sound in the file, once libsndfile can open and read all of it.
std::optional<Sound> readSound(const QString& path)
{
    Sound sound;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &sound.info);
    if (!file)
        return std::nullopt;
    sound.samples.resize(std::size_t(sound.info.frames) * sound.info.channels);
    const sf_count_t read = sf_readf_float(file, sound.samples.data(), sound.info.frames);
    sf_close(file);
    if (read != sound.info.frames)
        return std::nullopt;
    return sound;
}

double channelRms(const Sound& sound, int channel)
{
    double sum = 0;
    for (sf_count_t i = 0; i < sound.info.frames; ++i) {
        const double x = sound.samples[std::size_t(i) * sound.info.channels + channel];
        sum += x * x;
    }
    return sound.info.frames ? std::sqrt(sum / double(sound.info.frames)) : 0;
}

QByteArray presetLines(const QString& name, const QString& modulator, const QString& carrier,
    const QString& output, int chunkLength, int overlap, int bands)
{
    const QStringList fields { name, modulator, carrier, output, QString::number(chunkLength),
        QString::number(overlap), QString::number(bands) };
    return (fields.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLocal8Bit();
}

QByteArray emptyPreset()
{
    return QByteArray("\r\n").repeated(kFieldsPerPreset);
}

// The real operating system for starting programs; recording stand-ins for
// the rest, so that any message to the user shows up in the test.
struct Road {
    explicit Road(const QByteArray& config)
    {
        folder.write(QStringLiteral("tpx.cfg"), config);
        store = std::make_unique<PresetStore>(errors);
        window = std::make_unique<TPX>(*store, platform);
        window->show();
    }
    ~Road() { window->close(); }

    QString text(const char* name) const { return window->findChild<QLineEdit*>(name)->text(); }
    void click(QPushButton* button) const { QTest::mouseClick(button, Qt::LeftButton); }
    void clickGo() const { click(window->findChild<QPushButton*>(QStringLiteral("Go"))); }
    // The first run's cell in the runs window.
    QVariant cell(int column, int role = Qt::DisplayRole) const
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* list = top->findChild<QTreeView*>(QStringLiteral("runList")))
                return list->model()->index(0, column).data(role);
        return {};
    }

    WorkingFolder folder;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    SystemProcessStarter processes;
    ScriptedFileChooser files;
    Platform platform { errors, beeper, processes, files };
    std::unique_ptr<PresetStore> store;
    std::unique_ptr<TPX> window;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void vocoderIsTheOneBuiltBesideThisProgram();
    void presetThenGoWritesTheVocodedSound_data();
    void presetThenGoWritesTheVocodedSound();
};

void TestEndToEnd::vocoderIsTheOneBuiltBesideThisProgram()
{
    // Otherwise a vocoder on PATH could stand in for the one under test.
    const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vocoder"));
    QVERIFY2(
        QFileInfo(expected).isExecutable(), qPrintable(expected + " is missing; build the vocoder target"));
    QCOMPARE(SystemProcessStarter().locate(QStringLiteral("vocoder")), expected);
}

void TestEndToEnd::presetThenGoWritesTheVocodedSound_data()
{
    QTest::addColumn<QString>("modulator");
    QTest::addColumn<QString>("carrier");
    QTest::addColumn<int>("carrierChannels");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("outputType");

    QTest::newRow("stereo carrier") << "voice.wav"
                                    << "saw.wav" << 2 << "robot.out.wav" << int(SF_FORMAT_WAV);
    QTest::newRow("mono carrier") << "voice.wav"
                                  << "saw.wav" << 1 << "robot.out.wav" << int(SF_FORMAT_WAV);
    QTest::newRow("spaces in every name") << "my voice.wav"
                                          << "warm saw.wav" << 2 << "vocoded voice.wav" << int(SF_FORMAT_WAV);
    QTest::newRow("names that look like options") << "-h"
                                                  << "--version" << 2 << "-q.wav" << int(SF_FORMAT_WAV);
    QTest::newRow("spaces in a folder, FLAC out")
        << "takes/my voice.wav"
        << "synths/warm saw.wav" << 2 << "new takes/vocoded voice.flac" << int(SF_FORMAT_FLAC);
    // No file at all: the words vocoder plays itself, passed on as typed.
    QTest::newRow("built-in noise") << "voice.wav"
                                    << "noise" << 1 << "whisper.out.wav" << int(SF_FORMAT_WAV);
    QTest::newRow("built-in chord") << "voice.wav"
                                    << "synth:C3 E3 G3" << 1 << "choir.out.wav" << int(SF_FORMAT_WAV);
}

namespace {

// What the Carrier field may hold instead of a file's name.
bool isBuiltInCarrier(const QString& carrier)
{
    return carrier == QStringLiteral("noise") || carrier.startsWith(QStringLiteral("synth:"));
}

} // namespace

void TestEndToEnd::presetThenGoWritesTheVocodedSound()
{
    QFETCH(QString, modulator);
    QFETCH(QString, carrier);
    QFETCH(int, carrierChannels);
    QFETCH(QString, output);
    QFETCH(int, outputType);

    // The sounds go in preset 3, with other presets around it, so that the
    // button, not the first block of the file, decides what Go runs.
    Road road(emptyPreset() + presetLines("Decoy", "decoy.wav", "decoy.wav", "decoy.out.wav", 256, 128, 8)
        + presetLines("Robot", modulator, carrier, output, 512, 256, 16) + emptyPreset());

    const bool builtIn = isBuiltInCarrier(carrier);
    for (const QString& name : { modulator, carrier, output })
        QVERIFY(QDir(road.folder.path()).mkpath(QFileInfo(road.folder.filePath(name)).path()));
    QVERIFY(writeTestSound(road.folder.filePath(modulator).toStdString(),
        voiceLikeSamples(kModulatorFrames, kModulatorRate), 1, kModulatorRate));
    if (!builtIn)
        QVERIFY(writeTestSound(road.folder.filePath(carrier).toStdString(),
            sawtoothChordSamples(kCarrierFrames, kCarrierRate, carrierChannels), carrierChannels,
            kCarrierRate));
    const QByteArray modulatorBytes = fileBytes(road.folder.filePath(modulator));
    const QByteArray carrierBytes = fileBytes(road.folder.filePath(carrier));

    road.click(road.window->ps(3));
    QCOMPARE(road.text("modulator"), modulator);
    QCOMPARE(road.text("carrier"), carrier);
    QCOMPARE(road.text("Outwav"), output);
    QCOMPARE(road.text("ChunkL"), QStringLiteral("512"));
    QCOMPARE(road.text("Chunkover"), QStringLiteral("256"));
    QCOMPARE(road.text("BandCount"), QStringLiteral("16"));

    road.clickGo();

    // vocoder renames its output into place when complete, so the file exists
    // only when finished; libsndfile reading it all confirms that.
    const QString outputPath = road.folder.filePath(output);
    std::optional<Sound> sound;
    const bool finished
        = QTest::qWaitFor([&] { return (sound = readSound(outputPath)).has_value(); }, kWaitMs);

    QVERIFY2(road.errors.messages.empty(),
        road.errors.messages.empty() ? "" : qPrintable(road.errors.messages.front().text));
    QCOMPARE(road.beeper.beeps, 0);
    QVERIFY2(finished,
        qPrintable(QStringLiteral("no complete sound file %1 after %2 ms").arg(outputPath).arg(kWaitMs)));

    // As long as the modulator, at its rate, with the carrier's channels.
    QCOMPARE(sound->info.frames, sf_count_t(kModulatorFrames));
    QCOMPARE(sound->info.samplerate, kModulatorRate);
    QCOMPARE(sound->info.channels, carrierChannels);
    QCOMPARE(sound->info.format & SF_FORMAT_TYPEMASK, outputType);
    for (int c = 0; c < carrierChannels; ++c)
        QVERIFY2(channelRms(*sound, c) > 0.01, qPrintable(QStringLiteral("channel %1 is silent").arg(c)));

    // The runs window's row followed vocoder's own progress to the end and
    // says what was written.
    QVERIFY(QTest::qWaitFor([&] { return road.cell(RunTable::StateColumn) == "Finished"; }, kWaitMs));
    QCOMPARE(road.cell(RunTable::ProgressColumn, RunTable::PercentRole).toInt(), 100);
    QCOMPARE(road.cell(RunTable::ResultColumn).toString(),
        QStringLiteral("1.00 s, %1 Hz, %2")
            .arg(kModulatorRate)
            .arg(carrierChannels == 2 ? "stereo" : "mono"));
    QCOMPARE(road.cell(RunTable::OutputColumn).toString(), output);

    // The inputs are read, never written.
    QCOMPARE(fileBytes(road.folder.filePath(modulator)), modulatorBytes);
    QCOMPARE(fileBytes(road.folder.filePath(carrier)), carrierBytes);
    QCOMPARE(QFileInfo::exists(road.folder.filePath(carrier)), !builtIn);
    // Nothing half-written stays behind next to the output.
    const QStringList hidden
        = QFileInfo(outputPath).dir().entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
