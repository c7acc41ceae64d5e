#include "common/outputtemporary.h"
#include "engine/internal/bandlayout.h"
#include "tests/engine/testsignals.h"
#include "tests/support/testsound.h"
#include "tests/support/waiting.h"

#include <QtTest>
#include <chrono>
#include <csignal>
#include <functional>
#include <limits>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsignals;

namespace {

constexpr int kRate = 44100;
constexpr double kModulatorSeconds = 2.0;

struct Sound {
    std::vector<float> samples; // interleaved
    SF_INFO info {};
};

void writeSound(const QString& path, const std::vector<float>& interleaved, int channels, int rate,
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    QVERIFY2(writeTestSound(QFile::encodeName(path).toStdString(), interleaved, channels, rate, format),
        sf_strerror(nullptr));
}

template <typename Sample> std::vector<Sample> readAll(const QString& path, SF_INFO& info)
{
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<Sample> samples(std::size_t(info.frames) * info.channels);
    if constexpr (std::is_same_v<Sample, short>)
        sf_readf_short(file, samples.data(), info.frames);
    else
        sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

Sound readSound(const QString& path)
{
    Sound sound;
    sound.samples = readAll<float>(path, sound.info);
    return sound;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runVocoder(const QStringList& arguments, const QString& workingFolder = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(environment);
    process.start(VOCODER_PATH, arguments);
    process.waitForFinished(120000);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardOutput()),
        QString::fromLocal8Bit(process.readAllStandardError()) };
}

// What is in a folder, file by file, so that a run can be shown to have added,
// removed or changed nothing.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        QFile file(entry.filePath());
        const bool readable = entry.isFile() && file.open(QIODevice::ReadOnly);
        files[entry.fileName()] = readable
            ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
            : QByteArray("folder");
    }
    return files;
}

double rmsBetween(const std::vector<float>& mono, std::size_t from, std::size_t to)
{
    return rms(std::vector<float>(mono.begin() + from, mono.begin() + to));
}

QStringList temporariesIn(const QString& folder)
{
    return QDir(folder).entryList({ ".vocoder-*" }, QDir::Hidden | QDir::Files);
}

// Starts the real vocoder as a program that follows its runs does
// (VOCODER_PROGRESS=lines), its files as `actions` set them; -1 when it
// cannot be started.
pid_t startFollowed(const QStringList& arguments, const posix_spawn_file_actions_t& actions)
{
    QList<QByteArray> texts { VOCODER_PATH };
    for (const QString& argument : arguments)
        texts.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    QList<QByteArray> environment { "VOCODER_PROGRESS=lines" };
    for (char** variable = environ; *variable; ++variable)
        if (!QByteArray(*variable).startsWith("VOCODER_PROGRESS="))
            environment.append(*variable);
    std::vector<char*> envp;
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, VOCODER_PATH, &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

struct Ending {
    bool stopped = false; // SIGTERM was sent
    int status = 0; // as waitpid gives it
    QByteArray err;
};

// A followed run, sent SIGTERM once stopNow() says so, unless it has ended
// by then; stopNow is asked over and over while the run goes on.
Ending runUntil(const QStringList& arguments, const std::function<bool()>& stopNow)
{
    QTemporaryFile errFile;
    if (!errFile.open())
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFile.handle(), STDERR_FILENO);
    const pid_t pid = startFollowed(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    Ending ending;
    if (pid <= 0)
        return ending;
    while (::waitpid(pid, &ending.status, WNOHANG) == 0) {
        if (!ending.stopped && stopNow()) {
            ::kill(pid, SIGTERM);
            ending.stopped = true;
        }
    }
    // The run wrote through the same open file, which it left at its end.
    errFile.seek(0);
    ending.err = errFile.readAll();
    return ending;
}

} // namespace

class TestVocoderCli : public QObject {
    Q_OBJECT

private slots:
    void init();

    void helpAndVersion_data();
    void helpAndVersion();
    void outputFollowsModulatorAndCarrier_data();
    void outputFollowsModulatorAndCarrier();
    void resampledCarrierKeepsItsPitch();
    void numbersAreReadAsTyped_data();
    void numbersAreReadAsTyped();
    void badInputIsRefusedCleanly_data();
    void badInputIsRefusedCleanly();
    void shapingOptionsAreTaken_data();
    void shapingOptionsAreTaken();
    void everyShapingOptionIsHeard_data();
    void everyShapingOptionIsHeard();
    void failedRunKeepsExistingOutput();
    void interruptedRunLeavesNothing_data();
    void interruptedRunLeavesNothing();
    void progressOnlyOnTerminal_data();
    void progressOnlyOnTerminal();
    void sixArgumentsAreAlwaysValues_data();
    void sixArgumentsAreAlwaysValues();
    void progressLinesForOtherPrograms_data();
    void progressLinesForOtherPrograms();
    void runOutlivesTheProgramThatStartedIt();
    void stopAnywhereKeepsOneWholeOutput();
    void stopJustAfterTheRenameStillFinishes();
    void killedRunsTemporaryIsRemovedByTheNext();
    void edgesSoundLikeTheMiddle_data();
    void edgesSoundLikeTheMiddle();
    void everyAcceptedFormatReadsBack_data();
    void everyAcceptedFormatReadsBack();
    void outputTooLongForItsFormatIsRefused();
    void replacingKeepsPermissionsAndLinks();
    void outputTheUserMayNotWriteIsRefused();
    void outputFolderMayBeRenamedDuringARun();
    void longestOutputNamesWork();
    void inputsFromPipes_data();
    void inputsFromPipes();
    void unusableAndSilentInputsAreNamed_data();
    void unusableAndSilentInputsAreNamed();
    void helpIntoAFullOutputFails();
    void decoderWarningsCarryTheProgramsName_data();
    void decoderWarningsCarryTheProgramsName();

private:
    QString path(const QString& name) const { return folder_->filePath(name); }
    QStringList argumentsWith(QStringList arguments) const;
    void writeEarlierTake(const QString& name) const;
    void verifyOneWholeOutput(
        const Ending& ending, const QMap<QString, QByteArray>& before, const QString& when) const;

    std::unique_ptr<QTemporaryDir> folder_;
};

// Every test gets a fresh folder with a speech-like modulator, a chord
// carrier, a text file and a hard link to the carrier.
void TestVocoderCli::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    writeSound(path("voice.wav"), speechLike(kRate, frames), 1, kRate);
    writeSound(path("chord.wav"), sawChord({ 110.0, 138.6, 164.8 }, kRate, frames, 0.2f), 1, kRate);
    writeSound(path("empty.wav"), {}, 1, kRate);
    QFile notes(path("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a sound\n");
    notes.close();
    QVERIFY(QFile::link(path("chord.wav"), path("chord-symlink.wav")));
    QVERIFY(::link(path("chord.wav").toLocal8Bit().constData(),
                path("chord-hardlink.wav").toLocal8Bit().constData())
        == 0);
}

// "{dir}" in an argument stands for the test's folder.
QStringList TestVocoderCli::argumentsWith(QStringList arguments) const
{
    for (QString& argument : arguments)
        argument.replace("{dir}", folder_->path());
    return arguments;
}

void TestVocoderCli::writeEarlierTake(const QString& name) const
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("an earlier take");
}

