/*
 * Renders the instrument's own carrier one slice at a time. render() walks the block's MIDI
 * sequence and splits the slice at each event it takes, so the synth hears the event at its own
 * frame. renderBetweenEvents() renders the heard source, and while a fade runs it also renders the
 * old source into scratch buffers that crossFade() mixes in. setSource() and crossFade() share the
 * fade's state: heard_, fadingOut_ and faded_. setSound() and setPlay() pass a setting on only
 * when it differs from the last.
 */
#include "plugin/playedcarrier.h"

#include "engine/controls.h"

#include <algorithm>
#include <cmath>
#include <lv2/atom/util.h>
#include <numbers>

namespace tessaphon::lv2 {

using namespace vocoder::carriers;

Source sourceFor(float control)
{
    const auto& limits = vocoder::controls::kSource;
    // The value is clamped to the source limits and then rounded, so 0.6 picks source 1,
    // VoicePitch.
    const double value
        = std::isnan(control) ? limits.byDefault : std::clamp(double(control), limits.lowest, limits.highest);
    return Source(int(std::lround(value)));
}

namespace {

// From 0 to 1 over the fade's frames, both ends included.
std::vector<float> risingQuarterSine(double sampleRate, double seconds)
{
    // At least one frame, so the curve never divides by zero. At 48000 Hz, 0.02 s gives 960 frames
    // and a curve of 961 points.
    const auto frames = std::max<std::size_t>(1, std::size_t(std::lround(sampleRate * seconds)));
    std::vector<float> curve(frames + 1);
    for (std::size_t i = 0; i <= frames; ++i)
        curve[i] = float(std::sin(0.5 * std::numbers::pi * double(i) / double(frames)));
    return curve;
}

} // namespace

PlayedCarrier::PlayedCarrier(double sampleRate)
    : synth_(sampleRate)
    , pitch_(sampleRate)
    , fadeCurve_(risingQuarterSine(sampleRate, kFadeSeconds))
    , fadeFrames_(fadeCurve_.size() - 1)
    , faded_(fadeFrames_)
    , fadingOutput_(kLargestSlice)
    , fadingLevel_(kLargestSlice)
{ }

void PlayedCarrier::setSource(Source source)
{
    // A change that comes while a fade runs is dropped here. The caller sets the source every
    // block, so the change is taken once the fade ends.
    if (source == heard_ || faded_ < fadeFrames_)
        return;
    // The source heard until now becomes the one that fades out.
    fadingOut_ = heard_;
    heard_ = source;
    faded_ = 0;
}

void PlayedCarrier::setSound(const SynthSound& sound)
{
    // Skipping an unchanged sound keeps the synth and the pitch carrier from being set again every
    // block.
    if (sound == sound_)
        return;
    sound_ = sound;
    synth_.setSound(sound);
    pitch_.setSound(sound);
}

void PlayedCarrier::setPlay(const PitchPlay& play)
{
    if (play == play_)
        return;
    play_ = play;
    pitch_.setPlay(play);
}

void PlayedCarrier::silence()
{
    synth_.allSoundOff();
}

void PlayedCarrier::render(const float* voice, float* output, float* level, std::uint32_t from,
    std::size_t frames, const MidiInput& midi)
{
    const auto end = std::uint32_t(from + frames);
    std::uint32_t at = from;
    // With blockFrames at 0, the clamp below would have an upper bound of -1, so no event is
    // looked at.
    if (midi.sequence && midi.blockFrames > 0) {
        LV2_ATOM_SEQUENCE_FOREACH(midi.sequence, event)
        {
            const auto frame
                = std::uint32_t(std::clamp<std::int64_t>(event->time.frames, 0, midi.blockFrames - 1));
            // Events before `at` or past the slice belong to another slice. For a slice from 512
            // of 512 frames, an event at 700 renders frames 512 to 699 first.
            if (event->body.type != midi.midiEvent || frame < at || frame >= end)
                continue;
            // The buffers begin at frame `from`, so offsets are taken from it.
            renderBetweenEvents(voice + (at - from), output + (at - from), level + (at - from), frame - at);
            at = frame;
            synth_.midi(
                static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
        }
    }
    // What is left after the last event taken, or the whole slice when no event falls in it.
    renderBetweenEvents(voice + (at - from), output + (at - from), level + (at - from), end - at);
}

void PlayedCarrier::renderBetweenEvents(const float* voice, float* output, float* level, std::size_t frames)
{
    if (frames == 0)
        return;
    renderSource(heard_, voice, output, level, frames);
    // The old source goes into scratch buffers of kLargestSlice frames, which is why a slice must
    // not be longer.
    if (faded_ < fadeFrames_) {
        renderSource(fadingOut_, voice, fadingOutput_.data(), fadingLevel_.data(), frames);
        crossFade(output, level, frames);
    }
}

void PlayedCarrier::renderSource(
    Source source, const float* voice, float* output, float* level, std::size_t frames)
{
    switch (source) {
    case Source::Synth:
        synth_.render(output, frames, level);
        return;
    case Source::VoicePitch:
        pitch_.render(voice, output, frames, level);
        return;
    case Source::Noise:
        noise_.render(output, frames);
        // Noise has no level of its own, so it counts as full level.
        std::fill_n(level, frames, 1.0f);
        return;
    }
}

// The two sources are unrelated sounds, so their powers add: the gains'
// squares sum to one all along the fade, and so do the levels'.
void PlayedCarrier::crossFade(float* output, float* level, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        // The gains mirror each other: in is sin((faded_+1)·π/2N) and out its cosine, so their
        // squares sum to one. On the fade's last frame, in is 1 and out is 0.
        const float in = faded_ < fadeFrames_ ? fadeCurve_[faded_ + 1] : 1.0f;
        const float out = faded_ < fadeFrames_ ? fadeCurve_[fadeFrames_ - 1 - faded_] : 0.0f;
        // Once the fade ends partway through a slice, the rest of the slice gets in = 1 and out =
        // 0.
        faded_ = std::min(faded_ + 1, fadeFrames_);
        output[i] = in * output[i] + out * fadingOutput_[i];
        const float newLevel = in * level[i];
        const float oldLevel = out * fadingLevel_[i];
        level[i] = std::min(1.0f, std::sqrt(newLevel * newLevel + oldLevel * oldLevel));
    }
}

} // namespace tessaphon::lv2
