#!/bin/bash
# check-package.sh CPACK BUILD_DIR VERSION: builds lumbrel_<VERSION>_<arch>.deb in BUILD_DIR with
# CPACK, then checks what it holds, that the library dependencies were found, and that the
# desktop entry, the AppStream metainfo and the manual page pass their validators without a
# remark. Every problem is named; the status is 0 only without any.
set -uo pipefail
cpack=$1 build=$2 version=$3
problems=0
problem() {
    echo "package: $*" >&2
    problems=$((problems + 1))
}
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli man; do
    command -v "$tool" >/dev/null || {
        echo "package: $tool is missing (bash scripts/install-deps.sh installs it)" >&2
        exit 1
    }
done

arch=$(dpkg --print-architecture)
deb="$build/lumbrel_${version}_${arch}.deb"
rm -f "$deb"
if ! (cd "$build" && "$cpack" -G DEB >cpack.log 2>&1); then
    cat "$build/cpack.log" >&2
    echo "package: cpack failed" >&2
    exit 1
fi
[ -f "$deb" ] || {
    cat "$build/cpack.log" >&2
    echo "package: cpack made no $deb" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
dpkg-deb -c "$deb" >"$work/contents"
echo "contents of $(basename "$deb"):"
cat "$work/contents"
icons=/usr/share/icons/hicolor
wanted=(
    /usr/bin/lumbrel
    /usr/share/applications/lumbrel.desktop
    /usr/share/metainfo/io.github.lumbrel.Lumbrel.metainfo.xml
    /usr/share/man/man1/lumbrel.1.gz
    /usr/share/doc/lumbrel/changelog.gz
    $icons/scalable/apps/lumbrel.svg
)
for size in 48 64 128 256 512; do
    wanted+=("$icons/${size}x${size}/apps/lumbrel.png")
done
for path in "${wanted[@]}"; do
    grep -q " \.$path\$" "$work/contents" || problem "$path is not in the package"
done
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/lumbrel$' "$work/contents" ||
    problem "/usr/bin/lumbrel is not an executable file of root's"

dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libmpv libmicrohttpd libsodium libqrencode libqt6widgets6 libqt6dbus6 libc6; do
    [[ "$depends" == *"$library"* ]] || problem "Depends names no $library (dpkg-shlibdeps)"
done
[ "$(dpkg-deb -f "$deb" Package)" = lumbrel ] || problem "the package is not called lumbrel"

# Each PNG has the size of its folder: width and height are bytes 16 to 23 of the header.
for size in 48 64 128 256 512; do
    png="$work/root$icons/${size}x${size}/apps/lumbrel.png"
    [ -f "$png" ] || continue
    got=$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')
    want=$(printf '%08x%08x' "$size" "$size")
    [ "$got" = "$want" ] || problem "$icons/${size}x${size}/apps/lumbrel.png is not ${size}x${size}"
done

# The validators say nothing at all about files that are right.
desktop="$work/root/usr/share/applications/lumbrel.desktop"
if [ -f "$desktop" ]; then
    out=$(desktop-file-validate "$desktop" 2>&1) || problem "desktop-file-validate failed"
    [ -z "$out" ] || problem "desktop-file-validate: $out"
fi
metainfo="$work/root/usr/share/metainfo/io.github.lumbrel.Lumbrel.metainfo.xml"
if [ -f "$metainfo" ]; then
    out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) ||
        problem "appstreamcli validate failed: $out"
    echo "$out"
    if grep -E '^[EWI]: ' <<<"$out" >/dev/null; then
        problem "appstreamcli validate has remarks"
    fi
fi
manual="$work/root/usr/share/man/man1/lumbrel.1.gz"
if [ -f "$manual" ]; then
    out=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$manual" 2>&1 >/dev/null) ||
        problem "man -l failed"
    [ -z "$out" ] || problem "man --warnings: $out"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$manual" 2>/dev/null | grep -q -- '--autostart' ||
        problem "the manual page does not describe --autostart"
fi

# The packed program is the one built here.
if [ -x "$work/root/usr/bin/lumbrel" ]; then
    out=$("$work/root/usr/bin/lumbrel" --version 2>&1)
    [ "$out" = "lumbrel $version" ] || problem "the packed program says '$out'"
fi

if [ "$problems" -ne 0 ]; then
    echo "package: $problems problems" >&2
    exit 1
fi
echo "package: $(basename "$deb") holds what it should, and its files validate cleanly"
