# bash completion for mapmender: its options; image files (.d88, .d77, in any case)
# for DISK-IMG and MODIFIED-IMG, and after -i the disk indexes of the image named
# (orv-player.d88 where none is), which d88 check counts where d88 is installed.
# Installed as share/bash-completion/completions/mapmender.

_mapmender_images() {
    local cur=$1 reset
    reset=$(shopt -p extglob)
    shopt -s extglob
    mapfile -t COMPREPLY < <(compgen -f -X '!*.@([dD]88|[dD]77)' -- "$cur")
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
    eval "$reset"
    if [[ ${#COMPREPLY[@]} -gt 0 ]]; then
        mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u)
    fi
    compopt -o filenames 2>/dev/null
    return 0
}

_mapmender() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local i word image=orv-player.d88 ended=''
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && ($word == -i || $word == --index || $word == -o || $word == --output) ]]; then
            ((i++))
        elif [[ -n $ended || $word != -?* ]]; then
            image=$word
        fi
    done
    if [[ -z $ended ]]; then
        case $prev in
            -o | --output)
                _mapmender_images "$cur"
                return 0
                ;;
            -i | --index)
                local verdict count
                image=${image/#\~/$HOME}
                [[ -f $image && -r $image ]] || return 0
                verdict=$(command d88 check -- "$image" 2>/dev/null) || return 0
                count=${verdict##*: }
                count=${count%% *}
                [[ $count =~ ^[0-9]+$ && $count -gt 0 ]] || return 0
                mapfile -t COMPREPLY < <(compgen -W "$(seq 0 $((count - 1)))" -- "$cur")
                return 0
                ;;
        esac
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-i --index -o --output --overwrite -? --help --version --" -- "$cur")
            return 0
        fi
    fi
    _mapmender_images "$cur"
}

complete -F _mapmender mapmender