// A run into out.wav over an earlier take either stopped before putting its
// output in place, leaving the folder as it was, or finished whole and said
// so, whether or not it was sent SIGTERM.
void TestVocoderCli::verifyOneWholeOutput(
    const Ending& ending, const QMap<QString, QByteArray>& before, const QString& when) const
{
    const QString what = when + ": " + QString::fromLocal8Bit(ending.err);
    if (WIFSIGNALED(ending.status)) {
        QVERIFY2(ending.stopped && WTERMSIG(ending.status) == SIGTERM, qPrintable(what));
        QVERIFY2(snapshot(folder_->path()) == before, qPrintable(what + " left the folder changed"));
        return;
    }
    QVERIFY2(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0, qPrintable(what));
    QVERIFY2(ending.err.endsWith("progress 100\nwrote 2.000 44100 1\n"), qPrintable(what));
    QVERIFY2(snapshot(folder_->path()).keys() == before.keys(), qPrintable(what));
    QCOMPARE(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
}

void TestVocoderCli::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("expected");

    const QStringList help { "Usage: vocoder", "CHUNK_LENGTH", "power of two from 2 to 16384",
        "CHUNK_OVERLAP", "BAND_COUNT", "Example:" };
    QTest::newRow("--help") << "--help" << help;
    QTest::newRow("-h") << "-h" << help;
    QTest::newRow("--version") << "--version" << QStringList { "vocoder " VOCODER_VERSION "\n" };
    QTest::newRow("--help names every option")
        << "--help"
        << QStringList { "Usage: vocoder [OPTIONS] MODULATOR", "  --low-latency", "  --sibilance AMOUNT\n",
               "  --attack MS ", "  --release MS ", "  --lowest-band HZ\n", "  --highest-band HZ\n",
               "  --sharpness S ", "  --tilt DB ", "  --formant SEMITONES\n" };
}

void TestVocoderCli::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QStringList, expected);

    const Run run = runVocoder({ option });

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    for (const QString& text : expected)
        QVERIFY2(run.out.contains(text), qPrintable(text));
}

void TestVocoderCli::outputFollowsModulatorAndCarrier_data()
{
    QTest::addColumn<int>("modulatorChannels");
    QTest::addColumn<int>("carrierChannels");
    QTest::addColumn<int>("carrierRate");
    QTest::addColumn<double>("carrierSeconds");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<int>("expectedFormat");

    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    QTest::newRow("mono carrier") << 1 << 1 << kRate << 2.0 << "out.wav" << wav16;
    QTest::newRow("stereo carrier") << 1 << 2 << kRate << 2.0 << "out.wav" << wav16;
    QTest::newRow("stereo modulator is mixed down") << 2 << 1 << kRate << 2.0 << "out.wav" << wav16;
    QTest::newRow("shorter carrier loops") << 1 << 2 << kRate << 0.3 << "out.wav" << wav16;
    QTest::newRow("longer carrier is cut") << 1 << 1 << kRate << 5.0 << "out.wav" << wav16;
    QTest::newRow("carrier at 22.05 kHz") << 1 << 2 << 22050 << 0.7 << "out.wav" << wav16;
    QTest::newRow("FLAC output") << 1 << 1 << kRate << 2.0 << "out.flac"
                                 << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    QTest::newRow("AIFF output") << 1 << 1 << kRate << 2.0 << "out.aiff"
                                 << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    QTest::newRow("Ogg Vorbis output")
        << 1 << 2 << kRate << 2.0 << "out.ogg" << (SF_FORMAT_OGG | SF_FORMAT_VORBIS);
}

void TestVocoderCli::outputFollowsModulatorAndCarrier()
{
    QFETCH(int, modulatorChannels);
    QFETCH(int, carrierChannels);
    QFETCH(int, carrierRate);
    QFETCH(double, carrierSeconds);
    QFETCH(QString, outputName);
    QFETCH(int, expectedFormat);

    const auto frames = std::size_t(kModulatorSeconds * kRate);
    const auto voice = speechLike(kRate, frames);
    writeSound(
        path("modulator.wav"), interleave(std::vector(modulatorChannels, voice)), modulatorChannels, kRate);
    const auto carrierFrames = std::size_t(carrierSeconds * carrierRate);
    std::vector<std::vector<float>> carrier;
    for (int c = 0; c < carrierChannels; ++c)
        carrier.push_back(sawChord({ 110.0 * (c + 1), 164.8 }, carrierRate, carrierFrames, 0.2f));
    writeSound(path("carrier.wav"), interleave(carrier), carrierChannels, carrierRate);

    const Run run
        = runVocoder({ path("modulator.wav"), path("carrier.wav"), "1024", "512", "16", path(outputName) });

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const Sound out = readSound(path(outputName));
    QCOMPARE(out.info.format, expectedFormat);
    QCOMPARE(out.info.samplerate, kRate);
    QCOMPARE(out.info.channels, carrierChannels);
    QCOMPARE(std::size_t(out.info.frames), frames);

    // Sound all the way through, at about the modulator's level: a carrier
    // that stopped instead of looping would leave the later stretches silent.
    const auto left = channel(out.samples, carrierChannels, 0);
    const double modulatorLevel = rms(voice);
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        const double level = rmsBetween(left, quarter * frames / 4, (quarter + 1) * frames / 4);
        QVERIFY2(level > 0.3 * modulatorLevel && level < 3.0 * modulatorLevel,
            qPrintable(QString("quarter %1: %2 against %3").arg(quarter).arg(level).arg(modulatorLevel)));
    }
}

// A carrier tone read at the wrong rate would come out an octave off. Each
// band of the output is at the modulator's level whatever the carrier, so the
// tone shows as a sharp peak within its band rather than across the spectrum.
void TestVocoderCli::resampledCarrierKeepsItsPitch()
{
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    writeSound(path("noise.wav"), whiteNoise(frames, 0.3f, 17), 1, kRate);
    writeSound(path("tone.wav"), sine(1000.0, 22050, 22050 / 3, 0.5f), 1, 22050);

    const Run run
        = runVocoder({ path("noise.wav"), path("tone.wav"), "2048", "1536", "32", path("out.wav") });

    QCOMPARE(run.exitCode, 0);
    const Sound out = readSound(path("out.wav"));
    QCOMPARE(std::size_t(out.info.frames), frames);
    const auto bands = vocoder::bandLayout(2048, 32, kRate);
    const auto band = *std::find_if(bands.begin(), bands.end(),
        [](const vocoder::BandRange& b) { return b.endBin * kRate / 2048 > 1000.0; });
    const double inBand
        = energyShareBetween(out.samples, kRate, band.firstBin * kRate / 2048, band.endBin * kRate / 2048);
    const double atTone = energyShareBetween(out.samples, kRate, 985.0, 1015.0);
    QVERIFY2(atTone > 0.8 * inBand, qPrintable(QString("%1 of %2").arg(atTone).arg(inBand)));
}

// The window passes the numbers on exactly as they were typed.
void TestVocoderCli::numbersAreReadAsTyped_data()
{
    QTest::addColumn<QString>("chunkLength");
    QTest::addColumn<QString>("chunkOverlap");
    QTest::addColumn<QString>("bandCount");
    QTest::addColumn<QString>("warning");

    const QString none;
    const QString clicks = "vocoder: warning: CHUNK_OVERLAP 0 is under an eighth of CHUNK_LENGTH";
    QTest::newRow("spaces around") << " 1024"
                                   << " 512 "
                                   << "\t16" << none;
    QTest::newRow("fractions round to nearest") << "1023.6"
                                                << "511.5"
                                                << "15.5" << none;
    QTest::newRow("a half rounds to even") << "512.5"
                                           << "0.5"
                                           << "8" << clicks;
    QTest::newRow("plus sign") << "+256"
                               << "+64"
                               << "+4" << none;
    QTest::newRow("smallest chunk") << "2"
                                    << "1"
                                    << "1" << none;
    QTest::newRow("largest chunk, most bands") << "16384"
                                               << "12288"
                                               << "8192" << none;
    QTest::newRow("no overlap") << "64"
                                << "0"
                                << "32" << clicks;
    QTest::newRow("overlap an eighth") << "1024"
                                       << "128"
                                       << "16" << none;
    QTest::newRow("overlap under an eighth")
        << "1024"
        << "127"
        << "16"
        << "vocoder: warning: CHUNK_OVERLAP 127 is under an eighth of CHUNK_LENGTH 1024";
}

