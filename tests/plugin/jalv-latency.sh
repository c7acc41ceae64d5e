#!/usr/bin/env bash
# The plugin in a real host: jalv runs it from the build tree under JACK's
# dummy driver, Low Latency is turned off and then a new chunk length typed
# at jalv's prompt, and JACK must report each new latency on the plugin's
# output ports.
#   tests/plugin/jalv-latency.sh [--no-run] LV2_FOLDER
# --no-run (the sanitizer builds): skipped, see jackhost.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/plugin/jackhost.sh
source "$here/jackhost.sh" "$@"

uri=https://tessaphon.example/plugins/vocoder
rate=48000
client=tpx-vocoder
# The latency at 48 kHz: twice the low-latency hop (4.5 ms) less one, or the
# chunk length less one with it off; and the limiter's 1 ms.
lookahead=48
low=$((2 * 216 - 1 + lookahead))
automatic=$((1024 - 1 + lookahead))
chosen=$((4096 - 1 + lookahead))

show_more_on_failure() {
    echo "--- jack_lsp -l"
    jack_lsp -l 2>&1 || true
}

# The playback latency JACK reports on one of the plugin's ports.
port_latency() {
    jack_lsp -l "$client:$1" 2>/dev/null | sed -n 's/.*port playback latency = \[ \([0-9]*\) \([0-9]*\) \].*/\1 \2/p'
}

outputs_report() {
    [[ $(port_latency output_left) == "$1 $1" && $(port_latency output_right) == "$1 $1" ]]
}

start_jackd "$rate"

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
