#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Obsforge needs.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth x11-utils imagemagick
  rtklib time  # independent RINEX reader for the end-to-end check; GNU time for bench/
  ccache  # repeated builds of the same sources (worktrees, CI reruns) reuse objects
  nlohmann-json3-dev  # JSON summaries and generator descriptions
  qt6-charts-dev libqt6opengl6-dev libpng-dev  # quality figures (Qt Charts needs the OpenGL module's CMake files)
  libdeflate-dev zlib1g-dev gzip  # gzip output files (--gzip); gzip -d checks them in the tests
  libxxhash-dev  # the recorder's fingerprint of a followed file (header only, inlined)
  # The Python package: module, its build, its tests and the distributed batch
  python3-dev pybind11-dev python3-setuptools python3-pip python3-venv
  python3-numpy python3-pandas python3-xarray python3-dask python3-distributed python3-pytest
  # Installing as a Linux tool: man pages made from --help, reading them, tab
  # completion, the desktop entry's check, and the Debian package's dependencies
  help2man man-db bash-completion desktop-file-utils dpkg-dev
  file  # CPack finds the Debian package's shared libraries with it
  lintian  # the Debian package is checked as Debian checks its own
  systemd  # systemd-analyze verify checks the recorder's example unit
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
