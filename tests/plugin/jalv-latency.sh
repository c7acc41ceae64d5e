#!/usr/bin/env bash
# The plugin in a real host: jalv runs it from the build tree under JACK's
# dummy driver, Low Latency is turned off and then a new chunk length typed
# at jalv's prompt, and JACK must report each new latency on the plugin's
# output ports.
#   tests/plugin/jalv-latency.sh [--no-run] LV2_FOLDER
# --no-run (the sanitizer builds): the module needs the sanitizers' run-time
# loaded first, which jalv does not do, so the check is skipped.
set -euo pipefail

if [[ ${1:-} == --no-run ]]; then
    echo "SKIP: jalv cannot load a plugin built with the sanitizers (their run-time is not loaded first)"
    exit 77
fi
lv2=$(cd "$1" && pwd)
for tool in jackd jalv jack_lsp jack_wait; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs jackd2 and jalv)"
        exit 77
    fi
done

uri=https://tessaphon.example/plugins/vocoder
rate=48000
client=tpx-vocoder
# The latency at 48 kHz: twice the low-latency hop (4.5 ms) less one, or the
# chunk length less one with it off; and the limiter's 1 ms.
lookahead=48
low=$((2 * 216 - 1 + lookahead))
automatic=$((1024 - 1 + lookahead))
chosen=$((4096 - 1 + lookahead))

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
    echo "--- jack_lsp -l"
    jack_lsp -l 2>&1 || true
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

# The playback latency JACK reports on one of the plugin's ports.
port_latency() {
    jack_lsp -l "$client:$1" 2>/dev/null | sed -n 's/.*port playback latency = \[ \([0-9]*\) \([0-9]*\) \].*/\1 \2/p'
}

outputs_report() {
    [[ $(port_latency output_left) == "$1 $1" && $(port_latency output_right) == "$1 $1" ]]
}

jackd --no-realtime -d dummy -r "$rate" -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait --wait --timeout 20 >/dev/null 2>&1 || fail "jackd did not start"

# jalv reads commands from its standard input until it ends, so a pipe is
# held open for them.
mkfifo "$work/prompt"
LV2_PATH=$lv2 jalv -x -n "$client" "$uri" <"$work/prompt" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/prompt"

wait_for outputs_report "$low" || fail "the output ports do not report $low frames at first"
echo "set low_latency 0" >&3
wait_for outputs_report "$automatic" || fail "the output ports do not report $automatic frames with Low Latency off"
echo "set chunk_length 4096" >&3
wait_for outputs_report "$chosen" || fail "the output ports do not report $chosen frames after the chunk length 4096"
echo "PASS: JACK reports $low frames, $automatic with Low Latency off, then $chosen at chunk length 4096 (set at jalv's prompt)"
