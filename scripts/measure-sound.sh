#!/usr/bin/env bash
# Measures how well vocoder keeps speech intelligible (STOI) and how closely it
# follows the voice's spectral envelope (tracking), on espeak-ng speech (three
# texts, two voices) over a saw chord and over white noise, at several chunk
# settings; optionally the 16-band LV2 vocoders of Debian beside it.
#
# Usage: scripts/measure-sound.sh [--peers] [VOCODER]
#   VOCODER          the built command (default build/bin/vocoder)
#   --peers          also lv2vocoder, Calf Vocoder and MDA Vocoder (16 bands)
#   SOUND_MEASURES   folder holding stoi.py and tracking.py
#                    (default ../shared/sound from the project root)
#   SETTINGS         chunk settings, CHUNK/OVERLAP/BANDS separated by spaces
#   KEEP             a folder to keep the sounds in (default: a temporary one)
# Needs espeak-ng, sox, python3-numpy and python3-scipy; --peers also lv2file,
# lv2vocoder, calf-plugins and mda-lv2.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
peers=0
if [ "${1:-}" = --peers ]; then
    peers=1
    shift
fi
vocoder=$(realpath "${1:-$here/build/bin/vocoder}")
measures=$(realpath "${SOUND_MEASURES:-$here/../shared/sound}")
settings=${SETTINGS:-"1024/512/16 512/256/16 1024/768/32 2048/1536/48"}
for script in stoi.py tracking.py; do
    [ -f "$measures/$script" ] || { echo "no $script in $measures; set SOUND_MEASURES" >&2; exit 1; }
done
[ -x "$vocoder" ] || { echo "no vocoder at $vocoder; build it or name it" >&2; exit 1; }
if [ -n "${KEEP:-}" ]; then
    work=$(realpath "$KEEP")
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

texts=(
    "The quick brown fox jumps over the lazy dog near the quiet river bank."
    "Please call Stella and ask her to bring these things with her from the store."
    "Six thin soldiers checked the shiny metal chest before the evening train arrived."
)
voices=(en-us en-gb+f3)

speech=()
for t in "${!texts[@]}"; do
    for voice in "${voices[@]}"; do
        name="speech-$t-${voice//+/-}"
        espeak-ng -v "$voice" -w "$work/$name-raw.wav" "${texts[$t]}"
        sox -V1 "$work/$name-raw.wav" -b 16 "$work/$name.wav" rate 44100 norm
        speech+=("$name")
    done
done
sox -n -r 44100 -b 16 "$work/chord.wav" synth 12 sawtooth 110 sawtooth 138.6 sawtooth 164.8 sawtooth 220 gain -12
sox -n -r 44100 -b 16 "$work/noise.wav" synth 12 whitenoise gain -6

# Prints "STOI TRACKING" of one output against its modulator.
score() {
    local stoi tracking
    stoi=$(/usr/bin/python3 "$measures/stoi.py" "$1" "$2" --max-lag-ms 0 | awk '$1 == "stoi" { print $2 }')
    tracking=$(/usr/bin/python3 "$measures/tracking.py" "$1" "$2" | awk '$1 == "envelope_corr" { print $2 }')
    echo "$stoi $tracking"
}

# Runs one vocoder on one modulator and carrier and appends a result line:
# NAME CARRIER SPEECH STOI TRACKING.
run_one() {
    local name=$1 carrier=$2 modulator=$3 out="$work/${1//\//-}-$2-$3.wav"
    case $name in
    lv2vocoder | calf | mda)
        local pair="$work/pair-$carrier-$modulator.wav"
        [ -f "$pair" ] || sox -M "$work/$modulator.wav" "$work/$carrier.wav" "$pair" trim 0 "$(soxi -D "$work/$modulator.wav")"
        case $name in
        lv2vocoder) lv2file -i "$pair" -o "$out" -c 1:formant -c 2:carrier -p active:16 \
            http://home.gna.org/lv2vocoder/1 >/dev/null 2>&1 ;;
        # Calf's band setting counts 4 + 4 x value bands.
        calf) lv2file -i "$pair" -o "$out" -c 1:sidechain -c 2:in_l -c 2:in_r -p bands:3 \
            http://calf.sourceforge.net/plugins/Vocoder >/dev/null 2>&1 ;;
        # MDA takes the carrier on the left, the modulator on the right; quality on = 16 bands.
        mda) lv2file -i "$pair" -o "$out" -c 2:left_in -c 1:right_in -p quality:1 \
            http://drobilla.net/plugins/mda/Vocoder >/dev/null 2>&1 ;;
        esac
        ;;
    *)
        IFS=/ read -r chunk overlap bands <<<"$name"
        "$vocoder" -q "$work/$modulator.wav" "$work/$carrier.wav" "$chunk" "$overlap" "$bands" "$out" 2>/dev/null
        ;;
    esac
    echo "$name $carrier $modulator $(score "$work/$modulator.wav" "$out")" >>"$work/results"
    rm -f "$out"
}

names=($settings)
if ((peers)); then names+=(lv2vocoder calf mda); fi
: >"$work/results"
for name in "${names[@]}"; do
    for carrier in chord noise; do
        for modulator in "${speech[@]}"; do
            # Two at a time: the scoring scripts take most of the time.
            while (($(jobs -rp | wc -l) >= 2)); do wait -n; done
            run_one "$name" "$carrier" "$modulator" &
        done
    done
done
wait

printf '%-14s %-7s %7s %9s   (%d speech files per carrier)\n' setting carrier STOI tracking "${#speech[@]}"
for name in "${names[@]}"; do
    for carrier in chord noise both; do
        awk -v n="$name" -v c="$carrier" '$1 == n && (c == "both" || $2 == c) { s += $4; t += $5; k++ }
            END { if (k) printf "%-14s %-7s %7.4f %9.4f\n", n, c, s / k, t / k }' "$work/results"
    done
done