void TestVocoderCli::numbersAreReadAsTyped()
{
    QFETCH(QString, chunkLength);
    QFETCH(QString, chunkOverlap);
    QFETCH(QString, bandCount);
    QFETCH(QString, warning);

    const Run run = runVocoder(
        { path("voice.wav"), path("chord.wav"), chunkLength, chunkOverlap, bandCount, path("out.wav") });

    if (warning.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.startsWith(warning) && run.err.count('\n') == 1, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
}

void TestVocoderCli::badInputIsRefusedCleanly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString voice = "{dir}/voice.wav";
    const QString chord = "{dir}/chord.wav";
    const QString out = "{dir}/out.wav";
    const auto row = [&](const char* name, QStringList arguments, int exitCode, const QString& message) {
        QTest::newRow(name) << arguments << exitCode << message;
    };

    row("missing modulator", { "{dir}/absent.wav", chord, "1024", "512", "16", out }, 1,
        "MODULATOR '{dir}/absent.wav' cannot be read: No such file or directory");
    row("modulator is not sound", { "{dir}/notes.txt", chord, "1024", "512", "16", out }, 1,
        "MODULATOR '{dir}/notes.txt' is not a sound file");
    row("carrier is not sound", { voice, "{dir}/notes.txt", "1024", "512", "16", out }, 1,
        "CARRIER '{dir}/notes.txt' is not a sound file");
    row("carrier is a folder", { voice, "{dir}", "1024", "512", "16", out }, 1,
        "CARRIER '{dir}' is a folder");
    row("carrier holds no sound", { voice, "{dir}/empty.wav", "1024", "512", "16", out }, 1,
        "CARRIER '{dir}/empty.wav' holds no sound");
    row("chunk length 1000", { voice, chord, "1000", "500", "16", out }, 2,
        "CHUNK_LENGTH '1000' is not allowed; give a power of two from 2 to 16384");
    row("chunk length 1", { voice, chord, "1", "0", "1", out }, 2, "CHUNK_LENGTH '1' is not allowed");
    row("chunk length past 16 bits", { voice, chord, "32768", "0", "16", out }, 2,
        "CHUNK_LENGTH '32768' is outside -32768..32767");
    row("overlap equal to chunk length", { voice, chord, "512", "512", "16", out }, 2,
        "CHUNK_OVERLAP '512' is not allowed with CHUNK_LENGTH 512; give a whole number from 0 to 511");
    row("negative overlap", { voice, chord, "512", "-1", "16", out }, 2, "CHUNK_OVERLAP '-1' is not allowed");
    row("band count above half the chunk", { voice, chord, "512", "256", "257", out }, 2,
        "BAND_COUNT '257' is not allowed with CHUNK_LENGTH 512; give a whole number from 1 to 256");
    row("no bands", { voice, chord, "512", "256", "0", out }, 2, "BAND_COUNT '0' is not allowed");
    row("band count not a number", { voice, chord, "512", "256", "many", out }, 2,
        "BAND_COUNT 'many' is not a number");
    row("chunk length with a decimal comma", { voice, chord, "1024,0", "256", "16", out }, 2,
        "CHUNK_LENGTH '1024,0' is not a number");
    row("output is the carrier", { voice, chord, "1024", "512", "16", chord }, 2,
        "OUTPUT '{dir}/chord.wav' is the same file as CARRIER");
    row("output is the modulator by another path",
        { voice, chord, "1024", "512", "16", "{dir}/.//voice.wav" }, 2, "is the same file as MODULATOR");
    row("output is a hard link to the carrier",
        { voice, chord, "1024", "512", "16", "{dir}/chord-hardlink.wav" }, 2, "is the same file as CARRIER");
    row("output is a symbolic link to the carrier",
        { voice, chord, "1024", "512", "16", "{dir}/chord-symlink.wav" }, 2, "is the same file as CARRIER");
    // Tests run as root, for whom a read-only folder is still writable; a
    // path through a regular file or a missing folder fails for everyone.
    row("output inside a regular file", { voice, chord, "1024", "512", "16", "{dir}/notes.txt/out.wav" }, 1,
        "OUTPUT '{dir}/notes.txt/out.wav' cannot be written: no file can be created in folder "
        "'{dir}/notes.txt' "
        "(Not a directory)");
    row("output in a missing folder", { voice, chord, "1024", "512", "16", "{dir}/absent/out.wav" }, 1,
        "cannot be written: no file can be created in folder '{dir}/absent' (No such file or directory)");
    row("output is a folder", { voice, chord, "1024", "512", "16", "{dir}/." }, 2,
        "OUTPUT '{dir}/.' does not end in an extension of a sound format that can be written");
    row("output extension unknown", { voice, chord, "1024", "512", "16", "{dir}/out.xyz" }, 2,
        "OUTPUT '{dir}/out.xyz' does not end in an extension of a sound format that can be written; end it "
        "in "
        "one of .wav, .aiff, .aif, .flac, .ogg, .oga, .opus, .mp3, ");
    row("output in Sound Designer II", { voice, chord, "1024", "512", "16", "{dir}/out.sd2" }, 2,
        "OUTPUT '{dir}/out.sd2' does not end in an extension of a sound format that can be written");
    row("number with a line break", { voice, chord, "10\n24", "512", "16", out }, 2,
        "CHUNK_LENGTH '10\\n24' is not a number");
    row("file name with an escape", { "{dir}/\x1b[2Jvoice.wav", chord, "1024", "512", "16", out }, 1,
        "MODULATOR '{dir}/\\x1b[2Jvoice.wav' cannot be read");
    row("both inputs standard input", { "-", "-", "1024", "512", "16", out }, 2,
        "MODULATOR and CARRIER cannot both be standard input");
    row("too few arguments", { voice, chord, "1024" }, 2, "expected 6 arguments");
    row("unknown option", { "--fast", voice, chord, "1024", "512", "16", out }, 2, "unknown option '--fast'");
    row("unknown short option", { "-x", voice, chord, "1024", "512", "16", out }, 2, "unknown option '-x'");
    row("unknown capital option", { "-V", voice, chord, "1024", "512", "16", out }, 2, "unknown option '-V'");
    row("options run together", { "-qh", voice, chord, "1024", "512", "16", out }, 2, "unknown option '-qh'");
    row("negative number beside an option", { "-q", voice, chord, "-5", "0", "1", out }, 2,
        "CHUNK_LENGTH '-5' is not allowed");

    // The shaping options: each message names the option and the text given,
    // and says what to give.
    const auto shaping = [&](const char* name, const QStringList& options, const QString& message) {
        row(name, options + QStringList { voice, chord, "1024", "512", "16", out }, 2, message);
    };
    const QString seeHelp = "; see 'vocoder --help'\n";
    shaping("attack too long", { "--attack", "5000" },
        "vocoder: --attack '5000' is not allowed: attack must be from 0 to 2000 ms" + seeHelp);
    shaping("negative sibilance", { "--sibilance=-0.5" },
        "vocoder: --sibilance '-0.5' is not allowed: sibilance must be from 0 to 2" + seeHelp);
    shaping("band edge above 24 kHz", { "--highest-band", "30000" },
        "vocoder: --highest-band '30000' is not allowed: highest band must be from 20 to 24000 Hz" + seeHelp);
    shaping("number past any double", { "--release", "1" + QString(400, '0') },
        "is not allowed: release must be from 0 to 2000 ms" + seeHelp);
    shaping("tilt not a number", { "--tilt", "x" },
        "vocoder: --tilt 'x' is not a number; give a number from -12 to 12, such as 3\n");
    shaping("decimal comma", { "--sharpness", "0,5" },
        "vocoder: --sharpness '0,5' is not a number; give a number from 0 to 1, such as 0.8\n");
    shaping("exponent", { "--release=1e3" }, "vocoder: --release '1e3' is not a number");
    shaping("infinity", { "--formant", "inf" }, "vocoder: --formant 'inf' is not a number");
    shaping("empty after =", { "--attack=" }, "vocoder: --attack '' is not a number");
    shaping("an option where the value goes", { "--attack", "--help" },
        "vocoder: --attack '--help' is not a number");
    row("missing value", { voice, chord, "1024", "512", "16", out, "--formant" }, 2,
        "vocoder: --formant needs a value; give a number from -12 to 12, such as -3\n");
    shaping("given twice", { "--attack", "20", "-q", "--attack=30" },
        "vocoder: --attack is given twice ('20' and '30'); give it once\n");
    shaping("band edges equal", { "--lowest-band", "500", "--highest-band=500" },
        "vocoder: --highest-band '500' is not allowed with --lowest-band '500': the lowest band edge must be "
        "below the highest"
            + seeHelp);
    shaping("lowest edge above the default highest", { "--lowest-band", "13000" },
        "vocoder: --lowest-band '13000' is not allowed with the default --highest-band 12000: the lowest "
        "band "
        "edge must be below the highest"
            + seeHelp);
    shaping("lowest edge at the top", { "--lowest-band", "24000", "--highest-band", "24000" },
        "vocoder: --lowest-band '24000' is not allowed: the lowest band edge must be below the highest"
            + seeHelp);
}

