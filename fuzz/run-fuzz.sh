#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and fuzzes it for the given number of seconds
# (default 300), starting from the seed corpus.
#   fuzz/run-fuzz.sh [SECONDS] [TARGET]
# TARGET: fuzz_reader (default; the log reader and every message decoder),
# fuzz_convert (a whole conversion into both RINEX versions),
# fuzz_record_stream (the recorder's spool and period conversions, checked
# against a whole conversion of the same stream), fuzz_sitelog (the site-log
# reader and the header values of what it read) or fuzz_edit_header (edit-header
# of the input as plain, Compact and gzipped RINEX). New inputs go to
# fuzz/corpus-run/TARGET/ (not committed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
target=${2:-fuzz_reader}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOBSFORGE_SANITIZE=ON -DOBSFORGE_FUZZ=ON -DOBSFORGE_TESTS=OFF -DOBSFORGE_BENCH=OFF -DOBSFORGE_APP=OFF >/dev/null
cmake --build build-fuzz --target "$target"
mkdir -p "fuzz/corpus-run/$target"
seeds=(fuzz/corpus/reader)
[[ $target == fuzz_convert ]] && seeds+=(fuzz/corpus/convert)
[[ $target == fuzz_record_stream ]] && seeds=(fuzz/corpus/record_stream)
[[ $target == fuzz_sitelog ]] && seeds=(fuzz/corpus/sitelog)
[[ $target == fuzz_edit_header ]] && seeds=(fuzz/corpus/edit_header)
./build-fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "fuzz/corpus-run/$target" "${seeds[@]}"
