#!/usr/bin/env bash
# Installs what Lumbrel needs to build, run and test on Debian 12. Idempotent: packages that are
# already installed are skipped, and apt is not touched at all when nothing is missing.
set -euo pipefail

packages=(
    # build
    g++ cmake pkg-config qt6-base-dev libqt6opengl6-dev libmpv-dev libmicrohttpd-dev
    libsodium-dev libsqlite3-dev
    # compiled objects kept between builds, so a rebuild of the same sources (another clone, the
    # sanitizer builds of an unchanged commit) does not compile them again
    ccache
    # the thumbnails: one frame of a video (libffmpegthumbnailer), written as PNG (libpng)
    libffmpegthumbnailer-dev libpng-dev
    # the announcement on the local network (DNS-SD through the Avahi daemon)
    libavahi-client-dev
    # tests and benchmarks
    googletest libgtest-dev libbenchmark-dev xvfb xauth x11-utils libx11-dev ffmpeg curl clang
    libclang-rt-14-dev clang-format
    # the process tests: keys to the window, a network of its own, another user
    xdotool iproute2 util-linux
    # every core kept busy while the tests run (scripts/test-under-load.sh)
    stress-ng
    # the desktop's media controls over D-Bus, and a slow file system for the load tests
    playerctl dbus libfuse3-dev fuse3
    # the remote's QR code
    libqrencode-dev
    # the icons drawn from the SVG (the remote's home-screen icons, the package's), the Debian
    # package (cpack -G DEB) and its checks (tests/package)
    dpkg-dev librsvg2-bin desktop-file-utils appstream man-db
    # the announcement's tests: an Avahi daemon and its own system bus in each of two network
    # namespaces joined by a bridge
    avahi-daemon avahi-utils iproute2
)
# The end-to-end run drives Chromium, and full screen needs a small window manager to act on it.
if [ "${LUMBREL_WITH_BROWSER:-0}" = 1 ]; then
    packages+=(chromium nodejs npm xdotool matchbox-window-manager)
fi
# The server load benchmark measures nginx beside Lumbrel with wrk; the playback benchmark
# compares with standalone mpv, full screen under a small window manager; perf for profiling;
# lintian to look over the Debian package; the thumbnail benchmark compares with the
# ffmpegthumbnailer command.
if [ "${LUMBREL_WITH_BENCH:-0}" = 1 ]; then
    packages+=(nginx-light wrk mpv matchbox-window-manager linux-perf lintian ffmpegthumbnailer)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# Node and npm may come from outside Debian's packages; take them as they are when present.
if [ "${LUMBREL_WITH_BROWSER:-0}" = 1 ] && command -v node >/dev/null && command -v npm >/dev/null; then
    filtered=()
    for p in "${missing[@]}"; do
        case "$p" in nodejs | npm) ;; *) filtered+=("$p") ;; esac
    done
    missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: everything is installed"
    exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
