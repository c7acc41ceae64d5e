#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sndfile.h>
#include <string>
#include <vector>

namespace vocoder::cli {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// libsndfile moves 8 KiB per system call. Going through a stdio stream with a
// 64 KiB buffer makes the calls eight times fewer, which on a virtual machine,
// where each call is dear, saves a good part of a whole run; a larger buffer
// would cost more in fresh pages than it saves in calls. The stream also keeps
// the system's reason for the first failed write, which libsndfile does not
// pass on.
struct BufferedStream {
    struct Closer {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };

    BufferedStream() = default;
    BufferedStream(std::unique_ptr<char[]> buffer, std::FILE* stream);
    BufferedStream(BufferedStream&&) = default;
    // The stream it replaces is closed before that stream's buffer is freed.
    BufferedStream& operator=(BufferedStream&& other) noexcept;

    // Declared before the stream, so that it outlives it.
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<std::FILE, Closer> stream;
    int failure = 0; // errno of the first failed write or seek
};

// "MODULATOR 'voice.wav'": how messages name a file, by its argument and path.
std::string nameOf(const std::string& role, const std::string& path);

// What the decoders under libsndfile (mpg123, ...) write to standard error by
// themselves while they work for one file: one line each, without repeats.
class DecoderMessages {
public:
    DecoderMessages();
    ~DecoderMessages();
    DecoderMessages(const DecoderMessages&) = delete;
    DecoderMessages& operator=(const DecoderMessages&) = delete;

    void startCatching();
    void stopCatching();
    const std::vector<std::string>& lines();

private:
    void keepWhatArrived();

    int pipe_[2] { -1, -1 };
    int standardError_ = -1;
    bool catching_ = false;
    int callsUnread_ = 0;
    std::vector<std::string> lines_;
};

// Catches the decoders' messages for as long as it lives. Standard error is
// the whole program's: only one thread at a time may catch or write to it.
class CaughtMessages {
public:
    explicit CaughtMessages(DecoderMessages& messages)
        : messages_(messages)
    {
        messages_.startCatching();
    }
    ~CaughtMessages() { messages_.stopCatching(); }
    CaughtMessages(const CaughtMessages&) = delete;
    CaughtMessages& operator=(const CaughtMessages&) = delete;

private:
    DecoderMessages& messages_;
};

// A sound file open for reading, in any format libsndfile reads.
class InputSound {
public:
    // "-" is standard input. A pipe, a terminal or standard input is read
    // whole into memory first, so that every format can be read from it and a
    // carrier can loop. Throws ProcessingError saying why it cannot be used.
    InputSound(std::string role, std::string path);

    const std::string& role() const { return role_; }
    const std::string& path() const { return path_; }
    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    sf_count_t frames() const { return info_.frames; }

    // Reads up to `frames` interleaved frames; fewer only at the end. Samples
    // that are not numbers, or that are absurdly large, are read as silence.
    std::size_t read(float* interleaved, std::size_t frames);
    void rewind();
    // False when the file cannot go there; it is then where it was.
    bool seek(sf_count_t frame);

    // Samples read as silence in one pass through the file from its start (a
    // looped carrier would count them again).
    std::int64_t unusableSamples() const { return unusableSamples_; }

    // What the decoders under libsndfile (mpg123, ...) wrote to standard
    // error while reading, one line each, without repeats.
    const std::vector<std::string>& decoderMessages() { return decoderMessages_.lines(); }

private:
    std::string role_;
    std::string path_;
    SF_INFO info_ {};
    BufferedStream stream_;
    SndfilePtr file_;
    std::int64_t unusableSamples_ = 0;
    DecoderMessages decoderMessages_;
    std::vector<short> pcm_; // read here first when the file holds 16-bit PCM
    bool counting_ = true;
    bool passCounted_ = false;
};

// A stream of its own onto an open file, for an OutputSound to write through;
// throws ProcessingError naming OUTPUT.
std::FILE* outputStreamOnto(int descriptor, const std::string& path);

// A sound file written through a stream, which it owns and closes. Refuses
// to write more than the format's header can count (see lengthFit).
class OutputSound {
public:
    OutputSound(std::FILE* stream, int format, int channels, int sampleRate, std::string path);

    // Samples within full scale.
    void write(const float* interleaved, std::size_t frames);
    // Finishes the file (headers, last pages); throws ProcessingError.
    void close();

private:
    [[noreturn]] void fail(const char* what, int status = SF_ERR_NO_ERROR) const;

    std::string path_;
    int format_;
    int channels_;
    BufferedStream stream_;
    SndfilePtr file_;
    std::int64_t framesWritten_ = 0;
    std::vector<short> pcm_; // written from here when the format is 16-bit PCM
};

} // namespace vocoder::cli
