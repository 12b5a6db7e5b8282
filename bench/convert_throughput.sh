#!/usr/bin/env bash
# End-to-end conversion speed and memory: converts generated three-constellation
# 1 Hz logs of one hour and 24 hours into RINEX 2.11 and 3.04 with the command
# line and prints log MB/s, RINEX MB/s, peak memory and how our time compares
# with plain copies (cp) of the input and of the files written, measured in the
# same run. Targets: at least 200 MB of RINEX a second on one core, peak memory
# under 64 MB whatever the log's length.
#
# usage: bench/convert_throughput.sh BUILD_DIR [HOURS...]     (default hours: 1 24)
#        bench/convert_throughput.sh --cli PATH --mklog PATH [HOURS...]
# Builds nothing: point it at a Release build. Needs GNU time (/usr/bin/time).
# The 24-hour run needs about 1.2 GB of free space in TMPDIR.
set -euo pipefail

cli= mklog=
if [[ ${1:-} == --cli ]]; then
  cli=${2:?}; [[ ${3:-} == --mklog ]] || { echo "usage: $0 --cli PATH --mklog PATH [HOURS...]" >&2; exit 2; }
  mklog=${4:?}; shift 4
else
  build=${1:?usage: $0 BUILD_DIR [HOURS...]}; shift
  cli=$build/cli/obsforge-cli mklog=$build/tools/mklog/obsforge-mklog
fi
for program in "$cli" "$mklog" /usr/bin/time; do
  [[ -x $program ]] || { echo "not found: $program" >&2; exit 2; }
done
hours=("$@")
((${#hours[@]})) || hours=(1 24)

work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
bytes_in() { du -sb --apparent-size "$1" | cut -f1; }

rows=()
for h in "${hours[@]}"; do
  log=$work/B${h}H.dat
  "$mklog" --out "$log" --duration $((h * 3600)) --interval 1 --systems GRE --seed 5 >/dev/null
  log_bytes=$(stat -c %s "$log")
  cat "$log" >/dev/null  # the log comes from the page cache for every contender

  out=$work/out-$h
  rm -rf "$out"; mkdir -p "$out"
  t0=$(now)
  /usr/bin/time -v -o "$work/time-$h.txt" \
    "$cli" convert -o "$out/" --rinex2 --rinex3 --reference-week 2300 --quiet "$log"
  t1=$(now)
  rinex_bytes=$(bytes_in "$out")
  ours=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$work/time-$h.txt")
  peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time-$h.txt")

  # Baseline: copy the input and every file written, as one more pass over the same bytes.
  copy=$work/copy-$h
  mkdir -p "$copy"
  t0=$(now)
  cp "$log" "$copy/"
  cp "$out"/* "$copy/"
  sync -f "$copy" 2>/dev/null || true
  t1=$(now)
  copy_time=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  rm -rf "$copy" "$out"

  rows+=("$(awk -v h="$h" -v lb="$log_bytes" -v rb="$rinex_bytes" -v t="$ours" -v c="$cpu" \
    -v kb="$peak_kb" -v ct="$copy_time" 'BEGIN {
      printf "%5sh %9.1f %10.1f %7.2f %7.2f %9.1f %10.1f %11.1f %9.1f %7.1fx",
        h, lb / 1e6, rb / 1e6, t, c, lb / 1e6 / t, rb / 1e6 / t, rb / 1e6 / c, kb / 1024, t / ct }')")
  rm -f "$log"
done

printf '%6s %9s %10s %7s %7s %9s %10s %11s %9s %8s\n' \
  log "log MB" "RINEX MB" "wall s" "cpu s" "log MB/s" "RINEX MB/s" "RINEX/cpu s" "peak MB" "vs cp"
printf '%s\n' "${rows[@]}"
echo "targets: RINEX MB/s >= 200 (one core), peak MB < 64"
echo "(MB/s are per wall-clock second; RINEX/cpu s per second of user + system time, which a busy machine does not inflate)"
