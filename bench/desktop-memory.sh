#!/usr/bin/env bash
# Idle memory of the whole program with the desktop's media controls on (a session bus) and off
# (none), each in its own copy and X display, after it has sat idle for a while.
#   bash bench/desktop-memory.sh [build dir, default build] [idle seconds, default 5]
set -euo pipefail
build=$(realpath "${1:-build}")
idle=${2:-5}
[ -x "$build/lumbrel" ] || { echo "no $build/lumbrel: build the target lumbrel first" >&2; exit 1; }
tmp=$(mktemp -d /tmp/lumbrel-mem.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# One run: prints "RSS x MiB, PSS y MiB" of the idle program. $1: on or off.
measure() {
    local dir=$tmp/$1
    mkdir -p "$dir/runtime"
    chmod 700 "$dir/runtime"
    cp "$build/lumbrel" "$dir/lbmem-$1"
    printf '[Settings]\nPort=0\n' >"$dir/lumbrel.ini"
    local run="XDG_RUNTIME_DIR=$dir/runtime $dir/lbmem-$1 >$dir/log 2>&1 & pid=\$!; sleep $idle;
        awk '/^Rss:/ {r=\$2} /^Pss:/ {p=\$2} END {printf \"RSS %.1f MiB, PSS %.1f MiB\", r/1024, p/1024}' /proc/\$pid/smaps_rollup;
        kill -TERM \$pid; wait \$pid || true"
    if [ "$1" = on ]; then
        dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$run"
    else
        DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-bus xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$run"
    fi
}
for round in 1 2 3; do
    echo "round $round: media controls on:  $(measure on)"
    echo "round $round: media controls off: $(measure off)"
done
