#pragma once

#include <sndfile.h>
#include <string>
#include <vector>

// Writes interleaved samples (full scale +-1) to a new sound file, 16-bit WAV
// unless another libsndfile format is given. False when the file cannot be
// made or written whole; sf_strerror(nullptr) may then say why.
bool writeTestSound(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);

// A voice stand-in: a 150 Hz buzz rich in harmonics, swelling and fading
// four times a second like syllables, with a little noise for consonants.
std::vector<float> voiceLikeSamples(int frames, int rate);

// A synth stand-in: a sawtooth chord, a different note in each channel;
// interleaved.
std::vector<float> sawtoothChordSamples(int frames, int rate, int channels);
