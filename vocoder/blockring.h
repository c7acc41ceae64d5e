#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace vocoder::cli {

// One block of sound on its way through a run: filled from the input files,
// vocoded, then written to the output file. The vectors keep their capacity
// from one trip to the next, so that a run touches no fresh memory once the
// ring has gone round.
struct Block {
    std::vector<float> modulator; // as read, interleaved (empty for a mono modulator)
    std::vector<float> mono; // the modulator mixed to mono, as the engine takes it
    // The carrier, interleaved; once vocoded, the output to write in its
    // first outputSamples, so that the ring needs no third buffer per block.
    std::vector<float> carrierThenOutput;
    // A built-in carrier's own level for each frame, which the engine follows.
    std::vector<float> carrierLevel;
    std::size_t frames = 0;
    std::size_t outputSamples = 0;
    // Set on the first block after the modulator's end: the output stops at
    // this many frames in all.
    std::int64_t outputLimit = -1;
    bool last = false; // the stream ends with this block
};

// A fixed ring of blocks shared by two threads: the files thread fills blocks
// and writes them out again, the engine thread vocodes them in between, each
// block in turn. A failure on the files thread reaches the engine thread as
// the same exception; the engine thread's own failure stops the files thread.
class BlockRing {
public:
    explicit BlockRing(std::size_t blockCount);

    // What the files thread should do next, and with which block.
    enum class Task { Fill, Write, Stop };
    struct Next {
        Task task;
        Block* block;
    };
    // Waits until a block can be filled or written, or the run is stopped.
    // Filling comes first while the engine has little ahead of it.
    Next next(bool moreToFill);
    void filled();
    void written();
    void fail(std::exception_ptr failure);

    // The engine thread's side: the next filled block, in order; rethrows a
    // failure of the files thread.
    Block& nextFilled();
    void vocoded();
    void stop();
    // Once the files thread has ended.
    void rethrowFailure();

private:
    std::vector<Block> blocks_;
    std::mutex mutex_;
    std::condition_variable filesWake_;
    std::condition_variable engineWake_;
    // Blocks filled, vocoded and written so far, each count at most the one
    // before: written <= vocoded <= filled <= written + size.
    std::size_t filled_ = 0;
    std::size_t vocoded_ = 0;
    std::size_t written_ = 0;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

} // namespace vocoder::cli
