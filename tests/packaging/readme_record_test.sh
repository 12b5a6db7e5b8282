#!/usr/bin/env bash
# The README's recorder, as a user of the plain install (prefix /usr/local)
# meets it: the systemd unit it shows is the one shipped, runs the installed
# obsforge-cli and passes systemd-analyze verify; and its demo with the receiver
# simulator, run word for word with the installed programs on the PATH, leaves
# an archive equal to the conversion of the bytes the simulator sent.
# Usage: readme_record_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -uo pipefail
cmake=$1 build=$2 source=$3

scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
root=$scratch/root
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! DESTDIR=$root "$cmake" --install "$build" --prefix /usr/local >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

# The fenced block of the README that follows the first line matching $1.
readme_block() {
  awk -v start="$1" 'index($0, start) { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next } inside' "$source/README.md"
}

# --- the unit shown is the unit shipped, and the installed one verifies
unit=packaging/obsforge-record-abcd.service
diff <(readme_block "**As a systemd service.**") "$source/$unit" >"$scratch/unit.diff" ||
  fail "the README's unit is not $unit: $(cat "$scratch/unit.diff")"
installed=$root/usr/local/share/doc/obsforge/examples/obsforge-record-abcd.service
cmp -s "$installed" "$source/$unit" || fail "the installed example unit differs from $unit"
mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$installed" "$root/etc/systemd/system/"
systemd-analyze verify --root="$root" /etc/systemd/system/obsforge-record-abcd.service \
  >"$scratch/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.log")"

# --- the simulator demo, as written
readme_block "**A demo with the receiver simulator**" >"$scratch/demo.sh"
grep -q obsforge-simulator "$scratch/demo.sh" || fail "no demo found in the README"
mkdir "$scratch/demo"
cd "$scratch/demo" || exit 1
export SOURCE_DATE_EPOCH=1700000000
PATH=$root/usr/local/bin:$PATH timeout 700 bash "$scratch/demo.sh" >"$scratch/demo.out" 2>&1 ||
  fail "the demo ended with status $?: $(tail -20 "$scratch/demo.out")"
files() { find "$1" -maxdepth 1 -type f ! -name '.*' -printf '%f\n' | sort; }
[[ -n $(files archive) ]] || fail "the demo recorded no file"
[[ $(files archive) == "$(files check)" ]] ||
  fail "archive and check hold other files: $(diff <(files archive) <(files check) | xargs)"
for name in $(files check); do
  cmp -s "archive/$name" "check/$name" || fail "archive/$name differs from check/$name"
done
grep -q "record: committed" "$scratch/demo.out" || fail "the recorder committed no period"

((failures == 0)) && echo "README recorder checked: $(files archive | wc -l) files"
exit $((failures > 0))
