#!/usr/bin/env bash
# Builds the Debian package, installs it with apt, and runs the installed program as a user would:
# /usr/bin/lumbrel --version, --autostart on and off, and a real start under a private X server
# until its window shows and its port answers, ended with SIGTERM; then removes the package.
# Not part of the test command: it changes what is installed on this machine. Run as root (or
# with sudo at hand) from the source tree: bash scripts/test-package-install.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/support/xvfb.sh

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
step() { echo "== $*"; }
fail() {
    echo "test-package-install: $*" >&2
    exit 1
}

bash scripts/install-deps.sh
step "build and pack"
log=$(mktemp "${TMPDIR:-/tmp}/lumbrel-pack.XXXXXX.log")
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build build -j"$(nproc)" && rm -f build/lumbrel_*.deb &&
    (cd build && cpack -G DEB); } >"$log" 2>&1; then
    tail -40 "$log" >&2
    fail "the package was not built"
fi
rm -f "$log"
debs=(build/lumbrel_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
echo "${debs[0]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-install.XXXXXX")
xvfb_pid="" program="" installed=0
finish() {
    [ -z "$program" ] || kill -KILL "$program" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    if [ "$installed" = 1 ]; then
        step "remove"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq lumbrel >/dev/null
        [ ! -e /usr/bin/lumbrel ] || echo "test-package-install: /usr/bin/lumbrel is still there" >&2
        echo "removed"
    fi
    rm -rf "$work"
}
trap finish EXIT

step "install"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./${debs[0]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
installed=1
dpkg-query -W -f='${Package} ${Version} ${Status}\n' lumbrel
for file in /usr/share/applications/lumbrel.desktop \
    /usr/share/metainfo/io.github.lumbrel.Lumbrel.metainfo.xml \
    /usr/share/icons/hicolor/256x256/apps/lumbrel.png; do
    [ -f "$file" ] || fail "$file is not installed"
done
man -w lumbrel

# A user of their own: a fresh home, nothing of this machine's user touched.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset XDG_CONFIG_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

step "/usr/bin/lumbrel --version"
version=$(/usr/bin/lumbrel --version)
echo "$version"
[[ "$version" == "lumbrel "* ]] || fail "unexpected version text"

step "/usr/bin/lumbrel --autostart on, off"
/usr/bin/lumbrel --autostart on
cat "$HOME/.config/autostart/lumbrel.desktop"
grep -qx 'Exec=/usr/bin/lumbrel' "$HOME/.config/autostart/lumbrel.desktop" ||
    fail "the autostart entry does not start /usr/bin/lumbrel"
desktop-file-validate "$HOME/.config/autostart/lumbrel.desktop"
/usr/bin/lumbrel --autostart off
[ ! -e "$HOME/.config/autostart/lumbrel.desktop" ] || fail "the autostart entry is still there"

step "a real start under Xvfb"
port=""
for candidate in $(seq 28080 28180); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "no free port"
mkdir -p "$HOME/.config/lumbrel"
printf '[Settings]\nAutoStart=1\nPort=%s\n' "$port" >"$HOME/.config/lumbrel/lumbrel.ini"
xvfb_start 1024x768x24 "$work/xvfb.log"
/usr/bin/lumbrel >"$work/lumbrel.log" 2>&1 &
program=$!
# A hang guard of a minute; each wait ends as soon as its event comes.
shown="" answered=""
for _ in $(seq 600); do
    kill -0 "$program" 2>/dev/null || { cat "$work/lumbrel.log" >&2; fail "the program ended"; }
    [ -n "$shown" ] || ! xwininfo -root -children | grep -q '"Lumbrel": ("' || shown=yes
    [ -n "$answered" ] || answered=$(curl -s -o /dev/null -w '%{http_code}' \
        "http://127.0.0.1:$port/cmd/" | grep -x 200 || true)
    [ -z "$shown" ] || [ -z "$answered" ] || break
    sleep 0.1
done
[ -n "$shown" ] || fail "no window showed within a minute"
[ -n "$answered" ] || fail "port $port did not answer within a minute"
echo "window shown; http://127.0.0.1:$port/cmd/ answers 200"
kill -TERM "$program"
status=0
wait "$program" || status=$?
program=""
echo "ended on SIGTERM with status $status"
cat "$work/lumbrel.log"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q '^\[Keys\]' "$HOME/.config/lumbrel/lumbrel.ini" ||
    fail "the settings were not saved in ~/.config/lumbrel/lumbrel.ini"
[ ! -e /usr/bin/lumbrel.ini ] || fail "/usr/bin/lumbrel.ini was written"
echo "settings saved in ~/.config/lumbrel/: $(ls "$HOME/.config/lumbrel" | tr '\n' ' ')"
