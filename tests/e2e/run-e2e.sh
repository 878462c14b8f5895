#!/usr/bin/env bash
# End-to-end run: a copy of the built program with its own lumbrel.ini on a private X display,
# generated test videos, and Chromium driven through playwright-core.
#
#   run-e2e.sh <path to lumbrel> <work dir>
#
# The work dir keeps node_modules between runs and receives the artefacts (screenshots, logs)
# under <work dir>/artefacts. Everything else lives in a temporary directory that is removed at
# the end, whatever happens.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <path to lumbrel> <work dir>" >&2
    exit 2
fi
program=$(realpath "$1")
workdir=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/xvfb.sh
source "$here/../support/xvfb.sh"
chromium_bin=${LUMBREL_E2E_CHROMIUM:-/usr/bin/chromium}

log() { printf 'e2e: %s\n' "$*" >&2; }
die() {
    log "$*"
    exit 1
}

for tool in ffmpeg Xvfb xwininfo xdotool node npm curl; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/install-deps.sh with LUMBREL_WITH_BROWSER=1 installs it)"
done
[ -x "$chromium_bin" ] || die "missing $chromium_bin (Debian package chromium)"
[ -x "$program" ] || die "no program at $program"

started=$(date +%s)
mkdir -p "$workdir"
artefacts=$workdir/artefacts
rm -rf "$artefacts"
mkdir -p "$artefacts"

