#!/usr/bin/env bash
# Installs what is missing for building and running the window (not the
# test tool chain, which the test command installs), builds the two programs
# it starts (the test command builds the rest), and starts tessaphon in the
# demo folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" build
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- tessaphon vocoder
cd "$here/demo"
exec "$here/build/bin/tessaphon"
