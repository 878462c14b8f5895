#!/usr/bin/env bash
# Exit-time benchmark: SIGTERM to the real program's exit while a 100,000-file folder is listed
# (50 clients on /api/dir, 8 on its folder page, all reading slowly), 20 polls are parked and 20
# wrong passwords are being checked, against the exit of the same program idle, in turns in one
# run under one X server; medians of the rounds. The goal: under 1 s with everything in flight.
# A third figure is the exit while the search index still walks the folder (just after the start).
#
#   bash bench/exit-time.sh [rounds] [build dir]     (defaults: 5 rounds, build dir "build")
#
# Needs curl. The program runs as a user's does, with AutoStart=1 and a password set.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
build="${2:-$root/build}"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
[ -n "${EXIT_NO_BUILD:-}" ] || bench_build exit-time "$build" -- lumbrel
bench_work lumbrel-exit
bench_xvfb 1024x768x24

mkdir -p "$work/videos"
# Names only: empty files cost a listing what videos do.
(cd "$work/videos" && seq -f 'f%06g.mp4' 0 99999 | xargs touch)
cp "$build/lumbrel" "$work/lbexit"
port=$(python3 -c 'import socket
for p in range(20000, 32768):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); print(p); break
    except OSError:
        pass')
printf '[Settings]\nAutoStart=1\nPort=%s\nVidDirs=1\n[VidDir1]\nDir=%s\nName=Videos\n' \
    "$port" "$work/videos" >"$work/lumbrel.ini"
password=Sesame-42
printf '%s\n%s\n' "$password" "$password" |
    env -u DISPLAY QT_QPA_PLATFORM= "$work/lbexit" --set-password >/dev/null 2>&1
url="http://127.0.0.1:$port"
api() { curl -s -u "me:$password" "$url$1"; }
index_done() { api /api/status | grep -q '"done":true'; }

# One run: start, wait (for the index unless $1 is "indexing"), load (unless "idle"), SIGTERM;
# appends "<kind> <ms from signal to exit> <status>" to $work/results.
run() {
    local kind="$1" pid loads=() i
    "$work/lbexit" >>"$work/program.log" 2>&1 &
    pid=$!
    bench_track "$pid"
    bench_wait_for curl -s -o /dev/null "$url/"
    [ "$kind" = indexing ] || bench_wait_for index_done
    if [ "$kind" != idle ]; then
        local version
        version=$(api /api/status | sed -n 's/.*"version":\([0-9]*\).*/\1/p')
        for i in $(seq 50); do
            curl -s -o /dev/null --limit-rate 20k --interface "127.0.2.$i" -u "me:$password" \
                "$url/api/dir/0/" &
            loads+=($!)
        done
        for i in $(seq 8); do
            curl -s -o /dev/null --limit-rate 20k --interface "127.0.4.$i" -u "me:$password" \
                "$url/dir/0/" &
            loads+=($!)
        done
        for i in $(seq 20); do
            curl -s -o /dev/null --interface "127.0.1.$i" -u "me:$password" \
                "$url/api/status?since=$version" &
            loads+=($!)
            curl -s -o /dev/null --interface "127.0.3.$i" -u "me:guess$i" "$url/api/status" &
            loads+=($!)
        done
        # Answered after all of those were sent.
        api /api/dirs >/dev/null
    fi
    local start end status=0
    start=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid" || status=$?
    end=$(date +%s%N)
    bench_untrack "$pid"
    for i in "${loads[@]+"${loads[@]}"}"; do
        kill "$i" 2>/dev/null || true
        wait "$i" 2>/dev/null || true
    done
    local ms=$(((end - start) / 1000000))
    echo "$kind $ms $status" >>"$work/results"
    printf '   %-8s exit %6d ms after SIGTERM, status %d\n' "$kind" "$ms" "$status"
}

for round in $(seq "$rounds"); do
    echo "== round $round"
    if [ $((round % 2)) -eq 1 ]; then run idle; run loaded; else run loaded; run idle; fi
    run indexing
done

median() { awk -v k="$1" '$1 == k { print $2 }' "$work/results" | bench_median; }
idle=$(median idle) loaded=$(median loaded) indexing=$(median indexing)
failed=$(awk '$3 != 0' "$work/results" | wc -l)
echo "== medians of $rounds rounds"
echo "   idle:                      $idle ms"
echo "   everything in flight:      $loaded ms (ratio to idle $(awk -v a="$loaded" -v b="$idle" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'))"
echo "   while the index walks:     $indexing ms"
echo "   runs ending with a status other than 0: $failed"
bench_check "exit with everything in flight in ms" "$loaded" "<" 1000
