#pragma once

#include <cstddef>
#include <vector>

// A sung vowel made in code, for the pitch tracker's tests and benchmark: a
// pulse train through the formants of a vowel, at a fundamental that may
// change from sample to sample, so its true pitch is known at every sample.
namespace testsignals {

// An open "ah"; a close "ee", whose first formant sits on the second or
// third harmonic of a low voice; a round "oo", nearly all first formant.
enum class Vowel { Ah, Ee, Oo };

struct VowelVoice {
    Vowel vowel = Vowel::Ah;
    float amplitude = 0.3f; // of the loudest sample, about
    // The fundamental's own share, 1 as the pulse train has it; small for a
    // voice whose fundamental is weak beside its harmonics near the formants.
    double fundamentalGain = 1.0;
};

// One sample for each entry of `hz`, the fundamental at that sample.
std::vector<float> sungVowel(const std::vector<double>& hz, double sampleRate, const VowelVoice& voice = {});

// `frames` samples at one fundamental.
std::vector<float> steadyVowel(
    double hz, double sampleRate, std::size_t frames, const VowelVoice& voice = {});

} // namespace testsignals
