#!/usr/bin/env bash
# Load report of Lumbrel's HTTP server: 200 concurrent connections on the directory pages and on a
# command link, with requests per second, p50/p99 latency, errors, and the server's resident memory
# (idle, peak, and after each load).
#
#   bash bench/load-report.sh [build dir]        (default build dir: build-bench)
#
# Settings from the environment: CONNECTIONS (default 200), DURATION seconds per run (default 10),
# LUMBREL_PORT (default 18090), KEEP_ALIVE (default 0).
# The server allows 16 connections per client address, so the load comes from several wrk runs at
# once, each with up to 8 connections from a loopback address of its own (127.0.1.1, 127.0.1.2,
# ...; wrk cannot choose one, so bench/bind_source.c is preloaded into it to bind its sockets).
# Requests/s is their sum, p50 the median of their p50s and p99 the largest of their p99s.
# Needs wrk and curl (apt-get install wrk curl). Builds lumbrel_benchserver, the real server with
# its request handler, main-thread hand-over and a player that does nothing (bench/).
# The fixture, in a temporary directory: small/ with 50 video files, large/ with 1,000 video files
# and 200 other files, a 2 KB lb_readme.txt in each. Each connection makes one request and asks
# for the close; with KEEP_ALIVE=1 wrk keeps its connections, as browsers do with HTTP/1.1.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
connections="${CONNECTIONS:-200}"
duration="${DURATION:-10}"
# Below the limit: a client that reconnects the moment its answer has arrived can come back
# before the server has counted its closed connection down, and at the limit it is refused.
per_address=8
port="${LUMBREL_PORT:-18090}"
keep_alive="${KEEP_ALIVE:-0}"
close_header=(-H "Connection: close")
[ "$keep_alive" = 1 ] && close_header=()

for tool in wrk curl; do
    command -v "$tool" >/dev/null || {
        echo "load-report: $tool is missing (apt-get install wrk curl)" >&2
        exit 1
    }
done

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build load-report "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBREL_BENCH=ON -DLUMBREL_TESTS=OFF \
    -- lumbrel_benchserver
server_bin="$build/bench/lumbrel_benchserver"

bench_work lumbrel-load
cc -shared -fPIC -O2 -o "$work/bind_source.so" "$root/bench/bind_source.c" -ldl

fixture="$work/fixture"
mkdir -p "$fixture/small" "$fixture/large"
readme="$(head -c 2048 < <(yes 'Lumbrel load report readme line.'))"
printf '%s' "$readme" >"$fixture/small/lb_readme.txt"
printf '%s' "$readme" >"$fixture/large/lb_readme.txt"
(cd "$fixture/small" && seq -f 'Movie %02g.avi' 1 50 | xargs -d '\n' truncate -s 700M)
(cd "$fixture/large" && seq -f 'Episode %04g.avi' 1 1000 | xargs -d '\n' truncate -s 350M)
(cd "$fixture/large" && seq -f 'Notes %03g.txt' 1 200 | xargs -d '\n' truncate -s 4K)

"$server_bin" "$work" "$port" "$fixture/small" "$fixture/large" >"$work/server.out" 2>&1 &
server_pid=$!
bench_track "$server_pid"
bench_wait_for grep -q '^listening on' "$work/server.out" || {
    cat "$work/server.out" >&2
    exit 1
}

kb() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$server_pid/status"; }
curl -sf "http://127.0.0.1:$port/dir/0/" -o /dev/null
idle_rss="$(kb VmRSS)"

# wrk's latency figures in milliseconds.
to_ms() {
    awk -v v="$1" 'BEGIN { n = v + 0
        if (v ~ /us$/) print n / 1000; else if (v ~ /ms$/) print n; else if (v ~ /s$/) print n * 1000;
        else print n }'
}

declare -A label=(
    ["/dir/0/"]="directory page, 50 files"
    ["/dir/1/"]="directory page, 1,000 files"
    ["/cmd/voldn"]="command /cmd/voldn"
)
rows=()
for path in /dir/0/ /dir/1/ /cmd/voldn; do
    bytes="$(curl -sf "http://127.0.0.1:$port$path" | wc -c)"
    echo "== $connections connections for ${duration}s on $path ($bytes bytes)"
    runs=$(((connections + per_address - 1) / per_address))
    pids=()
    for i in $(seq "$runs"); do
        c=$((connections - (i - 1) * per_address))
        [ "$c" -le "$per_address" ] || c=$per_address
        LD_PRELOAD="$work/bind_source.so" LUMBREL_BIND_SOURCE="127.0.1.$i" \
            wrk -t1 -c"$c" -d"${duration}s" --latency --timeout 10s "${close_header[@]}" \
            "http://127.0.0.1:$port$path" >"$work/wrk.$i" &
        pids+=($!)
    done
    wait "${pids[@]}"
    rps=0 p50s=() p99=0 errors=0
    for i in $(seq "$runs"); do
        out="$(cat "$work/wrk.$i")"
        rps="$(awk -v s="$rps" '/^Requests\/sec:/ { s += $2 } END { printf "%.0f", s }' <<<"$out")"
        p50s+=("$(to_ms "$(awk '$1 == "50%" { print $2 }' <<<"$out")")")
        p99="$(awk -v a="$p99" -v b="$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")" \
            'BEGIN { print (b + 0 > a + 0) ? b : a }')"
        errors=$((errors + $(awk '/Socket errors/ { gsub(",", ""); s = $4 + $6 + $8 + $10 }
                   /Non-2xx/ { s += $NF } END { print s + 0 }' <<<"$out")))
    done
    p50="$(printf '%s\n' "${p50s[@]}" | bench_median)"
    # Let the connection threads end before the memory is read.
    sleep 2
    rows+=("| ${label[$path]} | $rps | $p50 | $p99 | $errors | $(kb VmRSS) |")
done
peak_rss="$(kb VmHWM)"

echo
mode="one request per connection"
[ "$keep_alive" = 1 ] && mode="connections kept"
echo "Lumbrel HTTP server ($mode), $connections concurrent connections from $(((connections + per_address - 1) / per_address)) addresses, ${duration}s per row"
echo "on $(nproc) cores; resident memory of the server process in kB (idle: $idle_rss, peak: $peak_rss)."
echo
echo "| Load | Requests/s | p50 (ms) | p99 (ms) | Errors | RSS after (kB) |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
