#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each of them.
#   scripts/fuzz.sh --fixed          the test command's run: a fixed seed and a fixed number of
#                                    runs per target over the stored inputs; the same commit gives
#                                    the same verdict every time, and a failure is reproduced by
#                                    the command line in its log
#   scripts/fuzz.sh [seconds]        a random search for that long per target (default 20), for
#                                    example `scripts/fuzz.sh 600` before a change lands
# Exits non-zero when a target fails; its input is kept in build-fuzz/artifacts/.
# LUMBREL_FUZZ_BUILD names another build directory (default build-fuzz).
# Once the fault behind a failure is mended, its input goes into fuzz/corpus/<target>/ as
# regress-<what>: the ordinary test run replays every stored input (test_<target>_corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=random
seconds=20
case "${1:-}" in
--fixed) mode=fixed ;;
'') ;;
*[!0-9]* | 0)
    echo "usage: $0 [--fixed | seconds per target]" >&2
    exit 2
    ;;
*) seconds="$1" ;;
esac
build="${LUMBREL_FUZZ_BUILD:-build-fuzz}"

# Runs per target in the fixed run: about ten seconds each on one core of the CI machine.
declare -A fixed_runs=([fuzz_page_producer]=100000 [fuzz_shortcut_text]=300000 [fuzz_ini_file]=1000)
fixed_seed=1

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ not found (install clang and libclang-rt-14-dev)" >&2
    exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMBREL_FUZZ=ON -DLUMBREL_TESTS=OFF -DLUMBREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumbrel_fuzzers

# Without address randomisation: the fuzzer also learns the pointers it sees compared, so a run
# with a fixed seed searches the same way only when they are the same every time.
norandom=()
if [ "$mode" = fixed ]; then
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        norandom=(setarch "$(uname -m)" -R)
    else
        echo "fuzz: cannot turn address randomisation off here; the runs may differ" >&2
    fi
fi

mkdir -p "$build/artifacts"
status=0
for fuzzer in "$build"/fuzzers/*; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer")"
    common=(-reload=0 -timeout=60 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$name-")
    if [ "$mode" = fixed ]; then
        runs="${fixed_runs[$name]:-10000}"
        # New inputs go to an empty directory; the stored ones are handed over by name in one
        # sorted list, so neither the file system's order nor an earlier run changes the search.
        work="$build/fixed/$name"
        rm -rf "$work"
        mkdir -p "$work/new"
        seeds=()
        [ -d "fuzz/corpus/$name" ] && mapfile -t seeds < <(find "fuzz/corpus/$name" -type f | LC_ALL=C sort)
        printf '%s\n' "${seeds[@]}" | paste -sd, >"$work/seeds"
        args=(-seed="$fixed_seed" -runs="$runs" -seed_inputs=@"$work/seeds" "${common[@]}" "$work/new")
        echo "fuzz: $name, seed $fixed_seed, $runs runs over ${#seeds[@]} stored inputs"
    else
        corpus="$build/corpus/$name"
        mkdir -p "$corpus"
        args=(-max_total_time="$seconds" "${common[@]}" "$corpus")
        [ -d "fuzz/corpus/$name" ] && args+=("fuzz/corpus/$name")
        echo "fuzz: $name for ${seconds}s"
    fi
    if ! "${norandom[@]}" "$fuzzer" "${args[@]}" 2>"$build/$name.log"; then
        echo "fuzz: $name FAILED: ${norandom[*]} $fuzzer ${args[*]}" >&2
        echo "fuzz: see $build/$name.log" >&2
        tail -n 40 "$build/$name.log" >&2
        status=1
    else
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$build/$name.log" || true
    fi
done
exit $status
