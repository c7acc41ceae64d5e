/*
 * Drives the Synth carrier through MIDI byte messages and direct calls, then judges it only by
 * what it renders and reports. The shared `play` helper turns timed events into a single stream:
 * it renders audio in blocks and sends each message between blocks at its frame. Each test group
 * measures a different property of that stream. These are which notes are held and how many voices
 * sound, pitch taken from the sound, alias peaks in an FFT spectrum, and clicks judged by first
 * and third sample differences. Others cover block-split invariance, reported levels, extreme
 * rates, the controls' limits, and that nothing is allocated while real-time calls run.
 */
#include "engine/carriers/synth.h"
#include "tests/engine/testsignals.h"
#include "tests/support/allocationcount.h"
#include "tests/support/tablerows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocoder::carriers {
namespace {

using testsignals::fundamentalHz;
using testsupport::byRowName;
using testsupport::PrintTo;
using Message = std::vector<std::uint8_t>;

// A MIDI message at a time in the stream.
struct Event {
    // Milliseconds from the stream's start; `play` rounds it to the nearest frame, so events at
    // the same time are sent in order between the same two blocks.
    double atMs;
    Message message;
};

// Note-on status with the channel (0 to 15) in the low nibble, so channel 9 gives 0x99; the
// velocity_0_on_is_off row expects a velocity of 0 to act as a note-off.
Message on(int note, int velocity = 100, int channel = 0)
{
    return { std::uint8_t(0x90 | channel), std::uint8_t(note), std::uint8_t(velocity) };
}
// Note-off with a fixed release velocity of 64.
Message off(int note, int channel = 0)
{
    return { std::uint8_t(0x80 | channel), std::uint8_t(note), 64 };
}
// Control change, always on channel 0.
Message control(int number, int value)
{
    return { 0xb0, std::uint8_t(number), std::uint8_t(value) };
}
// Pitch bend splits a 14-bit value into its low then high seven bits: 12000 gives 96 and 93, and
// 16383 gives 0x7f twice.
Message bend(int value)
{
    return { 0xe0, std::uint8_t(value & 0x7f), std::uint8_t(value >> 7) };
}
// Controller 64 is the sustain pedal: 127 is down and 0 is up.
Message pedal(bool down)
{
    return control(64, down ? 127 : 0);
}

// Renders the events into the synth in blocks of at most `block` frames,
// each message sent between blocks at its time; returns what it rendered.
std::vector<float> play(Synth& synth, double rate, const std::vector<Event>& events, double untilMs,
    std::size_t block = 64, std::vector<float>* level = nullptr)
{
    // Rounds to the nearest frame: at 48 kHz, 13.3 ms is 638.4 and becomes frame 638.
    const auto frameAt = [rate](double ms) { return std::size_t(std::llround(ms * 0.001 * rate)); };
    // The output length is fixed by `untilMs`; an event later than that is still sent, but only
    // after all audio is rendered.
    std::vector<float> output(frameAt(untilMs));
    if (level != nullptr)
        level->assign(output.size(), 0.0f);
    std::size_t done = 0;
    // Shares `done` with the event loop and moves it forward by at most `block` frames per render.
    // If an event's frame is not past `done`, it renders nothing and the message goes out at the
    // current frame.
    const auto renderTo = [&](std::size_t end) {
        while (done < end) {
            const std::size_t count = std::min(block, end - done);
            synth.render(output.data() + done, count, level != nullptr ? level->data() + done : nullptr);
            done += count;
        }
    };
    for (const Event& event : events) {
        // The clamp keeps a late event from rendering past the buffer's end.
        renderTo(std::min(frameAt(event.atMs), output.size()));
        synth.midi(event.message.data(), event.message.size());
    }
    // Renders whatever is left after the last event.
    renderTo(output.size());
    return output;
}

// ---- Which notes are held and how many voices sound, after MIDI events ----

struct NotesRow {
    const char* name;
    std::vector<Message> messages; // all at once, then 400 ms rendered
    std::set<int> held; // of notes 0 to 127
    int soundingAfter; // voices still sounding 400 ms later (release 150 ms)
};

class SynthNotes : public testing::TestWithParam<NotesRow> { };

// One note-on at velocity 100 for each of first to first + count - 1; with a count of 17 the rows
// expect the oldest voice to be stolen.
std::vector<Message> manyNotes(int first, int count)
{
    std::vector<Message> messages;
    for (int note = first; note < first + count; ++note)
        messages.push_back(on(note));
    return messages;
}

// `a` is taken by value, so the caller's list is left as it was.
std::vector<Message> joined(std::vector<Message> a, const std::vector<Message>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::set<int> range(int first, int count)
{
    std::set<int> notes;
    for (int note = first; note < first + count; ++note)
        notes.insert(note);
    return notes;
}

// Adds first and removes second, so a note in both sets ends up removed.
std::set<int> changed(std::set<int> notes, const std::set<int>& added, const std::set<int>& removed)
{
    notes.insert(added.begin(), added.end());
    for (int note : removed)
        notes.erase(note);
    return notes;
}

TEST_P(SynthNotes, HoldsTheNotesItShould)
{
    const NotesRow& row = GetParam();
    Synth synth(48000.0);
    std::vector<Event> events;
    // One millisecond apart, so each message lands between its own blocks and in its listed order.
    for (std::size_t i = 0; i < row.messages.size(); ++i)
        events.push_back({ double(i), row.messages[i] }); // a millisecond apart
    // Renders one millisecond past the last message: three messages give 4 ms.
    play(synth, 48000.0, events, double(row.messages.size()) + 1.0);
    std::set<int> held;
    for (int note = 0; note < 128; ++note)
        if (synth.isHeld(note))
            held.insert(note);
    EXPECT_EQ(held, row.held);
    // Continues the same stream for another 400 ms, enough for released voices to finish, before
    // counting what still sounds.
    play(synth, 48000.0, {}, 400.0);
    EXPECT_EQ(synth.soundingVoices(), row.soundingAfter);
}

// In steal_takes_released_first, 16 notes fill the voices and 50 and 45 are released. Note 70 then
// takes a released voice: 14 held notes plus 70 leave 15 sounding. In any_channel, an off on
// channel 3 ends the note played on channel 9.
INSTANTIATE_TEST_SUITE_P(Events, SynthNotes,
    testing::Values(NotesRow { "note_on", { on(60) }, { 60 }, 1 },
        NotesRow { "note_off", { on(60), off(60) }, {}, 0 },
        NotesRow { "velocity_0_on_is_off", { on(60), on(60, 0) }, {}, 0 },
        NotesRow { "any_channel", { on(60, 100, 9), on(62, 100, 15), off(60, 3) }, { 62 }, 1 },
        NotesRow { "chord", { on(60), on(64), on(67), off(64) }, { 60, 67 }, 2 },
        NotesRow { "same_key_twice_one_held", { on(60), on(60) }, { 60 }, 1 },
        NotesRow { "sixteen_notes", manyNotes(40, 16), range(40, 16), 16 },
        NotesRow { "seventeenth_steals_the_oldest", manyNotes(40, 17), range(41, 16), 16 },
        NotesRow { "steal_takes_released_first",
            joined(joined(manyNotes(40, 16), { off(50), off(45) }), { on(70) }),
            changed(range(40, 16), { 70 }, { 45, 50 }), 15 },
        NotesRow { "pedal_holds_note_off", { pedal(true), on(60), off(60) }, { 60 }, 1 },
        NotesRow { "pedal_up_releases", { pedal(true), on(60), on(64), off(60), pedal(false) }, { 64 }, 1 },
        NotesRow { "all_notes_off", { on(60), on(64), control(123, 0) }, {}, 0 },
        NotesRow {
            "all_notes_off_lifts_pedal", { pedal(true), on(60), control(123, 0), on(64), off(64) }, {}, 0 },
        NotesRow { "all_sound_off", { pedal(true), on(60), on(64), control(120, 0) }, {}, 0 },
        NotesRow {
            "other_controls_ignored", { on(60), control(1, 90), control(7, 0), { 0xd0, 40 } }, { 60 }, 1 }),
    byRowName);

TEST(SynthNotesOff, AllSoundOffFadesAtOnceWhereAllNotesOffReleases)
{
    SynthSound sound;
    // A release of two seconds, so a released note still sounds 20 ms later and only an immediate
    // fade stops it.
    sound.releaseMs = 2000;
    const auto soundingAfter = [&](const Message& message) {
        Synth synth(48000.0);
        synth.setSound(sound);
        // The pedal and two notes come at 0 ms, the message under test at 100 ms, and the count is
        // taken at 120 ms.
        play(synth, 48000.0, { { 0, pedal(true) }, { 0, on(60) }, { 0, on(64) }, { 100, message } }, 120.0);
        return synth.soundingVoices();
    };
    EXPECT_EQ(soundingAfter(control(120, 0)), 0); // faded within 20 ms
    EXPECT_EQ(soundingAfter(control(123, 0)), 2); // released, pedal and all, over two seconds
    // Controller 7 changes nothing here, and both notes keep sounding.
    EXPECT_EQ(soundingAfter(control(7, 10)), 2);
}

// ---- Pitch: the fundamental measured from the sound ----

double cents(double hz, double reference)
{
    // For example, 221 Hz against 220 Hz is about 7.85 cents.
    return 1200.0 * std::log2(hz / reference);
}

std::vector<float> from(const std::vector<float>& sound, double rate, double ms)
{
    // Drops the first `ms` of the sound, truncated to a frame: at 48 kHz, 500 ms drops 24000
    // samples.
    return { sound.begin() + std::ptrdiff_t(ms * 0.001 * rate), sound.end() };
}

struct PitchRow {
    const char* name;
    SynthSound sound;
    std::vector<Event> events; // then measured from 500 ms for a second
    double expectedHz;
};

// Takes a captureless lambda through a function pointer, so each row can change one field of the
// default sound inline.
SynthSound withSound(void (*change)(SynthSound&))
{
    SynthSound sound;
    change(sound);
    return sound;
}

class SynthPitch : public testing::TestWithParam<PitchRow> { };

TEST_P(SynthPitch, SoundsAtItsNote)
{
    const PitchRow& row = GetParam();
    constexpr double kRate = 48000.0;
    Synth synth(kRate);
    synth.setSound(row.sound);
    // Renders 1.5 s and keeps the last second for measuring.
    const std::vector<float> sound = from(play(synth, kRate, row.events, 1500.0), kRate, 500.0);
    // The expected pitch is passed to `fundamentalHz` as well as used as the reference; the result
    // must be within one cent.
    EXPECT_NEAR(cents(fundamentalHz(sound, kRate, row.expectedHz), row.expectedHz), 0.0, 1.0);
}

// The rows expect a full bend up under the default sound to raise A3 by two semitones, about
// 246.94 Hz. With a bend range of 7, a full bend down should give about 146.83 Hz.
const double kBentUp = 220.0 * std::exp2(2.0 / 12.0);
const double kBentDown = 220.0 * std::exp2(-7.0 / 12.0);

// Note 105 is four octaves above note 57, so 3520 Hz. In A3_bent_down_a_fifth the bend comes
// before the note, so the note starts bent. In glide_arrives the 300 ms glide from note 45 ends
// well before measuring starts at 500 ms.
INSTANTIATE_TEST_SUITE_P(Notes, SynthPitch,
    testing::Values(PitchRow { "A3", {}, { { 0, on(57) } }, 220.0 },
        PitchRow { "A3_square", withSound([](SynthSound& s) { s.waveform = Waveform::Square; }),
            { { 0, on(57) } }, 220.0 },
        PitchRow { "A7", {}, { { 0, on(105) } }, 3520.0 },
        PitchRow { "A3_bent_up_while_sounding", {}, { { 0, on(57) }, { 200, bend(16383) } }, kBentUp },
        PitchRow { "A3_bent_down_a_fifth", withSound([](SynthSound& s) { s.bendRangeSemitones = 7; }),
            { { 0, bend(0) }, { 10, on(57) } }, kBentDown },
        PitchRow { "glide_arrives", withSound([](SynthSound& s) { s.glideMs = 300; }),
            { { 0, on(45) }, { 50, off(45) }, { 60, on(57) } }, 220.0 }),
    byRowName);

TEST(SynthGlide, NewNoteSlidesFromTheLastNote)
{
    constexpr double kRate = 48000.0;
    Synth synth(kRate);
    SynthSound sound;
    sound.glideMs = 1000;
    synth.setSound(sound);
    const std::vector<float> output
        = play(synth, kRate, { { 0, on(45) }, { 300, off(45) }, { 500, on(57) } }, 800.0);
    // 200 ms into a one-second glide of an octave, about 2.4 semitones up
    // (the last note's release long over).
    const std::vector<float> early(output.begin() + 24000 + 8400, output.begin() + 24000 + 10800);
    const double hz = fundamentalHz(early, kRate, 110.0 * std::exp2(2.4 / 12.0));
    // Anything between one and four semitones up passes.
    EXPECT_GT(hz, 110.0 * std::exp2(1.0 / 12.0));
    EXPECT_LT(hz, 110.0 * std::exp2(4.0 / 12.0));
}

// ---- No alias: every peak off the note's harmonics far under it ----

struct AliasRow {
    const char* name;
    Waveform waveform;
    double pulseWidth;
    int note;
};

class SynthAlias : public testing::TestWithParam<AliasRow> { };

// The loudest spectral peak that is not within the window's main lobe of a
// harmonic, in dB against the fundamental: 2^16 samples under a 4-term
// Blackman-Harris window, whose side lobes are 92 dB down.
TEST_P(SynthAlias, ProductsStaySixtyDecibelsUnderTheFundamental)
{
    const AliasRow& row = GetParam();
    constexpr double kRate = 44100.0;
    constexpr int kLength = 1 << 16;
    Synth synth(kRate);
    SynthSound sound;
    sound.waveform = row.waveform;
    sound.pulseWidth = row.pulseWidth;
    synth.setSound(sound);
    const std::vector<float> output = from(
        play(synth, kRate, { { 0, on(row.note, 127) } }, 100.0 + 1000.0 * kLength / kRate), kRate, 100.0);

    std::vector<float> windowed(kLength);
    for (int n = 0; n < kLength; ++n) {
        // The standard 4-term Blackman-Harris coefficients.
        const double x = 2.0 * std::numbers::pi * n / kLength;
        windowed[std::size_t(n)] = float(output[std::size_t(n)]
            * (0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x)));
    }
    std::vector<std::complex<float>> spectrum(kLength / 2 + 1);
    // FFTW's real-to-complex transform of length N fills N/2 + 1 bins; std::complex<float> has the
    // same layout as fftwf_complex, which makes the cast valid.
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(
        kLength, windowed.data(), reinterpret_cast<fftwf_complex*>(spectrum.data()), FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);

    const double binHz = kRate / kLength;
    // Equal temperament from note 69 at 440 Hz: note 28 is about 41.2 Hz.
    const double fundamentalHz = 440.0 * std::exp2((row.note - 69) / 12.0);
    // The fundamental's magnitude is read at its nearest bin; bins are about 0.673 Hz apart.
    const double fundamental = std::abs(spectrum[std::size_t(std::lround(fundamentalHz / binHz))]);
    // The 4-term window's main lobe is four bins either side of its centre, so this allows one bin
    // more.
    constexpr double kMainLobe = 5.0; // bins either side
    double loudest = 0.0;
    // Starting at bin 6 skips DC and its lobe; the last bin is left out because it has no upper
    // neighbour.
    for (std::size_t k = 6; k + 1 < spectrum.size(); ++k) {
        const double magnitude = std::abs(spectrum[k]);
        // Only local maxima count as peaks.
        if (magnitude < std::abs(spectrum[k - 1]) || magnitude < std::abs(spectrum[k + 1]))
            continue;
        // The nearest harmonic's number. A peak below half the fundamental rounds to 0, which is
        // never excused. At 440 Hz, a peak near bin 1308 is harmonic 2 and is skipped when within
        // 5 bins of 880 Hz.
        const double harmonic = std::round(double(k) * binHz / fundamentalHz);
        if (harmonic >= 1 && std::abs(double(k) * binHz - harmonic * fundamentalHz) <= kMainLobe * binHz)
            continue;
        loudest = std::max(loudest, magnitude);
    }
    // Compares amplitudes, so 20 log10, and the result must be below -60 dB.
    EXPECT_LT(20.0 * std::log10(loudest / fundamental), -60.0);
}

// Note 107 is about 3951 Hz, whose fifth harmonic is already near 20 kHz. The pulse rows narrow
// the width to 0.1 and 0.05.
INSTANTIATE_TEST_SUITE_P(Notes, SynthAlias,
    testing::Values(AliasRow { "saw_41Hz", Waveform::Saw, 0.5, 28 },
        AliasRow { "saw_440Hz", Waveform::Saw, 0.5, 69 }, AliasRow { "saw_1865Hz", Waveform::Saw, 0.5, 94 },
        AliasRow { "saw_3951Hz", Waveform::Saw, 0.5, 107 },
        AliasRow { "square_440Hz", Waveform::Square, 0.5, 69 },
        AliasRow { "narrow_pulse_2960Hz", Waveform::Square, 0.1, 102 },
        AliasRow { "narrow_pulse_3951Hz", Waveform::Square, 0.05, 107 }),
    byRowName);

// ---- No click: where notes start, end, are stolen or silenced ----

// The largest difference of the given order between neighbouring samples:
// the first, a step from one sample to the next; the third, what is left of
// a step once the sound's own slope and curve are taken out. A band-limited
// sound at a rate well above its band has small third differences, while a
// click's are as large as its step.
float largestDifference(
    const std::vector<float>& sound, double rate, double fromMs, double toMs, int order = 1)
{
    // Starts at least `order` samples in, so sound[n - 3] exists. Any order other than 1 gives the
    // third difference, whose 1, -3, 3, -1 weights are zero on any quadratic run of samples.
    const auto first = std::max(std::size_t(order), std::size_t(fromMs * 0.001 * rate));
    // Windows past the sound's end are cut to its length.
    const auto last = std::min(sound.size(), std::size_t(toMs * 0.001 * rate));
    float largest = 0.0f;
    for (std::size_t n = first; n < last; ++n) {
        const float difference = order == 1
            ? sound[n] - sound[n - 1]
            : sound[n] - 3.0f * sound[n - 1] + 3.0f * sound[n - 2] - sound[n - 3];
        largest = std::max(largest, std::abs(difference));
    }
    return largest;
}

float largestStep(const std::vector<float>& sound, double rate, double fromMs, double toMs)
{
    return largestDifference(sound, rate, fromMs, toMs, 1);
}

// A band-limited edge's largest step depends a little on where the samples
// fall on it, which drifts from period to period.
constexpr float kEdgeSampling = 1.02f;

struct ClickRow {
    const char* name;
    std::vector<Event> events;
    double musicFromMs; // the music's own steady sound
    double musicToMs;
    double changeFromMs; // where the change is heard
    double changeToMs;
};

class SynthClicks : public testing::TestWithParam<ClickRow> { };

TEST_P(SynthClicks, StepsStayWithinTheMusicsOwn)
{
    const ClickRow& row = GetParam();
    // At a high rate the saw's edges (no harmonic above 24 kHz) take several
    // samples, so their third differences are small and a click's stand out;
    // a unison of seven makes a note start at a sum of seven phases.
    constexpr double kRate = 192000.0;
    Synth synth(kRate);
    SynthSound sound;
    sound.unison = 7;
    sound.attackMs = controls::kSynthAttack.lowest; // the shortest a host may ask for
    sound.releaseMs = controls::kSynthRelease.lowest;
    synth.setSound(sound);
    const std::vector<float> output = play(synth, kRate, row.events, 600.0);
    const float music = largestStep(output, kRate, row.musicFromMs, row.musicToMs);
    // A silent reference window would set every bound to zero, so the test stops there.
    ASSERT_GT(music, 0.0f);
    EXPECT_LE(largestStep(output, kRate, row.changeFromMs, row.changeToMs), music * kEdgeSampling);
    const float musicJump = largestDifference(output, kRate, row.musicFromMs, row.musicToMs, 3);
    EXPECT_LE(
        largestDifference(output, kRate, row.changeFromMs, row.changeToMs, 3), musicJump * kEdgeSampling);
}

// Sixteen notes a minor third apart, 36 to 81, take every voice at 0 ms; note 100 at 300 ms must
// steal one.
std::vector<Event> chordThenSeventeenth()
{
    std::vector<Event> events;
    for (int i = 0; i < 16; ++i)
        events.push_back({ 0.0, on(36 + 3 * i) });
    events.push_back({ 300.0, on(100) });
    return events;
}

// Each change window brackets its event from one millisecond before: 99 to 120 ms for the onset at
// 100 ms, and 299 to 330 ms for the end, steal and silencing at 300 ms. The steady windows are 300
// to 600 ms for the start row and 50 to 300 ms for the others.
INSTANTIATE_TEST_SUITE_P(Changes, SynthClicks,
    testing::Values(ClickRow { "note_start", { { 100, on(69) } }, 300, 600, 99, 120 },
        ClickRow { "note_end", { { 0, on(69) }, { 300, off(69) } }, 50, 300, 299, 330 },
        ClickRow { "steal", chordThenSeventeenth(), 50, 300, 299, 330 },
        ClickRow {
            "all_sound_off", { { 0, on(69) }, { 0, on(76) }, { 300, control(120, 0) } }, 50, 300, 299, 330 }),
    byRowName);

struct SoundChangeRow {
    const char* name;
    SynthSound before;
    SynthSound after;
};

class SynthSoundChanges : public testing::TestWithParam<SoundChangeRow> { };

TEST_P(SynthSoundChanges, ReachSoundingNotesWithoutAClick)
{
    const SoundChangeRow& row = GetParam();
    constexpr double kRate = 192000.0;
    Synth synth(kRate);
    synth.setSound(row.before);
    // Half a second before the change, then the sound is changed under the sounding note and half
    // a second more is rendered, giving one second in all.
    std::vector<float> output = play(synth, kRate, { { 0, on(57) } }, 500.0);
    synth.setSound(row.after);
    const std::vector<float> after = play(synth, kRate, {}, 500.0);
    output.insert(output.end(), after.begin(), after.end());
    // The new sound's own steps may be larger (a square's edges are twice a
    // saw's): the change may step as far as the larger of the two.
    for (int order : { 1, 3 }) {
        // The reference skips 50 ms of attack in the first half and the 50 ms after the change in
        // the second half.
        const float music = std::max(largestDifference(output, kRate, 50.0, 500.0, order),
            largestDifference(output, kRate, 550.0, 1000.0, order));
        // The change window runs from 499 to 530 ms, around the join at 500 ms.
        EXPECT_LE(largestDifference(output, kRate, 499.0, 530.0, order), music * kEdgeSampling)
            << "difference of order " << order;
    }
}

SynthSound withUnison(int unison)
{
    SynthSound sound;
    sound.unison = unison;
    // A detune of 20 cents, so the unison oscillators differ in pitch.
    sound.detuneCents = 20;
    return sound;
}

SynthSound withPulseWidth(double width)
{
    SynthSound sound;
    sound.waveform = Waveform::Square;
    sound.pulseWidth = width;
    return sound;
}

INSTANTIATE_TEST_SUITE_P(Changes, SynthSoundChanges,
    testing::Values(SoundChangeRow { "unison_one_to_seven", withUnison(1), withUnison(7) },
        SoundChangeRow { "unison_seven_to_one", withUnison(7), withUnison(1) },
        SoundChangeRow {
            "saw_to_square", {}, withSound([](SynthSound& s) { s.waveform = Waveform::Square; }) },
        SoundChangeRow {
            "square_to_saw", withSound([](SynthSound& s) { s.waveform = Waveform::Square; }), {} },
        SoundChangeRow { "pulse_width_narrow_to_wide", withPulseWidth(0.1), withPulseWidth(0.9) }),
    byRowName);

TEST(SynthSoundChange, PulseWidthMovedEveryBlockArrivesWhereItWasLeft)
{
    constexpr double kRate = 48000.0;
    std::vector<float> moved(std::size_t(kRate / 2));
    std::vector<float> still(std::size_t(kRate / 2));
    {
        Synth synth(kRate);
        synth.setSound(withPulseWidth(0.1));
        synth.noteOn(57, 100);
        // Every 64 frames the width moves linearly from 0.1 to 0.7 over the first 200 ms (9600
        // frames) and then stays there: at frame 4800 it is 0.4.
        for (std::size_t at = 0; at < moved.size(); at += 64) {
            const double width = 0.1 + 0.6 * std::min(1.0, double(at) / (0.2 * kRate));
            synth.setSound(withPulseWidth(width));
            synth.render(moved.data() + at, 64);
        }
    }
    {
        Synth synth(kRate); // the same phases, from the same first note
        synth.setSound(withPulseWidth(0.7));
        synth.noteOn(57, 100);
        synth.render(still.data(), still.size());
    }
    // From 300 ms on, 100 ms after the width arrived, the moved synth must match one that started
    // at 0.7 within 1e-4.
    for (std::size_t n = std::size_t(0.3 * kRate); n < moved.size(); ++n)
        ASSERT_NEAR(moved[n], still[n], 1e-4f) << "frame " << n;
}

// ---- Splitting the stream into other blocks changes nothing ----

// Nothing but rounding: envelopes and ramps are reckoned from the start of
// each render, so their last bits depend on where renders start.

TEST(SynthBlocks, SplitRendersSoundAsOne)
{
    constexpr double kRate = 44100.0;
    SynthSound sound;
    sound.unison = 3;
    sound.noiseBlend = 0.2;
    sound.glideMs = 40;
    // Fractional times put events mid-block at different places for each split. Together they
    // exercise a glide, a bend, the pedal, a second velocity and all sound off.
    const std::vector<Event> events { { 0, on(60) }, { 13.3, on(64, 70) }, { 40.1, bend(12000) },
        { 55.5, pedal(true) }, { 60.7, off(60) }, { 80.2, on(67) }, { 120.9, pedal(false) }, { 150, off(67) },
        { 170.3, control(120, 0) }, { 200, on(72) } };
    Synth whole(kRate);
    whole.setSound(sound);
    std::vector<float> wholeLevel;
    // A block of 2^20 is longer than the 13230 frames, so the whole render only breaks at events.
    const std::vector<float> expected = play(whole, kRate, events, 300.0, 1 << 20, &wholeLevel);
    // Block sizes of 1, 7, 64 and 333 put boundaries at different places, including every frame.
    for (std::size_t block : { 1, 7, 64, 333 }) {
        Synth split(kRate);
        split.setSound(sound);
        std::vector<float> splitLevel;
        const std::vector<float> actual = play(split, kRate, events, 300.0, block, &splitLevel);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t n = 0; n < actual.size(); ++n) {
            // The tolerance of 1e-4 allows only rounding, for the sound and for the reported level
            // alike.
            ASSERT_NEAR(actual[n], expected[n], 1e-4f) << "frame " << n << " in blocks of " << block;
            ASSERT_NEAR(splitLevel[n], wholeLevel[n], 1e-4f) << "frame " << n << " in blocks of " << block;
        }
    }
}

