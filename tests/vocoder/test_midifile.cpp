// vocoder's Standard MIDI File reader on files built byte by byte here: what
// it makes of good ones, and the message it gives for broken ones.
#include "tests/support/program.h"
#include "tests/support/tablerows.h"
#include "vocoder/midifile.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vocoder::cli;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

using Bytes = std::vector<std::uint8_t>;

// a is taken by value and appended to, so chained + builds a file without touching the named
// constants.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The letters without the terminating null, so a chunk name adds exactly four bytes.
Bytes text(const char* letters)
{
    return Bytes(letters, letters + std::char_traits<char>::length(letters));
}

// Most significant byte first, count bytes, with the bits above them dropped: bigEndian(6, 4)
// gives 00 00 00 06 and bigEndian(96, 2) gives 00 60.
Bytes bigEndian(std::uint32_t value, int count)
{
    Bytes bytes;
    for (int i = count - 1; i >= 0; --i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
    return bytes;
}

// 14 bytes in all: name, the length 6, then format, track count and division at two bytes each.
Bytes header(int format, int tracks, std::uint16_t division)
{
    return text("MThd") + bigEndian(6, 4) + bigEndian(format, 2) + bigEndian(tracks, 2)
        + bigEndian(division, 2);
}

// Name and four-byte length make an eight-byte prefix. The length comes from body, so chunks built
// here state their true size, and rows that need a false length write the prefix by hand.
Bytes chunk(const char* name, const Bytes& body)
{
    return text(name) + bigEndian(std::uint32_t(body.size()), 4) + body;
}

Bytes track(const Bytes& body)
{
    return chunk("MTrk", body);
}

// Meta events without their delta time.
Bytes tempo(std::uint32_t microsecondsPerQuarter)
{
    // Three data bytes hold the microseconds per quarter note; bigEndian drops anything above 24
    // bits.
    return Bytes { 0xFF, 0x51, 0x03 } + bigEndian(microsecondsPerQuarter, 3);
}
const Bytes kEndOfTrack { 0xFF, 0x2F, 0x00 };
const Bytes kNoteOnLast { 0x00, 0x90, 0x3C, 0x64 }; // a note to make a song of a track
// A zero delta time and then end-of-track, so the track ends at the tick of its last event.
const Bytes kEndNow = Bytes { 0x00 } + kEndOfTrack;

// SMPTE divisions: frames per second negated in the high byte.
constexpr std::uint16_t smpte(int framesPerSecond, int ticksPerFrame)
{
    // smpte(25, 40): 256 − 25 = 231, shifted up a byte to 0xE700 and or-ed with 40 to give 0xE728.
    // The set top bit marks the division as SMPTE.
    return std::uint16_t((256 - framesPerSecond) << 8 | ticksPerFrame);
}

// One event as the reader must give it: its time in seconds and its message bytes, without the
// delta time.
struct Expected {
    double seconds;
    Bytes bytes;
};

// A file and all the reader must make of it. songSeconds is the song's length, which can outlast
// its last event.
struct GoodFile {
    const char* name;
    Bytes file;
    std::vector<Expected> events;
    double songSeconds;
};

class GoodFiles : public testing::TestWithParam<GoodFile> { };

TEST_P(GoodFiles, giveTheirEventsAtTheirSeconds)
{
    const GoodFile& row = GetParam();
    // parseMidiFile works on bytes in memory, so these rows need no files on disk.
    const MidiSong song = parseMidiFile(row.file);
    ASSERT_EQ(song.events.size(), row.events.size());
    for (std::size_t i = 0; i < row.events.size(); ++i) {
        const MidiEvent& got = song.events[i];
        // Seconds are compared within a nanosecond, since tempo arithmetic in doubles need not be
        // exact.
        EXPECT_NEAR(got.seconds, row.events[i].seconds, 1e-9) << "event " << i;
        // The event holds its bytes as a buffer and a size. Copying them into Bytes lets a
        // mismatch print both sides.
        EXPECT_EQ(Bytes(got.bytes, got.bytes + got.size), row.events[i].bytes) << "event " << i;
    }
    EXPECT_NEAR(song.seconds, row.songSeconds, 1e-9);
}

// 96 ticks per quarter note: at the default 120 bpm, 96 ticks are half a second.
const GoodFile kGoodFiles[] = {
    { "type_0_with_a_note",
        header(0, 1, 96) + track(Bytes { 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40 } + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 0.5, { 0x80, 0x3C, 0x40 } } }, 0.5 },
    // 0.5 s to tick 96 at 120 bpm, then 96 ticks at 60 bpm: 1 s more.
    { "tempo_change_in_track_1_moves_track_2",
        header(1, 2, 96)
            + track(Bytes { 0x00 } + tempo(500'000) + Bytes { 0x60 } + tempo(1'000'000) + kEndNow)
            + track(Bytes { 0x00, 0x90, 0x3C, 0x64, 0x81, 0x40, 0x80, 0x3C, 0x00 } + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 1.5, { 0x80, 0x3C, 0x00 } } }, 1.5 },
    // A tempo map may sit in any track; it still applies to all from its tick on.
    { "tempo_change_in_track_2_moves_track_1",
        header(1, 2, 96) + track(Bytes { 0x00, 0x90, 0x3C, 0x64, 0x81, 0x40, 0x80, 0x3C, 0x00 } + kEndNow)
            + track(Bytes { 0x60 } + tempo(250'000) + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 0.75, { 0x80, 0x3C, 0x00 } } }, 0.75 },
    // Two tempo changes at one tick: the one read last holds.
    { "last_tempo_at_a_tick_holds",
        header(1, 2, 96) + track(Bytes { 0x00 } + tempo(2'000'000) + kEndNow)
            + track(Bytes { 0x00 } + tempo(250'000) + Bytes { 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00 }
                + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 0.25, { 0x80, 0x3C, 0x00 } } }, 0.25 },
    { "running_status",
        header(0, 1, 96)
            + track(Bytes { 0x00, 0x91, 0x3C, 0x64, 0x30, 0x40, 0x65, 0x30, 0x3C, 0x00, 0x00, 0xC1, 0x05,
                        0x30, 0x06 }
                + kEndNow),
        { { 0.0, { 0x91, 0x3C, 0x64 } }, { 0.25, { 0x91, 0x40, 0x65 } }, { 0.5, { 0x91, 0x3C, 0x00 } },
            { 0.5, { 0xC1, 0x05 } }, { 0.75, { 0xC1, 0x06 } } },
        0.75 },
    // Running status carries past a meta event, as some sequencers write it.
    { "running_status_past_a_meta_event",
        header(0, 1, 96)
            + track(Bytes { 0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x60, 0x3C, 0x00 }
                + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 0.5, { 0x90, 0x3C, 0x00 } } }, 0.5 },
    // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo says.
    { "smpte_25_fps_40_ticks",
        header(0, 1, smpte(25, 40))
            + track(Bytes { 0x00 } + tempo(1'000'000)
                + Bytes { 0x00, 0x90, 0x3C, 0x64, 0x83, 0x74, 0x80, 0x3C, 0x00, 0x87, 0x68 } + kEndOfTrack),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 0.5, { 0x80, 0x3C, 0x00 } } }, 1.5 },
    { "smpte_29_97_fps",
        header(0, 1, smpte(29, 100)) + track(kNoteOnLast + Bytes { 0x97, 0x38, 0x80, 0x3C, 0x00 } + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 1.001, { 0x80, 0x3C, 0x00 } } }, 1.001 },
    { "note_on_velocity_0_kept_as_it_is",
        header(0, 1, 96) + track(kNoteOnLast + Bytes { 0x60, 0x90, 0x3C, 0x00 } + kEndNow),
        { { 0.0, { 0x90, 0x3C, 0x64 } }, { 0.5, { 0x90, 0x3C, 0x00 } } }, 0.5 },
    { "every_channel_message",
        header(0, 1, 96)
            + track(Bytes { 0x00, 0xA2, 0x3C, 0x10, 0x00, 0xB3, 0x07, 0x64, 0x00, 0xC4, 0x05, 0x00, 0xD5,
                        0x20, 0x00, 0xE6, 0x00, 0x40, 0x00, 0xEF, 0x7F, 0x7F }
                + kNoteOnLast + kEndNow),
        { { 0.0, { 0xA2, 0x3C, 0x10 } }, { 0.0, { 0xB3, 0x07, 0x64 } }, { 0.0, { 0xC4, 0x05 } },
            { 0.0, { 0xD5, 0x20 } }, { 0.0, { 0xE6, 0x00, 0x40 } }, { 0.0, { 0xEF, 0x7F, 0x7F } },
            { 0.0, { 0x90, 0x3C, 0x64 } } },
        0.0 },
    // At one time: track order first, then file order.
    { "same_time_in_track_order",
        header(1, 2, 96) + track(Bytes { 0x60, 0x90, 0x01, 0x01, 0x00, 0x90, 0x02, 0x02 } + kEndNow)
            + track(
                Bytes { 0x00, 0x90, 0x03, 0x03, 0x60, 0x90, 0x04, 0x04, 0x00, 0x90, 0x05, 0x05 } + kEndNow),
        { { 0.0, { 0x90, 0x03, 0x03 } }, { 0.5, { 0x90, 0x01, 0x01 } }, { 0.5, { 0x90, 0x02, 0x02 } },
            { 0.5, { 0x90, 0x04, 0x04 } }, { 0.5, { 0x90, 0x05, 0x05 } } },
        0.5 },
    // Also a tempo event of the wrong length, and a chunk after the last track.
    { "sysex_meta_and_unknown_chunks_skipped",
        header(1, 1, 96) + chunk("XFIH", text("whatever"))
            + track(Bytes { 0x00, 0xF0, 0x03, 0x7E, 0x00, 0xF7, 0x00, 0xF7, 0x01, 0xF7, 0x00, 0xFF, 0x03,
                        0x04, 'n', 'a', 'm', 'e', 0x00, 0xFF, 0x51, 0x02, 0x01, 0x02 }
                + kNoteOnLast + Bytes { 0x60 } + kEndOfTrack)
            + chunk("XFIH", {}),
        { { 0.0, { 0x90, 0x3C, 0x64 } } }, 0.5 },
    { "song_lasts_to_the_latest_end_of_track",
        header(1, 2, 96) + track(kNoteOnLast + Bytes { 0x83, 0x00 } + kEndOfTrack)
            + track(Bytes { 0x60 } + kEndOfTrack),
        { { 0.0, { 0x90, 0x3C, 0x64 } } }, 2.0 },
};

