#!/usr/bin/env bash
# Times pck update, delete and convert against cp, zip and unzip + pck create on the benchmark
# corpora: medians of RUNS runs, each pair of commands run back to back in the same minute.
# Usage: [ONLY=REGEX] bash bench/changes.sh PCK ARCHIVES [RUNS]
#   PCK       the pck executable
#   ARCHIVES  directory with large-x1-l6.{pck,zip} and real-x1-l6.{pck,zip}
set -euo pipefail
pck=$(realpath "$1")
archives=$(realpath "$2")
runs=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/pck-changes.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Seconds and peak KiB of one command.
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare NAME PREPARE OURS THEIRS: runs PREPARE, then OURS, then PREPARE, then THEIRS, RUNS
# times; prints both medians, the ratio and our peak memory.
compare() {
  local name=$1 prepare=$2 ours=$3 theirs=$4
  [[ $name =~ ${ONLY:-.} ]] || return 0
  : >ours.t
  : >theirs.t
  for ((run = 0; run < runs; run++)); do
    eval "$prepare"
    timed bash -c "$ours" >>ours.t
    eval "$prepare"
    timed bash -c "$theirs" >>theirs.t
  done
  local a b mem
  a=$(cut -d' ' -f1 ours.t | median)
  b=$(cut -d' ' -f1 theirs.t | median)
  mem=$(cut -d' ' -f2 ours.t | sort -n | tail -1)
  printf '%-34s pck %7.2f s   other %7.2f s   ratio %.2f   peak %d MiB\n' "$name" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)" $((mem / 1024))
}

head -c 1048576 /dev/urandom >extra.bin
mkdir -p real-tree && (cd real-tree && unzip -q "$archives/real-x1-l6.zip")
victim=$("$pck" list "$archives/real-x1-l6.pck" | grep -v '/$' | sed -n 100p)

compare "update 1 MiB in large vs cp" \
  "cp $archives/large-x1-l6.pck l.pck; cp $archives/large-x1-l6.zip l.zip; sync" \
  "$pck update -q l.pck extra.bin" "cp $archives/large-x1-l6.pck copy.pck"
compare "update 1 MiB in large vs zip" \
  "cp $archives/large-x1-l6.pck l.pck; cp $archives/large-x1-l6.zip l.zip; sync" \
  "$pck update -q l.pck extra.bin" "zip -q l.zip extra.bin"
compare "delete one entry of real vs zip -d" \
  "cp $archives/real-x1-l6.pck r.pck; cp $archives/real-x1-l6.zip r.zip; sync" \
  "$pck delete -q r.pck '$victim'" "zip -q -d r.zip '$victim'"
compare "large.zip to PCK vs cp" "rm -f c.pck copy.zip" \
  "$pck convert -q $archives/large-x1-l6.zip c.pck" "cp $archives/large-x1-l6.zip copy.zip"
compare "real.zip to PCK vs unzip+create" "rm -rf c.pck x x.pck" \
  "$pck convert -q $archives/real-x1-l6.zip c.pck" \
  "mkdir x && cd x && unzip -q $archives/real-x1-l6.zip && $pck create -q ../x.pck ."
[[ "large PCK to ZIP" =~ ${ONLY:-.} ]] &&
  mkdir -p large-tree && (cd large-tree && "$pck" extract -q "$archives/large-x1-l6.pck")
compare "large PCK to ZIP vs zip -r -6" "rm -f c.zip z.zip" \
  "$pck convert -q $archives/large-x1-l6.pck c.zip" "cd large-tree && zip -q -r -6 ../z.zip ."
