#include "engine/carriers/synth.h"

#include "engine/carriers/noise.h"
#include "engine/internal/wavetables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vocoder::carriers {

namespace {

// The shortest ramp of any voice's level, so that no note starts or ends
// with a step whatever attack and release are asked for.
constexpr double kShortestRampMs = 3.0;
// How fast a stolen or silenced voice fades out, and a change of unison or
// waveform crosses over.
constexpr double kFadeMs = 5.0;
// The shortest glide of a held pitch, so that its steps do not click.
constexpr double kShortestPitchGlideMs = 5.0;
// Voices beyond kSynthVoices, for the tails of stolen notes fading out.
constexpr int kTailVoices = 8;
constexpr int kMaxUnison = int(controls::kUnison.highest);
// Pitch, glide and tables are set once per stretch of 0.7 ms (at most this
// many frames), in step with the stream, so that where a host splits its
// blocks changes nothing.
constexpr int kLongestStretch = 32;
constexpr double kStretchSeconds = 0.0007;
// Where the tables' harmonics stop: Nyquist, or above the audible at the
// highest rates, so that the low notes keep their top harmonics there.
constexpr double kHighestHarmonicHz = 24000.0;

// One note's saw peaks at about 1.1 (the ripple of its band-limited edge);
// so that one note peaks at about -6 dB.
constexpr float kNoteScale = 0.5f / 1.1f;
// Noise at the same RMS as the saw (1 / sqrt(3) against Noise's 0.3175).
constexpr float kNoiseToSaw = 0.57735f / 0.3175f;

constexpr double kTwoTo32 = 4294967296.0;

// A value that moves linearly to where it is going, in equal steps sample
// by sample over one stretch, so that its changes never click.
struct Ramp {
    float value = 0.0f;
    float step = 0.0f;
    float end = 0.0f;

    void aimAt(float target, float largestMove, int frames)
    {
        value = end;
        end = value + std::clamp(target - value, -largestMove, largestMove);
        step = (end - value) / float(frames);
    }
    bool moving() const { return step != 0.0f; }
};

struct Oscillator {
    std::uint32_t phase = 0;
    std::uint32_t increment = 0;
};

enum class Stage { Free, Held, Released, Fading };

struct Voice {
    Stage stage = Stage::Free;
    int note = 0;
    bool pressed = false; // the key is down
    bool sustained = false; // the key is up but the pedal holds the note
    float velocityGain = 1.0f;
    std::uint64_t startedAt = 0;
    std::uint64_t releasedAt = 0;

    // In MIDI notes: where the pitch is, where it glides to, by how much a
    // frame.
    double pitch = 69.0;
    double targetPitch = 69.0;
    double glidePerFrame = 0.0;

    float envelope = 0.0f;
    float envelopeTarget = 0.0f;

    // The band of tables the voice's oscillators read, and how much of its
    // own table against the band above's: -1 above Nyquist, where the voice
    // is silent.
    int band = -1;
    float brighterShare = 0.0f;
    std::array<Oscillator, kMaxUnison> oscillators;
    Noise noise;
};

std::array<float, kMaxUnison> makeFilled(float value)
{
    std::array<float, kMaxUnison> values;
    values.fill(value);
    return values;
}

double clampedOr(double value, const Control& control)
{
    return std::isnan(value) ? control.byDefault : std::clamp(value, control.lowest, control.highest);
}

std::uint32_t randomWord(std::uint64_t& state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return std::uint32_t((state * 0x2545f4914f6cdd1dull) >> 32);
}

double checkedRate(double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        throw std::invalid_argument("the synth's sample rate must be a positive number");
    return sampleRate;
}

} // namespace

SynthSound heldToLimits(const SynthSound& s)
{
    SynthSound held;
    held.waveform = s.waveform == Waveform::Square ? Waveform::Square : Waveform::Saw;
    held.pulseWidth = clampedOr(s.pulseWidth, controls::kPulseWidth);
    held.noiseBlend = clampedOr(s.noiseBlend, controls::kNoiseBlend);
    held.unison = int(std::lround(clampedOr(double(s.unison), controls::kUnison)));
    held.detuneCents = clampedOr(s.detuneCents, controls::kDetune);
    held.attackMs = clampedOr(s.attackMs, controls::kSynthAttack);
    held.releaseMs = clampedOr(s.releaseMs, controls::kSynthRelease);
    held.glideMs = clampedOr(s.glideMs, controls::kGlide);
    held.bendRangeSemitones = clampedOr(s.bendRangeSemitones, controls::kBendRange);
    held.velocityAmount = clampedOr(s.velocityAmount, controls::kVelocity);
    return held;
}

