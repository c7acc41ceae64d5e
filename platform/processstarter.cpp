/*
 * Finds a program by bare name and starts it without waiting for it. locate looks first in the
 * folders given at construction and then on PATH, and start runs whatever path locate returns, in
 * the current working folder. start gives no text on success. When the program is missing, or the
 * launch fails, it gives one translated sentence instead.
 */
#include "processstarter.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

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

std::optional<QString> SystemProcessStarter::start(const QString& program, const QStringList& arguments)
{
    const QString path = locate(program);
    // Only the first of firstFolders_ is named in the hint; value(0) gives an empty text when the
    // list is empty.
    if (path.isEmpty())
        return QCoreApplication::translate("ProcessStarter",
            "The program \"%1\" was not found beside this program or on the "
            "PATH. Install it, or put it in %2.")
            .arg(program, QDir::toNativeSeparators(firstFolders_.value(0)));

    // Detached: the child is re-parented away from us, so no zombie remains
    // and nothing here waits for it.
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::currentPath());
    if (!process.startDetached())
        return QCoreApplication::translate("ProcessStarter", "The program \"%1\" could not be started: %2.")
            .arg(QDir::toNativeSeparators(path), process.errorString());
    return std::nullopt;
}
