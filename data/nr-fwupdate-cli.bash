# Bash completion of nr-fwupdate-cli, installed as
# /usr/share/bash-completion/completions/nr-fwupdate-cli.
#
# The options and their values come from the program's own --help, so that the completion cannot
# fall behind it: an option is a word of a usage line that starts with "-", and what follows it
# there says what it takes (N: a COM number, PATH: a device, FILE: a file name, a|b: one of
# these words). The ports are the ones `--list-ports` finds on this machine.
# shellcheck shell=bash

# The usage lines of the options, in English, from the program named by the command word:
# "--com N[,N...]".
_nr_fwupdate_cli_usage() {
    LC_ALL=C "$1" --help 2>/dev/null | sed -nE 's/^  (-[^ ]+( [^ ]+)*)  .*$/\1/p'
}

# The options, one a line: "-q", "--quiet", "--com".
_nr_fwupdate_cli_options() {
    _nr_fwupdate_cli_usage "$1" | tr ' ' '\n' | sed -nE 's/^(-[^,]+),?$/\1/p'
}

# What an option takes, as its usage line names it ("N[,N...]"), or nothing for a flag.
_nr_fwupdate_cli_value_of() {
    _nr_fwupdate_cli_usage "$1" | tr ',' ' ' |
        awk -v option="$2" '{ for (i = 1; i < NF; ++i) if ($i == option && $(i + 1) !~ /^-/) print $(i + 1) }'
}

# The ports that --list-ports finds, one a line: "COM3 /dev/ttyS2: free, may be opened", in
# English whatever the locale. A time limit keeps a slow machine from holding the prompt.
_nr_fwupdate_cli_ports() {
    LC_ALL=C timeout 2 "$1" --list-ports 2>/dev/null
}

# Adds the lines of LIST that start with PREFIX to COMPREPLY, as they are (compgen -W would
# expand them): _nr_fwupdate_cli_reply LIST PREFIX.
_nr_fwupdate_cli_reply() {
    local word
    while IFS= read -r word; do
        if [[ -n $word && $word == "$2"* ]]; then
            COMPREPLY+=("$word")
        fi
    done <<<"$1"
}

# Completes the value CUR of OPTION, as its usage line says what it takes.
_nr_fwupdate_cli_value() {
    local program=$1 option=$2 cur=$3 value
    value=$(_nr_fwupdate_cli_value_of "$program" "$option")
    case $value in
    FILE)
        compopt -o filenames 2>/dev/null
        _nr_fwupdate_cli_reply "$(compgen -f -- "$cur")" "$cur"
        ;;
    PATH)
        compopt -o filenames 2>/dev/null
        _nr_fwupdate_cli_reply "$(_nr_fwupdate_cli_ports "$program" |
            sed -nE 's|^(COM[0-9]+ )?(/[^ :]+).*$|\2|p')" "$cur"
        if [[ $cur == /* ]]; then
            _nr_fwupdate_cli_reply "$(compgen -f -- "$cur")" "$cur"
        fi
        ;;
    N*)
        # A list, "1,2": the numbers after the last comma, behind those given.
        local given=${cur%"${cur##*,}"} number numbers=""
        while IFS= read -r number; do
            numbers+=$given$number$'\n'
        done < <(_nr_fwupdate_cli_ports "$program" | sed -nE 's/^COM([0-9]+) .*$/\1/p')
        _nr_fwupdate_cli_reply "$numbers" "$cur"
        ;;
    *'|'*)
        _nr_fwupdate_cli_reply "$(tr '|' '\n' <<<"$value" | grep -v '^[A-Z]*$')" "$cur"
        ;;
    esac
}

_nr_fwupdate_cli() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} previous=""
    COMPREPLY=()
    if ((COMP_CWORD > 0)); then
        previous=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    # "--image=ro" reaches here as three words, "--image", "=" and "ro", or "=" as the last.
    if [[ $cur == = ]]; then
        cur=""
    elif [[ $previous == = ]] && ((COMP_CWORD > 1)); then
        previous=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    if [[ $previous == -* && -n $(_nr_fwupdate_cli_value_of "$program" "$previous") ]]; then
        _nr_fwupdate_cli_value "$program" "$previous" "$cur"
    elif [[ $cur == -* || -z $cur ]]; then
        _nr_fwupdate_cli_reply "$(_nr_fwupdate_cli_options "$program")" "$cur"
    fi
}

complete -F _nr_fwupdate_cli nr-fwupdate-cli
