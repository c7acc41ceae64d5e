#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Whole small text files, read and written as bytes: the program never
// re-encodes what it does not change.

struct FileRead {
    std::optional<QByteArray> bytes;
    QString error; // the system's reason when bytes is empty
};

FileRead readWholeFile(const QString& path);

// Writes through a temporary file renamed over the target, so a failure never
// leaves a truncated file. Empty on success, else the system's reason.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes);

// The path as the user should see it in a message.
QString displayPath(const QString& path);
