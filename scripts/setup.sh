#!/usr/bin/env bash
# Installs what the build needs (when missing) on Debian. Run as root.
set -euo pipefail
packages=(cmake g++ make zlib1g-dev libgtest-dev libcli11-dev nlohmann-json3-dev scdoc "$@")
packages+=(libdeflate-dev) # deflate of the PCK writer
packages+=(libsodium-dev) # keyed hash of the lookup index
packages+=(pybind11-dev python3-pybind11 python3-dev python3-pytest python3-hypothesis) # pckx
packages+=(python3-fsspec python3-aiohttp python3-pandas python3-dask python3-distributed) # pckx's
# fsspec file system over HTTP, and its tests with pandas and a Dask cluster
packages+=(libfuse3-dev fuse3 pkg-config) # pck mount
packages+=(libgcrypt20-dev) # the digests of pck hash
packages+=(shared-mime-info libglib2.0-bin) # the PCK type for the desktop, and its test
packages+=(libzip-dev libarchive-dev) # pck convert
packages+=(libcpp-httplib-dev) # pck serve
packages+=(chromium chromium-driver python3-selenium) # the browser test of pck serve
packages+=(zip unzip libarchive-tools 7zip) # the tests of pck convert: archives made by others
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
