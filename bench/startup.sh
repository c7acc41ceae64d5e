#!/usr/bin/env bash
# How long Tessaphon takes to show its main window: from the start of the
# process to the X server's MapNotify of the window, under a fresh Xvfb with
# no window manager, in a working folder holding the demo's tpx.cfg.
# Median of 9 runs, after one to warm the caches. Target: under 150 ms.
# Usage: bench/startup.sh [BUILD_FOLDER]   (a Release build, made if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tessaphon >/dev/null

# Xvfb picks a free display number and writes it once it accepts clients.
# -noreset: each run connects anew, and the server must not reset between runs.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

cp "$here/demo/tpx.cfg" "$work/"
cd "$work"
version=$(sed -n 's/^project(.*VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
/usr/bin/python3 "$here/bench/mapnotify.py" 9 "Tessaphon $version" "$build/bin/tessaphon"
