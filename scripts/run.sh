#!/usr/bin/env bash
# Installs what is needed, builds Lumbrel and starts it. Its settings live in
# ~/.config/lumbrel/ (as an installed program's do), not in build/, which a clean build deletes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target lumbrel
config="${XDG_CONFIG_HOME:-$HOME/.config}/lumbrel"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "lumbrel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Run it on a desktop, or under a virtual X server:" >&2
    echo "    xvfb-run -a -s '-screen 0 1024x768x24' build/lumbrel --config-dir \"$config\"" >&2
    exit 1
fi
exec build/lumbrel --config-dir "$config" "$@"
