/*
 * Tells built-in carrier words from sound-file names and parses the words into a chord, a MIDI
 * file path, voice-pitch settings or noise. A bad word is refused with a UsageError that lists the
 * accepted forms. carrierWordFrom first decides whether CARRIER is a file; parseCarrierWord then
 * picks chordFrom or voiceFrom by prefix, and both share the small number and note readers below.
 * The describe functions and noteName turn a parsed word back into the text shown to the user.
 */
#include "vocoder/carrierword.h"

#include "engine/carriers/synth.h"
#include "engine/controls.h"
#include "vocoder/errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace vocoder::cli {

const char* const kCarrierWordForms
    = "a sound file, or synth:NOTES (such as \"synth:C3 E3 G3\"), midi:FILE.mid, "
      "voice[:key=..,scale=..,octave=..,harmony=..,unvoiced=..] or noise";

namespace {

constexpr std::string_view kSynthPrefix = "synth:";
constexpr std::string_view kMidiPrefix = "midi:";
constexpr std::string_view kVoicePrefix = "voice:";

constexpr int kLowestOctave = -1;
constexpr int kHighestOctave = 9;
constexpr int kHighestNote = 127;

constexpr std::array<const char*, 12> kPitchNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A",
    "A#", "B" };

[[noreturn]] void refuse(std::string_view carrier, const std::string& reason)
{
    throw UsageError("CARRIER " + quotedText(carrier) + ": " + reason + "; give " + kCarrierWordForms);
}

// A whole number with an optional sign: "7", "-5", "+12".
std::optional<int> integerFrom(std::string_view text)
{
    // A leading '+' is dropped here because std::from_chars takes '-' but not '+'; a lone "+" is
    // left empty and refused.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // stop != end refuses trailing characters, so "7x" or "7 " is not a number; an out-of-range
    // number comes back as an errc and is refused too.
    if (text.empty() || stop != end || error != std::errc())
        return std::nullopt;
    return value;
}

// "C", "F#", "Bb" at the start of `text`: the pitch class (0 for C, possibly
// -1 for Cb or 12 for B#) and the characters it took; nothing for any other
// start.
std::optional<std::pair<int, std::size_t>> pitchClassAt(std::string_view text)
{
    static constexpr std::string_view kLetters = "CDEFGAB";
    static constexpr int kSemitones[] = { 0, 2, 4, 5, 7, 9, 11 };
    if (text.empty())
        return std::nullopt;
    const std::size_t letter = kLetters.find(char(std::toupper(static_cast<unsigned char>(text[0]))));
    if (letter == std::string_view::npos)
        return std::nullopt;
    int pitch = kSemitones[letter];
    std::size_t used = 1;
    // Only a lower-case 'b' is a flat, so "BB" reads as B followed by "B", which the callers then
    // refuse.
    if (text.size() > 1 && (text[1] == '#' || text[1] == 'b')) {
        pitch += text[1] == '#' ? 1 : -1;
        used = 2;
    }
    return std::pair { pitch, used };
}

// "C3", "F#-1", "Bb4" or a MIDI number such as "60".
std::optional<int> noteFrom(std::string_view text)
{
    // A leading digit means a MIDI number; a note name never starts with one, so the two forms
    // cannot clash.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        const std::optional<int> number = integerFrom(text);
        return number && *number <= kHighestNote ? number : std::nullopt;
    }
    const auto pitch = pitchClassAt(text);
    if (!pitch)
        return std::nullopt;
    const std::optional<int> octave = integerFrom(text.substr(pitch->second));
    // The octave must follow the pitch directly, without the '+' that integerFrom would accept.
    if (!octave || text.substr(pitch->second).starts_with('+') || *octave < kLowestOctave
        || *octave > kHighestOctave)
        return std::nullopt;
    // C4 is (4 + 1) * 12 + 0 = 60; Cb-1 gives -1 and G#9 gives 128, both refused by the range
    // check.
    const int note = (*octave + 1) * 12 + pitch->first;
    return note >= 0 && note <= kHighestNote ? std::optional(note) : std::nullopt;
}

