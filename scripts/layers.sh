#!/usr/bin/env bash
# Checks the layers of the source tree, the first step of CI:
#  - every #include "..." of a .h or .cpp in a layer's folder points to its own layer or one
#    below it, never up, and never from the library into a program's folder; programs share the
#    top layer but do not include each other;
#  - no .h or .cpp outside tests/ and bench/ is longer than 500 lines.
# Prints each fault as file:line: ... and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, bottom to top: folder and layer. The face's header (include/pckx/pckx.h) belongs to
# reading, which implements it. tests/, bench/ and examples/ are outside the layers: they may
# include anything, and nothing in a layer may include them.
declare -A layerof=(
  [platform]=1    # the only code that calls the operating system
  [text]=2        # strict UTF-8, entry-name decoding
  [inflate]=3     # the converter interface, our deflate decoder, zlib's adapter
  [format]=4      # the PCK layout, reading its table, the writer
  [reading]=5     # the face's implementation: archive, readers, read-ahead, random access
  [include]=5     # the face's header
  [diraccess]=6   # an archive as a read-only directory tree
  [extraction]=7  # path rules, safe output, the copy loop, the pipeline, pckextract's walk
  [creation]=8    # scan, checks, the atomic writer
  [compare]=8     # archives and trees as (path, reader) items, comparing readers, digests
  [extractor]=9   # the programs: each its own folder, using the library only
  [pck]=9
  [python]=9
)
programs=(extractor pck python)

# Files over the length limit that are let pass, one line each, "path  # why". Empty: split a long
# file rather than add it here.
longexempt=(
)
maxlines=500

faults=0
fault() {
  echo "$1"
  faults=$((faults + 1))
}

isprogram() {
  local folder=$1 program
  for program in "${programs[@]}"; do [ "$folder" = "$program" ] && return 0; done
  return 1
}

# The sources that the check reads: tracked and new files, not the ignored build trees.
sources() { git ls-files --cached --others --exclude-standard -- "$@" | sort -u; }

# Sets target to the file an include names: beside the including file, from the top of the tree,
# or in include/ (as the build's include path has it); empty for a header from outside the tree.
resolve() {
  local from=$1 name=$2 candidate
  target=
  for candidate in "${from%/*}/$name" "$name" "include/$name"; do
    if [ -f "$candidate" ]; then
      target=$candidate
      # A name with ./ or ../ in it is made plain, to find its folder.
      if [[ $candidate == *./* ]]; then target=$(realpath --relative-to=. "$candidate"); fi
      return
    fi
  done
}

folders=("${!layerof[@]}")
mapfile -t layered < <(sources "${folders[@]/%//*.h}" "${folders[@]/%//*.cpp}")
for file in "${layered[@]}"; do
  folder=${file%%/*}
  from=${layerof[$folder]}
  while IFS=: read -r line name; do
    resolve "$file" "$name"
    [ -n "$target" ] || continue
    tofolder=${target%%/*}
    [ "$tofolder" = "$folder" ] && continue
    to=${layerof[$tofolder]:-}
    if [ -z "$to" ]; then
      fault "$file:$line: include of $name points out of the layers, into $tofolder/"
    elif isprogram "$tofolder"; then
      fault "$file:$line: include of $name points into the program folder $tofolder/"
    elif [ "$to" -gt "$from" ]; then
      fault "$file:$line: include of $name points up from layer $from ($folder) to layer $to ($tofolder)"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done

# Long files: everything outside tests/ and bench/.
mapfile -t all < <(sources '*.h' '*.cpp' | grep -Ev '^(tests|bench)/')
for file in "${all[@]}"; do
  lines=$(wc -l <"$file")
  [ "$lines" -gt "$maxlines" ] || continue
  for exempt in "${longexempt[@]}"; do
    [ "${exempt%%[[:space:]]*}" = "$file" ] && continue 2
  done
  fault "$file:1: $lines lines, over $maxlines"
done

if [ "$faults" -gt 0 ]; then
  echo "layers: $faults faults" >&2
  exit 1
fi
echo "layers: all includes point down, no file over $maxlines lines"
