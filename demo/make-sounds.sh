#!/usr/bin/env bash
# Makes the demo's sound files with espeak-ng and sox. The files are kept in
# the repository; run this only to change them (other versions of espeak-ng
# say the words a little differently).
#
# Every carrier lasts exactly 2 seconds and every frequency in it is a whole
# multiple of 0.5 Hz, so each one ends exactly where it began and loops
# without a click when the voice is longer than the carrier.
set -euo pipefail
cd "$(dirname "$0")"
rate=22050
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The modulator: a spoken voice, trimmed, without hum, peaking at -1 dB.
espeak-ng -v en-us -s 160 -p 45 -w "$tmp/speech.wav" \
    "Hello, I am Tessaphon. My words shape the sound of the synthesizer. Listen: speech becomes music."
sox "$tmp/speech.wav" -r $rate -c 1 -b 16 voice.wav highpass 60 \
    silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse gain -n -1 pad 0.1 0.2

# saws FILE CHANNEL-FREQUENCIES...: one 2-second channel per argument, each a
# sum of sawtooth waves at the comma-separated frequencies.
saws() {
    local out=$1; shift
    local channels=()
    local c=0
    for freqs in "$@"; do
        local parts=()
        local i=0
        for f in ${freqs//,/ }; do
            sox -n -r $rate -c 1 -b 16 "$tmp/saw$c-$i.wav" synth 2 sawtooth "$f" gain -12
            parts+=("$tmp/saw$c-$i.wav")
            i=$((i + 1))
        done
        if ((${#parts[@]} > 1)); then
            sox -m "${parts[@]}" "$tmp/ch$c.wav"
        else
            cp "${parts[0]}" "$tmp/ch$c.wav"
        fi
        channels+=("$tmp/ch$c.wav")
        c=$((c + 1))
    done
    if ((${#channels[@]} > 1)); then
        sox -M "${channels[@]}" -b 16 "$out" gain -n -1
    else
        sox "${channels[0]}" -b 16 "$out" gain -n -1
    fi
}

# Robot: one low note, two saws a half hertz apart, mono.
saws buzz.wav 110,110.5

# Whisper: white noise with the lowest rumble taken out, mono.
sox -n -r $rate -c 1 -b 16 noise.wav synth 2 whitenoise gain -6 highpass 200 gain -n -3

# Choir: A minor in just intonation over two octaves, stereo, with each
# channel detuned the other way for width.
saws pad.wav 109.5,131.5,164.5,220.5,263.5,330.5 110.5,132.5,165.5,219.5,264.5,329.5

# Fine: a bright A major chord with an added ninth, an octave higher, stereo.
saws bright.wav 220,247.5,275.5,330,440.5,550 220.5,247,275,330.5,440,550.5
