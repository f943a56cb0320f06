#!/bin/sh
# The picture pipeline's speed, natively, on one thread, against OpenCV and
# libyuv on the same inputs; see pipeline/pipeline_bench.cpp for what is
# timed. Installs OpenCV (large, so not among the test packages) when
# missing. Not a test: a missed goal is reported, not an error.
#
#     bench/pipeline.sh [--build DIR] [ROUNDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-pipeline"
if [ "${1:-}" = "--build" ]; then
    build=$2
    shift 2
fi
"$root/scripts/setup" libopencv-dev libyuv-dev
cmake -S "$root/bench/pipeline" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
cmake --build "$build" >/dev/null
"$build/pipeline_bench" "$@"
