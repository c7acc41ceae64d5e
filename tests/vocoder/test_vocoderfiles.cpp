// vocoder's file handling in-process: the pieces under the command line that
// open, write and put files in place.
#include "vocoder/errors.h"
#include "vocoder/outputformats.h"
#include "vocoder/outputresampler.h"
#include "vocoder/pendingoutput.h"
#include "vocoder/soundfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <map>
#include <random>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vocoder::cli;

class TestVocoderFiles : public QObject {
    Q_OBJECT

private slots:
    void replacedStreamIsWrittenOutWhole();
    void failedOutputLeavesNoDescriptorOpen();
    void lengthFitsItsFormat_data();
    void lengthFitsItsFormat();
    void wavPast4GiBHasARightRf64Header();
    void writingPastTheLimitFails();
    void nearestRateTheFormatTakes_data();
    void nearestRateTheFormatTakes();
    void convertedOutputStaysUnderFullScale_data();
    void convertedOutputStaysUnderFullScale();
};

Q_DECLARE_METATYPE(vocoder::cli::LengthFit)

namespace {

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

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;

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

} // namespace

// A stream with buffered text, replaced by another: the text reaches the file
// whole, as the stream is closed before its buffer goes.
void TestVocoderFiles::replacedStreamIsWrittenOutWhole()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.filePath("text"));
    constexpr std::size_t kBufferBytes = 64 * 1024;
    BufferedStream stream(std::make_unique<char[]>(kBufferBytes), std::fopen(path.constData(), "wb"));
    QVERIFY(stream.stream);
    std::setvbuf(stream.stream.get(), stream.buffer.get(), _IOFBF, kBufferBytes);
    const QByteArray text = QByteArray("buffered, not yet written out; ").repeated(100);
    QCOMPARE(std::fwrite(text.constData(), 1, std::size_t(text.size()), stream.stream.get()),
        std::size_t(text.size()));

    stream = BufferedStream();

    QFile file(folder.filePath("text"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
}

// The output's folder is open by the time the temporary file cannot be made;
// vocoder runs whole jobs in one process (in the fuzzer), so the folder must
// be closed again.
void TestVocoderFiles::failedOutputLeavesNoDescriptorOpen()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string output = QFile::encodeName(folder.filePath("out.wav")).toStdString();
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
    QString message;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        message = error.what();
    }

    QVERIFY2(message.contains("Too many open files"), qPrintable(message));
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Sizes in the headers of WAV, AIFF, 8SVX, MAT and VOC files have 32, 31 or
// 24 bits, AVR and FLAC count frames in 32 and 36 bits; past those a header
// would describe a short sound. The other formats count in 64 bits, mark the
// size as unknown or have none.
void TestVocoderFiles::lengthFitsItsFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<LengthFit>("fit");

    const auto bytesLimited = [](const char* extension, qint64 limit, LengthFit past) {
        const int format = formatOf(extension);
        QTest::addRow("%s, stereo, 1 MiB under its limit", extension)
            << format << 2 << (limit - kMiB) / 4 << LengthFit::AsIs;
        QTest::addRow("%s, stereo, a frame past its limit", extension)
            << format << 2 << limit / 4 + 1 << past;
        QTest::addRow("%s, mono, as many frames", extension)
            << format << 1 << limit / 4 + 1 << LengthFit::AsIs;
    };
    bytesLimited("wav", 4 * kGiB, LengthFit::AsRf64);
    for (const char* extension : { "aiff", "aif", "svx", "8svx" })
        bytesLimited(extension, 4 * kGiB, LengthFit::TooLong);
    bytesLimited("mat", 2 * kGiB, LengthFit::TooLong);
    bytesLimited("voc", 16 * kMiB, LengthFit::TooLong);

    const auto framesLimited = [](const char* extension, qint64 limit) {
        QTest::addRow("%s, at its limit", extension) << formatOf(extension) << 2 << limit << LengthFit::AsIs;
        QTest::addRow("%s, a frame past its limit", extension)
            << formatOf(extension) << 2 << limit + 1 << LengthFit::TooLong;
    };
    framesLimited("avr", (qint64(1) << 32) - 1);
    framesLimited("flac", (qint64(1) << 36) - 1);

    for (const char* extension : { "ogg", "oga", "opus", "mp3", "caf", "w64", "rf64", "au", "snd", "nist",
             "sph", "ircam", "sf", "paf", "pvf" })
        QTest::addRow("%s, a year long", extension)
            << formatOf(extension) << 2 << qint64(365) * 24 * 3600 * 48000 << LengthFit::AsIs;

    // A modulator's header may claim any length; its bytes would pass 64 bits.
    QTest::newRow("aiff, stereo, more bytes than 64 bits count")
        << formatOf("aiff") << 2 << std::numeric_limits<qint64>::max() / 2 << LengthFit::TooLong;

    // The sample type counts: 32-bit floats take twice the room.
    QTest::newRow("wav, float, stereo, over 4 GiB only in floats")
        << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 2 << 3 * kGiB / 4 << LengthFit::AsRf64;
}

