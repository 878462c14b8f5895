# Shared set-up of the benchmark scripts; sourced, not run. Defines:
#   bench_build NAME BUILD [cmake options...] -- TARGETS...   configure and build quietly; on
#                                                              failure print the log and exit
#   bench_work PREFIX          a temporary work folder in $work, removed at exit together with
#                              every process given to bench_track
#   bench_track PID            a process to end at exit (last tracked, first ended)
#   bench_untrack PID          one that has ended already
#   bench_xvfb WxHxD           an X server of that screen in $xvfb_pid, with DISPLAY, software GL
#                              and a private XDG_RUNTIME_DIR exported for what runs next
#   bench_wait_for COMMAND...  runs COMMAND every 0.1 s, for up to 20 s, until it succeeds

bench_build() {
    local name="$1" build="$2"
    shift 2
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    echo "== building ${targets[*]} in $build"
    mkdir -p "$build"
    if ! { cmake -S "$root" -B "$build" "${options[@]}" >/dev/null &&
        cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"; } \
        >"$build/$name-build.log" 2>&1; then
        cat "$build/$name-build.log" >&2
        exit 1
    fi
}

# shellcheck source=tests/support/xvfb.sh
source "$root/tests/support/xvfb.sh"

bench_tracked=()
bench_cleanup() {
    local i
    for ((i = ${#bench_tracked[@]} - 1; i >= 0; i--)); do
        kill "${bench_tracked[i]}" 2>/dev/null || true
        wait "${bench_tracked[i]}" 2>/dev/null || true
    done
    [ -z "${work:-}" ] || rm -rf "$work"
}

bench_work() {
    work="$(mktemp -d "/tmp/$1-XXXXXX")"
    trap bench_cleanup EXIT
}

bench_track() { bench_tracked+=("$1"); }

bench_untrack() {
    local kept=() p
    for p in "${bench_tracked[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
    bench_tracked=("${kept[@]+"${kept[@]}"}")
}

bench_xvfb() {
    mkdir -p "$work/runtime"
    chmod 700 "$work/runtime"
    xvfb_start "$1" "$work/xvfb.log" || exit 1
    bench_track "$xvfb_pid"
    export LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR="$work/runtime"
    unset QT_QPA_PLATFORM
}

bench_wait_for() {
    local _
    for _ in $(seq 200); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    "$@"
}

# wrk's latency figure ("812.00us", "1.20ms", "2.00s") in microseconds.
bench_to_us() {
    awk -v v="$1" 'BEGIN { n = v + 0
        if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000; else if (v ~ /s$/) print n * 1000000;
        else print n }'
}

# bench_wrk_rounds RESULTS ROUNDS DURATION CPU URLS TARGET...: ROUNDS rounds, each of wrk -t1 at 1
# and at 16 connections on every TARGET in turn (URLS names an associative array of target ->
# URL), wrk pinned to CPU. Appends "target conns round req/s p50-us p99-us" lines to RESULTS.
bench_wrk_rounds() {
    local results="$1" rounds="$2" duration="$3" cpu="$4"
    local -n bench_urls="$5"
    shift 5
    local round conns t out rps p50 p99 errors
    for round in $(seq "$rounds"); do
        for conns in 1 16; do
            for t in "$@"; do
                # One request per connection on both sides: nginx keeps none either.
                out="$(taskset -c "$cpu" wrk -t1 -c"$conns" -d"${duration}s" --latency \
                    --timeout 10s -H "Connection: close" "${bench_urls[$t]}")"
                rps="$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")"
                p50="$(bench_to_us "$(awk '$1 == "50%" { print $2 }' <<<"$out")")"
                p99="$(bench_to_us "$(awk '$1 == "99%" { print $2 }' <<<"$out")")"
                errors="$(awk '/Socket errors|Non-2xx/ { printf "%s ", $0 }' <<<"$out")"
                echo "$t $conns $round $rps $p50 $p99" >>"$results"
                printf '   round %s, %2s conn, %-14s %10s req/s  p50 %8s us  p99 %8s us %s\n' \
                    "$round" "$conns" "$t" "$rps" "$p50" "$p99" "$errors"
            done
        done
    done
}

# bench_median: the median of the numbers on standard input, one per line.
bench_median() {
    sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# bench_field RESULTS TARGET CONNS FIELD: the median over the rounds of one field (4 req/s, 5 p50,
# 6 p99) of bench_wrk_rounds' lines.
bench_field() {
    awk -v t="$2" -v c="$3" -v f="$4" '$1 == t && $2 == c { print $f }' "$1" | bench_median
}

# bench_check NAME VALUE COMPARISON GOAL: says whether VALUE COMPARISON GOAL holds.
bench_check() {
    if awk -v v="$2" -v g="$4" "BEGIN { exit !(v $3 g) }"; then
        echo "   met:     $1 ($2 $3 $4)"
    else
        echo "   NOT met: $1 ($2, goal $3 $4)"
    fi
}

# bench_wakeups PID: how often the thread PID (a process's main thread) has been woken so far: its
# voluntary context switches, each a sleep that ended.
bench_wakeups() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$1/task/$1/status"; }

# bench_wrk_failures LOG TARGET CONNS: the failed requests (socket errors and answers other than
# 2xx or 3xx) of every round of TARGET at CONNS connections, from bench_wrk_rounds' printed lines.
bench_wrk_failures() {
    awk -v t="$2" -v c="$3" '$3 == c && $5 == t {
            for (i = 6; i <= NF; i++) {
                if ($i ~ /^(connect|read|write|timeout)$/) n += $(i + 1) + 0
                if ($i == "responses:") n += $(i + 1)
            }
        } END { print n + 0 }' "$1"
}
