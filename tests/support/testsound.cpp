/*
 * Writes interleaved float samples to a sound file with libsndfile, and makes two repeatable test
 * signals. One is a buzz of 20 harmonics of 150 Hz with noise, swelling four times a second. The
 * other is a sawtooth for each channel.
 */
#include "tests/support/testsound.h"

#include <cmath>
#include <numbers>

bool writeTestSound(
    const std::string& path, const std::vector<float>& interleaved, int channels, int rate, int format)
{
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // A trailing partial frame is dropped: 7 samples in 2 channels give 3 frames.
    const auto frames = sf_count_t(interleaved.size()) / channels;
    const bool whole = sf_writef_float(file, interleaved.data(), frames) == frames;
    // sf_close always runs; the result is true only when every frame was written and the close
    // succeeded.
    return sf_close(file) == 0 && whole;
}

std::vector<float> voiceLikeSamples(int frames, int rate)
{
    std::vector<float> samples(static_cast<std::size_t>(frames));
    unsigned noise = 12345;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double buzz = 0;
        for (int h = 1; h <= 20; ++h)
            buzz += std::sin(2 * std::numbers::pi * 150 * h * t) / h;
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits of the state are scaled into [0, 1), centred, and scaled again to about
        // ±0.1.
        const double hiss = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.2;
        const double syllables = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
        samples[std::size_t(i)] = float(0.3 * syllables * (buzz + hiss));
    }
    return samples;
}

std::vector<float> sawtoothChordSamples(int frames, int rate, int channels)
{
    const double notes[] = { 110.0, 164.8 };
    std::vector<float> samples(std::size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Channel c plays notes[c % 2], so channel 2 repeats channel 0. The wave runs from
            // -0.5 to 0.5: at 2.25 cycles, 0.5 × (0.5 − 1) = −0.25.
            const double cycles = notes[c % 2] * i / rate;
            samples[std::size_t(i) * channels + c] = float(0.5 * (2 * (cycles - std::floor(cycles)) - 1));
        }
    return samples;
}
