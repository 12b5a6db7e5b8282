#!/usr/bin/env bash
# Archive output speed, size and memory: converts two generated 24-hour 1 Hz logs, a
# three-constellation one in the packed measurement format and a GPS one in the
# whole-number format 0 (whose text compresses differently), into RINEX 2.11 and 3.04
# twice each, measured in the same run:
#   plain    plain conversion, then `gzip -6` of every file written (today's pipeline,
#            without its Compact RINEX pass)
#   archive  one conversion with --crx --gzip
# and prints both times, their ratio (target: archive <= 1/4 of plain + gzip), the peak
# memory of each conversion (target: < 64 MB) and the sizes of the archive files against
# `gzip -6` of the same Compact RINEX text (target: at most 2% larger). Every .gz is
# checked with `gzip -d` (the navigation files must restore the plain files exactly),
# with `gzip -l` (must state the true size) and with Python's zlib.decompress(data, 31)
# (must return every byte: one gzip member).
# With --baseline PATH another build's command line (e.g. the one before a change) is
# measured in the same run: its plain conversion and its --crx --gzip conversion (time,
# and the total size of its archive files), to compare before and after.
#
# usage: bench/archive_output.sh BUILD_DIR [HOURS] [--baseline CLI]   (default hours: 24)
# Builds nothing: point it at a Release build. Needs GNU time, gzip and python3; the 24-hour runs
# need about 1.5 GB of free space in TMPDIR.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [HOURS] [--baseline CLI]}; shift
hours=24 baseline=
while (($#)); do
  case $1 in
    --baseline) baseline=${2:?}; shift 2 ;;
    *) hours=$1; shift ;;
  esac
done
cli=$build/cli/obsforge-cli mklog=$build/tools/mklog/obsforge-mklog
for program in "$cli" "$mklog" /usr/bin/time gzip python3 ${baseline:+"$baseline"}; do
  command -v "$program" >/dev/null || { echo "not found: $program" >&2; exit 2; }
done

