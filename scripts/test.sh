#!/usr/bin/env bash
# Installs what is needed, builds Lumbrel with its tests, every warning an error, and runs every
# test: the unit, window, player, server, process, remote script, formatting and end-to-end
# tests, then the tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer (by their labels), then each fuzzer with a fixed seed and number of runs over
# its stored inputs. The same commit gives the same verdict every time.
# Each stage's time is printed at its end, so a slow suite shows where its time goes.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { # name command...: runs the command and prints its time
    local name="$1" start=$SECONDS
    shift
    "$@"
    echo "test.sh: $name took $((SECONDS - start)) s"
}
stage "installing" env LUMBREL_WITH_BROWSER=1 ./scripts/install-deps.sh
stage "configuring" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBREL_TESTS=ON \
    -DLUMBREL_WERROR=ON
stage "building" cmake --build build -j"$(nproc)"
stage "the tests" ctest --test-dir build --output-on-failure -j"$(nproc)"
stage "the sanitizer builds and runs" bash scripts/sanitize.sh
stage "the fuzz runs" bash scripts/fuzz.sh --fixed
