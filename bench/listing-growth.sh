#!/usr/bin/env bash
# Folder listings as folders grow: the remote's JSON listing and the folder page at 1,000, 10,000
# and 100,000 entries, as ratios against the floor (a bare readdir + fstatat scan of the same
# folder) and against nginx's autoindex (JSON and HTML) in the same run, then the server's memory
# after the largest listings against idle.
#
#   bash bench/listing-growth.sh [build dir]         (default build dir: build-bench)
#
# Settings from the environment: RUNS per measurement (default 15; 5 at 100,000 entries),
# LUMBREL_PORT (18090), NGINX_PORT (18091), BEFORE_SERVER (a lumbrel_benchserver built from other
# sources, measured beside this one as "before"). Needs nginx-light and curl.
# Each size is a folder of video files (sparse, made with truncate) and a tenth as many others.
# Times are the median of RUNS requests made one after another by curl (time_total), a new
# connection each.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
runs="${RUNS:-15}"
lport="${LUMBREL_PORT:-18090}"
nport="${NGINX_PORT:-18091}"
bport=$((lport + 2))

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

start_server() { # binary port log -> pid in $started
    "$1" "$work/$2" "$2" "$fixture/f1000" "$fixture/f10000" "$fixture/f100000" >"$3" 2>&1 &
    started=$!
    bench_track "$started"
    bench_wait_for grep -q '^listening on' "$3" || { cat "$3" >&2; exit 1; }
}
mkdir -p "$work/$lport" "$work/$bport"
start_server "$server_bin" "$lport" "$work/lumbrel.out"
lumbrel_pid=$started
before_pid=
if [ -n "${BEFORE_SERVER:-}" ]; then
    start_server "$BEFORE_SERVER" "$bport" "$work/before.out"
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
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
bench_track $!
bench_wait_for curl -sf "http://127.0.0.1:$nport/json/f1000/" -o /dev/null

# Resident memory a second after the last answer: the answer's body is freed once sent, a moment
# after the client has read it.
rss_kb() { sleep 1; awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Median of time_total over the runs, in ms.
p50() {
    local url="$1" count="$2" i
    for ((i = 0; i < count; i++)); do
        curl -sf -o /dev/null -w '%{time_total}\n' "$url"
    done | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] * 1000 }'
}

idle_kb="$(rss_kb "$lumbrel_pid")"
before_idle_kb="$([ -z "$before_pid" ] || rss_kb "$before_pid")"
echo
echo "Median of $runs requests (5 at 100,000 entries), ms, and ratios:"
echo
echo "| Entries | floor | JSON | JSON/floor | nginx JSON | JSON/nginx | HTML | HTML/floor | nginx HTML | HTML/nginx |"
echo "|---|---|---|---|---|---|---|---|---|---|"
declare -A before_json before_html
for i in 0 1 2; do
    n="${sizes[$i]}"
    r="$runs"
    [ "$n" -ge 100000 ] && r=5
    floor="$("$floor_bin" "$fixture/f$n" "$r")"
    json="$(p50 "http://127.0.0.1:$lport/api/dir/$i/" "$r")"
    [ "$n" -ge 100000 ] && after_json_kb="$(rss_kb "$lumbrel_pid")"
    html="$(p50 "http://127.0.0.1:$lport/dir/$i/" "$r")"
    njson="$(p50 "http://127.0.0.1:$nport/json/f$n/" "$r")"
    nhtml="$(p50 "http://127.0.0.1:$nport/html/f$n/" "$r")"
    if [ -n "$before_pid" ]; then
        before_json[$n]="$(p50 "http://127.0.0.1:$bport/api/dir/$i/" "$r")"
        before_html[$n]="$(p50 "http://127.0.0.1:$bport/dir/$i/" "$r")"
    fi
    awk -v n="$n" -v f="$floor" -v j="$json" -v nj="$njson" -v h="$html" -v nh="$nhtml" \
        'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                 n, f, j, j / f, nj, j / nj, h, h / f, nh, h / nh }'
done
after_html_kb="$(rss_kb "$lumbrel_pid")"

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
    page="$(p50 "http://127.0.0.1:$lport/api/dir/$i/?offset=0&limit=200" "$r")"
    whole="$(p50 "http://127.0.0.1:$lport/api/dir/$i/" "$r")"
    njson="$(p50 "http://127.0.0.1:$nport/json/f$n/" "$r")"
    awk -v n="$n" -v p="$page" -v w="$whole" -v nj="$njson" \
        'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n", n, p, w, p / w, nj, p / nj }'
done

if [ -n "$before_pid" ]; then
    echo
    echo "Before (BEFORE_SERVER) in the same run, ms:"
    echo
    echo "| Entries | JSON before | JSON now | HTML before | HTML now |"
    echo "|---|---|---|---|---|"
    for i in 0 1 2; do
        n="${sizes[$i]}"
        r="$runs"
        [ "$n" -ge 100000 ] && r=5
        echo "| $n | ${before_json[$n]} | $(p50 "http://127.0.0.1:$lport/api/dir/$i/" "$r") | ${before_html[$n]} | $(p50 "http://127.0.0.1:$lport/dir/$i/" "$r") |"
    done
    echo
    echo "Before's resident memory: idle $before_idle_kb KiB, $(rss_kb "$before_pid") KiB after the same listings"
fi
echo
echo "Resident memory: idle $idle_kb KiB, after the JSON listings up to 100,000 entries" \
    "$after_json_kb KiB, after the folder pages too $after_html_kb KiB"
