#include "engine/livevocoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>

namespace vocoder::live {

namespace {

constexpr double kAutomaticChunkSeconds = 1024.0 / 48000.0;
// At low latency a frame's older samples reach the output through its
// gains only: half the chunk follows the voice more closely over a noise
// carrier (STOI 0.862 against 0.843 at 1024) and costs half the work.
constexpr double kAutomaticLowLatencyChunkSeconds = kAutomaticChunkSeconds / 2;
constexpr float kOverlaps[] = { 0.5f, 0.75f, 0.875f };

// The power of two nearest to `length` on a log scale, within the offered
// chunk lengths. Held to them first, so that any length, infinity too, has a
// logarithm to round.
int nearestChunkLength(double length)
{
    const double held = std::clamp(length, double(kShortestChunk), double(kLongestChunk));
    return 1 << static_cast<int>(std::lround(std::log2(held)));
}

// Held to the offered overlaps first, so that an infinite one is nearest to
// the end it lies beyond.
float nearestOverlap(float overlap)
{
    overlap = std::clamp(overlap, kOverlaps[0], std::end(kOverlaps)[-1]);
    float nearest = kOverlaps[0];
    for (float offered : kOverlaps)
        if (std::abs(offered - overlap) < std::abs(nearest - overlap))
            nearest = offered;
    return nearest;
}

std::size_t framesIn(double seconds, double sampleRate)
{
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(seconds * sampleRate)));
}

// Equal-gain raised-cosine weights of the incoming voice, 0 to 1.
std::vector<float> fadeCurve(std::size_t frames)
{
    std::vector<float> curve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double rise = std::sin(std::numbers::pi / 2 * double(i) / double(frames));
        curve[i] = static_cast<float>(rise * rise);
    }
    return curve;
}

// Each sample, or silence where it is NaN, infinite or beyond kLoudestInput
// (NaN fails every comparison); a missing input is silence.
void keepSound(const float* input, std::size_t frames, float* sound)
{
    if (!input) {
        std::fill(sound, sound + frames, 0.0f);
        return;
    }
#pragma omp simd
    for (std::size_t i = 0; i < frames; ++i)
        sound[i] = std::abs(input[i]) <= kLoudestInput ? input[i] : 0.0f;
}

// The mix has room for this many slices behind the limiter's look-ahead, so
// that the look-ahead is moved to the front only now and then.
constexpr std::size_t kMixedSlices = 4;

} // namespace

int automaticChunkLength(double sampleRate, bool lowLatency)
{
    const double seconds = lowLatency ? kAutomaticLowLatencyChunkSeconds : kAutomaticChunkSeconds;
    return nearestChunkLength(sampleRate * seconds);
}

Shape shapeFor(const Controls& controls, double sampleRate)
{
    Shape shape;
    shape.lowLatency = std::isnan(controls.lowLatency) ? controls::kLowLatency.byDefault > 0.5
                                                       : controls.lowLatency > 0.5f;
    // Anything below the shortest length (0, negative, NaN) asks for the automatic one.
    shape.chunkLength = controls.chunkLength >= kShortestChunk / 2
        ? nearestChunkLength(controls.chunkLength)
        : automaticChunkLength(sampleRate, shape.lowLatency);
    const float overlap = nearestOverlap(
        std::isnan(controls.overlap) ? float(controls::kOverlap.byDefault) : controls.overlap);
    shape.chunkOverlap = static_cast<int>(overlap * float(shape.chunkLength));
    const float bands
        = std::isnan(controls.bandCount) ? float(controls::kBands.byDefault) : std::round(controls.bandCount);
    shape.bandCount
        = static_cast<int>(std::clamp(bands, 1.0f, float(std::min(kMostBands, shape.chunkLength / 2))));
    return shape;
}

Shaping shapingFor(const Controls& controls)
{
    return heldToLimits({ controls.sibilance, controls.attackMs, controls.releaseMs, controls.lowestBandHz,
        controls.highestBandHz, controls.sharpness, controls.tiltDbPerOctave, controls.formantSemitones });
}

// The engine runs without its own limiter: the stream's one limiter comes
// after the level and the fades.
vocoder::Settings Voice::settings(const Shape& shape, double sampleRate, int channels, const Shaping& shaping)
{
    return { shape.chunkLength, shape.chunkOverlap, shape.bandCount, sampleRate, channels, false,
        kLargestSlice, shape.lowLatency, shaping };
}

// The voice's output starts as lag() frames of
// silence, which is what keeps it exactly lag() frames late.
Voice::Voice(const Shape& shape, double sampleRate, int channels, const Shaping& shaping)
    : shape_(shape)
    , channels_(channels)
    , lag_(outputLag(settings(shape, sampleRate, channels)))
    , shaping_(heldToLimits(shaping))
    , engine_(settings(shape, sampleRate, channels, shaping_))
    , ringFrames_(lag() + kLargestSlice)
    , ring_(ringFrames_ * channels, 0.0f)
    , queued_(lag())
{ }

