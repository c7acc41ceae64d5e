// CARRIER as a word for a carrier vocoder plays itself: the words read, the
// words refused, the files that win over them, and the real vocoder playing
// each one on real sound files.

#include "engine/controls.h"
#include "tests/engine/testsignals.h"
#include "tests/support/program.h"
#include "tests/support/tablerows.h"
#include "tests/support/testsound.h"
#include "vocoder/arguments.h"
#include "vocoder/carrierword.h"
#include "vocoder/errors.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

using namespace vocoder::cli;
using testsupport::byRowName;
using testsupport::PrintTo;
using vocoder::carriers::PitchPlay;
using vocoder::carriers::Scale;
using vocoder::carriers::SynthSound;
using vocoder::carriers::Waveform;

namespace vocoder::cli {

// Prints a CarrierWord in gtest failure messages. It sits in vocoder::cli so that gtest finds it
// by argument-dependent lookup through the variant's alternatives. Each alternative gets a short
// form, and any word that is not a chord, song or voice prints as noise.
void PrintTo(const CarrierWord& word, std::ostream* out)
{
    if (const auto* chord = std::get_if<ChordWord>(&word))
        *out << describe(*chord);
    else if (const auto* song = std::get_if<MidiWord>(&word))
        *out << "midi " << song->path;
    else if (const auto* voice = std::get_if<VoiceWord>(&word))
        *out << describe(*voice) << " harmony " << voice->play.harmony[0] << " " << voice->play.harmony[1];
    else
        *out << "noise";
}

} // namespace vocoder::cli

