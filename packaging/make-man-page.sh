#!/usr/bin/env bash
# Writes a program's man page (gzipped) from its --help text with help2man. The
# commands named after SEE_ALSO have help texts of their own ("PROGRAM COMMAND
# --help"); each becomes a section of the page, so that one page holds every option.
# Usage: make-man-page.sh OUTPUT.1.gz PROGRAM VERSION SUMMARY SEE_ALSO [COMMAND...]
set -euo pipefail
output=$1 program=$2 version=$3 summary=$4 see_also=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# help2man HELP_OPTION OUTPUT [MORE OPTIONS]; the version is given, as not every
# program has --version.
page() {
  local help_option=$1 page_file=$2
  shift 2
  help2man --no-info --version-string="$version" --name="$summary" \
    --help-option="$help_option" --output="$page_file" "$@" "$program"
}

printf '[SEE ALSO]\n%s\n' "$see_also" >"$work/include"
for command in "$@"; do
  page "$command --help" "$work/$command.1"
  {
    echo "[OPTIONS OF ${command^^}]"
    # The command page's synopsis and description, without their headings.
    awk '/^\.SH SYNOPSIS/ { on = 1; next } /^\.SH DESCRIPTION/ { print ".PP"; next }
         /^\.SH/ { on = 0 } on' "$work/$command.1"
  } >>"$work/include"
done
page --help "$work/page.1" --include="$work/include"
# -n: no name or time stamp in the gzip header, so that builds are reproducible.
gzip -9n <"$work/page.1" >"$output"
