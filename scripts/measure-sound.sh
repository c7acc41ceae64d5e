#!/usr/bin/env bash
# Measures how well vocoder keeps speech intelligible (STOI) and how closely it
# follows the voice's spectral envelope (tracking), on espeak-ng speech (three
# texts, two voices) over a saw chord and over white noise, at several chunk
# settings; optionally Tessaphon's own LV2 plugin and the 16-band LV2 vocoders
# of Debian beside it. The two measures are scripts/measures/stoi.py and
# tracking.py; docs/measurements.md describes them and the figures.
#
# Usage: scripts/measure-sound.sh [--plugin] [--peers] [--voice] [VOCODER]
#   VOCODER          the built command (default build/bin/vocoder)
#   --plugin         also the LV2 plugin (Tessaphon Vocoder Mono) through
#                    lv2file at its defaults (16 bands, Low Latency on, chunk
#                    512 at 44.1 kHz), its output moved back by its latency,
#                    which is measured on an impulse first; and beside it
#                    vocoder on the same input, the carrier's first channel,
#                    as the LV2 plugins (ours and the peers) take one carrier
#                    channel: vocoder-low-mono at the plugin's defaults
#                    (--low-latency 512 256 16) and vocoder-mono at the
#                    command's own (1024 512 16)
#   --peers          also lv2vocoder, Calf Vocoder and MDA Vocoder (16 bands)
#   --voice          also vocoder's built-in carrier that follows the speech's
#                    own pitch (CARRIER "voice"): a voice alone, vocoded
#   LV2_FOLDER       where the plugin's bundle is (default build/lv2)
#   SETTINGS         chunk settings, CHUNK/OVERLAP/BANDS separated by spaces
#   KEEP             a folder to keep the sounds in (default: a temporary one)
# Needs espeak-ng, sox, python3-numpy and python3-scipy; --plugin also lv2file;
# --peers also lv2file, lv2vocoder, calf-plugins and mda-lv2.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
peers=0
plugin=0
carriers=(chord noise)
while [[ ${1:-} == --* ]]; do
    case $1 in
    --peers) peers=1 ;;
    --plugin) plugin=1 ;;
    --voice) carriers+=(voice) ;;
    *)
        echo "unknown option $1" >&2
        exit 2
        ;;
    esac
    shift
done
plugin_uri=https://tessaphon.example/plugins/vocoder-mono
lv2_folder=$(realpath -m "${LV2_FOLDER:-$here/build/lv2}")
vocoder=$(realpath -m "${1:-$here/build/bin/vocoder}")
measures=$here/scripts/measures
settings=${SETTINGS:-"1024/512/16 512/256/16 1024/768/32 2048/1536/48"}
/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null ||
    { echo "the measures need python3-numpy and python3-scipy; run scripts/install-deps.sh" >&2; exit 1; }
[ -x "$vocoder" ] || { echo "no vocoder at $vocoder; build it or name it" >&2; exit 1; }
((!plugin)) || [ -d "$lv2_folder" ] ||
    { echo "no LV2 bundle in $lv2_folder; build tessaphon_vocoder_lv2 or set LV2_FOLDER" >&2; exit 1; }

# shellcheck source=scripts/measures/signals.sh
source "$measures/signals.sh"
use_work_folder
make_speech "$work"
make_chord "$work"
make_noise "$work"

# Prints "STOI TRACKING" of one output against its modulator.
score() {
    local stoi tracking
    stoi=$(/usr/bin/python3 "$measures/stoi.py" "$1" "$2" | awk '$1 == "stoi" { print $2 }')
    tracking=$(/usr/bin/python3 "$measures/tracking.py" "$1" "$2" | awk '$1 == "tracking" { print $2 }')
    echo "$stoi $tracking"
}

