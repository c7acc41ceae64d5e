#pragma once

#include "peaklimiter.h"
#include "vocoderengine.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vocoder::live {

// The vocoder engine for a live stream: a constant latency, a level control,
// the peak limiter after it, and settings changes that fade from the old
// engine to a new one instead of cutting.
//
// Everything that allocates or plans transforms happens in constructors;
// process(), begin(), takeRetired() and setLevel() allocate nothing, take no
// lock and make no system call, so that they may run on a real-time audio
// thread. Blocks of any length are taken; longer ones are worked in slices of
// kLargestSlice frames, so that no buffer depends on the host's block size.

inline constexpr std::size_t kLargestSlice = 2048;

// Chunk lengths a live stream offers: from 3 ms to 190 ms at 44.1 kHz.
inline constexpr int kShortestChunk = 128;
inline constexpr int kLongestChunk = 8192;
inline constexpr int kMostBands = 256;

// The engine settings that need a new engine when they change.
struct Shape {
    int chunkLength = 1024;
    int chunkOverlap = 512;
    int bandCount = 16;
    bool operator==(const Shape&) const = default;
};

// What a host's controls ask for, as it sends them: any float may arrive.
struct Controls {
    float bandCount = 16.0f;
    float chunkLength = 0.0f; // 0: chosen from the sample rate
    float overlap = 0.5f; // the share of a chunk that neighbouring chunks share
};

// The chunk length for about 21 ms of sound (1024 at 44.1 and 48 kHz), as a
// power of two within the offered lengths.
int automaticChunkLength(double sampleRate);

// The nearest valid settings: a chunk length from the offered powers of two
// (nearest on a log scale; below kShortestChunk, automatic), an overlap of a
// half, three quarters or seven eighths, and a band count from 1 to the
// fewer of kMostBands and half the chunk.
Shape shapeFor(const Controls& controls, double sampleRate);

// One engine, and its output that the mix has not taken yet.
class Voice {
public:
    // Allocates and plans: never on the audio thread.
    Voice(const Shape& shape, double sampleRate, int channels);

    const Shape& shape() const { return shape_; }

    // The engine hands out each output frame at most this many frames after
    // the input frame it belongs to; the voice delays its output by exactly
    // that much.
    std::size_t lag() const { return std::size_t(shape_.chunkLength) - 1; }

    // Takes `frames` (at most kLargestSlice) frames of input, and returns the
    // output for as many frames, interleaved like the carrier, delayed by
    // lag(): silence until the first input frame's output is due. The frames
    // stay valid until the next call.
    const float* process(const float* modulator, const float* carrier, std::size_t frames);

private:
    const Shape shape_;
    const int channels_;
    Engine engine_;
    std::vector<float> queue_; // output not yet handed out, interleaved
    std::size_t queued_; // frames in queue_
    std::size_t handedOut_ = 0; // frames at the front of queue_ handed out last time
};

class LiveVocoder {
public:
    LiveVocoder(double sampleRate, int channels, std::unique_ptr<Voice> first);

    int channels() const { return channels_; }

    // The output lags the input by exactly this many frames: the heard
    // voice's lag and the limiter's look-ahead. It changes when a new voice
    // with another chunk length fades in.
    std::size_t latency() const;

    // The settings the stream has, or is fading to.
    const Shape& shape() const { return (incoming_ ? incoming_ : current_)->shape(); }

    // True while a new voice fades in or an old one waits to be taken away:
    // begin() takes no other voice until then.
    bool busy() const { return incoming_ || retired_; }

    // The new voice starts at the next input frame; once its output has run
    // for a chunk, clear of the silence it started from, the output fades
    // from the current voice to it over kFadeSeconds.
    void begin(std::unique_ptr<Voice> next);

    // The voice that has faded out, to be destroyed off the audio thread; null
    // when there is none.
    std::unique_ptr<Voice> takeRetired() { return std::move(retired_); }
    bool hasRetired() const { return retired_ != nullptr; }

    // The output level, reached along a short ramp so that moving it does not
    // crackle. Applied before the limiter.
    void setLevel(float decibels);

    // `frames` frames of mono modulator and of each carrier channel in, as
    // many of each output channel out. Outputs may be the same buffers as
    // inputs.
    void process(
        const float* modulator, const float* const* carrier, float* const* output, std::size_t frames);

    static constexpr double kFadeSeconds = 0.03;
    static constexpr double kLevelRampSeconds = 0.02;

private:
    void processSlice(const float* modulator, const float* const* carrier, float* const* output,
        std::size_t offset, std::size_t frames);
    const float* interleavedCarrier(const float* const* carrier, std::size_t offset, std::size_t frames);
    void mix(const float* heard, const float* incoming, std::size_t frames);
    void applyLevel(std::size_t frames);
    void advanceFade(std::size_t frames);
    // Frames after its beginning at which the incoming voice starts to fade in.
    std::size_t fadeStart() const;
    bool fading() const;

    const int channels_;
    const std::vector<float> fadeCurve_;
    const std::size_t levelRampFrames_;
    PeakLimiter limiter_;
    std::unique_ptr<Voice> current_;
    std::unique_ptr<Voice> incoming_;
    std::unique_ptr<Voice> retired_;
    std::size_t incomingAge_ = 0; // frames since the incoming voice began

    std::vector<float> carrierFrames_; // a slice of a carrier of several channels, interleaved
    // Per channel: the limiter's look-ahead of frames already mixed, then
    // the slice being mixed.
    std::vector<std::vector<float>> mixed_;
    std::vector<float*> mixedChannels_;

    float levelDecibels_ = 0.0f;
    float level_ = 1.0f;
    float levelTarget_ = 1.0f;
    float levelStep_ = 0.0f;
    std::size_t levelRampLeft_ = 0;
};

} // namespace vocoder::live
