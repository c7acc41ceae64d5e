/*
 * Hands blocks between the files thread and the engine thread by three running counts under one
 * mutex: the files thread asks next() for work and reports filled() or written(), and the engine
 * thread takes nextFilled() and reports vocoded(). Each side sleeps on its own condition variable
 * and is woken by the other's report. stop() ends the files thread's wait and fail() ends the
 * engine thread's.
 */
#include "vocoder/blockring.h"

namespace vocoder::cli {

namespace {

// With this many blocks waiting for it the engine cannot run dry while a
// block is written.
constexpr std::size_t kEngineQueue = 2;

} // namespace

BlockRing::BlockRing(std::size_t blockCount)
    : blocks_(blockCount)
{ }

BlockRing::Next BlockRing::next(bool moreToFill)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_)
            return { Task::Stop, nullptr };
        // A slot can be refilled only once it has been written; e.g. with 4 blocks, written 3 and
        // filled 7, block 7 would land in slot 3, so 7 < 3 + 4 fails.
        const bool canFill = moreToFill && filled_ < written_ + blocks_.size();
        const bool canWrite = written_ < vocoded_;
        if (canFill && (filled_ - vocoded_ < kEngineQueue || !canWrite))
            return { Task::Fill, &blocks_[filled_ % blocks_.size()] };
        if (canWrite)
            return { Task::Write, &blocks_[written_ % blocks_.size()] };
        // Stops only once every filled block has gone out.
        if (!moreToFill && written_ == filled_)
            return { Task::Stop, nullptr };
        filesWake_.wait(lock);
    }
}

void BlockRing::filled()
{
    {
        const std::lock_guard lock(mutex_);
        ++filled_;
    }
    engineWake_.notify_one();
}

void BlockRing::written()
{
    const std::lock_guard lock(mutex_);
    ++written_;
}

void BlockRing::fail(std::exception_ptr failure)
{
    {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    engineWake_.notify_one();
}

Block& BlockRing::nextFilled()
{
    std::unique_lock lock(mutex_);
    engineWake_.wait(lock, [&] { return failure_ || vocoded_ < filled_; });
    if (failure_)
        std::rethrow_exception(failure_);
    return blocks_[vocoded_ % blocks_.size()];
}

void BlockRing::vocoded()
{
    {
        const std::lock_guard lock(mutex_);
        ++vocoded_;
    }
    filesWake_.notify_one();
}

void BlockRing::rethrowFailure()
{
    const std::lock_guard lock(mutex_);
    if (failure_)
        std::rethrow_exception(failure_);
}

void BlockRing::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    filesWake_.notify_one();
}

} // namespace vocoder::cli
