#include "engine/internal/framestream.h"

#include "engine/internal/vectorkernels.h"

#include <algorithm>

namespace vocoder {

namespace {

// Room for many hops in the stream buffers, so that the samples still needed
// are moved back to the front only now and then.
std::size_t streamCapacity(int chunkLength, std::size_t lookahead)
{
    return std::max<std::size_t>(4 * chunkLength, 16384) + 2 * lookahead;
}

// One call of `frames` frames completes at most those frames and the hop
// before them, which the chunk exceeds.
std::size_t readyCapacity(std::size_t largestBlock, int chunkLength, int channels)
{
    return largestBlock == 0 ? 0 : (largestBlock + std::size_t(chunkLength)) * std::size_t(channels);
}

} // namespace

// The stream starts with chunkLength - hop zeros, so that the first real
// sample already has its full set of overlapping frames; those zeros are
// never emitted.
FrameStream::FrameStream(const Settings& s, int hop, int span)
    : length_(s.chunkLength)
    , hop_(hop)
    , span_(span)
    , channels_(s.carrierChannels)
    , limiter_(s.limitPeaks ? std::optional<PeakLimiter>(
                   std::in_place, s.sampleRate, readyCapacity(s.largestBlock, s.chunkLength, 1))
                            : std::nullopt)
    , lookahead_(limiter_ ? limiter_->lookahead() : 0)
    , capacity_(streamCapacity(s.chunkLength, lookahead_))
    , modulatorInput_(capacity_)
    , carrierInput_(channels_, std::vector<float>(capacity_))
    , outputSum_(channels_, std::vector<float>(capacity_))
    , filled_(length_ - hop_)
    , emitFrom_(length_ - hop_)
    , levelInput_(capacity_, 1.0f)
    , levelledTo_(emitFrom_)
    , ready_(readyCapacity(s.largestBlock, s.chunkLength, channels_))
{
    outputChannels_.reserve(std::size_t(channels_));
}

std::span<float> FrameStream::process(const float* modulator, const float* carrier, std::size_t frames,
    FrameProcessor& processor, const float* carrierLevel)
{
    readyFrames_ = 0;
    append(modulator, carrier, frames, processor, carrierLevel);
    framesIn_ += frames;
    return readySamples();
}

// A chunk of zeros, and the limiter's look-ahead, complete every frame that
// touches a real sample; what they add beyond the real length is cut off.
std::span<float> FrameStream::finish(FrameProcessor& processor)
{
    finished_ = true;
    readyFrames_ = 0;
    const std::size_t owed = framesIn_ - framesOut_;
    const std::size_t tail = length_ + lookahead_;
    const std::vector<float> zeros(tail * channels_, 0.0f);
    append(zeros.data(), zeros.data(), tail, processor, nullptr);
    readyFrames_ = owed;
    return readySamples();
}

// Frames that lie wholly in the new input are taken from it where it is;
// only what frames reaching back into earlier input need, and what the next
// call will need, is copied into the stream buffers. A carrier of several
// channels is taken apart into them whole.
void FrameStream::append(const float* modulator, const float* carrier, std::size_t frames,
    FrameProcessor& processor, const float* carrierLevel)
{
    while (frames > 0) {
        if (filled_ == capacity_)
            moveToFront();
        const std::size_t take = std::min(frames, capacity_ - filled_);
        const NewInput input { filled_, modulator, carrier };
        // Frames that started before this input end within a chunk of it.
        keepInput(input, filled_, filled_ + std::min<std::size_t>(take, length_));
        if (channels_ > 1)
            for (int c = 0; c < channels_; ++c)
                takeChannel(carrier, channels_, c, take, carrierInput_[c].data() + filled_);
        keepLevel(carrierLevel, take);
        if (carrierLevel)
            carrierLevel += take;
        filled_ += take;
        for (; frameStart_ + length_ <= filled_; frameStart_ += hop_)
            processor.processFrame(frameAt(frameStart_, input));
        keepInput(input, std::max(frameStart_, input.start), filled_);
        modulator += take;
        carrier += take * channels_;
        frames -= take;
        emitCompleted();
    }
}

// Copies the new input at stream positions from <= i < to into the stream
// buffers (a carrier of several channels is there already).
void FrameStream::keepInput(const NewInput& input, std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    std::copy(input.modulator + (from - input.start), input.modulator + (to - input.start),
        modulatorInput_.begin() + from);
    if (channels_ == 1)
        std::copy(input.carrier + (from - input.start), input.carrier + (to - input.start),
            carrierInput_[0].begin() + from);
}

// The level for `frames` new input frames at filled_; none is a level of 1.
// Until a call gives one, nothing is written or multiplied, so an engine
// whose carrier has no level of its own gives the same output to the bit.
void FrameStream::keepLevel(const float* carrierLevel, std::size_t frames)
{
    float* const at = levelInput_.data() + filled_;
    if (carrierLevel) {
        std::copy(carrierLevel, carrierLevel + frames, at);
        levelled_ = true;
    } else if (levelled_) {
        std::fill(at, at + frames, 1.0f);
    }
}

// Each complete output sample times the level of the input sample it belongs
// to (the same stream position), before the limiter sees it.
void FrameStream::applyLevel(std::size_t to)
{
    if (levelled_)
        for (auto& samples : outputSum_)
            for (std::size_t i = levelledTo_; i < to; ++i)
                samples[i] *= levelInput_[i];
    levelledTo_ = std::max(levelledTo_, to);
}

// Output is complete where the next frame's output span begins; the limiter
// holds back its look-ahead of that.
void FrameStream::emitCompleted()
{
    const std::size_t complete = frameStart_ + std::size_t(length_ - span_);
    applyLevel(complete);
    if (emitFrom_ + lookahead_ >= complete)
        return;
    const std::size_t count = complete - lookahead_ - emitFrom_;
    if (limiter_) {
        outputChannels_.clear();
        for (auto& samples : outputSum_)
            outputChannels_.push_back(samples.data() + emitFrom_);
        limiter_->apply(outputChannels_, count);
    }
    // Grown but never shrunk, so that steady block sizes cost no zero-filling.
    const std::size_t needed = (readyFrames_ + count) * channels_;
    if (ready_.size() < needed)
        ready_.resize(needed);
    for (int c = 0; c < channels_; ++c)
        putChannel(
            outputSum_[c].data() + emitFrom_, channels_, c, count, ready_.data() + readyFrames_ * channels_);
    readyFrames_ += count;
    emitFrom_ += count;
    framesOut_ += count;
}

// Keeps what is still needed: the input from frameStart_ on, and the output
// from emitFrom_ on, partial sums included. What lies past the partial sums
// needs no clearing: each frame writes its new samples rather than adding.
void FrameStream::moveToFront()
{
    emitCompleted();
    const std::size_t from = std::min(frameStart_, emitFrom_);
    const std::size_t keep = filled_ - from;
    auto shift = [&](std::vector<float>& samples) {
        std::copy(samples.begin() + from, samples.begin() + filled_, samples.begin());
    };
    shift(modulatorInput_);
    for (auto& samples : carrierInput_)
        shift(samples);
    for (auto& samples : outputSum_)
        shift(samples);
    if (levelled_)
        shift(levelInput_);
    levelledTo_ -= from;
    filled_ = keep;
    emitFrom_ -= from;
    frameStart_ -= from;
}

// A frame that lies wholly in the new input is read where it is; a carrier of
// several channels is always in the stream buffers.
StreamFrame FrameStream::frameAt(std::size_t start, const NewInput& input) const
{
    const bool inNewInput = start >= input.start;
    const float* modulator
        = inNewInput ? input.modulator + (start - input.start) : modulatorInput_.data() + start;
    const float* carrier = inNewInput && channels_ == 1 ? input.carrier + (start - input.start) : nullptr;
    return { start, modulator, carrier };
}

} // namespace vocoder
