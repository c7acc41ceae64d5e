#pragma once

// The carrier the instrument plays itself: the synth played by MIDI, the
// voice's own pitch, or noise, as the Source control picks. Real-time safe
// once made: everything is sized in the constructor.

#include "engine/carriers/noise.h"
#include "engine/carriers/synth.h"
#include "engine/carriers/voicepitch.h"

#include <cstddef>
#include <cstdint>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <vector>

namespace tessaphon::lv2 {

enum class Source { Synth, VoicePitch, Noise };

// The nearest source to the control's value; NaN gives the default.
Source sourceFor(float control);

// A block's MIDI input as the host hands it: an atom sequence whose events
// are timed in frames from the block's start. Events timed past its end
// (which a host should not send) are taken at its last frame.
struct MidiInput {
    const LV2_Atom_Sequence* sequence = nullptr;
    LV2_URID midiEvent = 0;
    std::uint32_t blockFrames = 0;
};

class PlayedCarrier {
public:
    // Slices longer than this are not taken: the caller renders a block in
    // slices of at most this many frames.
    static constexpr std::size_t kLargestSlice = 512;
    // A new source fades in while the old one fades out, equal in power, so
    // that switching does not click.
    static constexpr double kFadeSeconds = 0.02;

    // Allocates: never on the audio thread.
    explicit PlayedCarrier(double sampleRate);

    // A change of source starts a cross-fade; one made while a fade runs is
    // taken when it ends (the caller sets the source every block).
    void setSource(Source source);
    void setSound(const vocoder::carriers::SynthSound& sound);
    void setPlay(const vocoder::carriers::PitchPlay& play);

    // The synth's notes end at once (after a few milliseconds' fade).
    void silence();

    // Frames `from` to `from + frames` of the block (frames at most
    // kLargestSlice): the voice in, the carrier and its level (0 to 1, as
    // LiveVocoder::process() takes it) out. The block's MIDI events timed
    // within the slice reach the synth at their own frame: the rendering is
    // split there.
    void render(const float* voice, float* output, float* level, std::uint32_t from, std::size_t frames,
        const MidiInput& midi);

private:
    void renderBetweenEvents(const float* voice, float* output, float* level, std::size_t frames);
    void renderSource(Source source, const float* voice, float* output, float* level, std::size_t frames);
    void crossFade(float* output, float* level, std::size_t frames);

    vocoder::carriers::Synth synth_;
    vocoder::carriers::VoicePitch pitch_;
    vocoder::carriers::Noise noise_;
    vocoder::carriers::SynthSound sound_;
    vocoder::carriers::PitchPlay play_;

    Source heard_ = Source::Synth;
    Source fadingOut_ = Source::Synth;
    // The fade's gains, rising from 0 to 1, and how far it has come: done at
    // fadeFrames_.
    const std::vector<float> fadeCurve_;
    const std::size_t fadeFrames_;
    std::size_t faded_;
    // The source fading out, while it does.
    std::vector<float> fadingOutput_;
    std::vector<float> fadingLevel_;
};

} // namespace tessaphon::lv2
