#!/usr/bin/env bash
# Folder listings as folders grow: the remote's JSON listing and the folder page at 1,000, 10,000
# and 100,000 entries, as ratios against the floor (a bare readdir + fstatat scan of the same
# folder) and against nginx's autoindex (JSON and HTML) in the same run, every request scanning
# its folder as nginx's do ([Library] KeepListings=0); then the same answers from kept listings (the
# default, on a second server), and the servers' memory after the largest listings against idle.
#
#   bash bench/listing-growth.sh [build dir]         (default build dir: build-bench)
#
# Settings from the environment: RUNS per measurement (default 15; 5 at 100,000 entries),
# LUMBREL_PORT (18090), NGINX_PORT (18091), BEFORE_SERVER (a lumbrel_benchserver built from other
# sources, measured beside this one as "before"), and the cores: SERVER_CPU (1) for Lumbrel and
# the floor, NGINX_CPU (2) for nginx's one worker, BEFORE_CPU (3), CLIENT_CPU (0) for curl.
# Needs nginx-light and curl.
# Each size is a folder of video files (sparse, made with truncate) and a tenth as many others.
# Times are the median of RUNS requests made one after another by curl (time_total), a new
# connection each, at one connection. The servers compared take turns request by request, forwards
# in one round and backwards in the next (A B, B A: ABBA), so that a change of the machine's other
# load falls on all of them alike.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
runs="${RUNS:-15}"
lport="${LUMBREL_PORT:-18090}"
nport="${NGINX_PORT:-18091}"
bport=$((lport + 2))
server_cpu="${SERVER_CPU:-1}"
nginx_cpu="${NGINX_CPU:-2}"
before_cpu="${BEFORE_CPU:-3}"
client_cpu="${CLIENT_CPU:-0}"

for tool in nginx curl; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        echo "listing-growth: $tool is missing (apt-get install nginx-light curl)" >&2
        exit 1
    fi
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build listing-growth "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBREL_BENCH=ON \
    -DLUMBREL_TESTS=OFF -- lumbrel_benchserver listing_floor
server_bin="$build/bench/lumbrel_benchserver"
floor_bin="$build/bench/listing_floor"

bench_work lumbrel-listing
chmod 755 "$work"
fixture="$work/fixture"
sizes=(1000 10000 100000)
echo "== laying out the fixture in $fixture"
for n in "${sizes[@]}"; do
    mkdir -p "$fixture/f$n"
    (cd "$fixture/f$n" && seq -f 'Episode %06g - a longer title.avi' 1 "$n" | xargs -d '\n' truncate -s 350M)
    (cd "$fixture/f$n" && seq -f 'Notes %06g.txt' 1 $((n / 10)) | xargs -d '\n' truncate -s 4K)
done

start_server() { # binary port log cpu -> pid in $started
    taskset -c "$4" "$1" "$work/$2" "$2" "$fixture/f1000" "$fixture/f10000" "$fixture/f100000" \
        >"$3" 2>&1 &
    started=$!
    bench_track "$started"
    bench_wait_for grep -q '^listening on' "$3" || { cat "$3" >&2; exit 1; }
}
kport=$((lport + 3))
mkdir -p "$work/$lport" "$work/$bport" "$work/$kport"
# Every request scans its folder, as nginx's do; the kept listings are measured apart, on a
# server of their own with the default.
printf '[Library]\nKeepListings=0\n' >"$work/$lport/lumbrel.ini"
printf '[Library]\nKeepListings=0\n' >"$work/$bport/lumbrel.ini"
start_server "$server_bin" "$lport" "$work/lumbrel.out" "$server_cpu"
lumbrel_pid=$started
start_server "$server_bin" "$kport" "$work/kept.out" "$server_cpu"
kept_pid=$started
before_pid=
if [ -n "${BEFORE_SERVER:-}" ]; then
    start_server "$BEFORE_SERVER" "$bport" "$work/before.out" "$before_cpu"
    before_pid=$started
fi

