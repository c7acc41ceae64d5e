#!/usr/bin/env bash
# The plugin's latency at 44.1 and 48 kHz, at its defaults and at every chunk
# length, with Low Latency off and on: what its latency port reports beside the
# delay of an impulse through it (bench_plugin --impulse). docs/latency.md
# says what the figures are made of.
# Usage: bench/latency.sh [BUILD_FOLDER]   (a Release build, made if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DTPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessaphon_vocoder_lv2 bench_plugin >/dev/null
build=$(cd "$build" && pwd)

for rate in 44100 48000; do
    LV2_PATH=$build/lv2 "$build/bin/bench_plugin" --impulse --rate "$rate" --voice modulator \
        https://tessaphon.example/plugins/vocoder-mono | sed 's/Hz::/Hz, the defaults:/'
    for mode in 0 1; do
        # 0: the automatic chunk length, the default.
        for chunk in 0 128 256 512 1024 2048 4096 8192; do
            LV2_PATH=$build/lv2 "$build/bin/bench_plugin" --impulse --rate "$rate" --voice modulator \
                --set low_latency="$mode" --set chunk_length="$chunk" https://tessaphon.example/plugins/vocoder-mono
        done
    done
done
