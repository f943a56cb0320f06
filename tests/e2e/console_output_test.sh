#!/bin/sh
# Runs console_output_test.exe in a real console: Wine gives a program a
# console when the Linux side is a terminal, so the program runs inside
# tmux, detached, on a tmux server of this test's own (its socket in a
# scratch folder), which the test stops at the end, also when the program
# hangs.
#   console_output_test.sh PROGRAM
# ZELCAM_WINE_RUN holds the command that runs a Windows program.
set -eu
program=$1
command -v tmux >/dev/null || { echo "tmux is missing (scripts/setup installs it)"; exit 1; }

scratch=$(mktemp -d)
socket=$scratch/tmux.socket
stop() {
    tmux -S "$socket" kill-server 2>/dev/null || true
    rm -rf "$scratch"
}
trap stop EXIT
unset TMUX

# The result file lies in the program's working folder, so that it needs no
# Windows form of its path. UTF-8 for Wine's own locale, which gives the
# system code page 1252.
tmux -S "$socket" -f /dev/null new-session -d -x 120 -y 40 -c "$scratch" \
    "LANG=C.UTF-8 $ZELCAM_WINE_RUN '$program' result.txt; echo \$? >status.new && mv status.new status"

waited=0
while [ ! -f "$scratch/status" ]; do
    if [ "$waited" -ge 1200 ]; then
        echo "console_output_test.exe did not end within 120 seconds; the terminal shows:"
        tmux -S "$socket" capture-pane -p 2>/dev/null | grep -v "^ *$" || true
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done

[ -f "$scratch/result.txt" ] && cat "$scratch/result.txt"
status=$(cat "$scratch/status")
[ "$status" = 0 ] || { echo "console_output_test.exe exited with $status"; exit 1; }
