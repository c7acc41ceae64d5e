#pragma once

#include <vector>

namespace vocoder {

// Tilt adds dB per octave around 1 kHz; below one half, sharpness softens
// each band's log gain into its neighbours'. The bands' log2 gains are shaped
// in place; centres are the bands' centres in log Hz (GainSpread::centres).
void tiltAndSoften(std::vector<float>& log2Gains, const std::vector<double>& centres, double tiltDbPerOctave,
    double sharpness);

} // namespace vocoder