void TestVocoderFiles::lengthFitsItsFormat()
{
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(qint64, frames);
    QFETCH(LengthFit, fit);

    QCOMPARE(lengthFit(format, channels, frames), fit);
}

// A WAV past 4 GiB is written as RF64: its 64-bit sizes in the ds64 chunk
// say how long it is. Only the header is kept; the sound is silence.
void TestVocoderFiles::wavPast4GiBHasARightRf64Header()
{
    constexpr qint64 kFrames = 2 * kGiB + kMiB; // mono 16-bit: 4 GiB and 2 MiB
    const OutputShape shape = shapeOutput("long.wav", formatOf("wav"), 1, 44100, kFrames);
    QCOMPARE(shape.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);

    SparseFile file;
    OutputSound output(file.open(), shape.format, 1, shape.sampleRate, "long.wav");
    const std::vector<float> silence(std::size_t(kMiB), 0.0f);
    for (std::int64_t written = 0; written < kFrames; written += kMiB)
        output.write(silence.data(), silence.size());
    output.close();

    QCOMPARE(file.bytes(0, 4), std::string("RF64"));
    QCOMPARE(file.number(4, 4), std::uint64_t(0xffffffff));
    QCOMPARE(file.bytes(8, 8), std::string("WAVEds64"));
    QCOMPARE(file.number(20, 8), std::uint64_t(file.size() - 8));
    QCOMPARE(file.number(28, 8), std::uint64_t(kFrames * 2));
    QCOMPARE(file.number(36, 8), std::uint64_t(kFrames));
}

// Should the modulator turn out longer than its header said, the output
// stops at its format's limit with the same message, instead of a header
// that wraps.
void TestVocoderFiles::writingPastTheLimitFails()
{
    SparseFile file;
    OutputSound output(file.open(), formatOf("voc"), 2, 44100, "long.voc");
    const std::vector<float> silence(2 * std::size_t(kMiB), 0.0f);
    QString message;
    try {
        for (int megaframes = 0; megaframes < 5; ++megaframes)
            output.write(silence.data(), std::size_t(kMiB));
    } catch (const ProcessingError& error) {
        message = error.what();
    }
    QCOMPARE(message,
        QString("OUTPUT 'long.voc' would hold 16.0 MiB of sound, more than the 16 MiB VOC files can; end its "
                "name in .w64, .caf, .rf64 or .flac, which hold it"));
}

void TestVocoderFiles::nearestRateTheFormatTakes_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("nearest");

    QTest::newRow("opus, lowest rate") << "opus" << 1000 << 8000;
    QTest::newRow("opus, midway between two goes up") << "opus" << 10000 << 12000;
    QTest::newRow("opus, highest rate") << "opus" << 768000 << 48000;
    QTest::newRow("mp3, one of its own") << "mp3" << 11025 << 11025;
    QTest::newRow("mp3, near 32 kHz") << "mp3" << 30000 << 32000;
    QTest::newRow("vorbis, its highest") << "ogg" << 200000 << 200000;
    QTest::newRow("vorbis, past it") << "oga" << 384000 << 200000;
    QTest::newRow("flac, past its header's field") << "flac" << 768000 << 655350;
    QTest::newRow("8svx, past its header's field") << "8svx" << 88200 << 65535;
    QTest::newRow("wav, any") << "wav" << 768000 << 768000;
}

void TestVocoderFiles::nearestRateTheFormatTakes()
{
    QFETCH(QString, extension);
    QFETCH(int, rate);
    QFETCH(int, nearest);

    QCOMPARE(nearestWritableRate(formatOf(qPrintable(extension)), rate), nearest);
}

void TestVocoderFiles::convertedOutputStaysUnderFullScale_data()
{
    QTest::addColumn<double>("fromRate");
    QTest::addColumn<double>("toRate");
    QTest::addColumn<int>("channels");

    QTest::newRow("44.1 to 48 kHz, stereo") << 44100.0 << 48000.0 << 2;
    QTest::newRow("22.05 to 24 kHz, mono") << 22050.0 << 24000.0 << 1;
    QTest::newRow("96 to 65.535 kHz, mono") << 96000.0 << 65535.0 << 1;
    QTest::newRow("768 to 655.35 kHz, stereo") << 768000.0 << 655350.0 << 2;
}

// Samples that leap from one side of full scale to the other, as loud as the
// engine lets through: converted, they would overshoot to twice full scale.
// Given in blocks of several sizes, they come out as many frames as the rates
// say, all under the engine's ceiling.
void TestVocoderFiles::convertedOutputStaysUnderFullScale()
{
    QFETCH(double, fromRate);
    QFETCH(double, toRate);
    QFETCH(int, channels);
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

    QCOMPARE(converted.size(), std::size_t(std::llround(200000 * toRate / fromRate)) * channels);
    float peak = 0.0f;
    for (const float sample : converted)
        peak = std::max(peak, std::abs(sample));
    QVERIFY2(peak <= vocoder::kOutputCeiling && peak > 0.9f, qPrintable(QString::number(peak)));
}

QTEST_GUILESS_MAIN(TestVocoderFiles)
#include "test_vocoderfiles.moc"
