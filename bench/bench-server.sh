#!/usr/bin/env bash
# Load benchmark of Lumbrel's HTTP server beside nginx, in the same run, on the same directories.
#
#   bash bench/bench-server.sh [build dir]        (default build dir: build-bench)
#
# Settings from the environment: ROUNDS (default 3), DURATION seconds per wrk run (default 5),
# LUMBREL_PORT (default 18080), NGINX_PORT (default 18081), SERVER_CPU (0), CLIENT_CPU (1).
# Needs the Debian packages nginx-light and wrk; builds lumbrel_benchserver itself.
#
# The fixture, in a temporary directory: small/ with 50 video files, large/ with 10,000 video
# files and 2,000 other files (sparse files made with truncate), a 2 KB lb_readme.txt in each.
# Lumbrel serves them as /dir/0/ and /dir/1/ through its real request handler (pages built per
# request, commands handed to the main thread, a player that does nothing); nginx serves them with
# "autoindex on". The command round trip /cmd/voldn is compared with nginx serving a static page
# of the same size. Neither server keeps connections alive (wrk asks for the close, and nginx
# runs with keepalive_timeout 0), both run pinned to SERVER_CPU, wrk runs on CLIENT_CPU, and the
# targets take turns for ROUNDS rounds; the table gives the median of the rounds. Last, 1,000 idle
# connections (each from its own loopback address, as the server limits connections per address)
# are held open for a few seconds and Lumbrel's resident memory is read before and with them.
# Besides: the requests that failed (socket errors, answers other than 2xx/3xx), and how often a
# command wakes the main thread (its sleeps that ended, per command, less those of an idle spell).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5}"
lport="${LUMBREL_PORT:-18080}"
nport="${NGINX_PORT:-18081}"
server_cpu="${SERVER_CPU:-0}"
client_cpu="${CLIENT_CPU:-1}"

for tool in wrk nginx taskset curl; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        echo "bench-server: $tool is missing (apt-get install nginx-light wrk curl util-linux)" >&2
        exit 1
    fi
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build bench-server "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBREL_BENCH=ON -DLUMBREL_TESTS=OFF \
    -- lumbrel_benchserver
server_bin="$build/bench/lumbrel_benchserver"

bench_work lumbrel-bench
chmod 755 "$work" # nginx workers read the fixture as an unprivileged user

echo "== laying out the fixture in $work"
fixture="$work/fixture"
mkdir -p "$fixture/small" "$fixture/large" "$fixture/static"
readme="$(head -c 2048 < <(yes 'Lumbrel benchmark readme line of text.'))"
printf '%s' "$readme" >"$fixture/small/lb_readme.txt"
printf '%s' "$readme" >"$fixture/large/lb_readme.txt"
(cd "$fixture/small" && seq -f 'Movie %02g.avi' 1 50 | xargs -d '\n' truncate -s 700M)
(cd "$fixture/large" && seq -f 'Episode %05g.avi' 1 10000 | xargs -d '\n' truncate -s 350M)
(cd "$fixture/large" && seq -f 'Notes %05g.txt' 1 2000 | xargs -d '\n' truncate -s 4K)

echo "== starting Lumbrel's server on :$lport and nginx on :$nport (CPU $server_cpu)"
taskset -c "$server_cpu" "$server_bin" "$work" "$lport" "$fixture/small" "$fixture/large" \
    >"$work/lumbrel.out" 2>&1 &
lumbrel_pid=$!
bench_track "$lumbrel_pid"
bench_wait_for grep -q '^listening on' "$work/lumbrel.out" || {
    cat "$work/lumbrel.out" >&2
    exit 1
}

# The static page that stands for the command answer: the control page's own bytes.
curl -sf "http://127.0.0.1:$lport/cmd/" -o "$fixture/static/control.html"

mkdir -p "$work/nginx-temp"
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    sendfile on;
    client_body_temp_path $work/nginx-temp;
    types { text/html html; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$nport;
        root $fixture;
        autoindex on;
    }
}
EOF
taskset -c "$server_cpu" "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
bench_track $!
bench_wait_for curl -sf "http://127.0.0.1:$nport/static/control.html" -o /dev/null

declare -A url=(
    [lumbrel_small]="http://127.0.0.1:$lport/dir/0/"
    [nginx_small]="http://127.0.0.1:$nport/small/"
    [lumbrel_large]="http://127.0.0.1:$lport/dir/1/"
    [nginx_large]="http://127.0.0.1:$nport/large/"
    [lumbrel_cmd]="http://127.0.0.1:$lport/cmd/voldn"
    [nginx_cmd]="http://127.0.0.1:$nport/static/control.html"
)
order=(lumbrel_small nginx_small lumbrel_large nginx_large lumbrel_cmd nginx_cmd)
for t in "${order[@]}"; do
    bytes="$(curl -sf "${url[$t]}" | wc -c)"
    echo "   $t: ${url[$t]} ($bytes bytes)"
done

results="$work/results.txt"
: >"$results"
bench_wrk_rounds "$results" "$rounds" "$duration" "$client_cpu" url "${order[@]}" | tee "$work/rounds.txt"

field() { bench_field "$results" "$@"; }

