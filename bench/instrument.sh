#!/usr/bin/env bash
# The vocoder as an instrument: whether the voice's hissing sounds (s, sh, f,
# t) come through over carriers that lack them, how quickly the output opens
# and closes, and where a formant shift moves it. The measures are
# scripts/measures/sibilance.py, envelope.py and brightness.py (with stoi.py
# and tracking.py); docs/measurements.md says what they are and gives the
# figures.
#
# Usage: bench/instrument.sh [envelope | formant] [VOCODER]
#   (no mode)   espeak-ng speech (three texts, two voices, as in
#               scripts/measure-sound.sh) over four mono carriers: the
#               bright saw chord (its four notes mixed), white noise, the saw chord through a 24 dB/octave
#               low-pass at 1.5 kHz (two 2-pole sox lowpass stages: -6 dB at
#               1.5 kHz, 24 dB down per octave from 3 to 6 kHz), and the
#               same notes as pure sines. Prints sibilance and hiss, means
#               over the speech, for the voice itself, for vocoder at
#               1024 / 512 / 16, for MDA Vocoder with its "Hi Thru" at full
#               and at its default, and for Calf Vocoder with noise in its
#               four bands above 4 kHz at 1 and at its default (-96 dB); then
#               vocoder's STOI and tracking over the saw chord and noise.
#               Both peers run at 16 bands through lv2file; every runner
#               takes the same mono carrier.
#   envelope    vocoder on a burst of white noise (on at 0.5 s, off at
#               10.5 s: long enough for a 2 s attack to settle within 0.1 dB
#               before the last quarter of the burst, whose level is the
#               final one; then 2.5 s for a 2 s release) over
#               steady white noise: attack and release, over the
#               whole output and in the octave around 1 kHz; and over a
#               steady 1 kHz sine, whose level is the band's gain alone.
#   formant     vocoder on the speech over white noise, with VOCODER_OPTIONS
#               and without: the brightness of both and the shift in octaves
#               (a formant shift of s semitones should give s/12).
#   VOCODER          the built command (default build/bin/vocoder)
#   VOCODER_OPTIONS  options put before vocoder's six arguments in every run,
#                    such as "--low-latency" (split at spaces)
#   KEEP             a folder to keep the sounds in (default: a temporary one)
# Two runs at a time. Needs espeak-ng, sox, python3-numpy, python3-scipy;
# the peers also lv2file, mda-lv2 and calf-plugins.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=table
case ${1:-} in
envelope | formant)
    mode=$1
    shift
    ;;
esac
vocoder=$(realpath -m "${1:-$here/build/bin/vocoder}")
read -ra options <<<"${VOCODER_OPTIONS:-}"
measures=$here/scripts/measures
python=/usr/bin/python3
$python -c 'import numpy, scipy' 2>/dev/null ||
    { echo "the measures need python3-numpy and python3-scipy; run scripts/install-deps.sh" >&2; exit 1; }
[ -x "$vocoder" ] || { echo "no vocoder at $vocoder; build it or name it" >&2; exit 1; }
# shellcheck source=scripts/measures/signals.sh
source "$measures/signals.sh"
use_work_folder

# vocoder at 1024 / 512 / 16: MODULATOR CARRIER OUTPUT [EXTRA OPTIONS...].
vocode() {
    "$vocoder" -q "${@:4}" "$1" "$2" 1024 512 16 "$3" 2>/dev/null
}

# The value of the figure NAME among a measure's lines of "NAME VALUE...".
figure() {
    awk -v n="$1" '$1 == n { print $2 }'
}

# Waits until fewer than two runs are going.
two_at_a_time() {
    while (($(jobs -rp | wc -l) >= 2)); do wait -n; done
}

envelope_mode() {
    sox -n -r 44100 -b 16 "$work/burst.wav" synth 10 whitenoise gain -6 pad 0.5 2.5
    make_noise "$work"
    vocode "$work/burst.wav" "$work/noise.wav" "$work/burst-out.wav" "${options[@]}"
    echo "vocoder 1024 / 512 / 16${options[*]:+ ${options[*]}}, white noise burst 0.5 s to 10.5 s over white noise:"
    printf '%-22s %s\n' "whole output" "$($python "$measures/envelope.py" "$work/burst-out.wav" 0.5 10.5 | xargs)"
    printf '%-22s %s\n' "octave around 1 kHz" \
        "$($python "$measures/envelope.py" "$work/burst-out.wav" 0.5 10.5 --band 1000 | xargs)"
    # One band's level without the flutter of a noise carrier: a steady sine
    # at 1 kHz carries the band's gain alone.
    sox -n -r 44100 -b 16 "$work/sine.wav" synth 13 sine 1000 gain -6
    vocode "$work/burst.wav" "$work/sine.wav" "$work/burst-sine.wav" "${options[@]}"
    printf '%-22s %s\n' "1 kHz band, sine" "$($python "$measures/envelope.py" "$work/burst-sine.wav" 0.5 10.5 | xargs)"
}

