#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A small tmpfs mounted on a fresh temporary folder for the life of the
// object, to run out of space on purpose. Mounting needs root; when it cannot
// be done, mounted() is false and reason() says why. The destructor unmounts
// (lazily, so an open file cannot keep it mounted) also when a test fails.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const char* size = "64k")
    {
        if (!mountPoint_.isValid()) {
            reason_ = QStringLiteral("no temporary folder to mount on");
            return;
        }
        const QByteArray where = QFile::encodeName(mountPoint_.path());
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0) {
            reason_ = QStringLiteral("mounting a tmpfs failed (%1); this needs root")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(mountPoint_.path()).constData(), MNT_DETACH);
    }

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const QString& reason() const { return reason_; }
    QString path() const { return mountPoint_.path(); }
    QString filePath(const QString& name) const { return QDir(path()).filePath(name); }

    // Takes every free byte but about `leave` with a file named "filler";
    // true when the file system was full before the bytes were given back.
    bool fill(qint64 leave = 0) const
    {
        const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
            O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), block.size()) > 0) { }
        const bool full = errno == ENOSPC;
        while (full && ::write(fd, block.constData(), 1) > 0) { }
        if (full && leave > 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            if (size < leave || ::ftruncate(fd, size - leave) != 0) {
                ::close(fd);
                return false;
            }
        }
        ::close(fd);
        return full;
    }

private:
    QTemporaryDir mountPoint_;
    bool mounted_ = false;
    QString reason_;
};
