#!/usr/bin/env bash
# The whole run against cat, at three sizes: a one-disk player image (0.35 MB), ten
# disks with the player disk at index 5 (11.9 MB), and a hundred with it at index 50
# (127 MB). Each size is timed in alternating pairs (see bench/whole_run.cpp), and the
# table shows the medians, their ratio and the tool's peak resident memory as a
# multiple of the file's size.
#   bench/compare.sh [--disk DIR] [ROUNDS]
# The images and outputs live in a RAM-backed folder (/dev/shm) unless --disk names a
# folder on a disk, where the runs include the cost of flushing the output to the
# device. It builds a Release build into build-rel/ first; it installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

where=/dev/shm
if [ "${1:-}" = --disk ]; then
    where=${2:?--disk needs a folder}
    shift 2
fi
rounds=${1:-21}
for tool in cmake c++ nproc; do
    command -v "$tool" >/dev/null || { echo "compare.sh: $tool is needed and not installed" >&2; exit 1; }
done
[ -d "$where" ] || { echo "compare.sh: no folder $where (give one with --disk DIR)" >&2; exit 1; }

cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DD88_TESTS=OFF -DD88_BENCH=ON >/dev/null
cmake --build build-rel -j --target mapmender mapmender_make_sample d88_whole_run >/dev/null

work=$(mktemp -d "$where/mapmender-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$rounds rounds a size, in $where ($(df -P "$where" | awk 'NR == 2 {print $1}')), on $(nproc) cores"
printf '%-30s %12s %10s %10s %7s %14s\n' image bytes mapmender cat ratio "peak RSS"
for size in "1 0" "10 5" "100 50"; do
    read -r disks player <<<"$size"
    set -- "$disks" "$player"
    image=$work/image-$1.d88
    build-rel/mapmender/make_sample "$image" "$1" "$2" >/dev/null
    bytes=$(stat -c %s "$image")
    read -r tool_ms cat_ms ratio rss_kib < <(build-rel/bench/whole_run "$rounds" build-rel/mapmender/mapmender "$image" "$2" "$work")
    rm -f "$work/out.d88" "$work/copy.d88"
    rss=$(awk -v k="$rss_kib" -v b="$bytes" 'BEGIN {printf "%.2fx file", k * 1024 / b}')
    printf '%-30s %12s %7s ms %7s ms %6sx %14s\n' "$1 disk(s), player at index $2" "$bytes" "$tool_ms" "$cat_ms" "$ratio" "$rss"
done
