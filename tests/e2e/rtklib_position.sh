#!/usr/bin/env bash
# Independent proof of our RINEX files: Debian's rtklib (rnx2rtkp) computes a
# single-point position from the observation and navigation files we write, in
# RINEX 2.11 and in RINEX 3.04, and the mean position must lie within 5 m of
# the position the log generator used. rtklib only ever reads our RINEX output.
#
# usage: rtklib_position.sh OBSFORGE-MKLOG OBSFORGE-CLI
set -euo pipefail

mklog=${1:?usage: $0 OBSFORGE-MKLOG OBSFORGE-CLI}
cli=${2:?usage: $0 OBSFORGE-MKLOG OBSFORGE-CLI}
limit_m=5

rnx2rtkp=$(command -v rnx2rtkp || true)
if [[ -z $rnx2rtkp ]]; then
  echo "FAIL: rnx2rtkp not found; install Debian's rtklib package (scripts/install-deps.sh does)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# Ten minutes, 1 Hz, GPS + GLONASS + Galileo.
"$mklog" --out "$work/SITE.dat" --summary "$work/summary.json" --duration 600 --systems GRE --seed 3
"$cli" convert -o "$work/out/" --rinex2 --rinex3 --reference-week 2300 --quiet "$work/SITE.dat"

truth() { sed -n "s/^ *\"$1\": *\([-0-9.]*\),\{0,1\}$/\1/p" "$work/summary.json" | head -n 1; }
tx=$(truth x) ty=$(truth y) tz=$(truth z)
[[ -n $tx && -n $ty && -n $tz ]] || { echo "FAIL: no receiver position in the generator's summary" >&2; exit 1; }

# Broadcast ionosphere and Saastamoinen troposphere: the generator puts a
# Klobuchar delay and a tropospheric delay into every pseudorange.
cat > "$work/single.conf" <<'CONF'
pos1-posmode       =single
pos1-elmask        =10
pos1-ionoopt       =brdc
pos1-tropopt       =saas
pos1-sateph        =brdc
out-solformat      =xyz
out-outhead        =on
CONF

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
  local result
  result=$(awk -v tx="$tx" -v ty="$ty" -v tz="$tz" '
    /^%/ || NF < 7 { next }
    $6 == 5 { n++; x += $3; y += $4; z += $5; sats += $7 }
    END {
      if (n == 0) { print "none"; exit }
      x /= n; y /= n; z /= n
      printf "%d %.3f %.3f %.3f %.3f %.1f\n", n, x, y, z, sqrt((x-tx)^2 + (y-ty)^2 + (z-tz)^2), sats / n
    }' "$pos")
  if [[ $result == none ]]; then
    echo "FAIL $name: rnx2rtkp gave no single-point solution" >&2
    tail -n 5 "$work/$name.log" >&2 || true
    status=1
    return
  fi
  read -r n x y z dist sats <<< "$result"
  local verdict=ok
  awk -v d="$dist" -v l="$limit_m" 'BEGIN { exit !(d < l) }' || { verdict=FAIL; status=1; }
  printf '%-9s %s: %d epochs, %.1f satellites, mean %.3f %.3f %.3f, %.3f m from the truth %s %s %s\n' \
    "$name" "$verdict" "$n" "$sats" "$x" "$y" "$z" "$dist" "$tx" "$ty" "$tz"
}

shopt -s nullglob
out="$work/out"
# RINEX 2.11 has no Galileo navigation file of its own; rnx2rtkp reads the
# records of ours (two-digit numbers, as in the GPS file) as GPS ephemerides,
# so that file stays out and the RINEX 2.11 solution is GPS + GLONASS.
check rinex2 5 "$out/site0690.22O" "$out/site0690.22N" "$out/site0690.22G"
[[ -s $out/site0690.22L ]] || { echo "FAIL rinex2: no Galileo navigation file site0690.22L" >&2; status=1; }
obs3=("$out"/*_MO.rnx)
check rinex3 13 "${obs3[0]:-$out/missing_MO.rnx}" "$out"/*_GN.rnx "$out"/*_RN.rnx "$out"/*_EN.rnx

if ((status)); then
  echo "Output files:" >&2
  ls -l "$out" >&2
fi
exit "$status"
