# shellcheck shell=bash
# What the checks in a real host share, sourced by jalv-latency.sh and
# jalv-presets.sh: a JACK server of their own under the dummy driver, a
# scratch folder, jalv's and jackd's logs shown on failure, and a poll.
#   source jackhost.sh "$@"   (the script's own arguments: [--no-run] LV2_FOLDER)
# Sets lv2 (the bundle folder) and work; skips (exit 77) where the check
# cannot run. A script may define show_more_on_failure to add to what a
# failure prints.

# --no-run (the sanitizer builds): the module needs the sanitizers' run-time
# loaded first, which jalv does not do, so the check is skipped.
if [[ ${1:-} == --no-run ]]; then
    echo "SKIP: jalv cannot load a plugin built with the sanitizers (their run-time is not loaded first)"
    exit 77
fi
# shellcheck disable=SC2034 # used by the scripts that source this
lv2=$(cd "$1" && pwd)
for tool in jackd jalv jack_lsp jack_wait; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs jackd2 and jalv)"
        exit 77
    fi
done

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
    if declare -F show_more_on_failure >/dev/null; then show_more_on_failure; fi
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

start_jackd() { # RATE
    jackd --no-realtime -d dummy -r "$1" -p 256 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_wait --wait --timeout 20 >/dev/null 2>&1 || fail "jackd did not start"
}
