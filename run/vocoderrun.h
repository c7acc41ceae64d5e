#pragma once

#include "parameterset.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

class StartedProcess;
struct ProcessEnd;

// What vocoder reported writing: the output's length, rate and channels.
struct WrittenSound {
    double seconds = 0;
    int sampleRate = 0;
    int channels = 0;
};

// One started vocoder, followed to its end. vocoder started with
// VOCODER_PROGRESS=lines reports on standard error:
//   "progress N"                 each time the whole percent N grows (0 to 100)
//   "wrote SECONDS RATE CHANNELS" once the output is in place
// and every other line is a message. A run finishes only when vocoder exits
// with status 0 and the output file is there, new since the start; anything
// else is a failure, unless the user stopped it.
class VocoderRun : public QObject {
    Q_OBJECT

public:
    enum class State { Running, Finished, Failed, Stopped };

    // The output's state is taken now, before vocoder starts, so that a fast
    // run cannot have written it yet.
    VocoderRun(const ParameterSet& parameters, const QString& workingFolder);
    ~VocoderRun() override;

    // Follows the vocoder just started for this run.
    void follow(std::unique_ptr<StartedProcess> process);

    State state() const { return state_; }
    bool isRunning() const { return state_ == State::Running; }
    int percent() const { return percent_; }
    // Running: the time so far; ended: the time it took.
    qint64 elapsedMs() const;

    // The output as typed, and the file it names in the working folder.
    QString outputName() const { return parameters_.Output; }
    QString outputPath() const { return outputPath_; }
    // The command to paste into a terminal to run the same again.
    QString shellCommand() const { return shellCommand_; }
    // Everything vocoder printed but its progress lines.
    QStringList printed() const { return printed_; }
    // What was written, when vocoder said so.
    std::optional<WrittenSound> written() const { return written_; }
    // Why a failed run failed, in vocoder's words where it gave any.
    QString failure() const { return failure_; }

    // Asks vocoder to end; it removes its unfinished output itself.
    void stop();

signals:
    void changed();
    void ended();

private:
    void lineReceived(const QString& line);
    void processEnded(const ProcessEnd& end);
    bool outputIsNew() const;
    QString failureFor(const ProcessEnd& end) const;
    QString messages() const;

    ParameterSet parameters_;
    QString workingFolder_;
    QString outputPath_;
    QString shellCommand_;
    std::unique_ptr<StartedProcess> process_;
    QElapsedTimer clock_;
    qint64 tookMs_ = -1;
    std::optional<QDateTime> outputBefore_;

    State state_ = State::Running;
    int percent_ = 0;
    QStringList printed_;
    std::optional<WrittenSound> written_;
    QString failure_;
    bool stopAsked_ = false;
};