void TestVocoderCli::badInputIsRefusedCleanly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const auto before = snapshot(folder_->path());
    const Run run = runVocoder(argumentsWith(arguments));

    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith("vocoder: ") && run.err.endsWith('\n') && run.err.count('\n') == 1,
        qPrintable(run.err));
    QVERIFY2(run.err.contains(argumentsWith({ message }).front()), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(snapshot(folder_->path()), before);
}

void TestVocoderCli::shapingOptionsAreTaken_data()
{
    QTest::addColumn<QStringList>("arguments");

    // "{values}" stands for the six values.
    const auto row = [](const char* name, const QStringList& arguments) { QTest::newRow(name) << arguments; };
    row("--sibilance off", { "--sibilance", "0", "{values}" });
    row("--sibilance=2", { "--sibilance=2", "{values}" });
    row("--attack", { "--attack", "20", "{values}" });
    row("--release=", { "--release=500", "{values}" });
    row("--lowest-band", { "--lowest-band", "200", "{values}" });
    row("--highest-band", { "--highest-band=6000", "{values}" });
    row("band edges moved past each other's defaults",
        { "--lowest-band", "13000", "--highest-band", "20000", "{values}" });
    row("--sharpness", { "--sharpness", "0.8", "{values}" });
    row("negative --tilt as the next argument", { "--tilt", "-3", "{values}" });
    row("--tilt with a plus", { "--tilt=+6", "{values}" });
    row("--formant", { "--formant", "-12", "{values}" });
    row("--formant a fraction", { "--formant=.5", "{values}" });
    row("after the values", { "{values}", "--attack", "20", "--formant=3" });
    row("mixed with -q and --low-latency",
        { "-q", "--attack", "20", "{values}", "--low-latency", "--formant=3", "--sharpness", "1" });
    row("every option",
        { "--sibilance", "1.5", "--attack", "20", "--release", "200", "--lowest-band", "100",
            "--highest-band", "8000", "--sharpness", "0.25", "--tilt", "3", "--formant", "-3", "{values}" });
    row("after --, values", { "--attack=20", "--", "{values}" });
}

void TestVocoderCli::shapingOptionsAreTaken()
{
    QFETCH(QStringList, arguments);
    const QStringList values { path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("out.wav") };
    QStringList expanded;
    for (const QString& argument : arguments)
        expanded += argument == "{values}" ? values : QStringList { argument };

    const Run run = runVocoder(expanded);

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
}

void TestVocoderCli::everyShapingOptionIsHeard_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("carrier");

    // Sibilance fills in what the carrier lacks: a low hum has no highs.
    QTest::newRow("--sibilance 0") << QStringList { "--sibilance", "0" } << "hum.wav";
    QTest::newRow("--attack 300") << QStringList { "--attack", "300" } << "chord.wav";
    QTest::newRow("--release 1000") << QStringList { "--release", "1000" } << "chord.wav";
    QTest::newRow("--lowest-band 500") << QStringList { "--lowest-band", "500" } << "chord.wav";
    QTest::newRow("--highest-band 3000") << QStringList { "--highest-band", "3000" } << "chord.wav";
    QTest::newRow("--sharpness 0") << QStringList { "--sharpness", "0" } << "chord.wav";
    QTest::newRow("--tilt 6") << QStringList { "--tilt", "6" } << "chord.wav";
    QTest::newRow("--formant 7") << QStringList { "--formant", "7" } << "chord.wav";
}

// Each option reaches the engine: the output differs from the plain run's by
// far more than float rounding. The modulator hisses between its syllables.
void TestVocoderCli::everyShapingOptionIsHeard()
{
    QFETCH(QStringList, options);
    QFETCH(QString, carrier);
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    std::vector<float> hissing = speechLike(kRate, frames);
    const std::vector<float> hiss = whiteNoise(frames, 0.05f, 7);
    std::transform(hissing.begin(), hissing.end(), hiss.begin(), hissing.begin(), std::plus<float>());
    writeSound(path("hissing.wav"), hissing, 1, kRate);
    writeSound(path("hum.wav"), sine(110.0, kRate, frames, 0.5f), 1, kRate);
    const QStringList values { path("hissing.wav"), path(carrier), "1024", "512", "16" };
    QCOMPARE(runVocoder(values + QStringList { path("plain.wav") }).exitCode, 0);

    const Run run = runVocoder(options + values + QStringList { path("shaped.wav") });

    QCOMPARE(run.exitCode, 0);
    const std::vector<float> plain = readSound(path("plain.wav")).samples;
    std::vector<float> difference = readSound(path("shaped.wav")).samples;
    QCOMPARE(difference.size(), plain.size());
    std::transform(
        difference.begin(), difference.end(), plain.begin(), difference.begin(), std::minus<float>());
    QVERIFY2(rms(difference) > 0.01 * rms(plain),
        qPrintable(QString("differs by %1 at a level of %2").arg(rms(difference)).arg(rms(plain))));
}

void TestVocoderCli::failedRunKeepsExistingOutput()
{
    writeEarlierTake("out.wav");
    const auto before = snapshot(folder_->path());

    const Run run
        = runVocoder({ path("voice.wav"), path("notes.txt"), "1024", "512", "16", path("out.wav") });

    QCOMPARE(run.exitCode, 1);
    QCOMPARE(snapshot(folder_->path()), before);
}

