// vocoder's file handling in-process: the pieces under the command line that
// open, write and put files in place.
#include "tests/support/folderfiles.h"
#include "tests/support/program.h"
#include "tests/support/tablerows.h"
#include "vocoder/errors.h"
#include "vocoder/outputformats.h"
#include "vocoder/outputresampler.h"
#include "vocoder/pendingoutput.h"
#include "vocoder/soundfiles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <sndfile.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vocoder::cli;
using namespace testsupport;

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

int openDescriptors()
{
    int open = 0;
    for (int descriptor = 0; descriptor < 1024; ++descriptor)
        open += fcntl(descriptor, F_GETFD) != -1 ? 1 : 0;
    return open;
}

// Only one more descriptor can be opened while it lives.
class OneDescriptorLeft {
public:
    OneDescriptorLeft()
    {
        getrlimit(RLIMIT_NOFILE, &original_);
        const int lowestFree = dup(STDIN_FILENO);
        close(lowestFree);
        rlimit limit = original_;
        limit.rlim_cur = rlim_t(lowestFree) + 1;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OneDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &original_); }
    OneDescriptorLeft(const OneDescriptorLeft&) = delete;
    OneDescriptorLeft& operator=(const OneDescriptorLeft&) = delete;

private:
    rlimit original_ {};
};

constexpr std::int64_t kMiB = std::int64_t(1) << 20;
constexpr std::int64_t kGiB = std::int64_t(1) << 30;

int formatOf(const char* extension)
{
    return outputFormatFor(std::string("out.") + extension);
}

// A file kept in memory as pages, of which only those that ever held a byte
// other than zero are stored: gigabytes of silence take a few pages.
class SparseFile {
public:
    // A stream onto the file, for reading and writing; the file must outlive it.
    std::FILE* open()
    {
        position_ = 0;
        return fopencookie(this, "w+", { readFrom, writeTo, seekIn, nullptr });
    }

    std::int64_t size() const { return size_; }

    std::string bytes(std::int64_t at, std::size_t count) const
    {
        std::string text(count, '\0');
        for (std::size_t i = 0; i < count; ++i)
            if (const auto page = pages_.find((at + std::int64_t(i)) / kPage); page != pages_.end())
                text[i] = page->second[std::size_t((at + std::int64_t(i)) % kPage)];
        return text;
    }

    // The little-endian number of `width` bytes at `at`.
    std::uint64_t number(std::int64_t at, std::size_t width) const
    {
        const std::string text = bytes(at, width);
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = value << 8 | std::uint8_t(text[i]);
        return value;
    }

private:
    static constexpr std::int64_t kPage = 64 * 1024;

    static ssize_t readFrom(void* cookie, char* into, std::size_t count)
    {
        auto& file = *static_cast<SparseFile*>(cookie);
        count = std::size_t(std::clamp<std::int64_t>(file.size_ - file.position_, 0, std::int64_t(count)));
        const std::string text = file.bytes(file.position_, count);
        std::memcpy(into, text.data(), count);
        file.position_ += std::int64_t(count);
        return ssize_t(count);
    }

    static ssize_t writeTo(void* cookie, const char* from, std::size_t count)
    {
        auto& file = *static_cast<SparseFile*>(cookie);
        static const std::array<char, kPage> kZeros {};
        for (std::size_t done = 0; done < count;) {
            const std::int64_t at = file.position_ + std::int64_t(done);
            const auto offset = std::size_t(at % kPage);
            const std::size_t length = std::min(count - done, std::size_t(kPage) - offset);
            auto page = file.pages_.find(at / kPage);
            if (page == file.pages_.end() && std::memcmp(from + done, kZeros.data(), length) != 0)
                page = file.pages_.emplace(at / kPage, kZeros).first;
            if (page != file.pages_.end())
                std::memcpy(page->second.data() + offset, from + done, length);
            done += length;
        }
        file.position_ += std::int64_t(count);
        file.size_ = std::max(file.size_, file.position_);
        return ssize_t(count);
    }

    static int seekIn(void* cookie, off64_t* offset, int whence)
    {
        auto& file = *static_cast<SparseFile*>(cookie);
        const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position_ : file.size_;
        file.position_ = base + *offset;
        *offset = file.position_;
        return 0;
    }

    std::map<std::int64_t, std::array<char, kPage>> pages_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

// A stream with buffered text, replaced by another: the text reaches the file
// whole, as the stream is closed before its buffer goes.
TEST(VocoderFiles, replacedStreamIsWrittenOutWhole)
{
    const TemporaryFolder folder;
    const std::string path = folder.file("text");
    constexpr std::size_t kBufferBytes = 64 * 1024;
    BufferedStream stream(std::make_unique<char[]>(kBufferBytes), std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(stream.stream);
    std::setvbuf(stream.stream.get(), stream.buffer.get(), _IOFBF, kBufferBytes);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "buffered, not yet written out; ";
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), stream.stream.get()), text.size());

    stream = BufferedStream();

    const std::optional<std::string> written = readFile(path);
    ASSERT_TRUE(written);
    ASSERT_EQ(*written, text);
}

