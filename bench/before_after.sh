#!/usr/bin/env bash
# Two builds side by side on one generated three-constellation 1 Hz log (24 hours
# by default): plain conversion into RINEX 2.11 and 3.04, the same with
# --crx --gzip, and with --qc, each run by both builds in turn, round after round
# (so that other work on the machine weighs on both alike). Prints every round's
# CPU (user + system) and wall seconds and peak memory, then the best round of
# each and the ratio after / before.
#
# usage: [ROUNDS=N] bench/before_after.sh BEFORE_CLI AFTER_BUILD_DIR [HOURS]   (default: 3 rounds, 24 h)
# Builds nothing: point it at Release builds. Needs GNU time (/usr/bin/time).
# The 24-hour run needs about 2 GB of free space in TMPDIR.
set -euo pipefail

before=${1:?usage: $0 BEFORE_CLI AFTER_BUILD_DIR [HOURS]}
build=${2:?usage: $0 BEFORE_CLI AFTER_BUILD_DIR [HOURS]}
hours=${3:-24}
rounds=${ROUNDS:-3}
after=$build/cli/obsforge-cli mklog=$build/tools/mklog/obsforge-mklog
for program in "$before" "$after" "$mklog" /usr/bin/time; do
  [[ -x $program ]] || { echo "not found: $program" >&2; exit 2; }
done

export SOURCE_DATE_EPOCH=1646870400
work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-before-after.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/BA${hours}H.dat
"$mklog" --out "$log" --duration $((hours * 3600)) --interval 1 --systems GRE --seed 5 >/dev/null
cat "$log" >/dev/null

# "cpu_seconds wall_seconds peak_mb" of one conversion.
timed() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    /Elapsed/ { n = split($2, part, ":"); w = 0; for (i = 1; i <= n; ++i) w = 60 * w + part[i] }
    END { printf "%.2f %.2f %.1f\n", u + s, w, m / 1024 }' "$work/time.txt"
}

kinds=("plain" "--crx --gzip" "--qc")
options=("" "--crx --gzip" "--qc")
printf '%-6s %-13s %-7s %8s %8s %8s\n' round run build "cpu s" "wall s" "peak MB"
results=()
for round in $(seq "$rounds"); do
  for k in "${!kinds[@]}"; do
    for side in before after; do
      program=${!side}
      out=$work/out
      rm -rf "$out"; mkdir -p "$out"
      # shellcheck disable=SC2086  # the options' words are split on purpose
      figures=$(timed "$program" convert -o "$out/" --rinex2 --rinex3 --reference-week 2300 --quiet \
        ${options[$k]} "$log")
      results+=("$k $side $figures")
      printf '%-6s %-13s %-7s %8s %8s %8s\n' "$round" "${kinds[$k]}" "$side" $figures
    done
  done
done
rm -rf "$work/out"

echo
printf 'best of %s rounds, %s h log (%s MB)\n' "$rounds" "$hours" "$(stat -c %s "$log" | awk '{ printf "%.0f", $1 / 1e6 }')"
printf '%-13s %10s %10s %8s %10s %10s %8s\n' run "cpu before" "cpu after" ratio "wall bef." "wall aft." ratio
best() { printf '%s\n' "${results[@]}" | awk -v k="$1" -v s="$2" -v f="$3" '$1 == k && $2 == s { print $f }' | sort -n | head -1; }
for k in "${!kinds[@]}"; do
  cb=$(best "$k" before 3) ca=$(best "$k" after 3) wb=$(best "$k" before 4) wa=$(best "$k" after 4)
  awk -v n="${kinds[$k]}" -v cb="$cb" -v ca="$ca" -v wb="$wb" -v wa="$wa" \
    'BEGIN { printf "%-13s %10.2f %10.2f %8.3f %10.2f %10.2f %8.3f\n", n, cb, ca, ca / cb, wb, wa, wa / wb }'
done
