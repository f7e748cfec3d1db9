#!/usr/bin/env bash
# The shell completions of both programs, each tried in the shell it is for, in a
# folder of images, raw images and other files:
#   completions.sh bash SOURCE BIN  d88.bash and mapmender.bash sourced, and their
#                                   functions called with COMP_WORDS and COMP_CWORD
#   completions.sh zsh SOURCE BIN   _d88 and _mapmender checked with zsh -n, then
#                                   _d88 called with words and CURRENT, with the
#                                   completion system's functions stood in for
#   completions.sh fish SOURCE BIN  d88.fish and mapmender.fish checked with
#                                   fish --no-execute, then asked with complete -C
# SOURCE is the source tree, BIN the folder that holds d88, which makes the images and
# counts the disk indexes. Where the shell is missing, the test is skipped (exit 77),
# or fails with CI set.
set -euo pipefail
shell=$1 source=$2 bin=$3

if ! command -v "$shell" >/dev/null; then
  if [ -n "${CI:-}" ]; then
    echo "$shell is not installed, and CI is set"
    exit 1
  fi
  echo "$shell is not installed: its completions are not tested"
  exit 77
fi

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
export PATH="$bin:$PATH"
mkdir sub
d88 create 2d a.d88 2>/dev/null
d88 create 2hd B.D88 2>/dev/null
cp a.d88 c.d77
d88 join three.d88 a.d88 B.D88 a.d88 2>/dev/null
touch notes.txt raw.2D disk.hdm game.HFE "with space.d88" -- -x.d88
# A disk with a file system: a file, and a folder with a file.
d88 create --fs fat12 2dd9 fs.d88 2>/dev/null
d88 mkdir fs.d88 0 SUB 2>/dev/null
d88 put fs.d88 0 notes.txt README.TXT 2>/dev/null
d88 put fs.d88 0 notes.txt SUB/INNER.TXT 2>/dev/null
cp three.d88 orv-player.d88
# Names that need quoting on a command line, and one with a line feed.
cp three.d88 "my disk.d88"
cp a.d88 "it's.d88"
cp a.d88 $'line\nfeed.d88'

failures=0
# Compares what a completion offered (one per line, in any order) with what it should.
expect() {
  local what=$1 got expected
  got=$(LC_ALL=C sort <<<"$2")
  expected=$(printf '%s\n' "${@:3}" | LC_ALL=C sort)
  if [ "$got" != "$expected" ]; then
    printf 'FAILED: %s\n  offered:  %s\n  expected: %s\n' "$what" "${got//$'\n'/ | }" "${expected//$'\n'/ | }"
    failures=$((failures + 1))
  fi
}

images=(-x.d88 B.D88 a.d88 c.d77 fs.d88 orv-player.d88 sub three.d88 "with space.d88" "my disk.d88" "it's.d88"
  $'line\nfeed.d88')
verbs=(list check extract join rewrite repair create import export protect rename dump ls get put rm mkdir format help)
systems=(n88 n88-2d n88-2dd n88-2hd fat12 f-basic hu-basic)
types=(2d 2dd 2dd9 2hd 2hd80 2hd9r10 2hd9h80 2hc 2hd18 2hd26)