mkdir -p "$work/nginx-temp"
cat >"$work/nginx.conf" <<NGINX
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx-temp;
    server {
        listen 127.0.0.1:$nport;
        location /html/ { alias $fixture/; autoindex on; }
        location /json/ { alias $fixture/; autoindex on; autoindex_format json; }
    }
}
NGINX
taskset -c "$nginx_cpu" "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
bench_track $!
bench_wait_for curl -sf "http://127.0.0.1:$nport/json/f1000/" -o /dev/null

# Resident memory a second after the last answer: the answer's body is freed once sent, a moment
# after the client has read it.
rss_kb() { sleep 1; awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# p50s RUNS URL...: the median time_total of each URL in ms, one a line, in the URLs' order. Each
# round asks every URL once, the order reversed from one round to the next.
p50s() {
    local count="$1" i r
    shift
    local urls=("$@") order=()
    local times="$work/times"
    rm -rf "$times" && mkdir "$times"
    for ((r = 0; r < count; r++)); do
        order=()
        for ((i = 0; i < ${#urls[@]}; i++)); do
            if ((r % 2 == 0)); then order+=("$i"); else order=("$i" "${order[@]}"); fi
        done
        for i in "${order[@]}"; do
            taskset -c "$client_cpu" curl -sf -o /dev/null -w '%{time_total}\n' "${urls[i]}" \
                >>"$times/$i"
        done
    done
    for ((i = 0; i < ${#urls[@]}; i++)); do
        sort -g "$times/$i" | awk '{ v[NR] = $1 } END { printf "%.3f\n", v[int((NR + 1) / 2)] * 1000 }'
    done
}
# The URLs of one kind of listing of size index $2 ("json" or "html" in $1): ours, nginx's, and
# the before server's when there is one.
urls_of() {
    local api=/dir
    [ "$1" = json ] && api=/api/dir
    echo "http://127.0.0.1:$lport$api/$2/" "http://127.0.0.1:$nport/$1/f${sizes[$2]}/"
    [ -z "$before_pid" ] || echo "http://127.0.0.1:$bport$api/$2/"
}

idle_kb="$(rss_kb "$lumbrel_pid")"
before_idle_kb="$([ -z "$before_pid" ] || rss_kb "$before_pid")"
echo
echo "Median of $runs requests (5 at 100,000 entries), ms, and ratios; Lumbrel and the floor on"
echo "core $server_cpu, nginx on core $nginx_cpu, curl on core $client_cpu; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Entries | floor | JSON | JSON/floor | nginx JSON | JSON/nginx | HTML | HTML/floor | nginx HTML | HTML/nginx |"
echo "|---|---|---|---|---|---|---|---|---|---|"
declare -A json_ms html_ms ratio_json ratio_html ratio_floor before_json before_html
for i in 0 1 2; do
    n="${sizes[$i]}"
    r="$runs"
    [ "$n" -ge 100000 ] && r=5
    floor="$(taskset -c "$server_cpu" "$floor_bin" "$fixture/f$n" "$r")"
    # shellcheck disable=SC2046
    mapfile -t got < <(p50s "$r" $(urls_of json "$i"))
    json="${got[0]}" njson="${got[1]}" before_json[$n]="${got[2]:-}"
    [ "$n" -ge 100000 ] && after_json_kb="$(rss_kb "$lumbrel_pid")"
    # shellcheck disable=SC2046
    mapfile -t got < <(p50s "$r" $(urls_of html "$i"))
    html="${got[0]}" nhtml="${got[1]}" before_html[$n]="${got[2]:-}"
    json_ms[$n]="$json" html_ms[$n]="$html"
    ratio_json[$n]="$(awk -v a="$json" -v b="$njson" 'BEGIN { printf "%.2f", a / b }')"
    ratio_html[$n]="$(awk -v a="$html" -v b="$nhtml" 'BEGIN { printf "%.2f", a / b }')"
    ratio_floor[$n]="$(awk -v a="$html" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
    awk -v n="$n" -v f="$floor" -v j="$json" -v nj="$njson" -v h="$html" -v nh="$nhtml" \
        'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                 n, f, j, j / f, nj, j / nj, h, h / f, nh, h / nh }'
done
after_html_kb="$(rss_kb "$lumbrel_pid")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Goals:"
for n in "${sizes[@]}"; do
    bench_check "JSON/nginx at $n" "${ratio_json[$n]}" "<=" 1.0
    bench_check "HTML/nginx at $n" "${ratio_html[$n]}" "<=" 1.0
    bench_check "HTML/floor at $n" "${ratio_floor[$n]}" "<=" 1.3
done
for kind in JSON HTML; do
    declare -n ms="${kind,,}_ms"
    slope="$(awk -v a="${ms[1000]}" -v b="${ms[100000]}" 'BEGIN { printf "%.2f", (b - a) / 99 }')"
    bench_check "$kind ms per 1,000 entries (1,000 to 100,000)" "$slope" "<=" 4.5
    unset -n ms
done

# The remote asks a big folder in pages: the first page of 200, against nginx's whole JSON listing
# (nginx has no pages) and against our whole listing, in the same run.
echo
echo "The remote's first page (offset=0&limit=200), ms:"
echo
echo "| Entries | page | whole JSON | page/whole | nginx JSON | page/nginx |"
echo "|---|---|---|---|---|---|"
for i in 0 1 2; do
    n="${sizes[$i]}"
    r="$runs"
    [ "$n" -ge 100000 ] && r=5
    mapfile -t got < <(p50s "$r" "http://127.0.0.1:$lport/api/dir/$i/?offset=0&limit=200" \
        "http://127.0.0.1:$lport/api/dir/$i/" "http://127.0.0.1:$nport/json/f$n/")
    awk -v n="$n" -v p="${got[0]}" -v w="${got[1]}" -v nj="${got[2]}" \
        'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n", n, p, w, p / w, nj, p / nj }'
done

echo
echo "Kept listings (the default; a server of its own, each folder scanned once before): the"
echo "remote's next page (offset=200&limit=200), the whole JSON and the folder page, ms:"
echo
echo "| Entries | next page | whole JSON | JSON/nginx | folder page | HTML/nginx | scanned JSON/kept |"
echo "|---|---|---|---|---|---|---|"
kept_idle_kb="$(rss_kb "$kept_pid")"
for i in 0 1 2; do
    n="${sizes[$i]}"
    r="$runs"
    [ "$n" -ge 100000 ] && r=5
    for path in "/api/dir/$i/" "/dir/$i/"; do
        taskset -c "$client_cpu" curl -sf -o /dev/null "http://127.0.0.1:$kport$path"
    done
    mapfile -t got < <(p50s "$r" "http://127.0.0.1:$kport/api/dir/$i/?offset=200&limit=200" \
        "http://127.0.0.1:$kport/api/dir/$i/" "http://127.0.0.1:$nport/json/f$n/" \
        "http://127.0.0.1:$kport/dir/$i/" "http://127.0.0.1:$nport/html/f$n/")
    awk -v n="$n" -v p="${got[0]}" -v j="${got[1]}" -v nj="${got[2]}" -v h="${got[3]}" \
        -v nh="${got[4]}" -v s="${json_ms[$n]}" \
        'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |\n",
                 n, p, j, j / nj, h, h / nh, s / j }'
done
echo
echo "The kept server's resident memory: idle $kept_idle_kb KiB, $(rss_kb "$kept_pid") KiB with" \
    "the three folders kept (dropped after two minutes unasked)"

if [ -n "$before_pid" ]; then
    echo
    echo "Before (BEFORE_SERVER, on core $before_cpu) in the same rounds, ms:"
    echo
    echo "| Entries | JSON before | JSON now | now/before | HTML before | HTML now | now/before |"
    echo "|---|---|---|---|---|---|---|"
    for n in "${sizes[@]}"; do
        awk -v n="$n" -v jb="${before_json[$n]}" -v j="${json_ms[$n]}" -v hb="${before_html[$n]}" \
            -v h="${html_ms[$n]}" 'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                                   n, jb, j, j / jb, hb, h, h / hb }'
    done
    echo
    echo "Before's resident memory: idle $before_idle_kb KiB, $(rss_kb "$before_pid") KiB after the same listings"
fi
echo
echo "Resident memory: idle $idle_kb KiB, after the JSON listings up to 100,000 entries" \
    "$after_json_kb KiB, after the folder pages too $after_html_kb KiB"
