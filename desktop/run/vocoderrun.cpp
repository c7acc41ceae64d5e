#include "desktop/run/vocoderrun.h"

#include "common/outputtemporary.h"
#include "desktop/platform/processstarter.h"
#include "desktop/run/vocodercommand.h"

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

// The folder, open for the *at calls; closed when the object goes.
class OpenFolder {
public:
    explicit OpenFolder(const QString& path)
        : descriptor_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    { }
    ~OpenFolder()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// Ended by a signal, or in a way that could not be learnt: vocoder had no
// chance to say what it did.
bool endedUnheard(const ProcessEnd& end)
{
    return !end.known() || end.signalled;
}

} // namespace

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct statx status { };
    if (::statx(
            AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &status)
            != 0
        || S_ISDIR(status.stx_mode))
        return std::nullopt;
    FileIdentity identity { (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor, status.stx_ino };
    if (status.stx_mask & STATX_BTIME) {
        identity.bornSeconds = status.stx_btime.tv_sec;
        identity.bornNanoseconds = status.stx_btime.tv_nsec;
    }
    return identity;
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
        // vocoder's temporary is there from its first progress line until
        // just before its last; a line that says nothing new is not looked
        // into, so that no program can keep the folder read.
        if (!progressSeen_ || *percent != percent_)
            learnOwnOutput();
        progressSeen_ = true;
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
    learnOwnOutput();
    outputAtEnd_ = fileIdentity(outputPath_);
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
        // A vocoder ended before it could say so (killed, crashed) may seem
        // to have written the file that is there.
        if (endedUnheard(end) && anotherFileInPlace())
            failure_ += QLatin1Char('\n') + anotherFileNote();
    }
    emit changed();
    emit ended();
}

bool VocoderRun::anotherFileInPlace() const
{
    return !isRunning() && outputAtEnd_ && outputAtEnd_ != outputBefore_ && outputAtEnd_ != ownOutput_;
}

QString VocoderRun::anotherFileNote() const
{
    return tr("%1 now holds a file that this run did not write.").arg(outputName());
}

// vocoder's word is enough. Without it, a vocoder that exited with a failure
// never put its output in place, and one that exited without one did when
// another file stands under the output's name than before the start. One
// ended before it could say so did only when that file is the one it wrote:
// another run or an editor may have put theirs there meanwhile.
bool VocoderRun::outputPutInPlace(const ProcessEnd& end) const
{
    if (written_)
        return true;
    if (endedUnheard(end))
        return outputIsOwn();
    return end.exitStatus == 0 && outputReplaced();
}

// An output left from an earlier run must not pass for this one's. Time
// stamps cannot tell (some file systems keep them to two seconds); the
// rename that puts a new output in place always makes another file.
bool VocoderRun::outputReplaced() const
{
    return outputAtEnd_ && outputAtEnd_ != outputBefore_;
}

bool VocoderRun::outputIsOwn() const
{
    return ownOutput_ && outputAtEnd_ == ownOutput_;
}

// The temporary under vocoder's process number, while it is there. Where
// there are several (one left by an earlier process of the same number),
// which is this run's cannot be told, and none is taken for it.
void VocoderRun::learnOwnOutput()
{
    const qint64 pid = process_->pid();
    if (ownOutput_ || pid <= 0)
        return;
    const OpenFolder folder(outputFolder_);
    if (folder.descriptor() < 0)
        return;
    const std::vector<std::string> names
        = outputTemporariesIn(folder.descriptor(), [pid](pid_t owner) { return owner == pid; });
    if (names.size() == 1)
        ownOutput_ = fileIdentity(QDir(outputFolder_).filePath(QFile::decodeName(names.front().c_str())));
}

bool VocoderRun::removeLeftOutput(qint64 pid) const
{
    const OpenFolder folder(outputFolder_);
    return folder.descriptor() >= 0
        && removeOutputTemporaries(folder.descriptor(), [pid](pid_t owner) { return owner == pid; }) > 0;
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
