#!/usr/bin/env bash
# Writes a bash completion file for a program from its --help text, so that the
# completion offers exactly the commands and options the program documents.
# A program whose help lists "Commands:" completes them and then each command's
# options, taken from "PROGRAM COMMAND --help" or, for a command without its own
# help, from the section "Options of COMMAND:" of the program's help.
# Usage: make-completion.sh PROGRAM OUTPUT
set -euo pipefail
program=$1
output=$2
name=$(basename "$program")
prefix=_$(tr -c 'A-Za-z0-9\n' '_' <<<"$name")

# Prints "SCOPE<TAB>OPTION<TAB>PLACEHOLDER" for every option line of a help text
# (an indented line starting with a dash; the option column ends at two spaces)
# and "command<TAB>NAME" for the entries of a "Commands:" section.
parse_help() {
  awk -v scope="$1" -v name="$name" '
    BEGIN { OFS = "\t"; section = "" }
    # Options of the form "[/F FILE]" in the usage line (the dialog takes those).
    /^Usage:/ {
      line = $0
      while (match(line, /\[\/[A-Za-z] [A-Z]+\]/)) {
        split(substr(line, RSTART + 1, RLENGTH - 2), parts, " ")
        print scope, parts[1], parts[2]
        line = substr(line, RSTART + RLENGTH)
      }
      next
    }
    /^Commands:/ { section = "commands"; next }
    /^Options of [A-Za-z0-9-]+:/ { section = $3; sub(/:$/, "", section); next }
    /^[^ ].*:$/ { section = ""; next }
    /^$/ { if (section == "commands") section = ""; next }
    section == "commands" && /^  [a-z]/ { print "command", $1; next }
    $1 == name && $2 ~ /^-/ { print scope, $2, ""; next }
    /^ +-/ {
      match($0, /^ +/)
      if (RLENGTH > 8) next  # a wrapped description, not an option column
      column = substr($0, RLENGTH + 1)
      gap = index(column, "  ")
      if (gap) column = substr(column, 1, gap - 1)
      count = split(column, parts, /,? /)
      placeholder = ""
      for (i = 1; i <= count; i++) if (parts[i] ~ /^[A-Z]/) placeholder = parts[i]
      where = section != "" && section != "commands" ? section : scope
      for (i = 1; i <= count; i++)
        if (parts[i] ~ /^--?[A-Za-z0-9]/) print where, parts[i], placeholder
    }'
}

# (A program with a window shows its help without a display.)
records=$(QT_QPA_PLATFORM=offscreen "$program" --help | parse_help "")
commands=$(awk -F'\t' '$1 == "command" { print $2 }' <<<"$records")
for command in $commands; do
  if help=$("$program" "$command" --help 2>/dev/null); then
    records+=$'\n'$(parse_help "$command" <<<"$help")
  fi
done

{
  echo "# bash completion for $name, generated from its --help text by make-completion.sh."
  echo "${prefix}_commands='$(echo $commands)'"
  for scope in "" $commands; do
    options=$(awk -F'\t' -v s="$scope" '$1 == s && $1 != "command" { print $2 }' <<<"$records" | sort -u)
    values=$(awk -F'\t' -v s="$scope" '$1 == s && $1 != "command" && $3 != "" { print $2 "=" $3 }' <<<"$records" | sort -u)
    key=$(tr -c 'A-Za-z0-9\n' '_' <<<"$scope")
    echo "${prefix}_options_${key}='$(echo $options)'"
    echo "# options that take a value, with the value's name in the help"
    echo "${prefix}_values_${key}='$(echo $values)'"
  done
  sed "s/@PREFIX@/$prefix/g; s/@NAME@/$name/g" <<'TEMPLATE'

@PREFIX@() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    local command='' i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ " $@PREFIX@_commands " == *" ${COMP_WORDS[i]} "* ]]; then
            command=${COMP_WORDS[i]}
            break
        fi
    done
    local key=${command//-/_}
    local options_name=@PREFIX@_options_$key values_name=@PREFIX@_values_$key
    local options=${!options_name-} values=" ${!values_name-} "
    COMPREPLY=()

    if ((COMP_CWORD > 1)) && [[ $values == *" $previous="* ]]; then
        local placeholder=${values#*" $previous="}
        placeholder=${placeholder%% *}
        case "$command $previous" in
        "convert --interval") COMPREPLY=($(compgen -W 'auto 1 2 5 10 15 30' -- "$current")) ;;
        "convert --period" | "record --period") COMPREPLY=($(compgen -W '15m 1h 1d' -- "$current")) ;;
        "record --interval") COMPREPLY=($(compgen -W 'auto 1 2 5 10 15 30' -- "$current")) ;;
        *)
            case $placeholder in
            DIR*) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$current") ;;
            FILE*) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$current") ;;
            esac
            ;;
        esac
        return 0
    fi

    if [[ $current == -* || ($current == /* && " $options " == *" /"*) ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
    elif [[ -z $command && -n $@PREFIX@_commands ]]; then
        COMPREPLY=($(compgen -W "$@PREFIX@_commands" -- "$current"))
    elif [[ -n $command ]]; then
        # The files the command takes (in any case), and directories.
        compopt -o filenames 2>/dev/null
        local entry
        while IFS= read -r entry; do
            if [[ -d $entry ]] || @PREFIX@_takes "$command" "$entry"; then COMPREPLY+=("$entry"); fi
        done < <(compgen -f -- "$current")
    fi
    return 0
}

# True when COMMAND takes FILE: edit-header RINEX files (plain, Compact,
# gzipped or compressed), the other commands logs (.dat).
@PREFIX@_takes() {
    local name=${2,,}
    name=${name%.gz}
    name=${name%.z}
    case $1 in
    edit-header) [[ $name == *.[0-9][0-9][odngl] || $name == *.rnx || $name == *.crx ]] ;;
    *) [[ $name == *.dat ]] ;;
    esac
}
complete -F @PREFIX@ @NAME@
TEMPLATE
} >"$output"
