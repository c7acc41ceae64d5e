#pragma once

#include "engine/controls.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vocoder::carriers {

// A polyphonic synth for the vocoder to play as its carrier: band-limited saw
// or square oscillators, a blend of noise, unison, an amplitude envelope per
// voice, pitch bend, sustain pedal, glide.
//
// Everything is sized when the synth is made; setSound(), the note and MIDI
// calls and render() allocate nothing, take no lock and make no system call,
// so that they may run on a real-time audio thread.

enum class Waveform { Saw, Square };

// The synth's sound; the defaults and limits are the controls' (controls.h).
struct SynthSound {
    Waveform waveform = Waveform::Saw;
    double pulseWidth = controls::kPulseWidth.byDefault; // the square's high share of a period
    double noiseBlend = controls::kNoiseBlend.byDefault;
    int unison = int(controls::kUnison.byDefault);
    double detuneCents = controls::kDetune.byDefault;
    double attackMs = controls::kSynthAttack.byDefault;
    double releaseMs = controls::kSynthRelease.byDefault;
    double glideMs = controls::kGlide.byDefault;
    double bendRangeSemitones = controls::kBendRange.byDefault;
    double velocityAmount = controls::kVelocity.byDefault;

    bool operator==(const SynthSound&) const = default;
};

// Each value held to its control's limits; NaN gives the default.
SynthSound heldToLimits(const SynthSound& sound);

// Notes that sound at once; a new note past them takes the voice released
// longest ago, else the oldest, fading it out over a few milliseconds.
inline constexpr int kSynthVoices = 16;
// Pitches held by holdPitch(), apart from the notes.
inline constexpr int kHeldPitches = 4;

class Synth {
public:
    // Allocates: never on the audio thread. Throws std::invalid_argument
    // when the sample rate is not a positive number.
    explicit Synth(double sampleRate);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Taken at once; a change of unison or waveform reaches sounding notes
    // without a click.
    void setSound(const SynthSound& sound);
    const SynthSound& sound() const;

    // One MIDI message, on any channel: note on and off (a note on with
    // velocity 0 is a note off), pitch bend, sustain pedal (CC 64), all
    // sound off (CC 120, voices fade out in a few milliseconds) and all notes
    // off (CC 123, voices released). Anything else is ignored.
    void midi(const std::uint8_t* message, std::size_t size);

    void noteOn(int note, int velocity);
    void noteOff(int note);
    void allNotesOff();
    void allSoundOff();

    // A voice of its own at a pitch that may change every block, in
    // fractional MIDI notes (69: 440 Hz), for the carrier that follows the
    // voice: slot from 0 to kHeldPitches - 1. The pitch glides to a new value
    // over the sound's glide time (at least a few milliseconds, so steps do
    // not click); the gain (0 to 1) moves along the attack and release.
    // Pitches are held to where the keys reach with the widest bend.
    void holdPitch(int slot, double midiNote, float gain);
    void releasePitch(int slot);

    // Writes `frames` samples of the synth's sound, at about -6 dB for one
    // note. `level`, when given, gets for each frame the loudest voice's
    // envelope times its velocity gain (0 to 1): the vocoder follows it so
    // that the synth's attack, release and velocity are heard through it.
    void render(float* output, std::size_t frames, float* level = nullptr);

    // For tests: the voices sounding (not yet silent after their release),
    // and whether a note is held (pressed, or sustained by the pedal).
    int soundingVoices() const;
    bool isHeld(int note) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vocoder::carriers
