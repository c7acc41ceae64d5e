#include "vocoder/outputformats.h"

#include "vocoder/errors.h"
#include "vocoder/soundfiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <sndfile.h>
#include <span>
#include <vector>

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

// Only formats that read back with the length, rate and channels written.
// Left out: SD2 (its writer keeps a second file, named "._" and the name, in
// the current folder and the sound alone does not read back), HTK, SDS and
// WVE (their rates change), XI, RAW (no header says what it holds).
struct OutputFormat {
    const char* extension;
    int format;
};
constexpr std::array kOutputFormats {
    OutputFormat { "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
    OutputFormat { "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
    OutputFormat { "aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
    OutputFormat { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
    OutputFormat { "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    OutputFormat { "oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    OutputFormat { "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
    OutputFormat { "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
    OutputFormat { "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16 },
    OutputFormat { "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16 },
    OutputFormat { "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
    OutputFormat { "au", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
    OutputFormat { "snd", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
    OutputFormat { "nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16 },
    OutputFormat { "sph", SF_FORMAT_NIST | SF_FORMAT_PCM_16 },
    OutputFormat { "ircam", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16 },
    OutputFormat { "sf", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16 },
    OutputFormat { "svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16 },
    OutputFormat { "8svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16 },
    OutputFormat { "paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16 },
    OutputFormat { "pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16 },
    OutputFormat { "voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16 },
    OutputFormat { "avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16 },
    OutputFormat { "mat", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16 },
};

// The rates the encoders take; a file at any other rate is refused when it
// is opened.
constexpr std::array kOpusRates { 8000, 12000, 16000, 24000, 48000 };
constexpr std::array kMpegRates { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
constexpr int kAnyRate = 0;

// Formats that take only some rates. The highest ones are where the Vorbis
// encoder stops encoding, FLAC's header field ends (20 bits, in steps of
// ten) and 8SVX's (16 bits); past them the file would be refused or its rate
// read back wrong.
struct RateRule {
    int format;
    std::span<const int> rates; // the only ones, when not empty
    int highest;
};
constexpr std::array kRateRules {
    RateRule { SF_FORMAT_OGG | SF_FORMAT_OPUS, kOpusRates, kAnyRate },
    RateRule { SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, kMpegRates, kAnyRate },
    RateRule { SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, 200000 },
    RateRule { SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}, 655350 },
    RateRule { SF_FORMAT_SVX | SF_FORMAT_PCM_16, {}, 65535 },
};

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kNoLimit = 0;
// Room left in a size limit for the header and the chunks around the sound.
constexpr std::int64_t kHeaderRoom = 64 * kKiB;

// What the header of a format can count, in bytes of sound or in frames.
struct LengthLimit {
    int majorFormat;
    const char* name; // as messages call the format
    std::int64_t mostBytes; // of the file, sound and header
    std::int64_t mostFrames;
    const char* said; // the limit as messages give it
};
constexpr std::array kLengthLimits {
    LengthLimit { SF_FORMAT_WAV, "WAV", 4 * kGiB, kNoLimit, "4 GiB" },
    LengthLimit { SF_FORMAT_AIFF, "AIFF", 4 * kGiB, kNoLimit, "4 GiB" },
    LengthLimit { SF_FORMAT_SVX, "8SVX", 4 * kGiB, kNoLimit, "4 GiB" },
    // The sound's size field is written as at most 2^31 - 1.
    LengthLimit { SF_FORMAT_MAT5, "MAT", 2 * kGiB, kNoLimit, "2 GiB" },
    // One block of sound, whose size field has 24 bits.
    LengthLimit { SF_FORMAT_VOC, "VOC", 16 * kMiB, kNoLimit, "16 MiB" },
    LengthLimit { SF_FORMAT_AVR, "AVR", kNoLimit, (std::int64_t(1) << 32) - 1, "4294967295 frames" },
    LengthLimit { SF_FORMAT_FLAC, "FLAC", kNoLimit, (std::int64_t(1) << 36) - 1, "68719476735 frames" },
};

// The extensions suggested for a sound too long for its format, where it fits.
constexpr std::array kRoomyExtensions { "w64", "caf", "rf64", "flac" };

const LengthLimit* lengthLimitOf(int format)
{
    for (const LengthLimit& limit : kLengthLimits)
        if (limit.majorFormat == (format & SF_FORMAT_TYPEMASK))
            return &limit;
    return nullptr;
}

// Zero for the codings that compress.
int bytesPerSample(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Compared as frames, not bytes: the frames come from the modulator's
// header, which may claim so many that their bytes would not fit 64 bits.
bool bytesFit(int format, int channels, std::int64_t frames, std::int64_t mostBytes)
{
    const std::int64_t frameBytes = std::int64_t(channels) * bytesPerSample(format);
    return frameBytes == 0 || frames <= (mostBytes - kHeaderRoom) / frameBytes;
}

int formatOfExtension(const std::string& extension)
{
    for (const OutputFormat& format : kOutputFormats)
        if (extension == format.extension)
            return format.format;
    return 0;
}

std::string amountSaid(const LengthLimit& limit, int format, int channels, std::int64_t frames)
{
    if (limit.mostFrames != kNoLimit)
        return std::to_string(frames) + " frames";
    const double bytes = double(frames) * channels * bytesPerSample(format);
    if (bytes >= double(kGiB))
        return decimalText(bytes / double(kGiB), 2) + " GiB";
    return decimalText(bytes / double(kMiB), 1) + " MiB";
}

std::string listed(const std::vector<std::string>& extensions)
{
    std::string list;
    for (std::size_t i = 0; i < extensions.size(); ++i)
        list += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + extensions[i];
    return list;
}

} // namespace

int outputFormatFor(const std::string& outputPath)
{
    if (const int format = formatOfExtension(extensionOf(outputPath)))
        return format;
    throw UsageError(nameOf("OUTPUT", outputPath)
        + " does not end in an extension of a sound format that can be written; end it in one of "
        + writableExtensions());
}

std::string writableExtensions()
{
    std::string list;
    for (const OutputFormat& format : kOutputFormats)
        list += std::string(list.empty() ? "." : ", .") + format.extension;
    return list;
}

int nearestWritableRate(int format, int rate)
{
    for (const RateRule& rule : kRateRules) {
        if (rule.format != format)
            continue;
        if (rule.highest != kAnyRate)
            return std::min(rate, rule.highest);
        int nearest = rule.rates.front();
        for (const int taken : rule.rates)
            if (std::abs(taken - rate) <= std::abs(nearest - rate))
                nearest = taken;
        return nearest;
    }
    return rate;
}

LengthFit lengthFit(int format, int channels, std::int64_t frames)
{
    const LengthLimit* limit = lengthLimitOf(format);
    if (!limit)
        return LengthFit::AsIs;
    const bool fits = (limit->mostBytes == kNoLimit || bytesFit(format, channels, frames, limit->mostBytes))
        && (limit->mostFrames == kNoLimit || frames <= limit->mostFrames);
    if (fits)
        return LengthFit::AsIs;
    return limit->majorFormat == SF_FORMAT_WAV ? LengthFit::AsRf64 : LengthFit::TooLong;
}

std::string tooLongMessage(const std::string& outputPath, int format, int channels, std::int64_t frames)
{
    std::vector<std::string> roomy;
    for (const char* extension : kRoomyExtensions)
        if (lengthFit(formatOfExtension(extension), channels, frames) == LengthFit::AsIs)
            roomy.push_back(std::string(".") + extension);
    const LengthLimit& limit = *lengthLimitOf(format);
    return nameOf("OUTPUT", outputPath) + " would hold " + amountSaid(limit, format, channels, frames)
        + " of sound, more than the " + limit.said + " " + limit.name + " files can; end its name in "
        + listed(roomy) + ", which hold it";
}

OutputShape shapeOutput(
    const std::string& outputPath, int format, int channels, int engineRate, std::int64_t engineFrames)
{
    OutputShape shape;
    shape.sampleRate = nearestWritableRate(format, engineRate);
    shape.frames = shape.sampleRate == engineRate
        ? engineFrames
        : std::llround(double(engineFrames) * shape.sampleRate / engineRate);
    const LengthFit fit = lengthFit(format, channels, shape.frames);
    if (fit == LengthFit::TooLong)
        throw ProcessingError(tooLongMessage(outputPath, format, channels, shape.frames));
    shape.format = fit == LengthFit::AsRf64 ? SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK) : format;
    return shape;
}

std::string extensionNamed(const std::string& outputPath)
{
    return "." + extensionOf(outputPath);
}

} // namespace vocoder::cli
