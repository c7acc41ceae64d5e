#include "vocoder/builtincarrier.h"

#include "engine/carriers/noise.h"
#include "engine/carriers/voicepitch.h"
#include "vocoder/errors.h"
#include "vocoder/midifile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vocoder::cli {

namespace {

// What every built-in carrier shares: one channel, and a lead-in that is
// simply played (the synth's notes rise along their attack anyway).
class MonoCarrier : public CarrierSource {
public:
    int channels() const override { return 1; }
    std::size_t leadIn(std::size_t frames) override { return frames; }
    bool hasLevel() const override { return true; }
};

// A held chord at full velocity: the notes sound from the first frame on.
class ChordCarrier final : public MonoCarrier {
public:
    ChordCarrier(const ChordWord& chord, const carriers::SynthSound& sound, double sampleRate)
        : synth_(sampleRate)
    {
        synth_.setSound(sound);
        for (const int note : chord.notes)
            synth_.noteOn(note, kFullVelocity);
    }

    void read(const float*, float* interleaved, std::size_t frames, float* level) override
    {
        synth_.render(interleaved, frames, level);
    }

private:
    static constexpr int kFullVelocity = 127;
    carriers::Synth synth_;
};

// A MIDI song, from its start at the modulator's first frame and over again
// from its start when it ends; the lead-in before it is the synth at rest.
class SongCarrier final : public MonoCarrier {
public:
    SongCarrier(MidiSong song, const carriers::SynthSound& sound, double sampleRate)
        : synth_(sampleRate)
        , song_(std::move(song))
        , sampleRate_(sampleRate)
        , loopFrames_(std::max<std::int64_t>(1, std::llround(song_.seconds * sampleRate)))
    {
        synth_.setSound(sound);
    }

    std::size_t leadIn(std::size_t frames) override
    {
        frame_ = -static_cast<std::int64_t>(frames);
        return frames;
    }

    void read(const float*, float* interleaved, std::size_t frames, float* level) override
    {
        while (frames > 0) {
            playEventsDue();
            if (frame_ >= loopFrames_)
                startAgain();
            const std::int64_t until = nextEventFrame();
            const auto stretch = static_cast<std::size_t>(
                std::clamp<std::int64_t>(until - frame_, 1, static_cast<std::int64_t>(frames)));
            synth_.render(interleaved, stretch, level);
            interleaved += stretch;
            if (level)
                level += stretch;
            frames -= stretch;
            frame_ += static_cast<std::int64_t>(stretch);
        }
    }

private:
    std::int64_t eventFrame(const MidiEvent& event) const
    {
        return std::llround(event.seconds * sampleRate_);
    }

    // The frame of the next event, or of the loop's end.
    std::int64_t nextEventFrame() const
    {
        if (next_ < song_.events.size())
            return std::min(eventFrame(song_.events[next_]), loopFrames_);
        return loopFrames_;
    }

    void playEventsDue()
    {
        for (; next_ < song_.events.size() && eventFrame(song_.events[next_]) <= frame_; ++next_)
            synth_.midi(song_.events[next_].bytes, song_.events[next_].size);
    }

    // Notes still held at the song's end are let go, the pedal lifted and the
    // bend centred, as a player would before starting again.
    void startAgain()
    {
        static constexpr std::uint8_t kPedalUp[] = { 0xb0, 64, 0 };
        static constexpr std::uint8_t kBendCentred[] = { 0xe0, 0x00, 0x40 };
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            const std::uint8_t pedalUp[] = { std::uint8_t(kPedalUp[0] | channel), kPedalUp[1], kPedalUp[2] };
            const std::uint8_t bendCentred[]
                = { std::uint8_t(kBendCentred[0] | channel), kBendCentred[1], kBendCentred[2] };
            synth_.midi(pedalUp, sizeof pedalUp);
            synth_.midi(bendCentred, sizeof bendCentred);
        }
        synth_.allNotesOff();
        frame_ = 0;
        next_ = 0;
    }

    carriers::Synth synth_;
    const MidiSong song_;
    const double sampleRate_;
    const std::int64_t loopFrames_;
    std::int64_t frame_ = 0; // from the song's start; negative in the lead-in
    std::size_t next_ = 0; // the next event to play
};

// The synth at the pitch of the voice it hears: the modulator's own frames.
class VoiceCarrier final : public MonoCarrier {
public:
    VoiceCarrier(const VoiceWord& voice, const carriers::SynthSound& sound, double sampleRate)
        : voicePitch_(sampleRate)
    {
        voicePitch_.setSound(sound);
        voicePitch_.setPlay(voice.play);
    }

    void read(const float* modulator, float* interleaved, std::size_t frames, float* level) override
    {
        voicePitch_.render(modulator, interleaved, frames, level);
    }

private:
    carriers::VoicePitch voicePitch_;
};

// Noise is as loud all through: it has no level of its own to follow.
class NoiseCarrier final : public MonoCarrier {
public:
    void read(const float*, float* interleaved, std::size_t frames, float*) override
    {
        noise_.render(interleaved, frames);
    }
    bool hasLevel() const override { return false; }

private:
    carriers::Noise noise_;
};

bool isNoteOn(const MidiEvent& event)
{
    return event.size == 3 && (event.bytes[0] & 0xf0) == 0x90 && event.bytes[2] > 0;
}

BuiltInCarrier playSong(
    const std::string& carrier, const MidiWord& word, const carriers::SynthSound& sound, double sampleRate)
{
    MidiSong song;
    try {
        song = readMidiFile(word.path);
    } catch (const MidiFileError& error) {
        throw ProcessingError("CARRIER " + quotedText(carrier) + ": MIDI file " + quotedText(word.path) + ": "
            + error.what() + "; give a Standard MIDI File (type 0 or 1) with notes");
    }
    const auto notes = std::count_if(song.events.begin(), song.events.end(), isNoteOn);
    const std::string description = "plays " + quotedText(word.path) + " (" + std::to_string(notes)
        + (notes == 1 ? " note, " : " notes, ") + decimalText(song.seconds, 1) + " s) on the built-in synth";
    return { std::make_unique<SongCarrier>(std::move(song), sound, sampleRate), description };
}

} // namespace

BuiltInCarrier playBuiltInCarrier(
    const std::string& carrier, const CarrierWord& word, const carriers::SynthSound& sound, double sampleRate)
{
    if (const auto* chord = std::get_if<ChordWord>(&word))
        return { std::make_unique<ChordCarrier>(*chord, sound, sampleRate), "is " + describe(*chord) };
    if (const auto* song = std::get_if<MidiWord>(&word))
        return playSong(carrier, *song, sound, sampleRate);
    if (const auto* voice = std::get_if<VoiceWord>(&word))
        return { std::make_unique<VoiceCarrier>(*voice, sound, sampleRate), "is " + describe(*voice) };
    return { std::make_unique<NoiseCarrier>(), "is " + describe(std::get<NoiseWord>(word)) };
}

} // namespace vocoder::cli
