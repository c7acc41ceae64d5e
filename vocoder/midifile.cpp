#include "vocoder/midifile.h"

#include "vocoder/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocoder::cli {

namespace {

// Files come from anywhere, so every read below is checked against the bytes
// that are really there, and nothing grows without a bound: a file holds at
// most this many channel messages and tempo changes together (a long
// orchestral piece has a few hundred thousand).
constexpr std::size_t kMostEvents = 4'000'000;
// A delta time or length longer than this many bytes is not a MIDI number.
constexpr int kLongestNumber = 4;
constexpr std::uint32_t kDefaultMicrosecondsPerQuarter = 500'000; // 120 bpm

std::string at(std::size_t offset)
{
    return " at byte " + std::to_string(offset);
}

std::string hexByte(std::uint8_t byte)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t offset, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[offset + i];
    return value;
}

// How the file counts time: ticks per quarter note (the tempo decides how long
// a quarter note is) or SMPTE frames and ticks per frame (fixed seconds).
struct Division {
    std::uint32_t ticksPerQuarter = 0; // 0 for SMPTE
    double secondsPerTick = 0.0; // for SMPTE only
};

Division readDivision(std::uint16_t field)
{
    if ((field & 0x8000) == 0) {
        if (field == 0)
            throw MidiFileError("its header gives 0 ticks per quarter note, so no event has a time");
        return { field, 0.0 };
    }
    const int framesPerSecond = -static_cast<std::int8_t>(field >> 8);
    const int ticksPerFrame = field & 0xFF;
    double frameRate = 0.0;
    switch (framesPerSecond) {
    case 24:
    case 25:
    case 30:
        frameRate = framesPerSecond;
        break;
    case 29: // drop-frame timecode, which runs at 30 frames per 1.001 s
        frameRate = 30000.0 / 1001.0;
        break;
    default:
        throw MidiFileError("its header gives an SMPTE rate of " + std::to_string(framesPerSecond)
            + " frames per second, where only 24, 25, 29.97 and 30 exist");
    }
    if (ticksPerFrame == 0)
        throw MidiFileError("its header gives 0 ticks per SMPTE frame, so no event has a time");
    return { 0, 1.0 / (frameRate * ticksPerFrame) };
}

struct TickedEvent {
    std::uint64_t tick = 0;
    MidiEvent event; // its seconds are filled in once every tempo is known
};

struct TempoChange {
    std::uint64_t tick = 0;
    std::uint32_t microsecondsPerQuarter = 0;
};

// What all the tracks hold, still in ticks.
struct TrackContents {
    std::vector<TickedEvent> events; // track after track, each in its own order
    std::vector<TempoChange> tempos; // likewise
    std::uint64_t lastEndTick = 0;
};

// One MTrk chunk's events, read from its first byte to its end-of-track.
// Offsets are the file's, so that messages point at the byte in the file.
class TrackReader {
public:
    TrackReader(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end, int number,
        TrackContents& contents)
        : file_(file)
        , position_(begin)
        , end_(end)
        , number_(number)
        , contents_(contents)
        , eventStart_(begin)
    { }

    void read()
    {
        while (position_ < end_) {
            eventStart_ = position_;
            tick_ += readNumber("delta time");
            if (readEvent()) {
                contents_.lastEndTick = std::max(contents_.lastEndTick, tick_);
                return;
            }
        }
        throw MidiFileError(track() + " has no end-of-track event (its chunk ends" + at(end_) + ")");
    }

private:
    std::string track() const { return "track " + std::to_string(number_); }

    [[noreturn]] void cutShort() const
    {
        throw MidiFileError(track() + " ends inside an event" + at(eventStart_));
    }

    std::uint8_t nextByte()
    {
        if (position_ >= end_)
            cutShort();
        return file_[position_++];
    }

    // A variable-length number: seven bits a byte, the high bit set on all
    // but the last byte.
    std::uint32_t readNumber(const char* what)
    {
        const std::size_t start = position_;
        std::uint32_t value = 0;
        for (int i = 0; i < kLongestNumber; ++i) {
            const std::uint8_t byte = nextByte();
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                return value;
        }
        throw MidiFileError(track() + " has a " + what + " longer than 4 bytes" + at(start));
    }