export SOURCE_DATE_EPOCH=1646870400  # the same run date in every file of both runs
work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-archive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
peak_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
cpu_s() { awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f", u + s }' "$1"; }
size_of() { stat -c %s "$1"; }

convert() {  # CLI OUTDIR TIMEFILE [OPTIONS...]
  local program=$1 out=$2 timefile=$3; shift 3
  rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -v -o "$timefile" "$program" convert -o "$out/" --rinex2 --rinex3 \
    --reference-week 2300 --quiet "$@" "$log"
}

# Every figure of one log (LABEL, then the generator's options); the files' checks
# set status.
status=0
measure() {
  local label=$1 log=$work/ARCH.dat; shift
  rm -rf "$work"/plain "$work"/archive
  "$mklog" --out "$log" --duration $((hours * 3600)) --interval 1 --seed 5 "$@" >/dev/null
  cat "$log" >/dev/null  # from the page cache for every contender
  echo "== $label"

  # Plain conversion, then gzip -6 of its files.
  t0=$(now)
  convert "$cli" "$work/plain" "$work/plain.time"
  plain_convert=$(since "$t0")
  t0=$(now)
  /usr/bin/time -v -o "$work/gzip.time" bash -c 'for file; do gzip -6 -k "$file"; done' _ "$work"/plain/*
  plain_gzip=$(since "$t0")
  plain_total=$(awk -v a="$plain_convert" -v b="$plain_gzip" 'BEGIN { printf "%.2f", a + b }')

  # One conversion with Compact RINEX and gzip.
  t0=$(now)
  convert "$cli" "$work/archive" "$work/archive.time" --crx --gzip
  archive_time=$(since "$t0")

  baseline_time=- baseline_archive_time=- baseline_archive_bytes=
  if [[ -n $baseline ]]; then
    t0=$(now)
    convert "$baseline" "$work/baseline" "$work/baseline.time"
    baseline_time=$(since "$t0")
    t0=$(now)
    convert "$baseline" "$work/baseline" "$work/baseline-archive.time" --crx --gzip
    baseline_archive_time=$(since "$t0")
    baseline_archive_bytes=$(cat "$work"/baseline/*.gz | wc -c)
    rm -rf "$work/baseline"
  fi

  plain_cpu=$(awk -v a="$(cpu_s "$work/plain.time")" -v b="$(cpu_s "$work/gzip.time")" 'BEGIN { printf "%.2f", a + b }')
  printf '%-44s %8s %8s\n' "step (${hours} h log, $(awk -v b="$(size_of "$log")" 'BEGIN { printf "%.0f MB", b / 1e6 }'))" "wall s" "cpu s"
  printf '%-44s %8s %8s\n' "plain conversion" "$plain_convert" "$(cpu_s "$work/plain.time")" \
    "gzip -6 of its files" "$plain_gzip" "$(cpu_s "$work/gzip.time")" \
    "plain conversion + gzip -6" "$plain_total" "$plain_cpu" \
    "--crx --gzip" "$archive_time" "$(cpu_s "$work/archive.time")"
  [[ $baseline_time == - ]] ||
    printf '%-44s %8s %8s\n' "plain conversion, baseline build" "$baseline_time" "$(cpu_s "$work/baseline.time")" \
      "--crx --gzip, baseline build" "$baseline_archive_time" "$(cpu_s "$work/baseline-archive.time")"
  awk -v a="$archive_time" -v p="$plain_total" -v ac="$(cpu_s "$work/archive.time")" -v pc="$plain_cpu" \
    'BEGIN { printf "ratio --crx --gzip / (plain + gzip -6): wall %.3f (target <= 0.250), cpu %.3f\n", a / p, ac / pc }'
  echo "(wall time is the target; on a machine whose cores are busy with other work the wall ratio"
  echo " tends to the cpu ratio, as the compression can no longer run beside the conversion)"
  echo "peak memory: plain $(peak_mb "$work/plain.time") MB, --crx --gzip $(peak_mb "$work/archive.time") MB (target < 64)"

  # Sizes: each archive file against gzip -6 of the same text (for observation files the
  # Compact RINEX text, which matches the reference compressor's line for line apart
  # from its program/date line); gzip -d must restore every file.
  printf '\n%-48s %12s %12s %8s\n' file "ours" "gzip -6" "ratio"
  for stored in "$work"/archive/*.gz; do
    name=$(basename "$stored" .gz)
    gzip -dc "$stored" >"$work/restored" || { echo "gzip -d failed: $stored"; status=1; continue; }
    case $name in
      *.crx | *d) ;;  # observation: Compact RINEX text
      *) cmp -s "$work/restored" "$work/plain/$name" || { echo "differs from the plain file: $name"; status=1; } ;;
    esac
    true_size=$(size_of "$work/restored")
    stated=$(gzip -l "$stored" | awk 'NR == 2 { print $2 }')
    [[ $stated == "$true_size" ]] || { echo "gzip -l states $stated bytes, not $true_size: $name"; status=1; }
    one_member=$(python3 -c 'import sys, zlib; print(len(zlib.decompress(open(sys.argv[1], "rb").read(), 31)))' "$stored")
    [[ $one_member == "$true_size" ]] ||
      { echo "zlib.decompress(data, 31) returns $one_member of $true_size bytes: $name"; status=1; }
    reference=$(gzip -6 -c "$work/restored" | wc -c)
    ours=$(size_of "$stored")
    awk -v n="$name" -v o="$ours" -v r="$reference" 'BEGIN { printf "%-48s %12d %12d %8.4f\n", n, o, r, o / r }'
    awk -v o="$ours" -v r="$reference" 'BEGIN { exit !(o > 1.02 * r) }' &&
      { echo "more than 2 % larger than gzip -6: $name"; status=1; }
  done
  plain_bytes=$(cat "$work"/plain/*.gz | wc -c)
  archive_bytes=$(cat "$work"/archive/*.gz | wc -c)
  awk -v p="$plain_bytes" -v a="$archive_bytes" \
    'BEGIN { printf "all files: plain + gzip -6 %.1f MB, --crx --gzip %.1f MB\n", p / 1e6, a / 1e6 }'
  [[ -z $baseline_archive_bytes ]] ||
    awk -v b="$baseline_archive_bytes" 'BEGIN { printf "all files, --crx --gzip of the baseline build: %.1f MB\n", b / 1e6 }'
  echo
}

measure "three constellations, packed measurement format" --systems GRE
measure "GPS, whole-number measurement format 0" --systems G --format 0
exit $status
