#!/usr/bin/env bash
# Whether two builds give the same quality reports: checks a few generated logs
# (three constellations with slips and multipath, a fixed-block log, one with
# gaps, missing first signals, phase outliers and clock resets, one at 30 s)
# with `qc --json` and `convert --qc` of each build and compares the reports
# byte for byte. For speed work on the check, whose figures must not move.
#
# usage: bench/qc_report_identity.sh BUILD_BEFORE BUILD_AFTER
# Both builds' obsforge-cli are run on logs written by BUILD_AFTER's generator.
# Exit status 0 when every report is identical, 1 otherwise.
set -euo pipefail

before=${1:?usage: $0 BUILD_BEFORE BUILD_AFTER}
after=${2:?usage: $0 BUILD_BEFORE BUILD_AFTER}
mklog=$after/tools/mklog/obsforge-mklog
for program in "$before/cli/obsforge-cli" "$after/cli/obsforge-cli" "$mklog"; do
  [[ -x $program ]] || { echo "not found: $program" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-qc-identity.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name and generator options of each log
scenarios=(
  "GRE2H --duration 7200 --seed 5 --multipath 0.4 --slip-probability 1e-3"
  "FIXED --duration 3600 --seed 7 --format 0 --slip-probability 1e-3"
  "FAULTS --duration 5400 --seed 9 --dropout 600,30 --dropout 1800,2 --missing-first-signal 40 --phase-outliers 40 --clock 0.00045,1e-6 --clock-resets --signal-dropout L2P,2400,120"
  "SLOW --duration 21600 --interval 30 --seed 11 --systems GR"
)
# the check's own options, run for each log
checks=(
  ""
  "--mask 15 --marker-position 47.3769,8.5417,480"
)

status=0
for scenario in "${scenarios[@]}"; do
  read -r name generator <<<"$scenario"
  log=$work/$name.dat
  # shellcheck disable=SC2086  # the options' words are split on purpose
  "$mklog" --out "$log" $generator >/dev/null
  for c in "${!checks[@]}"; do
    for side in before after; do
      build=${!side}
      out=$work/$side-$c
      rm -rf "$out"; mkdir -p "$out/qc"
      # shellcheck disable=SC2086
      "$build/cli/obsforge-cli" qc --json --no-figure --reference-week 2200 ${checks[$c]} -o "$out/qc/" \
        "$log" >"$work/$side-$c-$name.qc.json"
      # shellcheck disable=SC2086
      "$build/cli/obsforge-cli" convert --qc --no-figure --quiet --rinex2 --rinex3 \
        --reference-week 2200 ${checks[$c]} -o "$out/" "$log"
      mv "$out/$name.qc.json" "$work/$side-$c-$name.convert.json"
    done
    for kind in qc convert; do
      if cmp -s "$work/before-$c-$name.$kind.json" "$work/after-$c-$name.$kind.json"; then
        echo "same       $name ${kind} ${checks[$c]}"
      else
        echo "DIFFERENT  $name ${kind} ${checks[$c]}"
        diff "$work/before-$c-$name.$kind.json" "$work/after-$c-$name.$kind.json" | head -20
        status=1
      fi
    done
  done
done
exit $status
