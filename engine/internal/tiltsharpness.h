#pragma once

#include <vector>

namespace vocoder {

// Tilt adds dB per octave around 1 kHz; below one half, sharpness softens
// each band's log gain into its neighbours'. The bands' log2 gains are shaped
// in place; centres are the bands' centres in log Hz (GainSpread::centres).
// A band whose voice is silent (kSilentLog2Gain) stays silent.
void tiltAndSoften(std::vector<float>& log2Gains, const std::vector<double>& centres, double tiltDbPerOctave,
    double sharpness);

// The tilt's log2 gain at a band centre (log Hz).
double tiltLog2Gain(double tiltDbPerOctave, double centre);

} // namespace vocoder
