#include "engine/carriers/voicepitch.h"

#include "engine/carriers/pitchtracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vocoder::carriers {

namespace {

// The synth is told the pitch this often at most, in frames: often enough to
// follow each of the tracker's 5 ms estimates at any rate the host runs at,
// whatever the host's block. Each slice of the voice is taken before the
// carrier's is written, so the output may be the voice's own buffer.
constexpr std::size_t kSliceFrames = 64;
// The carrier glides at least this long to each new estimate, so that the
// tracker's steps of 5 ms are heard as a line, and no longer, so that it
// keeps up with a sung note's start; a sound with a longer glide keeps its
// own.
constexpr double kShortestGlideMs = 20.0;
// A quantised note is kept until another is nearer by this much, in
// semitones (until the voice is 15 cents past the middle between them), so
// that a voice wavering about the middle does not trill between them.
constexpr double kQuantiseHysteresis = 0.3;
// For this long after the voice becomes voiced the quantised note follows
// the estimate without hysteresis: the first estimates of a note, from a
// window still partly before it, are off by up to a fifth of a semitone, and
// would otherwise hold the note they gave.
constexpr double kSettleSeconds = 0.03;
// Unvoiced sound shorter than this (a plosive, a breathy instant the tracker
// misses) does not fade the carrier: the notes would dip and attack again.
constexpr double kFadeAfterSeconds = 0.03;

constexpr int kMajorSteps[] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr int kMinorSteps[] = { 0, 2, 3, 5, 7, 8, 10 };

template <typename T> T clampedControl(T value, const Control& control)
{
    return std::clamp(value, T(control.lowest), T(control.highest));
}

double midiNoteOf(double hz)
{
    return 12.0 * std::log2(hz / 440.0) + 69.0;
}

int pitchClass(int note)
{
    return ((note % 12) + 12) % 12;
}

bool inScale(int note, int key, Scale scale)
{
    const int degree = pitchClass(note - key);
    switch (scale) {
    case Scale::Major:
        return std::find(std::begin(kMajorSteps), std::end(kMajorSteps), degree) != std::end(kMajorSteps);
    case Scale::Minor:
        return std::find(std::begin(kMinorSteps), std::end(kMinorSteps), degree) != std::end(kMinorSteps);
    case Scale::AsSung:
    case Scale::Chromatic:
        return true;
    }
    return true;
}

// The note of the scale nearest to `sung`; halfway between two, the higher.
// No scale leaves a gap wider than a tone, so one of the four notes around
// `sung` is in it.
int nearestInScale(double sung, int key, Scale scale)
{
    const int below = int(std::floor(sung));
    int best = below;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int note = below + 2; note >= below - 1; --note) {
        const double distance = std::abs(sung - note);
        if (inScale(note, key, scale) && distance < bestDistance) {
            best = note;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

PitchPlay heldToLimits(const PitchPlay& play)
{
    PitchPlay held = play;
    held.key = clampedControl(play.key, controls::kKey);
    held.scale = Scale(clampedControl(int(play.scale), controls::kScale));
    held.octave = clampedControl(play.octave, controls::kOctave);
    held.harmony[0] = clampedControl(play.harmony[0], controls::kHarmony1);
    held.harmony[1] = clampedControl(play.harmony[1], controls::kHarmony2);
    return held;
}

struct VoicePitch::State {
    explicit State(double sampleRate);

    const std::size_t fadeAfterFrames;
    const std::size_t settleFrames;
    PitchTracker tracker;
    Synth synth;
    PitchPlay play;
    std::array<float, kSliceFrames> silence {};

    bool everVoiced = false;
    std::size_t unvoicedFrames = 0;
    std::size_t voicedFrames = 0; // since the voice last became voiced
    double played = std::numeric_limits<double>::quiet_NaN();
    // The note last quantised to, kept through hysteresis; none after a
    // change of key or scale.
    int quantised = 0;
    bool hasQuantised = false;
    std::array<bool, 3> holding {}; // the voice's slot, then each harmony's

    void follow(std::size_t frames);
    double quantise(double sung);
    void holdAll(double note);
    void hold(int slot, double note);
    void release(int slot);
};

VoicePitch::State::State(double sampleRate)
    : fadeAfterFrames(std::size_t(kFadeAfterSeconds * sampleRate))
    , settleFrames(std::size_t(kSettleSeconds * sampleRate))
    , tracker(sampleRate)
    , synth(sampleRate)
{ }

double VoicePitch::State::quantise(double sung)
{
    if (play.scale == Scale::AsSung)
        return sung;
    const int nearest = nearestInScale(sung, play.key, play.scale);
    const bool keep = hasQuantised && voicedFrames >= settleFrames && nearest != quantised
        && std::abs(sung - quantised) < std::abs(sung - nearest) + kQuantiseHysteresis;
    if (!keep)
        quantised = nearest;
    hasQuantised = true;
    return double(quantised);
}

void VoicePitch::State::hold(int slot, double note)
{
    synth.holdPitch(slot, note, 1.0f);
    holding[slot] = true;
}

void VoicePitch::State::release(int slot)
{
    if (holding[slot])
        synth.releasePitch(slot);
    holding[slot] = false;
}

void VoicePitch::State::holdAll(double note)
{
    hold(0, note);
    for (int i = 0; i < 2; ++i) {
        if (play.harmony[i] != 0)
            hold(1 + i, note + play.harmony[i]);
        else
            release(1 + i);
    }
}

// Voiced: the voice's note as played. Unvoiced: the last one held, or all
// released, as played; before the first voiced sound, nothing.
void VoicePitch::State::follow(std::size_t frames)
{
    if (tracker.voiced()) {
        voicedFrames = std::min(voicedFrames + frames, settleFrames);
        played = quantise(midiNoteOf(tracker.hz())) + 12.0 * play.octave;
        everVoiced = true;
        unvoicedFrames = 0;
        holdAll(played);
        return;
    }
    voicedFrames = 0;
    unvoicedFrames = std::min(unvoicedFrames + frames, fadeAfterFrames);
    if (everVoiced && (!play.fadeUnvoiced || unvoicedFrames < fadeAfterFrames)) {
        holdAll(played);
    } else {
        for (int slot = 0; slot < 3; ++slot)
            release(slot);
    }
}

VoicePitch::VoicePitch(double sampleRate)
    : state_(std::make_unique<State>(sampleRate))
{
    setSound(SynthSound {});
}

VoicePitch::~VoicePitch() = default;

void VoicePitch::setPlay(const PitchPlay& play)
{
    const PitchPlay held = heldToLimits(play);
    if (held.key != state_->play.key || held.scale != state_->play.scale)
        state_->hasQuantised = false;
    state_->play = held;
}

void VoicePitch::setSound(const SynthSound& sound)
{
    SynthSound held = heldToLimits(sound);
    held.glideMs = std::max(held.glideMs, kShortestGlideMs);
    state_->synth.setSound(held);
}

void VoicePitch::render(const float* voice, float* output, std::size_t frames, float* level)
{
    for (std::size_t at = 0; at < frames; at += kSliceFrames) {
        const std::size_t slice = std::min(kSliceFrames, frames - at);
        state_->tracker.push(voice ? voice + at : state_->silence.data(), slice);
        state_->follow(slice);
        state_->synth.render(output + at, slice, level ? level + at : nullptr);
    }
}

double VoicePitch::playedNote() const
{
    return state_->played;
}

} // namespace vocoder::carriers
