#!/usr/bin/env bash
# Checks the vocoder's LV2 bundle the way hosts and Debian's tools see it:
# lv2_validate on its TTL files, lv2ls and lv2info finding the three plugins
# and their ports, and (unless --no-run) lv2file and lv2apply running the
# two over a carrier of their own (the instrument needs MIDI) on a
# second of sound: output as long as the input, with the carrier's channels,
# sound in it, and no sample at full scale.
#   scripts/check-lv2-bundle.sh [--no-run] LV2_FOLDER
# LV2_FOLDER holds tessaphon-vocoder.lv2: build/lv2 in a build folder, or
# usr/lib/lv2 in an unpacked package. Only that folder is searched.
set -euo pipefail
run=1
if [ "${1:-}" = --no-run ]; then
    run=0
    shift
fi
folder=$(cd "$1" && pwd)
bundle=$folder/tessaphon-vocoder.lv2
stereo=https://tessaphon.example/plugins/vocoder
mono=https://tessaphon.example/plugins/vocoder-mono
synth=https://tessaphon.example/plugins/vocoder-synth
export LV2_PATH=$folder
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "check-lv2-bundle: $*" >&2
    exit 1
}

[ -d "$bundle" ] || fail "no bundle at $bundle"
lv2_validate "$bundle"/*.ttl >"$scratch/validate.log" 2>&1 || {
    cat "$scratch/validate.log" >&2
    fail "lv2_validate finds errors in $bundle (above)"
}

plugins=$(lv2ls)
for uri in "$stereo" "$mono" "$synth"; do
    grep -qxF "$uri" <<<"$plugins" || fail "lv2ls does not list $uri (it lists: $plugins)"
done

# Port symbols as lv2info shows them, and the latency port.
describe() { # URI SYMBOL...
    local uri=$1 info
    shift
    info=$(lv2info "$uri") || fail "lv2info cannot describe $uri"
    grep -q 'Has latency: *yes, reported by port' <<<"$info" || fail "lv2info finds no latency port on $uri"
    for symbol in "$@"; do
        grep -qE "Symbol: +$symbol\$" <<<"$info" || fail "lv2info shows no port $symbol on $uri"
    done
}
controls=(bands chunk_length overlap level latency low_latency sibilance attack release lowest_band highest_band sharpness tilt
    formant)
describe "$stereo" modulator carrier_left carrier_right output_left output_right "${controls[@]}"
describe "$mono" modulator carrier output "${controls[@]}"
describe "$synth" voice voice_sidechain midi_in out_left out_right "${controls[@]}" source waveform pulse_width \
    noise_blend unison detune synth_attack synth_release glide bend_range velocity key scale octave harmony_1 \
    harmony_2 unvoiced

if ((run)); then
    sox -n -r 44100 -b 16 "$scratch/voice.wav" synth 1 pinknoise tremolo 3 90 gain -6
    sox -n -r 44100 -b 16 "$scratch/synth.wav" synth 1 sawtooth 110 gain -10
    sox -n -r 44100 -b 16 "$scratch/synth2.wav" synth 1 sawtooth 165 gain -10
    sox -M "$scratch/voice.wav" "$scratch/synth.wav" "$scratch/pair.wav"
    sox -M "$scratch/voice.wav" "$scratch/synth.wav" "$scratch/synth2.wav" "$scratch/three.wav"

    # OUTPUT CHANNELS: as long as the input, its channels, some sound, no full scale.
    check_output() {
        local out=$1 channels=$2 peak
        [ -f "$out" ] || fail "no output file $out"
        [ "$(soxi -s "$out")" = "$(soxi -s "$scratch/voice.wav")" ] || fail "$out is not as long as the input"
        [ "$(soxi -c "$out")" = "$channels" ] || fail "$out has $(soxi -c "$out") channels, not $channels"
        peak=$(sox "$out" -n stat 2>&1 | awk '/Maximum amplitude/ { max = $3 } /Minimum amplitude/ { min = -$3 }
            END { print (max > min ? max : min) }')
        awk -v p="$peak" 'BEGIN { exit !(p > 0.01 && p < 1) }' || fail "$out peaks at $peak (silent, or at full scale)"
    }
    lv2file -i "$scratch/pair.wav" -o "$scratch/lv2file.wav" -c 1:modulator -c 2:carrier -p bands:24 \
        "$mono" >"$scratch/lv2file.log" 2>&1 || fail "lv2file could not run $mono: $(cat "$scratch/lv2file.log")"
    check_output "$scratch/lv2file.wav" 1
    lv2apply -i "$scratch/three.wav" -o "$scratch/lv2apply.wav" -c bands 24 -c chunk_length 2048 "$stereo" \
        >"$scratch/lv2apply.log" 2>&1 || fail "lv2apply could not run $stereo: $(cat "$scratch/lv2apply.log")"
    check_output "$scratch/lv2apply.wav" 2
fi

echo "LV2 bundle: $bundle validates; lv2ls and lv2info list the three plugins and their ports$( ((run)) &&
    echo "; lv2file and lv2apply run the vocoder's two")"
