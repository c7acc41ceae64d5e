#!/usr/bin/env bash
# Runs vocoder on each preset of the demo's tpx.cfg, as the window would, and
# prints the MD5 of each output's sound, to tell whether a change to the
# engine changed what the demo sounds like:
#   scripts/demo-checksums.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vocoder=$(realpath "${1:-$here/build}")/bin/vocoder
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$here/demo"
# tpx.cfg holds seven lines a preset: name, modulator, carrier, output,
# chunk length, chunk overlap, band count.
while IFS= read -r name && IFS= read -r modulator && IFS= read -r carrier && IFS= read -r output \
    && IFS= read -r length && IFS= read -r overlap && IFS= read -r bands; do
    # tpx.cfg ends its lines as DOS does.
    name=${name%$'\r'} modulator=${modulator%$'\r'} carrier=${carrier%$'\r'} output=${output%$'\r'}
    "$vocoder" -q "$modulator" "$carrier" "${length%$'\r'}" "${overlap%$'\r'}" "${bands%$'\r'}" "$scratch/$output"
    # The samples alone, so that nothing in the header counts.
    sum=$(sox "$scratch/$output" -t raw - | md5sum | cut -d' ' -f1)
    printf '%s  %s\n' "$sum" "$name"
done <tpx.cfg
