#!/usr/bin/python3
"""Attack and release of a vocoder's band envelopes, measured on its output
when the modulator is a burst of white noise (switched on at T_ON and off at
T_OFF, in seconds) over a steady carrier: how quickly the output opens when
the voice starts, and how quickly it closes when the voice stops.

The output's level is its power smoothed over 5 ms, centred on each sample
(a centred window reaches half power exactly where a step is, so an instant
attack measures 0; an instant release measures about 2.5 ms, the window's
half). The steady level is the output's mean power over the last quarter of
the burst.

- attack_ms: from T_ON until the level first reaches 3 dB below the steady
  level (negative when the output opens before the burst starts).
- release_ms: from T_OFF until the level has fallen 40 dB below the steady
  level for good.

--lag FRAMES takes a vocoder's latency off both (and moves the steady stretch
by it); vocoder's own output is lined up with its input, so it needs none.
--band HZ measures in one band of the output instead of all of it: a one
octave band-pass centred on HZ (second-order Butterworth, run forwards only
so that it does not reach back in time; at 1 kHz its own response adds about
a millisecond).

    envelope.py OUTPUT.wav T_ON T_OFF [--lag FRAMES] [--band HZ]
"""

import argparse

import numpy as np
from scipy.signal import butter, sosfilt

import signals

SMOOTHING_S = 0.005
STEADY_SHARE = 0.25  # the last quarter of the burst gives the steady level
ATTACK_DB = -3.0
RELEASE_DB = -40.0


def smoothed_power(samples, rate):
    """The mean of the squared samples over SMOOTHING_S centred on each sample."""
    width = max(1, round(SMOOTHING_S * rate))
    return np.convolve(samples**2, np.full(width, 1.0 / width), mode="same")


def one_octave_band(samples, rate, centre_hz):
    if not 0 < centre_hz * np.sqrt(2) < rate / 2:
        raise signals.MeasureError(f"a band around {centre_hz:g} Hz does not fit under half the rate ({rate} Hz)")
    band = butter(2, [centre_hz / np.sqrt(2), centre_hz * np.sqrt(2)], "bandpass", fs=rate, output="sos")
    return sosfilt(band, samples)


def attack_and_release(output, rate, on_s, off_s, lag=0):
    """The two times in ms, from the output at rate of a burst from on_s to
    off_s seconds, which comes out lag samples late."""
    on, off = round(on_s * rate) + lag, round(off_s * rate) + lag
    if not 0 <= on < off <= len(output):
        raise signals.MeasureError(
            f"the burst ({on_s:g} s to {off_s:g} s, lag {lag} frames) must start before it ends, "
            f"within the output ({len(output) / rate:g} s)"
        )
    steady = np.mean(output[off - max(1, round((off - on) * STEADY_SHARE)):off] ** 2)
    if steady <= 0:
        raise signals.MeasureError("the output is silent at the end of the burst, so it has no steady level")
    level = smoothed_power(output, rate)
    reached = np.flatnonzero(level >= steady * 10 ** (ATTACK_DB / 10))
    loud = np.flatnonzero(level > steady * 10 ** (RELEASE_DB / 10))
    if loud[-1] >= len(output) - 1:
        raise signals.MeasureError(
            f"the output has not fallen {-RELEASE_DB:g} dB below its steady level by its end: "
            "give it more time after the burst"
        )
    return (reached[0] - on) * 1000 / rate, (loud[-1] + 1 - off) * 1000 / rate


def main():
    parser = argparse.ArgumentParser(
        prog="envelope.py", description="Attack and release of OUTPUT, a vocoder's output of a noise burst."
    )
    parser.add_argument("output", metavar="OUTPUT.wav")
    parser.add_argument("on", metavar="T_ON", type=float, help="when the burst starts, in seconds")
    parser.add_argument("off", metavar="T_OFF", type=float, help="when the burst ends, in seconds")
    parser.add_argument("--lag", type=int, default=0, metavar="FRAMES", help="the vocoder's latency, taken off")
    parser.add_argument("--band", type=float, metavar="HZ", help="measure in a one octave band centred on HZ")
    arguments = parser.parse_args()

    def report():
        output, rate = signals.read_mono(arguments.output)
        if arguments.band is not None:
            output = one_octave_band(output, rate, arguments.band)
        attack, release = attack_and_release(output, rate, arguments.on, arguments.off, arguments.lag)
        print(f"attack_ms {attack:.1f}")
        print(f"release_ms {release:.1f}")

    signals.run("envelope", report)


if __name__ == "__main__":
    main()