// The output's folder is open by the time the temporary file cannot be made;
// vocoder runs whole jobs in one process (in the fuzzer), so the folder must
// be closed again.
TEST(VocoderFiles, failedOutputLeavesNoDescriptorOpen)
{
    const TemporaryFolder folder;
    const std::string output = folder.file("out.wav");
    const int before = openDescriptors();

    std::exception_ptr failure;
    {
        const OneDescriptorLeft limit;
        try {
            PendingOutput pending(output);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Read once the limit is lifted: under the sanitizers a call on the
    // exception has its type checked, which needs a descriptor of its own.
    std::string message;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        message = error.what();
    }

    ASSERT_NE(message.find("Too many open files"), std::string::npos) << message;
    ASSERT_EQ(openDescriptors(), before);
    ASSERT_EQ(filesIn(folder.path()), std::vector<std::string>());
}

struct OutputLength {
    std::string name;
    int format;
    int channels;
    std::int64_t frames;
    LengthFit fit;
};

// Sizes in the headers of WAV, AIFF, 8SVX, MAT and VOC files have 32, 31 or
// 24 bits, AVR and FLAC count frames in 32 and 36 bits; past those a header
// would describe a short sound. The other formats count in 64 bits, mark the
// size as unknown or have none.
std::vector<OutputLength> outputLengths()
{
    std::vector<OutputLength> rows;
    const auto bytesLimited = [&](const std::string& extension, std::int64_t limit, LengthFit past) {
        const int format = formatOf(extension.c_str());
        rows.push_back(
            { extension + "_stereo_1_MiB_under_its_limit", format, 2, (limit - kMiB) / 4, LengthFit::AsIs });
        rows.push_back({ extension + "_stereo_a_frame_past_its_limit", format, 2, limit / 4 + 1, past });
        rows.push_back({ extension + "_mono_as_many_frames", format, 1, limit / 4 + 1, LengthFit::AsIs });
    };
    bytesLimited("wav", 4 * kGiB, LengthFit::AsRf64);
    for (const char* extension : { "aiff", "aif", "svx", "8svx" })
        bytesLimited(extension, 4 * kGiB, LengthFit::TooLong);
    bytesLimited("mat", 2 * kGiB, LengthFit::TooLong);
    bytesLimited("voc", 16 * kMiB, LengthFit::TooLong);

    const auto framesLimited = [&](const std::string& extension, std::int64_t limit) {
        const int format = formatOf(extension.c_str());
        rows.push_back({ extension + "_at_its_limit", format, 2, limit, LengthFit::AsIs });
        rows.push_back({ extension + "_a_frame_past_its_limit", format, 2, limit + 1, LengthFit::TooLong });
    };
    framesLimited("avr", (std::int64_t(1) << 32) - 1);
    framesLimited("flac", (std::int64_t(1) << 36) - 1);

    for (const char* extension : { "ogg", "oga", "opus", "mp3", "caf", "w64", "rf64", "au", "snd", "nist",
             "sph", "ircam", "sf", "paf", "pvf" })
        rows.push_back({ std::string(extension) + "_a_year_long", formatOf(extension), 2,
            std::int64_t(365) * 24 * 3600 * 48000, LengthFit::AsIs });

    // A modulator's header may claim any length; its bytes would pass 64 bits.
    rows.push_back({ "aiff_stereo_more_bytes_than_64_bits_count", formatOf("aiff"), 2,
        std::numeric_limits<std::int64_t>::max() / 2, LengthFit::TooLong });

    // The sample type counts: 32-bit floats take twice the room.
    rows.push_back({ "wav_float_stereo_over_4_GiB_only_in_floats", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
        3 * kGiB / 4, LengthFit::AsRf64 });
    return rows;
}

class OutputLengthFit : public ::testing::TestWithParam<OutputLength> { };

TEST_P(OutputLengthFit, fitsItsFormat)
{
    const OutputLength& row = GetParam();

    ASSERT_EQ(lengthFit(row.format, row.channels, row.frames), row.fit);
}

INSTANTIATE_TEST_SUITE_P(, OutputLengthFit, ::testing::ValuesIn(outputLengths()), byRowName);

// A WAV past 4 GiB is written as RF64: its 64-bit sizes in the ds64 chunk
// say how long it is. Only the header is kept; the sound is silence.
TEST(VocoderFiles, wavPast4GiBHasARightRf64Header)
{
    constexpr std::int64_t kFrames = 2 * kGiB + kMiB; // mono 16-bit: 4 GiB and 2 MiB
    const OutputShape shape = shapeOutput("long.wav", formatOf("wav"), 1, 44100, kFrames);
    ASSERT_EQ(shape.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);

    SparseFile file;
    OutputSound output(file.open(), shape.format, 1, shape.sampleRate, "long.wav");
    const std::vector<float> silence(std::size_t(kMiB), 0.0f);
    for (std::int64_t written = 0; written < kFrames; written += kMiB)
        output.write(silence.data(), silence.size());
    output.close();

    ASSERT_EQ(file.bytes(0, 4), std::string("RF64"));
    ASSERT_EQ(file.number(4, 4), std::uint64_t(0xffffffff));
    ASSERT_EQ(file.bytes(8, 8), std::string("WAVEds64"));
    ASSERT_EQ(file.number(20, 8), std::uint64_t(file.size() - 8));
    ASSERT_EQ(file.number(28, 8), std::uint64_t(kFrames * 2));
    ASSERT_EQ(file.number(36, 8), std::uint64_t(kFrames));
}

// Should the modulator turn out longer than its header said, the output
// stops at its format's limit with the same message, instead of a header
// that wraps.
TEST(VocoderFiles, writingPastTheLimitFails)
{
    SparseFile file;
    OutputSound output(file.open(), formatOf("voc"), 2, 44100, "long.voc");
    const std::vector<float> silence(2 * std::size_t(kMiB), 0.0f);
    std::string message;
    try {
        for (int megaframes = 0; megaframes < 5; ++megaframes)
            output.write(silence.data(), std::size_t(kMiB));
    } catch (const ProcessingError& error) {
        message = error.what();
    }
    ASSERT_EQ(message,
        "OUTPUT 'long.voc' would hold 16.0 MiB of sound, more than the 16 MiB VOC files can; end its "
        "name in .w64, .caf, .rf64 or .flac, which hold it");
}

struct WritableRate {
    std::string name;
    std::string extension;
    int rate;
    int nearest;
};

class NearestWritableRate : public ::testing::TestWithParam<WritableRate> { };

TEST_P(NearestWritableRate, isOneTheFormatTakes)
{
    const WritableRate& row = GetParam();

    ASSERT_EQ(nearestWritableRate(formatOf(row.extension.c_str()), row.rate), row.nearest);
}

INSTANTIATE_TEST_SUITE_P(, NearestWritableRate,
    ::testing::ValuesIn(std::vector<WritableRate> {
        { "opus_lowest_rate", "opus", 1000, 8000 },
        { "opus_midway_between_two_goes_up", "opus", 10000, 12000 },
        { "opus_highest_rate", "opus", 768000, 48000 },
        { "mp3_one_of_its_own", "mp3", 11025, 11025 },
        { "mp3_near_32_kHz", "mp3", 30000, 32000 },
        { "vorbis_its_highest", "ogg", 200000, 200000 },
        { "vorbis_past_it", "oga", 384000, 200000 },
        { "flac_past_its_headers_field", "flac", 768000, 655350 },
        { "8svx_past_its_headers_field", "8svx", 88200, 65535 },
        { "wav_any", "wav", 768000, 768000 },
    }),
    byRowName);

struct RateConversion {
    std::string name;
    double fromRate;
    double toRate;
    int channels;
};

class ConvertedOutput : public ::testing::TestWithParam<RateConversion> { };

// Samples that leap from one side of full scale to the other, as loud as the
// engine lets through: converted, they would overshoot to twice full scale.
// Given in blocks of several sizes, they come out as many frames as the rates
// say, all under the engine's ceiling.
TEST_P(ConvertedOutput, staysUnderFullScale)
{
    const auto [name, fromRate, toRate, channels] = GetParam();
    std::mt19937 generator(5);
    std::vector<float> loud(200000 * std::size_t(channels));
    for (float& sample : loud)
        sample = generator() % 2 ? vocoder::kOutputCeiling : -vocoder::kOutputCeiling;

    OutputResampler resampler(channels, fromRate, toRate, "out.wav");
    std::vector<float> converted;
    const std::size_t blocks[] { 1, 999, 70000, 129000 };
    std::size_t at = 0;
    for (const std::size_t frames : blocks) {
        const std::span<const float> ready = resampler.convert(
            std::span<const float>(loud).subspan(at * channels, frames * channels), at + frames == 200000);
        converted.insert(converted.end(), ready.begin(), ready.end());
        at += frames;
    }

    ASSERT_EQ(converted.size(), std::size_t(std::llround(200000 * toRate / fromRate)) * channels);
    float peak = 0.0f;
    for (const float sample : converted)
        peak = std::max(peak, std::abs(sample));
    ASSERT_TRUE(peak <= vocoder::kOutputCeiling && peak > 0.9f) << peak;
}

INSTANTIATE_TEST_SUITE_P(, ConvertedOutput,
    ::testing::ValuesIn(std::vector<RateConversion> {
        { "44_1_to_48_kHz_stereo", 44100.0, 48000.0, 2 },
        { "22_05_to_24_kHz_mono", 22050.0, 24000.0, 1 },
        { "96_to_65_535_kHz_mono", 96000.0, 65535.0, 1 },
        { "768_to_655_35_kHz_stereo", 768000.0, 655350.0, 2 },
    }),
    byRowName);

} // namespace
