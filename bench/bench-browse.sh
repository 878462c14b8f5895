#!/usr/bin/env bash
# The phone remote's Browse in headless Chromium at 390x844: the time from opening a folder of
# 100,000 files to its first screen of rows, against the same for a folder of 100 files in the
# same run, served by the same server (the ratio says what the folder's size costs), and the
# rows the list holds at the end of the big one.
#
#   bash bench/bench-browse.sh [build dir]        (default build dir: build-bench)
#
# Settings from the environment: ROUNDS (default 7), LUMBREL_PORT (18092), SERVER_CPU (0),
# CLIENT_CPU (1). Needs chromium, node and npm; playwright-core comes from tests/e2e's lock file
# into <build dir>/bench-browse-node.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
rounds="${ROUNDS:-7}"
lport="${LUMBREL_PORT:-18092}"
server_cpu="${SERVER_CPU:-0}"
client_cpu="${CLIENT_CPU:-1}"
chromium_bin="${LUMBREL_E2E_CHROMIUM:-/usr/bin/chromium}"

for tool in node npm taskset curl; do
    command -v "$tool" >/dev/null || { echo "bench-browse: $tool is missing" >&2; exit 1; }
done
[ -x "$chromium_bin" ] || { echo "bench-browse: $chromium_bin is missing (Debian package chromium)" >&2; exit 1; }

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_build bench-browse "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBREL_BENCH=ON -DLUMBREL_TESTS=OFF \
    -- lumbrel_benchserver
bench_work lumbrel-bench-browse

nodedir="$build/bench-browse-node"
mkdir -p "$nodedir"
if ! cmp -s "$root/tests/e2e/package-lock.json" "$nodedir/package-lock.json" ||
    [ ! -f "$nodedir/node_modules/playwright-core/package.json" ]; then
    cp "$root/tests/e2e/package.json" "$root/tests/e2e/package-lock.json" "$nodedir/"
    (cd "$nodedir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

# Empty files: the list's cost is in the names, not in the bytes.
big="$work/big"
small="$work/small"
mkdir -p "$big" "$small"
(cd "$big" && seq -f 'Big %06g.avi' 1 100000 | xargs -d '\n' touch)
(cd "$small" && seq -f 'Small %03g.avi' 1 100 | xargs -d '\n' touch)

taskset -c "$server_cpu" "$build/bench/lumbrel_benchserver" "$work" "$lport" "$big" "$small" \
    >"$work/lumbrel.out" 2>&1 &
bench_track $!
bench_wait_for grep -q '^listening on' "$work/lumbrel.out" || { cat "$work/lumbrel.out" >&2; exit 1; }

cat >"$work/browse.mjs" <<'JS'
import { createRequire } from 'node:module';
const [nodeDir, chromium, base, rounds] = process.argv.slice(2);
const { chromium: browserType } = createRequire(`${nodeDir}/package.json`)('playwright-core');
const browser = await browserType.launch({ executablePath: chromium, headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
const page = await ctx.newPage();
await page.goto(`${base}/remote/`, { waitUntil: 'load' });
await page.locator('#tab-browse').tap();
// In the page: from the folder's address set until every row on the screen shows its file, in
// milliseconds; a minute without it is a hang.
const firstScreen = (key, prefix) => page.evaluate(async ([key, prefix]) => {
  const t0 = performance.now();
  location.hash = key;
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (performance.now() - t0 > 60000) throw new Error(`no first screen of ${key}`);
    const rows = [...document.querySelectorAll('#files > li')].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight;
    });
    const names = rows.map((li) => (li.querySelector('button.file').hidden ? '' : li.querySelector('.name').textContent));
    if (names.length && names.every((n) => n.startsWith(prefix))) return performance.now() - t0;
  }
}, [key, prefix]);
const leave = () => page.evaluate(async () => {
  location.hash = '#';
  while (!document.querySelector('#dirs a')) await new Promise((r) => requestAnimationFrame(r));
});
const times = { big: [], small: [] };
for (let i = 0; i < Number(rounds); ++i) {
  for (const [which, key, prefix] of [['big', '#0/', 'Big '], ['small', '#1/', 'Small ']]) {
    await leave();
    times[which].push(await firstScreen(key, prefix));
  }
}
await page.keyboard.press('End');
const rows = await page.evaluate(async () => {
  for (let n = 0; n < 3600 && !document.querySelector('#files li[aria-posinset="100000"] button.file:not([hidden])'); ++n)
    await new Promise((r) => requestAnimationFrame(r));
  return document.querySelectorAll('#files > li').length;
});
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
console.log(`${median(times.big).toFixed(1)} ${median(times.small).toFixed(1)} ${Math.max(...times.big).toFixed(1)} ${Math.max(...times.small).toFixed(1)} ${rows}`);
await browser.close();
JS

echo
echo "== first screen of a folder in Chromium (390x844), $rounds rounds each, alternating"
read -r big_ms small_ms big_max small_max rows <<<"$(taskset -c "$client_cpu" node "$work/browse.mjs" \
    "$nodedir" "$chromium_bin" "http://127.0.0.1:$lport" "$rounds")"
echo "   100,000 files: median $big_ms ms (max $big_max ms)"
echo "   100 files:     median $small_ms ms (max $small_max ms)"
ratio="$(awk -v a="$big_ms" -v b="$small_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "   ratio 100,000 / 100: ${ratio}x"
echo "   rows in the list at the end of the 100,000: $rows"
# The share of the server: its answer of the same first page, asked by curl.
server_ms() {
    for _ in $(seq "$rounds"); do
        taskset -c "$client_cpu" curl -sf -o /dev/null -w '%{time_total}\n' \
            "http://127.0.0.1:$lport/api/dir/$1/?offset=0&limit=200&sort=name"
    done | bench_median | awk '{ printf "%.1f", $1 * 1000 }'
}
echo "   of which the server's answer of the first page: $(server_ms 0) ms and $(server_ms 1) ms"
echo
echo "Goals:"
bench_check "first screen, 100,000 files against 100, ratio" "$ratio" "<" 10
bench_check "rows held at the end of 100,000 files" "$rows" "<" 500
