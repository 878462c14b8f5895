#!/usr/bin/env bash
# Soak benchmark: the real program under Xvfb with Mesa's software GL, one request after another
# for a number of minutes (40% file links into a folder of forty 1-second 320x240 clips, 5%
# enqueues of that folder, the rest command words), the program's memory and the latencies every
# five minutes, then SIGTERM and the time the program takes to end.
#
#   bash bench/soak.sh [minutes] [build dir]          (defaults: 60, build)
#
# SOAK_INTERVAL (seconds, default 300) sets the report interval; SOAK_PORT (default 18140) the
# port. Goals: no crash, memory after minute ten grows less than 5 MiB, a command's p99 under
# 50 ms, a clean exit within a second.
#
# SOAK_ATTACKS=1: the program has a password and a second folder of 20,000 files; the second half
# of the run adds password guesses from many loopback addresses, listings of the big folder and
# 40 parked status polls beside the owner, and the SIGTERM comes with all of them in flight. The
# owner's command p50/p99 alone and beside the attacks are reported; the goals are the same.
# SOAK_LISTINGS (default 8), SOAK_GUESSERS (16) and SOAK_POLLS (40) set how many of each run at
# once, 0 for none.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-60}"
build="${2:-$root/build}"
interval="${SOAK_INTERVAL:-300}"
port="${SOAK_PORT:-18140}"
attacks="${SOAK_ATTACKS:-0}"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build soak "$build" -DLUMBREL_BENCH=ON -- lumbrel bench_soak
bench_work lumbrel-soak

echo "== making forty clips"
mkdir -p "$work/clips"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 \
    -f lavfi -i sine=frequency=440:duration=1 -c:v libx264 -g 25 -preset ultrafast \
    -pix_fmt yuv420p -c:a aac -shortest "$work/clips/clip01.mp4"
for i in $(seq -w 2 40); do cp "$work/clips/clip01.mp4" "$work/clips/clip$i.mp4"; done

# The program keeps its INI beside the executable: a copy of its own in the work folder.
cp "$build/lumbrel" "$work/lumbrel"
cat >"$work/lumbrel.ini" <<INI
[Settings]
AutoStart=1
Port=$port
VidDirs=1
[VidDir1]
Descend=1
Dir=$work/clips
Name=clips
INI
mode=()
if [ "$attacks" = 1 ]; then
    echo "== a big folder of 20,000 files and a password"
    mkdir -p "$work/big"
    (cd "$work/big" && seq -f "item%05g.mp4" 1 20000 | xargs touch)
    sed -i 's/^VidDirs=1$/VidDirs=2/' "$work/lumbrel.ini"
    printf '[VidDir2]\nDescend=1\nDir=%s\nName=big\n' "$work/big" >>"$work/lumbrel.ini"
    export SOAK_PASSWORD="soak-owner-pass"
    printf '%s\n%s\n' "$SOAK_PASSWORD" "$SOAK_PASSWORD" |
        env -u DISPLAY QT_QPA_PLATFORM= "$work/lumbrel" --set-password >/dev/null
    mode=(attacks)
fi

bench_xvfb 1280x800x24

"$work/lumbrel" 2>"$work/lumbrel.err" >&2 &
program_pid=$!
bench_track "$program_pid"
bench_wait_for curl -s -o /dev/null "http://127.0.0.1:$port/" || {
    echo "soak: the program did not answer on port $port" >&2
    cat "$work/lumbrel.err" >&2
    exit 1
}

echo "== $minutes minutes of requests, a report every ${interval}s (pid $program_pid, $DISPLAY)"
status=0
"$build/bench/bench_soak" "$port" "$program_pid" "$work/clips" "$minutes" "$interval" \
    "${mode[@]}" | tee "$work/soak.out" || status=$?

if [ "$attacks" = 1 ]; then
    # The request side sent the SIGTERM with the attacks in flight and timed the end.
    exit_status=0
    wait "$program_pid" || exit_status=$?
    bench_untrack "$program_pid"
    exit_ms=$(awk -F': ' '/^exit after SIGTERM with the attacks/ { print $2 }' "$work/soak.out")
    echo "exit after SIGTERM: status $exit_status in $exit_ms ms"
elif kill -0 "$program_pid" 2>/dev/null; then
    start=$(date +%s%N)
    kill -TERM "$program_pid"
    exit_status=0
    wait "$program_pid" || exit_status=$?
    end=$(date +%s%N)
    bench_untrack "$program_pid"
    exit_ms=$(((end - start) / 1000000))
    echo "exit after SIGTERM: status $exit_status in $exit_ms ms"
else
    exit_status=0
    wait "$program_pid" || exit_status=$?
    bench_untrack "$program_pid"
    echo "the program died: status $exit_status (128+n is signal n)"
    status=1
fi
if [ -s "$work/lumbrel.err" ]; then
    echo "== the program's standard error, without the sound system's complaints (last 20 lines)"
    grep -v -e "^ALSA lib" -e "pw.conf" "$work/lumbrel.err" | tail -n 20
fi

echo
echo "Goals:"
bench_check "the program alive to the end (1 = yes)" "$((status == 0))" "==" 1
growth=$(awk -F': ' '/^growth after minute ten/ { print $2 }' "$work/soak.out")
if [ -n "$growth" ]; then
    bench_check "memory growth after minute ten, MiB" "$growth" "<" 5
else
    echo "   (no memory growth: the run ended before a report after minute ten)"
fi
bench_check "worst command p99, ms" \
    "$(awk -F': ' '/^worst command p99/ { print $2 }' "$work/soak.out")" "<" 50
if [ "$attacks" = 1 ]; then
    bench_check "command p99 beside the attacks, ms" \
        "$(awk -F': ' '/^attacked command p99/ { print $2 }' "$work/soak.out")" "<" 50
fi
if [ -n "${exit_ms:-}" ]; then
    bench_check "exit after SIGTERM, ms" "$exit_ms" "<" 1000
    bench_check "exit status after SIGTERM" "$exit_status" "==" 0
fi
exit "$status"
