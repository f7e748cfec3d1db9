# bash completion for mapmender: its options; image files (.d88, .d77, in any case)
# for DISK-IMG and MODIFIED-IMG, and after -i the disk indexes of the image named
# (orv-player.d88 where none is), which d88 check counts where d88 is installed.
# Installed as share/bash-completion/completions/mapmender.

# The word as the shell reads it, into the variable named $2: quotes ('', "", $'')
# and backslashes taken away, and nothing in it run. A quote still open at the end,
# as in a word being typed, counts as closed there.
_mapmender_dequote() {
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

# Offers the images under the word being completed (.d88, .d77, in any case) and the
# folders. The names come from a glob, so that one with a line feed stays one
# candidate.
_mapmender_images() {
    local cur=$1 base file reset
    COMPREPLY=()
    base=$cur
    [[ $cur == \~/* ]] && base=$HOME/${cur#\~/}
    reset=$(shopt -p nullglob dotglob || true)  # its status is 1 where one is off
    shopt -s nullglob dotglob  # hidden files too, as readline offers them
    for file in "$base"*; do
        [[ -d $file || ${file,,} == *.d88 || ${file,,} == *.d77 ]] || continue
        [[ $base == "$cur" ]] || file=\~/${file#"$HOME/"}
        COMPREPLY+=("$file")
    done
    eval "$reset"
    compopt -o filenames 2>/dev/null
    return 0
}

_mapmender() {
    local cur prev
    _mapmender_dequote "${COMP_WORDS[COMP_CWORD]}" cur
    _mapmender_dequote "${COMP_WORDS[COMP_CWORD - 1]}" prev
    local i word image=orv-player.d88 ended=''
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        _mapmender_dequote "${COMP_WORDS[i]}" word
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
