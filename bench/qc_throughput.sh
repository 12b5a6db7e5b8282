#!/usr/bin/env bash
# Cost of the quality check on generated three-constellation 1 Hz logs (one
# hour and 24 hours by default): conversion alone, conversion with --qc, and
# `qc` alone, each timed with its peak memory. Prints the extra time --qc adds
# and the rate at which `qc` reads the log. Targets: --qc adds at most 30 % to
# a conversion, `qc` alone reads at least 100 MB of log a second, and peak
# memory does not grow with the log's length.
#
# usage: [ROUNDS=N] bench/qc_throughput.sh BUILD_DIR [HOURS...]   (default hours: 1 24, 5 rounds)
# Builds nothing: point it at a Release build. Needs GNU time (/usr/bin/time).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [HOURS...]}; shift
cli=$build/cli/obsforge-cli mklog=$build/tools/mklog/obsforge-mklog
for program in "$cli" "$mklog" /usr/bin/time; do
  [[ -x $program ]] || { echo "not found: $program" >&2; exit 2; }
done
hours=("$@")
((${#hours[@]})) || hours=(1 24)
rounds=${ROUNDS:-5}  # rounds of runs; each figure is the best round

work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-qc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command under GNU time; prints "cpu_seconds peak_kb wall_seconds" (CPU
# is user + system time, which a machine shared with other work does not
# inflate; wall is what a user waits, work on other cores included).
timed() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    /Elapsed/ { n = split($2, part, ":"); w = 0; for (i = 1; i <= n; ++i) w = 60 * w + part[i] }
    END { print u + s, m, w }' "$work/time.txt"
}

printf '%5s %7s %9s %7s %6s %7s %6s %6s %7s %8s %7s %8s %7s\n' log "log MB" "convert s" "+qc s" "+qc %" \
  "no-fig" "+%" "qc s" "qc MB/s" "read MB/s" "peak MB" "qc peak" "wall +%"
for h in "${hours[@]}"; do
  log=$work/Q${h}H.dat
  "$mklog" --out "$log" --duration $((h * 3600)) --interval 1 --systems GRE --seed 5 >/dev/null
  bytes=$(stat -c %s "$log")
  cat "$log" >/dev/null
  out=$work/out
  # The five runs are interleaved, round after round, so that other work on the
  # machine weighs on all of them alike; each keeps its best round.
  runs=(
    "convert -o $out/ --rinex2 --rinex3 --reference-week 2300 --quiet $log"
    "convert --qc -o $out/ --rinex2 --rinex3 --reference-week 2300 --quiet $log"
    "convert --qc --no-figure -o $out/ --rinex2 --rinex3 --reference-week 2300 --quiet $log"
    "qc -o $out/ --reference-week 2300 --quiet $log"
    "qc --no-figure -o $out/ --reference-week 2300 --quiet $log"
  )
  results=()
  for round in $(seq "$rounds"); do
    for i in "${!runs[@]}"; do
      rm -rf "$out"; mkdir -p "$out"
      # shellcheck disable=SC2086  # the run's words are split on purpose
      results+=("$i $(timed "$cli" ${runs[$i]})")
    done
  done
  best() { printf '%s\n' "${results[@]}" | awk -v i="$1" '$1 == i { print $2, $3 }' | sort -n | head -1; }
  bestWall() { printf '%s\n' "${results[@]}" | awk -v i="$1" '$1 == i { print $4 }' | sort -n | head -1; }
  plain=$(best 0) withqc=$(best 1) noplot=$(best 2) alone=$(best 3) read=$(best 4)
  plainWall=$(bestWall 0) withqcWall=$(bestWall 1)
  rm -rf "$out" "$log"
  awk -v h="$h" -v b="$bytes" -v p="$plain" -v q="$withqc" -v n="$noplot" -v a="$alone" -v r="$read" \
    -v pw="$plainWall" -v qw="$withqcWall" 'BEGIN {
    split(p, P, " "); split(q, Q, " "); split(n, N, " "); split(a, A, " "); split(r, R, " ")
    printf "%4sh %7.1f %9.2f %7.2f %5.0f%% %7.2f %5.0f%% %6.2f %7.1f %8.1f %7.1f %8.1f %6.0f%%\n", h, b / 1e6, P[1],
      Q[1], 100 * (Q[1] - P[1]) / P[1], N[1], 100 * (N[1] - P[1]) / P[1], A[1], b / 1e6 / A[1], b / 1e6 / R[1],
      Q[2] / 1024, A[2] / 1024, 100 * (qw - pw) / pw }'
done
echo "targets: +qc <= 30 %, qc MB/s >= 100, peak MB flat from 1 h to 24 h"
echo "(times are CPU seconds, user + system; no-fig: convert --qc --no-figure; read MB/s: qc --no-figure;"
echo " wall +%: the wall-clock time --qc adds to a conversion, best rounds)"
