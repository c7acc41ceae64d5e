#!/usr/bin/env bash
# The instrument in a real host: jalv runs it from the build tree under
# JACK's dummy driver, and a JACK client of the test's own (jackmidinote.cpp)
# plays A3 into its MIDI input while a voice plays into its voice input; the
# recorded output's fundamental must be 220 Hz, within 5 cents.
#   tests/plugin/jalv-synth.sh [--no-run] LV2_FOLDER JACKMIDINOTE
# --no-run (the sanitizer builds): skipped, see jackhost.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
note_client=${!#}
# shellcheck source=tests/plugin/jackhost.sh
source "$here/jackhost.sh" "$@"
if [[ ! -x $note_client ]]; then
    echo "SKIP: no JACK MIDI client at $note_client (scripts/install-deps.sh installs libjack-jackd2-dev)"
    exit 77
fi

uri=https://tessaphon.example/plugins/vocoder-synth
client=tpx-synth
a3=57

show_more_on_failure() {
    echo "--- jack_lsp"
    jack_lsp 2>&1 || true
    echo "--- jackmidinote"
    cat "$work/note.log" 2>/dev/null || true
}

has_ports() {
    local ports
    ports=$(jack_lsp 2>/dev/null)
    grep -qxF "$client:midi_in" <<<"$ports" && grep -qxF "$client:voice" <<<"$ports" &&
        grep -qxF "$client:out_left" <<<"$ports"
}

start_jackd 48000

# jalv reads commands from its standard input until it ends, so a pipe is
# held open for it.
mkfifo "$work/prompt"
LV2_PATH=$lv2 jalv -x -n "$client" "$uri" <"$work/prompt" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/prompt"

wait_for has_ports || fail "jalv shows no midi_in, voice and out_left ports for $uri"
"$note_client" "$client" "$a3" >"$work/note.log" 2>&1 || fail "A3 played into $uri is not heard at 220 Hz"
echo "PASS: $(cat "$work/note.log")"
