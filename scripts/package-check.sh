#!/usr/bin/env bash
# Checks the ways of installing pckextract, as root on Debian:
#  1. cmake --install into a staging prefix; the headers installed are the face's (include/ of the
#     source tree) and no other, each compiles alone without warnings; examples/consumer builds
#     against that prefix alone, through the CMake package and through pkg-config, and lists
#     examples/example.pck as the tool does; pck serves from there, with its HTTP module;
#  2. the same for the shared library, whose SONAME carries the library's version and which
#     exports the face's names alone (nm -D against cmake/libpckextract.map);
#  3. cpack -G DEB; the packages install with apt-get and hold no other header, pckextract runs
#     from PATH on the example archive, its man page is found, pck serves, the consumer builds
#     against the system copy; the packages are removed again.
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

# Checks that the consumer built as build/pcklister lists and reads the example archive as the
# tool does.
checklister() {
  local build=$1
  diff <(toolfiles "$builddir/extractor/pckextract") <(consumerfiles "$build/pcklister") ||
    fail "consumer lists other files than pckextract"
  "$build/pcklister" "$example" readme.txt | tail -n 1 |
    grep -qx "An example archive for pckextract." ||
    fail "consumer read readme.txt wrongly"
}

# Builds examples/consumer against prefix alone (the system's copy when empty), once through the
# CMake package (into build) and once through pkg-config (into build-pc), and checks what it
# lists and reads.
checkconsumer() {
  local prefix=$1 build=$2
  cmake -S "$root/examples/consumer" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} >/dev/null
  local found
  found=$(sed -n 's/^pckextract_DIR:PATH=//p' "$build/CMakeCache.txt")
  [[ $found == "${prefix:-/usr}"/* ]] || fail "consumer found pckextract in $found"
  cmake --build "$build" 2>&1 | tee "$build.log"
  if grep -q 'warning:' "$build.log"; then fail "consumer built with warnings"; fi
  checklister "$build"

  local pcpath="" flags
  if [ -n "$prefix" ]; then pcpath=$(dirname "$(find "$prefix" -name pckextract.pc)"); fi
  flags=$(PKG_CONFIG_PATH=$pcpath pkg-config --cflags --libs pckextract) ||
    fail "pkg-config does not know pckextract"
  # A shared library outside the system's directories is found through the program's run path,
  # as CMake sets it for the other build.
  if [ -n "$prefix" ]; then
    flags+=" -Wl,-rpath,$(PKG_CONFIG_PATH=$pcpath pkg-config --variable=libdir pckextract)"
  fi
  mkdir -p "$build-pc"
  # shellcheck disable=SC2086
  g++ -std=c++20 -Wall -Wextra -Werror -o "$build-pc/pcklister" \
    "$root/examples/consumer/main.cpp" $flags
  checklister "$build-pc"
}

# Checks that the pck at path serves the example archive: its HTTP engine is a module that it
# finds from its own folder, in the library directory of the same install.
checkserve() {
  local pck=$1 out=$work/serve.out server
  "$pck" serve "$example" >"$out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    if grep -q '^pck serve: http://' "$out" || ! kill -0 "$server" 2>/dev/null; then break; fi
    sleep 0.1
  done
  kill "$server" 2>/dev/null || true
  wait "$server" || true
  grep -q '^pck serve: http://' "$out" || fail "$pck serve did not start: $(cat "$out")"
}

# The face's headers, relative to include/ of the source tree: the only headers installed.
faceheaders() { (cd "$root/include" && find . -name '*.h' | sed 's|^\./||' | sort); }

# Checks that the headers installed below prefix are the face's, in its include directory, and
# that each compiles alone, included as a program includes it, with only that directory.
checkheaders() {
  local include=$1/include header
  diff <(faceheaders) <(cd "$1" && find . \( -name '*.h' -o -name '*.hpp' \) |
                        sed 's|^\./include/||' | sort) ||
    fail "the headers installed are not the face's alone"
  for header in $(faceheaders); do
    echo "#include <$header>" |
      g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -fsyntax-only \
        -I"$include" -x c++ - || fail "installed header $header does not compile alone"
  done
}

# Whether the demangled name matches a pattern of the version script: a quoted pattern is an
# exact name, any other a glob, as ld reads them.
matchesface() {
  local name=$1 pattern=$2
  if [[ $pattern == \"*\" ]]; then
    [[ $name == "${pattern:1:-1}" ]]
  else
    # shellcheck disable=SC2053
    [[ $name == $pattern ]]
  fi
}

# Checks the names that the shared library exports against the face's patterns in
# cmake/libpckextract.map, the one list of them: every exported name matches a pattern, and every
# pattern matches an exported name (a pattern left over from a face that changed).
checksymbols() {
  local library=$1 name pattern matched
  local -a patterns names
  mapfile -t patterns < <(sed -n '/extern "C++"/,/}/{/extern "C++"/d;/}/d;s/^ *//;s/;$//;p}' \
                            "$root/cmake/libpckextract.map")
  [ ${#patterns[@]} -gt 0 ] || fail "no patterns in cmake/libpckextract.map"
  mapfile -t names < <(nm -DC --defined-only "$library" | cut -d' ' -f3- | sort -u)
  for name in "${names[@]}"; do
    matched=
    for pattern in "${patterns[@]}"; do
      if matchesface "$name" "$pattern"; then matched=1; fi
    done
    [ -n "$matched" ] || fail "the shared library exports $name, which is not the face's"
  done
  for pattern in "${patterns[@]}"; do
    matched=
    for name in "${names[@]}"; do
      if matchesface "$name" "$pattern"; then matched=1; fi
    done
    [ -n "$matched" ] || fail "the shared library exports nothing for $pattern"
  done
  printf 'exported: %s\n' "${names[@]}"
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
checkserve "$work/stage/bin/pck"

step "shared library"
cmake -S "$root" -B "$builddir-shared" -DCMAKE_BUILD_TYPE=Release -DPCKEXTRACT_TESTS=OFF \
  -DBUILD_SHARED_LIBS=ON >/dev/null
cmake --build "$builddir-shared" -j2
for component in lib dev; do
  cmake --install "$builddir-shared" --prefix "$work/shared" --component $component
done
# The library's version is its own, decided in cmake/install.cmake; its major is the SONAME's.
soversion=$(sed -n 's/^set(PCKEXTRACT_LIBRARY_VERSION \([0-9]*\)\..*/\1/p' "$root/cmake/install.cmake")
[ -n "$soversion" ] || fail "no PCKEXTRACT_LIBRARY_VERSION in cmake/install.cmake"
library=$(find "$work/shared" -name 'libpckextract.so.*.*.*')
readelf -d "$library" | grep -q "SONAME.*\[libpckextract\.so\.$soversion\]" ||
  fail "no SONAME libpckextract.so.$soversion"
checkheaders "$work/shared"
checksymbols "$library"
checkconsumer "$work/shared" "$work/consumer-shared"
for consumer in "$work/consumer-shared/pcklister" "$work/consumer-shared-pc/pcklister"; do
  readelf -d "$consumer" | grep -q "NEEDED.*libpckextract\.so\.$soversion" ||
    fail "$consumer does not use the shared library"
done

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
  # No package holds a header but the face's, in the include directory.
  headers=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -E '\.(h|hpp)$' |
            sed 's|^\./usr/include/||' | sort || true)
  if [ -n "$headers" ] && [ "$headers" != "$(faceheaders)" ]; then
    fail "$(basename "$deb") installs headers other than the face's: $headers"
  fi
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
  checkserve /usr/bin/pck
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
