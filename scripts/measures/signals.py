"""What the sound measures share: reading a WAV file as one channel of floats,
changing its rate, lining two signals up, the power spectra of short frames,
and the command line that prints a score, optionally the best one over small
delays of the second signal."""

import argparse
import sys
import warnings
from math import gcd

import numpy as np
from scipy.io import wavfile
from scipy.signal import resample_poly


class MeasureError(Exception):
    """Input a measure cannot score; the message says what is wrong."""


def read_mono(path):
    """The samples of a WAV file, its channels averaged, in -1..1; and its rate."""
    try:
        with warnings.catch_warnings():
            # sox and others add chunks that scipy does not know; they hold no sound.
            warnings.simplefilter("ignore", wavfile.WavFileWarning)
            rate, data = wavfile.read(path)
    except (OSError, ValueError) as error:
        raise MeasureError(f"cannot read '{path}' as a WAV file: {error}") from None
    samples = as_float(data)
    if samples.ndim == 2:
        samples = samples.mean(axis=1)
    if samples.size == 0:
        raise MeasureError(f"'{path}' holds no sound")
    return samples, rate


def as_float(data):
    if data.dtype.kind == "f":
        return data.astype(np.float64)
    if data.dtype == np.uint8:
        return (data.astype(np.float64) - 128.0) / 128.0
    return data.astype(np.float64) / -float(np.iinfo(data.dtype).min)


def resample(samples, rate, new_rate):
    if rate == new_rate:
        return samples
    common = gcd(int(rate), int(new_rate))
    return resample_poly(samples, new_rate // common, rate // common)


def aligned(reference, processed, lag=0):
    """Both signals cut to the stretch they share once the processed one is
    taken lag samples later (earlier when lag is negative): a processed signal
    that lags the reference by d samples lines up at lag d."""
    if lag >= 0:
        processed = processed[lag:]
    else:
        reference = reference[-lag:]
    length = min(len(reference), len(processed))
    return reference[:length], processed[:length]


def frame_powers(samples, rate, frame_s, hop_s, finest_step_hz=None):
    """Power spectra of Hann-windowed frames, one per row, and their bin
    frequencies; with finest_step_hz the frames are zero-padded so that the
    spectrum is sampled at least that finely. A tail too short for a whole
    frame is left out."""
    length, hop = round(frame_s * rate), round(hop_s * rate)
    count = 1 + (len(samples) - length) // hop if len(samples) >= length else 0
    starts = hop * np.arange(count)
    framed = samples[starts[:, None] + np.arange(length)] * np.hanning(length)
    size = length
    if finest_step_hz is not None:
        size = 1 << int(np.ceil(np.log2(max(length, rate / finest_step_hz))))
    return np.abs(np.fft.rfft(framed, n=size, axis=1)) ** 2, np.fft.rfftfreq(size, 1 / rate)


def correlations(a, b, axis):
    """Pearson correlation of a and b along axis; 0 where either is constant,
    as a flat stretch says nothing about following the other."""
    a = a - a.mean(axis=axis, keepdims=True)
    b = b - b.mean(axis=axis, keepdims=True)
    norms = np.sqrt((a * a).sum(axis=axis) * (b * b).sum(axis=axis))
    products = (a * b).sum(axis=axis)
    return np.divide(products, norms, out=np.zeros_like(products), where=norms > 0)


def best_over_lags(score, reference, processed, rate, max_lag_ms):
    """The highest score over delays of the processed signal from -max_lag_ms
    to +max_lag_ms in steps of a millisecond, and the delay in ms that gave it."""
    best = None
    for lag_ms in range(-max_lag_ms, max_lag_ms + 1):
        value = score(*aligned(reference, processed, round(lag_ms * rate / 1000)), rate)
        if best is None or value > best[0]:
            best = (value, lag_ms)
    return best


def main(name, description, score, reference_role, processed_role):
    """Reads the two files named on the command line and prints 'NAME SCORE',
    and with --max-lag-ms also 'best SCORE lag_ms DELAY'. The processed file
    is brought to the reference's rate; both are cut to the shorter."""
    parser = argparse.ArgumentParser(prog=f"{name}.py", description=description)
    parser.add_argument("reference", metavar=reference_role.upper() + ".wav")
    parser.add_argument("processed", metavar=processed_role.upper() + ".wav")
    parser.add_argument("--max-lag-ms", type=int, default=0, metavar="MS",
                        help="also print the best score over delays of the second file up to MS milliseconds")
    arguments = parser.parse_args()

    def report():
        reference, rate = read_mono(arguments.reference)
        processed = read_at_rate(arguments.processed, rate)
        print(f"{name} {score(*aligned(reference, processed), rate):.6f}")
        if arguments.max_lag_ms > 0:
            value, lag_ms = best_over_lags(score, reference, processed, rate, arguments.max_lag_ms)
            print(f"best {value:.6f} lag_ms {lag_ms}")

    run(name, report)


def read_at_rate(path, rate):
    """The samples of a WAV file as read_mono gives them, brought to rate."""
    samples, own_rate = read_mono(path)
    return resample(samples, own_rate, rate)


def run(name, report):
    """Calls report, which prints a measure's figures; input it cannot score
    ends the script with the reason and status 1."""
    try:
        report()
    except MeasureError as error:
        print(f"{name}.py: {error}", file=sys.stderr)
        sys.exit(1)
