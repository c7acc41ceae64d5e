# The test sounds that scripts/measure-sound.sh and bench/instrument.sh run
# vocoder on, made with espeak-ng and sox at 44.1 kHz in 16 bits. Sourced,
# not run: it defines the functions below and nothing else.

measure_texts=(
    "The quick brown fox jumps over the lazy dog near the quiet river bank."
    "Please call Stella and ask her to bring these things with her from the store."
    "Six thin soldiers checked the shiny metal chest before the evening train arrived."
)
measure_voices=(en-us en-gb+f3)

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

# FOLDER/chord.wav: a bright chord of four saw notes (A2, C#3, E3, A3), one
# per channel, 12 seconds.
make_chord() {
    sox -n -r 44100 -b 16 "$1/chord.wav" synth 12 sawtooth 110 sawtooth 138.6 sawtooth 164.8 sawtooth 220 gain -12
}

# FOLDER/noise.wav: 12 seconds of white noise, new in every run.
make_noise() {
    sox -n -r 44100 -b 16 "$1/noise.wav" synth 12 whitenoise gain -6
}
