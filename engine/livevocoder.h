#pragma once

#include "engine/peaklimiter.h"
#include "engine/vocoderengine.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vocoder::live {

// The vocoder engine for a live stream: a latency known to the frame, a level
// control, the peak limiter after it, and settings changes that fade from the
// old engine to a new one instead of cutting.
//
// Everything that allocates or plans transforms happens in constructors;
// process(), begin(), takeRetired() and setLevel() allocate nothing, take no
// lock and make no system call, so that they may run on a real-time audio
// thread. Blocks of any length are taken; longer ones are worked in slices of
// kLargestSlice frames, so that no buffer depends on the host's block size.
//
// Whatever comes in, what goes out is finite and below full scale: an input
// sample that is NaN, infinite or louder than kLoudestInput counts as silence
// before the engine sees it, so the sound is back as soon as the frames that
// reach the bad samples have passed, a chunk after them at most.
//
// A stereo stream whose right carrier has been digital silence for
// kRightSilenceSeconds takes the left carrier for the right one, fading to it
// over kFadeSeconds, and fades back as soon as the right carrier has sound
// again. A host that gives a stereo stream a mono carrier leaves the right
// one silent; the carrier's level, averaged over its channels, would then be
// half the left's, the left output about 3 dB louder than the mono stream's
// and the right one silent. Following the left, both outputs are what the
// mono stream gives. (While both carriers are silent, following changes
// nothing.)

inline constexpr std::size_t kLargestSlice = 2048;

// Chunk lengths a live stream offers: from 3 ms to 190 ms at 44.1 kHz.
inline constexpr int kShortestChunk = 128;
inline constexpr int kLongestChunk = int(controls::kChunkLength.highest);
inline constexpr int kMostBands = int(controls::kBands.highest);

// The output level's range, in dB.
inline constexpr float kQuietestLevel = float(controls::kLevel.lowest);
inline constexpr float kLoudestLevel = float(controls::kLevel.highest);

// The engine settings that need a new engine when they change.
struct Shape {
    int chunkLength = 1024;
    int chunkOverlap = 512;
    int bandCount = 16;
    bool lowLatency = false; // see Settings::lowLatency
    bool operator==(const Shape&) const = default;
};

// What a host's controls ask for, as it sends them: any float may arrive.
// The first four shape the engine; the rest shape its sound as it runs
// (see vocoder::Shaping, whose defaults they have).
struct Controls {
    float bandCount = float(controls::kBands.byDefault);
    float chunkLength = float(controls::kChunkLength.byDefault); // 0: chosen from the sample rate
    float overlap
        = float(controls::kOverlap.byDefault); // the share of a chunk that neighbouring chunks share
    float lowLatency = float(controls::kLowLatency.byDefault); // on above one half
    float sibilance = float(controls::kSibilance.byDefault);
    float attackMs = float(controls::kAttack.byDefault);
    float releaseMs = float(controls::kRelease.byDefault);
    float lowestBandHz = float(controls::kLowestBand.byDefault);
    float highestBandHz = float(controls::kHighestBand.byDefault);
    float sharpness = float(controls::kSharpness.byDefault);
    float tiltDbPerOctave = float(controls::kTilt.byDefault);
    float formantSemitones = float(controls::kFormant.byDefault);
};

// The chunk length for about 21 ms of sound (1024 at 44.1 and 48 kHz), as a
// power of two within the offered lengths; at low latency half that (512).
int automaticChunkLength(double sampleRate, bool lowLatency = false);

// The nearest valid settings: a chunk length from the offered powers of two
// (nearest on a log scale; below kShortestChunk, automatic), an overlap of a
// half, three quarters or seven eighths, a band count from 1 to the
// fewer of kMostBands and half the chunk, and the low-latency mode on or off;
// NaN gives each its default.
Shape shapeFor(const Controls& controls, double sampleRate);

// The nearest valid shaping (vocoder::heldToLimits): NaN gives the default.
Shaping shapingFor(const Controls& controls);

// One engine, and its output that the mix has not taken yet.
class Voice {
public:
    // Allocates and plans: never on the audio thread. The shaping is held
    // to its limits.
    Voice(const Shape& shape, double sampleRate, int channels, const Shaping& shaping = {});

    const Shape& shape() const { return shape_; }

    // The shaping the engine has, or moves to.
    const Shaping& shaping() const { return shaping_; }
    // Held to its limits; the engine moves to it smoothly. Allocates nothing.
    void setShaping(const Shaping& shaping);

    // The engine hands out each output frame at most this many frames after
    // the input frame it belongs to; the voice delays its output by exactly
    // that much.
    std::size_t lag() const { return lag_; }

    // Takes `frames` (at most kLargestSlice) frames of input, the carrier
    // interleaved, and writes the output for as many frames, one buffer per
    // channel, delayed by lag(): silence until the first input frame's
    // output is due.
    // `carrierLevel` as Engine::process() takes it.
    void process(const float* modulator, const float* carrier, std::size_t frames, float* const* output,
        const float* carrierLevel = nullptr);

private:
    static vocoder::Settings settings(
        const Shape& shape, double sampleRate, int channels, const Shaping& shaping = {});
    void queue(const float* interleaved, std::size_t frames);
    void handOut(float* const* output, std::size_t frames);

