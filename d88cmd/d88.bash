# bash completion for d88: its verbs, options, types and file systems; image files
# (.d88, .d77, in any case) where an image goes, raw images (.2d, .2hd, .hdm, .img,
# .xdf, .dsk) and HFE files (.hfe) where a raw image goes, any file where a file goes,
# the disk indexes of the image already named, which d88 check counts, and the names
# of that disk's files, which d88 ls lists. Installed as
# share/bash-completion/completions/d88.

# The word as the shell reads it, into the variable named $2: quotes ('', "", $'')
# and backslashes taken away, and nothing in it run. A quote still open at the end,
# as in a word being typed, counts as closed there.
_d88_dequote() {
    # Names of their own, as the caller's variable is set by name.
    local _dq_word=$1 _dq_out='' _dq_c _dq_i _dq_quote='' _dq_ansi
    for ((_dq_i = 0; _dq_i < ${#_dq_word}; _dq_i++)); do
        _dq_c=${_dq_word:_dq_i:1}
        if [[ $_dq_quote == "'" ]]; then
            if [[ $_dq_c == "'" ]]; then _dq_quote=''; else _dq_out+=$_dq_c; fi
        elif [[ $_dq_quote == '"' ]]; then
            if [[ $_dq_c == '"' ]]; then
                _dq_quote=''
            elif [[ $_dq_c == \\ && ${_dq_word:_dq_i+1:1} == [\$\`\"\\] ]]; then
                _dq_out+=${_dq_word:_dq_i+1:1}
                _dq_i=$((_dq_i + 1))
            else
                _dq_out+=$_dq_c
            fi
        elif [[ $_dq_c == '$' && ${_dq_word:_dq_i+1:1} == "'" ]]; then
            _dq_ansi=${_dq_word:_dq_i+2}
            _dq_ansi=${_dq_ansi%%\'*}
            _dq_i=$((_dq_i + ${#_dq_ansi} + 2))
            printf -v _dq_ansi '%b' "$_dq_ansi"
            _dq_out+=$_dq_ansi
        elif [[ $_dq_c == "'" || $_dq_c == '"' ]]; then
            _dq_quote=$_dq_c
        elif [[ $_dq_c == \\ ]]; then
            _dq_out+=${_dq_word:_dq_i+1:1}
            _dq_i=$((_dq_i + 1))
        else
            _dq_out+=$_dq_c
        fi
    done
    printf -v "$2" '%s' "$_dq_out"
}

# Offers the files under the word being completed whose names end in one of the
# extensions given, in any case, and the folders; any file where none is given. The
# names come from a glob, so that one with a line feed stays one candidate.
_d88_files() {
    local cur=$1 base file lower extension reset
    shift
    COMPREPLY=()
    base=$cur
    [[ $cur == \~/* ]] && base=$HOME/${cur#\~/}
    reset=$(shopt -p nullglob dotglob || true)  # its status is 1 where one is off
    shopt -s nullglob dotglob  # hidden files too, as readline offers them
    for file in "$base"*; do
        if [[ ! -d $file && $# -gt 0 ]]; then
            lower=${file,,}
            for extension in "$@"; do
                [[ $lower == *."$extension" ]] && break
                extension=''
            done
            [[ -n $extension ]] || continue
        fi
        [[ $base == "$cur" ]] || file=\~/${file#"$HOME/"}
        COMPREPLY+=("$file")
    done
    eval "$reset"
    compopt -o filenames 2>/dev/null
    return 0
}

# Offers the indexes of the disks of the image file named: 0 to N - 1, N from the
# first line, "IMAGE: N disks, ok" (or "..., file system faults").
_d88_indexes() {
    local cur=$1 image=$2 verdict count
    image=${image/#\~/$HOME}
    [[ -f $image && -r $image ]] || return 0
    verdict=$(command d88 check -- "$image" 2>/dev/null)
    verdict=${verdict%%$'\n'*}
    count=${verdict##*: }
    count=${count%% *}
    [[ $count =~ ^[0-9]+$ && $count -gt 0 ]] || return 0
    mapfile -t COMPREPLY < <(compgen -W "$(seq 0 $((count - 1)))" -- "$cur")
}

# Offers the names of the files of disk INDEX of the image file named, one a line
# from d88 ls, in the folder that the word being completed names so far.
_d88_names() {
    local cur=$1 image=$2 index=$3 folder='' name
    image=${image/#\~/$HOME}
    [[ -f $image && -r $image && $index =~ ^[0-9]+$ ]] || return 0
    [[ $cur == */* ]] && folder=${cur%/*}/
    COMPREPLY=()
    while IFS= read -r name; do
        [[ $folder$name == "$cur"* ]] && COMPREPLY+=("$folder$name")
    done < <(command d88 ls -- "$image" "$index" "$folder" 2>/dev/null)
    return 0
}

_d88() {
    local cur prev
    _d88_dequote "${COMP_WORDS[COMP_CWORD]}" cur
    _d88_dequote "${COMP_WORDS[COMP_CWORD - 1]}" prev
    local verbs="list check extract join rewrite repair create import export protect rename dump ls get put rm mkdir format help"
    local i word verb='' ended=''
    local -a args=()
    COMPREPLY=()
    local all=''
    # The verb is the first word that is no option; -o, --format, --rpm, --cylinders,
    # --sides, --interface, --kind and --fs take the word after them.
    for ((i = 1; i < COMP_CWORD; i++)); do
        _d88_dequote "${COMP_WORDS[i]}" word
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == --all ]]; then
            all=1
        elif [[ -z $ended && $word == @(-o|--format|--rpm|--cylinders|--sides|--interface|--kind|--fs) ]]; then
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
    if [[ -z $ended && $prev == @(--format|--rpm|--cylinders|--sides|--interface|--kind|--fs) ]]; then
        case $prev in
            --format) mapfile -t COMPREPLY < <(compgen -W "raw hfe" -- "$cur") ;;
            --rpm) mapfile -t COMPREPLY < <(compgen -W "300 360" -- "$cur") ;;
            --sides) mapfile -t COMPREPLY < <(compgen -W "1 2" -- "$cur") ;;
            --interface) mapfile -t COMPREPLY < <(compgen -W "shugart ibm-pc" -- "$cur") ;;
            --kind) mapfile -t COMPREPLY < <(compgen -W "ascii basic binary" -- "$cur") ;;
            --fs) mapfile -t COMPREPLY < <(compgen -W "n88 n88-2d n88-2dd n88-2hd fat12 f-basic hu-basic" -- "$cur") ;;
        esac
        return 0
    fi
    if [[ -z $ended && $cur == -* ]]; then
        local options="--help --version --"
        case $verb in
            list) options+=" --json --lenient" ;;
            check) options+=" --json" ;;
            create) options+=" --overwrite --list --fs" ;;
            protect | rename | rm | mkdir | format) options+=" --overwrite -o" ;;
            put) options+=" --overwrite -o --kind --basic" ;;
            ls) options+=" -l --json --lenient" ;;
            get) options+=" --overwrite --lenient --all --text --crlf" ;;
            extract) options+=" --overwrite --lenient" ;;
            join | rewrite | repair) options+=" --overwrite" ;;
            import) options+=" --overwrite --format --sides" ;;
            export) options+=" --overwrite --lenient --format --rpm --double-step --cylinders --sides --interface --force" ;;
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
        ls) shape=(image index entry) ;;
        get) if [[ -n $all ]]; then shape=(image index folder); else shape=(image index entry file); fi ;;
        put) shape=(image index file name) ;;
        rm) shape=(image index entry) ;;
        mkdir) shape=(image index name) ;;
        format) shape=(image index fs) ;;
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
        entry) _d88_names "$cur" "${args[0]}" "${args[1]}" ;;
        file) _d88_files "$cur" ;;
        folder)
            _d88_files "$cur"
            local -a folders=()
            for word in "${COMPREPLY[@]}"; do [[ -d ${word/#\~/$HOME} ]] && folders+=("$word"); done
            COMPREPLY=("${folders[@]}")
            ;;
        fs) mapfile -t COMPREPLY < <(compgen -W "n88 n88-2d n88-2dd n88-2hd fat12 f-basic hu-basic" -- "$cur") ;;
        verb) mapfile -t COMPREPLY < <(compgen -W "$verbs" -- "$cur") ;;
    esac
    return 0
}

complete -F _d88 d88
