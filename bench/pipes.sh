#!/usr/bin/env bash
# mapmender with its image named, and on standard input from a pipe and from a file,
# and with its output on standard output, at three sizes: one disk (0.35 MB), ten
# (11.9 MB) and a hundred (127 MB). Each way is run ROUNDS times, the ways in turn
# within each round, in a RAM-backed folder (/dev/shm); the table shows the median
# wall time of each and the peak resident memory of one run, as a multiple of the
# file's size. A pipe is read disk by disk, header first, into a block that doubles
# from 256 KiB, where a file's length is known before it is read.
#   bench/pipes.sh [ROUNDS]
# It builds a Release build into build-rel/ first; it installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
for tool in cmake c++ /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "pipes.sh: $tool is needed and not installed" >&2; exit 1; }
done
cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DD88_TESTS=OFF >/dev/null
cmake --build build-rel -j --target mapmender mapmender_make_sample >/dev/null
mapmender=$PWD/build-rel/mapmender/mapmender
make_sample=$PWD/build-rel/mapmender/make_sample

work=$(mktemp -d /dev/shm/mapmender-pipes.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The ways, each a command line for bash -c, with the image in $1 and its disk in $2.
# shellcheck disable=SC2016  # expanded by that bash
ways=(
  'named:"$0" --overwrite -i "$2" -o out.d88 "$1"'
  'pipe in:cat "$1" | "$0" --overwrite -i "$2" -o out.d88 -'
  'file in:"$0" --overwrite -i "$2" -o out.d88 - <"$1"'
  'out:"$0" -i "$2" -o - "$1" >out.d88'
)
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }'; }

echo "$rounds rounds a size, in /dev/shm, on $(nproc) cores; wall time in ms, peak RSS / file size"
printf '%-10s %11s' disks bytes
for way in "${ways[@]}"; do printf ' %16s' "${way%%:*}"; done
echo
for size in "1 0" "10 5" "100 50"; do
  read -r disks player <<<"$size"
  "$make_sample" image.d88 "$disks" "$player" >/dev/null
  bytes=$(stat -c %s image.d88)
  for i in "${!ways[@]}"; do : >"times-$i"; done
  for _ in $(seq "$rounds"); do
    for i in "${!ways[@]}"; do
      start=$(date +%s%N)
      bash -c "${ways[i]#*:}" "$mapmender" image.d88 "$player" >/dev/null 2>&1
      end=$(date +%s%N)
      echo $(((end - start) / 1000)) >>"times-$i"
    done
  done
  printf '%-10s %11s' "$disks" "$bytes"
  for i in "${!ways[@]}"; do
    # The largest of the run's processes: bash waits for cat and mapmender.
    rss=$(/usr/bin/time -f %M bash -c "${ways[i]#*:}" "$mapmender" image.d88 "$player" 2>&1 >/dev/null | tail -1)
    printf ' %7s ms %5sx' "$(median <"times-$i")" \
      "$(awk -v k="$rss" -v b="$bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')"
  done
  echo
done
