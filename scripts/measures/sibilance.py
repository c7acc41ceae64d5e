#!/usr/bin/python3
"""Sibilance and hiss: whether the hissing sounds of speech (s, sh, f, t) come
through a vocoder, and whether its vowels stay free of hiss. A vocoder can
only give back the frequencies its carrier has: over a dark carrier the
sibilants vanish and words blur, while noise added to keep them must not
spill over the vowels.

The voice picks the frames and the signal scored is measured in them. The
voice is cut into 10 ms frames, 5 ms apart, Hann-windowed; frames more than
50 dB below the voice's loudest frame are silent and count nowhere. Of the
others, fricative frames have more than half of the voice's energy above
4 kHz, vowel frames under 1 % of it. In those frames of the signal scored:

- sibilance: the mean energy above 4 kHz of the fricative frames over the
  mean energy of the vowel frames (all frequencies), in dB; espeak-ng speech
  itself gives about -12 dB.
- hiss: in the vowel frames, the energy above 4 kHz over all their energy,
  in dB.

With VOICE alone, the voice's own figures; with OUTPUT, the output's, which
is brought to the voice's rate and must be lined up with it (vocoder's is).

    sibilance.py VOICE.wav [OUTPUT.wav]
"""

import argparse

import numpy as np

import signals

FRAME_S = 0.010
HOP_S = 0.005
SPLIT_HZ = 4000.0
FRICATIVE_SHARE = 0.5  # fricative frames: more than this share above SPLIT_HZ
VOWEL_SHARE = 0.01  # vowel frames: less than this share above SPLIT_HZ
SILENCE_DB = 50.0  # frames further below the voice's loudest are silent


def high_and_total(samples, rate):
    """Per frame, the energy above SPLIT_HZ and the energy at all frequencies."""
    powers, frequencies = signals.frame_powers(samples, rate, FRAME_S, HOP_S)
    return powers[:, frequencies >= SPLIT_HZ].sum(axis=1), powers.sum(axis=1)


def frame_kinds(voice, rate):
    """Which of the voice's frames are fricative and which are vowels."""
    high, total = high_and_total(voice, rate)
    if len(total) == 0:
        raise signals.MeasureError(f"the voice is shorter than one frame ({FRAME_S * 1000:.0f} ms)")
    sounding = total > total.max() * 10 ** (-SILENCE_DB / 10)
    share = np.divide(high, total, out=np.zeros_like(total), where=total > 0)
    fricative, vowel = sounding & (share > FRICATIVE_SHARE), sounding & (share < VOWEL_SHARE)
    for kind, frames in (("fricative", fricative), ("vowel", vowel)):
        if not frames.any():
            raise signals.MeasureError(
                f"the voice has no {kind} frames: is it speech, and is it more than 4 kHz wide "
                f"(a rate of 8 kHz or more)?"
            )
    return fricative, vowel


def decibels(numerator, denominator, what):
    if denominator <= 0:
        raise signals.MeasureError(f"the signal scored is silent in the voice's vowel frames, so its {what} is undefined")
    return 10 * np.log10(max(numerator / denominator, np.finfo(float).tiny))


def sibilance_and_hiss(voice, signal, rate):
    """The two figures in dB of signal, in the frames voice picks; both at
    rate and equally long."""
    fricative, vowel = frame_kinds(voice, rate)
    high, total = high_and_total(signal, rate)
    sibilance = decibels(high[fricative].mean(), total[vowel].mean(), "sibilance")
    hiss = decibels(high[vowel].sum(), total[vowel].sum(), "hiss")
    return sibilance, hiss


def main():
    parser = argparse.ArgumentParser(
        prog="sibilance.py",
        description="Sibilance and hiss in dB of OUTPUT (or of VOICE itself), in frames picked by VOICE.",
    )
    parser.add_argument("voice", metavar="VOICE.wav")
    parser.add_argument("output", metavar="OUTPUT.wav", nargs="?")
    arguments = parser.parse_args()

    def report():
        voice, rate = signals.read_mono(arguments.voice)
        scored = voice if arguments.output is None else signals.read_at_rate(arguments.output, rate)
        sibilance, hiss = sibilance_and_hiss(*signals.aligned(voice, scored), rate)
        print(f"sibilance {sibilance:.2f}")
        print(f"hiss {hiss:.2f}")

    signals.run("sibilance", report)


if __name__ == "__main__":
    main()