void TestVocoderCli::interruptedRunLeavesNothing_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGQUIT") << SIGQUIT;
    QTest::newRow("SIGPIPE") << SIGPIPE;
    QTest::newRow("SIGUSR1") << SIGUSR1;
    QTest::newRow("SIGUSR2") << SIGUSR2;
    QTest::newRow("SIGALRM") << SIGALRM;
}

// A hop of one sample at the largest chunk makes the run take long enough to
// be stopped while the output is still being written.
void TestVocoderCli::interruptedRunLeavesNothing()
{
    QFETCH(int, signalNumber);

    writeEarlierTake("out.wav");
    const auto before = snapshot(folder_->path());

    QProcess process;
    process.start(
        VOCODER_PATH, { path("voice.wav"), path("chord.wav"), "16384", "16383", "16", path("out.wav") });
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !temporariesIn(folder_->path()).isEmpty(); }, kWaitMs));
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(process.waitForFinished(60000));

    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(snapshot(folder_->path()), before);
}

// `script` gives the program a terminal to draw on.
void TestVocoderCli::progressOnlyOnTerminal_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("barExpected");

    QTest::newRow("terminal") << "" << true;
    QTest::newRow("terminal, --quiet") << "--quiet" << false;
    QTest::newRow("terminal, -q") << "-q" << false;
    QTest::newRow("terminal, --low-latency") << "--low-latency" << true;
}

void TestVocoderCli::progressOnlyOnTerminal()
{
    QFETCH(QString, option);
    QFETCH(bool, barExpected);

    const QString command
        = QString("'%1' %2 '%3' '%4' 1024 512 16 '%5'")
              .arg(VOCODER_PATH, option, path("voice.wav"), path("chord.wav"), path("out.wav"));
    QProcess process;
    process.start("script", { "-qec", command, "/dev/null" });
    QVERIFY(process.waitForFinished(120000));
    const QString terminal = QString::fromLocal8Bit(process.readAllStandardOutput());

    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFile::exists(path("out.wav")));
    QCOMPARE(terminal.contains("100%"), barExpected);
    QCOMPARE(terminal.contains("2.0 s of 2.0 s of sound"), barExpected);
}

// A program that passes on what a user typed may pass texts that look like
// options; with exactly six arguments each is the value in its place. The run
// is in the test's folder, where "-h" is the voice and "--version" the chord.
void TestVocoderCli::sixArgumentsAreAlwaysValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("files named like options")
        << QStringList { "-h", "--version", "1024", "512", "16", "-q.wav" } << 0 << QString();
    QTest::newRow("output named like an option")
        << QStringList { "voice.wav", "chord.wav", "1024", "512", "16", "--help.wav" } << 0 << QString();
    QTest::newRow("missing modulator -q") << QStringList { "-q", "chord.wav", "1024", "512", "16", "out.wav" }
                                          << 1 << "MODULATOR '-q' cannot be read: No such file or directory";
    QTest::newRow("missing modulator --low-latency")
        << QStringList { "--low-latency", "chord.wav", "1024", "512", "16", "out.wav" } << 1
        << "MODULATOR '--low-latency' cannot be read: No such file or directory";
    QTest::newRow("missing carrier --help") << QStringList { "voice.wav", "--help", "1024", "512", "16",
        "out.wav" } << 1 << "CARRIER '--help' cannot be read: No such file or directory";
    QTest::newRow("chunk length -h") << QStringList { "voice.wav", "chord.wav", "-h", "512", "16", "out.wav" }
                                     << 2 << "CHUNK_LENGTH '-h' is not a number";
    QTest::newRow("chunk overlap --version") << QStringList { "voice.wav", "chord.wav", "1024", "--version",
        "16", "out.wav" } << 2 << "CHUNK_OVERLAP '--version' is not a number";
    QTest::newRow("band count -x") << QStringList { "voice.wav", "chord.wav", "1024", "512", "-x", "out.wav" }
                                   << 2 << "BAND_COUNT '-x' is not a number";
    QTest::newRow("chunk length -5") << QStringList { "voice.wav", "chord.wav", "-5", "0", "1", "out.wav" }
                                     << 2 << "CHUNK_LENGTH '-5' is not allowed";
    QTest::newRow("band count -16") << QStringList { "voice.wav", "chord.wav", "1024", "512", "-16",
        "out.wav" } << 2 << "BAND_COUNT '-16' is not allowed";
    QTest::newRow("missing modulator --attack=20") << QStringList { "--attack=20", "chord.wav", "1024", "512",
        "16", "out.wav" } << 1 << "MODULATOR '--attack=20' cannot be read: No such file or directory";
    QTest::newRow("chunk overlap --tilt") << QStringList { "voice.wav", "chord.wav", "1024", "--tilt", "16",
        "out.wav" } << 2 << "CHUNK_OVERLAP '--tilt' is not a number";
    QTest::newRow("output --") << QStringList { "voice.wav", "chord.wav", "1024", "512", "16",
        "--" } << 2 << "OUTPUT '--' does not end in an extension of a sound format that can be written";
}

void TestVocoderCli::sixArgumentsAreAlwaysValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QVERIFY(QFile::copy(path("voice.wav"), path("-h")));
    QVERIFY(QFile::copy(path("chord.wav"), path("--version")));

    const Run run = runVocoder(arguments, folder_->path());

    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(run.err, QString());
        QCOMPARE(readSound(path(arguments.last())).info.frames, sf_count_t(kModulatorSeconds * kRate));
    } else {
        QVERIFY2(run.err.startsWith("vocoder: " + message) && run.err.count('\n') == 1, qPrintable(run.err));
    }
}

void TestVocoderCli::progressLinesForOtherPrograms_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("linesExpected");

    QTest::newRow("lines") << "lines"
                           << "" << true;
    QTest::newRow("lines, -q") << "lines"
                               << "-q" << false;
    QTest::newRow("no variable") << ""
                                 << "" << false;
    QTest::newRow("another value") << "bar"
                                   << "" << false;
}

// A 1.5 s modulator at 22050 Hz and a stereo carrier at 44100 Hz: the wrote
// line gives the modulator's length and rate and the carrier's channels.
void TestVocoderCli::progressLinesForOtherPrograms()
{
    QFETCH(QString, variable);
    QFETCH(QString, option);
    QFETCH(bool, linesExpected);
    const auto frames = std::size_t(1.5 * 22050);
    writeSound(path("slow.wav"), speechLike(22050, frames), 1, 22050);
    const auto chord = sawChord({ 110.0, 164.8 }, kRate, kRate, 0.2f);
    writeSound(path("stereo.wav"), interleave({ chord, chord }), 2, kRate);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VOCODER_PROGRESS");
    if (!variable.isEmpty())
        environment.insert("VOCODER_PROGRESS", variable);
    QStringList arguments { path("slow.wav"), path("stereo.wav"), "256", "128", "16", path("out.wav") };
    if (!option.isEmpty())
        arguments.prepend(option);

    const Run run = runVocoder(arguments, {}, environment);

    QCOMPARE(run.exitCode, 0);
    const Sound out = readSound(path("out.wav"));
    QCOMPARE(out.info.frames, sf_count_t(frames));
    if (!linesExpected) {
        QCOMPARE(run.err, QString());
        return;
    }
    QStringList lines = run.err.split('\n');
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.takeLast(), QString("wrote 1.500 22050 2"));
    QVERIFY(lines.size() >= 2);
    int previous = -1;
    for (const QString& line : lines) {
        const auto match = QRegularExpression("^progress (\\d+)$").match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int percent = match.captured(1).toInt();
        QVERIFY2(percent > previous && percent <= 100, qPrintable(run.err));
        previous = percent;
    }
    QCOMPARE(lines.first(), QString("progress 0"));
    QCOMPARE(lines.last(), QString("progress 100"));
}

