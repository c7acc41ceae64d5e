#pragma once

#include <sndfile.h>
#include <string>
#include <vector>

// Writes interleaved samples (full scale +-1) to a new sound file, 16-bit WAV
// unless another libsndfile format is given. False when the file cannot be
// made or written whole; sf_strerror(nullptr) may then say why.
bool writeTestSound(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);
