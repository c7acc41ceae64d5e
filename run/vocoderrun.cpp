#include "vocoderrun.h"

#include "outputtemporary.h"
#include "processstarter.h"
#include "vocodercommand.h"

#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMessagePrefix = QStringLiteral("vocoder: ");

// Where vocoder writes the unfinished output: beside the file that the
// output names, through any symbolic links.
QString temporaryFolderOf(const QString& outputPath)
{
    const std::string target = linkTargetOf(QFile::encodeName(outputPath).toStdString());
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(target))).absolutePath();
}

// "progress N", N a whole percent from 0 to 100.
std::optional<int> progressIn(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '));
    if (words.size() != 2 || words[0] != QLatin1String("progress"))
        return std::nullopt;
    bool ok = false;
    const int percent = words[1].toInt(&ok);
    if (!ok || percent < 0 || percent > 100)
        return std::nullopt;
    return percent;
}

// "wrote SECONDS RATE CHANNELS".
std::optional<WrittenSound> writtenIn(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '));
    if (words.size() != 4 || words[0] != QLatin1String("wrote"))
        return std::nullopt;
    bool secondsOk = false, rateOk = false, channelsOk = false;
    const WrittenSound sound { words[1].toDouble(&secondsOk), words[2].toInt(&rateOk),
        words[3].toInt(&channelsOk) };
    if (!secondsOk || !rateOk || !channelsOk || sound.sampleRate <= 0 || sound.channels <= 0)
        return std::nullopt;
    return sound;
}

} // namespace

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISDIR(status.st_mode))
        return std::nullopt;
    return FileIdentity { quint64(status.st_dev), quint64(status.st_ino) };
}

VocoderRun::VocoderRun(const ParameterSet& parameters, const QString& workingFolder)
    : parameters_(parameters)
    , workingFolder_(workingFolder)
    , outputPath_(QDir(workingFolder).absoluteFilePath(parameters.Output))
    , outputFolder_(temporaryFolderOf(outputPath_))
    , outputBefore_(fileIdentity(outputPath_))
{ }

void VocoderRun::follow(std::unique_ptr<StartedProcess> process)
{
    process_ = std::move(process);
    shellCommand_ = QStringLiteral("cd ") + shellQuoted({ workingFolder_ }) + QStringLiteral(" && ")
        + quotedVocoderCommand(process_->program(), parameters_);
    clock_.start();
    connect(process_.get(), &StartedProcess::printed, this, &VocoderRun::lineReceived);
    connect(process_.get(), &StartedProcess::ended, this, &VocoderRun::processEnded);
}

VocoderRun::~VocoderRun() = default;

qint64 VocoderRun::elapsedMs() const
{
    return tookMs_ >= 0 ? tookMs_ : clock_.elapsed();
}

void VocoderRun::stop()
{
    if (!isRunning())
        return;
    stopAsked_ = true;
    process_->terminate();
}

void VocoderRun::lineReceived(const QString& line)
{
    if (const std::optional<int> percent = progressIn(line)) {
        if (*percent == percent_)
            return;
        percent_ = *percent;
    } else {
        if (const std::optional<WrittenSound> sound = writtenIn(line))
            written_ = sound;
        printed_.add(line);
    }
    emit changed();
}

void VocoderRun::processEnded(const ProcessEnd& end)
{
    tookMs_ = clock_.elapsed();
    // While the end is delivered, the process number is still vocoder's, so
    // an unfinished file under it cannot be a newer run's.
    const bool leftOutputRemoved = removeLeftOutput(process_->pid());
    if (outputPutInPlace(end)) {
        state_ = State::Finished;
        percent_ = 100;
    } else if (stopAsked_) {
        state_ = State::Stopped;
    } else {
        state_ = State::Failed;
        failure_ = failureFor(end);
        if (leftOutputRemoved)
            failure_ += QLatin1Char('\n') + tr("Its unfinished output was removed.");
    }
    emit changed();
    emit ended();
}

// vocoder's word is enough. Without it, a vocoder that exited with a failure
// never put its output in place; one that exited without one, or was ended
// before it could say so, did when another file stands under the output's
// name than before the start.
bool VocoderRun::outputPutInPlace(const ProcessEnd& end) const
{
    if (written_)
        return true;
    const bool failedOnItsOwn = end.known() && !end.signalled && end.exitStatus != 0;
    return !failedOnItsOwn && outputReplaced();
}

// An output left from an earlier run must not pass for this one's. Time
// stamps cannot tell (some file systems keep them to two seconds); the
// rename that puts a new output in place always makes another file.
bool VocoderRun::outputReplaced() const
{
    const std::optional<FileIdentity> now = fileIdentity(outputPath_);
    return now && now != outputBefore_;
}

bool VocoderRun::removeLeftOutput(qint64 pid) const
{
    const int folder
        = ::open(QFile::encodeName(outputFolder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const int removed = removeOutputTemporaries(folder, [pid](pid_t owner) { return owner == pid; });
    ::close(folder);
    return removed > 0;
}

QString VocoderRun::failureFor(const ProcessEnd& end) const
{
    QString reason;
    if (!end.known())
        reason = tr("How vocoder ended could not be learnt (%1).").arg(end.unknownBecause);
    else if (end.signalled)
        reason = tr("vocoder was ended by signal %1 (%2).").arg(end.signal).arg(end.signalName);
    else if (end.exitStatus == 0)
        reason = tr("vocoder ended without an error but wrote no file %1.")
                     .arg(QDir::toNativeSeparators(outputPath_));
    const QString said = messages();
    if (reason.isEmpty())
        return said.isEmpty()
            ? tr("vocoder ended with exit status %1 and gave no reason.").arg(end.exitStatus)
            : said;
    return said.isEmpty() ? reason : reason + QLatin1Char('\n') + said;
}

// vocoder's messages, without the program name each begins with, which the
// window already makes plain.
QString VocoderRun::messages() const
{
    QStringList said;
    for (const QString& line : printed_.lines()) {
        if (line.trimmed().isEmpty() || writtenIn(line))
            continue;
        said << (line.startsWith(kMessagePrefix) ? line.mid(kMessagePrefix.size()) : line);
    }
    return said.join(QLatin1Char('\n'));
}
