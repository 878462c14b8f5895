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
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    bench_track "$xvfb_pid"
    bench_wait_for test -s "$work/display"
    export DISPLAY=":$(cat "$work/display")"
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
