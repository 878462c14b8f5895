#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 20]
# Exits non-zero when a target finds a crash; its input is kept in build-fuzz/artifacts/.
# The default runs the three targets for about 60 s in all; a longer search is, for example,
#   scripts/fuzz.sh 1800
# LUMBREL_FUZZ_BUILD names another build directory (default build-fuzz).
# Once the fault behind a crash is mended, its input goes into fuzz/corpus/<target>/ as
# regress-<what>: the ordinary test run replays every stored input (test_<target>_corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build="${LUMBREL_FUZZ_BUILD:-build-fuzz}"

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ not found (install clang and libclang-rt-14-dev)" >&2
    exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMBREL_FUZZ=ON -DLUMBREL_TESTS=OFF -DLUMBREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumbrel_fuzzers

mkdir -p "$build/artifacts"
status=0
for fuzzer in "$build"/fuzzers/*; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer")"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    echo "fuzz: $name for ${seconds}s"
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
        "$corpus" "${seeds[@]+"${seeds[@]}"}" 2>"$build/$name.log"; then
        echo "fuzz: $name FAILED; see $build/$name.log" >&2
        tail -n 40 "$build/$name.log" >&2
        status=1
    else
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$build/$name.log" || true
    fi
done
exit $status
