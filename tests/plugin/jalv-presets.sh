#!/usr/bin/env bash
# The presets in a real host: jalv runs the plugin from the build tree under
# JACK's dummy driver, and its "presets" command must list every preset the
# bundle offers, by name.
#   tests/plugin/jalv-presets.sh [--no-run] LV2_FOLDER
# --no-run (the sanitizer builds): the module needs the sanitizers' run-time
# loaded first, which jalv does not do, so the check is skipped.
set -euo pipefail

if [[ ${1:-} == --no-run ]]; then
    echo "SKIP: jalv cannot load a plugin built with the sanitizers (their run-time is not loaded first)"
    exit 77
fi
lv2=$(cd "$1" && pwd)
for tool in jackd jalv jack_wait; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs jackd2 and jalv)"
        exit 77
    fi
done

presets=("Robot Voice" "Whisper" "Choir Chord" "Fine Detail" "Whisper Over a Pad" "Deep Robot" "Bright Choir")

# A server of our own, under a name no other test or user has.
export JACK_DEFAULT_SERVER=tpx-test-$$-$RANDOM
export JACK_NO_AUDIO_RESERVATION=1
work=$(mktemp -d)
jackd_pid=
jalv_pid=
finish() {
    exec 3>&- || true
    [[ -n $jalv_pid ]] && kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
    [[ -n $jackd_pid ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $*"
    echo "--- jalv"
    cat "$work/jalv.log"
    echo "--- jackd"
    cat "$work/jackd.log"
    exit 1
}

# Polls for up to 20 s, which only a failing check ever waits out.
wait_for() {
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# jalv lists a preset as "URI (label)".
lists_all() { # PLUGIN_URI
    local label
    for label in "${presets[@]}"; do
        grep -qF "$1#preset-" "$work/jalv.log" || return 1
        grep -qF "($label)" "$work/jalv.log" || return 1
    done
}

jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait --wait --timeout 20 >/dev/null 2>&1 || fail "jackd did not start"

for uri in https://tessaphon.example/plugins/vocoder https://tessaphon.example/plugins/vocoder-mono; do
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
echo "PASS: jalv lists the ${#presets[@]} presets of both plugins"
