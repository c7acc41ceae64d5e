#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <pwd.h>
#include <unistd.h>

// Root reads and writes any file whatever its permissions. A test that needs
// a file the program may not read runs that part as the user "nobody" for as
// long as this object lives: the folder and the files in it become nobody's,
// and so do the real and effective user and group (access checks go by the
// real one). Root stays the saved user, so it comes back afterwards. A test
// run without root stays as it is.
class WithoutRoot {
public:
    explicit WithoutRoot(const QString& folder)
    {
        if (geteuid() != 0)
            return;
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            reason_ = QStringLiteral("the test runs as root and there is no user \"nobody\" to run as");
            return;
        }
        QStringList paths { folder };
        for (const QString& name :
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            paths << QDir(folder).filePath(name);
        for (const QString& path : paths)
            if (chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                reason_ = QStringLiteral("%1 cannot be given to the user \"nobody\"").arg(path);
                return;
            }
        if (setresgid(nobody->pw_gid, nobody->pw_gid, 0) != 0
            || setresuid(nobody->pw_uid, nobody->pw_uid, 0) != 0) {
            restoreRoot();
            reason_ = QStringLiteral("the test cannot act as the user \"nobody\"");
            return;
        }
        dropped_ = true;
    }
    ~WithoutRoot()
    {
        if (dropped_)
            restoreRoot();
    }

    WithoutRoot(const WithoutRoot&) = delete;
    WithoutRoot& operator=(const WithoutRoot&) = delete;

    // Whether permissions now bind the test; if not, reason() says why.
    bool holds() const { return reason_.isEmpty(); }
    const QString& reason() const { return reason_; }

private:
    static void restoreRoot()
    {
        // Root is the saved user and group, which a process may always take back.
        [[maybe_unused]] const int user = setresuid(0, 0, 0);
        [[maybe_unused]] const int group = setresgid(0, 0, 0);
    }

    QString reason_;
    bool dropped_ = false;
};

// Takes every permission from a file but its owner's right to write it.
inline bool makeWriteOnly(const QString& path)
{
    return QFile::setPermissions(path, QFileDevice::WriteOwner);
}