echo
echo "Medians of $rounds rounds of ${duration}s (servers on CPU $server_cpu, wrk on CPU $client_cpu):"
echo
echo "| Target | Conns | Lumbrel req/s | nginx req/s | Ratio | Lumbrel p50 / p99 (ms) | nginx p50 / p99 (ms) |"
echo "|---|---|---|---|---|---|---|"
declare -A label=([small]="50-file page" [large]="10,000-file page" [cmd]="/cmd/voldn vs static page")
for page in small large cmd; do
    for conns in 1 16; do
        lr="$(field "lumbrel_$page" "$conns" 4)"
        nr="$(field "nginx_$page" "$conns" 4)"
        awk -v name="${label[$page]}" -v c="$conns" -v lr="$lr" -v nr="$nr" \
            -v l50="$(field "lumbrel_$page" "$conns" 5)" -v l99="$(field "lumbrel_$page" "$conns" 6)" \
            -v n50="$(field "nginx_$page" "$conns" 5)" -v n99="$(field "nginx_$page" "$conns" 6)" \
            'BEGIN { printf "| %s | %s | %.0f | %.0f | %.2fx | %.3f / %.3f | %.3f / %.3f |\n",
                     name, c, lr, nr, (nr > 0 ? lr / nr : 0), l50 / 1000, l99 / 1000, n50 / 1000, n99 / 1000 }'
    done
done

echo
echo "Failed requests (socket errors, answers other than 2xx/3xx), all rounds:"
for page in small large cmd; do
    echo "   ${label[$page]} at 16 conn: Lumbrel $(bench_wrk_failures "$work/rounds.txt" "lumbrel_$page" 16)," \
        "nginx $(bench_wrk_failures "$work/rounds.txt" "nginx_$page" 16)"
done

# A command wakes the main thread once, for its routine; under load, routines queued together
# share a wake-up. Counted as the main thread's sleeps that ended, less those of an idle spell.
echo
echo "Main-thread wake-ups per command (${duration}s each):"
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Length"] = "0"
LUA
idle_from="$(bench_wakeups "$lumbrel_pid")"
sleep "$duration"
idle_wakeups=$(($(bench_wakeups "$lumbrel_pid") - idle_from))
echo "   idle: $idle_wakeups in ${duration}s"
declare -A wake_url=([get]="http://127.0.0.1:$lport/cmd/voldn" [post]="http://127.0.0.1:$lport/api/cmd/voldn")
declare -A wake_args=([get]="" [post]="-s $work/post.lua")
declare -A wakeups
for kind in get post; do
    for conns in 1 16; do
        from="$(bench_wakeups "$lumbrel_pid")"
        # shellcheck disable=SC2086 # the script option is two words
        out="$(taskset -c "$client_cpu" wrk -t1 -c"$conns" -d"${duration}s" --timeout 10s \
            -H "Connection: close" ${wake_args[$kind]} "${wake_url[$kind]}")"
        woken=$(($(bench_wakeups "$lumbrel_pid") - from))
        commands="$(awk '/requests in/ { print $1 }' <<<"$out")"
        wakeups[$kind$conns]="$(awk -v w="$woken" -v i="$idle_wakeups" -v n="$commands" \
            'BEGIN { v = (w - i) / n; printf "%.3f", (v < 0 ? 0 : v) }')"
        printf '   %-4s %-32s %2s conn: %8s commands, %8s wake-ups, %s per command\n' \
            "${kind^^}" "${wake_url[$kind]#http://127.0.0.1:$lport}" "$conns" "$commands" "$woken" \
            "${wakeups[$kind$conns]}"
    done
done

echo
ratio() { awk -v a="$(field "lumbrel_$1" "$2" 4)" -v b="$(field "nginx_$1" "$2" 4)" 'BEGIN { print (b > 0 ? a / b : 0) }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
idle_before="$(rss_kb "$lumbrel_pid")"
idle_with="$(python3 - "$lport" "$lumbrel_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
held = []
for n in range(1000):
    s = socket.socket()
    s.bind(("127.1.%d.%d" % (n // 250, n % 250 + 1), 0))
    s.connect(("127.0.0.1", port))
    held.append(s)
time.sleep(3)
print(next(l.split()[1] for l in open("/proc/%s/status" % pid) if l.startswith("VmRSS:")))
PY
)"
idle_growth="$(awk -v a="$idle_before" -v b="$idle_with" 'BEGIN { printf "%.1f", (b - a) / 1024 }')"
echo "1,000 idle connections: Lumbrel resident ${idle_before} kB before, ${idle_with} kB with them open (+${idle_growth} MiB)"

echo
echo "Goals:"
for conns in 1 16; do
    bench_check "10,000-file page at $conns conn, ratio to nginx" "$(ratio large "$conns")" ">=" 0.8
done
bench_check "50-file page at 16 conn, ratio to nginx" "$(ratio small 16)" ">=" 1.0
bench_check "50-file page at 16 conn, failed requests" \
    "$(bench_wrk_failures "$work/rounds.txt" lumbrel_small 16)" "==" 0
bench_check "main-thread wake-ups per command, GET /cmd/voldn at 1 conn" "${wakeups[get1]}" "<=" 1.05
bench_check "main-thread wake-ups per command, POST /api/cmd/voldn at 1 conn" "${wakeups[post1]}" "<=" 1.05
bench_check "command round trip p50 with 1 conn, ms" \
    "$(awk -v v="$(field lumbrel_cmd 1 5)" 'BEGIN { print v / 1000 }')" "<" 0.2
bench_check "memory growth with 1,000 idle connections, MiB" "$idle_growth" "<" 20
