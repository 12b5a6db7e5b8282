#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzzes the log reader and every message
# decoder for the given number of seconds (default 300), starting from the
# seed corpus. New inputs go to fuzz/corpus-run/ (not committed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOBSFORGE_SANITIZE=ON -DOBSFORGE_FUZZ=ON -DOBSFORGE_TESTS=OFF -DOBSFORGE_BENCH=OFF -DOBSFORGE_APP=OFF >/dev/null
cmake --build build-fuzz --target fuzz_reader
mkdir -p fuzz/corpus-run
./build-fuzz/fuzz/fuzz_reader -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 fuzz/corpus-run fuzz/corpus/reader
