#!/usr/bin/env bash
# The Windows build: installs the cross toolchain and wine on Debian 12 (run as root), builds
# libdeflate for Windows from Debian's source package, takes cpp-httplib's from its source package, builds pckextract.exe and pck.exe with
# cmake/mingw-w64-x86_64.cmake, runs their tests under wine and makes
# pck-VERSION-windows-x86_64.zip with CPack. Arguments: the build directory (default
# build-windows). PCKEXTRACT_WINDOWS_JOBS sets the build's parallel jobs (default 2).
# The differential test compares with a Linux build: PCKEXTRACT_LINUX_BUILD names its directory
# (default build-test, where scripts/test.sh builds; what it lacks is built there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builddir=$root/${1:-build-windows}
jobs=${PCKEXTRACT_WINDOWS_JOBS:-2}

# What the Linux build needs too: the differential tests compare against it.
bash "$root/scripts/setup.sh"

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev dpkg-dev zip)
missing=()
for package in "${packages[@]}" wine64; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  for package in "${missing[@]}"; do
    if [ "$package" = wine64 ]; then
      apt-get install -y -q --no-install-recommends wine64
    else
      apt-get install -y -q "$package"
    fi
  done
fi

# apt-get source needs deb-src entries: Debian's own, added where there are none.
debiansources() {
  if ! ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    xargs grep -qs '^Types:.*deb-src\|^deb-src'; then
    cat >/etc/apt/sources.list.d/debian-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -q
  fi
}

# libdeflate for Windows, from the source of Debian's own package (its patches applied), so that
# pck create deflates exactly as the Linux build does.
deps=$builddir/deps
if [ ! -f "$deps/lib/libdeflate.a" ]; then
  debiansources
  rm -rf "$deps/src"
  mkdir -p "$deps/src" "$deps/lib" "$deps/include"
  (cd "$deps/src" && apt-get source -q libdeflate >/dev/null 2>&1 || apt-get source -q libdeflate)
  src=$(find "$deps/src" -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
  objects=()
  for c in "$src"/lib/*.c "$src"/lib/x86/*.c; do
    o=$deps/src/$(basename "$c" .c).o
    x86_64-w64-mingw32-gcc-posix -O2 -fomit-frame-pointer -std=c99 -I"$src" -c "$c" -o "$o"
    objects+=("$o")
  done
  x86_64-w64-mingw32-ar rcs "$deps/lib/libdeflate.a" "${objects[@]}"
  cp "$src/libdeflate.h" "$deps/include/"
fi

# cpp-httplib for pck serve: Debian's package ships a compiled library for Linux and a header of
# declarations only; its source package holds the whole library as one header, which the Windows
# build compiles in (Debian's patches applied).
if [ ! -f "$deps/httplib/httplib.h" ]; then
  debiansources
  rm -rf "$deps/httplib-src"
  mkdir -p "$deps/httplib-src" "$deps/httplib"
  (cd "$deps/httplib-src" && apt-get source -q cpp-httplib >/dev/null 2>&1 || apt-get source -q cpp-httplib)
  cp "$(find "$deps/httplib-src" -maxdepth 2 -name httplib.h -path '*/cpp-httplib-*' | head -n 1)" \
    "$deps/httplib/"
fi

# The Linux side of the differential test.
linuxbuild=$root/${PCKEXTRACT_LINUX_BUILD:-build-test}
if [ ! -f "$linuxbuild/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linuxbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linuxbuild" -j"$jobs" --target pckextract pck makedifferential makecorpus >/dev/null

export WINEDEBUG=-all # wine's own diagnostics are no part of the programs' output
export WINEPREFIX=$builddir/wine # wine's C: drive and registry, made at its first run
cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=Release \
  -DPCKEXTRACT_LINUX_BUILD="$linuxbuild" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DLIBDEFLATE_LIBRARY="$deps/lib/libdeflate.a" -DLIBDEFLATE_INCLUDE_DIR="$deps/include" \
  -DHTTPLIB_INCLUDE_DIR="$deps/httplib" >/dev/null
cmake --build "$builddir" -j"$jobs"
cd "$builddir"
# One wine server for the whole run: otherwise the last test to end lets it go, and the tests
# that start together then race to start another, which now and then fails one of them at once
# (0.00 s, no output).
# Its services start with the first program it serves and stay while it runs: started here, away
# from ctest, which would otherwise wait on the output they inherit from the first test.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$(command -v wine64 || echo /usr/lib/wine/wine64)" cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --output-on-failure -j"$jobs"
cpack -G ZIP >/dev/null
ls "$builddir"/packages/*.zip
