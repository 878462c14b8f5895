#!/usr/bin/env bash
# Builds the tests labelled `asan` with AddressSanitizer + UndefinedBehaviorSanitizer and those
# labelled `tsan` with ThreadSanitizer, each in a build directory of its own, runs them, and fails
# on any failed test or any sanitizer report. Every test carries both labels unless its
# lumbrel_add_test call says why it cannot run under one (tests/CMakeLists.txt). Only the test
# executables are built, not the program or its windows.
#   scripts/sanitize.sh [address] [thread]        (default: both)
# LUMBREL_ASAN_BUILD and LUMBREL_TSAN_BUILD name other build directories (default build-asan and
# build-tsan). Known false positives of Qt, libmpv and libmicrohttpd are suppressed by the files in
# tests/sanitizers/, one reason per entry; no check is turned off.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

supp="$root/tests/sanitizers"
status=0

suppressions() { # sanitizer [separator]: its suppressions option, when there is a file for it
    [ -f "$supp/$1.supp" ] && echo "${2:-}suppressions=$supp/$1.supp:print_suppressions=0"
    return 0
}

run_kind() { # kind build-dir label
    local kind="$1" build="$2" label="$3"
    echo "== sanitize: $kind in $build"
    # -O1 keeps the instrumented tests quick without slowing the build much.
    cmake -S . -B "$build" -DLUMBREL_SANITIZE="$kind" -DLUMBREL_TESTS=ON -DLUMBREL_BENCH=OFF \
        -DLUMBREL_FUZZ=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null

    # Each test's executable has the test's name.
    local wanted=()
    mapfile -t wanted < <(ctest --test-dir "$build" -N -L "^$label\$" | sed -n 's/^ *Test *#[0-9]*: //p')
    if [ ${#wanted[@]} -eq 0 ]; then
        echo "sanitize: no test labelled $label" >&2
        status=1
        return
    fi
    echo "sanitize: ${wanted[*]}"
    cmake --build "$build" -j"$(nproc)" --target "${wanted[@]}"

    # Reports go to files as well, so that none can hide in a test's swallowed output.
    local reports="$build/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    local ok=0
    ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1:log_path=$reports/asan" \
    LSAN_OPTIONS="$(suppressions lsan)" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan$(suppressions ubsan :)" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan$(suppressions tsan :)" \
        ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -L "^$label\$" || ok=1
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
    address) run_kind address "${LUMBREL_ASAN_BUILD:-build-asan}" asan ;;
    thread) run_kind thread "${LUMBREL_TSAN_BUILD:-build-tsan}" tsan ;;
    *)
        echo "usage: $0 [address] [thread]" >&2
        exit 2
        ;;
    esac
done
exit $status