// ---- Level: of one note, of unison, and the level it reports ----

double rms(const std::vector<float>& sound)
{
    double sum = 0.0;
    for (float x : sound)
        sum += double(x) * x;
    return std::sqrt(sum / double(sound.size()));
}

float peak(const std::vector<float>& sound)
{
    float largest = 0.0f;
    for (float x : sound)
        largest = std::max(largest, std::abs(x));
    return largest;
}

TEST(SynthLevel, OneNotePeaksNearMinusSixDecibels)
{
    for (Waveform waveform : { Waveform::Saw, Waveform::Square }) {
        Synth synth(48000.0);
        SynthSound sound;
        sound.waveform = waveform;
        synth.setSound(sound);
        const std::vector<float> output = play(synth, 48000.0, { { 0, on(57, 127) } }, 500.0);
        // A peak of -6 dB is an amplitude of about 0.5; each waveform must be within 1.5 dB.
        const double decibels = 20.0 * std::log10(peak(output));
        EXPECT_NEAR(decibels, -6.0, 1.5) << (waveform == Waveform::Saw ? "saw" : "square");
    }
}

TEST(SynthLevel, UnisonIsNoLouderInRms)
{
    const auto levelWith = [](int unison) {
        Synth synth(48000.0);
        SynthSound sound;
        sound.unison = unison;
        sound.detuneCents = 30;
        synth.setSound(sound);
        // Skips the first 100 ms of attack and takes the RMS of the remaining 1.9 s.
        return rms(from(play(synth, 48000.0, { { 0, on(57, 127) } }, 2000.0), 48000.0, 100.0));
    };
    const double single = levelWith(1);
    // Two, three and seven detuned oscillators must each stay within 1.5 dB of one.
    for (int unison : { 2, 3, 7 })
        EXPECT_NEAR(20.0 * std::log10(levelWith(unison) / single), 0.0, 1.5) << unison << " oscillators";
}

