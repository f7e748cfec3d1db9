#!/usr/bin/env bash
# Times a whole run of mapmender on a 100-disk image (a player disk at index 50 among
# 2HD disks, about 126 MB) against `cat` copying the same file, alternating, and
# prints the medians, their ratio and the tool's peak resident memory.
#   bench/compare.sh [ROUNDS]        (builds into build-rel/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
command -v /usr/bin/time >/dev/null || apt-get install -y time >/dev/null

cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DD88_TESTS=OFF >/dev/null
cmake --build build-rel -j --target mapmender make_sample >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/image.d88
build-rel/make_sample "$image" 100 50 >/dev/null
size=$(stat -c %s "$image")
cat "$image" >/dev/null  # into the page cache

python3 - "$rounds" "$image" "$work" build-rel/mapmender "$size" <<'PY'
import os, statistics, subprocess, sys, time
rounds, image, work, tool, size = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start
tool_times, cat_times = [], []
for _ in range(rounds):
    tool_times.append(timed([tool, "-i", "50", "--overwrite", "-o", f"{work}/out.d88", image]))
    # The shell's redirection truncates the copy left by the last round, as the tool
    # replaces its output left by the last round.
    cat_times.append(timed(["sh", "-c", 'cat "$0" > "$1"', image, f"{work}/copy.d88"]))
report = subprocess.run(["/usr/bin/time", "-v", tool, "-i", "50", "--overwrite", "-o", f"{work}/out.d88", image],
                        check=True, capture_output=True, text=True).stderr
rss_kb = int(next(l for l in report.splitlines() if "Maximum resident set size" in l).split(":")[1])
t, c = statistics.median(tool_times), statistics.median(cat_times)
print(f"image: {size} bytes, {rounds} rounds, {os.cpu_count()} cores")
print(f"mapmender: median {t * 1000:.1f} ms")
print(f"cat:       median {c * 1000:.1f} ms")
print(f"ratio:     {t / c:.2f}x the wall time of cat")
print(f"peak RSS:  {rss_kb} KiB = {rss_kb * 1024 / size:.2f}x the file's size")
PY
