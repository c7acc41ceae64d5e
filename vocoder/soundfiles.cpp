#include "soundfiles.h"

#include "errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vocoder::cli {

namespace {

std::string lowercase(std::string text)
{
    std::transform(
        text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string extensionOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return lowercase(path.substr(dot + 1));
}

// Extensions people type that libsndfile lists under another name.
std::string canonicalExtension(const std::string& extension)
{
    if (extension == "aif")
        return "aiff";
    if (extension == "ogg")
        return "oga";
    if (extension == "mp3")
        return "m1a";
    return extension;
}

// Why a path that libsndfile would not open is unusable, in the user's terms.
std::string openProblem(const std::string& path)
{
    struct stat status { };
    if (stat(path.c_str(), &status) != 0 || access(path.c_str(), R_OK) != 0)
        return std::string("cannot be read: ") + std::strerror(errno) + "; check the file name";
    if (S_ISDIR(status.st_mode))
        return "is a folder, not a sound file; give a sound file";
    return std::string("is not a sound file that can be read (libsndfile: ") + sf_strerror(nullptr)
        + "); give a WAV, AIFF, FLAC or Ogg Vorbis file";
}

constexpr std::size_t kStreamBufferBytes = 256 * 1024;

BufferedStream buffered(std::FILE* stream)
{
    BufferedStream buffered { std::make_unique_for_overwrite<char[]>(kStreamBufferBytes), { stream, {} } };
    std::setvbuf(stream, buffered.buffer.get(), _IOFBF, kStreamBufferBytes);
    return buffered;
}

std::FILE* asStream(void* user)
{
    return static_cast<std::FILE*>(user);
}

sf_count_t streamLength(void* user)
{
    std::FILE* stream = asStream(user);
    const off_t here = ftello(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(stream);
    return fseeko(stream, here, SEEK_SET) == 0 ? end : -1;
}

sf_count_t streamSeek(sf_count_t offset, int whence, void* user)
{
    return fseeko(asStream(user), offset, whence) == 0 ? ftello(asStream(user)) : -1;
}

sf_count_t streamRead(void* into, sf_count_t bytes, void* user)
{
    return sf_count_t(std::fread(into, 1, std::size_t(bytes), asStream(user)));
}

sf_count_t streamWrite(const void* from, sf_count_t bytes, void* user)
{
    return sf_count_t(std::fwrite(from, 1, std::size_t(bytes), asStream(user)));
}

sf_count_t streamTell(void* user)
{
    return ftello(asStream(user));
}

SF_VIRTUAL_IO streamIo { streamLength, streamSeek, streamRead, streamWrite, streamTell };

SNDFILE* openThrough(BufferedStream& stream, int mode, SF_INFO& info)
{
    return sf_open_virtual(&streamIo, mode, &info, stream.stream.get());
}

} // namespace

std::string nameOf(const std::string& role, const std::string& path)
{
    return role + " '" + path + "'";
}

InputSound::InputSound(std::string role, std::string path)
    : role_(std::move(role))
    , path_(std::move(path))
{
    if (std::FILE* stream = std::fopen(path_.c_str(), "rb")) {
        stream_ = buffered(stream);
        file_.reset(openThrough(stream_, SFM_READ, info_));
    }
    if (!file_)
        throw ProcessingError(nameOf(role_, path_) + " " + openProblem(path_));
}

std::size_t InputSound::read(float* interleaved, std::size_t frames)
{
    const sf_count_t got = sf_readf_float(file_.get(), interleaved, static_cast<sf_count_t>(frames));
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw ProcessingError(nameOf(role_, path_) + " could not be read to the end (libsndfile: "
            + sf_strerror(file_.get()) + "); check that the file is whole");
    return static_cast<std::size_t>(got);
}

void InputSound::rewind()
{
    if (sf_seek(file_.get(), 0, SEEK_SET) != 0)
        throw ProcessingError(nameOf(role_, path_) + " cannot be played again from its start (libsndfile: "
            + sf_strerror(file_.get()) + "); convert it to WAV or FLAC");
}

int majorFormatFor(const std::string& outputPath)
{
    const std::string wanted = canonicalExtension(extensionOf(outputPath));
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count && !wanted.empty(); ++i) {
        SF_FORMAT_INFO format {};
        format.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
        if (format.extension && wanted == format.extension)
            return format.format;
    }
    throw UsageError(nameOf("OUTPUT", outputPath)
        + " does not end in a sound file extension; end it in .wav, .aiff, .flac or .ogg");
}

OutputSound::OutputSound(int descriptor, int majorFormat, int channels, int sampleRate, std::string path)
    : path_(std::move(path))
{
    // In order of preference; the first one the format accepts is used.
    constexpr std::array kCodings { SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III,
        SF_FORMAT_FLOAT };
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = sampleRate;
    for (int coding : kCodings) {
        info.format = majorFormat | coding;
        if (sf_format_check(&info))
            break;
    }
    if (!sf_format_check(&info))
        throw ProcessingError(nameOf("OUTPUT", path_) + " cannot hold " + std::to_string(channels)
            + " channels at " + std::to_string(sampleRate) + " Hz in that format; choose .wav or .flac");
    const int ownDescriptor = dup(descriptor);
    std::FILE* stream = ownDescriptor < 0 ? nullptr : fdopen(ownDescriptor, "w+b");
    if (!stream) {
        if (ownDescriptor >= 0)
            ::close(ownDescriptor);
        throw ProcessingError(
            nameOf("OUTPUT", path_) + " could not be started (" + std::strerror(errno) + ")");
    }
    stream_ = buffered(stream);
    file_.reset(openThrough(stream_, SFM_WRITE, info));
    if (!file_)
        fail("could not be started");
}

void OutputSound::write(const float* interleaved, std::size_t frames)
{
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_float(file_.get(), interleaved, count) != count)
        fail("could not be written");
}

void OutputSound::close()
{
    const int status = sf_close(file_.release());
    if (status != SF_ERR_NO_ERROR)
        throw ProcessingError(nameOf("OUTPUT", path_)
            + " could not be finished (libsndfile: " + sf_error_number(status) + "); check the free space");
    if (std::fclose(stream_.stream.release()) != 0)
        throw ProcessingError(nameOf("OUTPUT", path_) + " could not be finished (" + std::strerror(errno)
            + "); check the free space");
}

void OutputSound::fail(const char* what) const
{
    throw ProcessingError(nameOf("OUTPUT", path_) + " " + what + " (libsndfile: " + sf_strerror(file_.get())
        + "); check the free space and that the folder is writable");
}

} // namespace vocoder::cli
