#!/usr/bin/env bash
# Installs what is needed, builds the release tools and runs the main job on the
# shipped sample log.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBSFORGE_TESTS=OFF >/dev/null
cmake --build build --parallel

sample=examples/sample.dat
echo
echo "== obsforge-cli inspect $sample"
./build/cli/obsforge-cli inspect "$sample"