struct Synth::State {
    explicit State(double sampleRate);

    const Wavetables& tables = Wavetables::shared();
    const double rate;
    const int stretch; // frames from one setting of pitches to the next
    const double semitonesToTopBand; // from MIDI note 69 up to the tables' top
    const float fadeStep;
    SynthSound sound;

    std::array<Voice, kSynthVoices + kTailVoices> notes;
    std::array<Voice, kHeldPitches> held;

    // The sound's values as they move to a new setting, shared by every voice.
    std::array<Ramp, kMaxUnison> unisonGains;
    std::array<float, kMaxUnison> detuneRatios = makeFilled(1.0f);
    Ramp squareShare;
    // A new pulse width crosses over from the last (moving the second saw
    // would steepen its edge as it went): from one width to the other by
    // the share.
    float widthFrom = 0.5f;
    float widthTo = 0.5f;
    Ramp widthShare;
    float attackStep = 0.0f;
    float releaseStep = 0.0f;

    double bendSemitones = 0.0;
    int bendValue = 8192;
    bool pedalDown = false;
    int lastNote = -1;
    std::uint64_t events = 0; // orders the notes' starts and releases
    std::uint64_t random = 0x853c49e6748fea9bull;
    int intoStretch = 0;

    std::array<float, kLongestStretch> tone {};
    std::array<float, kLongestStretch> breath {};
    std::array<float, kLongestStretch> envelope {};
    std::array<float, kLongestStretch> sawScratch {};
    std::array<float, kLongestStretch> shiftedFromScratch {};
    std::array<float, kLongestStretch> shiftedToScratch {};

    float rampStep(double ms) const
    {
        return float(1.0 / std::max(1.0, std::max(ms, kShortestRampMs) * 0.001 * rate));
    }
    void take(const SynthSound& s);
    double bendAway() const;
    void aimSharedRamps(int frames);

    void startNote(int note, int velocity);
    Voice& freeVoice();
    void release(Voice& voice);
    void fadeOut(Voice& voice);
    void tune(Voice& voice, double bend);
    void glide(Voice& voice, int frames);
    void restart(Voice& voice);
    void beginStretch();
    void freeIfSilent(Voice& voice);
    void renderVoice(Voice& voice, float* output, float* level, int frames);
    void renderTone(const Voice& voice, int frames);
    void advancePhases(Voice& voice, int frames);
};

Synth::State::State(double sampleRate)
    : rate(sampleRate)
    , stretch(std::clamp(int(sampleRate * kStretchSeconds), 1, kLongestStretch))
    , semitonesToTopBand(12.0 * std::log2(std::min(0.5 * sampleRate, kHighestHarmonicHz) / 440.0))
    , fadeStep(float(1.0 / std::max(1.0, kFadeMs * 0.001 * sampleRate)))
{
    // A noise of its own for every voice, so that blended notes do not
    // sound in step.
    std::uint32_t sequence = 1;
    for (Voice& voice : notes)
        voice.noise = Noise(sequence++);
    for (Voice& voice : held)
        voice.noise = Noise(sequence++);
    take(sound);
    // The first notes start at the sound's own settings, not on their way
    // to them.
    aimSharedRamps(1);
    for (Ramp& ramp : unisonGains)
        ramp = { ramp.end, 0.0f, ramp.end };
    squareShare = { squareShare.end, 0.0f, squareShare.end };
    widthFrom = widthTo = float(sound.pulseWidth);
}

void Synth::State::take(const SynthSound& s)
{
    sound = heldToLimits(s);
    attackStep = rampStep(sound.attackMs);
    releaseStep = rampStep(sound.releaseMs);
    // Spread evenly over the detune, each at 1 / sqrt(unison): unrelated
    // phases add in power, so unison is no louder in RMS.
    // Oscillators left out keep their pitch while they fade.
    const int count = sound.unison;
    for (int i = 0; i < count; ++i) {
        const double cents = count == 1 ? 0.0 : sound.detuneCents * (2.0 * i / (count - 1) - 1.0);
        detuneRatios[std::size_t(i)] = float(std::exp2(cents / 1200.0));
    }
    bendSemitones = bendAway() * sound.bendRangeSemitones;
}