TEST(SynthLevel, NoiseBlendKeepsTheLevel)
{
    const auto levelWith = [](double blend) {
        Synth synth(48000.0);
        SynthSound sound;
        sound.noiseBlend = blend;
        synth.setSound(sound);
        return rms(from(play(synth, 48000.0, { { 0, on(57, 127) } }, 1000.0), 48000.0, 100.0));
    };
    const double tone = levelWith(0.0);
    // All noise must match the tone's RMS within 1 dB.
    EXPECT_NEAR(20.0 * std::log10(levelWith(1.0) / tone), 0.0, 1.0);
    EXPECT_NEAR(20.0 * std::log10(levelWith(0.5) / tone), -3.0, 1.5); // unrelated halves add in power
}

struct VelocityRow {
    const char* name;
    double velocityAmount;
    int velocity;
    float level; // reported once the attack is over
};

class SynthVelocity : public testing::TestWithParam<VelocityRow> { };

TEST_P(SynthVelocity, SetsTheLevelItReports)
{
    const VelocityRow& row = GetParam();
    Synth synth(48000.0);
    SynthSound sound;
    sound.velocityAmount = row.velocityAmount;
    synth.setSound(sound);
    std::vector<float> level;
    const std::vector<float> output
        = play(synth, 48000.0, { { 0, on(57, row.velocity) } }, 300.0, 64, &level);
    // The level reported at 300 ms, long after the attack.
    EXPECT_FLOAT_EQ(level.back(), row.level);
    EXPECT_LT(level.front(), 0.01f); // the attack starts from silence
    // The sound follows the same gain: against a full-velocity note.
    Synth full(48000.0);
    full.setSound(sound);
    const std::vector<float> loud = play(full, 48000.0, { { 0, on(57, 127) } }, 300.0);
    // After 100 ms, the RMS ratio against the velocity-127 note must equal the reported level
    // within 1e-3.
    EXPECT_NEAR(rms(from(output, 48000.0, 100.0)) / rms(from(loud, 48000.0, 100.0)), row.level, 1e-3);
}

