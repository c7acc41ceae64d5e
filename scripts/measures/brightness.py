#!/usr/bin/python3
"""Brightness: where a sound's energy sits on a scale of octaves, to judge a
formant shift. It is the mean of log2 of frequency over the sound's long-term
power spectrum (Welch: Hann-windowed segments of 0.2 s, half overlapping,
the last one filled up with silence so that all of the sound counts), each frequency weighted by its power, from 100 Hz to
16 kHz (or half the rate, if lower); printed in octaves above 1 kHz. A
spectrum moved up by a factor k on the frequency axis moves the measure by
log2(k) octaves, whatever its shape, as long as it stays within the range:
so a vocoder's output over white noise, with formants shifted by s semitones,
moves by s/12.

With two files, both figures and the shift, the second's minus the first's.

    brightness.py SIGNAL.wav [SHIFTED.wav]
"""

import argparse

import numpy as np
from scipy.signal import welch

import signals

SEGMENT_S = 0.2
LOWEST_HZ = 100.0
HIGHEST_HZ = 16000.0


def brightness(samples, rate):
    """The power-weighted mean of log2(frequency / 1 kHz) of samples at rate."""
    segment = min(round(SEGMENT_S * rate), len(samples))
    hop = segment - segment // 2
    samples = np.concatenate([samples, np.zeros(-(len(samples) - segment) % hop)])
    frequencies, powers = welch(samples, fs=rate, nperseg=segment)
    inside = (frequencies >= LOWEST_HZ) & (frequencies <= HIGHEST_HZ)
    weights = powers[inside]
    if weights.sum() <= 0:
        raise signals.MeasureError(f"the sound has no energy from {LOWEST_HZ:g} Hz to {HIGHEST_HZ:g} Hz")
    return float(np.average(np.log2(frequencies[inside] / 1000.0), weights=weights))


def main():
    parser = argparse.ArgumentParser(
        prog="brightness.py",
        description="Mean log2 frequency, weighted by power, in octaves above 1 kHz; with two files, also the shift.",
    )
    parser.add_argument("files", metavar="SIGNAL.wav", nargs="+", help="one file, or two to print the shift")
    arguments = parser.parse_args()
    if len(arguments.files) > 2:
        parser.error("give one file, or two to compare")

    def report():
        values = [brightness(*signals.read_mono(path)) for path in arguments.files]
        print("brightness " + " ".join(f"{value:.4f}" for value in values))
        if len(values) == 2:
            print(f"shift {values[1] - values[0]:.4f}")

    signals.run("brightness", report)


if __name__ == "__main__":
    main()
