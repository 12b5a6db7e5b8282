#!/usr/bin/env bash
# The recorder's resources, measured on streams the receiver simulator serves
# on loopback:
#  1. memory: a 24-hour 1 Hz three-constellation stream at a high speed-up,
#     recorded into hourly files; the recorder's resident memory sampled every
#     half second (target: flat, under 64 MB), beside the peak of gzip -6 over
#     the same log, measured the same way;
#  2. reading side: a stretch paced in real time (default 300 s; 3600 for the
#     hour) recorded with --period 1h; after the one period boundary's file is
#     committed, the recorder's processor time over the rest of the stretch
#     (target: under 1 % of one core), beside the simulator's serving it;
#  3. latency: how long after its end plus --latency a period's files were
#     committed in the paced stretch (target: within the conversion time).
#
# usage: bench/record_resources.sh BUILD_DIR [PACED_SECONDS]
# Builds nothing: point it at a Release build. Needs GNU time (/usr/bin/time).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [PACED_SECONDS]}
paced=${2:-300}
cli=$build/cli/obsforge-cli mklog=$build/tools/mklog/obsforge-mklog
simulator=$build/tools/simulator/obsforge-simulator
for program in "$cli" "$mklog" "$simulator" /usr/bin/time; do
  [[ -x $program ]] || { echo "not found: $program" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-record-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
port_of() {
  for _ in $(seq 100); do
    port=$(sed -n '1s/^listening 127.0.0.1://p' "$1")
    [[ -n $port ]] && { echo "$port"; return; }
    sleep 0.1
  done
  echo "the simulator did not start" >&2; exit 1
}

# --- 1. memory over a day at a high speed-up ---------------------------------
speed=${SPEED:-720}
"$mklog" --out "$work/day.dat" --duration 86400 --interval 1 --systems GRE --seed 5 >/dev/null
log_mb=$(awk -v b="$(stat -c %s "$work/day.dat")" 'BEGIN { printf "%.1f", b / 1e6 }')
"$simulator" "$work/day.dat" --speed "$speed" --delivered "$work/report.txt" >"$work/sim.out" 2>&1 &
sim=$!; pids+=("$sim")
port=$(port_of "$work/sim.out")
mkdir "$work/day"
"$cli" record "tcp://127.0.0.1:$port" -o "$work/day" --site BNCH --crx --gzip \
  --status "$work/day.json" 2>"$work/day.err" &
rec=$!; pids+=("$rec")
samples=()
while kill -0 "$sim" 2>/dev/null; do
  samples+=("$(rss_kb "$rec")")
  sleep 0.5
done
sleep 2
peak=$(hwm_kb "$rec")
kill -TERM "$rec"; wait "$rec" || true
committed=$(grep -c 'record: committed' "$work/day.err" || true)
gzip_peak=$(/usr/bin/time -f %M gzip -6 -c "$work/day.dat" 2>&1 >/dev/null | tail -1)
n=${#samples[@]}
quarter=$((n / 4))
first=$(printf '%s\n' "${samples[@]:quarter:quarter}" | sort -n | tail -1)
last=$(printf '%s\n' "${samples[@]: -quarter}" | sort -n | tail -1)
echo "day at ${speed}x: log $log_mb MB, $committed hourly periods committed live, $n samples"
awk -v p="$peak" -v a="$first" -v b="$last" -v g="$gzip_peak" 'BEGIN {
  printf "  recorder resident memory: peak %.1f MB; highest in the second quarter %.1f MB, in the last %.1f MB\n", p / 1024, a / 1024, b / 1024
  printf "  baseline gzip -6 of the log: peak %.1f MB\n", g / 1024 }'
rm -rf "$work/day" "$work/day.dat"

# --- 2 and 3. a stretch paced in real time ------------------------------------
# The log starts 60 s before an hour's end: that period is due at 70 s (--latency 10).
"$mklog" --out "$work/paced.dat" --duration "$paced" --interval 1 --systems GRE --seed 6 \
  --tow $((345600 - 60)) >/dev/null
"$simulator" "$work/paced.dat" --speed 1 >"$work/psim.out" 2>&1 &
psim=$!; pids+=("$psim")
port=$(port_of "$work/psim.out")
mkdir "$work/paced"
start=$(date +%s.%N)
"$cli" record "tcp://127.0.0.1:$port" -o "$work/paced" --site BNCH --latency 10 \
  2>"$work/paced.err" &
prec=$!; pids+=("$prec")
# Once the first period is committed, the rest is reading only.
until grep -q 'record: committed' "$work/paced.err"; do
  kill -0 "$psim" 2>/dev/null || { echo "the paced stretch ended before a commit" >&2; exit 1; }
  sleep 0.2
done
committed_at=$(date +%s.%N)
from_wall=$(date +%s.%N) from_rec=$(cpu_ticks "$prec") from_sim=$(cpu_ticks "$psim")
# Sampled a few seconds before the stretch ends, while both still run.
sleep "$(awk -v s="$start" -v n="$(date +%s.%N)" -v p="$paced" 'BEGIN { w = s + p - 5 - n; print (w > 0 ? w : 0) }')"
to_wall=$(date +%s.%N) to_rec=$(cpu_ticks "$prec") to_sim=$(cpu_ticks "$psim")
wait "$psim" || true
kill -TERM "$prec"; wait "$prec" || true
awk -v s="$start" -v c="$committed_at" -v fw="$from_wall" -v tw="$to_wall" -v fr="$from_rec" \
    -v tr="$to_rec" -v fs="$from_sim" -v ts="$to_sim" -v t="$ticks" -v paced="$paced" 'BEGIN {
  wall = tw - fw
  printf "paced stretch of %d s at 1x, --period 1h --latency 10:\n", paced
  printf "  the hour before the boundary committed %.1f s after its end + latency (due 70 s after the start)\n", c - s - 70
  printf "  recorder processor time while only reading: %.2f s over %.0f s = %.3f %% of one core\n", (tr - fr) / t, wall, 100 * (tr - fr) / t / wall
  printf "  baseline, the simulator serving the same stretch: %.2f s = %.3f %% of one core\n", (ts - fs) / t, 100 * (ts - fs) / t / wall }'
