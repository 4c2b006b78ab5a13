#!/usr/bin/env bash
# Reading every file of a mounted archive: pck mount against fuse-zip and archivemount on the
# equivalent ZIP. Each round mounts with every tool in turn, reads the whole tree through tar into
# a pipe (GNU tar skips reading file data when its output is /dev/null), and unmounts; prints
# each tool's median seconds and its ratio to the faster peer. Run as root (FUSE mounts).
#
#   bash bench/mountbench.sh [--runs N] [--tools LIST] [--baseline PCK] PCK ARCHIVE.pck ARCHIVE.zip
#
# --tools: comma-separated, of pck, baseline, fuse-zip, archivemount (default
# pck,fuse-zip,archivemount; baseline is added with --baseline: another build of pck, timed in
# the same rounds). The ZIP must be one the peers read (for instance one made by Info-ZIP's zip).
set -euo pipefail
runs=5
tools=pck,fuse-zip,archivemount
baseline=
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --tools) tools=$2; shift 2 ;;
  --baseline) baseline=$2; tools=$tools,baseline; shift 2 ;;
  *) break ;;
  esac
done
if [ $# -ne 3 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
pck=$(realpath "$1") pckarchive=$(realpath "$2") zip=$(realpath "$3")
work=$(mktemp -d)
mounted=
cleanup() {
  [ -z "$mounted" ] || fusermount3 -u "$mounted" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mountwith() { # TOOL DIR
  case $1 in
  pck) "$pck" mount "$pckarchive" "$2" ;;
  baseline) "$baseline" mount "$pckarchive" "$2" ;;
  fuse-zip) fuse-zip -r "$zip" "$2" ;;
  archivemount) archivemount -o readonly "$zip" "$2" ;;
  esac
}

# Seconds to mount with TOOL, read everything and unmount; then the processor seconds of the
# mount's process (user and system), which other load on the machine changes less.
timeone() {
  local dir=$work/mnt-$1 start end pid cpu
  mkdir -p "$dir"
  start=$(date +%s.%N)
  mountwith "$1" "$dir"
  mounted=$dir
  tar -cf - -C "$dir" . | wc -c >/dev/null
  pid=$(pgrep -n -f -- "$dir")
  cpu=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$pid/stat")
  fusermount3 -u "$dir"
  mounted=
  end=$(date +%s.%N)
  echo "$start $end $cpu" | awk '{printf "%.3f %s\n", $2 - $1, $3}'
}

IFS=, read -r -a list <<<"$tools"
for ((round = 0; round < runs; round++)); do
  # Each round starts with a different tool, so that no tool always follows the same one.
  for ((i = 0; i < ${#list[@]}; i++)); do
    tool=${list[$(((i + round) % ${#list[@]}))]}
    timeone "$tool" >>"$work/$tool"
  done
done

# The median of column COLUMN of FILE.
median() { awk -v c="$2" '{print $c}' "$1" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
best=
for peer in fuse-zip archivemount; do
  if [ -f "$work/$peer" ]; then
    m=$(median "$work/$peer" 1)
    best=$(awk -v b="$best" -v m="$m" 'BEGIN {print (b == "" || m < b) ? m : b}')
  fi
done
for tool in "${list[@]}"; do
  m=$(median "$work/$tool" 1)
  ratio=$(awk -v b="$best" -v m="$m" 'BEGIN {print b == "" ? "-" : sprintf("%.2f", m / b)}')
  printf '%-13s median %7.3f s  ratio to the faster peer %s  mount process %s s of CPU  (runs: %s)\n' \
    "$tool" "$m" "$ratio" "$(median "$work/$tool" 2)" "$(awk '{printf "%s ", $1}' "$work/$tool")"
done
