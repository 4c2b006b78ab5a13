#!/usr/bin/env bash
# Checks the ways of installing pckextract, as root on Debian:
#  1. cmake --install into a staging prefix; every installed header compiles alone without
#     warnings; examples/consumer builds against that prefix alone (CMake package) and lists
#     examples/example.pck as the tool does; a one-file program builds with pkg-config;
#  2. the same for the shared library (SONAME, version);
#  3. cpack -G DEB; the packages install with apt-get, pckextract runs from PATH on the example
#     archive, its man page is found, the consumer builds against the system copy; the packages
#     are removed again.
# Argument: the build directory to use (default build-package).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builddir=$root/${1:-build-package}
example=$root/examples/example.pck
bash "$root/scripts/setup.sh" dpkg-dev file pkgconf man-db

# apt-get without questions, waiting for a package manager that another process runs.
aptget() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }

work=$(mktemp -d)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    aptget purge "${installed[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-check: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# The files pckextract -simulate would write, one path a line, sorted.
toolfiles() { "$1" -simulate "$example" | tr -d '\r' | sed '/^$/,$d' | sort; }
# The files the consumer lists, in the same form.
consumerfiles() { "$1" "$example" | sed -n 's|^\(.*[^/]\) ([0-9]* bytes)$|\1|p' | sort; }

# Builds examples/consumer against prefix alone and checks what it lists and reads.
checkconsumer() {
  local prefix=$1 build=$2
  cmake -S "$root/examples/consumer" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} >/dev/null
  local found
  found=$(sed -n 's/^pckextract_DIR:PATH=//p' "$build/CMakeCache.txt")
  [[ $found == "${prefix:-/usr}"/* ]] || fail "consumer found pckextract in $found"
  cmake --build "$build" 2>&1 | tee "$build.log"
  if grep -q 'warning:' "$build.log"; then fail "consumer built with warnings"; fi
  diff <(toolfiles "$builddir/extractor/pckextract") <(consumerfiles "$build/pcklister") ||
    fail "consumer lists other files than pckextract"
  "$build/pcklister" "$example" readme.txt | tail -n 1 |
    grep -qx "An example archive for pckextract." ||
    fail "consumer read readme.txt wrongly"
}

# Compiles every installed header alone, with only the installed include directory.
checkheaders() {
  local include=$1/include/pckextract header
  for header in $(cd "$include" && find . -name '*.h' | sort); do
    echo "#include \"${header#./}\"" |
      g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -fsyntax-only \
        -I"$include" -x c++ - || fail "installed header ${header#./} does not compile alone"
  done
}

# Builds and runs a one-file program with the flags pkg-config gives.
checkpkgconfig() {
  local pcdir
  pcdir=$(dirname "$(find "$1" -name pckextract.pc)")
  cat >"$work/pcktest.cpp" <<'EOF'
#include <fstream>
#include <iostream>
#include <iterator>

#include "diraccess/Unitdiraccesspckf.h"

int main(int, char** argv) {
  std::ifstream file(argv[1], std::ios::binary);
  pckx::tmemorystream stream(std::string(std::istreambuf_iterator<char>(file), {}));
  pckx::tdiraccesspckf archive;
  archive.stream = &stream;
  pckx::tdiraccessentry entry;
  if (!archive.init() || archive.stat(u"/readme.txt", entry) != 0) {
    return 1;
  }
  std::cout << entry.size << "\n";
}
EOF
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -Werror -o "$work/pcktest" "$work/pcktest.cpp" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs pckextract)
  [ "$("$work/pcktest" "$example")" = 35 ] || fail "pkg-config program read the archive wrongly"
}

step "build ($builddir)"
cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=Release -DPCKEXTRACT_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$builddir" -j2

step "staging install"
cmake --install "$builddir" --prefix "$work/stage"
if grep -rlF "$root" "$work/stage"; then fail "the installed files name the source tree"; fi
checkheaders "$work/stage"
checkconsumer "$work/stage" "$work/consumer"
checkpkgconfig "$work/stage"

step "shared library"
cmake -S "$root" -B "$builddir-shared" -DCMAKE_BUILD_TYPE=Release -DPCKEXTRACT_TESTS=OFF \
  -DBUILD_SHARED_LIBS=ON >/dev/null
cmake --build "$builddir-shared" -j2
for component in lib dev; do
  cmake --install "$builddir-shared" --prefix "$work/shared" --component $component
done
library=$(find "$work/shared" -name 'libpckextract.so.*.*.*')
readelf -d "$library" | grep -q 'SONAME.*\[libpckextract\.so\.2\]' ||
  fail "no SONAME libpckextract.so.2"
checkconsumer "$work/shared" "$work/consumer-shared"
readelf -d "$work/consumer-shared/pcklister" | grep -q 'NEEDED.*libpckextract\.so\.2' ||
  fail "the consumer does not use the shared library"

step "Debian packages"
rm -rf "$builddir/packages"
(cd "$builddir" && cpack -G DEB)
mapfile -t debs < <(find "$builddir/packages" -maxdepth 1 -name '*.deb' | sort)
# pckextract and libpckextract-dev, and python3-pckx where the Python module is built.
expected=2
if grep -q '^PCKEXTRACT_PYTHON:BOOL=ON' "$builddir/CMakeCache.txt"; then expected=3; fi
[ ${#debs[@]} -eq $expected ] || fail "expected $expected packages, got ${#debs[@]}"
for deb in "${debs[@]}"; do
  echo "-- $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Depends
  dpkg -c "$deb"
  if command -v lintian >/dev/null; then lintian --no-tag-display-limit "$deb" || true; fi
done

step "install the packages"
mapfile -t installed < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done)
# A minimal image may keep man pages out (dpkg path-exclude); ours are let in.
aptget install -o Dpkg::Options::=--path-include='/usr/share/man/man1/pck*' \
  -o Dpkg::Options::=--path-include='/usr/share/man/man3/libpckextract*' "${debs[@]}"
[ "$(command -v pckextract)" = /usr/bin/pckextract ] || fail "pckextract is not on PATH"
mkdir "$work/extract"
(cd "$work/extract" && pckextract "$example") | tr -d '\r' | tail -n 1 | grep -qx done ||
  fail "pckextract from PATH did not extract the example archive"
grep -qx "An example archive for pckextract." "$work/extract/readme.txt" ||
  fail "pckextract from PATH wrote readme.txt wrongly"
man -w pckextract
man -w 3 libpckextract
if dpkg -L pckextract | grep -qx /usr/bin/pck; then
  man -w pck
  pck --version | grep -qF "$(dpkg-query -W -f '${Version}' pckextract | cut -d- -f1)" ||
    fail "pck --version does not show the package version"
fi
checkconsumer "" "$work/consumer-system"
if dpkg -s python3-pckx >/dev/null 2>&1; then
  (cd "$work" && /usr/bin/python3 -c "import pckx, sys; sys.exit(pckx.open(sys.argv[1]).read('readme.txt') == b'' or pckx.open(sys.argv[1]).test() != [])" "$example") ||
    fail "pckx from python3-pckx did not read the example archive"
fi

step "remove the packages"
aptget purge "${installed[@]}"
installed=()
if command -v pckextract >/dev/null; then fail "pckextract still on PATH after removal"; fi
echo "package-check: all passed"