// The MidiFile prefix groups these rows with the single MidiFile tests below.
INSTANTIATE_TEST_SUITE_P(MidiFile, GoodFiles, testing::ValuesIn(kGoodFiles), byRowName);

struct BadFile {
    const char* name;
    Bytes file;
    const char* message; // a part of it
};

class BadFiles : public testing::TestWithParam<BadFile> { };

// Only MidiFileError counts. Another exception ends the test as an error, and a returned song
// reaches FAIL.
TEST_P(BadFiles, areRefusedSayingWhy)
{
    const BadFile& row = GetParam();
    try {
        parseMidiFile(row.file);
        FAIL() << "the file was read";
    } catch (const MidiFileError& error) {
        EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
}

// 16 bytes: the chunk prefix, a note and an immediate end. A lone track's body starts at byte 22
// (14 + 8), so what follows kNoteOnLast sits at 26. A second track after kGoodTrack starts its
// body at 38, and that spot is 42.
const Bytes kGoodTrack = track(kNoteOnLast + kEndNow);

// The byte offsets count from the file's start: a header of 14 bytes, then 8
// for each chunk's name and length.
const BadFile kBadFiles[] = {
    { "empty", {}, "not a Standard MIDI File (it does not start with MThd)" },
    { "wrong_magic", text("RIFF") + bigEndian(6, 4) + Bytes(6) + kGoodTrack, "it does not start with MThd" },
    { "truncated_header", text("MThd") + bigEndian(6, 4) + Bytes { 0, 0 }, "header is cut short" },
    { "header_length_under_6", text("MThd") + bigEndian(4, 4) + Bytes(6) + kGoodTrack, "header is 4 bytes" },
    { "type_2", header(2, 1, 96) + kGoodTrack,
        "a type 2 MIDI file (independent songs per track), which vocoder does not play; save it as type 0 or "
        "1" },
    { "unknown_type", header(7, 1, 96) + kGoodTrack, "unknown type (7)" },
    { "zero_tracks", header(0, 0, 96), "no tracks" },
    { "zero_ticks_per_quarter", header(0, 1, 0) + kGoodTrack, "0 ticks per quarter note" },
    { "smpte_rate_that_does_not_exist", header(0, 1, smpte(26, 4)) + kGoodTrack,
        "rate of 26 frames per second" },
    { "zero_ticks_per_frame", header(0, 1, smpte(25, 0)) + kGoodTrack, "0 ticks per SMPTE frame" },
    { "fewer_tracks_than_promised", header(1, 3, 96) + kGoodTrack + kGoodTrack,
        "promises 3 tracks, but the file ends after 2" },
    { "delta_time_over_4_bytes",
        header(0, 1, 96) + track(kNoteOnLast + Bytes { 0x81, 0x80, 0x80, 0x80, 0x00 } + kEndOfTrack),
        "track 1 has a delta time longer than 4 bytes at byte 26" },
    { "event_cut_short", header(1, 2, 96) + kGoodTrack + track(kNoteOnLast + Bytes { 0x10, 0x80, 0x3C }),
        "track 2 ends inside an event at byte 42" },
    { "cut_inside_a_delta_time", header(0, 1, 96) + track(kNoteOnLast + Bytes { 0x81 }),
        "track 1 ends inside an event at byte 26" },
    { "meta_event_longer_than_its_track",
        header(0, 1, 96) + track(kNoteOnLast + Bytes { 0x00, 0xFF, 0x01, 0x10, 'a' }),
        "track 1 ends inside an event at byte 26" },
    { "sysex_longer_than_its_track",
        header(0, 1, 96) + track(kNoteOnLast + Bytes { 0x00, 0xF0, 0x05, 0x7E, 0xF7 }),
        "track 1 ends inside an event at byte 26" },
    { "missing_end_of_track", header(1, 2, 96) + kGoodTrack + track(kNoteOnLast),
        "track 2 has no end-of-track event (its chunk ends at byte 42)" },
    { "empty_track", header(0, 1, 96) + track({}), "track 1 has no end-of-track event" },
    { "track_length_past_end", header(0, 1, 96) + text("MTrk") + bigEndian(100, 4) + kNoteOnLast + kEndNow,
        "track 1 claims 100 bytes, past the end of the file (8 bytes are left)" },
    { "unknown_chunk_length_past_end", header(0, 1, 96) + text("XFIH") + bigEndian(0xFFFFFFFF, 4),
        "a chunk at byte 14 claims 4294967295 bytes" },
    { "no_notes", header(0, 1, 96) + track(Bytes { 0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x00 } + kEndNow),
        "holds no notes" },
    { "data_byte_without_a_status", header(0, 1, 96) + track(Bytes { 0x00, 0x3C, 0x64 } + kEndNow),
        "track 1 has a data byte (0x3C) where an event should start at byte 23" },
    { "status_inside_a_channel_message", header(0, 1, 96) + track(Bytes { 0x00, 0x90, 0x3C, 0x90 } + kEndNow),
        "track 1 has a status byte (0x90) inside a channel message at byte 25" },
    { "system_realtime_byte_in_a_track",
        header(0, 1, 96) + track(kNoteOnLast + Bytes { 0x00, 0xF8 } + kEndNow), "(0xF8) at byte 26" },
    { "tempo_of_zero", header(0, 1, 96) + track(Bytes { 0x00 } + tempo(0) + kNoteOnLast + kEndNow),
        "track 1 sets a tempo of 0" },
};

INSTANTIATE_TEST_SUITE_P(MidiFile, BadFiles, testing::ValuesIn(kBadFiles), byRowName);

// A file of exactly kLargestMidiFile bytes is read, and one byte more is refused. The padding is
// zero bytes after the track.
TEST(MidiFile, refusesBytesPast64MiB)
{
    const Bytes file = header(0, 1, 96) + kGoodTrack;
    EXPECT_NO_THROW(parseMidiFile(file + Bytes(kLargestMidiFile - file.size())));
    EXPECT_THROW(parseMidiFile(file + Bytes(kLargestMidiFile + 1 - file.size())), MidiFileError);
}

// Each event two bytes under running status: a delta time and a program.
TEST(MidiFile, refusesMoreThan4MillionEvents)
{
    // The note makes the file a song. The program change sets the running status that every later
    // two-byte pair reuses, so 4 million pairs plus these two events pass the limit.
    Bytes body = kNoteOnLast + Bytes { 0x00, 0xC0, 0x00 };
    for (int i = 0; i < 4'000'000; ++i)
        body.insert(body.end(), { 0x00, 0x05 });
    try {
        parseMidiFile(header(0, 1, 96) + track(body + kEndNow));
        FAIL() << "the file was read";
    } catch (const MidiFileError& error) {
        // The whole message is compared here, not a piece of it.
        EXPECT_STREQ(error.what(), "it holds more than 4 million events, more than vocoder plays");
    }
}

// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MidiFile, readsARealFile)
{
    const testsupport::TemporaryFolder folder;
    writeFile(folder.file("song.mid"), header(0, 1, 96) + kGoodTrack);
    // readMidiFile takes the path and reads the file from disk; the one note-on must come back.
    const MidiSong song = readMidiFile(folder.file("song.mid"));
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_EQ(song.events[0].bytes[0], 0x90);
}

TEST(MidiFile, saysWhyAFileCannotBeRead)
{
    const testsupport::TemporaryFolder folder;
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees a MidiFileError,
    // and a call that throws nothing fails it.
    EXPECT_THROW(
        {
            try {
                readMidiFile(folder.file("missing.mid"));
            } catch (const MidiFileError& error) {
                // The message carries the system's error text and no path.
                EXPECT_STREQ(error.what(), "cannot be read: No such file or directory");
                throw;
            }
        },
        MidiFileError);
    EXPECT_THROW(
        {
            try {
                // The folder's own path exists but is a directory.
                readMidiFile(folder.path().string());
            } catch (const MidiFileError& error) {
                EXPECT_STREQ(error.what(), "cannot be read: Is a directory");
                throw;
            }
        },
        MidiFileError);
}

// Refused by its size before a byte of it is read: a sparse file takes no room.
TEST(MidiFile, refusesAFileLargerThan64MiBUnread)
{
    const testsupport::TemporaryFolder folder;
    const std::string path = folder.file("huge.mid");
    writeFile(path, header(0, 1, 96) + kGoodTrack);
    // truncate extends the file one byte past the limit without writing data, so the file is
    // sparse.
    ASSERT_EQ(truncate(path.c_str(), off_t(kLargestMidiFile) + 1), 0);
    EXPECT_THROW(
        {
            try {
                readMidiFile(path);
            } catch (const MidiFileError& error) {
                EXPECT_STREQ(error.what(), "the file is larger than 64 MiB");
                throw;
            }
        },
        MidiFileError);
}

} // namespace
