#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR, prefix /usr) and checks what a
# user of the installed tools gets: the programs and the figure module where the
# programs find them, man pages that render, a completion that offers every
# command and option the programs' --help texts name, and the dialog's desktop
# entry and icon; and that the example recorder unit runs the installed
# obsforge-cli and passes systemd-analyze verify.
# Usage: install_tree_test.sh CMAKE BUILD_DIR VERSION WITH_DIALOG WITH_FIGURE
set -uo pipefail
cmake=$1 build=$2 version=$3 with_dialog=$4 with_figure=$5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
usr=$root/usr
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "cmake --install"
  exit 1
fi

# --- the files, where a Linux system looks for them
expected=(bin/obsforge-cli bin/obsforge-mklog bin/obsforge-simulator
  share/man/man1/obsforge-cli.1.gz share/man/man1/obsforge-mklog.1.gz
  share/man/man1/obsforge-simulator.1.gz share/bash-completion/completions/obsforge-cli
  share/bash-completion/completions/obsforge-mklog share/doc/obsforge/copyright
  share/doc/obsforge/changelog.Debian.gz share/doc/obsforge/examples/obsforge-record-abcd.service)
if ((with_dialog)); then
  expected+=(bin/obsforge share/man/man1/obsforge.1.gz share/applications/obsforge.desktop
    share/icons/hicolor/scalable/apps/obsforge.svg share/icons/hicolor/128x128/apps/obsforge.png
    share/bash-completion/completions/obsforge)
fi
((with_figure)) && expected+=(lib/obsforge/modules/libobsforge_qc_figure.so)
for file in "${expected[@]}"; do
  [[ -f $usr/$file ]] || fail "not installed: /usr/$file"
