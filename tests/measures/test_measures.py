#!/usr/bin/python3
"""Checks the sound measures against cases whose answers are known: a signal
scored against itself, a scaled or delayed copy, growing noise, narrowing
bandwidth, and a carrier that has nothing of the speech in it."""

import os
import subprocess
import sys
import tempfile
import unittest

MEASURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "measures")
sys.path.insert(0, MEASURES)

try:
    import numpy as np
    from scipy.io import wavfile
    from scipy.signal import butter, sosfiltfilt
except ImportError as error:
    sys.exit(f"The sound measures need Debian's python3-numpy and python3-scipy ({error}); "
             "scripts/install-deps.sh installs them.")

import signals
from stoi import stoi
from tracking import tracking

RATE = 16000


def speech_like(seconds=2.0, start=23):
    """Syllables of a voice-like sound: a harmonic series on a gliding pitch,
    shaped by two formants that move from syllable to syllable, some with a
    hiss on top, and short pauses between them."""
    rng = np.random.default_rng(start)
    pieces = []
    while sum(map(len, pieces)) < seconds * RATE:
        length = int(rng.uniform(0.15, 0.3) * RATE)
        t = np.arange(length) / RATE
        pitch = rng.uniform(100, 220) * (1 + 0.1 * t / t[-1])
        phase = 2 * np.pi * np.cumsum(pitch) / RATE
        first, second = rng.uniform(300, 900), rng.uniform(1000, 2600)
        syllable = np.zeros(length)
        for harmonic in range(1, 40):
            frequency = harmonic * pitch.mean()
            gain = 1 / (1 + ((frequency - first) / 120) ** 2) + 0.5 / (1 + ((frequency - second) / 200) ** 2)
            syllable += gain * np.sin(harmonic * phase)
        if rng.random() < 0.4:
            syllable += 0.3 * sosfiltfilt(butter(4, [3000, 6000], "bandpass", fs=RATE, output="sos"),
                                          rng.standard_normal(length))
        pieces += [syllable * np.hanning(length), np.zeros(int(rng.uniform(0.05, 0.12) * RATE))]
    speech = np.concatenate(pieces)
    return 0.5 * speech / np.abs(speech).max()


def with_noise(speech, snr_db, start=5):
    noise = np.random.default_rng(start).standard_normal(len(speech))
    return speech + noise * np.sqrt(np.mean(speech**2) / np.mean(noise**2) / 10 ** (snr_db / 10))


def low_passed(speech, cutoff):
    return sosfiltfilt(butter(8, cutoff, fs=RATE, output="sos"), speech)


def saw_chord(length):
    t = np.arange(length) / RATE
    return sum(2 * ((f * t) % 1) - 1 for f in (110, 138.6, 164.8, 220)) / 8


class Stoi(unittest.TestCase):
    speech = speech_like()

    def test_speech_against_itself_or_a_scaled_copy_scores_one(self):
        for scale in (1.0, 0.05, 3.0):
            with self.subTest(scale=scale):
                self.assertAlmostEqual(stoi(self.speech, scale * self.speech, RATE), 1.0, delta=1e-6)

    def test_falls_as_noise_grows(self):
        scores = [stoi(self.speech, with_noise(self.speech, snr), RATE) for snr in (20, 10, 5, 0, -5, -10)]
        self.assertTrue(all(a > b for a, b in zip(scores, scores[1:])), scores)

    def test_less_bandwidth_less_intelligible_and_an_unrelated_chord_least(self):
        scores = [stoi(self.speech, low_passed(self.speech, 4000), RATE),
                  stoi(self.speech, low_passed(self.speech, 1500), RATE),
                  stoi(self.speech, low_passed(self.speech, 500), RATE),
                  stoi(self.speech, saw_chord(len(self.speech)), RATE)]
        self.assertTrue(all(a > b for a, b in zip(scores, scores[1:])), scores)
        self.assertGreater(scores[0], 0.95)

    def test_speech_shorter_than_a_segment_is_refused_with_a_reason(self):
        short = self.speech[: RATE // 4]
        with self.assertRaisesRegex(signals.MeasureError, "at least 30 frames"):
            stoi(short, short, RATE)


class Tracking(unittest.TestCase):
    speech = speech_like()

    def test_speech_against_itself_or_a_scaled_copy_scores_one(self):
        for scale in (1.0, 0.05, 3.0):
            with self.subTest(scale=scale):
                self.assertAlmostEqual(tracking(self.speech, scale * self.speech, RATE), 1.0, delta=1e-6)

    def test_a_delayed_copy_scores_best_at_its_delay(self):
        delayed = np.concatenate([np.zeros(12 * RATE // 1000), self.speech])[: len(self.speech)]
        best, lag_ms = signals.best_over_lags(tracking, self.speech, delayed, RATE, 15)
        self.assertEqual(lag_ms, 12)
        self.assertAlmostEqual(best, 1.0, delta=1e-6)
        self.assertLess(tracking(self.speech, delayed, RATE), best - 1e-3)

    def test_falls_as_noise_grows_and_a_carrier_alone_is_well_below(self):
        scores = [tracking(self.speech, with_noise(self.speech, snr), RATE) for snr in (20, 10, 0, -10)]
        self.assertTrue(all(a > b for a, b in zip(scores, scores[1:])), scores)
        self.assertLess(tracking(self.speech, saw_chord(len(self.speech)), RATE), 0.6)


class CommandLine(unittest.TestCase):
    """What scripts/measure-sound.sh relies on: a file in 16-bit PCM against
    the same sound at another rate in floats, and a clear refusal."""

    def run_measure(self, script, *files):
        return subprocess.run([sys.executable, os.path.join(MEASURES, script), *files],
                              capture_output=True, text=True)

    def test_prints_the_score_or_what_was_wrong(self):
        speech = speech_like()
        with tempfile.TemporaryDirectory() as folder:
            pcm, resampled = os.path.join(folder, "pcm.wav"), os.path.join(folder, "float.wav")
            wavfile.write(pcm, RATE, np.round(speech * 32767).astype(np.int16))
            wavfile.write(resampled, 22050, signals.resample(speech, RATE, 22050).astype(np.float32))
            for script, name in (("stoi.py", "stoi"), ("tracking.py", "tracking")):
                with self.subTest(script=script):
                    result = self.run_measure(script, pcm, resampled, "--max-lag-ms", "1")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    lines = [line.split() for line in result.stdout.splitlines()]
                    self.assertEqual([line[0] for line in lines], [name, "best"])
                    self.assertGreater(float(lines[0][1]), 0.99)
                    self.assertEqual(lines[1][2:], ["lag_ms", "0"])

                    missing = self.run_measure(script, pcm, os.path.join(folder, "missing.wav"))
                    self.assertEqual(missing.returncode, 1)
                    self.assertIn("missing.wav", missing.stderr)


if __name__ == "__main__":
    unittest.main()
