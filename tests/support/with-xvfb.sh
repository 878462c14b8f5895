#!/bin/bash
# Runs a command on an X server of its own: with-xvfb.sh COMMAND [ARGS...]
# Xvfb picks a free display number itself and writes it only once it accepts connections, so no
# two tests can take the same number and no client connects too early. -noreset keeps the server
# as it is when its last client leaves (a reset would refuse a client connecting meanwhile). The
# server's own messages are shown when the command fails.
set -u
log=$(mktemp "${TMPDIR:-/tmp}/xvfb.XXXXXX.log")
exec 4< <(
    Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>&1 >"$log" 2>&1 &
    echo "pid $!"
    wait
)
server=""
read -r -t 5 _ server <&4
finish() {
    [ -z "$server" ] || kill "$server" 2>/dev/null
    rm -f "$log"
}
trap finish EXIT
if ! read -r -t 30 number <&4 || [ -z "$number" ]; then
    echo "with-xvfb: Xvfb reported no display; its messages:" >&2
    cat "$log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "with-xvfb: the command ended with status $status; Xvfb's messages on $DISPLAY:" >&2
    cat "$log" >&2
fi
exit "$status"
