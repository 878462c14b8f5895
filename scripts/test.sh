#!/usr/bin/env bash
# Installs what is needed, builds Lumbrel with its tests, every warning an error, and runs every
# test: the unit, window, player, server, process, remote script, formatting and end-to-end
# tests, then the tests again under AddressSanitizer + UndefinedBehaviorSanitizer and
# ThreadSanitizer (by their labels), then each fuzzer with a fixed seed and number of runs over
# its stored inputs. The same commit gives the same verdict every time.
set -euo pipefail
cd "$(dirname "$0")/.."
LUMBREL_WITH_BROWSER=1 ./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBREL_TESTS=ON -DLUMBREL_WERROR=ON
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure -j"$(nproc)")
bash scripts/sanitize.sh
bash scripts/fuzz.sh --fixed
