#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) while stress-ng keeps every core busy and the disk
# working, to show that the tests give the same verdict on a busy machine as on a quiet one:
# their waits guard against hangs and never measure speed. Not part of CI; run it after changing
# a test.
#   scripts/test-under-load.sh [stress-ng options]   (default: --cpu <cores> --io 2)
set -euo pipefail
cd "$(dirname "$0")/.."
LUMBREL_WITH_BROWSER=1 ./scripts/install-deps.sh
load=("$@")
[ ${#load[@]} -gt 0 ] || load=(--cpu "$(nproc)" --io 2)
stress-ng "${load[@]}" --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null; wait "$stress_pid" 2>/dev/null || true' EXIT
start=$(date +%s)
status=0
bash scripts/test.sh || status=$?
echo "test-under-load: the test command ended with $status after $(($(date +%s) - start)) s beside stress-ng ${load[*]}"
exit $status
