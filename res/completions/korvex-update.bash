# bash completion for korvex-update-cli, korvex-update and
# korvex-update-station
#
# Commands and options are read from the program's own --help, so a new
# option is offered as soon as the program has it. Installed under both
# program names; loading either defines both.

# Sets _korvex_options and _korvex_commands from "$1 --help", and
# _korvex_image when the program takes an image without a command (its
# usage line names IMAGE). An option written "--name[=..." or "--name=..."
# is offered as "--name=" as well.
_korvex_update_read_help() {
    local line word option name in_commands=
    local -a words
    _korvex_options=()
    _korvex_commands=()
    _korvex_image=
    while IFS= read -r line; do
        [[ $line == Usage:*IMAGE* ]] && _korvex_image=1
        case $line in
            Commands:) in_commands=1 ;;
            '') in_commands= ;;
        esac
        if [[ $in_commands && $line =~ ^\ \ ([a-z][-a-z]*) ]]; then
            _korvex_commands+=("${BASH_REMATCH[1]}")
        fi
        read -ra words <<<"$line"
        for word in "${words[@]}"; do
            [[ $word =~ ^\[?(--[A-Za-z0-9][-A-Za-z0-9]*)(\[?=)? ]] || continue
            option=${BASH_REMATCH[1]}
            [[ ${BASH_REMATCH[2]} ]] && option+=" $option="
            for name in $option; do
                [[ " ${_korvex_options[*]} " == *" $name "* ]] || _korvex_options+=("$name")
            done
        done
    done < <("$1" --help 2>/dev/null)
}

_korvex_update() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local -a _korvex_options _korvex_commands
    local _korvex_image
    _korvex_update_read_help "${COMP_WORDS[0]}"

    # The option whose value is being typed: "--name=" when bash split the
    # word at "=", otherwise the word before.
    local option=$prev
    if [[ $cur == = ]]; then
        option=$prev=
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}=
    fi
    # An option that takes a value completes it here, one line each.
    case $option in
        --simulate=)
            mapfile -t COMPREPLY < <(compgen -W '3025 600d' -- "$cur")
            return
            ;;
        --lang | --lang=)
            mapfile -t COMPREPLY < <(compgen -W 'en zh_CN ru de ja es pt_BR fr pl tr ko zh_TW' -- "$cur")
            return
            ;;
        --device | --device=)
            mapfile -t COMPREPLY < <(compgen -G "${cur:-/dev/hidraw}*")
            return
            ;;
        --log | --log= | --trace | --trace= | --simulate-from | --simulate-from= | --record | --record=)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_korvex_options[*]}" -- "$cur")
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    # The command, and whether its file is given yet.
    local i word command='' file_given=''
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* || $word == = || ${COMP_WORDS[i - 1]} == = ]] && continue
        # The value of an option that takes one is not the command.
        case ${COMP_WORDS[i - 1]} in
            --device | --log | --simulate-controllers | --simulate-reply-ms | --stall-seconds | \
                --expect-sha256 | --expect-confirmation | --expect-product | --trace | --simulate-from | --record | \
                --max-parallel | --simulate-plug-every | --catalog | --serial | --products | \
                --released | --lang) continue ;;
        esac
        if [[ -z $command ]]; then
            command=$word
        else
            file_given=1
        fi
    done

    # Without commands, the first word is the image itself.
    if [[ $_korvex_image && ${#_korvex_commands[@]} -eq 0 ]]; then
        file_given=$command
        command=station
    fi
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_korvex_commands[*]}" -- "$cur")
        return
    fi
    case $command in
        flash | inspect | plan | verify | station)
            if [[ -z $file_given ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(
                    compgen -f -X '!*.[dD][aA][tT]' -- "$cur"
                    compgen -d -- "$cur"
                )
            fi
            ;;
        catalog)
            if [[ -z $file_given ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
            ;;
        records)
            # Record files have no fixed ending; any file, each as often as wanted.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
    esac
}

complete -F _korvex_update korvex-update-cli korvex-update korvex-update-station
