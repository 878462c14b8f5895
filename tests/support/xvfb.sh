# shellcheck shell=bash
# Starting a private X server; sourced, not run. Defines:
#   xvfb_start SCREEN LOG [Xvfb options...]   starts Xvfb with one screen of SCREEN (WxHxD), its
#       messages in LOG; sets xvfb_pid and exports DISPLAY once the server accepts connections.
#       Fails, with the server's messages on standard error and the server ended, when it
#       reports no display.
# Xvfb picks a free display number itself (-displayfd) and writes it only once it listens, so no
# two servers take the same number and no client connects too early. -noreset keeps the server
# as it is when its last client leaves (a reset would refuse a client connecting meanwhile).
# Local connections only, so no cookie is needed.

xvfb_start() {
    local screen="$1" log="$2" reported number="" _
    shift 2
    reported=$(mktemp "${TMPDIR:-/tmp}/xvfb-display.XXXXXX")
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset "$@" 3>"$reported" >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
        # Only a whole line counts: a number caught half written would name another display.
        if read -r number <"$reported" && [ -n "$number" ]; then
            break
        fi
        number=""
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$reported"
    if [ -z "$number" ]; then
        kill "$xvfb_pid" 2>/dev/null
        echo "Xvfb reported no display; its messages:" >&2
        cat "$log" >&2
        return 1
    fi
    export DISPLAY=":$number"
    unset XAUTHORITY
}
