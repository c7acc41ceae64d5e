#pragma once

#include <cstdint>
#include <string>

namespace vocoder::cli {

// The libsndfile format named by the output file's extension: 16-bit PCM
// where the format holds it (WAV, AIFF, FLAC, ...), otherwise the format's
// usual coding (Vorbis for .ogg). Throws UsageError for an extension that is
// not among the formats that read back as written.
int outputFormatFor(const std::string& outputPath);

// The extensions outputFormatFor accepts, such as ".wav, .aiff, ...".
std::string writableExtensions();

// The sample rate nearest to `rate` that files of the format take: `rate`
// itself for most. Opus and MP3 take only a few rates, Vorbis, FLAC and 8SVX
// none above a highest one. A tie goes to the higher rate.
int nearestWritableRate(int format, int rate);

// Whether a sound of this many frames fits the format's header, whose sizes
// are counted in 32 bits (WAV, AIFF, 8SVX, AVR), 31 (MAT) or 24 (VOC), or in
// frames (FLAC). A WAV that would not fit is written as RF64, which players
// read as well. Depends on the format's coding too (bytes per sample).
enum class LengthFit { AsIs, AsRf64, TooLong };
LengthFit lengthFit(int format, int channels, std::int64_t frames);

// Why OUTPUT cannot hold that many frames in its format, naming the limit and
// the extensions that would hold them. Only for a length that lengthFit finds
// too long (or, for WAV, to be written as RF64).
std::string tooLongMessage(const std::string& outputPath, int format, int channels, std::int64_t frames);

// How OUTPUT is written: the format (RF64 for a WAV past 4 GiB), at the rate
// nearest the engine's that the format takes, as long as the modulator.
struct OutputShape {
    int format = 0;
    int sampleRate = 0;
    std::int64_t frames = 0;
};

// Throws ProcessingError, before anything is written, when the format cannot
// hold so long a sound.
OutputShape shapeOutput(
    const std::string& outputPath, int format, int channels, int engineRate, std::int64_t engineFrames);

// ".opus": how messages name the output's format.
std::string extensionNamed(const std::string& outputPath);

} // namespace vocoder::cli
