# bash completion for tavrorec (installed as
# share/bash-completion/completions/tavrorec).
#
# Commands, stage names and option values are completed from the lists
# below; a command's options are read from its own --help, so every option
# the tool has is offered (also ones added after this file was written).

_tavrorec_options() {
    # The long and short option names a command's help lists.
    "$1" $2 --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | sort -u
}

_tavrorec() {
    local cur prev words cword
    _init_completion -n = || return

    local tool=${words[0]} cmd="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        process | stage | demo | calibrate)
            cmd=${words[i]}
            break
            ;;
        esac
    done

    if [[ -z $cmd ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "process stage demo calibrate" -- "$cur"))
        fi
        return
    fi

    # The value of the option before the cursor.
    case $prev in
    --chain)
        COMPREPLY=($(compgen -W "standard interview low-volume" -- "$cur"))
        return
        ;;
    --wind | --calibration)
        COMPREPLY=($(compgen -W "on off" -- "$cur"))
        return
        ;;
    --ns-level)
        COMPREPLY=($(compgen -W "0 1 2 3 4" -- "$cur"))
        return
        ;;
    --out)
        # calibrate writes a tuning file, demo a folder.
        if [[ $cmd == calibrate ]]; then _filedir json; else _filedir -d; fi
        return
        ;;
    --report | --out-dir)
        _filedir -d
        return
        ;;
    --tuning | --base)
        _filedir json
        return
        ;;
    --block | --jobs | --low-volume-db | --taps | --biquads | --band-low | --band-high | --max-gain-db)
        # A number: nothing to offer.
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_tavrorec_options "$tool" "$cmd")" -- "$cur"))
        return
    fi

    # The stage name is the first word after `stage` that is not an option.
    if [[ $cmd == stage ]]; then
        local named=0
        for ((i = i + 1; i < cword; i++)); do
            case ${words[i]} in
            --tuning | --ns-level | --low-volume-db | --block | --report) ((i++)) ;;  # and its value
            -*) ;;
            *)
                named=1
                break
                ;;
            esac
        done
        if ((named == 0)); then
            COMPREPLY=($(compgen -W "calibration wind record record-interview mbc low-volume" -- "$cur"))
            return
        fi
    fi
    [[ $cmd == demo ]] && return
    # Recordings (any file: the input can be any format libsndfile reads).
    _filedir
}
complete -F _tavrorec tavrorec
