#!/usr/bin/python3
"""Envelope tracking: how closely an output's spectral envelope follows its
modulator's, frame by frame. For every 20 ms frame (10 ms apart) in which the
modulator is not silent, the levels in dB of the one-third octave bands with
nominal centres from 80 Hz to 10 kHz are taken for both signals, and the two
rows of levels are correlated; the measure is the mean of those correlations.
1 is the same envelope in every frame, whatever the overall level.

    tracking.py MODULATOR.wav OUTPUT.wav [--max-lag-ms MS]
"""

import numpy as np

import signals

FRAME_S = 0.020
HOP_S = 0.010
# The base-two one-third octaves of IEC 61260, whose nominal centres run
# 80, 100, 125 Hz, ... 8, 10 kHz.
CENTRES = 1000.0 * 2.0 ** (np.arange(-11, 11) / 3)
SPECTRUM_STEP_HZ = 6.0  # so that the narrowest band (18 Hz) spans three points or more
DYNAMIC_RANGE_DB = 40.0  # modulator frames further below its loudest are silence
FLOOR_DB = -100.0  # a band's level floor, under the signal's loudest band


def band_levels(samples, rate):
    """Frame by band: each band's energy in dB, floored 100 dB under the
    signal's loudest band so that silence has a level; and each frame's
    total energy in dB."""
    powers, frequencies = signals.frame_powers(samples, rate, FRAME_S, HOP_S, SPECTRUM_STEP_HZ)
    edges = np.stack([CENTRES * 2.0 ** (-1 / 6), CENTRES * 2.0 ** (1 / 6)], axis=1)
    edges = edges[edges[:, 1] <= rate / 2]
    inside = (frequencies[None, :] >= edges[:, :1]) & (frequencies[None, :] < edges[:, 1:])
    energies = powers @ inside.T.astype(float)
    floor = energies.max(initial=0.0) * 10 ** (FLOOR_DB / 10) + np.finfo(float).tiny
    totals = powers.sum(axis=1)
    return 10 * np.log10(energies + floor), 10 * np.log10(totals + np.finfo(float).tiny)


def tracking(modulator, output, rate):
    """Mean over the modulator's frames that are not silent of the correlation
    across bands between the modulator's and the output's levels in dB."""
    modulator_levels, totals = band_levels(modulator, rate)
    output_levels, _ = band_levels(output, rate)
    if len(modulator_levels) == 0:
        raise signals.MeasureError(f"the modulator is shorter than one frame ({FRAME_S * 1000:.0f} ms)")
    sounding = totals > totals.max() - DYNAMIC_RANGE_DB
    return float(signals.correlations(modulator_levels[sounding], output_levels[sounding], axis=1).mean())


if __name__ == "__main__":
    signals.main("tracking", "How closely OUTPUT's spectral envelope follows MODULATOR's (1 = the same envelope).",
                 tracking, "modulator", "output")