    // Reads one event after its delta time; true at the end of the track.
    bool readEvent()
    {
        if (position_ >= end_)
            cutShort();
        std::uint8_t status = file_[position_];
        if (status < 0x80) {
            // Running status: the status byte is left out while it repeats.
            if (runningStatus_ == 0)
                throw MidiFileError(track() + " has a data byte (" + hexByte(status)
                    + ") where an event should start" + at(position_));
            status = runningStatus_;
        } else {
            ++position_;
        }
        if (status < 0xF0) {
            readChannelMessage(status);
            runningStatus_ = status;
            return false;
        }
        // Sysex and meta events cancel running status by the standard, but
        // some sequencers carry it past them; a data byte after one can only
        // mean that, so the last channel status stays in effect.
        if (status == 0xF0 || status == 0xF7) {
            skip(readNumber("system exclusive length"));
            return false;
        }
        if (status == 0xFF)
            return readMetaEvent();
        throw MidiFileError(track() + " has an event of a kind that has no place in a file ("
            + hexByte(status) + ")" + at(eventStart_));
    }

    void readChannelMessage(std::uint8_t status)
    {
        const int kind = status & 0xF0;
        const std::uint8_t size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
        MidiEvent event;
        event.bytes[0] = status;
        event.size = size;
        for (int i = 1; i < size; ++i) {
            const std::size_t offset = position_;
            event.bytes[i] = nextByte();
            if (event.bytes[i] >= 0x80)
                throw MidiFileError(track() + " has a status byte (" + hexByte(event.bytes[i])
                    + ") inside a channel message" + at(offset));
        }
        countOneMore();
        contents_.events.push_back({ tick_, event });
    }

    bool readMetaEvent()
    {
        const std::uint8_t type = nextByte();
        const std::uint32_t length = readNumber("meta event length");
        const std::size_t dataStart = position_;
        skip(length);
        if (type == 0x2F)
            return true;
        if (type == 0x51 && length == 3) {
            const std::uint32_t microseconds = bigEndian(file_, dataStart, 3);
            if (microseconds == 0)
                throw MidiFileError(
                    track() + " sets a tempo of 0 microseconds per quarter note" + at(eventStart_));
            countOneMore();
            contents_.tempos.push_back({ tick_, microseconds });
        }
        return false;
    }

    void skip(std::uint32_t length)
    {
        if (length > end_ - position_)
            cutShort();
        position_ += length;
    }

    void countOneMore()
    {
        if (contents_.events.size() + contents_.tempos.size() >= kMostEvents)
            throw MidiFileError("it holds more than " + std::to_string(kMostEvents / 1'000'000)
                + " million events, more than vocoder plays");
    }

    std::span<const std::uint8_t> file_;
    std::size_t position_;
    std::size_t end_;
    int number_;
    TrackContents& contents_;
    std::size_t eventStart_;
    std::uint64_t tick_ = 0;
    std::uint8_t runningStatus_ = 0;
};

struct Header {
    int trackCount = 0;
    Division division;
    std::size_t end = 0; // the offset of the first chunk after it
};

Header readHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0)
        throw MidiFileError("not a Standard MIDI File (it does not start with MThd)");
    if (bytes.size() < 14)
        throw MidiFileError("its header is cut short (the file is " + std::to_string(bytes.size())
            + " bytes long, a header 14)");
    const std::uint32_t length = bigEndian(bytes, 4, 4);
    if (length < 6)
        throw MidiFileError("its header is " + std::to_string(length) + " bytes long, where 6 are needed");
    if (length > bytes.size() - 8)
        throw MidiFileError(
            "its header's length (" + std::to_string(length) + " bytes) is past the end of the file");
    const std::uint32_t format = bigEndian(bytes, 8, 2);
    if (format == 2)
        throw MidiFileError("a type 2 MIDI file (independent songs per track), which vocoder does not play;"
                            " save it as type 0 or 1");
    if (format > 2)
        throw MidiFileError(
            "a MIDI file of an unknown type (" + std::to_string(format) + "), where 0 and 1 are played");
    Header header;
    header.trackCount = int(bigEndian(bytes, 10, 2));
    if (header.trackCount == 0)
        throw MidiFileError("its header says it holds no tracks");
    header.division = readDivision(std::uint16_t(bigEndian(bytes, 12, 2)));
    header.end = 8 + std::size_t(length);
    return header;
}

