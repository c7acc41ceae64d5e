#include "desktop/platform/processstarter.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The argument or environment texts as the NUL-terminated array exec takes.
// The bytes live in the object, so the pointers stay valid as long as it does.
class CStrings {
public:
    explicit CStrings(const QStringList& texts)
    {
        for (const QString& text : texts)
            bytes_.push_back(QFile::encodeName(text));
        for (const QByteArray& b : bytes_)
            pointers_.push_back(const_cast<char*>(b.constData()));
        pointers_.push_back(nullptr);
    }
    char* const* data() const { return pointers_.data(); }

private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

// The longest line kept whole; a line longer than this, which no program
// that reports in lines writes, is cut there so that it cannot grow without
// limit while its end is awaited.
constexpr qsizetype kLongestLine = 4096;
const QString kCutMark = QStringLiteral("\u2026");

// How much of a program's output is read in one turn of the event loop: far
// more than vocoder prints in a second, and little enough that the windows
// go on answering however fast a program prints.
constexpr qsizetype kReadPerTurn = 16 * 1024;
// The most a pipe holds on Linux (/proc/sys/fs/pipe-max-size by default).
constexpr qsizetype kMostAPipeHolds = 1024 * 1024;

// The length of the longest start of text, at most limit bytes, that ends
// between two UTF-8 characters.
qsizetype utf8Boundary(const QByteArray& text, qsizetype limit)
{
    qsizetype length = std::min(limit, text.size());
    // Continuation bytes are 10xxxxxx; a character has at most three.
    for (int back = 0; back < 3 && length > 0 && length < text.size() && (text[length] & 0xC0) == 0x80;
         ++back)
        --length;
    return length;
}

// A child started with posix_spawn. Its output comes through one pipe (standard
// output and error together, so lines keep the order written); its end is
// noticed through a pidfd, which needs no SIGCHLD handler of ours. Both are
// closed as soon as they have served: the pipe at its end, the pidfd once the
// child is reaped.
class SpawnedProcess : public StartedProcess {
public:
    SpawnedProcess(QString program, pid_t pid, int output, int pidfd)
        : program_(std::move(program))
        , pid_(pid)
        , output_(output)
        , pidfd_(pidfd)
        , outputNotifier_(std::make_unique<QSocketNotifier>(output, QSocketNotifier::Read))
        , endNotifier_(std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read))
    {
        // Not connected to readOutput() itself: the signal's descriptor would
        // be taken for its limit.
        connect(outputNotifier_.get(), &QSocketNotifier::activated, this, [this] { readOutput(); });
        connect(endNotifier_.get(), &QSocketNotifier::activated, this, &SpawnedProcess::reap);
    }

    // Closing our ends of the pipe and the pidfd is all: the child goes on,
    // and once this program is gone its new parent reaps it.
    ~SpawnedProcess() override
    {
        closeOutput();
        closePidfd();
    }

    QString program() const override { return program_; }
    qint64 pid() const override { return pid_; }

    // The child leads a process group of its own, so the signal reaches
    // whatever it started as well. Once reaped its number may be reused, so
    // nothing is sent after that.
    void terminate() override
    {
        if (!reaped_)
            ::kill(-pid_, SIGTERM);
    }

private:
    // Reads at most limit bytes: a program that prints without end must not
    // hold the event loop here. What is left is read on the next turn.
    void readOutput(qsizetype limit = kReadPerTurn)
    {
        if (output_ < 0)
            return;
        char buffer[4096];
        while (limit > 0) {
            const ssize_t count = ::read(output_, buffer, std::min<qsizetype>(limit, sizeof buffer));
            if (count > 0) {
                take(QByteArrayView(buffer, count));
                limit -= count;
                continue;
            }
            if (count == 0) // every writer has closed it
                closeOutput();
            else if (errno == EINTR)
                continue;
            break;
        }
    }

    // Passes on every complete line. Of a line too long, only its start is
    // passed on, as soon as it is that long; the rest is let go.
    void take(QByteArrayView bytes)
    {
        pending_.append(bytes);
        qsizetype newline;
        while ((newline = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(newline);
            pending_.remove(0, newline + 1);
            if (!skippingLongLine_)
                emitLine(line);
            skippingLongLine_ = false;
        }
        if (pending_.size() > kLongestLine && !skippingLongLine_) {
            emitLine(pending_);
            skippingLongLine_ = true;
        }
        if (skippingLongLine_)
            pending_.clear();
    }

    void emitLine(QByteArray line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() <= kLongestLine)
            emit printed(QString::fromLocal8Bit(line));
        else
            emit printed(QString::fromLocal8Bit(line.left(utf8Boundary(line, kLongestLine))) + kCutMark);
    }