// Expected gain of 1 - amount + amount × (velocity/127)^2: at amount 0.5 and velocity 64, that is
// 0.5 + 0.5 × 0.254, about 0.627.
constexpr float kHalfVelocity = 1.0f - 0.5f + 0.5f * (64.0f / 127.0f) * (64.0f / 127.0f);

// At amount 0 a velocity of 20 still gives full level; at amount 1, velocity 64 gives (64/127)^2,
// about 0.254.
INSTANTIATE_TEST_SUITE_P(Velocities, SynthVelocity,
    testing::Values(VelocityRow { "amount_0_full", 0.0, 20, 1.0f },
        VelocityRow { "amount_1_top", 1.0, 127, 1.0f },
        VelocityRow { "amount_1_squared", 1.0, 64, (64.0f / 127.0f) * (64.0f / 127.0f) },
        VelocityRow { "amount_half", 0.5, 64, kHalfVelocity }),
    byRowName);

TEST(SynthLevel, ReportsTheEnvelopeThroughRelease)
{
    Synth synth(48000.0);
    SynthSound sound;
    sound.attackMs = 100;
    sound.releaseMs = 200;
    sound.velocityAmount = 0;
    synth.setSound(sound);
    std::vector<float> level;
    play(synth, 48000.0, { { 0, on(60) }, { 300, off(60) } }, 600.0, 64, &level);
    EXPECT_NEAR(level[std::size_t(0.050 * 48000)], 0.5f, 0.01f); // half-way up the attack
    // 200 ms is past the 100 ms attack, so the level is full to within 1e-6.
    EXPECT_NEAR(level[std::size_t(0.200 * 48000)], 1.0f, 1e-6f);
    EXPECT_NEAR(level[std::size_t(0.400 * 48000)], 0.5f, 0.01f); // half-way down the release
    // At 600 ms, 100 ms after the release ended, the level is exactly zero and no voice remains.
    EXPECT_EQ(level.back(), 0.0f);
    EXPECT_EQ(synth.soundingVoices(), 0);
}

