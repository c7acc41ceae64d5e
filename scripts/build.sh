#!/usr/bin/env bash
# Configures and builds one build folder:
#   scripts/build.sh FOLDER [cmake options...] [-- TARGET...]
# Without targets it builds everything.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
shift
options=()
while (($#)) && [[ $1 != -- ]]; do
    options+=("$1")
    shift
done
targets=()
if (($#)); then
    shift
    targets=(--target "$@")
fi
cmake -S "$here" -B "$folder" -G Ninja "${options[@]}" >/dev/null
cmake --build "$folder" --parallel "$(nproc)" "${targets[@]}"
