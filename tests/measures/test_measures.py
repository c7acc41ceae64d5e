#!/usr/bin/python3
"""Checks the sound measures against cases whose answers are known: a signal
scored against itself, a scaled or delayed copy, growing noise, narrowing
bandwidth, a carrier that has nothing of the speech in it, hisses at known
levels, bursts with known attack and release, and noise moved by known
intervals."""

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
    from scipy.signal import butter, sosfilt, sosfiltfilt
except ImportError as error:
    sys.exit(f"The sound measures need Debian's python3-numpy and python3-scipy ({error}); "
             "scripts/install-deps.sh installs them.")

import signals
from brightness import brightness
from envelope import attack_and_release
from sibilance import sibilance_and_hiss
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


def band_noise(length, low, high, rate=RATE, start=11):
    """White noise through a zero-phase band-pass from low to high Hz."""
    noise = np.random.default_rng(start).standard_normal(length)
    return sosfiltfilt(butter(4, [low, high], "bandpass", fs=rate, output="sos"), noise)


def at_power(samples, power):
    return samples * np.sqrt(power / np.mean(samples**2))


def vowels_and_fricatives(fricative_db, pairs=12):
    """A voice of 150 ms vowels (harmonics of 150 Hz up to 3 kHz) taking turns
    with 60 ms fricatives (noise from 5 to 7 kHz), with 30 ms pauses and 5 ms
    fades, the fricatives fricative_db louder than the vowels. The two differ
    in length, as in speech, so that the measure must compare their levels,
    not their total energies."""
    pause = np.zeros(3 * RATE // 100)
    vowel = at_power(faded(sum(np.sin(2 * np.pi * 150 * h * np.arange(RATE * 15 // 100) / RATE) / h
                                for h in range(1, 21))), 0.01)
    pieces = []
    for index in range(pairs):
        fricative = at_power(faded(band_noise(RATE * 6 // 100, 5000, 7000, start=index)),
                             0.01 * 10 ** (fricative_db / 10))
        pieces += [vowel, pause, fricative, pause]
    return np.concatenate(pieces)


def faded(samples):
    """samples with 5 ms linear fades in and out."""
    ramp = np.minimum(1, np.minimum(np.arange(len(samples)), np.arange(len(samples))[::-1]) / (0.005 * RATE))
    return samples * ramp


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


class Sibilance(unittest.TestCase):
    def test_gives_the_fricatives_level_over_the_vowels(self):
        for fricative_db in (-20.0, -12.0, 0.0):
            with self.subTest(fricative_db=fricative_db):
                voice = vowels_and_fricatives(fricative_db)
                sibilance, hiss = sibilance_and_hiss(voice, voice, RATE)
                self.assertAlmostEqual(sibilance, fricative_db, delta=0.5)
                self.assertLess(hiss, -60)

    def test_a_low_passed_copy_loses_the_fricatives_and_added_high_noise_is_hiss(self):
        voice = vowels_and_fricatives(-12.0)
        self.assertLess(sibilance_and_hiss(voice, low_passed(voice, 3000), RATE)[0], -60)
        # Steady noise above 4.5 kHz, 30 dB under the vowels' power.
        hissing = voice + at_power(band_noise(len(voice), 4500, 7500), 0.01 * 10**-3)
        sibilance, hiss = sibilance_and_hiss(voice, hissing, RATE)
        self.assertAlmostEqual(hiss, -30, delta=1.5)
        self.assertAlmostEqual(sibilance, -12, delta=0.5)

    def test_a_voice_without_fricatives_is_refused_with_a_reason(self):
        vowels = low_passed(vowels_and_fricatives(-12.0), 3000)
        with self.assertRaisesRegex(signals.MeasureError, "no fricative frames"):
            sibilance_and_hiss(vowels, vowels, RATE)


class Envelope(unittest.TestCase):
    """Noise under a known envelope: on at 0.2 s, off at 0.6 s."""

    ON, OFF = 0.2, 0.6

    def burst(self, attack, release, lag=0):
        """attack and release map the seconds since the start and since the
        end of the burst to an amplitude."""
        t = np.arange(RATE) / RATE
        amplitude = np.where(t < self.ON, 0.0, np.where(t < self.OFF, attack(t - self.ON), release(t - self.OFF)))
        noise = np.random.default_rng(3).standard_normal(len(t))
        return np.concatenate([np.zeros(lag), 0.3 * amplitude * noise])

    def test_measures_linear_and_exponential_attacks_and_releases(self):
        linear = lambda seconds: lambda t: np.clip(1 - t / seconds, 0, 1)
        cases = {
            # Half power at 1/sqrt(2) of the way; 40 dB down at 0.99 of it.
            "linear 40 ms up, 60 ms down": (lambda t: np.minimum(1, t / 0.040), linear(0.060), 0, 28.3, 59.4),
            # Half power at ln(1 / (1 - 1/sqrt(2))) = 1.228 time constants;
            # 40 dB down at ln(100) = 4.605.
            "exponential 20 ms up, 15 ms down": (lambda t: 1 - np.exp(-t / 0.020), lambda t: np.exp(-t / 0.015),
                                                 0, 24.6, 69.1),
            "the same 441 frames late": (lambda t: 1 - np.exp(-t / 0.020), lambda t: np.exp(-t / 0.015),
                                         441, 24.6, 69.1),
        }
        for name, (attack, release, lag, attack_ms, release_ms) in cases.items():
            with self.subTest(name):
                measured = attack_and_release(self.burst(attack, release, lag), RATE, self.ON, self.OFF, lag)
                self.assertAlmostEqual(measured[0], attack_ms, delta=0.1 * attack_ms)
                self.assertAlmostEqual(measured[1], release_ms, delta=0.1 * release_ms)

    def test_an_output_still_sounding_at_its_end_is_refused_with_a_reason(self):
        endless = self.burst(lambda t: np.ones_like(t), lambda t: np.exp(-t / 0.5))
        with self.assertRaisesRegex(signals.MeasureError, "has not fallen 40 dB"):
            attack_and_release(endless, RATE, self.ON, self.OFF)


class Brightness(unittest.TestCase):
    RATE = 44100

    def test_noise_moved_up_by_an_interval_moves_by_that_many_octaves(self):
        below = band_noise(4 * self.RATE, 500, 1000, self.RATE)
        for name, factor, gain in (("an octave", 2.0, 1.0), ("a fifth", 2 ** (7 / 12), 1.0),
                                   ("louder, not moved", 1.0, 10.0)):
            with self.subTest(name):
                moved = gain * band_noise(4 * self.RATE, 500 * factor, 1000 * factor, self.RATE)
                shift = brightness(moved, self.RATE) - brightness(below, self.RATE)
                self.assertAlmostEqual(shift, np.log2(factor), delta=0.03)

    def test_a_24_db_per_octave_low_pass_darkens_white_noise(self):
        noise = np.random.default_rng(7).standard_normal(4 * self.RATE)
        low_pass = butter(4, 1500, fs=self.RATE, output="sos")
        self.assertLess(brightness(sosfilt(low_pass, noise), self.RATE), brightness(noise, self.RATE) - 2)


class CommandLine(unittest.TestCase):
    """What scripts/measure-sound.sh and bench/instrument.sh rely on: a file
    in 16-bit PCM against the same sound at another rate in floats, figures
    on lines they can pick out by name, and a clear refusal."""

    def run_measure(self, script, *files):
        return subprocess.run([sys.executable, os.path.join(MEASURES, script), *files],
                              capture_output=True, text=True)

    def figures(self, script, *arguments):
        result = self.run_measure(script, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return {line.split()[0]: [float(value) for value in line.split()[1:]] for line in result.stdout.splitlines()}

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

    def test_the_instrument_measures_print_their_figures_or_what_was_wrong(self):
        voice = vowels_and_fricatives(-12.0)
        burst = Envelope().burst(lambda t: 1 - np.exp(-t / 0.020), lambda t: np.exp(-t / 0.015), lag=441)
        with tempfile.TemporaryDirectory() as folder:
            pcm, resampled, late = (os.path.join(folder, name) for name in ("pcm.wav", "float.wav", "late.wav"))
            wavfile.write(pcm, RATE, np.round(voice * 32767).astype(np.int16))
            wavfile.write(resampled, 22050, signals.resample(voice, RATE, 22050).astype(np.float32))
            wavfile.write(late, RATE, burst.astype(np.float32))
            # Per file list: every figure's name, with the value and tolerance
            # of those whose value is known (16-bit and resampled copies hiss
            # at their own rounding's level).
            cases = (
                ("sibilance.py", [pcm], {"sibilance": (-12.3, 0.5), "hiss": None}),
                ("sibilance.py", [pcm, resampled], {"sibilance": (-12.3, 0.5), "hiss": None}),
                ("brightness.py", [pcm, resampled], {"brightness": None, "shift": (0.0, 0.01)}),
                ("envelope.py", [late, "0.2", "0.6", "--lag", "441"], {"attack_ms": (24.6, 2.5),
                                                                       "release_ms": (69.1, 7)}),
            )
            for script, arguments, expected in cases:
                with self.subTest(script=script, files=len(arguments)):
                    figures = self.figures(script, *arguments)
                    self.assertEqual(figures.keys(), expected.keys())
                    for name, known in expected.items():
                        if known is not None:
                            self.assertAlmostEqual(figures[name][-1], known[0], delta=known[1], msg=name)

                    missing = self.run_measure(script, os.path.join(folder, "missing.wav"), *arguments[1:])
                    self.assertEqual(missing.returncode, 1)
                    self.assertIn("missing.wav", missing.stderr)


if __name__ == "__main__":
    unittest.main()
