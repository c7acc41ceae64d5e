#include "vocoder/soundfiles.h"

#include "engine/vocoderengine.h"
#include "vocoder/errors.h"
#include "vocoder/outputformats.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vocoder::cli {

namespace {

// Why a file that libsndfile would not open is unusable, in the user's terms.
std::string openProblem(const std::string& path)
{
    if (access(path.c_str(), R_OK) != 0)
        return std::string("cannot be read: ") + systemErrorText(errno) + "; check the file name";
    return std::string("is not a sound file that can be read (libsndfile: ") + sf_strerror(nullptr)
        + "); give a WAV, AIFF, FLAC or Ogg Vorbis file";
}

constexpr std::size_t kStreamBufferBytes = 64 * 1024;

BufferedStream buffered(std::FILE* stream)
{
    BufferedStream buffered(std::make_unique_for_overwrite<char[]>(kStreamBufferBytes), stream);
    std::setvbuf(stream, buffered.buffer.get(), _IOFBF, kStreamBufferBytes);
    return buffered;
}

std::int64_t silenceUnusable(std::span<float> samples)
{
    // One comparison, false for NaN too, so that the loop runs as vector code.
    std::int64_t unusable = 0;
    float* const data = samples.data();
#pragma omp simd reduction(+ : unusable)
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool usable = std::abs(data[i]) <= kLoudestInput;
        unusable += usable ? 0 : 1;
        data[i] = usable ? data[i] : 0.0f;
    }
    return unusable;
}

// 16-bit PCM is by far the most common coding. libsndfile converts it to and
// from floats one sample at a time; these loops give the very same values
// (the same scale factors, rounding to nearest with ties to even as lrintf
// does) as vector code, and libsndfile then moves the 16-bit samples as they
// are.
bool is16BitPcm(int format)
{
    return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

void toFloats(const short* from, std::size_t count, float* to)
{
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        to[i] = float(from[i]) * (1.0f / 32768.0f);
}

// Expects samples within full scale.
void toShorts(const float* from, std::size_t count, short* to)
{
    // Adding 1.5 * 2^23 leaves no bits below the point: the sum is rounded to
    // a whole number in the processor's rounding mode, as lrintf rounds.
    constexpr float kRounding = 12582912.0f;
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i) {
        const float rounded = (from[i] * 32767.0f + kRounding) - kRounding;
        to[i] = static_cast<short>(static_cast<int>(rounded));
    }
}

// Beyond this a stream is more likely endless (/dev/zero) than sound.
constexpr std::size_t kLargestStream = std::size_t(1) << 30;

// The whole of a stream, in memory, as a stream that can seek.
BufferedStream wholeStream(int descriptor, const std::string& name)
{
    std::string bytes;
    std::array<char, 65536> block;
    ssize_t got = 0;
    while ((got = ::read(descriptor, block.data(), block.size())) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ProcessingError(
                name + " could not be read (" + systemErrorText(errno) + "); check the file name");
        bytes.append(block.data(), std::size_t(got));
        if (bytes.size() > kLargestStream)
            throw ProcessingError(name + " is a stream longer than 1 GiB; save it to a file and give that");
    }
    if (bytes.empty())
        throw ProcessingError(name + " is empty; give a sound file or a stream of sound");
    auto buffer = std::make_unique_for_overwrite<char[]>(bytes.size());
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    std::FILE* const stream = fmemopen(buffer.get(), bytes.size(), "rb");
    return BufferedStream(std::move(buffer), stream);
}

// A file that is neither a folder nor a regular file (a pipe, a terminal) is
// read as a stream; so is one that cannot be looked at, whose reading then
// says what is wrong.
enum class FileKind { Regular, Folder, Stream };

FileKind kindOf(int descriptor)
{
    struct stat status { };
    if (fstat(descriptor, &status) != 0)
        return FileKind::Stream;
    return S_ISREG(status.st_mode) ? FileKind::Regular
        : S_ISDIR(status.st_mode)  ? FileKind::Folder
                                   : FileKind::Stream;
}

