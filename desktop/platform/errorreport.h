#pragma once

#include <QString>

// Where the program's messages to the user go. The system one shows a message
// box that does not block the caller and stays until the user closes it, also
// when the window it came from closes first; tests put in one that records.
class ErrorReport {
public:
    virtual ~ErrorReport() = default;
    virtual void show(const QString& title, const QString& message) = 0;
};

class MessageBoxErrorReport : public ErrorReport {
public:
    void show(const QString& title, const QString& message) override;
};
