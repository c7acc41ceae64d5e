#!/usr/bin/env bash
# Measures the vocoder in one go and prints the figures:
#  1. the engine (buffers in memory) against the FFT-only floor on the same
#     frames, 44.1 kHz, mono and stereo carrier, chunks 512/1024/2048,
#     overlap half and three quarters, 16 and 32 bands;
#  2. the whole command on a 60-second 44.1 kHz file, mono carrier, 1024/512/16;
#  3. peak memory of the whole command for a 10-second and a 10-minute input;
#  4. start-up of tessaphon until its main window is on screen (bench/startup.sh).
# All but the start-up run pinned to one core. Usage: scripts/bench.sh [BUILD_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$build" -G Ninja -DTPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vocoder bench_vocoder >/dev/null
vocoder=$build/bin/vocoder
one_core=(taskset -c 0)

echo "== 1. Engine against the FFT-only floor"
"${one_core[@]}" "$build/bin/bench_vocoder" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2

# A voice stand-in (pink noise pulsing three times a second) and a saw carrier.
sound() { sox -n -r 44100 -c 1 -b 16 "$work/$1" synth "$2" "${@:3}"; }
sound voice-60s.wav 60 pinknoise tremolo 3 90 gain -6
sound synth-60s.wav 60 sawtooth 110 gain -10

echo
echo "== 2. Whole command: 60 s at 44.1 kHz, mono carrier, 1024 / 512 / 16 (best of 7)"
best_real=999 best_cpu=999
for _ in 1 2 3 4 5 6 7; do
    TIMEFORMAT='%R %U %S'
    times=$({ time "${one_core[@]}" "$vocoder" -q "$work/voice-60s.wav" "$work/synth-60s.wav" 1024 512 16 \
        "$work/out.wav" 2>/dev/null; } 2>&1)
    read -r real user sys <<<"$times"
    best_real=$(awk -v a="$best_real" -v b="$real" 'BEGIN { print (b < a) ? b : a }')
    best_cpu=$(awk -v a="$best_cpu" -v b="$user" -v c="$sys" 'BEGIN { print (b + c < a) ? b + c : a }')
done
awk -v r="$best_real" -v c="$best_cpu" 'BEGIN {
    printf "wall clock: %.3f s = %.0fx real time\n", r, 60 / r
    printf "processor:  %.3f s = %.0fx real time (target: at least 1000x)\n", c, 60 / c }'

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
