#!/usr/bin/env bash
# Installs what is needed, builds the release tools and converts the shipped
# sample log into RINEX 2.11 and RINEX 3.04 files in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBSFORGE_TESTS=OFF >/dev/null
cmake --build build --parallel

sample=examples/sample.dat
mkdir -p out
echo
echo "== obsforge-cli convert --rinex2 --rinex3 -o out/ $sample"
./build/cli/obsforge-cli convert --rinex2 --rinex3 -o out/ "$sample"
echo
echo "== files in out/"
ls -l out/
