#pragma once

#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vocoder {

// One frame's place in the stream, as the stream hands it over to be
// processed.
struct StreamFrame {
    std::size_t start; // the stream position of its first sample
    const float* modulator; // its chunkLength modulator samples
    // A mono carrier's samples where they lie in the caller's input; null
    // where they are in the stream buffers (FrameStream::carrier()).
    const float* carrierInPlace;
};

// What the stream hands each frame to, once the frame has all its input.
class FrameProcessor {
public:
    virtual void processFrame(const StreamFrame& frame) = 0;

protected:
    ~FrameProcessor() = default;
};

// The input and output buffering of an engine: the caller's blocks of any
// size in, whole frames of chunkLength samples (a hop apart) to the frame
// processor, and the output they sum to back out, through the peak limiter
// where the settings ask for it, interleaved like the carrier. The buffers
// are made with the stream; processing allocates nothing but where the
// settings leave the largest block open.
class FrameStream {
public:
    // Frames `hop` apart, whose output is their last `span` samples.
    FrameStream(const Settings& settings, int hop, int span);

    // As Engine::process() and Engine::finish(), handing the frames they
    // complete to `processor`.
    std::span<float> process(const float* modulator, const float* carrier, std::size_t frames,
        FrameProcessor& processor, const float* carrierLevel = nullptr);
    std::span<float> finish(FrameProcessor& processor);
    bool finished() const { return finished_; }

    // The frame's samples of carrier channel c.
    const float* carrier(const StreamFrame& frame, int c) const
    {
        return frame.carrierInPlace ? frame.carrierInPlace : carrierInput_[c].data() + frame.start;
    }
    // Where the frame's output of channel c is summed, from its first sample.
    float* output(const StreamFrame& frame, int c) { return outputSum_[c].data() + frame.start; }

private:
    // Input handed to process(), in place: its first frame is at stream
    // position `start`.
    struct NewInput {
        std::size_t start;
        const float* modulator;
        const float* carrier;
    };

    void append(const float* modulator, const float* carrier, std::size_t frames, FrameProcessor& processor,
        const float* carrierLevel);
    void keepInput(const NewInput& input, std::size_t from, std::size_t to);
    void keepLevel(const float* carrierLevel, std::size_t frames);
    void applyLevel(std::size_t to);
    StreamFrame frameAt(std::size_t start, const NewInput& input) const;
    void emitCompleted();
    void moveToFront();
    std::span<float> readySamples() { return { ready_.data(), readyFrames_ * channels_ }; }

    const int length_;
    const int hop_;
    const int span_;
    const int channels_;
    std::optional<PeakLimiter> limiter_;
    const std::size_t lookahead_;
    const std::size_t capacity_;

    // The stream buffers share one index: input sample i and output sample i
    // are the same moment. Frames start at frameStart_; output before it is
    // complete, and output from emitFrom_ on has not been handed out yet. The
    // input buffers hold what frames need beyond one call's input (see
    // append()); positions up to `filled_` have been handed in.
    std::vector<float> modulatorInput_;
    std::vector<std::vector<float>> carrierInput_;
    std::vector<std::vector<float>> outputSum_;
    std::vector<float*> outputChannels_; // into outputSum_, for the limiter
    std::size_t filled_;
    std::size_t frameStart_ = 0;
    std::size_t emitFrom_;
    // The played carrier's level by stream position, once any was given
    // (1 where a call gave none), and how far the output has been multiplied
    // by it: up to where it is complete, before the limiter looks at it.
    std::vector<float> levelInput_;
    bool levelled_ = false;
    std::size_t levelledTo_;

    std::vector<float> ready_;
    std::size_t readyFrames_ = 0;
    std::size_t framesIn_ = 0;
    std::size_t framesOut_ = 0;
    bool finished_ = false;
};

} // namespace vocoder