// The program that started the run has gone: the pipe its standard error went
// into has no reader left, and the session's end sent SIGHUP. A hop of one
// sample at the largest chunk keeps the run going long enough.
void TestVocoderCli::runOutlivesTheProgramThatStartedIt()
{
    int errPipe[2];
    QVERIFY(::pipe(errPipe) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[1]);
    const pid_t pid = startFollowed(
        { path("voice.wav"), path("chord.wav"), "16384", "16383", "16", path("out.wav") }, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    QVERIFY(pid > 0);
    char firstLine[11] {};
    QCOMPARE(::read(errPipe[0], firstLine, 10), ssize_t(10));
    QCOMPARE(QByteArray(firstLine), QByteArray("progress 0"));
    ::close(errPipe[0]);
    QCOMPARE(::kill(pid, SIGHUP), 0);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);

    QVERIFY2(WIFEXITED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    QCOMPARE(temporariesIn(folder_->path()), QStringList());
}

// SIGTERM at any moment of a run, from its start to past its end: the run
// either stops before its output is in place, or not at all.
void TestVocoderCli::stopAnywhereKeepsOneWholeOutput()
{
    const QStringList arguments { path("voice.wav"), path("chord.wav"), "1024", "512", "16",
        path("out.wav") };
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    QCOMPARE(runUntil(arguments, [] { return false; }).status, 0);
    const auto runTime = Clock::now() - started;

    constexpr int kStops = 40;
    for (int stop = 0; stop < kStops; ++stop) {
        writeEarlierTake("out.wav");
        const auto before = snapshot(folder_->path());
        const auto delay = runTime * 5 * stop / (4 * kStops);
        const auto stopAt = Clock::now() + delay;
        const Ending ending = runUntil(arguments, [&] { return Clock::now() >= stopAt; });
        const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
        verifyOneWholeOutput(ending, before, QString("stopped after %1 us").arg(microseconds));
        if (QTest::currentTestFailed())
            return;
    }
}

// The narrowest moment: the output has just been renamed into place, and the
// program has yet to say so and end.
void TestVocoderCli::stopJustAfterTheRenameStillFinishes()
{
    const QStringList arguments { path("voice.wav"), path("chord.wav"), "1024", "512", "16",
        path("out.wav") };
    const auto inodeOfOutput = [&] {
        struct stat status { };
        return ::stat(QFile::encodeName(path("out.wav")).constData(), &status) == 0 ? status.st_ino : 0;
    };
    int stoppedAfterRename = 0;
    for (int attempt = 0; attempt < 20 && stoppedAfterRename < 3; ++attempt) {
        writeEarlierTake("out.wav");
        const auto before = snapshot(folder_->path());
        const ino_t earlier = inodeOfOutput();
        const Ending ending = runUntil(arguments, [&] { return inodeOfOutput() != earlier; });
        QVERIFY2(!ending.stopped || WIFEXITED(ending.status),
            qPrintable("a run whose output was in place ended by signal "
                + QString::number(WTERMSIG(ending.status))));
        verifyOneWholeOutput(ending, before, "stopped after the rename");
        if (QTest::currentTestFailed())
            return;
        stoppedAfterRename += ending.stopped ? 1 : 0;
    }
    QVERIFY2(stoppedAfterRename > 0, "no run could be stopped between its rename and its end");
}

// A run killed outright (SIGKILL, a crash) cannot clean up after itself. Its
// temporary file names its process, so the next run into the folder removes
// it; files that do not match that name exactly, or are another machine's or
// a live process's, stay.
void TestVocoderCli::killedRunsTemporaryIsRemovedByTheNext()
{
    QProcess killed;
    killed.start(
        VOCODER_PATH, { path("voice.wav"), path("chord.wav"), "16384", "16383", "16", path("out.wav") });
    QVERIFY(killed.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !temporariesIn(folder_->path()).isEmpty(); }, kWaitMs));
    const auto killedPid = pid_t(killed.processId());
    ::kill(killedPid, SIGKILL);
    QVERIFY(killed.waitForFinished(60000));
    const QStringList leftOver = temporariesIn(folder_->path());
    QCOMPARE(leftOver.size(), 1);
    QCOMPARE(outputTemporaryOwner(leftOver.front().toStdString()).value_or(0), killedPid);

    const QString host = QString::fromStdString(thisHostTag());
    const QString otherHost = host == "00000000" ? "11111111" : "00000000";
    const QString leftOverName = leftOver.front();
    for (const QString& name : { QString(".vocoder-Abc12345"), leftOverName + ".wav",
             QString::fromStdString(outputTemporaryName(getpid(), "Live12")),
             QString(".vocoder-%1-%2-Other1").arg(killedPid).arg(otherHost) })
        writeEarlierTake(name);
    auto expected = snapshot(folder_->path());
    expected.remove(leftOverName);

    const Run run
        = runVocoder({ path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("out.wav") });

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    auto after = snapshot(folder_->path());
    QVERIFY(after.remove("out.wav") == 1);
    QCOMPARE(after, expected);
}

namespace {

// Rises and falls over `fadeFrames`, so that the sound itself has no edge.
std::vector<float> faded(std::vector<float> samples, std::size_t fadeFrames)
{
    for (std::size_t i = 0; i < fadeFrames && i < samples.size(); ++i) {
        const float gain = float(i) / float(fadeFrames);
        samples[i] *= gain;
        samples[samples.size() - 1 - i] *= gain;
    }
    return samples;
}

} // namespace

void TestVocoderCli::edgesSoundLikeTheMiddle_data()
{
    QTest::addColumn<QString>("chunkLength");
    QTest::addColumn<QString>("chunkOverlap");
    QTest::addColumn<bool>("speech");

    QTest::newRow("tone over tone, 16384") << "16384"
                                           << "8192" << false;
    QTest::newRow("tone over tone, 2048") << "2048"
                                          << "1024" << false;
    QTest::newRow("tone over tone, 512") << "512"
                                         << "256" << false;
    QTest::newRow("speech over chord, 16384") << "16384"
                                              << "8192" << true;
    QTest::newRow("speech over chord, 2048") << "2048"
                                             << "1024" << true;
}

// A sudden carrier at the first or last sample would spread into every band
// and come out as a click there. A 1 kHz modulator over a 300 Hz carrier gives
// near silence in the middle, and must at the edges too; speech over a chord
// may be no louder at the edges than the speech there.
void TestVocoderCli::edgesSoundLikeTheMiddle()
{
    QFETCH(QString, chunkLength);
    QFETCH(QString, chunkOverlap);
    QFETCH(bool, speech);
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    const auto fade = std::size_t(0.1 * kRate);
    const auto modulator
        = speech ? faded(speechLike(kRate, frames), fade) : faded(sine(1000.0, kRate, frames, 0.5f), fade);
    writeSound(path("modulator.wav"), modulator, 1, kRate);
    writeSound(path("carrier.wav"),
        speech ? sawChord({ 110.0, 138.6, 164.8 }, kRate, 3 * kRate, 0.2f)
               : sine(300.0, kRate, 3 * kRate, 0.5f),
        1, kRate);

    const Run run = runVocoder(
        { path("modulator.wav"), path("carrier.wav"), chunkLength, chunkOverlap, "16", path("out.wav") });

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const Sound out = readSound(path("out.wav"));
    QCOMPARE(out.samples.size(), frames);
    const auto edge = std::size_t(0.01 * kRate);
    const double start = rmsBetween(out.samples, 0, edge);
    const double end = rmsBetween(out.samples, frames - edge, frames);
    const QString levels = QString("start %1, end %2").arg(start).arg(end);
    if (speech) {
        // A frame hears the modulator over a whole chunk, so that is its level there.
        const auto chunk = std::size_t(chunkLength.toInt());
        const double allowed
            = 2.0 * std::max(rmsBetween(modulator, 0, chunk), rmsBetween(modulator, frames - chunk, frames));
        QVERIFY2(
            start <= allowed && end <= allowed, qPrintable(levels + QString(", allowed %1").arg(allowed)));
    } else {
        const double middle = rmsBetween(out.samples, frames / 4, 3 * frames / 4);
        const double allowed = 2.0 * middle + 1e-3;
        QVERIFY2(start <= allowed && end <= allowed, qPrintable(levels + QString(", middle %1").arg(middle)));
    }
}