double Synth::State::bendAway() const
{
    // Either way to the full range: 0 is 8192 under the centre, 16383 8191
    // over it.
    const double away = bendValue - 8192;
    return away / (away < 0 ? 8192.0 : 8191.0);
}

void Synth::State::aimSharedRamps(int frames)
{
    const float largestMove = fadeStep * float(frames);
    for (int i = 0; i < kMaxUnison; ++i) {
        const float target = i < sound.unison ? float(1.0 / std::sqrt(double(sound.unison))) : 0.0f;
        unisonGains[std::size_t(i)].aimAt(target, largestMove, frames);
    }
    squareShare.aimAt(sound.waveform == Waveform::Square ? 1.0f : 0.0f, largestMove, frames);
    // One crossing at a time: a width asked for during one is crossed to
    // when it is over.
    if (widthShare.end >= 1.0f) {
        widthFrom = widthTo;
        widthShare = {};
    }
    if (widthShare.end == 0.0f)
        widthTo = float(sound.pulseWidth);
    widthShare.aimAt(widthTo != widthFrom ? 1.0f : 0.0f, largestMove, frames);
}

Voice& Synth::State::freeVoice()
{
    const auto isFree = [](const Voice& v) { return v.stage == Stage::Free; };
    if (auto free = std::find_if(notes.begin(), notes.end(), isFree); free != notes.end())
        return *free;
    // Every tail is still fading: the quietest is cut short.
    Voice* quietest = nullptr;
    for (Voice& voice : notes)
        if (voice.stage == Stage::Fading && (quietest == nullptr || voice.envelope < quietest->envelope))
            quietest = &voice;
    return *quietest;
}

void Synth::State::startNote(int note, int velocity)
{
    // A key struck again while its note is held starts afresh.
    for (Voice& voice : notes)
        if (voice.stage == Stage::Held && voice.note == note)
            release(voice);

    const auto isPlaying
        = [](const Voice& v) { return v.stage == Stage::Held || v.stage == Stage::Released; };
    if (std::count_if(notes.begin(), notes.end(), isPlaying) >= kSynthVoices) {
        // The voice released longest ago, else the oldest.
        Voice* stolen = nullptr;
        for (Voice& voice : notes) {
            if (!isPlaying(voice))
                continue;
            const auto key = [](const Voice& v) {
                return v.stage == Stage::Released ? std::pair(0, v.releasedAt) : std::pair(1, v.startedAt);
            };
            if (stolen == nullptr || key(voice) < key(*stolen))
                stolen = &voice;
        }
        fadeOut(*stolen);
    }

    Voice& voice = freeVoice();
    voice.stage = Stage::Held;
    voice.note = note;
    voice.pressed = true;
    voice.sustained = false;
    voice.startedAt = ++events;
    // Level follows (velocity / 127)^2 as far as the velocity amount asks:
    // a square law is close to how loud players expect a key to sound.
    const double share = double(std::clamp(velocity, 1, 127)) / 127.0;
    voice.velocityGain = float(1.0 - sound.velocityAmount + sound.velocityAmount * share * share);
    voice.targetPitch = note;
    const bool glides = sound.glideMs > 0.0 && lastNote >= 0;
    voice.pitch = glides ? lastNote : note;
    voice.glidePerFrame = glides ? std::abs(note - lastNote) / (sound.glideMs * 0.001 * rate) : 0.0;
    lastNote = note;
    restart(voice);
    voice.envelopeTarget = 1.0f;
    tune(voice, bendSemitones);
}

void Synth::State::restart(Voice& voice)
{
    voice.envelope = 0.0f;
    for (Oscillator& oscillator : voice.oscillators)
        oscillator.phase = randomWord(random);
}

void Synth::State::release(Voice& voice)
{
    voice.stage = Stage::Released;
    voice.pressed = false;
    voice.sustained = false;
    voice.releasedAt = ++events;
    voice.envelopeTarget = 0.0f;
}

void Synth::State::fadeOut(Voice& voice)
{
    voice.stage = Stage::Fading;
    voice.pressed = false;
    voice.sustained = false;
    voice.envelopeTarget = 0.0f;
}

void Synth::State::glide(Voice& voice, int frames)
{
    const double most = voice.glidePerFrame * frames;
    voice.pitch += std::clamp(voice.targetPitch - voice.pitch, -most, most);
}

