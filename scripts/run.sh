#!/usr/bin/env bash
# Installs what is missing, builds, and starts tessaphon in the demo folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$here/demo"
exec "$here/build/bin/tessaphon"
