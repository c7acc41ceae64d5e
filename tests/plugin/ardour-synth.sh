#!/usr/bin/env bash
# Tessaphon Vocoder Synth in Ardour, headless: ardour7-lua on the None
# (Dummy) backend, whose inputs play a sine for the voice, places the
# instrument both ways musicians do (ardour/synth-routings.lua) and the
# output peaks must show that Ardour feeds it: on the voice's own track, the
# track's audio reaches the Voice input (noise shaped by it sounds; the
# synth sounds once a note reaches it on the track, and not before); as the
# instrument of a MIDI track, it is silent until a voice track is sent to its
# side-chain, which Ardour maps to the Voice Side-Chain input.
#   tests/plugin/ardour-synth.sh [--no-run] LV2_FOLDER
# --no-run (the sanitizer builds, whose module Ardour cannot load) and a
# machine without Ardour: skipped (77).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} == --no-run ]]; then
    echo "skipped: the module needs the sanitizers' run-time, which Ardour does not load"
    exit 77
fi
lv2=$(realpath "$1")
command -v ardour7-lua >/dev/null || { echo "skipped: no ardour7-lua (Debian's ardour)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour finds Lua processors in its configuration folder: the test's own,
# so that the user's is neither read nor written.
mkdir -p "$work/config/ardour7/scripts"
cp "$here/ardour/tpx_test_note.lua" "$work/config/ardour7/scripts/"

status=0
TPX_ARDOUR_SESSION=$work/session XDG_CONFIG_HOME=$work/config HOME=$work LV2_PATH=$lv2 \
    timeout 300 ardour7-lua "$here/ardour/synth-routings.lua" >"$work/log" 2>&1 || status=$?
report=$(grep -E '^(check|map) ' "$work/log" || true)
echo "$report"

failed=0
fail() {
    echo "FAILED: $1"
    failed=1
}
# "check NAME LEFT RIGHT" in dB; sound is louder than -40 dB on both sides,
# silence is none at all.
peaks() { awk -v n="$1" '$1 == "check" && $2 == n { print $3, $4 }' <<<"$report"; }
sounds() {
    read -r left right <<<"$(peaks "$1")"
    awk -v l="${left:--inf}" -v r="${right:--inf}" 'BEGIN { exit !(l != "-inf" && r != "-inf" && l + 0 > -40 && r + 0 > -40) }' ||
        fail "$1: no sound ($left $right dB)"
}
silent() {
    [[ $(peaks "$1") == "-inf -inf" ]] || fail "$1: sound where there should be none ($(peaks "$1") dB)"
}
mapped() {
    awk -v n="$1" '$1 == "map" && $2 == n && $3 != 4294967295 { found = 1 } END { exit !found }' <<<"$report" ||
        fail "$1: Ardour left the input unconnected"
}

((status == 0)) || fail "ardour7-lua ended with status $status"
mapped voice_track_to_voice_pin
sounds voice_track_noise
silent voice_track_synth_no_notes
sounds voice_track_synth_with_a_note
silent midi_track_no_voice
mapped side_chain_to_voice_sidechain_pin
sounds midi_track_voice_on_side_chain

if ((failed)); then
    echo "--- ardour7-lua's output"
    grep -v '^lilv\|^$' "$work/log" | tail -40
    exit 1
fi
echo "Ardour feeds the instrument both ways"
