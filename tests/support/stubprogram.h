#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// Writes an executable shell script named name into folder: a stand-in for a
// real program, started as a real process.
inline bool writeStubProgram(const QString& folder, const QString& name, const QByteArray& body)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}
