#!/bin/sh
# "-r" from a tool whose own path is longer than 259 characters: the whole
# path is read and the whole library path reaches the library. Windows'
# CreateProcess cannot start such a path under Wine, so Wine's loader does.
#   long_path_test.sh TOOL RECORDING_LIBRARY
# ZELCAM_WINE_RUN holds the command that runs a Windows program.
set -eu
tool=$1
library=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

folder=$scratch
for part in one two three four five six; do
    folder=$folder/$part-$(printf '%040d' 0)
done
mkdir -p "$folder"
cp "$tool" "$folder/zelcam.exe"
cp "$library" "$folder/zelcam.dll"

windows_form() { printf 'Z:%s' "$1" | tr / '\\'; }
expected_library=$(windows_form "$folder/zelcam.dll")
[ "${#expected_library}" -gt 259 ] || { echo "path too short for this test: ${#expected_library}"; exit 1; }

status=0
ZELCAM_RECORD=$(windows_form "$scratch/calls.txt") \
    $ZELCAM_WINE_RUN "$folder/zelcam.exe" -r >"$scratch/out" 2>"$scratch/err" || status=$?

fail=0
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; fail=1; }
[ ! -s "$scratch/out" ] || { echo "unexpected output:"; cat "$scratch/out"; fail=1; }
[ ! -s "$scratch/err" ] || { echo "unexpected error output:"; cat "$scratch/err"; fail=1; }
printf 'register %s\n' "$expected_library" >"$scratch/expected"
cmp -s "$scratch/expected" "$scratch/calls.txt" 2>/dev/null || {
    echo "library calls differ; expected:"; cat "$scratch/expected"; echo "got:"; cat "$scratch/calls.txt" 2>/dev/null
    fail=1
}
[ "$fail" -eq 0 ] && echo "long tool path (${#expected_library} characters): registered whole"
exit "$fail"
