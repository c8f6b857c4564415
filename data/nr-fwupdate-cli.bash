# Bash completion of nr-fwupdate-cli, installed as
# /usr/share/bash-completion/completions/nr-fwupdate-cli.
#
# The options and their values come from the program's own --help, so that the completion cannot
# fall behind it: an option is a word of a usage line that starts with "-", and what follows it
# there says what it takes (N: a COM number, PATH: a device, FILE: a file name, a|b: one of
# these words). The ports are the ones `--list-ports --json` finds on this machine that lead to a
# device, each read from its own line, so that no name can make another suggestion.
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

# The ports that --list-ports finds, as its JSON objects, one a line. A time limit keeps a slow
# machine from holding the prompt.
_nr_fwupdate_cli_ports() {
    LC_ALL=C timeout 2 "$1" --list-ports --json 2>/dev/null
}

# The value of the text field NAME of the JSON object LINE into _nr_fwupdate_cli_text, unescaped
# byte for byte; false when LINE has no such field. Meant for path_bytes, which writes each byte
# as the code point of its value: the line is ASCII, and every \u00XX is the byte XX. A key
# inside a text cannot match, its quotes being escaped there.
_nr_fwupdate_cli_field() {
    local rest escape byte
    _nr_fwupdate_cli_text=""
    [[ $1 == *"\"$2\":\""* ]] || return 1
    rest=${1#*"\"$2\":\""}
    while [[ -n $rest && ${rest:0:1} != '"' ]]; do
        if [[ ${rest:0:1} != "\\" ]]; then
            _nr_fwupdate_cli_text+=${rest:0:1}
            rest=${rest:1}
            continue
        fi
        escape=${rest:1:1}
        case $escape in
        n) _nr_fwupdate_cli_text+=$'\n' ;;
        r) _nr_fwupdate_cli_text+=$'\r' ;;
        t) _nr_fwupdate_cli_text+=$'\t' ;;
        u)
            [[ ${rest:2:4} =~ ^00[0-9a-fA-F]{2}$ ]] || return 1
            printf -v byte '%b' "\\x${rest:4:2}"
            _nr_fwupdate_cli_text+=$byte
            rest=${rest:4}
            ;;
        *) _nr_fwupdate_cli_text+=$escape ;;
        esac
        rest=${rest:2}
    done
}

# Adds each WORD that starts with PREFIX to COMPREPLY, whole and as it is (compgen -W would
# expand it), once: _nr_fwupdate_cli_offer PREFIX WORD...
_nr_fwupdate_cli_offer() {
    local prefix=$1 word offered
    shift
    for word in "$@"; do
        if [[ -z $word || $word != "$prefix"* ]]; then
            continue
        fi
        for offered in "${COMPREPLY[@]}"; do
            if [[ $offered == "$word" ]]; then
                continue 2
            fi
        done
        COMPREPLY+=("$word")
    done
}

# Offers the files whose names start with CUR and that lead somewhere, each whole whatever it
# holds; "~/" stands for the home folder, and stays.
_nr_fwupdate_cli_files() {
    local pattern=$1 tilde=\~/ home="" file
    local -a files=()
    if [[ $1 == "$tilde"* ]]; then
        home=$HOME
        pattern=$HOME/${1#"$tilde"}
    fi
    for file in "$pattern"*; do
        if [[ ! -e $file ]]; then
            continue
        fi
        if [[ -n $home ]]; then
            file=$tilde${file#"$home/"}
        fi
        files+=("$file")
    done
    _nr_fwupdate_cli_offer "$1" "${files[@]}"
}

# Completes the value CUR of OPTION, as its usage line says what it takes. Paths and file names
# are offered with -o filenames, under which bash quotes each for the shell as it inserts it.
_nr_fwupdate_cli_value() {
    local program=$1 option=$2 cur=$3 value line
    local -a found=()
    value=$(_nr_fwupdate_cli_value_of "$program" "$option")
    case $value in
    FILE)
        compopt -o filenames 2>/dev/null
        _nr_fwupdate_cli_files "$cur"
        ;;
    PATH)
        compopt -o filenames 2>/dev/null
        # The entries found that lead to a device, by their bytes.
        while IFS= read -r line; do
            if [[ $line != *'"device":""'* ]] && _nr_fwupdate_cli_field "$line" path_bytes; then
                found+=("$_nr_fwupdate_cli_text")
            fi
        done < <(_nr_fwupdate_cli_ports "$program")
        _nr_fwupdate_cli_offer "$cur" "${found[@]}"
        if [[ $cur == /* ]]; then
            _nr_fwupdate_cli_files "$cur"
        fi
        ;;
    N*)
        # A list, "1,2": the numbers after the last comma, behind those given; the COM names
        # that lead to a device.
        local given=${cur%"${cur##*,}"}
        while IFS= read -r line; do
            if [[ $line != *'"device":""'* && $line =~ ^\{\"schema\":[0-9]+,\"com\":\"COM([0-9]+)\" ]]; then
                found+=("$given${BASH_REMATCH[1]}")
            fi
        done < <(_nr_fwupdate_cli_ports "$program")
        _nr_fwupdate_cli_offer "$cur" "${found[@]}"
        ;;
    *'|'*)
        local -a words
        IFS='|' read -ra words <<<"$value"
        for line in "${words[@]}"; do
            if [[ $line != +([A-Z]) ]]; then
                found+=("$line")
            fi
        done
        _nr_fwupdate_cli_offer "$cur" "${found[@]}"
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
        local -a options
        mapfile -t options < <(_nr_fwupdate_cli_options "$program")
        _nr_fwupdate_cli_offer "$cur" "${options[@]}"
    fi
}

complete -F _nr_fwupdate_cli nr-fwupdate-cli