namespace {

// True when part occurs anywhere in text. The refusal tests match a piece of a message rather than
// all of it.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Builds the PitchPlay a voice word should yield, with every field set so each row states the
// defaults itself. A row with one harmony passes 0 as the second, and an unnamed octave is 0.
PitchPlay played(int key, Scale scale, int octave, int harmony1, int harmony2, bool fade)
{
    PitchPlay play;
    play.key = key;
    play.scale = scale;
    play.octave = octave;
    play.harmony[0] = harmony1;
    play.harmony[1] = harmony2;
    play.fadeUnvoiced = fade;
    return play;
}

// A row of text that must parse. name labels the test through byRowName, carrier is the CARRIER
// text, and expected is the word it must give.
struct AcceptedWord {
    std::string name;
    std::string carrier;
    CarrierWord expected;
};

using CarrierWords = ::testing::TestWithParam<AcceptedWord>;

TEST_P(CarrierWords, areRead)
{
    const auto& [name, carrier, expected] = GetParam();

    // An empty optional means the text is taken for a file, so the first assertion fails for any
    // row read as a file.
    const std::optional<CarrierWord> word = carrierWordFrom(carrier);

    ASSERT_TRUE(word);
    ASSERT_EQ(*word, expected);
}

// Note numbers put C4 at 60, so a note is 12 × (octave + 1) plus its pitch class. Cb4 is 12 × 5 −
// 1 = 59 and E#4 is 65. key=Cb wraps down to 11, and settings left out keep zero, sung or hold.
INSTANTIATE_TEST_SUITE_P(, CarrierWords,
    ::testing::ValuesIn(std::vector<AcceptedWord> {
        { "chord_by_name", "synth:C3 E3 G3", ChordWord { { 48, 52, 55 } } },
        { "chord_by_number_with_commas", "synth:57,60,64", ChordWord { { 57, 60, 64 } } },
        { "sharps_flats_and_any_case", "synth:Bb3, c#4  Cb4 E#4", ChordWord { { 58, 61, 59, 65 } } },
        { "lowest_and_highest_notes", "synth:C-1 G9 0 127", ChordWord { { 0, 127, 0, 127 } } },
        { "song", "midi:songs/tune.mid", MidiWord { "songs/tune.mid" } },
        { "voice_as_sung", "voice", VoiceWord {} },
        { "voice_with_every_setting", "voice:key=A,scale=minor,octave=-1,harmony=7+12,unvoiced=fade",
            VoiceWord { played(9, Scale::Minor, -1, 7, 12, true) } },
        { "voice_one_harmony_below_in_a_flat_key", "voice:key=Bb,scale=major,harmony=-5,octave=+3",
            VoiceWord { played(10, Scale::Major, 3, -5, 0, false) } },
        { "voice_chromatic_held", "voice:scale=chromatic,unvoiced=hold,key=Cb",
            VoiceWord { played(11, Scale::Chromatic, 0, 0, 0, false) } },
        { "noise", "noise", NoiseWord {} },
    }),
    byRowName);

// message is a piece of the refusal, checked with contains. The test itself checks the start and
// end that every refusal shares.
struct RefusedWord {
    std::string name;
    std::string carrier;
    std::string message;
};

using WrongCarrierWords = ::testing::TestWithParam<RefusedWord>;

// Each refusal names CARRIER as given and what is wrong, and lists the forms.
TEST_P(WrongCarrierWords, areRefusedNamingThem)
{
    const auto& [name, carrier, message] = GetParam();

    // carrierWordFrom must throw UsageError. Any return, even an empty optional for a file,
    // reaches FAIL.
    try {
        carrierWordFrom(carrier);
        FAIL() << "taken";
    } catch (const UsageError& error) {
        const std::string text = error.what();
        ASSERT_TRUE(contains(text, message)) << text;
        // Every refusal opens with CARRIER and the text as quotedText renders it. It closes with
        // the list of accepted forms from kCarrierWordForms.
        ASSERT_TRUE(text.starts_with("CARRIER " + quotedText(carrier))) << text;
        ASSERT_TRUE(text.ends_with(std::string("; give ") + kCarrierWordForms)) << text;
    }
}

// G#9 would be note 128 and C10 lies past octave 9, so both fall outside 0..127. The prefix is
// matched case by case, so Synth: is neither a word nor a file. Seventeen notes exceed the 16
// voices.
INSTANTIATE_TEST_SUITE_P(, WrongCarrierWords,
    ::testing::ValuesIn(std::vector<RefusedWord> {
        { "misspelt_word", "nosie", "'nosie' is neither a file nor a built-in carrier" },
        { "capital_prefix", "Synth:C3", "is neither a file nor a built-in carrier" },
        { "note_H", "synth:H2", "'H2' is not a note (C..B with # or b and an octave from -1 to 9" },
        { "note_above_MIDI", "synth:G#9", "'G#9' is not a note" },
        { "octave_10", "synth:C10", "'C10' is not a note" },
        { "number_past_127", "synth:128", "'128' is not a note" },
        { "note_without_octave", "synth:C E G", "'C' is not a note" },
        { "no_notes", "synth: , ", "no notes are given" },
        { "more_notes_than_voices", "synth:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
            "17 notes are more than the synth's 16 voices" },
        { "no_song", "midi:", "no MIDI file is named" },
        { "scale_dorian", "voice:scale=dorian",
            "'scale=dorian' is not a setting of voice: give scale=sung, "
            "chromatic, major or minor" },
        { "key_H", "voice:key=H", "'key=H' is not a setting of voice: give key=C..B" },
        { "octave_4", "voice:octave=4", "'octave=4' is not a setting of voice: give octave=-3 to 3" },
        { "three_harmonies", "voice:harmony=3+7+12", "one or two semitone offsets" },
        { "harmony_too_far", "voice:harmony=7+25", "offsets from -24 to 24 semitones" },
        { "harmony_dangling", "voice:harmony=7+", "one or two semitone offsets" },
        { "unvoiced_mute", "voice:unvoiced=mute", "give unvoiced=hold or fade" },
        { "unknown_setting", "voice:tempo=3", "'tempo=3' is not a setting of voice" },
        { "setting_twice", "voice:key=A,key=B", "key= is given twice" },
    }),
    byRowName);

// Texts that look like paths are files to be opened, so that a missing one
// keeps the file's own message; so is standard input.
TEST(CarrierFiles, keepTheirMeaning)
{
    // Each of these is taken for a path and yields no word. This holds for "-" as standard input,
    // for texts with a slash or a leading dash, and for a word with a file extension.
    for (const char* path : { "absent.wav", "-", "--help", "songs/noise", "./voice", "noise.wav", "" })
        ASSERT_FALSE(carrierWordFrom(path)) << path;
}

// parseArguments with the six values around `options`; CARRIER as given.
Request parsed(std::vector<std::string> options, const std::string& carrier = "synth:A3")
{
    // The six positional values in order are modulator, CARRIER slot, chunk length, overlap, bands
    // and output.
    for (const char* value : { "voice.wav", "", "1024", "512", "16", "out.wav" })
        options.push_back(value);
    // After six pushes the CARRIER slot is five from the end. With no options it is index 1; with
    // four options it is index 5.
    options[options.size() - 5] = carrier;
    // argv points into the strings held by options, which must stay alive and unchanged until
    // parseArguments returns.
    std::vector<const char*> argv { "vocoder" };
    for (const std::string& option : options)
        argv.push_back(option.c_str());
    return parseArguments(int(argv.size()), argv.data());
}

// Each synth option is given once, some as "--name value" and some as "--name=value", and each
// must land in the job's SynthSound.
TEST(SynthOptions, setTheSynthsSound)
{
    SynthSound expected;
    expected.waveform = Waveform::Square;
    expected.pulseWidth = 0.25;
    expected.noiseBlend = 0.5;
    expected.unison = 3;
    expected.detuneCents = 20;
    expected.attackMs = 50;
    expected.releaseMs = 400;
    expected.glideMs = 80;
    expected.bendRangeSemitones = 12;
    expected.velocityAmount = 1;

    const Request request
        = parsed({ "--waveform", "square", "--pulse-width=0.25", "--noise-blend", "0.5", "--unison", "3",
                     "--detune", "20", "--synth-attack", "50", "--synth-release=400", "--glide", "80",
                     "--bend-range", "12", "--velocity", "1" },
            "midi:song.mid");

    // std::get throws if parseArguments returned something other than a Job.
    const Job& job = std::get<Job>(request);
    ASSERT_EQ(job.synthSound, expected);
    ASSERT_EQ(job.carrierWord, CarrierWord(MidiWord { "song.mid" }));
    // With no options the sound equals a default-constructed SynthSound.
    ASSERT_EQ(std::get<Job>(parsed({})).synthSound, SynthSound {});
}

struct RefusedOption {
    std::string name;
    std::vector<std::string> options;
    std::string carrier;
    std::string message;
};

using WrongSynthOptions = ::testing::TestWithParam<RefusedOption>;

// Any UsageError whose text holds the row's message passes. carrier matters because some options
// are refused for a file or noise whatever their value.
TEST_P(WrongSynthOptions, areRefused)
{
    const auto& [name, options, carrier, message] = GetParam();

    try {
        parsed(options, carrier);
        FAIL() << "taken";
    } catch (const UsageError& error) {
        ASSERT_TRUE(contains(error.what(), message)) << error.what();
    }
}

// The rows cover a wrong word, a number where a word belongs, a value out of range, a fraction, a
// non-number and an option given twice. The last two rows show a valid value still refused when
// CARRIER cannot use it.
INSTANTIATE_TEST_SUITE_P(, WrongSynthOptions,
    ::testing::ValuesIn(std::vector<RefusedOption> {
        { "unknown_wave", { "--waveform", "triangle" }, "voice",
            "--waveform 'triangle' is not allowed; give saw or square" },
        { "wave_as_number", { "--waveform=1" }, "voice",
            "--waveform '1' is not allowed; give saw or square" },
        { "unison_past_7", { "--unison", "9" }, "voice",
            "--unison '9' is not allowed: unison must be from 1 to 7; see 'vocoder --help'" },
        { "unison_a_fraction", { "--unison", "2.5" }, "voice",
            "--unison '2.5' is not a whole number; give a number from 1 to 7, such as 3" },
        { "attack_under_1_ms", { "--synth-attack", "0" }, "synth:C3",
            "--synth-attack '0' is not allowed: synth attack must be from 1 to 5000 ms" },
        { "detune_not_a_number", { "--detune", "wide" }, "synth:C3",
            "--detune 'wide' is not a number; give a number from 0 to 50, such as 20" },
        { "given_twice", { "--glide", "10", "--glide=20" }, "synth:C3",
            "--glide is given twice ('10' and '20'); give it once" },
        { "for_a_file", { "--unison", "3" }, "pad.wav",
            "--unison sets the built-in synth's sound, which synth:, midi: and voice play; CARRIER "
            "'pad.wav' is a file" },
        { "for_noise", { "--velocity", "1" }, "noise",
            "CARRIER 'noise' is white noise; leave the option out" },
    }),
    byRowName);

// --help gives each synth option with the controls table's limits and
// default, and docs/vocoder.md has the same in its table of them.
struct SynthControl {
    // A reference into the controls table, so the limits and default checked are read from the
    // very objects listed below.
    const vocoder::Control& control;
    std::string option;
};

std::vector<SynthControl> synthControls()
{
    using namespace vocoder::controls;
    std::vector<SynthControl> list;
    // The nine controls that have a numeric synth option. --waveform has no entry here and is
    // checked on its own at the end.
    for (const vocoder::Control* control : { &kPulseWidth, &kNoiseBlend, &kUnison, &kDetune, &kSynthAttack,
             &kSynthRelease, &kGlide, &kBendRange, &kVelocity }) {
        std::string option = "--" + std::string(control->symbol);
        // A symbol written with underscores, such as synth_attack, becomes --synth-attack.
        std::replace(option.begin(), option.end(), '_', '-');
        list.push_back({ *control, option });
    }
    return list;
}

// The text with every run of white space made one space.
std::string oneLine(const std::string& text)
{
    // Leading white space is dropped because line is still empty, and a trailing run leaves one
    // space: "  a \n b " becomes "a b ".
    std::string line;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    return line;
}

// The cells of the manual's table row whose first cell starts with
// `firstCell`, trimmed.
std::vector<std::string> manualRow(const std::string& firstCell)
{
    // SOURCE_DIR comes from the build. A manual that cannot be opened yields no lines, so the
    // function returns an empty row and the caller's size check fails with its own message.
    std::ifstream file(std::string(SOURCE_DIR) + "/docs/vocoder.md");
    for (std::string line; std::getline(file, line);) {
        // The prefix includes the pipe and space that open a Markdown table row. Only a row whose
        // first cell begins with firstCell matches, and the first such row wins.
        if (!line.starts_with("| " + firstCell))
            continue;
        std::vector<std::string> cells;
        // Dropping the leading pipe makes the first cell cells[0]. The closing pipe adds no empty
        // cell, since getline fails once nothing follows it.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            cell = oneLine(cell);
            // oneLine leaves at most one trailing space, so one pop_back finishes the trim.
            if (cell.ends_with(' '))
                cell.pop_back();
            cells.push_back(cell);
        }
        return cells;
    }
    return {};
}