// Reads the chunks after the header: the tracks the header promises, and
// chunks of other kinds skipped. Whatever follows the last track is ignored,
// as some programs pad files.
TrackContents readTracks(std::span<const std::uint8_t> bytes, const Header& header)
{
    TrackContents contents;
    std::size_t position = header.end;
    int tracksRead = 0;
    while (tracksRead < header.trackCount) {
        if (bytes.size() - position < 8)
            throw MidiFileError("its header promises " + std::to_string(header.trackCount)
                + " tracks, but the file ends after " + std::to_string(tracksRead));
        const bool isTrack = std::memcmp(bytes.data() + position, "MTrk", 4) == 0;
        const std::uint32_t length = bigEndian(bytes, position + 4, 4);
        const std::size_t begin = position + 8;
        if (length > bytes.size() - begin) {
            const std::string what
                = isTrack ? "track " + std::to_string(tracksRead + 1) : "a chunk" + at(position);
            throw MidiFileError(what + " claims " + std::to_string(length)
                + " bytes, past the end of the file (" + std::to_string(bytes.size() - begin)
                + " bytes are left)");
        }
        if (isTrack)
            TrackReader(bytes, begin, begin + length, ++tracksRead, contents).read();
        position = begin + length;
    }
    return contents;
}

// Seconds at ticks, with the tempo changes of every track taken together.
class TempoMap {
public:
    TempoMap(const Division& division, std::vector<TempoChange> changes)
        : division_(division)
    {
        // At the same tick the change read last wins: later tracks, later
        // in the file.
        std::stable_sort(changes.begin(), changes.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        if (division.ticksPerQuarter == 0)
            return; // SMPTE time does not depend on the tempo
        segments_.push_back({ 0, 0.0, secondsPerTick(kDefaultMicrosecondsPerQuarter) });
        for (const TempoChange& change : changes) {
            const double startSeconds = seconds(change.tick);
            if (segments_.back().startTick == change.tick)
                segments_.pop_back();
            segments_.push_back({ change.tick, startSeconds, secondsPerTick(change.microsecondsPerQuarter) });
        }
    }

    double seconds(std::uint64_t tick) const
    {
        if (division_.ticksPerQuarter == 0)
            return double(tick) * division_.secondsPerTick;
        const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
            [](std::uint64_t t, const Segment& segment) { return t < segment.startTick; });
        const Segment& segment = *(after - 1);
        return segment.startSeconds + double(tick - segment.startTick) * segment.secondsPerTick;
    }

private:
    struct Segment {
        std::uint64_t startTick;
        double startSeconds;
        double secondsPerTick;
    };

    double secondsPerTick(std::uint32_t microsecondsPerQuarter) const
    {
        return microsecondsPerQuarter / (1e6 * division_.ticksPerQuarter);
    }

    Division division_;
    std::vector<Segment> segments_; // by start tick, the first at tick 0
};

bool isNoteOn(const MidiEvent& event)
{
    return (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] > 0;
}

} // namespace

MidiSong parseMidiFile(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > kLargestMidiFile)
        throw MidiFileError("the file is larger than " + std::to_string(kLargestMidiFile >> 20) + " MiB");
    const Header header = readHeader(bytes);
    TrackContents contents = readTracks(bytes, header);

    // Each track is in time order already; a stable sort by tick merges them
    // keeping, at the same tick, track order and then file order.
    std::stable_sort(contents.events.begin(), contents.events.end(),
        [](const TickedEvent& a, const TickedEvent& b) { return a.tick < b.tick; });
    const TempoMap tempoMap(header.division, std::move(contents.tempos));
    MidiSong song;
    song.events.reserve(contents.events.size());
    for (TickedEvent& ticked : contents.events) {
        ticked.event.seconds = tempoMap.seconds(ticked.tick);
        song.events.push_back(ticked.event);
    }
    song.seconds = tempoMap.seconds(contents.lastEndTick);
    if (std::none_of(song.events.begin(), song.events.end(), isNoteOn))
        throw MidiFileError("it holds no notes, so the synth would play silence");
    return song;
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor)
        : descriptor_(descriptor)
    { }
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

[[noreturn]] void cannotRead(int error)
{
    throw MidiFileError("cannot be read: " + systemErrorText(error));
}

} // namespace

MidiSong readMidiFile(const std::string& path)
{
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        cannotRead(errno);
    struct stat status { };
    if (fstat(file.get(), &status) != 0)
        cannotRead(errno);
    const auto tooLarge = [] {
        return MidiFileError("the file is larger than " + std::to_string(kLargestMidiFile >> 20) + " MiB");
    };
    if (S_ISREG(status.st_mode) && std::uint64_t(status.st_size) > kLargestMidiFile)
        throw tooLarge();

    // Read to the end rather than trusting the size: a pipe has none, and a
    // file can grow while it is read.
    std::vector<std::uint8_t> bytes(S_ISREG(status.st_mode) ? std::size_t(status.st_size) + 1 : 65536);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > kLargestMidiFile)
                throw tooLarge();
            bytes.resize(std::min(bytes.size() * 2, kLargestMidiFile + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            cannotRead(errno);
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    bytes.resize(filled);
    return parseMidiFile(bytes);
}

} // namespace vocoder::cli
