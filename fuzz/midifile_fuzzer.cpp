// Any bytes as a Standard MIDI File. Reading must not crash or hang, must
// throw nothing but MidiFileError with a message, and a song it returns must
// be one the synth can play: channel messages of the right length with data
// bytes under 0x80, at finite times from zero on in time order, no later than
// the song's end, and at least one note.
#include "vocoder/midifile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vocoder::cli;

[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "midifile: %s %s\n", what, detail.c_str());
    std::abort();
}

void checkEvent(const MidiEvent& event)
{
    const std::uint8_t status = event.bytes[0];
    if (status < 0x80 || status >= 0xF0)
        fail("an event that is not a channel message");
    const std::uint8_t kind = status & 0xF0;
    if (event.size != (kind == 0xC0 || kind == 0xD0 ? 2 : 3))
        fail("a channel message of the wrong length");
    for (int i = 1; i < event.size; ++i)
        if (event.bytes[i] >= 0x80)
            fail("a data byte of 0x80 or more");
    if (!std::isfinite(event.seconds) || event.seconds < 0.0)
        fail("an event at a time that is not a time:", std::to_string(event.seconds));
}

void checkSong(const MidiSong& song, std::size_t fileSize)
{
    // Each event takes at least two bytes of the file: its delta time and a
    // data byte under running status.
    if (song.events.empty() || song.events.size() > fileSize / 2)
        fail("more events than the file has room for");
    bool anyNote = false;
    double previous = 0.0;
    for (const MidiEvent& event : song.events) {
        checkEvent(event);
        if (event.seconds < previous)
            fail("events out of time order");
        previous = event.seconds;
        anyNote = anyNote || ((event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] > 0);
    }
    if (!anyNote)
        fail("a song without a note");
    if (!std::isfinite(song.seconds) || song.seconds < previous)
        fail("a song that ends before its last event");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const MidiSong song = parseMidiFile({ data, size });
        if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
            fail("read a file that does not start with a header");
        checkSong(song, size);
    } catch (const MidiFileError& error) {
        if (std::strlen(error.what()) < 10)
            fail("a message that says nothing:", error.what());
    }
    return 0;
}
