#!/usr/bin/env bash
# Builds the unit, server and quality tests with AddressSanitizer + UndefinedBehaviorSanitizer and
# the server and hand-over tests with ThreadSanitizer, each in a build directory of its own, runs
# them, and fails on any failed test or any sanitizer report. Only the test executables are built,
# not the program or its windows.
#   scripts/sanitize.sh [address] [thread]        (default: both)
# LUMBREL_ASAN_BUILD and LUMBREL_TSAN_BUILD name other build directories (default build-asan and
# build-tsan). Known false positives of Qt, libmpv and libmicrohttpd are suppressed by the files in
# tests/sanitizers/, one reason per entry; no check is turned off.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

# The unit tests (core logic) and everything that drives the real server.
address_tests=(test_settings test_library test_web_pages test_playback
    test_http_server test_main_thread_invoker test_request_handler test_http_idle_timeout
    test_quality_load test_quality_faults test_quality_core
    test_fuzz_ini_file_corpus test_fuzz_shortcut_text_corpus test_fuzz_page_producer_corpus)
# Where threads meet: the server, the hand-over to the main thread, and the loads on them.
thread_tests=(test_http_server test_main_thread_invoker test_request_handler
    test_quality_load test_quality_faults)

supp="$root/tests/sanitizers"
status=0

suppressions() { # sanitizer [separator]: its suppressions option, when there is a file for it
    [ -f "$supp/$1.supp" ] && echo "${2:-}suppressions=$supp/$1.supp:print_suppressions=0"
    return 0
}

run_kind() { # kind build-dir test...
    local kind="$1" build="$2"
    shift 2
    echo "== sanitize: $kind in $build"
    # -O1 keeps the instrumented tests quick without slowing the build much.
    cmake -S . -B "$build" -DLUMBREL_SANITIZE="$kind" -DLUMBREL_TESTS=ON -DLUMBREL_BENCH=OFF \
        -DLUMBREL_FUZZ=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null

    # Only the tests that this tree has: a test added later joins by its name here.
    local available=() wanted=()
    mapfile -t available < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
    for t in "$@"; do
        if printf '%s\n' "${available[@]}" | grep -qx "$t"; then
            wanted+=("$t")
        else
            echo "sanitize: no target $t in this tree; skipped" >&2
        fi
    done
    cmake --build "$build" -j"$(nproc)" --target "${wanted[@]}"

    # Reports go to files as well, so that none can hide in a test's swallowed output.
    local reports="$build/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    local regex
    regex="^($(IFS='|'; echo "${wanted[*]}"))\$"
    local ok=0
    ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1:log_path=$reports/asan" \
    LSAN_OPTIONS="$(suppressions lsan)" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan$(suppressions ubsan :)" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan$(suppressions tsan :)" \
        ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R "$regex" || ok=1
    if compgen -G "$reports/*" >/dev/null; then
        echo "sanitize: $kind reports:" >&2
        cat "$reports"/* >&2
        ok=1
    fi
    if [ $ok -ne 0 ]; then
        echo "sanitize: $kind FAILED" >&2
        status=1
    fi
}

for kind in "${kinds[@]}"; do
    case "$kind" in
    address) run_kind address "${LUMBREL_ASAN_BUILD:-build-asan}" "${address_tests[@]}" ;;
    thread) run_kind thread "${LUMBREL_TSAN_BUILD:-build-tsan}" "${thread_tests[@]}" ;;
    *)
        echo "usage: $0 [address] [thread]" >&2
        exit 2
        ;;
    esac
done
exit $status
