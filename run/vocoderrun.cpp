#include "vocoderrun.h"

#include "processstarter.h"
#include "vocodercommand.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kMessagePrefix = QStringLiteral("vocoder: ");

std::optional<QDateTime> lastModified(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return std::nullopt;
    return file.lastModified();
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

VocoderRun::VocoderRun(const ParameterSet& parameters, const QString& workingFolder)
    : parameters_(parameters)
    , workingFolder_(workingFolder)
    , outputPath_(QDir(workingFolder).absoluteFilePath(parameters.Output))
    , outputBefore_(lastModified(outputPath_))
{ }

void VocoderRun::follow(std::unique_ptr<StartedProcess> process)
{
    process_ = std::move(process);
    shellCommand_ = QStringLiteral("cd ") + shellQuoted({ workingFolder_ }) + QStringLiteral(" && ")
        + shellQuoted(QStringList(process_->program()) + vocoderArguments(parameters_));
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
        printed_ << line;
    }
    emit changed();
}

void VocoderRun::processEnded(const ProcessEnd& end)
{
    tookMs_ = clock_.elapsed();
    if (end.succeeded() && outputIsNew()) {
        state_ = State::Finished;
        percent_ = 100;
    } else if (stopAsked_) {
        state_ = State::Stopped;
    } else {
        state_ = State::Failed;
        failure_ = failureFor(end);
    }
    emit changed();
    emit ended();
}

// An output left from an earlier run must not pass for this one's.
bool VocoderRun::outputIsNew() const
{
    const std::optional<QDateTime> now = lastModified(outputPath_);
    return now && now != outputBefore_;
}

QString VocoderRun::failureFor(const ProcessEnd& end) const
{
    QString reason;
    if (end.signalled)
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
    for (const QString& line : printed_) {
        if (line.trimmed().isEmpty() || writtenIn(line))
            continue;
        said << (line.startsWith(kMessagePrefix) ? line.mid(kMessagePrefix.size()) : line);
    }
    return said.join(QLatin1Char('\n'));
}
