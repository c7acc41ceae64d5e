#include "livevocoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>

namespace vocoder::live {

namespace {

constexpr double kAutomaticChunkSeconds = 1024.0 / 48000.0;
constexpr float kOverlaps[] = { 0.5f, 0.75f, 0.875f };

// The power of two nearest to `length` on a log scale, within the offered
// chunk lengths.
int nearestChunkLength(double length)
{
    const int exponent = static_cast<int>(std::lround(std::log2(length)));
    return std::clamp(1 << std::clamp(exponent, 0, 30), kShortestChunk, kLongestChunk);
}

float nearestOverlap(float overlap)
{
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

} // namespace

int automaticChunkLength(double sampleRate)
{
    return nearestChunkLength(sampleRate * kAutomaticChunkSeconds);
}

Shape shapeFor(const Controls& controls, double sampleRate)
{
    Shape shape;
    // Anything below the shortest length (0, negative, NaN) asks for the automatic one.
    shape.chunkLength = controls.chunkLength >= kShortestChunk / 2 ? nearestChunkLength(controls.chunkLength)
                                                                   : automaticChunkLength(sampleRate);
    const float overlap = std::isnan(controls.overlap) ? kOverlaps[0] : nearestOverlap(controls.overlap);
    shape.chunkOverlap = static_cast<int>(overlap * float(shape.chunkLength));
    const float bands = std::isnan(controls.bandCount) ? 16.0f : std::round(controls.bandCount);
    shape.bandCount
        = static_cast<int>(std::clamp(bands, 1.0f, float(std::min(kMostBands, shape.chunkLength / 2))));
    return shape;
}

// The engine runs without its own limiter: the stream's one limiter comes
// after the level and the fades. Its output starts as lag() frames of
// silence, which is what keeps it exactly lag() frames late.
Voice::Voice(const Shape& shape, double sampleRate, int channels)
    : shape_(shape)
    , channels_(channels)
    , engine_({ shape.chunkLength, shape.chunkOverlap, shape.bandCount, sampleRate, channels, false,
          kLargestSlice })
    , queue_((kLargestSlice + 2 * std::size_t(shape.chunkLength)) * channels, 0.0f)
    , queued_(lag())
{ }

// The queue never holds more than a slice and a chunk: the engine is never
// more than lag() frames behind, and never hands out a frame before its input.
const float* Voice::process(const float* modulator, const float* carrier, std::size_t frames)
{
    assert(frames <= kLargestSlice);
    std::copy(queue_.begin() + handedOut_ * channels_, queue_.begin() + queued_ * channels_, queue_.begin());
    queued_ -= handedOut_;
    const std::span<const float> output = engine_.process(modulator, carrier, frames);
    std::copy(output.begin(), output.end(), queue_.begin() + queued_ * channels_);
    queued_ += output.size() / channels_;
    handedOut_ = frames;
    return queue_.data();
}

LiveVocoder::LiveVocoder(double sampleRate, int channels, std::unique_ptr<Voice> first)
    : channels_(channels)
    , fadeCurve_(fadeCurve(framesIn(kFadeSeconds, sampleRate)))
    , levelRampFrames_(framesIn(kLevelRampSeconds, sampleRate))
    , limiter_(sampleRate, kLargestSlice)
    , current_(std::move(first))
    , carrierFrames_(channels > 1 ? kLargestSlice * channels : 0)
    , mixed_(channels, std::vector<float>(limiter_.lookahead() + kLargestSlice, 0.0f))
{
    for (auto& samples : mixed_)
        mixedChannels_.push_back(samples.data());
}

std::size_t LiveVocoder::fadeStart() const
{
    return incoming_->lag() + std::size_t(incoming_->shape().chunkLength);
}

bool LiveVocoder::fading() const
{
    return incoming_ && incomingAge_ >= fadeStart();
}

std::size_t LiveVocoder::latency() const
{
    return (fading() ? incoming_ : current_)->lag() + limiter_.lookahead();
}

void LiveVocoder::begin(std::unique_ptr<Voice> next)
{
    assert(!busy());
    incoming_ = std::move(next);
    incomingAge_ = 0;
}

void LiveVocoder::setLevel(float decibels)
{
    if (decibels == levelDecibels_ || std::isnan(decibels))
        return;
    levelDecibels_ = decibels;
    levelTarget_ = static_cast<float>(std::pow(10.0, decibels / 20.0));
    levelRampLeft_ = levelRampFrames_;
    levelStep_ = (levelTarget_ - level_) / float(levelRampFrames_);
}

void LiveVocoder::process(
    const float* modulator, const float* const* carrier, float* const* output, std::size_t frames)
{
    for (std::size_t done = 0; done < frames;) {
        const std::size_t slice = std::min(kLargestSlice, frames - done);
        processSlice(modulator, carrier, output, done, slice);
        done += slice;
    }
}

// The whole slice is read before any output is written, so that a host may
// hand the same buffers for input and output.
void LiveVocoder::processSlice(const float* modulator, const float* const* carrier, float* const* output,
    std::size_t offset, std::size_t frames)
{
    const float* carrierSlice = interleavedCarrier(carrier, offset, frames);
    const float* heard = current_->process(modulator + offset, carrierSlice, frames);
    const float* incoming
        = incoming_ ? incoming_->process(modulator + offset, carrierSlice, frames) : nullptr;
    mix(heard, incoming, frames);
    applyLevel(frames);
    limiter_.apply(mixedChannels_, frames);
    const std::size_t ahead = limiter_.lookahead();
    for (int c = 0; c < channels_; ++c) {
        float* samples = mixed_[c].data();
        std::copy(samples, samples + frames, output[c] + offset);
        std::copy(samples + frames, samples + frames + ahead, samples);
    }
    if (incoming_)
        advanceFade(frames);
}

const float* LiveVocoder::interleavedCarrier(
    const float* const* carrier, std::size_t offset, std::size_t frames)
{
    if (channels_ == 1)
        return carrier[0] + offset;
    for (int c = 0; c < channels_; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            carrierFrames_[i * channels_ + c] = carrier[c][offset + i];
    return carrierFrames_.data();
}

// Into each channel's mix, behind the look-ahead that the limiter still
// holds: the heard voice alone, or, while fading, the two weighted.
void LiveVocoder::mix(const float* heard, const float* incoming, std::size_t frames)
{
    const std::size_t ahead = limiter_.lookahead();
    const std::size_t start = incoming ? fadeStart() : 0;
    if (!incoming || incomingAge_ + frames <= start) {
        for (int c = 0; c < channels_; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                mixed_[c][ahead + i] = heard[i * channels_ + c];
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t age = incomingAge_ + i;
        const float weight
            = age < start ? 0.0f : (age - start < fadeCurve_.size() ? fadeCurve_[age - start] : 1.0f);
        for (int c = 0; c < channels_; ++c)
            mixed_[c][ahead + i]
                = (1.0f - weight) * heard[i * channels_ + c] + weight * incoming[i * channels_ + c];
    }
}

void LiveVocoder::applyLevel(std::size_t frames)
{
    const std::size_t ahead = limiter_.lookahead();
    if (levelRampLeft_ == 0 && level_ == 1.0f)
        return;
    for (std::size_t i = 0; i < frames; ++i) {
        if (levelRampLeft_ > 0) {
            level_ = --levelRampLeft_ == 0 ? levelTarget_ : level_ + levelStep_;
        }
        for (float* samples : mixedChannels_)
            samples[ahead + i] *= level_;
    }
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
