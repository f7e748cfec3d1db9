#!/usr/bin/env bash
# d88 check over a folder of one-disk images, in one call and in a shell loop of one
# call per image, each timed ROUNDS times (the median is printed), with the peak
# memory of the one call.
#   bench/check_many.sh [IMAGES [ROUNDS]]    (defaults: 1000 images, 5 rounds)
# The images are 2D player disks (348,848 bytes) in a RAM-backed folder (/dev/shm). It
# builds a Release build into build-rel/ first; it installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

images=${1:-1000} rounds=${2:-5}
for tool in cmake c++ /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "check_many.sh: $tool is needed and not installed" >&2; exit 1; }
done
cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DD88_TESTS=OFF >/dev/null
cmake --build build-rel -j --target d88_command mapmender_make_sample >/dev/null 2>&1
d88=$PWD/build-rel/d88cmd/d88

work=$(mktemp -d /dev/shm/d88-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
build-rel/mapmender/make_sample "$work/0.d88" >/dev/null
for i in $(seq 1 $((images - 1))); do cp "$work/0.d88" "$work/$i.d88"; done
cd "$work"

# The median of ROUNDS timings of a command, in milliseconds.
median_ms() {
    local times=()
    for _ in $(seq "$rounds"); do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}'
}
one_loop() { for f in *.d88; do "$d88" check "$f" || true; done; }

one_call=$(median_ms "$d88" check ./*.d88)
loop=$(median_ms one_loop)
rss=$(/usr/bin/time -f %M "$d88" check ./*.d88 2>&1 >/dev/null | tail -1)
echo "$images one-disk images, $rounds rounds, on $(nproc) cores"
printf '%-36s %10s ms\n' "d88 check IMAGE... (one call)" "$one_call" "a shell loop of d88 check IMAGE" "$loop"
printf '%-36s %10s KiB\n' "peak memory of the one call" "$rss"
