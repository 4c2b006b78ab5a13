#!/usr/bin/env bash
# Builds everything and runs every test. Arguments: a build directory (default build-test) and
# further CMake options, e.g. -DPCKEXTRACT_SANITIZE=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builddir=${1:-build-test}
shift || true
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$root/$builddir" -j2
cd "$root/$builddir"
ctest --output-on-failure -j2
