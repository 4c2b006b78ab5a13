#!/usr/bin/env bash
# pckextract.exe under wine against the Linux build: standard output (bytes), exit code and the
# tree written, on the bundled example, the fuzz seeds (hostile and damaged tables), random
# archives and the test fixtures, each extracted and simulated; then the Windows-only cases,
# whose outcomes are written down here.
# Usage: differential.sh LINUX_PCKEXTRACT WINDOWS_PCKEXTRACT MAKEDIFFERENTIAL MAKECORPUS EXAMPLE
# Prints one line per difference and "N passed, N failed".
set -uo pipefail
linux=$(realpath "$1") windows=$(realpath "$2") example=$(realpath "$5")
makedifferential=$3 makecorpus=$4
source "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$makedifferential" "$work/corpus" "${PCKEXTRACT_DIFFERENTIAL_COUNT:-40}"
"$makecorpus" "$work/seeds" >/dev/null

# The text of an escaping error names the module and an address of its own build.
normalise() {
  sed -E 's/Exception ([A-Za-z]+) in module [^ ]+ at [0-9A-F]{8}\./Exception \1 in module M at ADDRESS./'
}

# Runs one program on archive (copied in as archive.pck) in a fresh directory: out, code, tree.
runone() {
  local side=$1 archive=$2 dir=$3
  shift 3
  rm -rf "$dir" && mkdir -p "$dir" && cp "$archive" "$dir/archive.pck"
  if [ "$side" = linux ]; then
    (cd "$dir" && "$linux" "$@" archive.pck >"$dir.out" 2>/dev/null)
  else
    (cd "$dir" && "$wine" "$windows" "$@" archive.pck >"$dir.out" 2>/dev/null)
  fi
  echo $? >"$dir.code"
  normalise <"$dir.out" >"$dir.text"
  tree "$dir" >"$dir.tree"
}

compare() {
  local archive=$1
  shift
  local name
  name=$(basename "$archive")
  runone linux "$archive" "$work/l" "$@"
  runone windows "$archive" "$work/w" "$@"
  local what=""
  cmp -s "$work/l.text" "$work/w.text" || what+=" stdout"
  cmp -s "$work/l.code" "$work/w.code" || what+=" exit($(cat "$work/l.code") vs $(cat "$work/w.code"))"
  cmp -s "$work/l.tree" "$work/w.tree" || what+=" tree"
  if [ -z "$what" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "differs: $name $*:$what"
    diff <(cat "$work/l.text" "$work/l.tree") <(cat "$work/w.text" "$work/w.tree") | head -8
  fi
}

for archive in "$example" "$work"/corpus/same/* "$work"/seeds/archive/*; do
  case $(basename "$archive") in
  nested-*) continue ;; # "A/x" beside "a/...": one directory on Windows (case.pck below)
  esac
  compare "$archive"
  compare "$archive" -simulate
done

# Windows-only: what lands and what is printed, as written down.
runone windows "$work/corpus/windows/hazards.pck" "$work/h"
expect "hazards: tree" <(cut -d' ' -f1,2 "$work/h.tree") "d ./d
f ./.con
f ./archive.pck
f ./com10
f ./console"
expect "hazards: refused" <(grep -c 'FAILED: unsafe path' "$work/h.text") 9
expect "hazards: summary" <(tail -n 1 "$work/h.text" | tr -d '\r') "done, 9 errors"
runone windows "$work/corpus/windows/case.pck" "$work/c"
runone linux "$work/corpus/windows/case.pck" "$work/cl"
expect "case: output as on Linux" <(cmp -s "$work/c.text" "$work/cl.text" && echo same) same
# The engine looks names up without regard to case on both systems: the same lines, and where
# Linux writes two files Windows writes one, which holds the later line's bytes.
expect "case: one file per name, the later line's bytes" \
  <(cd "$work/c" && find . -mindepth 1 | tr 'A-Z' 'a-z' | sort &&
    cmp -s ./README "$work/cl/readme" && cmp -s ./Dir/a.txt "$work/cl/dir/a.txt" && echo same) \
  "./archive.pck
./dir
./dir/a.txt
./readme
same"
# The directory search: "\" separates, and names match without regard to case.
mkdir -p "$work/search/sub"
cp "$example" "$work/search/sub/one.pck" && cp "$example" "$work/search/sub/Two.PCK"
(cd "$work/search" && "$wine" "$windows" -simulate 'sub\*.pck' >"$work/search.out")
expect "directory search: both archives" <(grep -c '^readme.txt' "$work/search.out") 2
# A deep current directory: the output paths pass the 260 characters of MAX_PATH (wine starts no
# program in a directory deeper than that itself).
deep=$work/deep
while [ ${#deep} -lt 248 ]; do deep+=/deep; done
mkdir -p "$deep"
runone windows "$example" "$deep/w"
runone linux "$example" "$deep/l"
expect "deep directory: as on Linux" <(cmp -s "$deep/w.tree" "$deep/l.tree" &&
  cmp -s "$deep/w.text" "$deep/l.text" && echo same) same

summary