done
for program in "$usr"/bin/*; do
  [[ -x $program ]] || fail "not executable: $program"
done

# --- the installed programs run, and find the installed figure module
[[ $("$usr/bin/obsforge-cli" --version) == "obsforge-cli $version" ]] ||
  fail "obsforge-cli --version does not give $version"
if ((with_figure)); then
  "$usr/bin/obsforge-mklog" --out "$scratch/site.dat" --duration 120 >/dev/null 2>&1 ||
    fail "obsforge-mklog did not write a log"
  mkdir "$scratch/qc"
  # The build's own module is the fallback; the installed one must come first.
  LD_DEBUG=files "$usr/bin/obsforge-cli" qc --quiet -o "$scratch/qc" "$scratch/site.dat" \
    2>"$scratch/qc.err" >/dev/null || fail "installed obsforge-cli qc failed"
  grep -qE "file=$usr/(bin/\.\./)?lib/obsforge/modules/libobsforge_qc_figure\.so .*generating link map" \
    "$scratch/qc.err" ||
    fail "installed obsforge-cli did not load the installed figure module"
  [[ -s $scratch/qc/site.qc.png ]] || fail "installed obsforge-cli drew no figure"
fi

# Options named in a help text: -x and --word, not the dashes inside words or numbers.
options_in() { grep -oE -- '(^|[ ,(])--?[a-z][a-z0-9-]*' | sed 's/^[ ,(]//' | sort -u; }
# The lines of one "Heading:" section of a help text.
section() { awk -v heading="$1" '$0 == heading { on = 1; next } /^[^ ]/ { on = 0 } on'; }

# Every help text: the program's, and each command's its "Commands:" section lists.
cli_help=$("$usr/bin/obsforge-cli" --help)
commands=$(awk '/^Commands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' \
  <<<"$cli_help")
[[ $(xargs <<<"$commands") == "convert qc inspect edit-header record" ]] ||
  fail "obsforge-cli --help lists the commands '$(xargs <<<"$commands")'"
declare -A command_help
all_help=$cli_help
for command in $commands; do
  command_help[$command]=$("$usr/bin/obsforge-cli" "$command" --help) ||
    fail "obsforge-cli $command --help fails"
  [[ ${command_help[$command]} == "Usage: obsforge-cli $command "* ]] ||
    fail "obsforge-cli $command --help gives no usage of its own"
  all_help+=$'\n'${command_help[$command]}
done
mklog_help=$("$usr/bin/obsforge-mklog" --help)
simulator_help=$("$usr/bin/obsforge-simulator" --help)
dialog_help=
((with_dialog)) && dialog_help=$(QT_QPA_PLATFORM=offscreen "$usr/bin/obsforge" --help)

# --- man pages render without warnings and hold every option of the help texts
pages=(obsforge-cli obsforge-mklog obsforge-simulator)
((with_dialog)) && pages+=(obsforge)
for page in "${pages[@]}"; do
  file=$usr/share/man/man1/$page.1.gz
  [[ -f $file ]] || continue
  # Wide lines, so that no option is broken across lines.
  text=$(MANWIDTH=1000 man --warnings -l "$file" 2>"$scratch/man.err")
  [[ -s $scratch/man.err ]] && fail "man -l $page: $(cat "$scratch/man.err")"
  grep -q "^NAME" <<<"$text" || fail "man -l $page renders no NAME section"
  case $page in
  obsforge-cli) help=$all_help ;;
  obsforge-mklog) help=$mklog_help ;;
  obsforge-simulator) help=$simulator_help ;;
  obsforge) help=$dialog_help ;;
  esac
  missing=$(comm -23 <(options_in <<<"$help") <(options_in <<<"$text") | xargs)
  [[ -z $missing ]] || fail "man page $page lacks $missing"
done

# --- completion: what bash offers after the words typed so far
completions=$usr/share/bash-completion/completions
# complete FILE WORD... : the candidates for the last word (may be ""), one a line.
complete_words() {
  local file=$1
  shift
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    function=$(complete -p "$1" | awk "{ print \$3 }")
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' completion "$completions/$file" "$@" | sort
}
# expect_all WHAT CANDIDATES WANTED...: every wanted word is among the candidates.
expect_all() {
  local what=$1 candidates=$2 missing
  shift 2
  missing=$(comm -23 <(printf '%s\n' "$@" | sort -u) <(sort -u <<<"$candidates") | xargs)
  [[ -z $missing ]] || fail "completion of '$what' lacks $missing"
}

expect_all "obsforge-cli " "$(complete_words obsforge-cli obsforge-cli '')" convert qc inspect
expect_all "obsforge-cli -" "$(complete_words obsforge-cli obsforge-cli -)" \
  $(section Options: <<<"$cli_help" | options_in)
# The options of a help text's option lines (indented, starting with a dash), not
# the options a sentence names (such as those a command refuses).
option_lines() { grep -E '^ +-'; }
for command in $commands; do
  expect_all "obsforge-cli $command -" "$(complete_words obsforge-cli obsforge-cli "$command" -)" \
    $(option_lines <<<"${command_help[$command]}" | options_in)
done
expect_all "obsforge-cli qc --json -" "$(complete_words obsforge-cli obsforge-cli qc --json -)" \
  $(options_in <<<"${command_help[qc]}")
expect_all "obsforge-mklog -" "$(complete_words obsforge-mklog obsforge-mklog -)" \
  $(options_in <<<"$mklog_help")
if ((with_dialog)); then
  expect_all "obsforge -" "$(complete_words obsforge obsforge -)" $(options_in <<<"$dialog_help")
  # The dialog's own options, as its usage line writes them.
  dialog_options=$(grep -oE '\[/[A-Z] ' <<<"$dialog_help" | tr -d '[ ')
  expect_all "obsforge /" "$(complete_words obsforge obsforge /)" $dialog_options
fi

# Each command offers its own options only, and values where one is due.
mkdir -p "$scratch/here/logs"
touch "$scratch/here/a.dat" "$scratch/here/B.DAT" "$scratch/here/notes.txt" \
  "$scratch/here/algo0690.22o" "$scratch/here/ALGO0690.22D.gz" "$scratch/here/algo0690.22n" \
  "$scratch/here/ALGO00CAN_R_20220690000_01D_30S_MO.crx.gz" "$scratch/here/b.rnx"
cd "$scratch/here" || exit 1
while IFS='|' read -r words wanted; do
  read -ra typed <<<"$words"
  [[ $words == *" " ]] && typed+=("")
  got=$(complete_words obsforge-cli obsforge-cli "${typed[@]}" | xargs)
  [[ $got == "$wanted" ]] || fail "completion of 'obsforge-cli $words': '$got', not '$wanted'"
done <<'CASES'
qc --per|
convert --per|--period
convert --period |15m 1d 1h
convert --interval 1|1 10 15
convert -o |logs
qc --output-dir |logs
convert --site |
convert --json |B.DAT a.dat logs
inspect |B.DAT a.dat logs
edit-header |ALGO00CAN_R_20220690000_01D_30S_MO.crx.gz ALGO0690.22D.gz algo0690.22n algo0690.22o b.rnx logs
edit-header --marker-name X a|algo0690.22n algo0690.22o
CASES
cd - >/dev/null || exit 1

# --- the dialog's desktop entry starts an installed program with an installed icon
if ((with_dialog)); then
  entry=$usr/share/applications/obsforge.desktop
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate obsforge.desktop"
  fi
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [[ -x $usr/bin/$exec_program ]] || fail "the desktop entry starts '$exec_program', not installed"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -f $usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "no icon '$icon' installed"
fi

# --- the example unit runs what this install put in place, and systemd accepts it
unit=$usr/share/doc/obsforge/examples/obsforge-record-abcd.service
exec_program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[[ $exec_program == /usr/bin/obsforge-cli ]] || fail "the example unit runs '$exec_program'"
if command -v systemd-analyze >/dev/null; then
  # The unit's dependencies (network-online.target ...) come from the system's units.
  mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
  cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
  cp "$unit" "$root/etc/systemd/system/"
  systemd-analyze verify --root="$root" /etc/systemd/system/obsforge-record-abcd.service \
    >"$scratch/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
else
  fail "systemd-analyze is missing (scripts/install-deps.sh installs systemd)"
fi

((failures == 0)) && echo "install tree checked: ${#expected[@]} files"
exit $((failures > 0))