// The parts of `text` between any of `separators`, empty ones left out.
std::vector<std::string_view> partsOf(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    // The loop runs once more at from == size() and stops at size() + 1; npos is clamped to
    // size(), so the last part ends at the text's end. "C3,,E3" gives "C3" and "E3".
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, from), text.size());
        if (end > from)
            parts.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return parts;
}

ChordWord chordFrom(std::string_view carrier)
{
    const std::string noteForms = " (C..B with # or b and an octave from " + std::to_string(kLowestOctave)
        + " to " + std::to_string(kHighestOctave) + ", C4 being 60, or a MIDI number from 0 to "
        + std::to_string(kHighestNote) + ")";
    ChordWord chord;
    for (const std::string_view part : partsOf(carrier.substr(kSynthPrefix.size()), " ,\t")) {
        const std::optional<int> note = noteFrom(part);
        if (!note)
            refuse(carrier, quotedText(part) + " is not a note" + noteForms);
        chord.notes.push_back(*note);
    }
    if (chord.notes.empty())
        refuse(carrier, "no notes are given" + noteForms);
    // Every listed note is kept, duplicates too, and the count is held to carriers::kSynthVoices.
    if (chord.notes.size() > std::size_t(carriers::kSynthVoices))
        refuse(carrier,
            std::to_string(chord.notes.size()) + " notes are more than the synth's "
                + std::to_string(carriers::kSynthVoices) + " voices");
    return chord;
}

std::string limitsOf(const Control& control)
{
    return shortestText(control.lowest) + " to " + shortestText(control.highest);
}

// One "name=value" of the voice's word, into `play`.
void takeVoiceSetting(std::string_view carrier, std::string_view setting, carriers::PitchPlay& play)
{
    const std::size_t equals = setting.find('=');
    const std::string_view name = setting.substr(0, equals);
    // A setting without '=' gets an empty value, which each named setting below refuses.
    const std::string_view value = equals == std::string_view::npos ? "" : setting.substr(equals + 1);
    const auto wrong = [&](const std::string& expected) {
        refuse(carrier, quotedText(setting) + " is not a setting of voice: give " + expected);
    };
    if (name == "key") {
        const auto pitch = pitchClassAt(value);
        if (!pitch || pitch->second != value.size())
            wrong("key=C..B, with # or b");
        // Adding 12 before the modulo folds Cb (-1) to B (11) and B# (12) to C (0), so the key is
        // always 0 to 11.
        play.key = (pitch->first + 12) % 12;
    } else if (name == "scale") {
        static constexpr std::array<std::string_view, 4> kScales { "sung", "chromatic", "major", "minor" };
        const auto* found = std::find(kScales.begin(), kScales.end(), value);
        if (found == kScales.end())
            wrong("scale=sung, chromatic, major or minor");
        // kScales' order is taken as carriers::Scale's order, as describe's kScaleTexts also takes
        // it.
        play.scale = carriers::Scale(found - kScales.begin());
    } else if (name == "octave") {
        const std::optional<int> octave = integerFrom(value);
        if (!octave || *octave < controls::kOctave.lowest || *octave > controls::kOctave.highest)
            wrong("octave=" + limitsOf(controls::kOctave));
        play.octave = *octave;
    } else if (name == "harmony") {
        const std::vector<std::string_view> offsets = partsOf(value, "+");
        // The checks on the ends refuse "+7" and "7+", which partsOf alone would read as a single
        // 7.
        if (offsets.empty() || offsets.size() > 2 || value.starts_with('+') || value.ends_with('+'))
            wrong("harmony= one or two semitone offsets joined by +, such as 7 or 4+7");
        for (std::size_t i = 0; i < 2; ++i) {
            // A single offset leaves the second at 0, so "7" sets harmony to {7, 0}; both are
            // checked against kHarmony1's limits.
            const std::optional<int> offset = i < offsets.size() ? integerFrom(offsets[i]) : 0;
            if (!offset || *offset < controls::kHarmony1.lowest || *offset > controls::kHarmony1.highest)
                wrong("harmony= offsets from " + limitsOf(controls::kHarmony1) + " semitones");
            play.harmony[i] = *offset;
        }
    } else if (name == "unvoiced") {
        if (value != "hold" && value != "fade")
            wrong("unvoiced=hold or fade");
        play.fadeUnvoiced = value == "fade";
    } else {
        wrong("key=, scale=, octave=, harmony= or unvoiced=");
    }
}

