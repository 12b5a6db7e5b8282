#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian system and removes it again:
# a minimal bookworm made with debootstrap in a scratch directory, the package
# installed there with apt-get (its dependencies resolved from its Depends
# alone), then checked as a user would use it: `obsforge-cli --version`,
# `man obsforge-cli`, tab completion in bash, a conversion and a quality check
# of a generated log from another directory, `obsforge-mklog` and the dialog's
# `--help`; then `apt-get remove` and `dpkg --purge`, after which none of the
# files `dpkg -L` listed may be left.
#
# usage: packaging/check-fresh-install.sh [--base DIR] [--keep] [--mirror URL] PACKAGE.deb
#   --base DIR    copy this debootstrap tree instead of making a new one (quicker
#                 when run again; made with `debootstrap --variant=minbase bookworm DIR`)
#   --keep        leave the scratch system in place (its path is printed)
# Needs root, debootstrap and the network (the Debian mirror). Slow (minutes):
# not part of the test suite. Exit status 0 when every check passes.
set -euo pipefail

base= keep=0 mirror=http://deb.debian.org/debian deb=
while (($#)); do
  case $1 in
    --base) base=${2:?--base needs a directory}; shift 2 ;;
    --keep) keep=1; shift ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) deb=$1; shift ;;
  esac
done
[[ -n $deb && -f $deb ]] || { echo "usage: $0 [--base DIR] [--keep] [--mirror URL] PACKAGE.deb" >&2; exit 2; }
((EUID == 0)) || { echo "needs root (debootstrap, chroot)" >&2; exit 2; }
[[ -n $base ]] || command -v debootstrap >/dev/null ||
  { echo "needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/obsforge-fresh.XXXXXX")
root=$work/root
mounted=0
cleanup() {
  if ((mounted)); then umount "$root/proc" 2>/dev/null || umount -l "$root/proc" 2>/dev/null || true; fi
  if ((keep)); then echo "scratch system kept in $root"; else rm -rf "$work"; fi
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
failures=0
check() {  # DESCRIPTION COMMAND...: runs the command in the scratch system, shows its output on failure
  local what=$1; shift
  if chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@" >"$work/output" 2>&1; then
    echo "ok      $what"
  else
    echo "FAILED  $what"
    tail -20 "$work/output"
    failures=$((failures + 1))
  fi
}

if [[ -n $base ]]; then
  step "copying the fresh system from $base"
  cp -a "$base" "$root"
else
  step "making a fresh Debian bookworm (debootstrap --variant=minbase)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
fi
mount -t proc proc "$root/proc"
mounted=1
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
package=/tmp/$(basename "$deb")

step "installing $(basename "$deb") with apt-get (dependencies from its Depends)"
check "apt-get update" apt-get update -qq
check "apt-get install ./package" apt-get install -y -q "$package"
chroot "$root" dpkg -L obsforge | sort >"$work/files"
chroot "$root" dpkg-query -W -f='Depends: ${Depends}\nRecommends: ${Recommends}\n' obsforge

step "using it"
check "obsforge-cli --version" sh -c 'cd / && obsforge-cli --version'
check "obsforge-mklog writes a log" sh -c 'mkdir -p /tmp/t && cd /tmp && obsforge-mklog --out /tmp/t/FRSH.dat --duration 900 >/dev/null'
check "obsforge-cli convert, from another directory" \
  sh -c 'mkdir -p /tmp/t/out && cd / && obsforge-cli convert --rinex2 --rinex3 -o /tmp/t/out/ /tmp/t/FRSH.dat && ls /tmp/t/out | grep -q "_MO.rnx$" && ls /tmp/t/out | grep -q "o$"'
check "obsforge-cli convert --crx --gzip" \
  sh -c 'mkdir -p /tmp/t/arch && cd / && obsforge-cli convert --crx --gzip --quiet -o /tmp/t/arch/ /tmp/t/FRSH.dat && ls /tmp/t/arch | grep -q "crx.gz$"'
check "obsforge-cli qc draws its figure (the installed module)" \
  sh -c 'cd / && obsforge-cli qc --quiet -o /tmp/t/ /tmp/t/FRSH.dat && test -s /tmp/t/FRSH.qc.json && test -s /tmp/t/FRSH.qc.png'
check "obsforge --help (the dialog)" sh -c 'QT_QPA_PLATFORM=offscreen obsforge --help | grep -qi usage'
check "no library missing" sh -c '! ldd /usr/bin/obsforge-cli /usr/bin/obsforge /usr/bin/obsforge-mklog /usr/lib/obsforge/modules/*.so | grep "not found"'
check "man obsforge-cli (pages of convert and qc)" \
  sh -c 'MANPAGER=cat MANWIDTH=80 man obsforge-cli 2>/dev/null | grep -q -- "--crx" && MANPAGER=cat man obsforge-cli | grep -q -- "--mask"'
check "man obsforge, man obsforge-mklog" sh -c 'MANPAGER=cat man obsforge >/dev/null && MANPAGER=cat man obsforge-mklog >/dev/null'
check "the desktop entry and icon" sh -c 'test -f /usr/share/applications/obsforge.desktop && ls /usr/share/icons/hicolor/*/apps/obsforge.* >/dev/null'
# An interactive login shell loads bash-completion, which loads ours on the
# first tab; the completion function is then asked as a tab would ask it.
check "tab completion in an interactive bash" bash -lic '
  _completion_loader obsforge-cli 2>/dev/null || __load_completion obsforge-cli
  complete -p obsforge-cli || exit 1
  function=$(complete -p obsforge-cli | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
  COMP_WORDS=(obsforge-cli co); COMP_CWORD=1; COMP_LINE="obsforge-cli co"; COMP_POINT=${#COMP_LINE}
  "$function" obsforge-cli co obsforge-cli
  printf "%s\n" "${COMPREPLY[@]}" | grep -qx convert || exit 1
  COMP_WORDS=(obsforge-cli convert --cr); COMP_CWORD=2; COMP_LINE="obsforge-cli convert --cr"; COMP_POINT=${#COMP_LINE}
  "$function" obsforge-cli --cr convert
  printf "%s\n" "${COMPREPLY[@]}" | grep -q -- "--crx"' </dev/null

step "removing it"
check "apt-get remove obsforge" apt-get remove -y -q obsforge
check "dpkg --purge obsforge" dpkg --purge obsforge
check "dpkg knows no obsforge" sh -c '! dpkg -s obsforge >/dev/null 2>&1'
left=0
while IFS= read -r path; do
  [[ -n $path && $path != /. ]] || continue
  # Directories shared with other packages (/usr/bin ...) stay, ours must go.
  if [[ -e $root$path || -L $root$path ]]; then
    if [[ -d $root$path && ! -L $root$path ]] && chroot "$root" dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    if [[ -d $root$path && ! -L $root$path && -n $(ls -A "$root$path") ]]; then continue; fi
    echo "left behind: $path"
    left=$((left + 1))
  fi
done <"$work/files"
if ((left == 0)); then
  echo "ok      nothing of the $(wc -l <"$work/files") paths dpkg -L listed is left"
else
  echo "FAILED  $left paths left behind"
  failures=$((failures + 1))
fi
check "no obsforge command left" sh -c '! command -v obsforge-cli && ! command -v obsforge && ! command -v obsforge-mklog'

echo
if ((failures)); then echo "$failures checks failed"; exit 1; fi
echo "every check passed"
