#!/usr/bin/env bash
# Byte identity of two builds: converts a broad set of generated logs (several
# systems, formats and intervals, damaged logs, logs with another receiver or a
# time that goes back inside, joined logs, site log cuts) under many option sets
# with an OLD and a NEW obsforge-cli, and compares every file written and the
# --json summaries. For changes that must not alter any output.
#
# usage: tests/e2e/compare_builds.sh OLD_CLI NEW_CLI MKLOG [WORKDIR]
# Prints one line per difference and a count of scenarios and files compared;
# exit status 1 when anything differs.
set -euo pipefail

old_cli=${1:?usage: $0 OLD_CLI NEW_CLI MKLOG [WORKDIR]}
new_cli=${2:?}
mklog=${3:?}
for program in "$old_cli" "$new_cli" "$mklog"; do
  [[ -x $program ]] || { echo "not found: $program" >&2; exit 2; }
done
old_cli=$(realpath "$old_cli") new_cli=$(realpath "$new_cli") mklog=$(realpath "$mklog")
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/obsforge-compare.XXXXXX")}
mkdir -p "$work/logs"
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

# --- Logs ------------------------------------------------------------------
# Default scenario: GPS week 2200, 345600 s (2022-03-10 00:00 GPS).
make_log() {  # NAME mklog-options...
  local name=$1; shift
  [[ -f logs/$name.dat ]] || "$mklog" --out "logs/$name.dat" "$@" >/dev/null
}
make_log TESTgre1h --duration 3600 --systems GRE --seed 1
make_log TESTgps0 --duration 1800 --systems G --format 0 --seed 2
make_log TESTfmt2 --duration 7200 --interval 5 --format 2 --seed 3 --ephemeris-every 600
make_log TESTfmt3 --duration 3600 --interval 2 --format 3 --seed 4 --galileo-signals E1B,E1BC,E5a,E5b,E5AltBOC
make_log TESTglo --duration 3600 --systems R --glonass-signals G1CA,G1P,G2CA,G2P --glonass-almanac-588
make_log TESTgal --duration 2400 --systems E --interval 10 --no-pvt
make_log TESThalf --duration 900 --interval 0.5 --systems GE
make_log TESTmidn --tow 428400 --duration 10800 --interval 30 --ephemeris-every 900 --seed 7
make_log TESTweek --week 2199 --tow 601200 --duration 7200 --interval 15 --seed 8
make_log TESTday --duration 86400 --interval 30 --seed 9 --ephemeris-every 3600
make_log TESTdmg1 --duration 3600 --bad-crc 0.02 --garbage 0.05 --stray-bracket 0.02 \
  --bad-length 0.02 --cut --text-line 600 --seed 10
make_log TESTdmg2 --duration 3600 --bad-crc 0.1 --garbage 0.3 --stray-bracket 0.1 \
  --bad-length 0.1 --seed 11 --ephemeris-every 300
make_log TESTdmg3 --duration 1800 --garbage 0.8 --bad-length 0.3 --text-line 5000 --seed 12
make_log TESTnoeph --duration 1800 --no-ephemerides --seed 13
make_log TESTdrop --duration 3600 --dropout 600,300 --dropout 2000,45 --clock-resets \
  --signal-dropout L2P,100,600 --missing-first-signal 20 --phase-outliers 5 --seed 14
make_log TESTnoleap --duration 600 --no-leap --seed 15
# Another receiver inside: a second log of a different receiver follows.
if [[ ! -f logs/TESTother.dat ]]; then
  "$mklog" --out logs/part-a.dat --duration 1800 --seed 16 >/dev/null
  "$mklog" --out logs/part-b.dat --tow 347400 --duration 1800 --seed 17 \
    --product "OFSIM-GNSS,SN0099,OBSFORGE" >/dev/null
  cat logs/part-a.dat logs/part-b.dat >logs/TESTother.dat
  # The time goes back: a later recording followed by an earlier one.
  "$mklog" --out logs/part-c.dat --tow 352800 --duration 1800 --seed 18 >/dev/null
  cat logs/part-c.dat logs/part-a.dat >logs/TESTback.dat
  # Repeated epochs: the log joined with itself in one file.
  cat logs/part-a.dat logs/part-a.dat >logs/TESTtwice.dat
  rm -f logs/part-?.dat
fi
# Joined logs: consecutive logs that overlap by ten minutes, and that do not.
if [[ ! -d logs/join ]]; then
  mkdir -p logs/join logs/joinflat
  "$mklog" --out logs/join/JOIN.dat --tow 428400 --duration 14400 --interval 5 --seed 19 \
    --split-every 3600 --split-overlap 600 >/dev/null
  rm logs/join/JOIN.dat
  "$mklog" --out logs/joinflat/FLAT.dat --tow 342000 --duration 10800 --interval 10 --seed 20 \
    --split-every 3600 >/dev/null
  rm logs/joinflat/FLAT.dat
fi
# A site log whose receiver firmware and antenna change inside TESTgre1h (UTC).
cat >logs/test00deu_20220301.log <<'EOF'
     TEST00DEU Site Information Form (site log v2.0)

1.   Site Identification of the GNSS Monument

     Site Name                : Test Roof
     Nine Character ID        : TEST00DEU
     IERS DOMES Number        : 10001M001