BufferedStream& asBuffered(void* user)
{
    return *static_cast<BufferedStream*>(user);
}

std::FILE* asStream(void* user)
{
    return asBuffered(user).stream.get();
}

void noteFailure(void* user)
{
    if (asBuffered(user).failure == 0)
        asBuffered(user).failure = errno != 0 ? errno : EIO;
}

// Any call may write out what is buffered, and that write may fail: glibc
// then goes on (a seek still seeks) and leaves only the stream's error mark,
// so the mark is looked at after every call, while errno still holds why.
template <typename Call> sf_count_t watched(void* user, Call call)
{
    errno = 0;
    const sf_count_t result = call(asStream(user));
    if (std::ferror(asStream(user)))
        noteFailure(user);
    return result;
}

sf_count_t streamLength(void* user)
{
    return watched(user, [](std::FILE* stream) -> sf_count_t {
        const off_t here = ftello(stream);
        if (here < 0 || fseeko(stream, 0, SEEK_END) != 0)
            return -1;
        const off_t end = ftello(stream);
        return fseeko(stream, here, SEEK_SET) == 0 ? end : -1;
    });
}

sf_count_t streamSeek(sf_count_t offset, int whence, void* user)
{
    return watched(user, [&](std::FILE* stream) -> sf_count_t {
        return fseeko(stream, offset, whence) == 0 ? ftello(stream) : -1;
    });
}

sf_count_t streamRead(void* into, sf_count_t bytes, void* user)
{
    return sf_count_t(std::fread(into, 1, std::size_t(bytes), asStream(user)));
}

sf_count_t streamWrite(const void* from, sf_count_t bytes, void* user)
{
    return watched(user,
        [&](std::FILE* stream) { return sf_count_t(std::fwrite(from, 1, std::size_t(bytes), stream)); });
}

sf_count_t streamTell(void* user)
{
    return watched(user, [](std::FILE* stream) -> sf_count_t { return ftello(stream); });
}

SF_VIRTUAL_IO streamIo { streamLength, streamSeek, streamRead, streamWrite, streamTell };

SNDFILE* openThrough(BufferedStream& stream, int mode, SF_INFO& info)
{
    return sf_open_virtual(&streamIo, mode, &info, &stream);
}

#if defined(__SANITIZE_ADDRESS__)
#define VOCODER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOCODER_SANITIZED 1
#endif
#endif

#ifdef VOCODER_SANITIZED
extern "C" void __sanitizer_set_report_fd(void* fd);

// A sanitizer's report of a fault inside a decoder must reach the real
// standard error, not the pipe that stands in for it during the call.
void keepSanitizerReportsOnStandardError()
{
    static const bool kept = [] {
        const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (original >= 0)
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(original)));
        return true;
    }();
    (void)kept;
}
#else
void keepSanitizerReportsOnStandardError()
{ }
#endif

} // namespace

BufferedStream::BufferedStream(std::unique_ptr<char[]> buffer, std::FILE* stream)
    : buffer(std::move(buffer))
    , stream(stream)
{ }

BufferedStream& BufferedStream::operator=(BufferedStream&& other) noexcept
{
    stream = std::move(other.stream);
    buffer = std::move(other.buffer);
    failure = other.failure;
    return *this;
}

std::string nameOf(const std::string& role, const std::string& path)
{
    return role + " " + quotedText(path);
}

