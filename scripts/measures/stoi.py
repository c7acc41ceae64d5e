#!/usr/bin/python3
"""Short-time objective intelligibility (STOI) of a processed speech signal
against the clean speech it came from, as Taal, Hendriks, Heusdens and Jensen
define it in "An algorithm for intelligibility prediction of time-frequency
weighted noisy speech" (IEEE Transactions on Audio, Speech, and Language
Processing, 2011). 1 is the clean speech itself; lower is less intelligible.

    stoi.py CLEAN.wav PROCESSED.wav [--max-lag-ms MS]
"""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import signals

RATE = 10000  # Hz: the measure looks at speech up to 5 kHz
FRAME = 256  # samples, 25.6 ms
HOP = FRAME // 2
DFT = 512
BANDS = 15  # one-third octaves
LOWEST_CENTRE = 150.0  # Hz
SEGMENT = 30  # frames, 384 ms: the span of one intermediate measure
BETA_DB = -15.0  # the lowest signal-to-distortion ratio a unit is held to
DYNAMIC_RANGE_DB = 40.0  # frames further below the loudest are silence

# Periodic Hann: at half overlap its copies add up to exactly one, so the
# frames that survive silence removal add back up to the signal itself.
WINDOW = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / FRAME)


def frames(samples):
    """Windowed frames at half overlap, one per row; a tail too short for a
    whole frame is left out."""
    count = 1 + (len(samples) - FRAME) // HOP if len(samples) >= FRAME else 0
    starts = HOP * np.arange(count)
    return samples[starts[:, None] + np.arange(FRAME)] * WINDOW


def overlap_add(windowed):
    out = np.zeros(HOP * (len(windowed) - 1) + FRAME) if len(windowed) else np.zeros(0)
    for index, frame in enumerate(windowed):
        out[index * HOP:index * HOP + FRAME] += frame
    return out


def without_silence(clean, processed):
    """Both signals without the frames where the clean speech is more than
    40 dB below its loudest frame: pauses would count as perfectly followed or
    perfectly lost, whatever the processing did to the speech."""
    clean_frames, processed_frames = frames(clean), frames(processed)
    energy_db = 20 * np.log10(np.linalg.norm(clean_frames, axis=1) + np.finfo(float).tiny)
    speech = energy_db > energy_db.max(initial=-np.inf) - DYNAMIC_RANGE_DB
    return overlap_add(clean_frames[speech]), overlap_add(processed_frames[speech])


def band_matrix():
    """Which of the DFT's bins each one-third octave band sums: bins from the
    one nearest the band's lower edge up to, not including, the one nearest its
    upper edge."""
    frequencies = np.arange(DFT // 2 + 1) * RATE / DFT
    centres = LOWEST_CENTRE * 2.0 ** (np.arange(BANDS) / 3)
    nearest = lambda edges: np.abs(frequencies[None, :] - edges[:, None]).argmin(axis=1)
    lower, upper = nearest(centres * 2.0 ** (-1 / 6)), nearest(centres * 2.0 ** (1 / 6))
    bins = np.arange(len(frequencies))
    return ((bins[None, :] >= lower[:, None]) & (bins[None, :] < upper[:, None])).astype(float)


def band_envelopes(samples):
    """Band by frame: the root of the summed power of each band's bins."""
    spectra = np.fft.rfft(frames(samples), n=DFT, axis=1)
    return np.sqrt(band_matrix() @ (np.abs(spectra) ** 2).T)


def stoi(clean, processed, rate):
    """STOI of processed against clean, both at rate and equally long."""
    clean, processed = without_silence(signals.resample(clean, rate, RATE), signals.resample(processed, rate, RATE))
    x, y = band_envelopes(clean), band_envelopes(processed)
    if x.shape[1] < SEGMENT:
        raise signals.MeasureError(
            f"the clean speech needs at least {SEGMENT} frames that are not silent "
            f"({(SEGMENT + 1) * HOP / RATE:.2f} s), and has {x.shape[1]}"
        )
    # Every run of SEGMENT frames ending at each frame, for every band.
    x, y = sliding_window_view(x, SEGMENT, axis=1), sliding_window_view(y, SEGMENT, axis=1)
    # The processed segment brought to the clean one's energy, then clipped so
    # that no unit exceeds the clean one by more than the lowest ratio allowed.
    x_norm, y_norm = np.linalg.norm(x, axis=2), np.linalg.norm(y, axis=2)
    scale = np.divide(x_norm, y_norm, out=np.zeros_like(x_norm), where=y_norm > 0)
    y = np.minimum(scale[..., None] * y, (1 + 10 ** (-BETA_DB / 20)) * x)
    return float(signals.correlations(x, y, axis=2).mean())


if __name__ == "__main__":
    signals.main("stoi", "Short-time objective intelligibility of PROCESSED against CLEAN (1 = the speech itself).",
                 stoi, "clean", "processed")