formant_mode() {
    make_speech "$work"
    make_noise "$work"
    local name
    for name in "${speech[@]}"; do
        two_at_a_time
        {
            vocode "$work/$name.wav" "$work/noise.wav" "$work/$name-plain.wav"
            vocode "$work/$name.wav" "$work/noise.wav" "$work/$name-options.wav" "${options[@]}"
            $python "$measures/brightness.py" "$work/$name-plain.wav" "$work/$name-options.wav" |
                awk -v n="$name" '$1 == "brightness" { b = $2 " " $3 } $1 == "shift" { print n, b, $2 }' \
                    >"$work/$name.brightness"
        } &
    done
    wait
    echo "brightness over white noise, octaves above 1 kHz: without options, with \"${options[*]}\", shift"
    cat "$work"/*.brightness
    awk '{ s += $4; k++ } END { printf "mean shift %.3f octaves (%.2f semitones)\n", s / k, 12 * s / k }' \
        "$work"/*.brightness
}

carriers=(chord noise dark sines)
runners=(voice vocoder mda-hi-thru mda calf-noise calf)

# The chords with their notes mixed into one channel, as a pad is heard and as
# every runner takes it: vocoder gives each channel of a carrier the same
# filled-in hiss, which a mix of separate notes would set 6 dB louder against
# the notes than any one channel has it.
make_carriers() {
    make_chord "$work"
    make_noise "$work"
    make_chord_of "$work" sines-notes sine
    sox "$work/chord.wav" "$work/chord-mixed.wav" remix -
    sox "$work/chord-mixed.wav" "$work/dark.wav" lowpass 1500 lowpass 1500
    sox "$work/sines-notes.wav" "$work/sines.wav" remix -
    mv "$work/chord-mixed.wav" "$work/chord.wav"
}

# Runs RUNNER on one carrier and modulator and appends a result line:
# RUNNER CARRIER SPEECH SIBILANCE HISS [STOI TRACKING].
run_one() {
    local runner=$1 carrier=$2 modulator=$3 out="$work/$1-$2-$3.wav" voice="$work/$3.wav" extra=""
    local pair="$work/pair-$carrier-$modulator.wav"
    case $runner in
    voice) out=$voice ;;
    vocoder)
        vocode "$voice" "$work/$carrier.wav" "$out" "${options[@]}"
        if [[ $carrier == chord || $carrier == noise ]]; then
            extra="$($python "$measures/stoi.py" "$voice" "$out" | figure stoi)"
            extra+=" $($python "$measures/tracking.py" "$voice" "$out" | figure tracking)"
        fi
        ;;
    mda-hi-thru) run_peer mda "$pair" "$out" -p hi_thru:1 ;;
    mda) run_peer mda "$pair" "$out" ;;
    # Bands 13 to 16 of 16 are those above 4 kHz (centres 4.6, 7, 10.4 and
    # 16 kHz); noise at 1 there is as loud as the carrier's own sound.
    calf-noise) run_peer calf "$pair" "$out" -p noise13:1 -p noise14:1 -p noise15:1 -p noise16:1 ;;
    calf) run_peer calf "$pair" "$out" ;;
    esac
    local figures
    figures=$($python "$measures/sibilance.py" "$voice" "$out")
    echo "$runner $carrier $modulator $(figure sibilance <<<"$figures") $(figure hiss <<<"$figures") $extra" \
        >>"$work/results"
    [[ $runner == voice ]] || rm -f "$out"
}

table_mode() {
    make_speech "$work"
    make_carriers
    local runner carrier modulator
    make_pairs "$work" "${carriers[@]}"
    : >"$work/results"
    for runner in "${runners[@]}"; do
        for carrier in "${carriers[@]}"; do
            # The voice's own figures do not depend on the carrier.
            [[ $runner != voice || $carrier == chord ]] || continue
            for modulator in "${speech[@]}"; do
                two_at_a_time
                run_one "$runner" "$carrier" "$modulator" &
            done
        done
    done
    wait
    print_table
}

print_table() {
    echo "sibilance / hiss in dB, means over ${#speech[@]} speech files; vocoder options: ${options[*]:-none}"
    printf '%-12s' ""
    printf ' %15s' "${carriers[@]}"
    echo
    local runner
    for runner in "${runners[@]}"; do
        printf '%-12s' "$runner"
        for carrier in "${carriers[@]}"; do
            awk -v r="$runner" -v c="$carrier" '$1 == r && (r == "voice" || $2 == c) { s += $4; h += $5; k++ }
                END { printf " %7.1f /%6.1f", s / k, h / k }' "$work/results"
        done
        echo
    done
    echo "vocoder 1024 / 512 / 16, STOI / tracking:"
    for carrier in chord noise; do
        awk -v c="$carrier" '$1 == "vocoder" && $2 == c { s += $6; t += $7; k++ }
            END { printf "  %-6s %.4f / %.4f\n", c, s / k, t / k }' "$work/results"
    done
}

"${mode}_mode"