    const Shape shape_;
    const int channels_;
    const std::size_t lag_;
    Shaping shaping_;
    Engine engine_;
    // A ring of the output not handed out yet, interleaved: `queued_` frames
    // from frame `first_` on, wrapping at ringFrames_. It never holds more
    // than lag() frames and a slice, as the engine is never more than lag()
    // frames behind and never hands out a frame before its input.
    const std::size_t ringFrames_;
    std::vector<float> ring_;
    std::size_t first_ = 0;
    std::size_t queued_;
};

class LiveVocoder {
public:
    LiveVocoder(double sampleRate, int channels, std::unique_ptr<Voice> first);

    int channels() const { return channels_; }

    // The output lags the input by exactly this many frames: the heard
    // voice's lag and the limiter's look-ahead. When a new voice with
    // another chunk length fades in, this becomes its latency in the middle
    // of the cross-fade, where the new voice becomes the louder of the two:
    // from there on most of what is heard comes through it, so a host that
    // lines up the output by this figure lines up the greater part of the
    // sound at every moment of the fade. (At the fade's end, the old voice's
    // latency would be told for half a fade in which the new one dominates.)
    std::size_t latency() const;

    // The settings the stream has, or is fading to.
    const Shape& shape() const { return (incoming_ ? incoming_ : current_)->shape(); }

    // True while a new voice fades in or an old one waits to be taken away:
    // begin() takes no other voice until then.
    bool busy() const { return incoming_ || retired_; }

    // The new voice starts at the next input frame, with the stream's
    // shaping (it may have been built for an older one); once its output has
    // run for a chunk, clear of the silence it started from, the output fades
    // from the current voice to it over kFadeSeconds.
    void begin(std::unique_ptr<Voice> next);

    // The shaping of the voices heard: new values are handed to every voice
    // the stream holds, which move to them smoothly. Allocates nothing.
    const Shaping& shaping() const { return current_->shaping(); }
    void setShaping(const Shaping& shaping);

    // The voice that has faded out, to be destroyed off the audio thread; null
    // when there is none.
    std::unique_ptr<Voice> takeRetired() { return std::move(retired_); }
    bool hasRetired() const { return retired_ != nullptr; }

    // The output level, reached along a short ramp over kLevelRampSeconds so
    // that moving it does not crackle. Held to kQuietestLevel..kLoudestLevel;
    // NaN leaves it as it is. Applied before the limiter.
    void setLevel(float decibels);

    // `frames` frames of mono modulator and of each carrier channel in, as
    // many of each output channel out. Outputs may be the same buffers as
    // inputs. A null modulator or carrier (or carrier channel) is silence; a
    // null output (or output channel) is left unwritten. `carrierLevel`, when
    // given, is the carrier's own level for each frame (Engine::process()).
    void process(const float* modulator, const float* const* carrier, float* const* output,
        std::size_t frames, const float* carrierLevel = nullptr);

    static constexpr double kFadeSeconds = 0.03;
    static constexpr double kLevelRampSeconds = 0.02;
    static constexpr double kRightSilenceSeconds = 0.1;

private:
    void processSlice(const float* modulator, const float* const* carrier, float* const* output,
        std::size_t offset, std::size_t frames, const float* carrierLevel);
    const float* carrierSlice(const float* const* carrier, std::size_t offset, std::size_t frames);
    void followLeftWhereRightIsSilent(const float* left, float* right, std::size_t frames);
    void makeRoomToMix(std::size_t frames);
    void mix(std::size_t frames);
    void applyLevel(std::size_t frames);
    void handOut(float* const* output, std::size_t offset, std::size_t frames);
    void advanceFade(std::size_t frames);
    // Frames after its beginning at which the incoming voice starts to fade in.
    std::size_t fadeStart() const;
    bool incomingIsHeard() const;

    const int channels_;
    const std::vector<float> fadeCurve_;
    const std::size_t levelRampFrames_;
    const std::size_t rightSilenceFrames_;
    const std::size_t followFrames_;
    PeakLimiter limiter_;
    std::unique_ptr<Voice> current_;
    std::unique_ptr<Voice> incoming_;
    std::unique_ptr<Voice> retired_;
    std::size_t incomingAge_ = 0; // frames since the incoming voice began

    // The slice's input as the voices take it, bad samples silenced: the
    // modulator, the carrier by channel, and the carrier interleaved.
    std::vector<float> modulatorFrames_;
    std::vector<std::vector<float>> carrierChannels_;
    std::vector<float> carrierFrames_;

    // The right carrier's run of digital silence, in frames, and how far it
    // has come towards taking the left carrier, out of followFrames_.
    std::size_t rightSilentFor_ = 0;
    std::size_t followed_ = 0;

    // Per channel, the mix: from mixedAt_ on, the limiter's look-ahead of
    // frames already mixed, then the slice being mixed. Moved back to the
    // front only when the next slice would not fit behind it.
    std::vector<std::vector<float>> mixed_;
    std::vector<float*> mixedChannels_; // at mixedAt_, for the limiter
    std::size_t mixedAt_ = 0;
    // Per channel, the incoming voice's output for the slice.
    std::vector<std::vector<float>> incomingOutput_;
    std::vector<float*> incomingChannels_;

    float levelDecibels_ = 0.0f;
    float level_ = 1.0f;
    float levelTarget_ = 1.0f;
    float levelStep_ = 0.0f;
    std::size_t levelRampLeft_ = 0;
};

} // namespace vocoder::live