2.   Site Location Information

     Country or Region        : DEU
     Approximate Position (ITRF)
       X coordinate (m)       : 4027881.628
       Y coordinate (m)       : 306998.763
       Z coordinate (m)       : 4919499.013

3.   GNSS Receiver Information

3.1  Receiver Type            : OFSIM GNSS
     Serial Number            : SN0042
     Firmware Version         : 2.7.0
     Date Installed           : 2020-01-01T00:00Z
     Date Removed             : 2022-03-10T00:20Z

3.2  Receiver Type            : OFSIM GNSS
     Serial Number            : SN0042
     Firmware Version         : 2.7.1
     Date Installed           : 2022-03-10T00:20Z
     Date Removed             : (CCYY-MM-DDThh:mmZ)

3.x  Receiver Type            : (A20, from rcvr_ant.tab; see instructions)

4.   GNSS Antenna Information

4.1  Antenna Type             : TALAT100        NONE
     Serial Number            : 77
     Marker->ARP Up Ecc. (m)  : 1.5000
     Marker->ARP North Ecc(m) : 0.0100
     Marker->ARP East Ecc(m)  : 0.0200
     Date Installed           : 2020-01-01T00:00Z
     Date Removed             : 2022-03-10T00:40Z

4.2  Antenna Type             : TALCR200.00     TALV
     Serial Number            : 88
     Marker->ARP Up Ecc. (m)  : 0.1000
     Marker->ARP North Ecc(m) : 0
     Marker->ARP East Ecc(m)  : 0
     Date Installed           : 2022-03-10T00:40Z
     Date Removed             :

4.x  Antenna Type             : (A20, from rcvr_ant.tab; see instructions)

12.  Responsible Agency (if different from 11.)

     Agency                   : Test Survey Agency
EOF

# --- Option sets -------------------------------------------------------------
common=(--reference-week 2200 --json --overwrite)
option_sets=(
  ""
  "--rinex2 --rinex3"
  "--rinex2 --rinex3 --crx --gzip"
  "--rinex2 --no-rinex3 --interval 30"
  "--rinex3 --interval 5 --no-doppler --fortran-d"
  "--rinex2 --rinex3 --start 2200:345900 --end 2200:347000"
  "--rinex2 --rinex3 --ephemeris-only"
  "--rinex2 --rinex3 --no-snr --no-l2c --galileo-e1b --leap-seconds 18"
  "--rinex2 --rinex3 --period 15m"
  "--rinex2 --rinex3 --period 1h --crx"
  "--rinex2 --rinex3 --period 1d --interval 10"
  "--rinex2 --rinex3 --qc --no-figure"
  "--rinex2 --rinex3 --period 1h --qc --no-figure"
  "--rinex2 --rinex3 --sitelog ../../logs/test00deu_20220301.log"
  "--rinex2 --rinex3 --sitelog ../../logs/test00deu_20220301.log --period 15m --qc --no-figure"
  "--marker-name PILLAR --marker-position 47.3769,8.5417,500 --antenna-height 1.25 --rinex2"
)

scenarios=0 files=0 differences=0
compare_dirs() {  # OLD_DIR NEW_DIR LABEL
  local label=$3 name
  while IFS= read -r name; do
    files=$((files + 1))
    if [[ ! -f $2/$name ]]; then
      echo "only in old: $label: $name"; differences=$((differences + 1))
    elif ! cmp -s "$1/$name" "$2/$name"; then
      echo "differs: $label: $name"; differences=$((differences + 1))
    fi
  done < <(cd "$1" && find . -type f | sort)
  while IFS= read -r name; do
    [[ -f $1/$name ]] || { echo "only in new: $label: $name"; differences=$((differences + 1)); }
  done < <(cd "$2" && find . -type f | sort)
}

run_both() {  # LABEL command-arguments... (relative to run/{old,new}/X)
  local label=$1; shift
  scenarios=$((scenarios + 1))
  local side cli
  for side in old new; do
    cli=$old_cli; [[ $side == new ]] && cli=$new_cli
    rm -rf "run/$side"; mkdir -p "run/$side/out"
    (cd "run/$side" && "$cli" "$@" >stdout.txt 2>stderr.txt; echo "exit $?" >>stdout.txt) || true
    # Progress lines and timing are not outputs.
    sed -i -e 's/[0-9.]* s elapsed//' "run/$side/stderr.txt"
  done
  compare_dirs run/old run/new "$label"
}

for log in logs/*.dat; do
  name=$(basename "$log" .dat)
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    run_both "$name [$options]" convert -o out/ "${common[@]}" $options "../../$log"
  done
done
for joined in join joinflat; do
  parts=(logs/$joined/*.dat)
  for options in "" "--period 1h --rinex2" "--period 15m --crx --gzip" "--qc --no-figure --rinex2"; do
    # shellcheck disable=SC2086
    run_both "$joined --join [$options]" convert -o out/ --join "${common[@]}" $options \
      "${parts[@]/#/../../}"
  done
done
# Several logs in one run share the session characters of their names.
run_both "run of three logs" convert -o out/ --rinex2 "${common[@]}" ../../logs/TESTgre1h.dat \
  ../../logs/TESTdrop.dat ../../logs/TESTdmg1.dat
for name in TESTgre1h TESTdmg2 TESTother TESTday; do
  run_both "qc $name" qc -o out/ --reference-week 2200 --json --no-figure "../../logs/$name.dat"
done

echo "$scenarios scenarios, $files files compared, $differences differences"
((differences == 0))
