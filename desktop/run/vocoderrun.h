#pragma once

#include "desktop/run/parameterset.h"
#include "desktop/run/printedlines.h"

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

// Which file a name stands for: a file put in place by a rename is another
// file, however close its time stamps are to the old one's. The time of its
// birth, where the file system keeps one, tells a file from a later one that
// was given the number of a removed one.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornSeconds = 0;
    quint32 bornNanoseconds = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at path, symbolic links followed; none when there
// is no such file.
std::optional<FileIdentity> fileIdentity(const QString& path);

// One started vocoder, followed to its end. vocoder started with
// VOCODER_PROGRESS=lines reports on standard error:
//   "progress N"                 each time the whole percent N grows (0 to 100)
//   "wrote SECONDS RATE CHANNELS" once the output is in place
// and every other line is a message.
//
// How a run ended is decided by what is on disk, not by what was asked of it.
// vocoder writes a temporary file and renames it into place, and a rename
// keeps the file's identity; so the temporary it writes, named with its
// process number (see outputtemporary.h), is looked for on each step of
// progress, and what is under the output's name at the end is this run's
// when it is that file.
//
// It finished when vocoder said it wrote the output; when it exited without
// a failure and another file stands under the output's name than before the
// start; or, ended before it could say so (killed, crashed, an end that could
// not be learnt), when the file under the name is the one it wrote. Otherwise
// it stopped, when the user asked for that, or failed. A stopped run, and a
// failed one that vocoder could not explain (killed, crashed), says so when
// the file under the name now is neither the earlier one nor this run's. A
// run that was asked to stop but had already put its file in place has
// finished. When vocoder ends without cleaning up (killed, crashed), the run
// removes the unfinished file vocoder left.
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
    // Whether a file stood under the output's name before the run.
    bool hadEarlierOutput() const { return outputBefore_.has_value(); }
    // The command to paste into a terminal to run the same again.
    QString shellCommand() const { return shellCommand_; }
    // What vocoder printed but its progress lines; of a great many, the
    // first and the last few hundred.
    QStringList printed() const { return printed_.lines(); }
    // What was written, when vocoder said so.
    std::optional<WrittenSound> written() const { return written_; }
    // Why a failed run failed, in vocoder's words where it gave any.
    QString failure() const { return failure_; }
    // A stop was asked for, but the new output was in place already.
    bool finishedBeforeStop() const { return state_ == State::Finished && stopAsked_; }
    // Ended, and under the output's name stands a file that was not there
    // before the start and that this run did not write.
    bool anotherFileInPlace() const;
    // The words for it, shown when anotherFileInPlace().
    QString anotherFileNote() const;

    // Asks vocoder to end; it removes its unfinished output itself.
    void stop();

signals:
    void changed();
    void ended();

private:
    void lineReceived(const QString& line);
    void processEnded(const ProcessEnd& end);
    bool outputPutInPlace(const ProcessEnd& end) const;
    bool outputReplaced() const;
    bool outputIsOwn() const;
    void learnOwnOutput();
    bool removeLeftOutput(qint64 pid) const;
    QString failureFor(const ProcessEnd& end) const;
    QString messages() const;

    ParameterSet parameters_;
    QString workingFolder_;
    QString outputPath_;
    QString outputFolder_; // where vocoder writes its unfinished file
    std::optional<FileIdentity> outputBefore_;
    std::optional<FileIdentity> ownOutput_; // the temporary vocoder writes, once seen
    std::optional<FileIdentity> outputAtEnd_;
    QString shellCommand_;
    std::unique_ptr<StartedProcess> process_;
    QElapsedTimer clock_;
    qint64 tookMs_ = -1;

    State state_ = State::Running;
    int percent_ = 0;
    bool progressSeen_ = false;
    PrintedLines printed_;
    std::optional<WrittenSound> written_;
    QString failure_;
    bool stopAsked_ = false;
};