TEST(SynthOptionsTable, isTheControlsTable)
{
    // Runs the built program, so the real help text is what gets compared.
    const testsupport::Finished help = testsupport::runProgram(VOCODER_PATH, { "--help" });
    ASSERT_EQ(help.exitCode, 0);
    // Flattening the help removes its line wrapping, so a sentence split across lines still
    // matches.
    const std::string text = oneLine(help.out);
    for (const auto& [control, option] : synthControls()) {
        std::string range = vocoder::rangeText(control);
        const std::string byDefault = vocoder::shortestText(control.byDefault);
        // The range text's first character is swapped for a capital F, to match the sentence in
        // the help that ends with "; default X.".
        ASSERT_TRUE(contains(text, "F" + range.substr(1) + "; default " + byDefault + "."))
            << option << " in --help";
        const std::vector<std::string> cells = manualRow("`" + option + " ");
        ASSERT_GE(cells.size(), 3u) << "docs/vocoder.md has no row for " << option;
        // The manual's second cell holds the range without its leading "from ", hence the substr
        // by that length.
        ASSERT_EQ(cells[1], range.substr(std::string("from ").size())) << option;
        ASSERT_EQ(cells[2], byDefault) << option;
    }
    // The waveform's wording is fixed text because it has no entry in the controls table.
    ASSERT_TRUE(contains(text, "--waveform WAVE the oscillators' wave: saw or square. Default saw."));
    const std::vector<std::string> waveform = manualRow("`--waveform WAVE");
    ASSERT_GE(waveform.size(), 3u);
    ASSERT_EQ(waveform[1], "saw or square");
    ASSERT_EQ(waveform[2], "saw");
}