// ---- Held pitches, for the carrier that follows the voice ----

TEST(SynthHeldPitch, SoundsAtItsPitchAndGlidesToTheNext)
{
    constexpr double kRate = 48000.0;
    Synth synth(kRate);
    std::vector<float> output(static_cast<std::size_t>(kRate));
    std::vector<float> level(output.size());
    // Holds note 57.0 in pitch slot 0 at full gain, with no MIDI involved.
    synth.holdPitch(0, 57.0, 1.0f);
    synth.render(output.data(), output.size(), level.data());
    EXPECT_NEAR(cents(fundamentalHz(from(output, kRate, 100.0), kRate, 220.0), 220.0), 0.0, 1.0);
    EXPECT_FLOAT_EQ(level.back(), 1.0f);

    synth.holdPitch(0, 57.5, 0.5f); // a quarter tone up, at half gain
    synth.render(output.data(), output.size(), level.data());
    const double quarterUp = 220.0 * std::exp2(0.5 / 12.0);
    EXPECT_NEAR(cents(fundamentalHz(from(output, kRate, 100.0), kRate, quarterUp), quarterUp), 0.0, 1.0);
    EXPECT_FLOAT_EQ(level.back(), 0.5f);

    // After a full second from the release, the last half second must be exact silence and no
    // voice left.
    synth.releasePitch(0);
    synth.render(output.data(), output.size(), level.data());
    EXPECT_EQ(level.back(), 0.0f);
    EXPECT_EQ(peak(from(output, kRate, 500.0)), 0.0f);
    EXPECT_EQ(synth.soundingVoices(), 0);
}

