#!/bin/sh
# scripts/fetch-zig on a compiler already unpacked: it keeps the pinned binary
# (exit 0, nothing fetched) and refuses any other, naming the file. Run from a
# copy of the script in a scratch checkout whose build/zig/zig is, in turn, a
# link to the real compiler and a file of other bytes.
# Usage: check_fetch_zig.sh SOURCE_DIR
set -eu
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/build/zig"
cp "$source_dir/scripts/fetch-zig" "$scratch/scripts/"
status=0

ln -s "$source_dir/build/zig/zig" "$scratch/build/zig/zig"
if ! "$scratch/scripts/fetch-zig" >"$scratch/out" 2>&1; then
    echo "FAIL: the pinned zig was refused: $(cat "$scratch/out")"
    status=1
fi

rm "$scratch/build/zig/zig"
printf 'not the compiler\n' >"$scratch/build/zig/zig"
if "$scratch/scripts/fetch-zig" >"$scratch/out" 2>&1; then
    echo "FAIL: a zig of other bytes was kept"
    status=1
elif ! grep -q "$scratch/build/zig/zig has SHA-256" "$scratch/out"; then
    echo "FAIL: the refusal does not name the file: $(cat "$scratch/out")"
    status=1
fi
[ "$status" -eq 0 ] && echo "fetch-zig keeps the pinned zig and refuses another, naming it"
exit "$status"
