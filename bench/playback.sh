#!/usr/bin/env bash
# Playback benchmark: Lumbrel's main window against standalone mpv on one X server (Xvfb
# 1280x800, Mesa's software GL), generated 720p and 1080p H.264 clips with sound, at the panel's
# size and at full screen, several rounds with the two in turn. Per run: CPU of the player
# process plus the X server, frames dropped (mpv's frame-drop-count + vo-drop-frame-count) and
# memory; per round, Lumbrel's CPU over mpv's.
#
#   LUMBREL_WITH_BENCH=1 bash scripts/install-deps.sh && bash bench/playback.sh [rounds] [build dir]
#
# Defaults: 3 rounds, build dir "build"; SECONDS_PER_RUN (default 15) sets the measured time,
# PLAYBACK_VIEWS (default "panel full") the views.
# Full screen runs with a small window manager (matchbox) on the display, which acts on the
# full-screen request; the panel-size runs have none, as the window would be maximised.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
build="${2:-$root/build}"
seconds="${SECONDS_PER_RUN:-15}"
views="${PLAYBACK_VIEWS:-panel full}"

for tool in mpv matchbox-window-manager Xvfb ffmpeg; do
    command -v "$tool" >/dev/null || {
        echo "playback: $tool is missing (LUMBREL_WITH_BENCH=1 bash scripts/install-deps.sh)" >&2
        exit 1
    }
done

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
[ -n "${PLAYBACK_NO_BUILD:-}" ] || bench_build playback "$build" -DLUMBREL_BENCH=ON -- bench_playback
bench="$build/bench/bench_playback"
bench_work lumbrel-playback

length=$((seconds + 15))
for clip in 720:1280x720 1080:1920x1080; do
    echo "== making a ${clip%%:*}p clip of ${length}s"
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=${clip#*:}:rate=30:duration=$length" \
        -f lavfi -i "sine=frequency=440:duration=$length" -c:v libx264 -preset veryfast -g 60 \
        -pix_fmt yuv420p -c:a aac -shortest "$work/${clip%%:*}p.mp4"
done

bench_xvfb 1280x800x24

# One run: "lumbrel" or "mpv", clip, size; prints the result line's fields.
run() {
    "$bench" "$1" "$work/$2.mp4" "$3" "$seconds" "$xvfb_pid" 2>>"$work/runs.log" |
        awk '$1 == "result" { $1 = ""; print substr($0, 2) }'
}

rows=()
for view in $views; do
    if [ "$view" = full ]; then
        matchbox-window-manager -use_titlebar no 2>>"$work/wm.log" &
        wm_pid=$!
        bench_track "$wm_pid"
        sleep 1
    fi
    for clip in 720p 1080p; do
        panel_size=""
        for round in $(seq "$rounds"); do
            # The two in turn: Lumbrel first in odd rounds, mpv first in even ones. mpv's window
            # takes the size of Lumbrel's video widget, measured in the first run.
            if [ -z "$panel_size" ]; then
                l=($(run lumbrel "$clip" "$view"))
                panel_size="${l[5]}"
                m=($(run mpv "$clip" "$([ "$view" = full ] && echo full || echo "$panel_size")"))
            elif [ $((round % 2)) -eq 0 ]; then
                m=($(run mpv "$clip" "$([ "$view" = full ] && echo full || echo "$panel_size")"))
                l=($(run lumbrel "$clip" "$view"))
            else
                l=($(run lumbrel "$clip" "$view"))
                m=($(run mpv "$clip" "$([ "$view" = full ] && echo full || echo "$panel_size")"))
            fi
            lt=$(awk -v a="${l[0]}" -v b="${l[1]}" 'BEGIN { printf "%.1f", a + b }')
            mt=$(awk -v a="${m[0]}" -v b="${m[1]}" 'BEGIN { printf "%.1f", a + b }')
            ratio=$(awk -v a="$lt" -v b="$mt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
            echo "$clip $view $ratio $((l[2] + l[3])) $((m[2] + m[3]))" >>"$work/ratios"
            rows+=("| $clip | $view ${l[5]} / ${m[5]} | $round | $lt (${l[0]} + ${l[1]}) | $mt (${m[0]} + ${m[1]}) | **$ratio** | $((l[2] + l[3])) / $((m[2] + m[3])) | ${l[4]} / ${m[4]} |")
            echo "${rows[-1]}"
        done
    done
    if [ "$view" = full ]; then
        kill "$wm_pid" 2>/dev/null || true
        wait "$wm_pid" 2>/dev/null || true
        bench_untrack "$wm_pid"
    fi
done

echo
echo "Lumbrel's main window against standalone mpv, ${seconds}s per run after a warm-up, Xvfb 1280x800,"
echo "Mesa software GL, $(nproc) cores. CPU in % of one core: player process + X server."
echo
echo "| Clip | View (Lumbrel / mpv video size) | Round | Lumbrel CPU % | mpv CPU % | Ratio | Dropped frames L / mpv | RSS MiB L / mpv |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"

# Per clip and view: the median ratio over the rounds, and the dropped frames over all rounds.
echo
echo "Goals (median over the rounds):"
for view in $views; do
    for clip in 720p 1080p; do
        median=$(awk -v c="$clip" -v v="$view" '$1 == c && $2 == v { print $3 }' "$work/ratios" |
            bench_median)
        bench_check "$clip $view: CPU against mpv" "$median" "<=" 1.1
        read -r ld md < <(awk -v c="$clip" -v v="$view" '$1 == c && $2 == v { l += $4; m += $5 } END { print l + 0, m + 0 }' "$work/ratios")
        bench_check "$clip $view: frames dropped, Lumbrel against mpv" "$ld" "<=" "$md"
    done
done