// The real vocoder playing each carrier word over a voice in a folder of its
// own, started in that folder.
constexpr int kRate = 44100;
// Two seconds at 44100 Hz is 88200 frames, and the output must keep exactly this length.
constexpr std::size_t kFrames = 2 * kRate;

// When the file cannot be opened, samples stays empty and info stays zeroed, so the checks on
// channels, rate and length fail cleanly.
struct Sound {
    std::vector<float> samples; // interleaved
    SF_INFO info {};
};

Sound readSound(const std::string& path)
{
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (!file)
        return sound;
    // The count is frames times channels because sf_readf_float reads whole frames into
    // interleaved samples.
    sound.samples.resize(std::size_t(sound.info.frames) * sound.info.channels);
    sf_readf_float(file, sound.samples.data(), sound.info.frames);
    sf_close(file);
    return sound;
}

// A Standard MIDI File of one track at the default tempo (120 beats a
// minute, 480 ticks a beat): A3, then C4, half a second each.
std::string twoNoteSong()
{
    static constexpr char kTrack[] = "\x00\x90\x39\x64"
                                     "\x83\x60\x80\x39\x00"
                                     "\x00\x90\x3c\x64"
                                     "\x83\x60\x80\x3c\x00"
                                     "\x00\xff\x2f\x00";
    // The length is given explicitly so the embedded zero bytes are kept. sizeof counts the
    // literal's terminating null, which the minus one drops.
    const std::string track(kTrack, sizeof kTrack - 1);
    // The header is 14 bytes: name, length 6, format 0, one track and the division. The track
    // length fills four bytes with only the last one set, which holds while the track stays under
    // 256 bytes.
    return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0", 14) + "MTrk"
        + std::string { '\x00', '\x00', '\x00', char(track.size()) } + track;
}

