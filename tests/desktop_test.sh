#!/usr/bin/env bash
# The PCK type as the desktop sees it: the type file installed into a staging data directory,
# its database made with update-mime-database, and files asked for their type through GIO with
# only that directory (and the system's) on XDG_DATA_DIRS: a PCK archive by its first bytes
# whatever its name, by its name *.pck, and other data not. The desktop entry opens that type.
# Argument: the source tree.
set -euo pipefail
source=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/share/mime/packages"
cp "$source/doc/pckextract-mime.xml" "$stage/share/mime/packages/pckextract.xml"
update-mime-database "$stage/share/mime" 2>/dev/null

typeof() {
  XDG_DATA_HOME=$stage/none XDG_DATA_DIRS=$stage/share:/usr/share \
    gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
fail() {
  echo "desktop_test: $*" >&2
  exit 1
}
cp "$source/examples/example.pck" "$stage/game.dat"
cp "$source/examples/example.pck" "$stage/game.pck"
printf 'no archive at all' >"$stage/other.dat"
[ "$(typeof "$stage/game.dat")" = application/x-pck ] || fail "PCKF not recognised: $(typeof "$stage/game.dat")"
[ "$(typeof "$stage/game.pck")" = application/x-pck ] || fail "*.pck not recognised"
[ "$(typeof "$stage/other.dat")" != application/x-pck ] || fail "other data taken for PCK"
grep -qx 'MimeType=application/x-pck;' "$source/doc/pck.desktop" || fail "desktop entry opens no PCK"
echo "desktop_test: PCK type recognised"
