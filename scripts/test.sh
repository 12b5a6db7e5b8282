#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DOBSFORGE_SANITIZE=ON \
  -DOBSFORGE_BENCH=OFF >/dev/null
cmake --build build-check --parallel
cd build-check
ctest --output-on-failure --parallel "$(nproc)"