// Each test gets its own temporary folder holding voice.wav (two seconds of speech-like sound) and
// song.mid. The vocoder runs there, so relative names in CARRIER resolve inside it.
class CarrierRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp stops the test before its body runs.
        ASSERT_TRUE(writeTestSound(path("voice.wav"), testsignals::speechLike(kRate, kFrames), 1, kRate));
        ASSERT_TRUE(testsupport::writeFile(path("song.mid"), twoNoteSong()));
    }

    std::string path(const std::string& name) const { return folder_.file(name); }

    // Options come first and the six positional values after, with the fixed names voice.wav and
    // out.wav. A test may change the chunk length, overlap and bands.
    testsupport::Finished run(std::vector<std::string> options, const std::string& carrier,
        const std::string& chunkLength = "1024", const std::string& overlap = "512",
        const std::string& bands = "16")
    {
        for (const std::string& value :
            { std::string("voice.wav"), carrier, chunkLength, overlap, bands, std::string("out.wav") })
            options.push_back(value);
        // Starting the program in the folder makes voice.wav, out.wav and any carrier file
        // relative to it.
        testsupport::ProgramOptions where;
        where.workingFolder = folder_.path();
        return testsupport::runProgram(VOCODER_PATH, options, where);
    }

private:
    testsupport::TemporaryFolder folder_;
};

// A run that must succeed. told is compared as part of the whole error line, so it must match word
// for word.
struct PlayedWord {
    std::string name;
    std::vector<std::string> options;
    std::string carrier;
    std::string told; // after "vocoder: CARRIER '...' "; nothing with -q
};

// Joins the fixture's folder and runner with a row parameter.
class PlayedWords : public CarrierRuns, public ::testing::WithParamInterface<PlayedWord> { };

// Sound through both halves: a song that stopped instead of starting again,
// or a voice carrier that lost the voice, would leave the second one silent.
TEST_P(PlayedWords, vocodeTheVoiceAndSaySo)
{
    const auto& [name, options, carrier, told] = GetParam();

    const testsupport::Finished vocoded = run(options, carrier);

    ASSERT_EQ(vocoded.exitCode, 0) << vocoded.err;
    // With an empty told nothing at all may reach standard error. Otherwise it must be exactly one
    // line naming CARRIER and then told.
    ASSERT_EQ(vocoded.err, told.empty() ? "" : "vocoder: CARRIER " + quotedText(carrier) + " " + told + "\n");
    const Sound out = readSound(path("out.wav"));
    ASSERT_EQ(out.info.channels, 1);
    ASSERT_EQ(out.info.samplerate, kRate);
    ASSERT_EQ(std::size_t(out.info.frames), kFrames);
    // The output is split at one second, and each half must carry an RMS above 0.01, so silence in
    // either half fails.
    const auto half = static_cast<std::ptrdiff_t>(kFrames / 2);
    for (const auto& part : { std::vector<float>(out.samples.begin(), out.samples.begin() + half),
             std::vector<float>(out.samples.begin() + half, out.samples.end()) })
        ASSERT_GT(testsignals::rms(part), 0.01);
}