# The plugin's latency in frames at 44.1 kHz: where an impulse in modulator
# and carrier (gains of one) comes out.
plugin_latency() {
    /usr/bin/python3 -W ignore -c 'import numpy as np, sys
from scipy.io import wavfile
pair = np.zeros((44100, 2), dtype=np.float32)
pair[4410] = 0.5
wavfile.write(sys.argv[1], 44100, pair)' "$work/impulse.wav"
    LV2_PATH=$lv2_folder lv2file -i "$work/impulse.wav" -o "$work/impulse-out.wav" -c 1:modulator -c 2:carrier \
        "$plugin_uri" >/dev/null 2>&1
    /usr/bin/python3 -W ignore -c 'import numpy as np, sys
from scipy.io import wavfile
print(int(np.argmax(np.abs(wavfile.read(sys.argv[1])[1]))) - 4410)' "$work/impulse-out.wav"
}
if ((plugin)); then
    latency=$(plugin_latency)
    echo "plugin latency: $latency frames at 44.1 kHz"
fi

# Runs one vocoder on one modulator and carrier and appends a result line:
# NAME CARRIER SPEECH STOI TRACKING.
run_one() {
    local name=$1 carrier=$2 modulator=$3 out="$work/${1//\//-}-$2-$3.wav"
    local pair="$work/pair-$carrier-$modulator.wav"
    case $name in
    # vocoder on exactly what the plugins get: the carrier's first channel.
    vocoder-mono | vocoder-low-mono)
        sox "$pair" "$out.carrier.wav" remix 2
        local options=() chunk=(1024 512 16)
        if [ "$name" = vocoder-low-mono ]; then options=(--low-latency) chunk=(512 256 16); fi
        "$vocoder" -q "${options[@]}" "$work/$modulator.wav" "$out.carrier.wav" "${chunk[@]}" "$out" 2>/dev/null
        rm -f "$out.carrier.wav"
        ;;
    # Run on for the latency, then moved back by it: as long as the modulator.
    plugin)
        sox "$pair" "$out.padded.wav" pad 0 "${latency}s"
        LV2_PATH=$lv2_folder lv2file -i "$out.padded.wav" -o "$out.late.wav" -c 1:modulator -c 2:carrier \
            "$plugin_uri" >/dev/null 2>&1
        sox "$out.late.wav" "$out" trim "${latency}s"
        rm -f "$out.padded.wav" "$out.late.wav"
        ;;
    lv2vocoder | calf | mda) run_peer "$name" "$pair" "$out" ;;
    *)
        IFS=/ read -r chunk overlap bands <<<"$name"
        # The built-in voice carrier is a word, not a file: run where no
        # file of that name is.
        local carrier_argument=$work/$carrier.wav
        [ "$carrier" != voice ] || carrier_argument=voice
        (cd "$work" && "$vocoder" -q "$work/$modulator.wav" "$carrier_argument" "$chunk" "$overlap" "$bands" "$out" 2>/dev/null)
        ;;
    esac
    echo "$name $carrier $modulator $(score "$work/$modulator.wav" "$out")" >>"$work/results"
    rm -f "$out"
}

read -ra names <<<"$settings"
if ((plugin)); then names+=(vocoder-mono vocoder-low-mono plugin); fi
if ((peers)); then names+=(lv2vocoder calf mda); fi
# chord.wav holds one note per channel: the plugins vocode its first.
make_pairs "$work" chord noise
: >"$work/results"
for name in "${names[@]}"; do
    for carrier in "${carriers[@]}"; do
        # The plugins and peers take a carrier from a file only.
        [[ $carrier != voice || $name == */* ]] || continue
        for modulator in "${speech[@]}"; do
            # Two at a time: the scoring scripts take most of the time.
            while (($(jobs -rp | wc -l) >= 2)); do wait -n; done
            run_one "$name" "$carrier" "$modulator" &
        done
    done
done
wait

printf '%-16s %-7s %7s %9s   (%d speech files per carrier)\n' setting carrier STOI tracking "${#speech[@]}"
for name in "${names[@]}"; do
    for carrier in "${carriers[@]}" all; do
        awk -v n="$name" -v c="$carrier" '$1 == n && (c == "all" || $2 == c) { s += $4; t += $5; k++ }
            END { if (k) printf "%-16s %-7s %7.4f %9.4f\n", n, c, s / k, t / k }' "$work/results"
    done
done
