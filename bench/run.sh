#!/usr/bin/env bash
# Benchmarks pckextract against unzip, bsdtar and 7zz on generated corpora.
#   bash bench/run.sh [--scale F] [--runs N] [--level L] [corpus ...]
# Installs the tools when missing, builds pckextract in Release, generates (or reuses) the
# archives under bench/work/ and writes bench/work/results.json and results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" python3 hyperfine unzip libarchive-tools 7zip time diffutils
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DPCKEXTRACT_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j2 --target pckextract >/dev/null
exec python3 -B "$root/bench/bench.py" --pckextract "$root/build-bench/extractor/pckextract" "$@"