// Decoders under libsndfile write their warnings straight to standard error,
// where they would show without the program's name and despite -q. Around
// each call into them, standard error goes into a pipe instead, and what
// arrived there is kept. The pipe lives as long as the file, so a call costs
// two system calls more, not nine; it is emptied every few calls and when the
// messages are asked for. A pipe that fills up refuses further text rather
// than blocking the decoder.
DecoderMessages::DecoderMessages()
{
    keepSanitizerReportsOnStandardError();
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    standardError_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

DecoderMessages::~DecoderMessages()
{
    for (const int descriptor : { pipe_[0], pipe_[1], standardError_ })
        if (descriptor >= 0)
            ::close(descriptor);
}

void DecoderMessages::startCatching()
{
    if (standardError_ < 0)
        return;
    std::fflush(stderr);
    catching_ = dup2(pipe_[1], STDERR_FILENO) >= 0;
}

void DecoderMessages::stopCatching()
{
    if (!catching_)
        return;
    std::fflush(stderr);
    dup2(standardError_, STDERR_FILENO);
    catching_ = false;
    constexpr int kCallsBetweenReads = 16;
    if (++callsUnread_ >= kCallsBetweenReads)
        keepWhatArrived();
}

const std::vector<std::string>& DecoderMessages::lines()
{
    keepWhatArrived();
    return lines_;
}

void DecoderMessages::keepWhatArrived()
{
    callsUnread_ = 0;
    if (pipe_[0] < 0)
        return;
    std::string text;
    std::array<char, 4096> block;
    ssize_t got = 0;
    while ((got = ::read(pipe_[0], block.data(), block.size())) > 0)
        text.append(block.data(), std::size_t(got));
    constexpr std::size_t kMostKept = 5;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && lines_.size() < kMostKept
            && std::find(lines_.begin(), lines_.end(), line) == lines_.end())
            lines_.push_back(line);
    }
}

InputSound::InputSound(std::string role, std::string path)
    : role_(std::move(role))
    , path_(std::move(path))
{
    const bool standardInput = path_ == "-";
    const std::string name = nameOf(role_, path_) + (standardInput ? " (standard input)" : "");
    bool isStream = standardInput;
    if (standardInput) {
        stream_ = wholeStream(STDIN_FILENO, name);
    } else if (std::FILE* stream = std::fopen(path_.c_str(), "rb")) {
        stream_ = buffered(stream);
        const FileKind kind = kindOf(fileno(stream));
        if (kind == FileKind::Folder)
            throw ProcessingError(name + " is a folder, not a sound file; give a sound file");
        isStream = kind == FileKind::Stream;
        if (isStream)
            stream_ = wholeStream(fileno(stream), name);
    }
    if (stream_.stream) {
        const CaughtMessages caught(decoderMessages_);
        file_.reset(openThrough(stream_, SFM_READ, info_));
    }
    if (!file_ && isStream)
        throw ProcessingError(name + " is not sound that libsndfile reads (" + sf_strerror(nullptr)
            + "); give a WAV, AIFF, FLAC or Ogg Vorbis stream");
    if (!file_)
        throw ProcessingError(name + " " + openProblem(path_));
}

std::size_t InputSound::read(float* interleaved, std::size_t frames)
{
    sf_count_t got = 0;
    {
        const CaughtMessages caught(decoderMessages_);
        if (is16BitPcm(info_.format)) {
            pcm_.resize(frames * info_.channels);
            got = sf_readf_short(file_.get(), pcm_.data(), static_cast<sf_count_t>(frames));
            toFloats(pcm_.data(), static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * info_.channels,
                interleaved);
        } else {
            got = sf_readf_float(file_.get(), interleaved, static_cast<sf_count_t>(frames));
        }
    }
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw ProcessingError(nameOf(role_, path_) + " could not be read to the end (libsndfile: "
            + sf_strerror(file_.get()) + "); check that the file is whole");
    const auto samples = std::span(interleaved, static_cast<std::size_t>(got) * info_.channels);
    const std::int64_t unusable = silenceUnusable(samples);
    if (counting_)
        unusableSamples_ += unusable;
    return static_cast<std::size_t>(got);
}

bool InputSound::seek(sf_count_t frame)
{
    counting_ = !passCounted_ && frame == 0;
    const CaughtMessages caught(decoderMessages_);
    return sf_seek(file_.get(), frame, SEEK_SET) == frame;
}

