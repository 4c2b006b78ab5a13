#!/usr/bin/env bash
# Installs what the build needs (when missing) on Debian. Run as root.
set -euo pipefail
packages=(cmake g++ make zlib1g-dev libsodium-dev libgtest-dev scdoc "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