void TestVocoderCli::everyAcceptedFormatReadsBack_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("writtenRate");

    // The rates each format takes nearest to the modulator's, where that
    // differs from it.
    const QMap<QString, QMap<int, int>> otherRates {
        { "opus", { { 22050, 24000 }, { 44100, 48000 }, { 96000, 48000 } } },
        { "mp3", { { 96000, 48000 } } },
        { "svx", { { 96000, 65535 } } },
        { "8svx", { { 96000, 65535 } } },
    };
    for (const char* extension :
        { "wav", "aiff", "aif", "flac", "ogg", "oga", "opus", "mp3", "caf", "w64", "rf64", "au", "snd",
            "nist", "sph", "ircam", "sf", "paf", "pvf", "voc", "avr", "mat", "svx", "8svx" }) {
        const bool monoOnly = QByteArray(extension).endsWith("svx");
        for (const int rate : { 22050, 44100, 96000 })
            QTest::addRow("%s, %d Hz", extension, rate)
                << extension << (monoOnly ? 1 : 2) << rate << otherRates.value(extension).value(rate, rate);
    }
    QTest::newRow("upper case WAV") << "WAV" << 1 << kRate << kRate;
}

void TestVocoderCli::everyAcceptedFormatReadsBack()
{
    QFETCH(QString, extension);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, writtenRate);
    const auto frames = std::size_t(0.5 * rate);
    writeSound(path("m.wav"), speechLike(rate, frames), 1, rate);
    const auto chord = sawChord({ 110.0, 164.8 }, rate, frames, 0.2f);
    writeSound(path("c.wav"), interleave(std::vector(std::size_t(channels), chord)), channels, rate);
    const QString output = path("out." + extension);

    const Run run
        = runVocoder({ path("m.wav"), path("c.wav"), "1024", "512", "16", output }, folder_->path());

    const QString note = writtenRate == rate ? QString()
                                             : QString("vocoder: writing %1 Hz, the nearest rate .%2 takes\n")
                                                   .arg(writtenRate)
                                                   .arg(extension.toLower());
    QCOMPARE(run.err, note);
    QCOMPARE(run.exitCode, 0);
    const Sound out = readSound(output);
    QCOMPARE(out.info.channels, channels);
    QCOMPARE(out.info.samplerate, writtenRate);
    const auto expectedFrames = std::llround(double(frames) * writtenRate / rate);
    QVERIFY2(std::abs(out.info.frames - expectedFrames) <= 1,
        qPrintable(QString("%1 frames, not %2").arg(out.info.frames).arg(expectedFrames)));
    QVERIFY(rms(out.samples) > 0.01);
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.")),
        QStringList());
}

// A VOC file holds its sound in one block of at most 16 MiB: 100 s of
// stereo sound at 44.1 kHz would pass it. The length is known from the
// modulator, so the run is refused before anything is written.
void TestVocoderCli::outputTooLongForItsFormatIsRefused()
{
    writeSound(path("long.wav"), sine(220.0, kRate, 100 * kRate, 0.5f), 1, kRate);
    writeSound(path("stereo.wav"),
        interleave({ sine(330.0, kRate, kRate, 0.3f), sine(440.0, kRate, kRate, 0.3f) }), 2, kRate);
    writeEarlierTake("long.voc");
    const auto before = snapshot(folder_->path());

    const Run run
        = runVocoder({ path("long.wav"), path("stereo.wav"), "1024", "512", "16", path("long.voc") });

    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err,
        "vocoder: OUTPUT '" + path("long.voc")
            + "' would hold 16.8 MiB of sound, more than the 16 MiB VOC files can; end its name in .w64, "
              ".caf, "
              ".rf64 or .flac, which hold it\n");
    QCOMPARE(snapshot(folder_->path()), before);
}

// As cp and sox do: an existing output keeps its permissions, and an output
// that is a symbolic link has the file it points to replaced, not the link.
void TestVocoderCli::replacingKeepsPermissionsAndLinks()
{
    QVERIFY(QDir(folder_->path()).mkdir("takes"));
    QFile take(path("takes/take.wav"));
    QVERIFY(take.open(QIODevice::WriteOnly));
    take.write("an earlier take");
    take.close();
    QVERIFY(::chmod(QFile::encodeName(take.fileName()).constData(), 0640) == 0);
    QVERIFY(QFile::link("takes/take.wav", path("latest.wav")));

    const Run run
        = runVocoder({ path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("latest.wav") });

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QFileInfo(path("latest.wav")).symLinkTarget(), path("takes/take.wav"));
    QCOMPARE(readSound(path("takes/take.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    struct stat status { };
    QVERIFY(::stat(QFile::encodeName(path("takes/take.wav")).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(QDir(path("takes")).entryList(QDir::Hidden | QDir::Files), QStringList { "take.wav" });
}

// As cp does; root may write anything, so the run is made as nobody (in a
// folder anyone may write, so that only the file itself is in the way).
void TestVocoderCli::outputTheUserMayNotWriteIsRefused()
{
    if (QStandardPaths::findExecutable("setpriv").isEmpty() || ::geteuid() != 0)
        QSKIP("needs root and setpriv to run as another user");
    QVERIFY(::chmod(QFile::encodeName(folder_->path()).constData(), 0777) == 0);
    QFile take(path("take.wav"));
    QVERIFY(take.open(QIODevice::WriteOnly));
    take.write("an earlier take");
    take.close();
    QVERIFY(::chmod(QFile::encodeName(take.fileName()).constData(), 0644) == 0);
    const auto before = snapshot(folder_->path());

    QProcess process;
    process.start("setpriv",
        { "--reuid=65534", "--regid=65534", "--clear-groups", VOCODER_PATH, path("voice.wav"),
            path("chord.wav"), "1024", "512", "16", path("take.wav") });
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err
            == "vocoder: OUTPUT '" + path("take.wav")
                + "' exists and may not be written (Permission denied); choose another name or make the file "
                  "writable\n",
        qPrintable(err));
    QCOMPARE(snapshot(folder_->path()), before);
}

// The run holds the folder, not its name: the output appears in the folder
// under its new name, with nothing left behind.
void TestVocoderCli::outputFolderMayBeRenamedDuringARun()
{
    QVERIFY(QDir(folder_->path()).mkdir("before"));
    QProcess process;
    process.start(VOCODER_PATH,
        { path("voice.wav"), path("chord.wav"), "16384", "16380", "16", path("before/out.wav") });
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [&] { return !QDir(path("before")).entryList(QDir::Hidden | QDir::Files).isEmpty(); }, kWaitMs));
    QVERIFY(QDir(folder_->path()).rename("before", "after"));
    QVERIFY(process.waitForFinished(120000));

    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QDir(path("after")).entryList(QDir::Hidden | QDir::Files), QStringList { "out.wav" });
}

