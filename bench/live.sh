#!/bin/sh
# The whole live frame's speed on one thread (bench/live/live_bench.cpp):
# natively (the native preset's tree, beside OpenCV's blur and blend, which
# it installs when missing: large, so not among the test packages), or with
# --windows the Windows build's live_bench.exe under Wine in that tree's own
# prefix. Not a test: a missed goal is reported, not an error.
#
#     bench/live.sh [--windows] [FRAMES]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
model="$root/build/model/selfie_segmentation_landscape.tflite"
[ -f "$model" ] || "$root/scripts/fetch-model"
cd "$root"
if [ "${1:-}" = "--windows" ]; then
    shift
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target live_bench >/dev/null
    prefix="$root/build/windows/wineprefix"
    tests/wine/wine-run "$prefix" --start
    status=0
    # Wine's Z: drive is the Linux root.
    tests/wine/wine-run "$prefix" build/windows/bin/live_bench.exe "Z:$model" "$@" || status=$?
    tests/wine/wine-run "$prefix" --stop
    exit $status
fi
"$root/scripts/setup" libopencv-dev
cmake --preset native >/dev/null
cmake --build --preset native --target live_bench >/dev/null
build/native/bench/live/live_bench "$model" "$@"
