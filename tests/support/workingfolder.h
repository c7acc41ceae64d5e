#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder made the working folder for the life of the
// object; the earlier working folder comes back afterwards.
class WorkingFolder {
public:
    WorkingFolder()
        : previous_(QDir::currentPath())
    {
        QDir::setCurrent(dir_.path());
    }
    ~WorkingFolder() { QDir::setCurrent(previous_); }

    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    QByteArray read(const QString& name) const
    {
        QFile file(filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Makes a folder refuse new files, also for root (through the immutable flag,
// since permissions do not stop root). Undone when the object goes.
class UnwritableFolder {
public:
    explicit UnwritableFolder(QString path)
        : path_(std::move(path))
    {
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (!canCreateFileIn(path_))
            return;
        immutable_ = QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), path_ }) == 0;
    }
    ~UnwritableFolder()
    {
        if (immutable_)
            QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), path_ });
        QFile::setPermissions(
            path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool holds() const { return !canCreateFileIn(path_); }

private:
    static bool canCreateFileIn(const QString& folder)
    {
        QFile probe(QDir(folder).filePath(QStringLiteral(".probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }

    QString path_;
    bool immutable_ = false;
};
