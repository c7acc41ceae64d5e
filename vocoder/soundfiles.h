#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <sndfile.h>
#include <string>

namespace vocoder::cli {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// libsndfile moves 8 KiB per system call. Going through a stdio stream with a
// large buffer makes the calls a hundred times fewer, which on a virtual
// machine, where each call is dear, saves a sixth of a whole run.
struct BufferedStream {
    struct Closer {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<std::FILE, Closer> stream;
};

// "MODULATOR 'voice.wav'": how messages name a file, by its argument and path.
std::string nameOf(const std::string& role, const std::string& path);

// A sound file open for reading, in any format libsndfile reads.
class InputSound {
public:
    // Throws ProcessingError saying why the file cannot be used.
    InputSound(std::string role, std::string path);

    const std::string& role() const { return role_; }
    const std::string& path() const { return path_; }
    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    sf_count_t frames() const { return info_.frames; }

    // Reads up to `frames` interleaved frames; fewer only at the end.
    std::size_t read(float* interleaved, std::size_t frames);
    void rewind();

private:
    std::string role_;
    std::string path_;
    SF_INFO info_ {};
    BufferedStream stream_;
    SndfilePtr file_;
};

// The libsndfile major format named by the output file's extension; throws
// UsageError for an extension no writable format uses.
int majorFormatFor(const std::string& outputPath);

// A sound file written through an open descriptor: 16-bit PCM where the
// format holds it (WAV, AIFF, FLAC, ...), otherwise the format's usual coding
// (Vorbis for Ogg).
class OutputSound {
public:
    OutputSound(int descriptor, int majorFormat, int channels, int sampleRate, std::string path);

    void write(const float* interleaved, std::size_t frames);
    // Finishes the file (headers, last pages); throws ProcessingError.
    void close();

private:
    [[noreturn]] void fail(const char* what) const;

    std::string path_;
    BufferedStream stream_;
    SndfilePtr file_;
};

} // namespace vocoder::cli