# node_modules live in the work dir so the source tree stays clean; npm ci runs again only when
# the lock file changed since the last install.
nodedir=$workdir/node
mkdir -p "$nodedir"
if ! cmp -s "$here/package-lock.json" "$nodedir/package-lock.json" ||
    [ ! -f "$nodedir/node_modules/playwright-core/package.json" ] ||
    [ ! -f "$nodedir/node_modules/axe-core/axe.min.js" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$nodedir/"
    log "installing playwright-core and axe-core with npm ci"
    # The browser comes from Debian; playwright must never fetch one.
    (cd "$nodedir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) ||
        die "npm ci failed"
fi

tmp=$(mktemp -d /tmp/lumbrel-e2e.XXXXXX)
xvfb_pid=""
app_pid=""
node_pid=""

# Stops a process that this script started: SIGTERM, then SIGKILL after a grace period.
stop_pid() {
    local pid=$1 signal_target=${2:-$1}
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$signal_target" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$signal_target" 2>/dev/null || true
}

cleanup() {
    local rc=$?
    set +e
    # node runs in its own process group with the browser it started.
    [ -n "$node_pid" ] && stop_pid "$node_pid" "-$node_pid"
    [ -n "$app_pid" ] && stop_pid "$app_pid"
    [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
    wait 2>/dev/null
    [ -f "$tmp/app/lumbrel.log" ] && cp "$tmp/app/lumbrel.log" "$artefacts/"
    [ -f "$tmp/app/lumbrel.ini" ] && cp "$tmp/app/lumbrel.ini" "$artefacts/"
    [ -f "$tmp/app/lbpl.wpl" ] && cp "$tmp/app/lbpl.wpl" "$artefacts/"
    rm -rf "$tmp"
    log "took $(($(date +%s) - started)) s, artefacts in $artefacts"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- test videos ---------------------------------------------------------------------------
# Each clip is a plain colour that tells the files apart on screen, with a moving test pattern
# in its middle so that playing and paused look different. -g 25 keeps relative seeks usable.
make_clip() { # <file> <colour 0xRRGGBB> <seconds>
    ffmpeg -nostdin -loglevel error -y \
        -f lavfi -i "color=c=$2:size=320x240:rate=25:duration=$3" \
        -f lavfi -i "testsrc=size=160x120:rate=25:duration=$3" \
        -f lavfi -i "sine=frequency=440:duration=$3" \
        -filter_complex "[0:v][1:v]overlay=80:60:shortest=1[v]" -map "[v]" -map 2:a \
        -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest "$1"
}

media=$tmp/media
films=$media/films
other="$media/other stuff"
mkdir -p "$films/Series/Season 1" "$films/Queue" "$other" "$tmp/app" "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"

log "generating test videos"
make_clip "$films/Red Clip.mp4" 0xD02020 120
make_clip "$films/Tom & Jerry #1.mp4" 0xE0D020 30
make_clip "$films/Café Ñandú.mp4" 0xC020C0 30
make_clip "$films/Series/Season 1/Episode 1.mp4" 0x20C0C0 30
make_clip "$films/Queue/Morning.mp4" 0x20C040 12
make_clip "$films/Queue/Noon.mp4" 0x2040D0 12
make_clip "$films/Queue/Night.mp4" 0xE08020 12
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=5" \
    -c:v mpeg4 -g 25 "$other/Trailer.AVI"
# For the phone remote: two audio tracks and a subtitle track to choose from.
mkdir -p "$other/Tracks"
printf '1\n00:00:00,000 --> 00:00:30,000\nSous-titre\n' >"$tmp/subtitle.srt"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "color=c=0x20C0C0:size=320x240:rate=25:duration=30" \
    -f lavfi -i "testsrc=size=160x120:rate=25:duration=30" \
    -f lavfi -i "sine=frequency=440:duration=30" -f lavfi -i "sine=frequency=660:duration=30" \
    -i "$tmp/subtitle.srt" -filter_complex "[0:v][1:v]overlay=80:60:shortest=1[v]" \
    -map "[v]" -map 2:a -map 3:a -map 4:s -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
    -c:a aac -c:s srt -metadata:s:a:0 language=eng -metadata:s:a:0 title=English \
    -metadata:s:a:1 language=ger -metadata:s:a:1 title=Deutsch \
    -metadata:s:s:0 language=fre -metadata:s:s:0 title=Français "$other/Tracks/Two Voices.mkv"
# A folder of 100,000 files for the remote's Browse: empty files named in order, made at once by
# touch, and a real clip last, so that the last row plays.
many="$other/Many"
mkdir -p "$many"
(cd "$many" && seq -f 'Take %06g.mp4' 1 99999 | xargs -d '\n' touch)
cp "$films/Queue/Morning.mp4" "$many/Take 100000.mp4"
printf 'Family films, watch them in order.\nLes préférés & the rest.\n' >"$films/lb_readme.txt"
printf 'not a video\n' >"$films/notes.txt"
printf 'not a video either\n' >"$films/Queue/cover.txt"
# A subtitle file of another name than the clips', which the remote adds to the one playing.
printf '1\n00:00:00,000 --> 00:00:12,000\nWords\n' >"$films/Queue/Extra words.srt"

# ---- program copy and its settings ---------------------------------------------------------
# A name of its own, so that another running copy of the program is not taken for this one.
app=$tmp/app/lumbrel-e2e-$$
cp "$program" "$app"

port=""
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || die "no free port found"

cat >"$tmp/app/lumbrel.ini" <<EOF
[Settings]
AutoStart=1
Port=$port
VidDirs=2
[FileTypes]
Count=3
1=mp4
2=avi
3=mkv
[VidDir1]
Descend=1
Dir=$films
Name=Films
[VidDir2]
Descend=1
Dir=$other
Name=Other Stuff
EOF

# ---- display -------------------------------------------------------------------------------
# No window manager runs.
xvfb_start 1024x768x24 "$artefacts/xvfb.log" -br || die "Xvfb did not start (see xvfb.log)"
display=$DISPLAY
log "Xvfb on $display, program on port $port"

# ---- program -------------------------------------------------------------------------------
start_program() {
    (
        cd "$tmp/app"
        exec env DISPLAY="$display" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
            XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$app" >>"$tmp/app/lumbrel.log" 2>&1
    ) &
    app_pid=$!

    # Any answer counts: with a password it is 401.
    for _ in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || die "the program ended at start (see lumbrel.log)"
        curl -s -o /dev/null --max-time 60 "http://127.0.0.1:$port/" && break
        sleep 0.1
    done
    curl -s -o /dev/null --max-time 60 "http://127.0.0.1:$port/" || die "the program does not answer on port $port"
}

# SIGTERM ends the program as closing its window does; it must go within the grace period.
end_program() {
    kill -TERM "$app_pid"
    for _ in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && die "FAIL: the program did not end within 60 s of SIGTERM"
    app_rc=0
    wait "$app_pid" || app_rc=$?
    app_pid=""
    [ "$app_rc" -eq 0 ] || die "FAIL: the program ended with status $app_rc after SIGTERM"
}

# ---- scenarios -----------------------------------------------------------------------------
export LUMBREL_URL="http://127.0.0.1:$port"
export LUMBREL_DISPLAY=$display
export LUMBREL_APP_DIR=$tmp/app
export LUMBREL_MEDIA=$media
export LUMBREL_ARTEFACTS=$artefacts
export LUMBREL_CHROMIUM=$chromium_bin
export LUMBREL_BROWSER_PROFILE=$tmp/profile
export LUMBREL_NODE_DIR=$nodedir

run_scenarios() { # <phase>
    set +e
    LUMBREL_E2E_PHASE=$1 setsid node "$here/scenarios.mjs" &
    node_pid=$!
    wait "$node_pid"
    scenarios_rc=$?
    node_pid=""
    set -e
    [ "$scenarios_rc" -eq 0 ] || die "scenarios failed ($1)"
}

start_program
run_scenarios open
end_program

# ---- the same program with a password ------------------------------------------------------
# Set as the owner sets it, from the command line with the program stopped; fed on standard
# input here instead of typed.
password="e2e Pass-$$"
printf '%s\n%s\n' "$password" "$password" | "$app" --set-password >"$artefacts/set-password.log" 2>&1 ||
    die "FAIL: --set-password failed (see set-password.log)"
rm -rf "$tmp/profile"
start_program
LUMBREL_PASSWORD=$password run_scenarios password
end_program
for file in "$tmp/app/lumbrel.ini" "$tmp/app/lumbrel.log" "$artefacts/set-password.log"; do
    ! grep -qF "$password" "$file" || die "FAIL: the password can be read in $file"
done
log "all scenarios passed"
