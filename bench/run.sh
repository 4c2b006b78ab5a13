#!/usr/bin/env bash
# Benchmarks pckextract against unzip, bsdtar and 7zz on generated corpora, or with --mode create
# pck create against zip, 7zz, bsdtar and tar.
#   bash bench/run.sh [--mode extract|create] [--scale F] [--runs N] [--level L] [corpus ...]
# Installs the tools when missing, builds pckextract in Release, generates (or reuses) the
# archives under bench/work/ and writes bench/work/results.json and results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" python3 hyperfine unzip libarchive-tools 7zip time diffutils \
  zip tar gzip
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DPCKEXTRACT_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j2 --target pckextract pck >/dev/null
exec python3 -B "$root/bench/bench.py" --pckextract "$root/build-bench/extractor/pckextract" \
  --pck "$root/build-bench/pck/pck" "$@"