TEST(SynthHeldPitch, StepsOfPitchDoNotClick)
{
    constexpr double kRate = 192000.0;
    Synth synth(kRate);
    SynthSound sound;
    sound.unison = 7;
    synth.setSound(sound);
    // Each pitch for 250 ms, the glide to it in the first 10.
    constexpr double kEachMs = 250.0;
    // Each step is a jump: an octave up, two octaves down, then three up.
    const std::vector<double> pitches { 57.0, 69.0, 45.0, 81.0 };
    // 250 ms at 192 kHz is 48000 frames per pitch, 192000 in all.
    std::vector<float> output(std::size_t(kRate * kEachMs / 1000.0) * pitches.size());
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        // Slot 1 takes each new pitch with no release in between, so the voice glides rather than
        // restarts.
        synth.holdPitch(1, pitches[i], 1.0f);
        synth.render(output.data() + i * output.size() / pitches.size(), output.size() / pitches.size());
    }
    // A higher note's top harmonic may be nearer 24 kHz, its edges steeper:
    // the change is held to the larger of the two notes' own, and a quarter
    // more for the pitches passed on the way, which may be brighter still.
    // (A table changing in one step on the way gives twice the notes' own.)
    constexpr float kPitchesPassed = 1.25f;
    // From 50 ms into each pitch to its end, clear of the 10 ms glide.
    const auto settled = [&](std::size_t i) {
        return largestDifference(output, kRate, kEachMs * double(i) + 50.0, kEachMs * double(i + 1), 3);
    };
    for (std::size_t i = 1; i < pitches.size(); ++i) {
        // From one millisecond before each step to 10 ms after it.
        const double start = kEachMs * double(i);
        EXPECT_LE(largestDifference(output, kRate, start - 1.0, start + 10.0, 3),
            std::max(settled(i - 1), settled(i)) * kPitchesPassed)
            << "to " << pitches[i];
    }
}