void Synth::State::tune(Voice& voice, double bend)
{
    const double pitch = voice.pitch + bend;
    // The band whose harmonics all stay under the top for the highest
    // oscillator of the unison, and how far the note is from the band above
    // (wavetables.h). In the top band the one above is silence, so notes fade
    // out as they near Nyquist.
    const double highest = pitch - 69.0 + (sound.unison > 1 ? sound.detuneCents / 100.0 : 0.0);
    const double bandsBelowTop = (semitonesToTopBand - highest) / (12.0 / Wavetables::kBandsPerOctave);
    if (!(bandsBelowTop >= 0.0)) {
        voice.band = -1;
        return;
    }
    voice.band = int(std::min(bandsBelowTop, double(Wavetables::kBandCount - 1)));
    voice.brighterShare = float(std::min(bandsBelowTop - voice.band, 1.0));
    const double cycles = 440.0 * std::exp2((pitch - 69.0) / 12.0) / rate * kTwoTo32;
    for (int i = 0; i < kMaxUnison; ++i)
        voice.oscillators[std::size_t(i)].increment = std::uint32_t(cycles * detuneRatios[std::size_t(i)]);
}

void Synth::State::freeIfSilent(Voice& voice)
{
    // Only here, between stretches, so that a voice's noise has run the same
    // however the stream was split when the voice is taken again.
    if (voice.envelope == 0.0f && voice.envelopeTarget == 0.0f && voice.stage != Stage::Held)
        voice.stage = Stage::Free;
}

void Synth::State::beginStretch()
{
    aimSharedRamps(stretch);
    for (Voice& voice : notes) {
        freeIfSilent(voice);
        if (voice.stage == Stage::Free)
            continue;
        glide(voice, stretch);
        tune(voice, bendSemitones);
    }
    for (Voice& voice : held) {
        freeIfSilent(voice);
        if (voice.stage == Stage::Free)
            continue;
        glide(voice, stretch);
        tune(voice, 0.0);
    }
}

void Synth::State::advancePhases(Voice& voice, int frames)
{
    for (Oscillator& oscillator : voice.oscillators)
        oscillator.phase += oscillator.increment * std::uint32_t(frames);
}

void Synth::State::renderTone(const Voice& voice, int frames)
{
    std::fill_n(tone.begin(), frames, 0.0f);
    const auto offsetFrom = std::uint32_t(double(widthFrom) * kTwoTo32);
    const auto offsetTo = std::uint32_t(double(widthTo) * kTwoTo32);
    // The pulse's peak grows as it narrows (it spans -2w to 2 - 2w); held to
    // the saw's.
    const auto pulseGain = [](float width) { return 1.0f / (2.0f * std::max(width, 1.0f - width)); };
    const float gainFrom = pulseGain(widthFrom);
    const float gainTo = pulseGain(widthTo);
    // Each sample's gain and shares from the stretch's start, not from the
    // sample before, so that the loops become vector code.
    float* out = tone.data();
    float* saw = sawScratch.data();
    float* shiftedFrom = shiftedFromScratch.data();
    float* shiftedTo = shiftedToScratch.data();
    for (int i = 0; i < kMaxUnison; ++i) {
        const Ramp& gain = unisonGains[std::size_t(i)];
        if (gain.value == 0.0f && !gain.moving())
            continue;
        const std::uint32_t start = voice.oscillators[std::size_t(i)].phase;
        const std::uint32_t increment = voice.oscillators[std::size_t(i)].increment;
        const int band = voice.band;
        const float brighterShare = voice.brighterShare;
        if (!squareShare.moving() && !gain.moving() && !widthShare.moving()) {
            // A saw, or the difference of two a pulse width apart.
            const float square = squareShare.value;
            const float to = widthShare.value;
            const float steadyGain
                = gain.value * (1.0f + square * (gainFrom + to * (gainTo - gainFrom) - 1.0f));
            tables.add(band, brighterShare, start, increment, steadyGain, out, frames);
            const float shiftedGain = -steadyGain * square;
            if (shiftedGain != 0.0f && to != 1.0f)
                tables.add(band, brighterShare, start + offsetFrom, increment, shiftedGain * (1.0f - to), out,
                    frames);
            if (shiftedGain != 0.0f && to != 0.0f)
                tables.add(band, brighterShare, start + offsetTo, increment, shiftedGain * to, out, frames);
            continue;
        }
        std::fill_n(saw, frames, 0.0f);
        std::fill_n(shiftedFrom, frames, 0.0f);
        std::fill_n(shiftedTo, frames, 0.0f);
        tables.add(band, brighterShare, start, increment, 1.0f, saw, frames);
        tables.add(band, brighterShare, start + offsetFrom, increment, 1.0f, shiftedFrom, frames);
        tables.add(band, brighterShare, start + offsetTo, increment, 1.0f, shiftedTo, frames);
        const Ramp square = squareShare;
        const Ramp to = widthShare;
        const Ramp level = gain;
#pragma omp simd
        for (int n = 0; n < frames; ++n) {
            const float squareHere = square.value + float(n) * square.step;
            const float toHere = to.value + float(n) * to.step;
            const float shareGain = 1.0f + squareHere * (gainFrom + toHere * (gainTo - gainFrom) - 1.0f);
            const float shifted = shiftedFrom[n] + toHere * (shiftedTo[n] - shiftedFrom[n]);
            out[n] += (level.value + float(n) * level.step) * shareGain * (saw[n] - squareHere * shifted);
        }
    }
}

