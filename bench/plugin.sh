#!/usr/bin/env bash
# The LV2 plugin's speed beside Debian's LV2 vocoders, each at 16 bands:
#  1. lv2bench (lilv-utils) at 512-frame blocks, 48 kHz, 2^20 frames, each
#     plugin in turn for ROUNDS rounds (default 7): median and best seconds,
#     and each peer against Tessaphon Vocoder (above 1: ours is faster);
#  2. bench_plugin at 64-frame blocks, 48 kHz, 60 s of a voice-like sound
#     over a saw chord, 5 rounds of the same stream: the worst single run(),
#     each call taken at its best over the rounds, against the block's
#     1.33 ms; also with input at 1e-30 (denormal numbers), the instrument
#     (Tessaphon Vocoder Synth) with 16 notes held at a unison of 3, and the
#     peers beside them.
# lv2bench runs plugins at their controls' defaults, so the peers run from a
# scratch LV2 folder of their bundles' files in which one TTL file is a copy
# with the band control's default at 16 bands (lv2vocoder: active 16; Calf
# Vocoder: bands 2, which counts 16 bands; MDA Vocoder: quality 1). Ours is at its
# defaults: 16 bands, Low Latency on, chunk 512; the instrument too, where
# lv2bench plays no notes (its synth then costs nothing), which bench_plugin's
# line with notes held makes up for. A peer that is not installed
# (lv2vocoder, calf-plugins, mda-lv2) is left out.
# Usage: bench/plugin.sh [BUILD_FOLDER] [ROUNDS]   (a Release build, made if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
rounds=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$build" -G Ninja -DTPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessaphon_vocoder_lv2 bench_plugin >/dev/null
build=$(cd "$build" && pwd)
one_core=(taskset -c 0)

ours=https://tessaphon.example/plugins/vocoder-mono
ours_stereo=https://tessaphon.example/plugins/vocoder
ours_synth=https://tessaphon.example/plugins/vocoder-synth
lv2=$work/lv2
mkdir "$lv2"
ln -s "$build/lv2/tessaphon-vocoder.lv2" "$lv2/"

# BUNDLE TTL SYMBOL VALUE: the installed bundle, its files linked, with the
# default of one control port in one TTL file changed.
peer_at_16_bands() {
    local bundle=$1 ttl=$2 symbol=$3 value=$4
    [ -d "/usr/lib/lv2/$bundle" ] || return 1
    mkdir "$lv2/$bundle"
    ln -s /usr/lib/lv2/"$bundle"/* "$lv2/$bundle/"
    rm "$lv2/$bundle/$ttl"
    /usr/bin/python3 - "/usr/lib/lv2/$bundle/$ttl" "$symbol" "$value" >"$lv2/$bundle/$ttl" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
at = text.index('lv2:symbol "%s"' % sys.argv[2])
start, end = text.rindex("[", 0, at), text.index("]", at)
port = re.sub(r"lv2:default\s+[-0-9.]+", "lv2:default " + sys.argv[3], text[start:end])
sys.stdout.write(text[:start] + port + text[end:])
PY
}

names=("Tessaphon Vocoder (mono)" "Tessaphon Vocoder Synth")
uris=("$ours" "$ours_synth")
add_peer() { # NAME URI BUNDLE TTL SYMBOL VALUE
    if peer_at_16_bands "$3" "$4" "$5" "$6"; then
        names+=("$1")
        uris+=("$2")
    else
        echo "$1 left out: its Debian package is not installed"
    fi
}
add_peer lv2vocoder http://home.gna.org/lv2vocoder/1 vocoder.lv2 vocoder.ttl active 16
add_peer "Calf Vocoder" http://calf.sourceforge.net/plugins/Vocoder calf.lv2 Vocoder.ttl bands 2
add_peer "MDA Vocoder" http://drobilla.net/plugins/mda/Vocoder mda.lv2 Vocoder.ttl quality 1

echo "== lv2bench -b 512 -n 1048576 (48 kHz, silence in), $rounds rounds in turn, one core"
for ((round = 0; round < rounds; round++)); do
    for i in "${!uris[@]}"; do
        LV2_PATH=$lv2 "${one_core[@]}" lv2bench -b 512 -n 1048576 "${uris[$i]}" | awk -v i="$i" '{ print i, $1 }'
    done
done >"$work/lv2bench"
for i in "${!uris[@]}"; do
    sort -g -k2 "$work/lv2bench" | awk -v i="$i" '$1 == i { t[n++] = $2 } END { print t[int((n - 1) / 2)], t[0] }' \
        >"$work/times-$i"
done
read -r ours_median ours_best <"$work/times-0"
printf '%-26s %12s %10s %20s\n' plugin "median s" "best s" "against ours (median)"
for i in "${!uris[@]}"; do
    read -r median best <"$work/times-$i"
    awk -v n="${names[$i]}" -v m="$median" -v b="$best" -v o="$ours_median" \
        'BEGIN { printf "%-26s %12.4f %10.4f %20.1f\n", n, m, b, m / o }'
done

echo
echo "== bench_plugin: run() at 64-frame blocks, 48 kHz, 60 s, one core (target: worst under a quarter of the block)"
bench() { LV2_PATH=$lv2 "${one_core[@]}" "$build/bin/bench_plugin" --seconds 60 "$@"; }
bench --voice modulator "$ours_stereo"
bench --voice modulator --tiny "$ours_stereo"
bench --voice modulator "$ours"
bench --voice voice --notes 16 --set unison=3 "$ours_synth"
for i in "${!uris[@]}"; do
    case ${uris[$i]} in
    http://home.gna.org/lv2vocoder/1) bench --voice formant "${uris[$i]}" ;;
    http://calf.sourceforge.net/plugins/Vocoder) bench --voice sidechain "${uris[$i]}" ;;
    http://drobilla.net/plugins/mda/Vocoder) bench --voice right_in "${uris[$i]}" ;;
    esac
done
