#!/usr/bin/env bash
# Takes a picture of the main dialog as a person sees it: the program runs on a
# virtual X display (Xvfb) and ImageMagick captures its window.
# Usage: scripts/screenshot-dialog.sh [output.png]   (default docs/dialog.png)
# BUILD_DIR names a build folder that already holds app/obsforge.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/dialog.png}
build=${BUILD_DIR:-build-screenshot}

bash scripts/install-deps.sh
if [[ ! -x "$build/app/obsforge" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBSFORGE_BENCH=OFF \
    -DOBSFORGE_TESTS=OFF >/dev/null
  cmake --build "$build" --target obsforge
fi
mkdir -p "$(dirname "$out")"

export OBSFORGE_PROGRAM="$PWD/$build/app/obsforge" OBSFORGE_SHOT="$PWD/$out"
xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24" bash -c '
  set -euo pipefail
  QT_QPA_PLATFORM=xcb "$OBSFORGE_PROGRAM" &
  program=$!
  trap "kill $program 2>/dev/null || true" EXIT
  window=""
  for _ in $(seq 1 100); do
    window=$(xwininfo -root -tree | awk "/Press the Gear Icon/ { print \$1; exit }")
    [[ -n "$window" ]] && break
    sleep 0.2
  done
  if [[ -z "$window" ]]; then echo "the dialog did not appear" >&2; exit 1; fi
  sleep 1  # let it finish painting
  import -window "$window" "$OBSFORGE_SHOT"
'
echo "wrote $out"
