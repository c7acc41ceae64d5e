# shellcheck shell=bash
# The test sounds that scripts/measure-sound.sh and bench/instrument.sh run
# vocoder on, made with espeak-ng and sox at 44.1 kHz in 16 bits, and how
# both run Debian's LV2 vocoders on them. Sourced, not run: it defines the
# variables and functions below and nothing else.

measure_texts=(
    "The quick brown fox jumps over the lazy dog near the quiet river bank."
    "Please call Stella and ask her to bring these things with her from the store."
    "Six thin soldiers checked the shiny metal chest before the evening train arrived."
)
measure_voices=(en-us en-gb+f3)
# A2, C#3, E3, A3: the chord's notes, one per channel.
chord_notes=(110 138.6 164.8 220)

# Sets work to the folder the sounds are made in: KEEP's (made if need be) to
# keep them, or a scratch one removed when the script ends.
use_work_folder() {
    if [ -n "${KEEP:-}" ]; then
        work=$(realpath "$KEEP")
        mkdir -p "$work"
    else
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
    fi
}

# Makes FOLDER/pair-CARRIER-SPEECH.wav for every carrier named and every
# speech file: the speech in channel 1, the carrier's first channel in 2, as
# long as the speech. The LV2 plugins take their inputs from such a file.
make_pairs() { # FOLDER CARRIER...
    local folder=$1 carrier modulator
    shift
    for carrier in "$@"; do
        for modulator in "${speech[@]}"; do
            sox -M "$folder/$modulator.wav" "$folder/$carrier.wav" "$folder/pair-$carrier-$modulator.wav" \
                trim 0 "$(soxi -D "$folder/$modulator.wav")"
        done
    done
}

# Makes FOLDER/NAME.wav for every text and voice, normalised to full scale,
# and lists the NAMEs in the array speech.
make_speech() {
    local folder=$1 t voice name
    speech=()
    for t in "${!measure_texts[@]}"; do
        for voice in "${measure_voices[@]}"; do
            name="speech-$t-${voice//+/-}"
            espeak-ng -v "$voice" -w "$folder/$name-raw.wav" "${measure_texts[$t]}"
            sox -V1 "$folder/$name-raw.wav" -b 16 "$folder/$name.wav" rate 44100 norm
            speech+=("$name")
        done
    done
}

# FOLDER/NAME.wav: 12 seconds of the chord's notes, one per channel, in the
# waveform SHAPE (a sox synth type: sawtooth, sine, ...).
make_chord_of() {
    local folder=$1 name=$2 shape=$3 note tones=()
    for note in "${chord_notes[@]}"; do tones+=("$shape" "$note"); done
    sox -n -r 44100 -b 16 "$folder/$name.wav" synth 12 "${tones[@]}" gain -12
}

# FOLDER/chord.wav: the bright saw chord.
make_chord() {
    make_chord_of "$1" chord sawtooth
}

# FOLDER/noise.wav: 12 seconds of white noise, new in every run.
make_noise() {
    sox -n -r 44100 -b 16 "$1/noise.wav" synth 12 whitenoise gain -6
}

# Runs one of Debian's LV2 vocoders, NAME lv2vocoder, calf or mda, at 16
# bands through lv2file on PAIR, a file with the modulator in channel 1 and
# the carrier in 2, into OUT; further arguments (-p SYMBOL:VALUE) set its
# controls.
run_peer() {
    local name=$1 pair=$2 out=$3
    shift 3
    case $name in
    lv2vocoder) lv2file -i "$pair" -o "$out" -c 1:formant -c 2:carrier -p active:16 "$@" \
        http://home.gna.org/lv2vocoder/1 ;;
    # Calf's band setting counts 8, 12, 16, 24 or 32 bands.
    calf) lv2file -i "$pair" -o "$out" -c 1:sidechain -c 2:in_l -c 2:in_r -p bands:2 "$@" \
        http://calf.sourceforge.net/plugins/Vocoder ;;
    # MDA takes the carrier on the left, the modulator on the right; quality on = 16 bands.
    mda) lv2file -i "$pair" -o "$out" -c 2:left_in -c 1:right_in -p quality:1 "$@" \
        http://drobilla.net/plugins/mda/Vocoder ;;
    esac >/dev/null 2>&1
}
