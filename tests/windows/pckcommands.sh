#!/usr/bin/env bash
# pck.exe under wine against Linux's pck: standard output (bytes), exit code and the tree or
# archive written, for list, test, extract, cat, create, update, delete, diff and hash on the bundled
# example and the differential archives; then what is Windows's own (the archive being read at
# an entry's name, standard input, the help).
# Usage: pckcommands.sh LINUX_PCK WINDOWS_PCK MAKEDIFFERENTIAL EXAMPLE
# Prints one line per difference and "N passed, N failed".
set -uo pipefail
linux=$(realpath "$1") windows=$(realpath "$2") example=$(realpath "$4")
makedifferential=$3
source "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$makedifferential" "$work/corpus" "${PCKEXTRACT_DIFFERENTIAL_COUNT:-12}"

# Runs pck with the arguments in a fresh copy of the directory seed (side l or w).
runside() {
  local side=$1 seed=$2
  shift 2
  local dir=$work/$side
  rm -rf "$dir" && cp -r "$seed" "$dir"
  if [ "$side" = l ]; then
    (cd "$dir" && "$linux" "$@" >"$dir.out" 2>"$dir.err" </dev/null)
  else
    (cd "$dir" && "$wine" "$windows" "$@" >"$dir.out" 2>"$dir.err" </dev/null)
  fi
  echo $? >"$dir.code"
  tree "$dir" >"$dir.tree"
}

compare() {
  local seed=$1
  shift
  runside l "$seed" "$@"
  runside w "$seed" "$@"
  local what=""
  cmp -s "$work/l.out" "$work/w.out" || what+=" stdout"
  cmp -s "$work/l.code" "$work/w.code" || what+=" exit($(cat "$work/l.code") vs $(cat "$work/w.code"))"
  cmp -s "$work/l.tree" "$work/w.tree" || what+=" tree"
  if [ -z "$what" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "differs: pck $*:$what"
    diff <(cat "$work/l.out" "$work/l.tree") <(cat "$work/w.out" "$work/w.tree") | head -6
    head -3 "$work/w.err"
  fi
}

# A directory with the archive (as a.pck) and the example's files under tree/.
seed=$work/seed
for archive in "$example" "$work"/corpus/same/random{0,1,2,3,4,5}; do
  rm -rf "$seed" && mkdir -p "$seed/tree" && cp "$archive" "$seed/a.pck" && cp "$example" "$seed/b.pck"
  (cd "$seed/tree" && "$linux" extract -q ../a.pck >/dev/null 2>&1)
  (cd "$seed/tree" && "$linux" hash ../a.pck >../sums 2>/dev/null)
  compare "$seed" list a.pck
  compare "$seed" list --long a.pck
  compare "$seed" list --json a.pck
  compare "$seed" test a.pck
  compare "$seed" extract -q -C out a.pck
  compare "$seed" extract -v -C out a.pck '*.txt' docs
  compare "$seed" cat a.pck readme.txt docs/guide.txt
  compare "$seed" create -q new.pck tree
  compare "$seed" create -q --level 9 --layout 12 --store new.pck -C tree .
  compare "$seed" update -q a.pck tree
  compare "$seed" delete -q a.pck 'd*' readme.txt
  compare "$seed" diff a.pck tree
  compare "$seed" diff a.pck b.pck
  compare "$seed" diff --json b.pck tree
  compare "$seed" diff --stat tree b.pck '*.txt'
  compare "$seed" hash a.pck
  compare "$seed" hash -a crc32 a.pck 'd*'
  compare "$seed" hash -a blake2b tree
  compare "$seed" hash --check sums b.pck
done

# A junction or symbolic link in DIR is not tried here: wine makes neither (mklink fails) and
# shows a host's symbolic link as the directory it leads to, with no reparse point to refuse.
# An entry at the archive's own name: the archive stays as it was.
rm -rf "$seed" && mkdir -p "$seed" && cp "$work/corpus/same/ontoitself" "$seed/archive.pck"
runside w "$seed" extract -q archive.pck
expect "onto itself: archive kept" <(cmp -s "$work/w/archive.pck" "$work/corpus/same/ontoitself" && echo kept) kept
expect "onto itself: exit code" "$work/w.code" 1
# Names that differ only in case: the first entry of a name in table order, later ones refused as
# repeated names; directories so named are one, and their files all land in it.
rm -rf "$seed" && mkdir -p "$seed" && cp "$work/corpus/windows/case.pck" "$seed/a.pck"
runside w "$seed" extract -q -C out a.pck
expect "case: one directory with both files, the first readme" \
  <(cd "$work/w/out" && find . -mindepth 1 | tr 'A-Z' 'a-z' | sort && cat ./[rR]*) "./dir
./dir/a.txt
./dir/b.txt
./readme
first"
expect "case: the later name refused" <(grep -c 'README: name repeated' "$work/w.err") 1
expect "case: exit code" "$work/w.code" 1
# Standard input, a file and a pipe.
rm -rf "$seed" && mkdir -p "$seed" && cp "$example" "$seed/a.pck"
(cd "$seed" && "$wine" "$windows" list - <a.pck >"$work/stdin-file.out")
(cd "$seed" && cat a.pck | "$wine" "$windows" list - >"$work/stdin-pipe.out")
"$linux" list "$example" >"$work/stdin-linux.out"
expect "standard input: a file" <(cmp -s "$work/stdin-file.out" "$work/stdin-linux.out" && echo same) same
expect "standard input: a pipe" <(cmp -s "$work/stdin-pipe.out" "$work/stdin-linux.out" && echo same) same
# A reader that goes: cat ends quietly with 141, as on Linux.
mkdir -p "$seed/big" && head -c 8000000 /dev/urandom >"$seed/big/data"
(cd "$seed" && "$linux" create -q big.pck big &&
  "$wine" "$windows" cat big.pck big/data 2>"$work/pipe.err" | head -c 1 >/dev/null
  echo "${PIPESTATUS[0]}" >"$work/pipe.code")
expect "closed pipe: exit code" "$work/pipe.code" 141
expect "closed pipe: quietly" <(wc -c <"$work/pipe.err") 0
# Ctrl+C (wine hands a SIGINT to the program as one) while standard input is spooled: the spool
# is removed, the stop told, and the exit code is 130.
temp=$(ls -d "${WINEPREFIX:-$HOME/.wine}"/drive_c/users/*/Temp 2>/dev/null | head -n 1)
( (head -c 1000000 "$seed/big.pck"; sleep 6) | "$wine" "$windows" list - >/dev/null 2>"$work/stop.err"
  echo $? >"$work/stop.code") &
stopped=$!
for _ in $(seq 50); do
  ls "$temp"/pck-stdin-* >/dev/null 2>&1 && break
  sleep 0.1
done
program=$(pgrep -f -x "$windows list -" | head -n 1)
[ -n "$program" ] && kill -INT "$program"
wait "$stopped"
expect "Ctrl+C: exit code" "$work/stop.code" 130
expect "Ctrl+C: told" <(grep -c 'stopped by SIGINT' "$work/stop.err") 1
expect "Ctrl+C: no spool left" <(ls "$temp" | grep -c '^pck-stdin-') 0
# Help lists only what this build has.
"$wine" "$windows" --help >"$work/help.out"
expect "help: Linux-only commands left out" <(grep -cE '^  (mount|convert) ' "$work/help.out") 0
expect "help: serve, diff and hash listed" <(grep -cE '^  (serve|diff|hash) ' "$work/help.out") 3

summary
