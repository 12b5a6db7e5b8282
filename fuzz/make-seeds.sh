#!/usr/bin/env bash
# Writes the seed corpus of the reader fuzz target with our own log generator:
# short logs of every measurement format, layout and kind of damage.
set -euo pipefail
cd "$(dirname "$0")/.."
mklog=${MKLOG:-build/tools/mklog/obsforge-mklog}
out=fuzz/corpus/reader
mkdir -p "$out"
rm -f "$out"/seed-*

seed() {
  local name=$1
  shift
  "$mklog" --duration 4 --out "$out/seed-$name.dat" "$@" >/dev/null
}

seed format0 --format 0
seed format1 --format 1
seed format2 --format 2 --systems GRE
seed format3 --format 3 --gps-signals L1CA,L1P,L2C,L2P,L5 --galileo-signals E1B,E1BC,E5a,E5b,E5AltBOC
seed compact-pvt --pvt-compact --glonass-almanac-588
seed glonass-only --systems R --glonass-signals G1CA,G1P,G2CA,G2P
seed damaged --seed 7 --bad-crc 0.2 --garbage 0.3 --bad-length 0.1 --cut
seed long-text --text-line 700 --no-leap
seed no-measurements --no-measurements
ls -l "$out"

# Whole-conversion seeds: logs across a minute and quarter-hour boundary, with a
# last byte that picks files per period and the compression stages (see
# fuzz_convert.cpp).
convert=fuzz/corpus/convert
convert_seed() {
  local name=$1 options=$2
  shift 2
  "$mklog" --duration 6 --tow 345597 --systems GRE --out "$convert/seed-$name.dat" "$@" >/dev/null
  printf "\\x$options" >>"$convert/seed-$name.dat"
}
convert_seed minute-periods-crx-gzip ca
convert_seed quarter-hours-gzip 42 --seed 3 --bad-crc 0.1
ls -l "$convert"

# Recorder seeds: streams across minute boundaries (the fuzz target's period),
# whose last byte picks the sizes of the pieces they arrive in (see
# fuzz_record_stream.cpp).
record=fuzz/corpus/record_stream
mkdir -p "$record"
rm -f "$record"/seed-*
record_seed() {
  local name=$1
  shift
  "$mklog" --tow 345590 --systems GRE --out "$record/seed-$name.dat" "$@" >/dev/null
}
record_seed two-minutes --duration 20
record_seed sparse-three-minutes --duration 130 --interval 10 --seed 2
record_seed damaged --duration 20 --seed 5 --bad-crc 0.1 --garbage 0.2 --cut
record_seed glonass-format0 --duration 15 --format 0 --seed 6
ls -l "$record"

bash fuzz/make-sitelog-seeds.sh

# edit-header seeds: our converter's observation files of a short log, plain, Compact
# and gzipped, in both versions (the harness picks a file name from the last byte).
cli=${CLI:-build/cli/obsforge-cli}
edit=fuzz/corpus/edit_header
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$edit" "$work/plain" "$work/compact"
rm -f "$edit"/seed-*
"$mklog" --duration 4 --tow 345597 --systems GRE --out "$work/TEST.dat" >/dev/null
"$cli" convert --quiet --reference-week 2300 --rinex2 --rinex3 -o "$work/plain/" "$work/TEST.dat"
"$cli" convert --quiet --reference-week 2300 --rinex2 --rinex3 --crx --gzip -o "$work/compact/" "$work/TEST.dat"
for file in "$work"/plain/* "$work"/compact/*; do
  case $file in *o | *MO.rnx | *d.gz | *D.gz | *MO.crx.gz) cp "$file" "$edit/seed-$(basename "$file")" ;; esac
done
ls -l "$edit"
