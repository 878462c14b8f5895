#!/usr/bin/env bash
# Installs what is needed, builds Lumbrel with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
LUMBREL_WITH_BROWSER=1 ./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBREL_TESTS=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"
