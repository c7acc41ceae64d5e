#!/usr/bin/env bash
# The presets in a real host: jalv runs the plugin from the build tree under
# JACK's dummy driver, and its "presets" command must list every preset the
# bundle offers, by name (the instrument's its own four).
#   tests/plugin/jalv-presets.sh [--no-run] LV2_FOLDER
# --no-run (the sanitizer builds): skipped, see jackhost.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/plugin/jackhost.sh
source "$here/jackhost.sh" "$@"

vocoder_presets=("Robot Voice" "Whisper" "Choir Chord" "Fine Detail" "Whisper Over a Pad" "Deep Robot" "Bright Choir")
synth_presets=("Vocoder Choir" "Robot" "Fifth and Octave" "Whisper")

# jalv lists a preset as "URI (label)".
lists_all() { # PLUGIN_URI
    local label
    for label in "${presets[@]}"; do
        grep -qF "$1#preset-" "$work/jalv.log" || return 1
        grep -qF "($label)" "$work/jalv.log" || return 1
    done
}

start_jackd 48000

for uri in https://tessaphon.example/plugins/vocoder https://tessaphon.example/plugins/vocoder-mono \
    https://tessaphon.example/plugins/vocoder-synth; do
    if [[ $uri == *-synth ]]; then presets=("${synth_presets[@]}"); else presets=("${vocoder_presets[@]}"); fi
    # jalv reads commands from its standard input until it ends, so a pipe is
    # held open for them; its answers are written line by line, to be read
    # while it runs.
    rm -f "$work/prompt"
    mkfifo "$work/prompt"
    LV2_PATH=$lv2 stdbuf -oL jalv -x -n tpx-presets "$uri" <"$work/prompt" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 3>"$work/prompt"
    echo "presets" >&3
    wait_for lists_all "$uri" || fail "jalv's presets command does not list all of: ${presets[*]} for $uri"
    exec 3>&-
    wait "$jalv_pid" 2>/dev/null || true
    jalv_pid=
done
echo "PASS: jalv lists the ${#vocoder_presets[@]} presets of both vocoder plugins and the ${#synth_presets[@]} of the instrument"