    // The child's status is read without reaping it, so that while ended()
    // is delivered its number still belongs to it; reaping follows.
    void reap()
    {
        endNotifier_->setEnabled(false);
        siginfo_t info {};
        int waited;
        while ((waited = ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) { }
        const ProcessEnd end = waited == 0 ? endFrom(info) : unknownEnd(errno);

        // Whatever it wrote is in the pipe by now, and no more than the pipe
        // holds; a program it left running may still write, but that is no
        // longer this run's output.
        readOutput(kMostAPipeHolds);
        closeOutput();
        if (!pending_.isEmpty())
            emitLine(pending_);
        pending_.clear();

        // A receiver may let go of this object; the child is reaped all the same.
        const QPointer<SpawnedProcess> alive(this);
        const pid_t pid = pid_;
        emit ended(end);
        if (waited == 0)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        if (!alive)
            return;
        reaped_ = true;
        closePidfd();
    }

    void closeOutput()
    {
        if (output_ < 0)
            return;
        outputNotifier_.reset();
        ::close(output_);
        output_ = -1;
    }

    void closePidfd()
    {
        if (pidfd_ < 0)
            return;
        endNotifier_.reset();
        ::close(pidfd_);
        pidfd_ = -1;
    }

    static ProcessEnd endFrom(const siginfo_t& info)
    {
        ProcessEnd end;
        if (info.si_code == CLD_EXITED) {
            end.exitStatus = info.si_status;
        } else {
            end.signalled = true;
            end.signal = info.si_status;
            end.signalName = QString::fromLocal8Bit(strsignal(end.signal));
        }
        return end;
    }

    static ProcessEnd unknownEnd(int error)
    {
        ProcessEnd end;
        end.unknownBecause = errnoText(error);
        return end;
    }

    QString program_;
    pid_t pid_;
    int output_;
    int pidfd_;
    std::unique_ptr<QSocketNotifier> outputNotifier_;
    std::unique_ptr<QSocketNotifier> endNotifier_;
    QByteArray pending_;
    bool skippingLongLine_ = false;
    bool reaped_ = false;
};

QStringList environmentWith(const QStringList& additions)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : additions) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return environment.toStringList();
}

// Runs path with the given arguments and environment; returns the child's
// number, or sets error. The child's output goes to outputWrite.
pid_t spawn(const QString& path, const QStringList& arguments, const QStringList& environment,
    int outputWrite, int& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDERR_FILENO);

    // A session of its own keeps terminal hang-ups away; default signal
    // handling and no blocked signals, whatever this program had set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigemptyset(&all);
    posix_spawnattr_setsigmask(&attributes, &all);

    const CStrings argv(QStringList(path) + arguments);
    const CStrings envp(environment);
    const QByteArray file = QFile::encodeName(path);
    pid_t pid = -1;
    error = posix_spawn(&pid, file.constData(), &actions, &attributes, argv.data(), envp.data());

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error ? -1 : pid;
}

} // namespace

SystemProcessStarter::SystemProcessStarter(QStringList firstFolders)
    : firstFolders_(std::move(firstFolders))
{ }

QStringList SystemProcessStarter::defaultFirstFolders()
{
    return { QCoreApplication::applicationDirPath() };
}

QString SystemProcessStarter::locate(const QString& program) const
{
    const QString inFirstFolders = QStandardPaths::findExecutable(program, firstFolders_);
    if (!inFirstFolders.isEmpty())
        return inFirstFolders;
    return QStandardPaths::findExecutable(program);
}

ProcessStart SystemProcessStarter::start(
    const QString& program, const QStringList& arguments, const QStringList& environment)
{
    const QString path = locate(program);
    if (path.isEmpty())
        return { nullptr,
            QCoreApplication::translate("ProcessStarter",
                "The program \"%1\" was not found beside this program or on the "
                "PATH. Install it, or put it in %2.")
                .arg(program, QDir::toNativeSeparators(firstFolders_.value(0))) };

    const auto cannotStart = [&](int error) {
        return ProcessStart { nullptr,
            QCoreApplication::translate("ProcessStarter", "The program \"%1\" could not be started: %2.")
                .arg(QDir::toNativeSeparators(path), errnoText(error)) };
    };

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return cannotStart(errno);
    const int outputRead = pipeEnds[0];
    const int outputWrite = pipeEnds[1];

    int error = 0;
    const pid_t pid = spawn(path, arguments, environmentWith(environment), outputWrite, error);
    ::close(outputWrite);
    if (pid < 0) {
        ::close(outputRead);
        return cannotStart(error);
    }

    // glibc 2.36 declares pidfd_open without C linkage, so the call goes direct.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Without a way to learn its end the run could not be followed; it
        // is ended rather than left running unseen.
        error = errno;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        ::close(outputRead);
        return cannotStart(error);
    }
    ::fcntl(outputRead, F_SETFL, ::fcntl(outputRead, F_GETFL) | O_NONBLOCK);
    return { std::make_unique<SpawnedProcess>(path, pid, outputRead, pidfd), {} };
}