void TestVocoderCli::longestOutputNamesWork()
{
    for (const int length : { 248, 255 }) {
        const QString name = QString(length - 4, 'n') + ".wav";
        const Run run = runVocoder({ path("voice.wav"), path("chord.wav"), "1024", "512", "16", path(name) });
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFile::exists(path(name)));
    }
}

void TestVocoderCli::inputsFromPipes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");

    QTest::newRow("modulator on standard input")
        << "cat voice.wav | '%1' - chord.wav 1024 512 16 out.wav" << QString();
    QTest::newRow("carrier on standard input")
        << "cat chord.wav | '%1' voice.wav - 1024 512 16 out.wav" << QString();
    QTest::newRow("/dev/stdin") << "cat voice.wav | '%1' /dev/stdin chord.wav 1024 512 16 out.wav"
                                << QString();
    QTest::newRow("named pipe from bash")
        << "'%1' <(cat voice.wav) <(cat chord.wav) 1024 512 16 out.wav" << QString();
    QTest::newRow("FLAC through a pipe")
        << "sox voice.wav -t flac - | '%1' - chord.wav 1024 512 16 out.wav" << QString();
    QTest::newRow("text through a pipe")
        << "cat notes.txt | '%1' - chord.wav 1024 512 16 out.wav"
        << "vocoder: MODULATOR '-' (standard input) is not sound that libsndfile reads";
    QTest::newRow("text through /dev/stdin")
        << "cat notes.txt | '%1' /dev/stdin chord.wav 1024 512 16 out.wav"
        << "vocoder: MODULATOR '/dev/stdin' is not sound that libsndfile reads";
    QTest::newRow("nothing through a pipe") << "'%1' voice.wav <(true) 1024 512 16 out.wav"
                                            << "is empty; give a sound file or a stream of sound";
}

void TestVocoderCli::inputsFromPipes()
{
    QFETCH(QString, command);
    QFETCH(QString, message);
    if (command.contains("sox") && QStandardPaths::findExecutable("sox").isEmpty())
        QSKIP("sox is not installed");

    QProcess process;
    process.setWorkingDirectory(folder_->path());
    process.start("bash", { "-c", command.arg(VOCODER_PATH) });
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    if (message.isEmpty()) {
        QCOMPARE(err, QString());
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(readSound(path("out.wav")).info.frames, sf_count_t(kModulatorSeconds * kRate));
    } else {
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(message) && err.count('\n') == 1, qPrintable(err));
        QVERIFY(!QFile::exists(path("out.wav")));
    }
}

void TestVocoderCli::unusableAndSilentInputsAreNamed_data()
{
    QTest::addColumn<QString>("spoilt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("NaN in the modulator") << "modulator nan"
                                          << "warning: MODULATOR '{m}' held 1 samples that are not numbers";
    QTest::newRow("infinity in the carrier") << "carrier inf"
                                             << "warning: CARRIER '{c}' held 1 samples that are not numbers";
    QTest::newRow("1e30 in the modulator") << "modulator huge"
                                           << "warning: MODULATOR '{m}' held 1 samples that are not numbers";
    QTest::newRow("silent modulator") << "modulator silent"
                                      << "warning: MODULATOR '{m}' is silent";
    QTest::newRow("silent carrier") << "carrier silent"
                                    << "warning: CARRIER '{c}' is silent";
    QTest::newRow("modulator channels cancel") << "modulator cancels"
                                               << "warning: MODULATOR '{m}' has channels that cancel out";
}

// Float files can hold anything; a single bad sample once silenced a stretch
// of the output and was reported as clipping.
void TestVocoderCli::unusableAndSilentInputsAreNamed()
{
    QFETCH(QString, spoilt);
    QFETCH(QString, expected);
    const auto frames = std::size_t(kModulatorSeconds * kRate);
    auto voice = speechLike(kRate, frames);
    auto chord = sawChord({ 110.0, 138.6, 164.8 }, kRate, frames, 0.2f);
    auto& target = spoilt.startsWith("modulator") ? voice : chord;
    const float bad = spoilt.endsWith("nan") ? std::numeric_limits<float>::quiet_NaN()
        : spoilt.endsWith("inf")             ? std::numeric_limits<float>::infinity()
                                             : 1e30f;
    if (spoilt.endsWith("silent"))
        std::fill(target.begin(), target.end(), 0.0f);
    else if (!spoilt.endsWith("cancels"))
        target[frames / 2] = bad;
    const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (spoilt.endsWith("cancels")) {
        std::vector<float> inverted(voice.size());
        std::transform(voice.begin(), voice.end(), inverted.begin(), std::negate<float>());
        writeSound(path("m.wav"), interleave({ voice, inverted }), 2, kRate, floatWav);
    } else {
        writeSound(path("m.wav"), voice, 1, kRate, floatWav);
    }
    writeSound(path("c.wav"), chord, 1, kRate, floatWav);

    const Run run = runVocoder({ path("m.wav"), path("c.wav"), "1024", "512", "16", path("out.wav") });

    QCOMPARE(run.exitCode, 0);
    const QString message
        = "vocoder: " + QString(expected).replace("{m}", path("m.wav")).replace("{c}", path("c.wav"));
    QVERIFY2(run.err.startsWith(message) && run.err.count('\n') == 1, qPrintable(run.err));
    const Sound out = readSound(path("out.wav"));
    QCOMPARE(std::size_t(out.info.frames), frames);
    if (!spoilt.endsWith("silent") && !spoilt.endsWith("cancels")) {
        // The bad sample is a moment of silence, not 70 ms of it.
        const auto around = std::size_t(0.02 * kRate);
        QVERIFY(rmsBetween(out.samples, frames / 2 - around, frames / 2 + around) > 0.1 * rms(out.samples));
    }
}

void TestVocoderCli::helpIntoAFullOutputFails()
{
    QProcess process;
    process.setStandardOutputFile("/dev/full");
    process.start(VOCODER_PATH, { "--help" });
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains("No space left on device"));
}

void TestVocoderCli::decoderWarningsCarryTheProgramsName_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("shown");

    QTest::newRow("said") << "" << true;
    QTest::newRow("quiet") << "-q" << false;
}

// An MP3 cut short has a header whose length is off; the MP3 decoder under
// libsndfile says so on standard error by itself.
void TestVocoderCli::decoderWarningsCarryTheProgramsName()
{
    QFETCH(QString, option);
    QFETCH(bool, shown);
    QCOMPARE(
        runVocoder({ "-q", path("voice.wav"), path("chord.wav"), "1024", "512", "16", path("whole.mp3") })
            .exitCode,
        0);
    QFile whole(path("whole.mp3"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile cut(path("cut.mp3"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(whole.size() / 2));
    cut.close();
    QStringList arguments { path("cut.mp3"), path("chord.wav"), "1024", "512", "16", path("out.wav") };
    if (!option.isEmpty())
        arguments.prepend(option);

    const Run run = runVocoder(arguments);

    QCOMPARE(run.exitCode, 0);
    if (shown)
        QVERIFY2(run.err.startsWith("vocoder: MODULATOR '" + path("cut.mp3") + "': the decoder says: '")
                && run.err.contains("Xing"),
            qPrintable(run.err));
    for (const QString& line : run.err.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith("vocoder: "), qPrintable(run.err));
    QCOMPARE(!run.err.isEmpty(), shown);
}

QTEST_GUILESS_MAIN(TestVocoderCli)
#include "test_vocodercli.moc"