void Synth::State::renderVoice(Voice& voice, float* output, float* level, int frames)
{
    const float blend = float(sound.noiseBlend);
    if (voice.band >= 0)
        renderTone(voice, frames);
    else
        std::fill_n(tone.begin(), frames, 0.0f);
    advancePhases(voice, frames);
    if (blend > 0.0f)
        voice.noise.render(breath.data(), std::size_t(frames));

    const float toneGain = kNoteScale * (1.0f - blend) * voice.velocityGain;
    const float breathGain = kNoteScale * kNoiseToSaw * blend * voice.velocityGain;
    // The envelope moves in a straight line to its target and stays there.
    const float start = voice.envelope;
    const float target = voice.envelopeTarget;
    const bool rising = target > start;
    const float step
        = rising ? attackStep : -std::max(voice.stage == Stage::Fading ? fadeStep : 0.0f, releaseStep);
    const float lowest = std::min(start, target);
    const float highest = std::max(start, target);
    float* envelope = this->envelope.data();
#pragma omp simd
    for (int n = 0; n < frames; ++n)
        envelope[n] = std::clamp(start + float(n + 1) * step, lowest, highest);
    voice.envelope = envelope[frames - 1];

    const float* toneHere = tone.data();
    const float* breathHere = breath.data();
    if (blend > 0.0f) {
#pragma omp simd
        for (int n = 0; n < frames; ++n)
            output[n] += (toneHere[n] * toneGain + breathHere[n] * breathGain) * envelope[n];
    } else {
#pragma omp simd
        for (int n = 0; n < frames; ++n)
            output[n] += toneHere[n] * toneGain * envelope[n];
    }
    if (level != nullptr) {
        const float velocityGain = voice.velocityGain;
#pragma omp simd
        for (int n = 0; n < frames; ++n)
            level[n] = level[n] > envelope[n] * velocityGain ? level[n] : envelope[n] * velocityGain;
    }
}

Synth::Synth(double sampleRate)
    : state_(std::make_unique<State>(checkedRate(sampleRate)))
{ }

Synth::~Synth() = default;

void Synth::setSound(const SynthSound& sound)
{
    state_->take(sound);
}

const SynthSound& Synth::sound() const
{
    return state_->sound;
}

void Synth::midi(const std::uint8_t* message, std::size_t size)
{
    if (message == nullptr || size < 3)
        return;
    const int kind = message[0] & 0xf0;
    const int first = message[1] & 0x7f;
    const int second = message[2] & 0x7f;
    if (kind == 0x90 && second > 0)
        noteOn(first, second);
    else if (kind == 0x80 || kind == 0x90)
        noteOff(first);
    else if (kind == 0xe0) {
        state_->bendValue = first | (second << 7);
        state_->bendSemitones = state_->bendAway() * state_->sound.bendRangeSemitones;
    } else if (kind == 0xb0 && first == 64) {
        state_->pedalDown = second >= 64;
        if (!state_->pedalDown)
            for (Voice& voice : state_->notes)
                if (voice.stage == Stage::Held && voice.sustained)
                    state_->release(voice);
    } else if (kind == 0xb0 && first == 120)
        allSoundOff();
    else if (kind == 0xb0 && first == 123)
        allNotesOff();
}

