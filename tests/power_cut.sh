#!/usr/bin/env bash
# A power cut right after mapmender says "completed!": on a loop-mounted XFS, the file
# system is shut down without flushing its log (as xfstests does to simulate a
# crash) the moment the tool returns, then mounted again. The output must be the
# complete new image, for a replaced output and for a new one.
#   power_cut.sh MAPMENDER MAKE_SAMPLE
# Exits 77 (skipped, reported by CTest) where the machine cannot do this: it needs
# root, a free loop device and xfsprogs. With CI set, that is a failure instead.
set -euo pipefail
tool=$1 make_sample=$2

skip() {
    if [ -n "${CI:-}" ]; then
        echo "FAILED: $* - the power-cut test cannot run, and CI is set"
        exit 1
    fi
    echo "SKIPPED: $* - the power-cut test did not run"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "it needs root to mount a loop device"
for program in mkfs.xfs xfs_io losetup mount umount; do
    command -v "$program" >/dev/null || skip "$program is not installed (xfsprogs, mount)"
done

work=$(mktemp -d)
mnt=$work/mnt
dev=
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
    mountpoint -q "$mnt" && umount "$mnt"
    [ -n "$dev" ] && losetup -d "$dev"
    rm -rf "$work"
}
trap cleanup EXIT

truncate -s 300M "$work/fs.img"
mkfs.xfs -q "$work/fs.img"
mkdir "$mnt"
dev=$(losetup -f --show "$work/fs.img" 2>/dev/null) || skip "no free loop device"
mount "$dev" "$mnt" 2>/dev/null || skip "cannot mount a loop device here"

# The input, and the output that a run makes of it, kept off the crashing file system.
"$make_sample" "$work/in.d88" 10 5 >/dev/null
"$tool" -i 5 -o "$work/expected.d88" "$work/in.d88" >/dev/null
cp "$work/in.d88" "$mnt/in.d88"
head -c 5000 /dev/urandom >"$mnt/replaced.d88"
sync -f "$mnt"

failures=0
for output in replaced.d88 new.d88; do
    printed=$("$tool" -i 5 --overwrite -o "$mnt/$output" "$mnt/in.d88")
    xfs_io -x -c shutdown "$mnt"  # no log flush: what was not on the device is lost
    umount "$mnt"
    mount "$dev" "$mnt"
    if [ "$printed" = "completed!" ] && cmp -s "$work/expected.d88" "$mnt/$output"; then
        echo "ok: $output is complete after the power cut"
    else
        echo "FAILED: $output after the power cut: '$printed', $(stat -c %s "$mnt/$output" 2>&1) bytes"
        failures=$((failures + 1))
    fi
done
litter=$(find "$mnt" -name '.d88-*')
[ -z "$litter" ] || { echo "FAILED: left behind: $litter"; failures=$((failures + 1)); }
exit $((failures > 0))
