#!/usr/bin/env bash
# Start-up benchmark: the real program from its exec until its port answers (GET /) and until
# its window is mapped, against the floor of a tiny Qt program that listens at once and shows an
# empty window, in turns on one X server (Xvfb, Mesa's software GL); medians of the rounds.
#
#   bash bench/startup.sh [rounds] [build dir]       (defaults: 15 rounds, build dir "build")
#
# The program starts as a user's does with the server on: AutoStart=1 in a portable INI beside
# a copy of the binary (so that no other copy counts as running), with one served folder.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-15}"
build="${2:-$root/build}"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
[ -n "${STARTUP_NO_BUILD:-}" ] || bench_build startup "$build" -DLUMBREL_BENCH=ON -- lumbrel bench_startup
bench="$build/bench/bench_startup"
bench_work lumbrel-startup
bench_xvfb 1024x768x24

mkdir -p "$work/videos"
cp "$build/lumbrel" "$work/lbstartup"
# The program takes ports up to 32767: the first free one from 20000 on.
port=$(python3 -c 'import socket
for p in range(20000, 32768):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); print(p); break
    except OSError:
        pass')
printf '[Settings]\nAutoStart=1\nPort=%s\nVidDirs=1\n[VidDir1]\nDir=%s\nName=Videos\n' \
    "$port" "$work/videos" >"$work/lumbrel.ini"

# One start; appends "<target> <ms to port> <ms to window>" to $work/results.
run() {
    local out
    if [ "$1" = floor ]; then
        out="$("$bench" "$port" "$bench" --floor "$port" 2>>"$work/runs.log")"
    else
        out="$("$bench" "$port" "$work/lbstartup" 2>>"$work/runs.log" >"$work/out")" || true
        out="$(grep '^result' "$work/out" || true)"
    fi
    [ -n "$out" ] || { echo "startup: a run of $1 failed:" >&2; tail -5 "$work/runs.log" >&2; exit 1; }
    read -r _ p w _ <<<"$out"
    echo "$1 $p $w" >>"$work/results"
    printf '   %-8s port %7.1f ms  window %7.1f ms\n' "$1" "$p" "$w"
}

for round in $(seq "$rounds"); do
    echo "== round $round"
    # Each first in turn.
    if [ $((round % 2)) -eq 1 ]; then run lumbrel; run floor; else run floor; run lumbrel; fi
done

median() { awk -v t="$1" -v f="$2" '$1 == t { print $f }' "$work/results" | bench_median; }
lp=$(median lumbrel 2) lw=$(median lumbrel 3) fp=$(median floor 2) fw=$(median floor 3)
echo "== medians of $rounds rounds"
echo "   exec -> port answers:  Lumbrel $lp ms, floor $fp ms, ratio $(awk -v a="$lp" -v b="$fp" 'BEGIN { printf "%.2f", a / b }')"
echo "   exec -> window shown:  Lumbrel $lw ms, floor $fw ms, ratio $(awk -v a="$lw" -v b="$fw" 'BEGIN { printf "%.2f", a / b }')"
bench_check "exec -> port answers in ms" "$lp" "<" 150