void Synth::noteOn(int note, int velocity)
{
    if (note < 0 || note > 127)
        return;
    if (velocity <= 0) {
        noteOff(note);
        return;
    }
    state_->startNote(note, velocity);
}

void Synth::noteOff(int note)
{
    for (Voice& voice : state_->notes) {
        if (voice.stage != Stage::Held || voice.note != note || !voice.pressed)
            continue;
        if (state_->pedalDown) {
            voice.pressed = false;
            voice.sustained = true;
        } else
            state_->release(voice);
    }
}

void Synth::allNotesOff()
{
    state_->pedalDown = false;
    for (Voice& voice : state_->notes)
        if (voice.stage == Stage::Held)
            state_->release(voice);
}

void Synth::allSoundOff()
{
    state_->pedalDown = false;
    for (Voice& voice : state_->notes)
        if (voice.stage != Stage::Free)
            state_->fadeOut(voice);
    for (Voice& voice : state_->held)
        if (voice.stage != Stage::Free)
            state_->fadeOut(voice);
}

void Synth::holdPitch(int slot, double midiNote, float gain)
{
    if (slot < 0 || slot >= kHeldPitches || std::isnan(midiNote))
        return;
    // Held to where the keys reach with the widest bend.
    midiNote = std::clamp(midiNote, -controls::kBendRange.highest, 127.0 + controls::kBendRange.highest);
    State& s = *state_;
    Voice& voice = s.held[std::size_t(slot)];
    const float target = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;
    if (voice.stage == Stage::Free) {
        if (target == 0.0f)
            return;
        s.restart(voice);
        voice.pitch = midiNote;
        voice.targetPitch = midiNote;
        voice.glidePerFrame = 0.0;
    }
    // At no gain the voice is let go, so that it falls silent and frees
    // itself.
    voice.stage = target > 0.0f ? Stage::Held : Stage::Released;
    voice.velocityGain = 1.0f;
    if (midiNote != voice.targetPitch) {
        // Over the glide time from where the pitch is now, even if it is
        // still on its way to the last.
        voice.targetPitch = midiNote;
        const double glideMs = std::max(s.sound.glideMs, kShortestPitchGlideMs);
        voice.glidePerFrame = std::abs(midiNote - voice.pitch) / (glideMs * 0.001 * s.rate);
    }
    voice.envelopeTarget = target;
    s.tune(voice, 0.0);
}

void Synth::releasePitch(int slot)
{
    if (slot < 0 || slot >= kHeldPitches)
        return;
    Voice& voice = state_->held[std::size_t(slot)];
    if (voice.stage == Stage::Held) {
        voice.stage = Stage::Released;
        voice.envelopeTarget = 0.0f;
    }
}

void Synth::render(float* output, std::size_t frames, float* level)
{
    State& s = *state_;
    std::fill_n(output, frames, 0.0f);
    if (level != nullptr)
        std::fill_n(level, frames, 0.0f);
    std::size_t done = 0;
    while (done < frames) {
        if (s.intoStretch == 0)
            s.beginStretch();
        const int count = int(std::min<std::size_t>(frames - done, std::size_t(s.stretch - s.intoStretch)));
        float* levelHere = level != nullptr ? level + done : nullptr;
        for (Voice& voice : s.notes)
            if (voice.stage != Stage::Free)
                s.renderVoice(voice, output + done, levelHere, count);
        for (Voice& voice : s.held)
            if (voice.stage != Stage::Free)
                s.renderVoice(voice, output + done, levelHere, count);
        for (Ramp& gain : s.unisonGains)
            gain.value += gain.step * float(count);
        s.squareShare.value += s.squareShare.step * float(count);
        s.widthShare.value += s.widthShare.step * float(count);
        s.intoStretch = (s.intoStretch + count) % s.stretch;
        done += std::size_t(count);
    }
}

int Synth::soundingVoices() const
{
    const auto sounding = [](const Voice& v) { return v.stage != Stage::Free; };
    return int(std::count_if(state_->notes.begin(), state_->notes.end(), sounding)
        + std::count_if(state_->held.begin(), state_->held.end(), sounding));
}

bool Synth::isHeld(int note) const
{
    return std::any_of(state_->notes.begin(), state_->notes.end(),
        [note](const Voice& v) { return v.stage == Stage::Held && v.note == note; });
}

} // namespace vocoder::carriers
