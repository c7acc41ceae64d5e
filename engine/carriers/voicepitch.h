#pragma once

#include "engine/carriers/synth.h"
#include "engine/controls.h"

#include <cstddef>
#include <memory>

namespace vocoder::carriers {

// How the voice's own pitch is played: the defaults and limits are the
// controls' (controls.h).
enum class Scale { AsSung, Chromatic, Major, Minor };

struct PitchPlay {
    int key = int(controls::kKey.byDefault); // 0: C ... 11: B
    Scale scale = Scale::AsSung;
    int octave = int(controls::kOctave.byDefault);
    // Notes added that many semitones from the voice's; 0: none.
    int harmony[2] = { int(controls::kHarmony1.byDefault), int(controls::kHarmony2.byDefault) };
    bool fadeUnvoiced = controls::kUnvoiced.byDefault > 0.5; // else hold the last pitch

    bool operator==(const PitchPlay&) const = default;
};

// Each value held to its control's limits; NaN was taken as the default
// before (the plugin reads floats).
PitchPlay heldToLimits(const PitchPlay& play);

// A carrier that follows the voice: the synth's oscillators at the pitch the
// tracker finds in the voice (quantised, moved and harmonised as played),
// gliding to it in voiced sound; in unvoiced sound holding the last pitch or
// fading, as played. Real-time safe once made.
class VoicePitch {
public:
    explicit VoicePitch(double sampleRate);
    ~VoicePitch();

    void setPlay(const PitchPlay& play);
    void setSound(const SynthSound& sound);

    // Takes `frames` samples of the voice and writes as many of the carrier;
    // `level` as Synth::render() gives it.
    void render(const float* voice, float* output, std::size_t frames, float* level = nullptr);

    // The note (fractional MIDI) the carrier plays now, before harmony; for
    // tests and measures. NaN before the first voiced sound.
    double playedNote() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vocoder::carriers
