#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from the layout that
# .clang-format sets; prints the files and how to mend them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
    echo "These files differ from .clang-format; run clang-format -i on them:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "Layout: ${#files[@]} C++ files match .clang-format"
