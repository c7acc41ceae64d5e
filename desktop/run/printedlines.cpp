/*
 * Keeps the first 200 lines in first_ and the latest 200 in a sliding deque, counting each line
 * pushed out between them.
 */
#include "desktop/run/printedlines.h"

#include <QCoreApplication>

void PrintedLines::add(const QString& line)
{
    if (first_.size() < kKeptAtEachEnd) {
        first_ << line;
        return;
    }
    last_.push_back(line);
    // The 401st line pushes the 201st out, and leftOut_ becomes 1.
    if (last_.size() > std::size_t(kKeptAtEachEnd)) {
        last_.pop_front();
        ++leftOut_;
    }
}

QStringList PrintedLines::lines() const
{
    QStringList lines = first_;
    if (leftOut_ == 1)
        lines << QCoreApplication::translate("PrintedLines", "\u2026 1 line left out \u2026");
    else if (leftOut_ > 1)
        lines << QCoreApplication::translate("PrintedLines", "\u2026 %1 lines left out \u2026").arg(leftOut_);
    lines.append(QStringList(last_.begin(), last_.end()));
    return lines;
}
