#!/usr/bin/env bash
# The phone remote's figures: the page's weight, GET /api/status beside nginx serving a static
# file of the same size (same harness as bench-server.sh), and the time from a command (a tap)
# to the waiting status request answering with its effect, on loopback.
#
#   bash bench/bench-remote.sh [build dir]        (default build dir: build-bench)
#
# Settings from the environment: ROUNDS (default 3), DURATION seconds per wrk run (default 5),
# TAPS (default 200), LUMBREL_PORT (18090), NGINX_PORT (18091), SERVER_CPU (0), CLIENT_CPU (1).
# Needs nginx-light, wrk, curl and python3; builds lumbrel_benchserver itself.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-5}"
taps="${TAPS:-200}"
lport="${LUMBREL_PORT:-18090}"
nport="${NGINX_PORT:-18091}"
server_cpu="${SERVER_CPU:-0}"
client_cpu="${CLIENT_CPU:-1}"

for tool in wrk taskset curl python3; do
    command -v "$tool" >/dev/null || { echo "bench-remote: $tool is missing" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || { echo "bench-remote: nginx is missing (nginx-light)" >&2; exit 1; }

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build bench-remote "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBREL_BENCH=ON -DLUMBREL_TESTS=OFF \
    -- lumbrel_benchserver
bench_work lumbrel-bench-remote
chmod 755 "$work" # nginx workers read the fixture as an unprivileged user

fixture="$work/fixture"
mkdir -p "$fixture/films" "$fixture/static"
(cd "$fixture/films" && seq -f 'Movie %02g.avi' 1 50 | xargs -d '\n' truncate -s 700M)

taskset -c "$server_cpu" "$build/bench/lumbrel_benchserver" "$work" "$lport" "$fixture/films" \
    >"$work/lumbrel.out" 2>&1 &
bench_track $!
bench_wait_for grep -q '^listening on' "$work/lumbrel.out" || { cat "$work/lumbrel.out" >&2; exit 1; }

# The static file that stands for the status: the status's own bytes.
curl -sf "http://127.0.0.1:$lport/api/status" -o "$fixture/static/status.json"

mkdir -p "$work/nginx-temp"
cat >"$work/nginx.conf" <<CONF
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
    types { application/json json; }
    server { listen 127.0.0.1:$nport; root $fixture; }
}
CONF
taskset -c "$server_cpu" "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
bench_track $!
bench_wait_for curl -sf "http://127.0.0.1:$nport/static/status.json" -o /dev/null

echo
echo "== page weight (every file of /remote/, uncompressed)"
total=0
for f in "" remote.css remote.js remote-core.js icon.svg; do
    bytes="$(curl -sf "http://127.0.0.1:$lport/remote/$f" | wc -c)"
    echo "   /remote/$f: $bytes bytes"
    total=$((total + bytes))
done
echo "   total: $total bytes ($(awk -v b="$total" 'BEGIN { printf "%.1f", b / 1024 }') KiB)"

status_bytes="$(wc -c <"$fixture/static/status.json")"
echo
echo "== GET /api/status ($status_bytes bytes) against nginx's static file of the same size"
declare -A url=([lumbrel]="http://127.0.0.1:$lport/api/status"
    [nginx]="http://127.0.0.1:$nport/static/status.json")
results="$work/results.txt"
: >"$results"
bench_wrk_rounds "$results" "$rounds" "$duration" "$client_cpu" url lumbrel nginx | tee "$work/rounds.txt"
field() { bench_field "$results" "$@"; }

echo
echo "== tap to status: POST /api/cmd/pause while a status request waits, until that answers"
tap="$(taskset -c "$client_cpu" python3 - "$lport" "$taps" <<'PY'
import http.client, json, sys, threading, time
port, taps = int(sys.argv[1]), int(sys.argv[2])
def get(path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", path)
    body = json.loads(c.getresponse().read())
    c.close()
    return body
times = []
version = get("/api/status")["version"]
for _ in range(taps):
    answer = {}
    waiter = threading.Thread(target=lambda: answer.update(get("/api/status?since=%d" % version)))
    waiter.start()
    time.sleep(0.02)  # the waiting request is parked before the tap
    t0 = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", "/api/cmd/pause", headers={"Content-Length": "0"})
    c.getresponse().read()
    c.close()
    waiter.join()
    times.append((time.perf_counter() - t0) * 1000)
    version = answer["version"]
times.sort()
print("%.3f %.3f %.3f" % (times[len(times) // 2], times[int(len(times) * 0.95)], times[-1]))
PY
)"
read -r tap50 tap95 tapmax <<<"$tap"
echo "   $taps taps: p50 $tap50 ms, p95 $tap95 ms, max $tapmax ms"

echo
echo "Medians of $rounds rounds of ${duration}s (servers on CPU $server_cpu, wrk on CPU $client_cpu):"
echo
echo "| Conns | Lumbrel /api/status req/s | nginx static req/s | Ratio | Lumbrel p50 / p99 (ms) | nginx p50 / p99 (ms) |"
echo "|---|---|---|---|---|---|"
for conns in 1 16; do
    awk -v c="$conns" -v lr="$(field lumbrel "$conns" 4)" -v nr="$(field nginx "$conns" 4)" \
        -v l50="$(field lumbrel "$conns" 5)" -v l99="$(field lumbrel "$conns" 6)" \
        -v n50="$(field nginx "$conns" 5)" -v n99="$(field nginx "$conns" 6)" \
        'BEGIN { printf "| %s | %.0f | %.0f | %.2fx | %.3f / %.3f | %.3f / %.3f |\n",
                 c, lr, nr, (nr > 0 ? lr / nr : 0), l50 / 1000, l99 / 1000, n50 / 1000, n99 / 1000 }'
done
echo
echo "Failed requests at 16 conn (socket errors, answers other than 2xx/3xx), all rounds:" \
    "Lumbrel $(bench_wrk_failures "$work/rounds.txt" lumbrel 16)," \
    "nginx $(bench_wrk_failures "$work/rounds.txt" nginx 16)"
echo
echo "Goals:"
bench_check "page weight, KiB" "$(awk -v b="$total" 'BEGIN { print b / 1024 }')" "<" 60
bench_check "status p50 at 1 conn, ms" "$(awk -v v="$(field lumbrel 1 5)" 'BEGIN { print v / 1000 }')" "<" 1
bench_check "status at 16 conn, ratio to nginx req/s" \
    "$(awk -v a="$(field lumbrel 16 4)" -v b="$(field nginx 16 4)" 'BEGIN { print (b > 0 ? a / b : 0) }')" ">=" 0.8
bench_check "status at 16 conn, failed requests" "$(bench_wrk_failures "$work/rounds.txt" lumbrel 16)" \
    "==" 0
bench_check "tap to status p50, ms" "$tap50" "<" 50