// song.mid holds two half-second notes, hence "2 notes, 1.0 s". The -q row's empty told demands an
// empty standard error.
INSTANTIATE_TEST_SUITE_P(, PlayedWords,
    ::testing::ValuesIn(std::vector<PlayedWord> {
        { "chord", {}, "synth:C3 E3 G3", "is the built-in synth playing C3 E3 G3" },
        { "chord_of_numbers_on_detuned_squares",
            { "--waveform", "square", "--unison", "3", "--detune", "20" }, "synth:57,60,64",
            "is the built-in synth playing A3 C4 E4" },
        { "voice", {}, "voice", "is the built-in voice-pitch carrier (key C, as sung)" },
        { "voice_played", {}, "voice:key=A,scale=minor,octave=-1,harmony=7+12,unvoiced=fade",
            "is the built-in voice-pitch carrier (key A, minor, octave -1, harmony +7 +12, fading in "
            "unvoiced sound)" },
        { "noise", {}, "noise", "is white noise" },
        { "song", { "--synth-release", "300" }, "midi:song.mid",
            "plays 'song.mid' (2 notes, 1.0 s) on the built-in synth" },
        { "quietly", { "-q" }, "synth:A2", "" },
    }),
    byRowName);

// A file named like a word is the file: a stereo one gives a stereo output.
TEST_F(CarrierRuns, fileNamedLikeAWordWins)
{
    // A two-note sawtooth at 0.2 amplitude, later written as identical left and right channels.
    const std::vector<float> chord = testsignals::sawChord({ 110.0, 164.8 }, kRate, kFrames, 0.2f);
    // Each name is also a word, including synth:C3 with its colon. The file written under that
    // name must win, which the silent standard error and the stereo output show.
    for (const char* name : { "noise", "synth:C3", "voice" }) {
        ASSERT_TRUE(writeTestSound(path(name), testsignals::interleave({ chord, chord }), 2, kRate));

        const testsupport::Finished vocoded = run({}, name);

        ASSERT_EQ(vocoded.exitCode, 0) << vocoded.err;
        ASSERT_EQ(vocoded.err, "");
        ASSERT_EQ(readSound(path("out.wav")).info.channels, 2) << name;
    }
}

// exitCode separates the two kinds of refusal in the rows: 2 for text that is no valid word, and 1
// for a file or song that cannot be read.
struct RefusedRun {
    std::string name;
    std::string carrier;
    int exitCode;
    std::string message;
};

class RefusedCarriers : public CarrierRuns, public ::testing::WithParamInterface<RefusedRun> { };

TEST_P(RefusedCarriers, leaveNoOutput)
{
    const auto& [name, carrier, exitCode, message] = GetParam();

    const testsupport::Finished vocoded = run({}, carrier);

    ASSERT_EQ(vocoded.exitCode, exitCode);
    ASSERT_TRUE(vocoded.err.starts_with("vocoder: " + message)) << vocoded.err;
    // Exactly one newline means the whole error is one line. starts_with lets the message end in
    // details such as the system's error text.
    ASSERT_EQ(std::count(vocoded.err.begin(), vocoded.err.end(), '\n'), 1) << vocoded.err;
    // A refused run must not leave an output file at all.
    ASSERT_FALSE(std::filesystem::exists(path("out.wav")));
}

// midi:voice.wav names a file that exists but is a WAV, so the MIDI reader is reached and refuses
// it by its content.
INSTANTIATE_TEST_SUITE_P(, RefusedCarriers,
    ::testing::ValuesIn(std::vector<RefusedRun> {
        { "misspelt_word", "nosie", 2,
            "CARRIER 'nosie' is neither a file nor a built-in carrier; give a sound file, or synth:NOTES "
            "(such as \"synth:C3 E3 G3\"), midi:FILE.mid, voice[:key=..,scale=..,octave=..,harmony=..,"
            "unvoiced=..] or noise\n" },
        { "missing_file", "absent.wav", 1, "CARRIER 'absent.wav' cannot be read: No such file or directory" },
        { "wrong_note", "synth:H2", 2, "CARRIER 'synth:H2': 'H2' is not a note" },
        { "missing_song", "midi:absent.mid", 1,
            "CARRIER 'midi:absent.mid': MIDI file 'absent.mid': cannot be read: No such file or directory" },
        { "song_that_is_no_MIDI_file", "midi:voice.wav", 1,
            "CARRIER 'midi:voice.wav': MIDI file 'voice.wav': not a Standard MIDI File" },
    }),
    byRowName);

