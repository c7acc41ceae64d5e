#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

// How a started program ended: it exited with a status, or a signal ended it,
// or, rarely, that could not be learnt (something else collected its status).
struct ProcessEnd {
    bool signalled = false;
    int exitStatus = 0; // when it exited
    int signal = 0; // when a signal ended it
    QString signalName; // "Segmentation fault", "Terminated", ...
    QString unknownBecause; // the system's reason, when how it ended is unknown

    bool known() const { return unknownBecause.isEmpty(); }
    bool succeeded() const { return known() && !signalled && exitStatus == 0; }
};

// A program started by a ProcessStarter. It runs on its own: deleting this
// object neither stops it nor waits for it, so it outlives this program.
// What it prints on standard output and error arrives line by line, in the
// order written; ended() comes after its last line. Once it has ended, it
// holds no descriptor of the system's any more.
class StartedProcess : public QObject {
    Q_OBJECT

public:
    // The program's full path, as it was run.
    virtual QString program() const = 0;
    // Its process number. Until every receiver of ended() has returned, no
    // other process can have been given the number, so whatever the program
    // left behind under it is still its own.
    virtual qint64 pid() const = 0;
    // Asks the program, and any program it started, to end (SIGTERM).
    virtual void terminate() = 0;

signals:
    void printed(const QString& line);
    void ended(const ProcessEnd& end);
};

struct ProcessStart {
    std::unique_ptr<StartedProcess> process; // set when it started
    QString failure; // otherwise one sentence saying why it could not start
};

// Starts a program by bare name, without a shell and without waiting for it,
// in the current working folder, with this program's environment plus the
// given "NAME=value" entries.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;

    virtual ProcessStart start(
        const QString& program, const QStringList& arguments, const QStringList& environment)
        = 0;
};

// The operating system's processes. Each runs in a session of its own, so a
// hang-up of the terminal this program was started from does not reach it,
// and with standard input empty.
class SystemProcessStarter : public ProcessStarter {
public:
    // A bare name is looked up in firstFolders, then on PATH. The program's
    // own folder comes first by default, so that the tools installed beside
    // it win over same-named ones elsewhere.
    explicit SystemProcessStarter(QStringList firstFolders = defaultFirstFolders());

    ProcessStart start(
        const QString& program, const QStringList& arguments, const QStringList& environment) override;

    QString locate(const QString& program) const;

    static QStringList defaultFirstFolders();

private:
    QStringList firstFolders_;
};