TEST(SynthHeldPitch, PitchesFarOutsideTheKeyboardAreHarmless)
{
    Synth synth(48000.0);
    std::vector<float> output(4800);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Extreme and NaN pitches, a NaN gain, and slot numbers kHeldPitches and -1; the output must
    // stay finite and below full scale.
    synth.holdPitch(0, -1e12, 1.0f);
    synth.holdPitch(1, 1e12, 1.0f);
    synth.holdPitch(2, nan, 1.0f);
    synth.holdPitch(3, 60.0, std::numeric_limits<float>::quiet_NaN());
    synth.holdPitch(kHeldPitches, 60.0, 1.0f);
    synth.holdPitch(-1, 60.0, 1.0f);
    synth.render(output.data(), output.size());
    for (float sample : output)
        ASSERT_TRUE(std::isfinite(sample));
    EXPECT_LT(peak(output), 1.0f);
}

// ---- Every rate ----

class SynthRates : public testing::TestWithParam<double> { };

TEST_P(SynthRates, RenderFiniteBoundedSound)
{
    const double rate = GetParam();
    Synth synth(rate);
    SynthSound sound;
    sound.unison = 7;
    sound.noiseBlend = 0.1;
    sound.waveform = Waveform::Square;
    sound.pulseWidth = 0.1;
    sound.bendRangeSemitones = 24;
    sound.glideMs = 20;
    synth.setSound(sound);
    std::vector<Event> events;
    for (int i = 0; i < 16; ++i)
        events.push_back({ 0.0, on(i * 8, 127) }); // from 8 Hz to over 10 kHz
    // A full bend up at 100 ms and a full bend down at 200 ms, over the 24-semitone range set
    // above.
    events.push_back({ 100.0, bend(16383) });
    events.push_back({ 200.0, bend(0) });
    std::vector<float> level;
    const std::vector<float> output = play(synth, rate, events, 300.0, 256, &level);
    ASSERT_FALSE(output.empty());
    for (std::size_t n = 0; n < output.size(); ++n) {
        ASSERT_TRUE(std::isfinite(output[n])) << "frame " << n;
        ASSERT_LT(std::abs(output[n]), 8.0f) << "frame " << n; // sixteen notes of about 0.5
        // The reported level must stay within 0 to 1.
        ASSERT_TRUE(level[n] >= 0.0f && level[n] <= 1.0f) << "frame " << n;
    }
    EXPECT_GT(rms(output), 0.01);
}