void Voice::setShaping(const Shaping& shaping)
{
    const Shaping held = heldToLimits(shaping);
    if (held == shaping_)
        return;
    shaping_ = held;
    engine_.setShaping(shaping_);
}

void Voice::process(const float* modulator, const float* carrier, std::size_t frames, float* const* output,
    const float* carrierLevel)
{
    assert(frames <= kLargestSlice);
    const std::span<const float> ready = engine_.process(modulator, carrier, frames, carrierLevel);
    queue(ready.data(), ready.size() / channels_);
    handOut(output, frames);
}

// Behind the queued frames, in at most two pieces: up to the ring's end and
// from its start.
void Voice::queue(const float* interleaved, std::size_t frames)
{
    assert(queued_ + frames <= ringFrames_);
    const std::size_t end = (first_ + queued_) % ringFrames_;
    const std::size_t beforeWrap = std::min(frames, ringFrames_ - end);
    std::copy(interleaved, interleaved + beforeWrap * channels_, ring_.begin() + end * channels_);
    std::copy(interleaved + beforeWrap * channels_, interleaved + frames * channels_, ring_.begin());
    queued_ += frames;
}

void Voice::handOut(float* const* output, std::size_t frames)
{
    assert(frames <= queued_);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t piece = std::min(frames - done, ringFrames_ - first_);
        const float* frame = ring_.data() + first_ * channels_;
        for (int c = 0; c < channels_; ++c)
            for (std::size_t i = 0; i < piece; ++i)
                output[c][done + i] = frame[i * channels_ + c];
        first_ = (first_ + piece) % ringFrames_;
        done += piece;
    }
    queued_ -= frames;
}

LiveVocoder::LiveVocoder(double sampleRate, int channels, std::unique_ptr<Voice> first)
    : channels_(channels)
    , fadeCurve_(fadeCurve(framesIn(kFadeSeconds, sampleRate)))
    , levelRampFrames_(framesIn(kLevelRampSeconds, sampleRate))
    , rightSilenceFrames_(framesIn(kRightSilenceSeconds, sampleRate))
    , followFrames_(framesIn(kFadeSeconds, sampleRate))
    , limiter_(sampleRate, kLargestSlice)
    , current_(std::move(first))
    , modulatorFrames_(kLargestSlice)
    , carrierChannels_(channels > 1 ? channels : 0, std::vector<float>(kLargestSlice))
    , carrierFrames_(kLargestSlice * channels)
    , mixed_(channels, std::vector<float>(limiter_.lookahead() + kMixedSlices * kLargestSlice, 0.0f))
    , mixedChannels_(channels)
    , incomingOutput_(channels, std::vector<float>(kLargestSlice))
{
    for (std::size_t c = 0; c < std::size_t(channels); ++c)
        incomingChannels_.push_back(incomingOutput_[c].data());
}

std::size_t LiveVocoder::fadeStart() const
{
    return incoming_->lag() + std::size_t(incoming_->shape().chunkLength);
}

// The fade's weights are applied before the limiter, which holds the mix
// back by its look-ahead: the middle of the fade comes out that much later.
bool LiveVocoder::incomingIsHeard() const
{
    return incoming_ && incomingAge_ >= fadeStart() + fadeCurve_.size() / 2 + limiter_.lookahead();
}

std::size_t LiveVocoder::latency() const
{
    return (incomingIsHeard() ? incoming_ : current_)->lag() + limiter_.lookahead();
}

void LiveVocoder::begin(std::unique_ptr<Voice> next)
{
    assert(!busy());
    next->setShaping(shaping());
    incoming_ = std::move(next);
    incomingAge_ = 0;
}

void LiveVocoder::setShaping(const Shaping& shaping)
{
    current_->setShaping(shaping);
    if (incoming_)
        incoming_->setShaping(shaping);
}

void LiveVocoder::setLevel(float decibels)
{
    if (std::isnan(decibels))
        return;
    decibels = std::clamp(decibels, kQuietestLevel, kLoudestLevel);
    if (decibels == levelDecibels_)
        return;
    levelDecibels_ = decibels;
    levelTarget_ = static_cast<float>(std::pow(10.0, decibels / 20.0));
    levelRampLeft_ = levelRampFrames_;
    levelStep_ = (levelTarget_ - level_) / float(levelRampFrames_);
}

void LiveVocoder::process(const float* modulator, const float* const* carrier, float* const* output,
    std::size_t frames, const float* carrierLevel)
{
    for (std::size_t done = 0; done < frames;) {
        const std::size_t slice = std::min(kLargestSlice, frames - done);
        processSlice(modulator, carrier, output, done, slice, carrierLevel ? carrierLevel + done : nullptr);
        done += slice;
    }
}

