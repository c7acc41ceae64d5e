#pragma once

#include <QFile>
#include <QString>
#include <cmath>
#include <numbers>
#include <sndfile.h>
#include <vector>

// Sound files for the tests that run the real vocoder, made in code.

inline bool writeSound(const QString& path, int rate, int channels, const std::vector<float>& interleaved)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(interleaved.size()) / channels;
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

// A voice stand-in: a 150 Hz buzz rich in harmonics, swelling and fading
// four times a second like syllables, with a little noise for consonants.
inline std::vector<float> voiceLikeSamples(int frames, int rate)
{
    std::vector<float> samples(frames);
    unsigned noise = 12345;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double buzz = 0;
        for (int h = 1; h <= 20; ++h)
            buzz += std::sin(2 * std::numbers::pi * 150 * h * t) / h;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.2;
        const double syllables = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
        samples[i] = float(0.3 * syllables * (buzz + hiss));
    }
    return samples;
}

// A synth stand-in: a sawtooth chord, a different note in each channel.
inline std::vector<float> sawtoothChordSamples(int frames, int rate, int channels)
{
    const double notes[] = { 110.0, 164.8 };
    std::vector<float> samples(std::size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double cycles = notes[c % 2] * i / rate;
            samples[std::size_t(i) * channels + c] = float(0.5 * (2 * (cycles - std::floor(cycles)) - 1));
        }
    return samples;
}
