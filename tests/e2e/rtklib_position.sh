#!/usr/bin/env bash
# Independent proof of our RINEX files: Debian's rtklib (rnx2rtkp) computes a
# single-point position from the observation and navigation files we write, in
# RINEX 2.11 and in RINEX 3.04, and every single-frequency position must lie
# within 2 m of the position the log generator used. rtklib only ever reads our
# RINEX output.
#
# usage: rtklib_position.sh OBSFORGE-MKLOG OBSFORGE-CLI
set -euo pipefail

mklog=${1:?usage: $0 OBSFORGE-MKLOG OBSFORGE-CLI}
cli=${2:?usage: $0 OBSFORGE-MKLOG OBSFORGE-CLI}
limit_m=2

source "$(dirname "$0")/rtklib_common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# Ten minutes, 1 Hz, GPS + GLONASS + Galileo.
"$mklog" --out "$work/SITE.dat" --summary "$work/summary.json" --duration 600 --systems GRE --seed 3
"$cli" convert -o "$work/out/" --rinex2 --rinex3 --reference-week 2300 --quiet "$work/SITE.dat"

read_truth "$work/summary.json"
epochs=$(summary_value "$work/summary.json" epochs)
write_single_point_settings "$work/single.conf"

status=0
check() {  # name navsys obs nav...   (navsys: 1 GPS + 4 GLONASS + 8 Galileo)
  local name=$1 navsys=$2 obs=$3
  shift 3
  local pos="$work/$name.pos"
  for file in "$obs" "$@"; do
    [[ -s $file ]] || { echo "FAIL $name: missing output file ${file#"$work"/}" >&2; status=1; return; }
  done
  { cat "$work/single.conf"; echo "pos1-navsys        =$navsys"; } > "$work/$name.conf"
  "$rnx2rtkp" -k "$work/$name.conf" -o "$pos" "$obs" "$@" > "$work/$name.log" 2>&1 || true
  # Solution lines: week, seconds of week, x, y, z, quality (5 = single), satellites, ...
  # The worst epoch counts, and the mean is shown beside it.
  local result
  result=$(awk -v tx="$tx" -v ty="$ty" -v tz="$tz" '
    /^%/ || NF < 7 { next }
    $6 == 5 {
      n++; x += $3; y += $4; z += $5; sats += $7
      d = sqrt(($3-tx)^2 + ($4-ty)^2 + ($5-tz)^2); if (d > worst) worst = d
    }
    END {
      if (n == 0) { print "none"; exit }
      x /= n; y /= n; z /= n
      printf "%d %.3f %.3f %.3f %.3f %.1f %.3f\n", n, x, y, z, sqrt((x-tx)^2 + (y-ty)^2 + (z-tz)^2), sats / n, worst
    }' "$pos")
  if [[ $result == none ]]; then
    echo "FAIL $name: rnx2rtkp gave no single-point solution" >&2
    tail -n 5 "$work/$name.log" >&2 || true
    status=1
    return
  fi
  read -r n x y z dist sats worst <<< "$result"
  local verdict=ok
  awk -v d="$worst" -v l="$limit_m" 'BEGIN { exit !(d < l) }' || { verdict=FAIL; status=1; }
  # Every epoch of the log must have its position.
  ((n == epochs)) || { verdict=FAIL; status=1; }
  printf '%-9s %s: %d of %d epochs, %.1f satellites, worst %.3f m, mean %.3f %.3f %.3f, %.3f m from the truth %s %s %s\n' \
    "$name" "$verdict" "$n" "$epochs" "$sats" "$worst" "$x" "$y" "$z" "$dist" "$tx" "$ty" "$tz"
}

shopt -s nullglob
out="$work/out"
# The whole RINEX 2.11 set, its Galileo navigation file included.
check rinex2 13 "$out/site0690.22o" "$out/site0690.22n" "$out/site0690.22g" "$out/site0690.22l"
obs3=("$out"/*_MO.rnx)
check rinex3 13 "${obs3[0]:-$out/missing_MO.rnx}" "$out"/*_GN.rnx "$out"/*_RN.rnx "$out"/*_EN.rnx

if ((status)); then
  echo "Output files:" >&2
  ls -l "$out" >&2
fi
exit "$status"
