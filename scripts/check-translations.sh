#!/usr/bin/env bash
# Fails when lupdate cannot collect a text the program translates: a tr()
# outside a class that declares its translation context, or in a class that
# declares none. Texts taken from a table are marked where the table is
# written (QT_TRANSLATE_NOOP), so that lupdate finds them there.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate="$(qtpaths6 --query QT_HOST_BINS)/lupdate"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$lupdate" -no-obsolete -I . desktop common -ts "$scratch/tessaphon.ts" >"$scratch/said" 2>&1
# lupdate gives its warnings as "file:line: what", and goes on.
if grep -E '^[^ ]+:[0-9]+: ' "$scratch/said" >&2; then
    echo "lupdate cannot collect the texts above for translation" >&2
    exit 1
fi
echo "Translations: $(grep -c '<source>' "$scratch/tessaphon.ts") texts collected by lupdate"
