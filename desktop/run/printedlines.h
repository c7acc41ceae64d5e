#pragma once

#include <QStringList>
#include <deque>

// What a run printed, kept within bounds however much it prints: its first
// and its last few hundred lines, and how many lay between them.
class PrintedLines {
public:
    static constexpr int kKeptAtEachEnd = 200;

    void add(const QString& line);

    // The lines kept, with one line in place of those left out.
    QStringList lines() const;
    bool isEmpty() const { return first_.isEmpty(); }

private:
    QStringList first_;
    std::deque<QString> last_;
    qint64 leftOut_ = 0;
};
