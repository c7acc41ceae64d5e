#pragma once

#include "engine/internal/bandlayout.h"
#include "engine/vocoderengine.h"

#include <cstddef>
#include <vector>

// Signals made in code for the vocoder tests, and measurements on them.
namespace testsignals {

std::vector<float> sine(double hz, double sampleRate, std::size_t frames, float amplitude);

// Uniform in [-amplitude, amplitude), from a fixed generator start so that
// every run sees the same samples.
std::vector<float> whiteNoise(std::size_t samples, float amplitude, unsigned generatorStart);

// Plain (aliased) sawtooth notes summed, each at `amplitude`: a bright,
// steady carrier with energy in every band.
std::vector<float> sawChord(
    const std::vector<double>& hz, double sampleRate, std::size_t frames, float amplitude);

// A voice-like sound: a glottal pulse train with a gliding pitch through three
// formant resonators whose frequencies move from vowel to vowel, in syllables
// separated by short pauses.
std::vector<float> speechLike(double sampleRate, std::size_t frames);

// A modulator and a carrier of one or two channels, as separate buffers.
struct Input {
    std::vector<float> modulator;
    std::vector<std::vector<float>> carrier;
    std::size_t frames() const { return modulator.size(); }
};

// The speech-like modulator, scaled by modulatorGain, over saw chords: a
// different chord in each carrier channel.
Input voiceOverChords(double sampleRate, double seconds, int channels, float modulatorGain = 1.0f);

std::vector<float> interleave(const std::vector<std::vector<float>>& channels);
std::vector<float> channel(const std::vector<float>& interleaved, int channels, int which);

double rms(const std::vector<float>& samples);

// The frequency near `nearHz` (within a semitone) where the spectrum of the
// sound, under a 4-term Blackman-Harris window, peaks: the window's side
// lobes are 92 dB down, so the other harmonics do not pull the peak, and
// over a second of sound the peak is found to far below a cent.
double fundamentalHz(const std::vector<float>& sound, double rate, double nearHz);

// Runs a whole modulator and carrier through one engine in blocks of
// `blockFrames`, as a streaming caller would; with the carrier's own level
// per frame when one is given.
std::vector<float> vocode(const vocoder::Settings& settings, const std::vector<float>& modulator,
    const std::vector<float>& carrier, std::size_t blockFrames, const std::vector<float>& carrierLevel = {});

// Energy per band per frame (frames of `frameLength`, hop half of it, Hann
// window): result[frame][band].
std::vector<std::vector<double>> bandEnergies(
    const std::vector<float>& signal, int frameLength, const std::vector<vocoder::BandRange>& bands);

// Share of the signal's energy between two frequencies, from a long-term
// spectrum.
double energyShareBetween(const std::vector<float>& signal, double sampleRate, double lowHz, double highHz);

// The energy-weighted mean of log2 of frequency between two frequencies, from
// a long-term spectrum: where a sound's energy sits, in octaves.
double meanLog2Frequency(const std::vector<float>& signal, double sampleRate, double lowHz, double highHz);

// Pearson correlation; 0 when either side does not vary.
double correlation(const std::vector<double>& a, const std::vector<double>& b);

} // namespace testsignals
