#!/usr/bin/env bash
# The file-system verbs against the verbs that read and write whole images:
#   - d88 ls of every disk of IMAGES one-disk images (an N88-BASIC 2D disk of three
#     files each), one call an image, against d88 list of them, one call an image too,
#     and against one d88 list of them all;
#   - d88 get and d88 put of a 100 KB file on a FAT12 2HD disk (1.2 MB) against
#     d88 rewrite of that image, which reads and writes it whole.
# The commands of each comparison are timed in turn, ROUNDS rounds (five times as many
# for get and put), and the medians printed, with the ratios.
#   bench/files.sh [IMAGES [ROUNDS]]    (defaults: 1000 images, 5 rounds)
# The files live in a RAM-backed folder (/dev/shm). It builds a Release build into
# build-rel/ first; it installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

images=${1:-1000} rounds=${2:-5}
for tool in cmake c++ nproc; do
    command -v "$tool" >/dev/null || { echo "files.sh: $tool is needed and not installed" >&2; exit 1; }
done
cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DD88_TESTS=OFF >/dev/null
cmake --build build-rel -j --target d88_command >/dev/null 2>&1
d88=$PWD/build-rel/d88cmd/d88

work=$(mktemp -d /dev/shm/d88-files.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 2000 /dev/zero | tr '\0' 'A' >text.txt
head -c 102400 /dev/urandom >big.bin
mkdir many
"$d88" create --fs n88 2d many/0.d88 GAMES 2>/dev/null
for name in ONE.TXT TWO.TXT THREE.TXT; do "$d88" put --kind ascii many/0.d88 0 text.txt "$name" 2>/dev/null; done
for i in $(seq 1 $((images - 1))); do cp many/0.d88 "many/$i.d88"; done
"$d88" create --fs fat12 2hd fat.d88 2>/dev/null
"$d88" put fat.d88 0 big.bin BIG.BIN 2>/dev/null

# Each command of a set timed once a round, in turn, ROUNDS rounds, so that what else
# the machine does falls on all alike; the median of each, in milliseconds, into
# medians (in the order given).
medians=()
time_in_turn() {
    local -a all=()
    local i start end
    for _ in $(seq "$rounds"); do
        for ((i = 1; i <= $#; i++)); do
            start=$(date +%s%N)
            "${!i}" >/dev/null 2>&1
            end=$(date +%s%N)
            all+=("$i $(((end - start) / 1000))")
        done
    done
    medians=()
    for ((i = 1; i <= $#; i++)); do
        medians+=("$(printf '%s\n' "${all[@]}" | awk -v i="$i" '$1 == i {print $2}' | sort -n |
            awk '{a[NR] = $1} END {printf "%.2f", a[int((NR + 1) / 2)] / 1000}')")
    done
}
ls_each() { for f in many/*.d88; do "$d88" ls "$f" 0; done; }
list_each() { for f in many/*.d88; do "$d88" list "$f"; done; }
list_all() { "$d88" list many/*.d88; }
get_one() { "$d88" get --overwrite fat.d88 0 BIG.BIN out.bin; }
put_one() { "$d88" put --overwrite fat.d88 0 big.bin BIG.BIN; }
rewrite_one() { "$d88" rewrite --overwrite fat.d88 rewritten.d88; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

time_in_turn ls_each list_each list_all
ls_ms=${medians[0]} list_ms=${medians[1]} list_all_ms=${medians[2]}
rounds=$((rounds * 5))  # single runs of a few milliseconds: more of them
time_in_turn get_one put_one rewrite_one
get_ms=${medians[0]} put_ms=${medians[1]} rewrite_ms=${medians[2]}
rounds=$((rounds / 5))
echo "$images one-disk images, $rounds rounds, in /dev/shm, on $(nproc) cores"
printf '%-44s %10s ms\n' "d88 ls IMAGE 0, one call an image" "$ls_ms" \
    "d88 list IMAGE, one call an image" "$list_ms" "d88 list IMAGE... (one call)" "$list_all_ms"
printf '%-44s %10s\n' "ls against list, one call an image" "$(ratio "$ls_ms" "$list_ms")"
printf '%-44s %10s ms\n' "d88 get of 100 KB from a 1.2 MB FAT12 disk" "$get_ms" \
    "d88 put of 100 KB onto it, in place" "$put_ms" "d88 rewrite of that image" "$rewrite_ms"
printf '%-44s %10s\n' "get against rewrite" "$(ratio "$get_ms" "$rewrite_ms")" \
    "put against rewrite" "$(ratio "$put_ms" "$rewrite_ms")"
