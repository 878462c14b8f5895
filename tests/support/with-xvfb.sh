#!/bin/bash
# Runs a command on an X server of its own: with-xvfb.sh COMMAND [ARGS...]
# The server's own messages are shown when the command fails.
set -u
# shellcheck source=tests/support/xvfb.sh
source "$(dirname "$0")/xvfb.sh"
log=$(mktemp "${TMPDIR:-/tmp}/xvfb.XXXXXX.log")
xvfb_pid=""
finish() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
    rm -f "$log"
}
trap finish EXIT
xvfb_start 1024x768x24 "$log" || exit 1
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "with-xvfb: the command ended with status $status; Xvfb's messages on $DISPLAY:" >&2
    cat "$log" >&2
fi
exit "$status"