TEST_P(SynthRates, NotesAboveNyquistAreSilent)
{
    const double rate = GetParam();
    Synth synth(rate);
    // The fractional note at half the rate: at 8 kHz, 69 + 12 log2(4000/440) is about 107.2.
    const double nyquistNote = 69.0 + 12.0 * std::log2(0.5 * rate / 440.0);
    // Above 126, ceil + 1 would pass 127: at 44.1 kHz the note is about 136.8, so the test is
    // skipped.
    if (nyquistNote > 126.0)
        GTEST_SKIP() << "no MIDI note reaches Nyquist at " << rate << " Hz";
    const std::vector<float> output
        = play(synth, rate, { { 0, on(int(std::ceil(nyquistNote)) + 1) }, { 0, on(127) } }, 200.0);
    EXPECT_EQ(peak(output), 0.0f);
}

TEST(SynthRates, RefusesARateThatIsNotAPositiveNumber)
{
    // Zero, negative, NaN and infinite rates must each throw std::invalid_argument.
    for (double rate :
        { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        EXPECT_THROW(Synth synth(rate), std::invalid_argument) << rate;
}

// Rates from 1 kHz to 768 kHz; the name lambda turns 22050.0 into 22050Hz.
INSTANTIATE_TEST_SUITE_P(Rates, SynthRates,
    testing::Values(1000.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0),
    [](const auto& info) { return std::to_string(int(info.param)) + "Hz"; });

// ---- The sound held to its controls' limits ----

TEST(SynthSoundLimits, HeldToEachControlsLimitsAndNanGivesTheDefault)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SynthSound wild;
    // A value outside the enumerators, expected to fall back to Saw.
    wild.waveform = Waveform(7);
    wild.pulseWidth = 2.0;
    wild.noiseBlend = -1.0;
    wild.unison = 40;
    wild.detuneCents = nan;
    wild.attackMs = 0.0;
    wild.releaseMs = 1e9;
    wild.glideMs = -5.0;
    wild.bendRangeSemitones = nan;
    wild.velocityAmount = 3.0;
    const SynthSound held = heldToLimits(wild);
    EXPECT_EQ(held.waveform, Waveform::Saw);
    EXPECT_EQ(held.pulseWidth, controls::kPulseWidth.highest);
    EXPECT_EQ(held.noiseBlend, controls::kNoiseBlend.lowest);
    EXPECT_EQ(held.unison, int(controls::kUnison.highest));
    EXPECT_EQ(held.detuneCents, controls::kDetune.byDefault);
    EXPECT_EQ(held.attackMs, controls::kSynthAttack.lowest);
    EXPECT_EQ(held.releaseMs, controls::kSynthRelease.highest);
    EXPECT_EQ(held.glideMs, controls::kGlide.lowest);
    EXPECT_EQ(held.bendRangeSemitones, controls::kBendRange.byDefault);
    EXPECT_EQ(held.velocityAmount, controls::kVelocity.highest);
    // A unison below the lowest must be raised to it.
    wild.unison = -3;
    EXPECT_EQ(heldToLimits(wild).unison, int(controls::kUnison.lowest));

    Synth synth(48000.0);
    synth.setSound(wild);
    // `setSound` must keep the held sound, not the one it was given.
    EXPECT_EQ(synth.sound(), heldToLimits(wild));
}

// ---- Real-time safety ----

TEST(SynthRealTime, AllocatesNothingOnTheAudioThread)
{
    Synth synth(48000.0);
    std::vector<float> output(256);
    std::vector<float> level(256);
    SynthSound sound;
    sound.unison = 5;
    sound.noiseBlend = 0.3;
    sound.glideMs = 10;
    std::vector<Message> messages;
    // Forty notes, past the sixteen voices, so steals happen under the scope.
    for (int i = 0; i < 40; ++i) // past the voices, so notes are stolen
        messages.push_back(on(30 + i, 100));
    for (const Message& message : { bend(3000), pedal(true), off(50), pedal(false), control(123, 0) })
        messages.push_back(message);
    // Read before the scope and compared after it, so only allocations inside the scope count.
    const std::uint64_t before = allocations::counted();
    {
        allocations::RealTimeScope realTime;
        // `setSound` is inside the scope too, so changing the sound is checked along with
        // rendering, MIDI and held pitches.
        synth.setSound(sound);
        for (const Message& message : messages) {
            synth.midi(message.data(), message.size());
            synth.render(output.data(), output.size(), level.data());
        }
        synth.holdPitch(2, 60.3, 0.8f);
        synth.render(output.data(), output.size(), level.data());
        synth.releasePitch(2);
        synth.allSoundOff();
        synth.render(output.data(), output.size(), level.data());
    }
    EXPECT_EQ(allocations::counted(), before);
}

} // namespace
} // namespace vocoder::carriers
