#!/usr/bin/env bash
# Builds the Debian package of the build (cpack -G DEB) into a scratch folder
# and runs lintian on it: no error and no warning may be left, and no hardening
# tag at any level (a build with the sanitizers cannot check its string and
# memory functions or protect its stack the way Debian's flags do: there, those
# two may stay as information).
# Usage: lintian_test.sh CPACK BUILD_DIR SANITIZED
set -uo pipefail
cpack=$1 build=$2 sanitized=$3

command -v lintian >/dev/null || {
  echo "FAIL: lintian is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
debs=("$scratch"/*.deb)
[[ -f ${debs[0]} ]] || { echo "FAIL: cpack wrote no package" >&2; exit 1; }

# Every tag, information included; lintian's own exit status is not relied on.
lintian --display-info --tag-display-limit 0 "${debs[0]}" >"$scratch/lintian.txt" 2>&1
echo "lintian $(basename "${debs[0]}"):"
cat "$scratch/lintian.txt"

allowed='^$'
((sanitized)) && allowed=' (hardening-no-fortify-functions|hardening-no-stackprotector)( |$)'
failures=$(grep -E '^[EW]: | hardening-' "$scratch/lintian.txt" | grep -vE "$allowed")
if [[ -n $failures ]]; then
  echo "FAIL: lintian reports" >&2
  echo "$failures" >&2
  exit 1
fi
echo "lintian: no error, no warning, no hardening tag"