case $shell in
  bash)
    # shellcheck source=/dev/null
    source "$source/d88cmd/d88.bash"
    # shellcheck source=/dev/null
    source "$source/mapmender/mapmender.bash"
    # The completion of the last word of a command line given as words.
    offered() {
      local function=$1
      shift
      COMP_WORDS=("$@")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      "$function"
      if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}"; fi
    }
    [ "$(complete -p d88)" = "complete -F _d88 d88" ] || { echo "FAILED: d88 is not completed by _d88"; failures=1; }
    expect "d88 ''" "$(offered _d88 d88 '')" "${verbs[@]}"
    expect "d88 li" "$(offered _d88 d88 li)" list
    expect "d88 -" "$(offered _d88 d88 -)" --help --version -- -h --overwrite
    expect "d88 list ''" "$(offered _d88 d88 list '')" "${images[@]}"
    expect "d88 list a.d88 ''" "$(offered _d88 d88 list a.d88 '')" "${images[@]}"
    expect "d88 list w" "$(offered _d88 d88 list w)" "with space.d88"
    expect "d88 list --" "$(offered _d88 d88 list --)" --help --version -- --json --lenient
    expect "d88 check --" "$(offered _d88 d88 check --)" --help --version -- --json
    expect "d88 extract --" "$(offered _d88 d88 extract --)" --help --version -- --overwrite --lenient
    expect "d88 repair --" "$(offered _d88 d88 repair --)" --help --version -- --overwrite
    expect "d88 repair a.d88 ''" "$(offered _d88 d88 repair a.d88 '')" "${images[@]}"
    expect "d88 extract three.d88 ''" "$(offered _d88 d88 extract three.d88 '')" 0 1 2
    expect "d88 extract B.D88 ''" "$(offered _d88 d88 extract B.D88 '')" 0
    expect "d88 extract notes.txt ''" "$(offered _d88 d88 extract notes.txt '')"
    expect "d88 extract three.d88 1 ''" "$(offered _d88 d88 extract three.d88 1 '')" "${images[@]}"
    expect "d88 --overwrite extract -- three.d88 ''" "$(offered _d88 d88 --overwrite extract -- three.d88 '')" 0 1 2
    expect "d88 create ''" "$(offered _d88 d88 create '')" "${types[@]}"
    expect "d88 create 2hd9" "$(offered _d88 d88 create 2hd9)" 2hd9r10 2hd9h80
    expect "d88 create -" "$(offered _d88 d88 create -)" --help --version -- --overwrite --list --fs
    expect "d88 create --fs ''" "$(offered _d88 d88 create --fs '')" "${systems[@]}"
    expect "d88 create --fs fat12 ''" "$(offered _d88 d88 create --fs fat12 '')" "${types[@]}"
    expect "d88 ls -" "$(offered _d88 d88 ls -)" --help --version -- -l --json --lenient
    expect "d88 ls fs.d88 ''" "$(offered _d88 d88 ls fs.d88 '')" 0
    expect "d88 ls fs.d88 0 ''" "$(offered _d88 d88 ls fs.d88 0 '')" README.TXT SUB
    expect "d88 get fs.d88 0 R" "$(offered _d88 d88 get fs.d88 0 R)" README.TXT
    expect "d88 get fs.d88 0 SUB/" "$(offered _d88 d88 get fs.d88 0 SUB/)" SUB/INNER.TXT
    expect "d88 get --all fs.d88 0 ''" "$(offered _d88 d88 get --all fs.d88 0 '')" sub
    expect "d88 rm -o x.d88 fs.d88 0 ''" "$(offered _d88 d88 rm -o x.d88 fs.d88 0 '')" README.TXT SUB
    expect "d88 put -" "$(offered _d88 d88 put -)" --help --version -- --overwrite -o --kind --basic
    expect "d88 get -" "$(offered _d88 d88 get -)" --help --version -- --overwrite --lenient --all --text --crlf
    expect "d88 put --kind ''" "$(offered _d88 d88 put --kind '')" ascii basic binary
    expect "d88 put --kind ascii fs.d88 ''" "$(offered _d88 d88 put --kind ascii fs.d88 '')" 0
    expect "d88 format fs.d88 0 ''" "$(offered _d88 d88 format fs.d88 0 '')" "${systems[@]}"
    expect "d88 import 2d ''" "$(offered _d88 d88 import 2d '')" disk.hdm game.HFE raw.2D sub
    expect "d88 import ''" "$(offered _d88 d88 import '')" "${types[@]}" game.HFE sub
    expect "d88 import game.HFE ''" "$(offered _d88 d88 import game.HFE '')" "${images[@]}"
    expect "d88 export three.d88 0 ''" "$(offered _d88 d88 export three.d88 0 '')" disk.hdm game.HFE raw.2D sub
    expect "d88 export -" "$(offered _d88 d88 export -)" \
      --help --version -- --overwrite --lenient --format --rpm --double-step --cylinders --sides --interface --force
    expect "d88 import -" "$(offered _d88 d88 import -)" --help --version -- --overwrite --format --sides
    expect "d88 export --rpm ''" "$(offered _d88 d88 export --rpm '')" 300 360
    expect "d88 export --sides ''" "$(offered _d88 d88 export --sides '')" 1 2
    expect "d88 export --interface ''" "$(offered _d88 d88 export --interface '')" shugart ibm-pc
    expect "d88 export --interface ibm-pc three.d88 ''" "$(offered _d88 d88 export --interface ibm-pc three.d88 '')" 0 1 2
    expect "d88 export --format ''" "$(offered _d88 d88 export --format '')" raw hfe
    expect "d88 export --rpm 360 three.d88 ''" "$(offered _d88 d88 export --rpm 360 three.d88 '')" 0 1 2
    expect "d88 protect three.d88 1 ''" "$(offered _d88 d88 protect three.d88 1 '')" on off
    expect "d88 protect -o x.d88 three.d88 ''" "$(offered _d88 d88 protect -o x.d88 three.d88 '')" 0 1 2
    expect "d88 rename -o ''" "$(offered _d88 d88 rename -o '')" "${images[@]}"
    expect "d88 rename three.d88 0 ''" "$(offered _d88 d88 rename three.d88 0 '')"
    expect "d88 dump three.d88 ''" "$(offered _d88 d88 dump three.d88 '')" 0 1 2
    expect "d88 help ''" "$(offered _d88 d88 help '')" "${verbs[@]}"
    expect "mapmender ''" "$(offered _mapmender mapmender '')" "${images[@]}"
    expect "mapmender -" "$(offered _mapmender mapmender -)" \
      -i --index -o --output --overwrite '-?' --help --version --
    expect "mapmender -i ''" "$(offered _mapmender mapmender -i '')" 0 1 2
    expect "mapmender B.D88 -i ''" "$(offered _mapmender mapmender B.D88 -i '')" 0
    expect "mapmender -o ''" "$(offered _mapmender mapmender -o '')" "${images[@]}"
    expect "mapmender -- ''" "$(offered _mapmender mapmender -- '')" "${images[@]}"
    # Words as typed, quotes and backslashes and all: the image they name is found.
    expect "d88 extract my\\ disk.d88 ''" "$(offered _d88 d88 extract 'my\ disk.d88' '')" 0 1 2
    expect "d88 extract 'my disk.d88' ''" "$(offered _d88 d88 extract "'my disk.d88'" '')" 0 1 2
    expect "d88 extract \"my disk.d88\" ''" "$(offered _d88 d88 extract '"my disk.d88"' '')" 0 1 2
    expect "d88 extract it\\'s.d88 ''" "$(offered _d88 d88 extract "it\\'s.d88" '')" 0
    expect "d88 extract \$'line\\nfeed.d88' ''" "$(offered _d88 d88 extract "\$'line\\nfeed.d88'" '')" 0
    expect "d88 list my\\ d" "$(offered _d88 d88 list 'my\ d')" "my disk.d88"
    expect "d88 list 'my d" "$(offered _d88 d88 list "'my d")" "my disk.d88"
    # shellcheck disable=SC2088  # ~ as typed, for the completion to expand
    expect "d88 list ~/my" "$(HOME=$folder offered _d88 d88 list '~/my')" "~/my disk.d88"
    expect "mapmender 'my disk.d88' -i ''" "$(offered _mapmender mapmender "'my disk.d88'" -i '')" 0 1 2
    expect "mapmender it\\'s" "$(offered _mapmender mapmender "it\\'s")" "it's.d88"
    # A name with a line feed is one candidate.
    for function in _d88 _mapmender; do
      COMP_WORDS=(d88 list line)
      [ $function = _mapmender ] && COMP_WORDS=(mapmender line)
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      "$function" || true  # compopt fails outside a completion
      if [ ${#COMPREPLY[@]} -ne 1 ] || [ "${COMPREPLY[0]}" != $'line\nfeed.d88' ]; then
        echo "FAILED: $function offers a name with a line feed as ${#COMPREPLY[@]} candidates"
        failures=$((failures + 1))
      fi
    done
    ;;
  zsh)
    zsh -n "$source/d88cmd/_d88"
    zsh -n "$source/mapmender/_mapmender"
    # _d88 run as the completion system runs it, with what it calls printed instead: a
    # pattern of files, the names of a list, or the words of one.
    offered() {
      zsh -f -c '
        setopt extendedglob
        _files() { print -r -- "files $2" }
        _describe() { local list=${@[-1]}; print -rl -- ${${(P)list}%%:*} }
        _values() { print -rl -- ${@[2,-1]%%\[*} }
        _wanted() { shift 3; "$@" }
        compadd() { print -rl -- ${(P)2} }
        _message() { print -r -- "message $*" }
        words=("${@[2,-1]}")
        CURRENT=${#words}
        PREFIX=${words[CURRENT]}
        source "$1"
      ' zsh "$source/d88cmd/_d88" "$@"
    }
    image_files='files *.(#i)(d88|d77)(-.)'
    expect "d88 ''" "$(offered d88 '')" "${verbs[@]}"
    expect "d88 -" "$(offered d88 -)" --help --version -- -h --overwrite
    expect "d88 list ''" "$(offered d88 list '')" "$image_files"
    expect "d88 list a.d88 ''" "$(offered d88 list a.d88 '')" "$image_files"
    expect "d88 list -" "$(offered d88 list -)" --help --version -- --json --lenient
    expect "d88 dump -" "$(offered d88 dump -)" --help --version -- --lenient
    expect "d88 repair a.d88 ''" "$(offered d88 repair a.d88 '')" "$image_files"
    expect "d88 extract three.d88 ''" "$(offered d88 extract three.d88 '')" 0 1 2
    expect "d88 extract notes.txt ''" "$(offered d88 extract notes.txt '')"
    expect "d88 --overwrite extract -- three.d88 ''" "$(offered d88 --overwrite extract -- three.d88 '')" 0 1 2
    expect "d88 create ''" "$(offered d88 create '')" "${types[@]}"
    expect "d88 import 2d ''" "$(offered d88 import 2d '')" 'files *.(#i)(2d|2hd|hdm|img|xdf|dsk|hfe)(-.)'
    expect "d88 import game.HFE ''" "$(offered d88 import game.HFE '')" "$image_files"
    expect "d88 export --format ''" "$(offered d88 export --format '')" raw hfe
    expect "d88 export --cylinders 80 three.d88 ''" "$(offered d88 export --cylinders 80 three.d88 '')" 0 1 2
    expect "d88 export --sides ''" "$(offered d88 export --sides '')" 1 2
    expect "d88 export --sides 1 three.d88 ''" "$(offered d88 export --sides 1 three.d88 '')" 0 1 2
    expect "d88 protect three.d88 1 ''" "$(offered d88 protect three.d88 1 '')" on off
    expect "d88 protect -o x.d88 three.d88 ''" "$(offered d88 protect -o x.d88 three.d88 '')" 0 1 2
    expect "d88 rename -o ''" "$(offered d88 rename -o '')" "$image_files"
    expect "d88 help ''" "$(offered d88 help '')" "${verbs[@]}"
    expect "d88 ls -" "$(offered d88 ls -)" --help --version -- -l --json --lenient
    expect "d88 ls fs.d88 0 ''" "$(offered d88 ls fs.d88 0 '')" README.TXT SUB
    expect "d88 rm fs.d88 0 SUB/" "$(offered d88 rm fs.d88 0 SUB/)" INNER.TXT
    expect "d88 put --kind ''" "$(offered d88 put --kind '')" ascii basic binary
    expect "d88 create --fs ''" "$(offered d88 create --fs '')" "${systems[@]}"
    expect "d88 format fs.d88 0 ''" "$(offered d88 format fs.d88 0 '')" "${systems[@]}"
    expect "d88 get --all fs.d88 0 ''" "$(offered d88 get --all fs.d88 0 '')" 'files '
    ;;
  fish)
    fish --no-execute "$source/d88cmd/d88.fish"
    fish --no-execute "$source/mapmender/mapmender.fish"
    # What fish offers for a command line, descriptions left out.
    offered() {
      # shellcheck disable=SC2016  # fish's variables, expanded by fish
      fish -c 'source $argv[1]; complete -C $argv[2]' "$1" "$2" | cut -f 1
    }
    d88=$source/d88cmd/d88.fish
    mapmender=$source/mapmender/mapmender.fish
    # The name with a line feed cannot be one line of candidates: it is left out.
    images=(-x.d88 B.D88 a.d88 c.d77 fs.d88 orv-player.d88 sub/ three.d88 "with space.d88" "my disk.d88" "it's.d88")
    expect "d88 ''" "$(offered "$d88" 'd88 ')" "${verbs[@]}"
    expect "d88 list ''" "$(offered "$d88" 'd88 list ')" "${images[@]}"
    expect "d88 list --" "$(offered "$d88" 'd88 list --')" --help --version --json --lenient
    expect "d88 check --" "$(offered "$d88" 'd88 check --')" --help --version --json
    expect "d88 repair a.d88 ''" "$(offered "$d88" 'd88 repair a.d88 ')" "${images[@]}"
    expect "d88 extract three.d88 ''" "$(offered "$d88" 'd88 extract three.d88 ')" 0 1 2
    expect "d88 extract three.d88 1 ''" "$(offered "$d88" 'd88 extract three.d88 1 ')" "${images[@]}"
    expect "d88 create ''" "$(offered "$d88" 'd88 create ')" "${types[@]}"
    expect "d88 import 2d ''" "$(offered "$d88" 'd88 import 2d ')" disk.hdm game.HFE raw.2D sub/
    expect "d88 import game.HFE ''" "$(offered "$d88" 'd88 import game.HFE ')" "${images[@]}"
    expect "d88 export --rpm 360 three.d88 ''" "$(offered "$d88" 'd88 export --rpm 360 three.d88 ')" 0 1 2
    expect "d88 export --rpm ''" "$(offered "$d88" 'd88 export --rpm ')" 300 360
    expect "d88 export --interface ''" "$(offered "$d88" 'd88 export --interface ')" shugart ibm-pc
    expect "d88 import --sides 2 game.HFE ''" "$(offered "$d88" 'd88 import --sides 2 game.HFE ')" "${images[@]}"
    expect "d88 protect three.d88 1 ''" "$(offered "$d88" 'd88 protect three.d88 1 ')" on off
    expect "d88 protect -o x.d88 three.d88 ''" "$(offered "$d88" 'd88 protect -o x.d88 three.d88 ')" 0 1 2
    expect "d88 rename -o ''" "$(offered "$d88" 'd88 rename -o ')" "${images[@]}"
    expect "d88 help ''" "$(offered "$d88" 'd88 help ')" "${verbs[@]}"
    expect "d88 ls fs.d88 0 ''" "$(offered "$d88" 'd88 ls fs.d88 0 ')" README.TXT SUB
    expect "d88 get fs.d88 0 SUB/" "$(offered "$d88" 'd88 get fs.d88 0 SUB/')" SUB/INNER.TXT
    expect "d88 put --kind ''" "$(offered "$d88" 'd88 put --kind ')" ascii basic binary
    expect "d88 create --fs ''" "$(offered "$d88" 'd88 create --fs ')" "${systems[@]}"
    expect "d88 format fs.d88 0 ''" "$(offered "$d88" 'd88 format fs.d88 0 ')" "${systems[@]}"
    expect "mapmender ''" "$(offered "$mapmender" 'mapmender ')" "${images[@]}"
    expect "mapmender -i ''" "$(offered "$mapmender" 'mapmender -i ')" 0 1 2
    expect "mapmender B.D88 -i ''" "$(offered "$mapmender" 'mapmender B.D88 -i ')" 0
    expect "mapmender -o ''" "$(offered "$mapmender" 'mapmender -o ')" "${images[@]}"
    # The word as fish reads it, quotes, backslashes and ~ taken away.
    expect "d88 list my\\ d" "$(offered "$d88" 'd88 list my\ d')" "my disk.d88"
    expect "d88 list 'my d" "$(offered "$d88" "d88 list 'my d")" "my disk.d88"
    # shellcheck disable=SC2088  # ~ as typed, for the completion to expand
    expect "d88 list ~/my" "$(HOME=$folder offered "$d88" 'd88 list ~/my')" "~/my disk.d88"
    expect "d88 list line" "$(offered "$d88" 'd88 list line')"
    expect "d88 extract 'my disk.d88' ''" "$(offered "$d88" "d88 extract 'my disk.d88' ")" 0 1 2
    expect "mapmender my\\ d" "$(offered "$mapmender" 'mapmender my\ d')" "my disk.d88"
    # shellcheck disable=SC2088  # ~ as typed, for the completion to expand
    expect "mapmender ~/my" "$(HOME=$folder offered "$mapmender" 'mapmender ~/my')" "~/my disk.d88"
    expect "mapmender line" "$(offered "$mapmender" 'mapmender line')"
    ;;
  *)
    echo "usage: completions.sh bash|zsh|fish SOURCE BIN"
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$shell: $failures completions differ"
  exit 1
fi
echo "$shell: every completion offers what it should"