// The synth plays the notes asked for: one A3 under a voice of white noise,
// whose envelope is flat, comes out as A3's harmonics, 220 Hz apart, with
// little between them.
TEST_F(CarrierRuns, synthPlaysTheNotesPitch)
{
    // Replaces the speech-like voice with white noise of amplitude 0.3 from seed 23. Its flat
    // envelope lets the carrier's own spectrum show through.
    ASSERT_TRUE(writeTestSound(path("voice.wav"), testsignals::whiteNoise(kFrames, 0.3f, 23), 1, kRate));

    // Uses a longer chunk, a heavier overlap and more bands than the defaults of run.
    const testsupport::Finished vocoded = run({ "-q" }, "synth:A3", "2048", "1536", "32");

    ASSERT_EQ(vocoded.exitCode, 0) << vocoded.err;
    const Sound out = readSound(path("out.wav"));
    // The share of the output's energy within 8 Hz either side of hz.
    const auto share
        = [&](double hz) { return testsignals::energyShareBetween(out.samples, kRate, hz - 8, hz + 8); };
    for (int harmonic = 1; harmonic <= 4; ++harmonic) {
        // For harmonic 1, the peak at 220 Hz must hold over 20 times the energy at 330 Hz (midway
        // to the next harmonic) and at 165 Hz (a quarter spacing below).
        const double at = share(220.0 * harmonic);
        ASSERT_GT(at, 20 * share(220.0 * harmonic + 110.0)) << "harmonic " << harmonic;
        ASSERT_GT(at, 20 * share(220.0 * harmonic - 55.0)) << "harmonic " << harmonic;
    }
}

struct HeardPitch {
    std::string name;
    std::string carrier;
    double heardHz;
    std::vector<double> notHeardHz;
};

class VoicePitchCarrier : public CarrierRuns, public ::testing::WithParamInterface<HeardPitch> { };

// The voice carrier hears the modulator's own frames: a buzz at 220 Hz with a
// little breath comes out at the voice's pitch, or an octave up when asked,
// with nothing where the other pitch's harmonics would be.
TEST_P(VoicePitchCarrier, playsTheVoicesPitch)
{
    const auto& [name, carrier, heardHz, notHeardHz] = GetParam();
    std::vector<float> buzz = testsignals::sawChord({ 220.0 }, kRate, kFrames, 0.3f);
    const std::vector<float> breath = testsignals::whiteNoise(kFrames, 0.03f, 29);
    // With amplitude 0.03 and seed 29, the breath is a tenth of the buzz. Both are kFrames long,
    // so they add sample by sample.
    for (std::size_t i = 0; i < kFrames; ++i)
        buzz[i] += breath[i];
    ASSERT_TRUE(writeTestSound(path("voice.wav"), buzz, 1, kRate));

    const testsupport::Finished vocoded = run({ "-q" }, carrier, "2048", "1536", "32");

    ASSERT_EQ(vocoded.exitCode, 0) << vocoded.err;
    const Sound out = readSound(path("out.wav"));
    const auto share
        = [&](double hz) { return testsignals::energyShareBetween(out.samples, kRate, hz - 8, hz + 8); };
    for (const double hz : notHeardHz)
        ASSERT_GT(share(heardHz), 10 * share(hz)) << hz << " Hz";
}

// 220 and 660 Hz are harmonics of 220 Hz but not of 440 Hz, so their absence in the octave row
// shows that the pitch moved. 330 and 275 Hz are not harmonics of 220 Hz.
INSTANTIATE_TEST_SUITE_P(, VoicePitchCarrier,
    ::testing::ValuesIn(std::vector<HeardPitch> {
        { "as_sung", "voice", 220.0, { 330.0, 275.0 } },
        { "an_octave_up", "voice:octave=1", 440.0, { 220.0, 660.0 } },
    }),
    byRowName);

} // namespace
