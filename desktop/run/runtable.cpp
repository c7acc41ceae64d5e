/*
 * Shows each owned VocoderRun as one row of a five-column table model, turning its state, percent,
 * time and outcome into text. A run's changed signal refreshes its row, and its ended signal
 * raises runFailed for failures. A one-second timer refreshes only the time cells of running rows
 * until none runs. Removing a row destroys its run.
 */
#include "desktop/run/runtable.h"

#include "desktop/run/vocoderrun.h"

#include <QDir>
#include <algorithm>

namespace {

using State = VocoderRun::State;

QString durationText(qint64 ms)
{
    // Under ten seconds one decimal is shown, so 2500 ms gives 2.5 s. From ten seconds on, whole
    // seconds are truncated, so 59999 ms gives 59 s.
    if (ms < 10000)
        return RunTable::tr("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
    const qint64 seconds = ms / 1000;
    if (seconds < 60)
        return RunTable::tr("%1 s").arg(seconds);
    // From a minute on, minutes and two-digit seconds are shown: 125 s gives 2:05.
    const QString minutesAndSeconds
        = QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    // Past an hour the minutes are padded to two digits: 3725 s gives 2:05, padded to 02:05, then
    // 1:02:05.
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600)
        .arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')));
}

QString channelsText(int channels)
{
    if (channels == 1)
        return RunTable::tr("mono");
    if (channels == 2)
        return RunTable::tr("stereo");
    return RunTable::tr("%1 channels").arg(channels);
}

QString writtenText(const VocoderRun& run)
{
    const std::optional<WrittenSound> sound = run.written();
    // Without a wrote line from vocoder, the outcome is only the plain text written.
    if (!sound)
        return RunTable::tr("written");
    return RunTable::tr("%1 s, %2 Hz, %3")
        .arg(sound->seconds, 0, 'f', 2)
        .arg(sound->sampleRate)
        .arg(channelsText(sound->channels));
}

QString stateText(State state)
{
    switch (state) {
    case State::Running:
        return RunTable::tr("Running");
    case State::Finished:
        return RunTable::tr("Finished");
    case State::Failed:
        return RunTable::tr("Failed");
    case State::Stopped:
        return RunTable::tr("Stopped");
    }
    return {};
}

QString resultText(const VocoderRun& run)
{
    switch (run.state()) {
    case State::Running:
        return {};
    case State::Finished:
        if (run.finishedBeforeStop())
            return RunTable::tr("%1; finished before it could be stopped").arg(writtenText(run));
        return writtenText(run);
    case State::Failed:
        return run.failure();
    case State::Stopped:
        // A foreign file under the output name is reported before the earlier-output case.
        // anotherFileInPlace already means the file at the end differs from the one there before
        // the start.
        if (run.anotherFileInPlace())
            return RunTable::tr("Stopped at %1 %; %2").arg(run.percent()).arg(run.anotherFileNote());
        if (run.hadEarlierOutput())
            return RunTable::tr("Stopped at %1 %; %2 is as it was.").arg(run.percent()).arg(run.outputName());
        return RunTable::tr("Stopped at %1 %; no file was written.").arg(run.percent());
    }
    return {};
}

} // namespace

RunTable::RunTable(QObject* parent)
    : QAbstractTableModel(parent)
{
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &RunTable::tick);
}

RunTable::~RunTable() = default;

void RunTable::add(std::unique_ptr<VocoderRun> run)
{
    VocoderRun* added = run.get();
    const int row = rowCount();
    beginInsertRows({}, row, row);
    runs_.push_back(std::move(run));
    endInsertRows();
    // The lambdas keep the raw pointer, which stays valid while runs_ owns the run. Qt drops these
    // connections when an erased run is destroyed.
    connect(added, &VocoderRun::changed, this, [this, added] { runChanged(added); });
    connect(added, &VocoderRun::ended, this, [this, added] { runEnded(added); });
    // The clock is started again for every new run, and tick stops it once no row is running.
    clock_.start();
}

VocoderRun* RunTable::run(int row) const
{
    return row >= 0 && row < rowCount() ? runs_[std::size_t(row)].get() : nullptr;
}

bool RunTable::removeEnded(int row)
{
    const VocoderRun* ended = run(row);
    // An out-of-range row or a running run gives false and leaves the table unchanged.
    if (!ended || ended->isRunning())
        return false;
    eraseRow(row);
    return true;
}

void RunTable::clearEnded()
{
    // Rows are visited from the last one down, so erasing a row never shifts one not yet visited.
    for (int row = rowCount() - 1; row >= 0; --row)
        removeEnded(row);
}

bool RunTable::hasEnded() const
{
    return std::any_of(runs_.begin(), runs_.end(), [](const auto& run) { return !run->isRunning(); });
}

void RunTable::eraseRow(int row)
{
    beginRemoveRows({}, row, row);
    runs_.erase(runs_.begin() + row);
    endRemoveRows();
}

int RunTable::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(runs_.size());
}

int RunTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RunTable::data(const QModelIndex& index, int role) const
{
    const VocoderRun* run = this->run(index.row());
    if (!run)
        return {};
    const int column = index.column();
    // Display and tool tip give the same text, except in the output column. There the tip shows
    // the full path with the platform's separators.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (column) {
        case OutputColumn:
            return role == Qt::ToolTipRole ? QDir::toNativeSeparators(run->outputPath()) : run->outputName();
        case ProgressColumn:
            return tr("%1 %").arg(run->percent());
        case StateColumn:
            return stateText(run->state());
        case TimeColumn:
            return durationText(run->elapsedMs());
        case ResultColumn:
            return resultText(*run);
        }
    }
    // Each custom role answers only in its own column; anywhere else it falls through to an empty
    // value.
    if (role == PercentRole && column == ProgressColumn)
        return run->percent();
    if (role == BarLitRole && column == ProgressColumn)
        return run->state() == State::Running || run->state() == State::Finished;
    if (role == StateRole && column == StateColumn)
        return int(run->state());
    if (role == Qt::TextAlignmentRole && column == TimeColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant RunTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case OutputColumn:
        return tr("Output");
    case ProgressColumn:
        return tr("Progress");
    case StateColumn:
        return tr("State");
    case TimeColumn:
        return tr("Time");
    case ResultColumn:
        return tr("Result");
    }
    return {};
}

int RunTable::rowOf(const VocoderRun* run) const
{
    for (std::size_t row = 0; row < runs_.size(); ++row)
        if (runs_[row].get() == run)
            return int(row);
    return -1;
}

void RunTable::runChanged(VocoderRun* run)
{
    const int row = rowOf(run);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void RunTable::runEnded(VocoderRun* run)
{
    // Only failed runs raise runFailed; finished and stopped ones end without it.
    if (run->state() == State::Failed)
        emit runFailed(rowOf(run));
}

void RunTable::tick()
{
    bool anyRunning = false;
    // Only the time cell of each running row is refreshed; an ended run reports the time it took,
    // so its cell no longer changes.
    for (int row = 0; row < rowCount(); ++row)
        if (runs_[std::size_t(row)]->isRunning()) {
            anyRunning = true;
            emit dataChanged(index(row, TimeColumn), index(row, TimeColumn));
        }
    if (!anyRunning)
        clock_.stop();
}