VoiceWord voiceFrom(std::string_view carrier)
{
    VoiceWord voice;
    // A bare "voice" keeps every PitchPlay default.
    if (carrier == "voice")
        return voice;
    std::vector<std::string_view> given;
    for (const std::string_view setting : partsOf(carrier.substr(kVoicePrefix.size()), ",")) {
        // Repeats are judged by the name before '=', so "octave=1,octave=2" is refused before the
        // second setting is read.
        const std::string_view name = setting.substr(0, setting.find('='));
        if (std::find(given.begin(), given.end(), name) != given.end())
            refuse(carrier, std::string(name) + "= is given twice");
        given.push_back(name);
        takeVoiceSetting(carrier, setting, voice.play);
    }
    return voice;
}

// A name that is surely meant as a file's: a missing one gets the file's own
// message ("cannot be read") rather than the words'.
bool looksLikeAPath(std::string_view carrier)
{
    // An empty name, an option-like "-x", or one with a slash or dot is taken as a path, so a
    // missing "song.wav" fails as a file.
    return carrier.empty() || carrier.starts_with('-')
        || carrier.find_first_of("/.") != std::string_view::npos;
}

bool fileExists(std::string_view carrier)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(std::string(carrier), error);
    // A name the system cannot look up (no permission) is left to opening,
    // which says why.
    return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

bool isCarrierWord(std::string_view carrier)
{
    return carrier.starts_with(kSynthPrefix) || carrier.starts_with(kMidiPrefix) || carrier == "voice"
        || carrier.starts_with(kVoicePrefix) || carrier == "noise";
}

} // namespace

CarrierWord parseCarrierWord(std::string_view carrier)
{
    if (carrier.starts_with(kSynthPrefix))
        return chordFrom(carrier);
    if (carrier.starts_with(kMidiPrefix)) {
        const std::string_view path = carrier.substr(kMidiPrefix.size());
        if (path.empty())
            refuse(carrier, "no MIDI file is named");
        return MidiWord { std::string(path) };
    }
    if (carrier == "voice" || carrier.starts_with(kVoicePrefix))
        return voiceFrom(carrier);
    if (carrier == "noise")
        return NoiseWord {};
    throw UsageError("CARRIER " + quotedText(carrier) + " is neither a file nor a built-in carrier; give "
        + kCarrierWordForms);
}

std::optional<CarrierWord> carrierWordFrom(std::string_view carrier)
{
    // A file on disk wins over a word, so an existing file named "noise" is played as a file. Any
    // other name that is not path-like goes to parseCarrierWord, which refuses it with the word
    // forms.
    if (fileExists(carrier) || (!isCarrierWord(carrier) && looksLikeAPath(carrier)))
        return std::nullopt;
    return parseCarrierWord(carrier);
}

std::string noteName(int note)
{
    // Octave -1 starts at note 0, so 60 gives "C4" and 0 gives "C-1"; sharps are always written,
    // so Bb3 shows as A#3.
    return kPitchNames[std::size_t(note % 12)] + std::to_string(note / 12 - 1);
}

std::string describe(const ChordWord& chord)
{
    std::string text = "the built-in synth playing";
    for (const int note : chord.notes)
        text += " " + noteName(note);
    return text;
}

std::string describe(const VoiceWord& voice)
{
    static constexpr std::array<const char*, 4> kScaleTexts { "as sung", "chromatic", "major", "minor" };
    const carriers::PitchPlay& play = voice.play;
    std::string text = std::string("the built-in voice-pitch carrier (key ")
        + kPitchNames[std::size_t(play.key)] + ", " + kScaleTexts[std::size_t(play.scale)];
    if (play.octave != 0)
        text += ", octave " + std::string(play.octave > 0 ? "+" : "") + std::to_string(play.octave);
    std::string harmony;
    for (const int offset : play.harmony)
        if (offset != 0)
            harmony += std::string(" ") + (offset > 0 ? "+" : "") + std::to_string(offset);
    if (!harmony.empty())
        text += ", harmony" + harmony;
    if (play.fadeUnvoiced)
        text += ", fading in unvoiced sound";
    return text + ")";
}

std::string describe(const NoiseWord&)
{
    return "white noise";
}

} // namespace vocoder::cli