// The whole slice is read before any output is written, so that a host may
// hand the same buffers for input and output.
void LiveVocoder::processSlice(const float* modulator, const float* const* carrier, float* const* output,
    std::size_t offset, std::size_t frames, const float* carrierLevel)
{
    keepSound(modulator ? modulator + offset : nullptr, frames, modulatorFrames_.data());
    const float* carrierFrames = carrierSlice(carrier, offset, frames);
    makeRoomToMix(frames);
    const std::size_t ahead = limiter_.lookahead();
    for (int c = 0; c < channels_; ++c)
        mixedChannels_[c] = mixed_[c].data() + mixedAt_ + ahead;
    current_->process(modulatorFrames_.data(), carrierFrames, frames, mixedChannels_.data(), carrierLevel);
    if (incoming_) {
        incoming_->process(
            modulatorFrames_.data(), carrierFrames, frames, incomingChannels_.data(), carrierLevel);
        mix(frames);
    }
    applyLevel(frames);
    for (int c = 0; c < channels_; ++c)
        mixedChannels_[c] = mixed_[c].data() + mixedAt_;
    limiter_.apply(mixedChannels_, frames);
    handOut(output, offset, frames);
    if (incoming_)
        advanceFade(frames);
}

// The carrier as the voices take it: bad samples silenced, and several
// channels interleaved.
const float* LiveVocoder::carrierSlice(const float* const* carrier, std::size_t offset, std::size_t frames)
{
    const auto channel = [&](int c) { return carrier && carrier[c] ? carrier[c] + offset : nullptr; };
    if (channels_ == 1) {
        keepSound(channel(0), frames, carrierFrames_.data());
        return carrierFrames_.data();
    }
    for (int c = 0; c < channels_; ++c)
        keepSound(channel(c), frames, carrierChannels_[c].data());
    followLeftWhereRightIsSilent(carrierChannels_[0].data(), carrierChannels_[1].data(), frames);
    for (int c = 0; c < channels_; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            carrierFrames_[i * channels_ + c] = carrierChannels_[c][i];
    return carrierFrames_.data();
}

// The share of the left taken moves by one step of followFrames_ a frame,
// towards all of it while the right has been silent long enough and towards
// none otherwise; while it is none, the right carrier is left exactly as it is.
void LiveVocoder::followLeftWhereRightIsSilent(const float* left, float* right, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        rightSilentFor_ = right[i] == 0.0f ? rightSilentFor_ + 1 : 0;
        if (rightSilentFor_ >= rightSilenceFrames_)
            followed_ = std::min(followed_ + 1, followFrames_);
        else if (followed_ > 0)
            --followed_;
        if (followed_ > 0)
            right[i] += float(followed_) / float(followFrames_) * (left[i] - right[i]);
    }
}

void LiveVocoder::makeRoomToMix(std::size_t frames)
{
    const std::size_t ahead = limiter_.lookahead();
    if (mixedAt_ + ahead + frames <= mixed_[0].size())
        return;
    for (auto& samples : mixed_)
        std::copy(samples.begin() + mixedAt_, samples.begin() + mixedAt_ + ahead, samples.begin());
    mixedAt_ = 0;
}

// While fading, the heard voice's output, already in the mix, and the
// incoming one's weighted.
void LiveVocoder::mix(std::size_t frames)
{
    const std::size_t start = fadeStart();
    if (incomingAge_ + frames <= start)
        return;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t age = incomingAge_ + i;
        const float weight
            = age < start ? 0.0f : (age - start < fadeCurve_.size() ? fadeCurve_[age - start] : 1.0f);
        for (int c = 0; c < channels_; ++c) {
            float& sample = mixedChannels_[c][i];
            sample = (1.0f - weight) * sample + weight * incomingChannels_[c][i];
        }
    }
}

void LiveVocoder::applyLevel(std::size_t frames)
{
    if (levelRampLeft_ == 0 && level_ == 1.0f)
        return;
    for (std::size_t i = 0; i < frames; ++i) {
        if (levelRampLeft_ > 0) {
            level_ = --levelRampLeft_ == 0 ? levelTarget_ : level_ + levelStep_;
        }
        for (float* samples : mixedChannels_)
            samples[i] *= level_;
    }
}

// The limited frames, and the look-ahead behind them stays for the next slice.
void LiveVocoder::handOut(float* const* output, std::size_t offset, std::size_t frames)
{
    for (int c = 0; c < channels_; ++c)
        if (output && output[c])
            std::copy(mixedChannels_[c], mixedChannels_[c] + frames, output[c] + offset);
    mixedAt_ += frames;
}

void LiveVocoder::advanceFade(std::size_t frames)
{
    incomingAge_ += frames;
    if (incomingAge_ < fadeStart() + fadeCurve_.size())
        return;
    retired_ = std::move(current_);
    current_ = std::move(incoming_);
    incomingAge_ = 0;
}

} // namespace vocoder::live
