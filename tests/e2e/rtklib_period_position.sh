#!/usr/bin/env bash
# Every file set of a cut-up day stands on its own: Debian's rtklib (rnx2rtkp)
# computes a single-point position from one set's observation and navigation
# files alone, and at least 95 % of the set's epochs must have one within 2 m of
# the position the log generator used, with each constellation alone and with
# all three. The sets: the 24 hourly sets of a day log (RINEX 2.11 and 3.04),
# the hourly sets of the same day joined from hourly logs that overlap (RINEX
# 3.04), and one hour cut out with --start/--end. rtklib only ever reads our RINEX output.
#
# usage: rtklib_period_position.sh OBSFORGE-MKLOG OBSFORGE-CLI
set -euo pipefail

mklog=${1:?usage: $0 OBSFORGE-MKLOG OBSFORGE-CLI}
cli=${2:?usage: $0 OBSFORGE-MKLOG OBSFORGE-CLI}
limit_m=2
share_percent=95

source "$(dirname "$0")/rtklib_common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/day" "$work/joined" "$work/window"

# 10 March 2022 (day 069) from midnight, 30 s, GPS + GLONASS + Galileo, also cut
# into hourly logs that repeat the last two minutes of the log before them.
"$mklog" --out "$work/logs/DAY.dat" --summary "$work/summary.json" --week 2200 --tow 345600 \
  --duration 86400 --interval 30 --systems GRE --seed 5 --split-every 3600 --split-overlap 120
convert() { "$cli" convert --reference-week 2300 --quiet --rinex2 --rinex3 "$@"; }
convert --period 1h -o "$work/day/" "$work/logs/DAY.dat"
"$cli" convert --reference-week 2300 --quiet --join --period 1h -o "$work/joined/" "$work/logs"/DAY_0*.dat
convert --start 2200:363600 --end 2200:367170 -o "$work/window/" "$work/logs/DAY.dat"

read_truth "$work/summary.json"
write_single_point_settings "$work/single.conf"
for navsys in 1 4 8 13; do  # GPS, GLONASS, Galileo, all three
  { cat "$work/single.conf"; echo "pos1-navsys        =$navsys"; } > "$work/navsys$navsys.conf"
done

status=0
sets=0
check() {  # name epochs obs nav...
  local name=$1 epochs=$2 obs=$3
  shift 3
  sets=$((sets + 1))
  if [[ ! -s $obs || $# -eq 0 || $epochs -eq 0 ]]; then
    echo "FAIL $name: no observation file, no navigation file or no epoch" >&2
    status=1
    return
  fi
  local line="$name ($epochs epochs):" navsys good verdict=ok
  for navsys in 1 4 8 13; do
    "$rnx2rtkp" -k "$work/navsys$navsys.conf" -o "$work/set.pos" "$obs" "$@" > /dev/null 2>&1 || true
    # Solution lines: date, time, x, y, z, quality (5 = single), ...
    good=$(awk -v tx="$tx" -v ty="$ty" -v tz="$tz" -v limit="$limit_m" '
      /^%/ || NF < 7 { next }
      $6 == 5 && sqrt(($3-tx)^2 + ($4-ty)^2 + ($5-tz)^2) < limit { n++ }
      END { print n + 0 }' "$work/set.pos")
    line+=" navsys $navsys $good"
    ((good * 100 >= epochs * share_percent)) || verdict=FAIL
  done
  [[ $verdict == ok ]] || { status=1; echo "FAIL $line" >&2; }
}

shopt -s nullglob
letters=abcdefghijklmnopqrstuvwx
for hour in $(seq -w 0 23); do
  for kind in day joined; do
    dir="$work/$kind"
    obs3=("$dir"/*_2022069${hour}00_01H_30S_MO.rnx)
    nav3=("$dir"/*_2022069${hour}00_01H_[GRE]N.rnx)
    epochs=0
    [[ ${#obs3[@]} -eq 1 ]] && epochs=$(grep -c '^>' "${obs3[0]}")
    check "$kind hour $hour RINEX 3.04" "$epochs" "${obs3[0]:-$dir/missing}" "${nav3[@]}"
    [[ $kind == day ]] || continue  # the joined sets' RINEX 2.11 files hold the same records
    letter=${letters:$((10#$hour)):1}
    obs2=("$dir"/*069"$letter".22[Oo])
    nav2=("$dir"/*069"$letter".22[NnGgLl])
    check "$kind hour $hour RINEX 2.11" "$epochs" "${obs2[0]:-$dir/missing}" "${nav2[@]}"
  done
done
obs3=("$work/window"/*_MO.rnx)
epochs=0
[[ ${#obs3[@]} -eq 1 ]] && epochs=$(grep -c '^>' "${obs3[0]}")
check "window 05:00-06:00 RINEX 3.04" "$epochs" "${obs3[0]:-$work/window/missing}" "$work/window"/*N.rnx
obs2=("$work/window"/*.22[Oo])
check "window 05:00-06:00 RINEX 2.11" "$epochs" "${obs2[0]:-$work/window/missing}" "$work/window"/*.22[NnGgLl]

if ((status == 0)); then
  echo "ok: $sets file sets, each alone positioned within $limit_m m at $share_percent % of its epochs or more, by every constellation alone and by all three"
fi
exit "$status"