void InputSound::rewind()
{
    passCounted_ = passCounted_ || counting_;
    counting_ = !passCounted_;
    bool rewound = false;
    {
        const CaughtMessages caught(decoderMessages_);
        rewound = sf_seek(file_.get(), 0, SEEK_SET) == 0;
    }
    if (!rewound)
        throw ProcessingError(nameOf(role_, path_) + " cannot be played again from its start (libsndfile: "
            + sf_strerror(file_.get()) + "); convert it to WAV or FLAC");
}

std::FILE* outputStreamOnto(int descriptor, const std::string& path)
{
    const int ownDescriptor = dup(descriptor);
    std::FILE* stream = ownDescriptor < 0 ? nullptr : fdopen(ownDescriptor, "w+b");
    if (!stream) {
        const int error = errno;
        if (ownDescriptor >= 0)
            ::close(ownDescriptor);
        throw ProcessingError(
            nameOf("OUTPUT", path) + " could not be started (" + systemErrorText(error) + ")");
    }
    return stream;
}

OutputSound::OutputSound(std::FILE* stream, int format, int channels, int sampleRate, std::string path)
    : path_(std::move(path))
    , format_(format)
    , channels_(channels)
    , stream_(buffered(stream))
{
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    if (!sf_format_check(&info))
        throw ProcessingError(nameOf("OUTPUT", path_) + " cannot hold " + std::to_string(channels)
            + " channels at " + std::to_string(sampleRate) + " Hz in that format; choose .wav or .flac");
    file_.reset(openThrough(stream_, SFM_WRITE, info));
    if (!file_ && stream_.failure == 0)
        throw ProcessingError(nameOf("OUTPUT", path_) + " cannot be written in that format (libsndfile: "
            + sf_strerror(nullptr) + "); choose another, such as .wav or .flac");
    if (!file_)
        fail("could not be started");
}

void OutputSound::write(const float* interleaved, std::size_t frames)
{
    const auto count = static_cast<sf_count_t>(frames);
    framesWritten_ += count;
    if (lengthFit(format_, channels_, framesWritten_) != LengthFit::AsIs)
        throw ProcessingError(tooLongMessage(path_, format_, channels_, framesWritten_));
    sf_count_t written = 0;
    if (is16BitPcm(format_)) {
        pcm_.resize(frames * std::size_t(channels_));
        toShorts(interleaved, pcm_.size(), pcm_.data());
        written = sf_writef_short(file_.get(), pcm_.data(), count);
    } else {
        written = sf_writef_float(file_.get(), interleaved, count);
    }
    if (written != count || stream_.failure != 0)
        fail("could not be written");
}

// libsndfile writes the last blocks and the header only now; each of those
// writes, and the flush after them, may still find the disk full.
void OutputSound::close()
{
    const int status = sf_close(file_.release());
    errno = 0;
    if ((std::fflush(stream_.stream.get()) != 0 || std::ferror(stream_.stream.get())) && stream_.failure == 0)
        stream_.failure = errno != 0 ? errno : EIO;
    if (status != SF_ERR_NO_ERROR || stream_.failure != 0)
        fail("could not be finished", status);
    if (std::fclose(stream_.stream.release()) != 0) {
        stream_.failure = errno;
        fail("could not be finished");
    }
}

// The system's reason when there is one; libsndfile's own is often "No Error."
// after a write the system refused.
void OutputSound::fail(const char* what, int status) const
{
    const std::string reason = stream_.failure != 0 ? systemErrorText(stream_.failure)
        : status != SF_ERR_NO_ERROR                 ? "libsndfile: " + std::string(sf_error_number(status))
        : file_                                     ? "libsndfile: " + std::string(sf_strerror(file_.get()))
                                                    : "libsndfile: " + std::string(sf_strerror(nullptr));
    throw ProcessingError(nameOf("OUTPUT", path_) + " " + what + " (" + reason
        + "); check the free space, the file size limit and that the folder is writable");
}

} // namespace vocoder::cli
