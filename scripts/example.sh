#!/usr/bin/env bash
# Builds pckextract and extracts the bundled example archive into a fresh directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPCKEXTRACT_TESTS=OFF >/dev/null
cmake --build "$root/build" -j2 --target pckextract pck >/dev/null
out=${1:-/tmp/pckextract-example}
rm -rf "$out" && mkdir -p "$out" && cd "$out"
"$root/build/extractor/pckextract" "$root/examples/example.pck"
echo "extracted into $out:"
find . -mindepth 1 | sort
