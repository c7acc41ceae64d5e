#!/usr/bin/env bash
# Measures the vocoder in one go and prints the figures:
#  1. the engine (buffers in memory) against the FFT-only floor on the same
#     frames, 44.1 kHz, mono and stereo carrier, chunks 512/1024/2048,
#     overlap half and three quarters, 16 and 32 bands;
#  2. the whole command on a 60-second 44.1 kHz file, mono carrier, 1024/512/16,
#     side by side with the engine alone on the same sound in memory and with
#     lv2vocoder (16 bands) on the same files, in alternation;
#  3. peak memory of the whole command for a 10-second and a 10-minute input;
#  4. start-up of tessaphon until its main window is on screen (bench/startup.sh);
#  5. the LV2 plugins beside Debian's LV2 vocoders at 16 bands: lv2bench at
#     512-frame blocks, and the worst single run() at 64-frame blocks, the
#     instrument's with 16 notes held at a unison of 3 (bench/plugin.sh);
#  6. the live vocoder alone (the plugin's engine, without a host): the worst
#     single process() at 64-frame blocks, 48 kHz, stereo, at the default
#     settings and at the heaviest (chunk 8192, overlap 7/8, 256 bands) while
#     a cross-fade keeps two voices running (bench_livevocoder);
#  7. the carrier that follows the voice: its note against a sung vowel of
#     known pitch (share within 20 cents, octave errors) and its render() time
#     at 64-frame blocks, 44.1 kHz (bench_pitch);
#  8. the synth carrier: its alias floor (saw and square, 20 Hz to 4 kHz at
#     44.1 kHz), A3's pitch, a stolen voice's step against the music's own,
#     and render() of 64 frames at 48 kHz, 16 notes in a unison of 3
#     (bench_synth).
# Sections 1, 6, 7 and 8 run pinned to one core; section 2 has both cores, as the
# command reads and writes files on one while the engine runs on the other.
# Usage: scripts/bench.sh [BUILD_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$build" -G Ninja -DTPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vocoder bench_vocoder bench_wholecommand bench_livevocoder bench_pitch bench_synth >/dev/null
vocoder=$build/bin/vocoder
one_core=(taskset -c 0)

echo "== 1. Engine against the FFT-only floor"
"${one_core[@]}" "$build/bin/bench_vocoder" --benchmark_min_time=1

# A voice stand-in (pink noise pulsing three times a second) and a saw carrier.
sound() { sox -n -r 44100 -c 1 -b 16 "$work/$1" synth "$2" "${@:3}"; }
sound voice-60s.wav 60 pinknoise tremolo 3 90 gain -6
sound synth-60s.wav 60 sawtooth 110 gain -10

echo
echo "== 2. Whole command: 60 s at 44.1 kHz, mono carrier, 1024 / 512 / 16, against the engine alone"
echo "      (the same sound in memory) and lv2vocoder at 16 bands, in turn, 15 rounds"
# Files in memory (tmpfs) where there is one: the figures are then the
# programs' own, not the disk's; on a disk the output's fsync before it is put
# in place waits for the device, by up to tens of milliseconds.
files=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    files=$(mktemp -d /dev/shm/bench.XXXXXX)
    trap 'rm -rf "$work" "$files"' EXIT
    cp "$work/voice-60s.wav" "$work/synth-60s.wav" "$files/"
fi
echo "files in $(df --output=fstype "$files" | tail -n 1)"
commands=("vocoder=$vocoder -q $files/voice-60s.wav $files/synth-60s.wav 1024 512 16 $files/out.wav")
lv2vocoder=http://home.gna.org/lv2vocoder/1
if command -v lv2file >/dev/null && lv2ls 2>/dev/null | grep -qxF "$lv2vocoder"; then
    # lv2file takes one file: the modulator in channel 1, the carrier in 2.
    sox -M "$files/voice-60s.wav" "$files/synth-60s.wav" "$files/pair.wav"
    commands+=("lv2vocoder=lv2file -i $files/pair.wav -o $files/lv2.wav -c 1:formant -c 2:carrier -p active:16 $lv2vocoder")
else
    echo "lv2vocoder left out: install the Debian packages lv2file and lv2vocoder (scripts/install-deps.sh does)"
fi
"$build/bin/bench_wholecommand" 15 "$files/voice-60s.wav" "$files/synth-60s.wav" 1024 512 16 "${commands[@]}"

echo
echo "== 3. Peak memory, 1024 / 512 / 16, mono carrier as long as the modulator"
sound voice-10s.wav 10 pinknoise tremolo 3 90 gain -6
sound synth-10s.wav 10 sawtooth 110 gain -10
sound voice-600s.wav 600 pinknoise tremolo 3 90 gain -6
sound synth-600s.wav 600 sawtooth 110 gain -10
peak_kib() {
    /usr/bin/time -f %M "$vocoder" -q "$work/voice-$1.wav" "$work/synth-$1.wav" 1024 512 16 "$work/out.wav" 2>&1 >/dev/null |
        tail -n 1
}
short=$(peak_kib 10s)
long=$(peak_kib 600s)
awk -v s="$short" -v l="$long" 'BEGIN {
    printf "10 s input: %d KiB, 10 min input: %d KiB, ratio %.2f (target: at most 1.5)\n", s, l, l / s }'

echo
echo "== 4. Start-up: process start to the main window's MapNotify under Xvfb (target: under 150 ms)"
"$here/bench/startup.sh" "$build"

echo
echo "== 5. The LV2 plugins beside Debian's LV2 vocoders at 16 bands (the instrument with 16 notes held)"
"$here/bench/plugin.sh" "$build"

echo
echo "== 6. The live vocoder: process() at 64-frame blocks, 48 kHz, stereo, 30 s, one core"
echo "      (target at the heaviest settings: worst under a quarter of the block)"
"${one_core[@]}" "$build/bin/bench_livevocoder" --seconds 30 --rounds 5

echo
echo "== 7. The carrier that follows the voice: a sung vowel, 44.1 kHz, 64-frame blocks, one core"
echo "      (targets: at least 95 % within 20 cents, no octave errors)"
"${one_core[@]}" "$build/bin/bench_pitch" --rounds 5

echo
echo "== 8. The synth carrier"
"${one_core[@]}" "$build/bin/bench_synth" --seconds 10 --rounds 5
