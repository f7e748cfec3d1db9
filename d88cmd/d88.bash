# bash completion for d88: its verbs, options and types; image files (.d88, .d77, in
# any case) where an image goes, raw images (.2d, .2hd, .hdm, .img, .xdf, .dsk) and
# HFE files (.hfe) where a raw image goes, and the disk indexes of the image already
# named, which d88 check counts. Installed as share/bash-completion/completions/d88.

# Offers the files under the word being completed whose names end in one of the
# extensions given, in any case, and the folders; any file where none is given.
_d88_files() {
    local cur=$1 pattern='' extension i c reset
    shift
    for extension in "$@"; do
        pattern+=${pattern:+|}
        for ((i = 0; i < ${#extension}; i++)); do
            c=${extension:i:1}
            if [[ $c == [a-z] ]]; then pattern+="[$c${c^^}]"; else pattern+=$c; fi
        done
    done
    reset=$(shopt -p extglob)
    shopt -s extglob
    if [[ -n $pattern ]]; then
        mapfile -t COMPREPLY < <(compgen -f -X "!*.@($pattern)" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
    eval "$reset"
    # Each folder once, whether or not it matched the pattern too.
    if [[ ${#COMPREPLY[@]} -gt 0 ]]; then
        mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u)
    fi
    compopt -o filenames 2>/dev/null
    return 0
}

# Offers the indexes of the disks of the image file named: 0 to N - 1, N from
# "IMAGE: N disks, ok".
_d88_indexes() {
    local cur=$1 image=$2 verdict count
    image=${image/#\~/$HOME}
    [[ -f $image && -r $image ]] || return 0
    verdict=$(command d88 check -- "$image" 2>/dev/null) || return 0
    count=${verdict##*: }
    count=${count%% *}
    [[ $count =~ ^[0-9]+$ && $count -gt 0 ]] || return 0
    mapfile -t COMPREPLY < <(compgen -W "$(seq 0 $((count - 1)))" -- "$cur")
}

_d88() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local verbs="list check extract join rewrite repair create import export protect rename dump help"
    local i word verb='' ended=''
    local -a args=()
    COMPREPLY=()
    # The verb is the first word that is no option; -o, --format, --rpm and
    # --cylinders take the word after them.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == @(-o|--format|--rpm|--cylinders) ]]; then
            ((i++))
        elif [[ -z $ended && $word == -[!0-9]* ]]; then
            :
        elif [[ -z $verb ]]; then
            verb=$word
        else
            args+=("$word")
        fi
    done
    if [[ -z $ended && $prev == -o ]]; then
        _d88_files "$cur" d88 d77
        return 0
    fi
    if [[ -z $ended && $prev == @(--format|--rpm|--cylinders) ]]; then
        case $prev in
            --format) mapfile -t COMPREPLY < <(compgen -W "raw hfe" -- "$cur") ;;
            --rpm) mapfile -t COMPREPLY < <(compgen -W "300 360" -- "$cur") ;;
        esac
        return 0
    fi
    if [[ -z $ended && $cur == -* ]]; then
        local options="--help --version --"
        case $verb in
            list) options+=" --json --lenient" ;;
            check) options+=" --json" ;;
            create) options+=" --overwrite --list" ;;
            protect | rename) options+=" --overwrite -o" ;;
            extract) options+=" --overwrite --lenient" ;;
            join | rewrite | repair) options+=" --overwrite" ;;
            import) options+=" --overwrite --format" ;;
            export) options+=" --overwrite --lenient --format --rpm --double-step --cylinders" ;;
            dump) options+=" --lenient" ;;
            '') options+=" -h --overwrite" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi
    if [[ -z $verb ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$verbs" -- "$cur")
        return 0
    fi
    # What goes at this place among the verb's words.
    local -a shape
    case $verb in
        list | check) shape=(image image) ;;
        extract) shape=(image index image) ;;
        join) shape=(image image image) ;;
        rewrite | repair) shape=(image image) ;;
        create) shape=(type image name) ;;
        import)
            # An HFE file in place of the type takes its OUT next.
            if [[ ${args[0]:-} == *.[hH][fF][eE] ]]; then shape=(raw image name); else shape=(type raw image name); fi
            ;;
        export) shape=(image index raw) ;;
        protect) shape=(image index on-off) ;;
        rename) shape=(image index name) ;;
        dump) shape=(image index c h r) ;;
        help) shape=(verb) ;;
        *) return 0 ;;
    esac
    local at=${#args[@]}
    case $verb in list | check | join) ((at >= ${#shape[@]})) && at=$((${#shape[@]} - 1)) ;; esac
    case ${shape[at]} in
        image) _d88_files "$cur" d88 d77 ;;
        raw) _d88_files "$cur" 2d 2hd hdm img xdf dsk hfe ;;
        index) _d88_indexes "$cur" "${args[0]}" ;;
        type)
            mapfile -t COMPREPLY < <(compgen -W "2d 2dd 2dd9 2hd 2hd80 2hd9r10 2hd9h80 2hc 2hd18 2hd26" -- "$cur")
            # import takes an HFE file there too
            if [[ $verb == import ]]; then
                local -a types=("${COMPREPLY[@]}")
                _d88_files "$cur" hfe
                COMPREPLY=("${types[@]}" "${COMPREPLY[@]}")
            fi
            ;;
        on-off) mapfile -t COMPREPLY < <(compgen -W "on off" -- "$cur") ;;
        verb) mapfile -t COMPREPLY < <(compgen -W "$verbs" -- "$cur") ;;
    esac
    return 0
}

complete -F _d88 d88
