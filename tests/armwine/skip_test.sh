#!/bin/sh
# Where the aarch64 binfmt handler cannot be registered (played by a
# binfmt_misc folder that does not exist), the Arm Wine fixture says so and
# succeeds, and every way of running an ARM64 program, a test's driver
# included, exits with 77, CTest's skip, never with 0:
#   skip_test.sh RUNNER DRIVER CAMERA_DLL
set -u
runner=$1 driver=$2 camera=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ZELCAM_ARM_BINFMT="$scratch/no-binfmt_misc"
export ZELCAM_ARM_BINFMT_STATE="$scratch/state"
prefix="$scratch/prefix"
failures=0

expect() { # expect STATUS WHAT OUTPUT-PATTERN COMMAND...
    want=$1 what=$2 pattern=$3
    shift 3
    output=$("$@" 2>&1)
    status=$?
    if [ "$status" -ne "$want" ] || ! printf '%s\n' "$output" | grep -q "$pattern"; then
        echo "FAILED: $what: exit status $status (wanted $want), output:"
        printf '%s\n' "$output"
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

reason="binfmt_misc is not mounted and cannot be mounted"
[ "$(id -u)" -eq 0 ] || reason="registering it needs root"
expect 0 "the fixture starts and says the tests are skipped" "$reason.*; the Arm Wine tests are skipped" \
    "$runner" "$prefix" --start "$scratch"
expect 77 "--check" "$reason" "$runner" "$prefix" --check
expect 77 "a program" "$reason" "$runner" "$prefix" 'D:\x.exe'
expect 77 "a test's driver" "skipped, not passed" /usr/bin/python3 "$driver" "$runner" "$prefix" "$scratch" "$camera"
expect 0 "the fixture stops" "" "$runner" "$prefix" --stop
if [ -e "$prefix" ] || [ -e "$ZELCAM_ARM_BINFMT_STATE/ours" ]; then
    echo "FAILED: a skipped run made a prefix or took the handler as its own"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
