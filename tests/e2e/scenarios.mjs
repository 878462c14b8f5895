// The owner's and the viewer's scenarios, seen through Chromium and through the host's screen.
// run-e2e.sh starts the program and sets the environment this reads.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { Screen } from './screen.mjs';

const run = promisify(execFile);

function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the scenarios through run-e2e.sh`);
  return value;
}

const base = env('LUMBREL_URL');
const media = env('LUMBREL_MEDIA');
const appDir = env('LUMBREL_APP_DIR');
const artefacts = env('LUMBREL_ARTEFACTS');
const require = createRequire(path.join(env('LUMBREL_NODE_DIR'), 'package.json'));
const { chromium } = require('playwright-core');

const films = path.join(media, 'films');
const queueDir = path.join(films, 'Queue');
const screen = new Screen(env('LUMBREL_DISPLAY'), 'Lumbrel');
// "open": the program without a password; "password": the same program with one set.
const phase = process.env.LUMBREL_E2E_PHASE ?? 'open';
const BrowserArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Which colour each clip shows (run-e2e.sh makes them).
const QueueColours = { 'Morning.mp4': 'green', 'Noon.mp4': 'blue', 'Night.mp4': 'orange' };
// Links of the control page as a person reads them, rows in order.
const ControlLinks = [
  ['prev', 'prev'], ['rew', 'rew'], ['play', 'play'], ['pause', 'pause'], ['stop', 'stop'],
  ['ff', 'ff'], ['next', 'next'],
  ['<5m', 'r300'], ['<60s', 'r60'], ['<30s', 'r30'], ['30s>', 'f30'], ['60s>', 'f60'], ['5m>', 'f300'],
  ['mute', 'mute'], ['0', 'vol0'], ['50', 'vol50'], ['100', 'vol100'], ['<10', 'voldn'], ['10>', 'volup'],
];
// Changed pixels of the video between two grabs 500 ms apart: a moving test pattern changes
// thousands, a still picture none.
const Moving = 200;
const Still = 10;

class Failure extends Error {}

function expect(condition, message) {
  if (!condition) throw new Failure(message);
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Failure(`${what}: got ${a}, expected ${e}`);
}

let stepClock = Date.now();
/// One line per step, with the seconds since the scenario began: the log shows where time went.
function step(text) {
  console.log(`    ${((Date.now() - stepClock) / 1000).toFixed(1).padStart(5)} s  ${text}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
/// How long a step waits for what it expects before it calls the run hung: long enough that only
/// a hang reaches it on a busy machine; every wait ends as soon as its event comes.
const HangGuardMs = 60000;

/// Calls `probe` until it reports ok; a page that is reloading at that moment counts as not yet.
async function poll(what, probe, timeoutMs = HangGuardMs) {
  const end = Date.now() + timeoutMs;
  let detail = 'nothing yet';
  for (;;) {
    try {
      const result = await probe();
      if (result.ok) return result;
      detail = result.detail;
    } catch (e) {
      detail = e.message.split('\n')[0];
    }
    if (Date.now() > end) throw new Failure(`${what}: ${detail}`);
    await sleep(250);
  }
}

/// Size text as the listing shows it: bytes below 1 Kb, else two decimals of Kb, Mb or Gb.
function sizeText(bytes) {
  const units = ['Kb', 'Mb', 'Gb'];
  if (bytes < 1024) return String(bytes);
  let unit = 0;
  while (unit < units.length - 1 && bytes >= 1024 ** (unit + 2)) ++unit;
  const hundredths = Math.round((bytes * 100) / 1024 ** (unit + 1));
  return `${Math.floor(hundredths / 100)}.${String(hundredths % 100).padStart(2, '0')}${units[unit]}`;
}

// ---- the browser ---------------------------------------------------------------------------

let context;
let page;
const top = () => page.frame({ name: 'topFrame' });
const main = () => page.frame({ name: 'mainFrame' });

/// What a frame shows: visible texts of the page's parts, with non-breaking spaces as spaces.
async function read(frame) {
  return frame.evaluate(() => {
    const text = (e) => e.textContent.replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const all = (selector) => [...document.querySelectorAll(selector)].filter(shown);
    return {
      path: decodeURIComponent(location.pathname),
      headings: all('p.dirname').map(text),
      readme: all('pre.readmefile').map((e) => e.textContent),
      subdirs: all('a.subdirname').map(text),
      files: all('a.filename').map((e) => ({
        title: text(e),
        size: e.nextElementSibling && e.nextElementSibling.matches('span.filesize') ? text(e.nextElementSibling) : null,
      })),
      nav: all('a.navlinks').map((e) => ({
        text: text(e),
        href: e.getAttribute('href'),
        // inside the frame's visible area (the control frame is 90 pixels high and never scrolls)
        inView: e.getBoundingClientRect().bottom <= window.innerHeight && e.getBoundingClientRect().right <= window.innerWidth,
      })),
      playing: all('span.subdirname, span.filename').map(text),
    };
  });
}

/// Follows a link in a frame and waits until the frame has loaded the answer.
async function follow(frame, name) {
  const link = frame.getByRole('link', { name, exact: true });
  expect((await link.count()) === 1, `one link "${name}" in ${frame.name()} (found ${await link.count()})`);
  await Promise.all([frame.waitForNavigation({ waitUntil: 'load', timeout: HangGuardMs }), link.click()]);
  step(`followed "${name}" in ${frame.name()}`);
}

async function openRoot() {
  await page.goto(`${base}/`, { waitUntil: 'load' });
  expect(top() && main(), 'the root address gives the two frames topFrame and mainFrame');
}

async function expectDirPage(heading, what) {
  const shown = await read(main());
  expectEqual(shown.headings, [heading], `${what}: heading`);
  return shown;
}

/// The control frame is the control page with all its links in view and this title.
async function expectControlPage(title, what) {
  return poll(`${what}: control frame with now playing "${title}"`, async () => {
    const shown = await read(top());
    const links = shown.nav.map((l) => [l.text, l.href]);
    const expected = ControlLinks.map(([text, word]) => [text, `/cmd/${word}`]);
    if (JSON.stringify(links) !== JSON.stringify(expected)) {
      return { ok: false, detail: `links ${JSON.stringify(links)}` };
    }
    const hidden = shown.nav.filter((l) => !l.inView).map((l) => l.text);
    if (hidden.length) return { ok: false, detail: `links out of view: ${hidden.join(' ')}` };
    const playing = shown.playing.join(' ').trim();
    return { ok: playing === `now playing ${title}`.trim(), detail: `shows "${playing}"`, shown };
  });
}

// ---- the host's screen ---------------------------------------------------------------------

async function expectPlaying(colour, what, timeoutMs = HangGuardMs) {
  const result = await poll(`${what}: the ${colour} clip plays in the window`, async () => {
    const look = await screen.look();
    return {
      ok: look.clip === colour && look.changed >= Moving,
      detail: `screen shows ${look.clip ?? 'no clip'}, ${look.changed} pixels changed in 500 ms`,
      look,
    };
  }, timeoutMs);
  step(`${colour} clip plays (${result.look.changed} pixels changed)`);
  return result.look;
}

async function expectPaused(colour, what) {
  const result = await poll(`${what}: the ${colour} clip stands still in the window`, async () => {
    const look = await screen.look();
    return {
      ok: look.clip === colour && look.changed <= Still,
      detail: `screen shows ${look.clip ?? 'no clip'}, ${look.changed} pixels changed in 500 ms`,
      look,
    };
  }, 5000);
  step(`${colour} clip stands still`);
  return result.look;
}

async function saveBrowser(name) {
  await page.screenshot({ path: path.join(artefacts, `${name}.png`) });
}

async function saveWindow(name, frame) {
  await screen.save(frame ?? (await screen.grab(1))[0], path.join(artefacts, `${name}.png`));
}

// ---- scenarios -----------------------------------------------------------------------------

const scenarios = [];
const scenario = (name, body) => scenarios.push({ name, body });

scenario('root address: both frames, the control rows and the served directories', async () => {
  await openRoot();
  expectEqual(await page.title(), 'Lumbrel', 'page title');
  await expectControlPage('', 'root address');
  const shown = await expectDirPage('Available Directories', 'browse frame');
  expectEqual(shown.subdirs, ['Films', 'Other Stuff'], 'served directories listed');
  await saveBrowser('browser-root');
});

scenario('browsing: directory, sub-directory, up one dir, back to root, readme, sizes', async () => {
  await openRoot();
  await follow(main(), 'Films');
  let shown = await expectDirPage('Films /', 'Films');
  expectEqual(shown.readme, [fs.readFileSync(path.join(films, 'lb_readme.txt'), 'utf8')], 'readme of Films');
  expectEqual([...shown.subdirs].sort(), ['Queue', 'Series'], 'sub-directories of Films');
  const expectedFiles = ['Café Ñandú', 'Red Clip', 'Tom & Jerry #1'].map((title) => ({
    title,
    size: `(${sizeText(fs.statSync(path.join(films, `${title}.mp4`)).size)})`,
  }));
  const byTitle = (a, b) => (a.title < b.title ? -1 : a.title > b.title ? 1 : 0);
  expectEqual([...shown.files].sort(byTitle), expectedFiles, 'video files of Films with sizes');
  expect(shown.nav.some((l) => l.text === 'back to root'), 'Films offers "back to root"');
  expect(!shown.nav.some((l) => l.text === 'up one dir'), 'the top of Films offers no "up one dir"');

  await follow(main(), 'Series');
  shown = await expectDirPage('Films /Series/', 'Series');
  expectEqual(shown.subdirs, ['Season 1'], 'sub-directories of Series');
  expectEqual(shown.files, [], 'files of Series');
  expectEqual(shown.readme, [], 'readme of Series');
  expectEqual(shown.nav.map((l) => l.text), ['back to root', 'up one dir'], 'navigation of Series');

  await follow(main(), 'Season 1');
  shown = await expectDirPage('Films /Series/Season 1/', 'Season 1');
  const episode = path.join(films, 'Series', 'Season 1', 'Episode 1.mp4');
  expectEqual(shown.files, [{ title: 'Episode 1', size: `(${sizeText(fs.statSync(episode).size)})` }],
    'files of Season 1');

  await follow(main(), 'up one dir');
  await expectDirPage('Films /Series/', 'up one dir from Season 1');
  await follow(main(), 'up one dir');
  await expectDirPage('Films /', 'up one dir from Series');
  await follow(main(), 'back to root');
  await expectDirPage('Available Directories', 'back to root');

  await follow(main(), 'Other Stuff');
  shown = await expectDirPage('Other Stuff /', 'Other Stuff');
  const trailer = path.join(media, 'other stuff', 'Trailer.AVI');
  expectEqual(shown.files, [{ title: 'Trailer', size: `(${sizeText(fs.statSync(trailer).size)})` }],
    'files of Other Stuff');
  await saveBrowser('browser-other-stuff');
});

scenario('a file link plays the file; its link again pauses and resumes; pause and play', async () => {
  await openRoot();
  await follow(main(), 'Films');
  await follow(main(), 'Red Clip');
  expectEqual((await read(main())).path, '/dir/0/Red Clip.mp4', 'address of the file link');
  await expectControlPage('Red Clip', 'after the file link');
  const look = await expectPlaying('red', 'after the file link');
  await saveBrowser('browser-playing');
  await saveWindow('window-playing', look.frame);

  // The file that is loaded already: its link toggles between playing and paused.
  await follow(main(), 'Red Clip');
  await expectPaused('red', 'after the playing file\'s link');
  await follow(main(), 'Red Clip');
  await expectPlaying('red', 'after the paused file\'s link');
  await expectControlPage('Red Clip', 'after the file link three times');

  await follow(top(), 'pause');
  await expectControlPage('Red Clip', 'after pause');
  await expectPaused('red', 'after pause');
  await follow(top(), 'play');
  await expectControlPage('Red Clip', 'after play');
  await expectPlaying('red', 'after play');

  await follow(top(), 'stop');
  await expectControlPage('Red Clip', 'after stop');
  await expectPaused('red', 'after stop');
  await follow(top(), 'play');
  await expectPlaying('red', 'play after stop');
});

scenario('seek, volume and mute answer with the control page and playback goes on', async () => {
  await openRoot();
  if ((await read(top())).playing.join(' ') !== 'now playing Red Clip') {
    await follow(main(), 'Films');
    await follow(main(), 'Red Clip');
  }
  await expectControlPage('Red Clip', 'control frame');
  await expectPlaying('red', 'before seeking');
  // Scanning either way still shows the clip moving; play ends the scan.
  for (const link of ['ff', 'rew', 'play']) {
    await follow(top(), link);
    await expectControlPage('Red Clip', `after "${link}"`);
    await expectPlaying('red', `after "${link}"`);
  }
  // Back to the start first, so that no step forward runs past the end of the clip.
  for (const link of ['<5m', '30s>', '<30s', '60s>', '<60s']) {
    await follow(top(), link);
    const word = ControlLinks.find(([text]) => text === link)[1];
    expectEqual((await read(top())).path, `/cmd/${word}`, `address after "${link}"`);
    await expectControlPage('Red Clip', `after "${link}"`);
    await expectPlaying('red', `after "${link}"`);
  }
  for (const link of ['50', '<10', '10>', 'mute', 'mute', '0', '100']) {
    await follow(top(), link);
    const word = ControlLinks.find(([text]) => text === link)[1];
    expectEqual((await read(top())).path, `/cmd/${word}`, `address after "${link}"`);
    await expectControlPage('Red Clip', `after "${link}"`);
  }
  await expectPlaying('red', 'after the volume links');

  // Past the end of the clip: the answer is the control page all the same, and the window
  // still holds the clip.
  await follow(top(), '5m>');
  await expectControlPage('Red Clip', 'after "5m>"');
  await poll('after "5m>": the red clip stays in the window', async () => {
    const look = await screen.look();
    return { ok: look.clip === 'red', detail: `screen shows ${look.clip ?? 'no clip'}` };
  }, 5000);
});

/// The media paths of the playlist file beside the program, in playlist order.
function playlistItems() {
  const text = fs.readFileSync(path.join(appDir, 'lbpl.wpl'), 'utf8');
  const unescape = (s) => s.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  return [...text.matchAll(/<media src="([^"]*)"\s*\/>/g)].map((m) => unescape(m[1]));
}

async function enqueue(url, what) {
  await main().goto(url, { waitUntil: 'load' });
  await expectDirPage('Available Directories', `${what}: the answer`);
  // The control frame is not reloaded by this answer; a person reloads it.
  await top().goto(`${base}/cmd/`, { waitUntil: 'load' });
  await expectControlPage('Enquequed Directory', what);
  const items = playlistItems();
  expectEqual(items.map((p) => path.dirname(p)), items.map(() => queueDir), `${what}: playlist directories`);
  expectEqual(items.map((p) => path.basename(p)).sort(), Object.keys(QueueColours).sort(),
    `${what}: playlist items (the video files of Queue only)`);
  return items.map((p) => QueueColours[path.basename(p)]);
}

scenario('enqueue a directory: its files play in order, next and prev move along', async () => {
  await openRoot();
  const order = await enqueue(`${base}/cmd/enqdir${encodeURI(queueDir)}/`, 'enqdir');
  await expectPlaying(order[0], 'first playlist item');
  await follow(top(), 'next');
  await expectControlPage('Enquequed Directory', 'after next');
  await expectPlaying(order[1], 'after next');
  // The second item is 12 s long; then the third follows by itself.
  const look = await expectPlaying(order[2], 'after the second item ended', 25000);
  // while the third still plays
  await follow(top(), 'prev');
  await expectPlaying(order[1], 'after prev');
  await saveWindow('window-playlist', look.frame);

  // The path written with its own leading slash names the same directory and starts again.
  const again = await enqueue(`${base}/cmd/enqdir/${encodeURI(queueDir)}/`, 'enqdir again');
  await expectPlaying(again[0], 'first item after enqueuing again');
});

scenario('files whose names hold #, & and non-ASCII letters play from their links', async () => {
  await openRoot();
  await follow(main(), 'Films');
  // The control frame's last link was "pause": choosing another file must not pause it again.
  await follow(top(), 'pause');
  for (const [title, colour] of [['Tom & Jerry #1', 'yellow'], ['Café Ñandú', 'magenta']]) {
    await follow(main(), title);
    expectEqual((await read(main())).path, `/dir/0/${title}.mp4`, `address of the link "${title}"`);
    await poll(`control frame back at /cmd/ after "${title}"`,
      async () => {
        const at = (await read(top())).path;
        return { ok: at === '/cmd/', detail: `the control frame is at ${at}` };
      });
    await expectControlPage(title, `after "${title}"`);
    const look = await expectPlaying(colour, `after "${title}"`);
    await saveWindow(`window-${colour}`, look.frame);
  }
  await follow(main(), 'Series');
  await follow(main(), 'Season 1');
  await follow(main(), 'Episode 1');
  expectEqual((await read(main())).path, '/dir/0/Series/Season 1/Episode 1.mp4', 'address of "Episode 1"');
  await expectControlPage('Episode 1', 'after "Episode 1"');
  await expectPlaying('cyan', 'after "Episode 1"');
  await saveBrowser('browser-episode');
});

// ---- pages of other sites and the password --------------------------------------------------

/// A web server of another site: 127.0.0.2 on a free port, answering `html` to every request.
async function startForeignSite(html) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.2', resolve);
  });
  return server;
}

/// The playlist file's text, or null when there is none.
function playlistText() {
  try {
    return fs.readFileSync(path.join(appDir, 'lbpl.wpl'), 'utf8');
  } catch {
    return null;
  }
}

async function playRedClip() {
  await openRoot();
  if ((await read(top())).playing.join(' ') !== 'now playing Red Clip') {
    await follow(main(), 'Films');
    await follow(main(), 'Red Clip');
  }
  await expectControlPage('Red Clip', 'before the foreign page');
  await expectPlaying('red', 'before the foreign page');
}

async function foreignPageDrivesNothing() {
  await playRedClip();
  const playlist = playlistText();
  const fileLink = `${base}/dir/0/${encodeURIComponent('Tom & Jerry #1.mp4')}`;
  const targets = [`${base}/cmd/vol100`, `${base}/cmd/pause`, fileLink,
    `${base}/cmd/enqdir${encodeURI(queueDir)}/`];
  const foreign = await startForeignSite(`<!DOCTYPE html><title>Another site</title>
${targets.map((url) => `<img src="${url}">`).join('\n')}
<iframe src="${fileLink}"></iframe>
<a id="go" href="${base}/cmd/stop">stop the player</a>`);
  const other = await context.newPage();
  try {
    const answers = [];
    other.on('response', (response) => {
      const url = response.url();
      if (url.startsWith(base) && !url.endsWith('/favicon.ico')) answers.push([url, response.status()]);
    });
    await other.goto(`http://127.0.0.2:${foreign.address().port}/`, { waitUntil: 'load' });
    await poll('every request of the foreign page answered', async () => ({
      ok: answers.length >= targets.length + 1, detail: `answers ${JSON.stringify(answers)}`,
    }));
    // A link followed from that page is refused as well.
    await Promise.all([other.waitForNavigation({ waitUntil: 'load' }), other.click('#go')]);
    await poll('the followed link answered', async () => ({
      ok: answers.length >= targets.length + 2, detail: `answers ${JSON.stringify(answers)}`,
    }));
    expectEqual(answers.filter(([, status]) => status !== 403), [], 'answers to the foreign page other than 403');
    step(`${answers.length} requests of the foreign page refused`);
  } finally {
    await other.close();
    foreign.close();
  }
  // Nothing was carried out: the red clip plays on, the title and the playlist are as they were.
  await expectPlaying('red', 'after the foreign page');
  await top().goto(`${base}/cmd/`, { waitUntil: 'load' });
  await expectControlPage('Red Clip', 'after the foreign page');
  expectEqual(playlistText(), playlist, 'the playlist after the foreign page');
  // The frameset used as always still drives the player.
  await follow(top(), 'pause');
  await expectPaused('red', 'pause from the frameset');
  await follow(top(), 'play');
  await expectPlaying('red', 'play from the frameset');
}

async function loginBoxLetsTheFramesetIn() {
  const password = env('LUMBREL_PASSWORD');
  // This browser gives the password when the server asks (the login box).
  await playRedClip();
  await follow(top(), 'pause');
  await expectPaused('red', 'pause with the password');
  for (const frame of [top(), main()]) {
    expect(!(await frame.content()).includes(password), `the password shows in ${frame.name()}`);
  }

  // Without the password, and with a wrong one, nothing is served and nothing is carried out.
  const browser = await chromium.launch({ executablePath: env('LUMBREL_CHROMIUM'), headless: true, args: BrowserArgs });
  try {
    for (const [what, credentials] of [['no password', null],
      ['a wrong password', { username: 'viewer', password: `${password}!` }]]) {
      const ctx = await browser.newContext(credentials ? { httpCredentials: credentials } : {});
      ctx.setDefaultTimeout(HangGuardMs);
      const p = await ctx.newPage();
      for (const url of [`${base}/`, `${base}/dir/0/${encodeURIComponent('Tom & Jerry #1.mp4')}`, `${base}/cmd/play`]) {
        // The browser either shows the 401 page or, having no (other) password to give, ends
        // the navigation with ERR_INVALID_AUTH_CREDENTIALS.
        let response = null;
        try {
          response = await p.goto(url, { waitUntil: 'load' });
        } catch (e) {
          expect(String(e).includes('ERR_INVALID_AUTH_CREDENTIALS'), `${what}: ${url} failed with ${e}`);
        }
        // Past five wrong passwords from this address the server answers 429 instead.
        const refused = (status) => status === 401 || (credentials !== null && status === 429);
        if (response) {
          expect(refused(response.status()), `${what}: status ${response.status()} of ${url}`);
          expect(!(await p.content()).includes('Red Clip'), `${what}: the page shows nothing of the server`);
        }
        // The same request without the browser's login handling: the answer itself.
        const direct = await ctx.request.get(url, { failOnStatusCode: false, maxRedirects: 0 });
        expect(refused(direct.status()), `${what}: status ${direct.status()} of ${url}`);
        expect(direct.status() !== 401 || (direct.headers()['www-authenticate'] ?? '').startsWith('Basic realm="Lumbrel"'),
          `${what}: the answer asks for the password`);
        step(`${what}: ${url} answered ${direct.status()}`);
        expect(!(await direct.text()).includes(password), `${what}: the answer shows the password`);
      }
      await ctx.close();
    }
  } finally {
    await browser.close();
  }
  await expectPaused('red', 'after the requests without the password');
  await top().goto(`${base}/cmd/`, { waitUntil: 'load' });
  await expectControlPage('Red Clip', 'after the requests without the password');
}

const openScenarios = scenarios.splice(0);
scenario('a page of another site embeds command words, a file link and a folder link: nothing is carried out, the frameset still drives the player', foreignPageDrivesNothing);
const foreignScenarios = scenarios.splice(0);
scenario('with a password: the browser\'s login box lets the frameset in; without it or with a wrong one nothing is served', loginBoxLetsTheFramesetIn);
const passwordScenarios = scenarios.splice(0);

// ---- the phone remote ----------------------------------------------------------------------

/// The status as the remote's interface gives it, read in the phone's page.
async function remoteStatus(phone) {
  return phone.evaluate(async () => (await fetch('/api/status')).json());
}

/// Drags a range input's thumb to `fraction` of its width with the pointer.
async function dragRange(phone, selector, fraction) {
  const box = await phone.locator(selector).boundingBox();
  const y = box.y + box.height / 2;
  await phone.mouse.move(box.x + box.width * 0.02, y);
  await phone.mouse.down();
  await phone.mouse.move(box.x + box.width * (fraction + 0.02) / 2, y, { steps: 4 });
  await phone.mouse.move(box.x + box.width * fraction, y, { steps: 4 });
  await phone.mouse.up();
}

/// The crumbs of the folder path as the phone shows them.
async function crumbs(phone) {
  return phone.locator('#crumbs a').allTextContents();
}

/// Shows one of the remote's views with its button in the bottom bar.
async function showTab(phone, tab) {
  await phone.locator(`#tab-${tab}`).tap();
  await phone.locator(`#${tab}`).waitFor({ state: 'visible' });
}

/// Made for a thumb: nothing wider than the screen, every control shown at least 44 px.
async function expectThumbLayout(phone, width, what) {
  const layout = await phone.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    small: [...document.querySelectorAll('button, select, input, a')]
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => [e.id || e.getAttribute('aria-label') || e.textContent.trim(), e.getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([name, r]) => `${name} ${Math.round(r.width)}x${Math.round(r.height)}`),
  }));
  expect(layout.scrollWidth <= width, `${what}: no sideways scrolling (page is ${layout.scrollWidth} px wide at ${width})`);
  expectEqual(layout.small, [], `${what}: touch targets smaller than 44 px`);
}

async function tapText(phone, selector, text) {
  const item = phone.locator(selector, { hasText: text }).first();
  await item.tap();
  step(`tapped "${text}"`);
}

scenario('phone remote: browse, play with tracks, seek, volume, full screen, folder, keyboard', async () => {
  const browser = await chromium.launch({
    executablePath: env('LUMBREL_CHROMIUM'),
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const phoneContext = await browser.newContext({
      viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2,
    });
    phoneContext.setDefaultTimeout(HangGuardMs);
    const phone = await phoneContext.newPage();
    const outside = [];
    phone.on('request', (r) => { if (!r.url().startsWith(base)) outside.push(r.url()); });
    await phone.goto(`${base}/remote/`, { waitUntil: 'load' });
    await showTab(phone, 'browse');
    await phone.locator('#crumbs a', { hasText: 'Folders' }).waitFor();

    // Made for a thumb: nothing wider than the phone, every control at least 44 px.
    await expectThumbLayout(phone, 390, 'the served folders');

    // Two levels down and back with the browser's Back button; the readme is text.
    await tapText(phone, '#dirs a', 'Films');
    await poll('Films listed', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films', detail: (await crumbs(phone)).join('/') }));
    expectEqual(await phone.locator('#readme').textContent(), fs.readFileSync(path.join(films, 'lb_readme.txt'), 'utf8'), 'readme of Films');
    await tapText(phone, '#dirs a', 'Series');
    await tapText(phone, '#dirs a', 'Season 1');
    await poll('Season 1 listed', async () => {
      const files = await phone.locator('#files button.file').allTextContents();
      return { ok: files.length === 1 && files[0].startsWith('Episode 1'), detail: JSON.stringify(files) };
    });
    expectEqual(decodeURIComponent(new URL(phone.url()).hash), '#0/Series/Season 1/', 'address of Season 1');
    // The file's row shows the thumbnail the player made of the clip.
    const thumb = phone.locator('#files button.file', { hasText: 'Episode 1' }).locator('img');
    await thumb.scrollIntoViewIfNeeded();
    await poll('thumbnail of Episode 1 loaded', async () => {
      const t = await thumb.evaluate((img) => ({
        src: img.getAttribute('src'), complete: img.complete, width: img.naturalWidth,
        failed: img.parentElement.classList.contains('nothumb'),
      }));
      return { ok: t.complete && t.width > 0 && !t.failed, detail: JSON.stringify(t) };
    });
    expectEqual(await thumb.getAttribute('src'), '/api/thumb/0/Series/Season%201/Episode%201.mp4', 'address of the thumbnail');
    await phone.goBack();
    await poll('Back to Series', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films/Series', detail: (await crumbs(phone)).join('/') }));
    await phone.goBack();
    await poll('Back to Films', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films', detail: (await crumbs(phone)).join('/') }));

    // The clip with two audio tracks and a subtitle track.
    await phone.locator('#crumbs a', { hasText: 'Folders' }).tap();
    await tapText(phone, '#dirs a', 'Other Stuff');
    await tapText(phone, '#dirs a', 'Tracks');
    await tapText(phone, '#files button.file', 'Two Voices');
    await poll('Two Voices plays in the page', async () => {
      const title = await phone.locator('#title').textContent();
      const state = await phone.locator('#state').textContent();
      return { ok: title === 'Two Voices' && state === 'playing', detail: `${title}, ${state}` };
    });
    await expectPlaying('cyan', 'after tapping Two Voices');
    const t0 = await phone.locator('#time').textContent();
    await poll('the time advances', async () => {
      const t = await phone.locator('#time').textContent();
      return { ok: t !== t0 && t.endsWith('/ 0:30'), detail: `${t0} -> ${t}` };
    });
    expectEqual(await phone.locator('#audio option').allTextContents(), ['None', 'English · eng', 'Deutsch · ger'], 'audio choices');
    expectEqual(await phone.locator('#subtitle option').allTextContents(), ['None', 'Français · fre'], 'subtitle choices');

    await phone.locator('#subtitle').selectOption({ label: 'Français · fre' });
    await poll('subtitle chosen', async () => {
      const s = await remoteStatus(phone);
      return { ok: s.subtitles.length === 1 && s.subtitles[0].selected, detail: JSON.stringify(s.subtitles) };
    });
    // The test machine has no sound device, so mpv plays no audio track and a choice of one
    // changes nothing there: the choice must be answered without an error all the same.
    const [audioAnswer] = await Promise.all([
      phone.waitForResponse((r) => r.url().includes('/api/audio/')),
      phone.locator('#audio').selectOption({ label: 'Deutsch · ger' }),
    ]);
    expectEqual(audioAnswer.status(), 200, 'the audio track choice answered without an error');
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error after choosing an audio track');
    await dragRange(phone, '#seek', 0.75);
    await poll('seek bar moved the position', async () => {
      const s = await remoteStatus(phone);
      return { ok: s.position >= 20, detail: `position ${s.position}` };
    });
    step('dragged the seek bar');
    await dragRange(phone, '#volume', 0.3);
    await poll('volume slider set the volume', async () => {
      const s = await remoteStatus(phone);
      const shown = await phone.locator('#volumetext').textContent();
      return { ok: s.volume > 10 && s.volume < 50 && shown === String(s.volume), detail: `volume ${s.volume}, page ${shown}` };
    });
    step('dragged the volume');

    // Play a folder, then jump in its playlist.
    await phone.goto(`${base}/remote/#0/Queue/`, { waitUntil: 'load' });
    await poll('Queue listed', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films/Queue', detail: (await crumbs(phone)).join('/') }));
    await phone.locator('#playfolder').tap();
    const items = await poll('the folder plays as a playlist', async () => {
      const names = await phone.locator('#playlist button.jump').allTextContents();
      return { ok: names.length === 3, detail: JSON.stringify(names), names };
    });
    const last = items.names[2];
    await phone.locator('#playlist button.jump').nth(2).tap();
    await poll('jumped to the third item', async () => {
      const current = await phone.locator('#playlist button[aria-current]').textContent().catch(() => '');
      const title = await phone.locator('#title').textContent();
      return { ok: current === last && title === last, detail: `current ${current}, title ${title}` };
    });
    await expectPlaying(QueueColours[`${last}.mp4`], 'after the playlist jump');

    // A key pressed on the host: the page follows by itself.
    await poll('playing before the key', async () => ({ ok: (await phone.locator('#state').textContent()) === 'playing', detail: 'not playing' }));
    const pressed = Date.now();
    await run('xdotool', ['search', '--sync', '--name', '^Lumbrel$', 'windowfocus', '--sync', 'key', 'space'],
      { env: { ...process.env, DISPLAY: env('LUMBREL_DISPLAY') } });
    await poll('the page shows the key\'s pause', async () => {
      const state = await phone.locator('#state').textContent();
      return { ok: state === 'paused', detail: state };
    }, 5000);
    step(`the host's Space showed in the page after ${Date.now() - pressed} ms`);

    // Full screen: the host window covers the screen. A bare X server has no window manager to
    // carry out a full-screen request; a small one runs for this step.
    // The window is named by its id from here on: under the window manager a hidden helper
    // window of the same name may come first.
    const { stdout: info } = await run('xwininfo', ['-display', env('LUMBREL_DISPLAY'), '-name', 'Lumbrel']);
    const windowId = info.match(/Window id: (0x[0-9a-f]+)/)[1];
    const windowSize = async () => {
      const { stdout } = await run('xwininfo', ['-display', env('LUMBREL_DISPLAY'), '-id', windowId]);
      return { width: Number(stdout.match(/Width:\s+(\d+)/)[1]), height: Number(stdout.match(/Height:\s+(\d+)/)[1]) };
    };
    const wm = spawn('matchbox-window-manager', ['-use_titlebar', 'no'],
      { env: { ...process.env, DISPLAY: env('LUMBREL_DISPLAY') }, stdio: 'ignore' });
    try {
      await poll('the window manager runs', async () => {
        const { stdout } = await run('xprop', ['-display', env('LUMBREL_DISPLAY'), '-root', '_NET_SUPPORTING_WM_CHECK']);
        return { ok: stdout.includes('window id'), detail: stdout.trim() };
      });
      // This window manager gives every window the whole screen, so the window's full-screen
      // state (which the window manager sets) tells on from off besides its size.
      const fullState = async () => {
        const { stdout } = await run('xprop', ['-display', env('LUMBREL_DISPLAY'), '-id', windowId, '_NET_WM_STATE']);
        return stdout.includes('_NET_WM_STATE_FULLSCREEN');
      };
      expectEqual(await fullState(), false, 'full-screen state before');
      await showTab(phone, 'now');
      await phone.locator('#fullscreen').tap();
      await poll('full screen on', async () => {
        const g = await windowSize();
        const pressed = await phone.locator('#fullscreen').getAttribute('aria-pressed');
        const full = await fullState();
        return { ok: pressed === 'true' && full && g.width === 1024 && g.height === 768, detail: `pressed ${pressed}, state ${full}, window ${g.width}x${g.height}` };
      });
      await phone.locator('#fullscreen').tap();
      await poll('full screen off', async () => {
        const pressed = await phone.locator('#fullscreen').getAttribute('aria-pressed');
        const full = await fullState();
        return { ok: pressed === 'false' && !full, detail: `pressed ${pressed}, state ${full}` };
      });
    } finally {
      wm.kill('SIGTERM');
    }
    step('full screen on and off');

    expectEqual(outside, [], 'requests to other places');
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone.png') });
    await phone.locator('#msg').waitFor({ state: 'hidden' });
  } catch (e) {
    for (const c of browser.contexts()) {
      for (const p of c.pages()) await p.screenshot({ path: path.join(artefacts, 'fail-remote-phone.png') }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
});

/// Marks the nodes the page shows now (options of both selects, playlist buttons, folder
/// items), so that a later look tells whether they are the same nodes.
async function markNodes(phone) {
  await phone.evaluate(() => {
    for (const e of document.querySelectorAll('#audio option, #subtitle option, #playlist button.jump, #dirs a'))
      e.dataset.mark = 'kept';
  });
}

/// How many of those nodes are still the marked ones, and how many there are.
async function markedNodes(phone) {
  return phone.evaluate(() => {
    const count = (selector) => {
      const all = [...document.querySelectorAll(selector)];
      return { kept: all.filter((e) => e.dataset.mark === 'kept').length, all: all.length };
    };
    return { audio: count('#audio option'), subtitle: count('#subtitle option'), playlist: count('#playlist button.jump') };
  });
}

/// Makes the page hidden or visible as a switch of tabs does, with its visibilitychange event.
async function setHidden(phone, hidden) {
  await phone.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

scenario('phone remote: a status leaves a focused select and unchanged nodes alone; a quick Back wins over a slow folder; a hidden page polls nothing', async () => {
  const browser = await chromium.launch({ executablePath: env('LUMBREL_CHROMIUM'), headless: true, args: BrowserArgs });
  try {
    const phoneContext = await browser.newContext({
      viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2,
    });
    phoneContext.setDefaultTimeout(HangGuardMs);
    const phone = await phoneContext.newPage();
    // Requests made from outside the page, as another remote or a script makes them.
    const post = async (what) => {
      const answer = await phoneContext.request.post(`${base}/api/${what}`);
      expect(answer.ok(), `POST /api/${what}: ${answer.status()}`);
      return answer.json();
    };
    // Every status request the page makes, and those of them still open.
    const statusRequests = [];
    const open = new Set();
    const isStatus = (r) => new URL(r.url()).pathname === '/api/status';
    phone.on('request', (r) => {
      if (!isStatus(r)) return;
      statusRequests.push(r.url());
      open.add(r);
    });
    phone.on('requestfinished', (r) => open.delete(r));
    phone.on('requestfailed', (r) => open.delete(r));
    await phone.goto(`${base}/remote/`, { waitUntil: 'load' });
    await showTab(phone, 'browse');
    await phone.locator('#crumbs a', { hasText: 'Folders' }).waitFor();
    await showTab(phone, 'now');

    await post(`play/1/${encodeURIComponent('Tracks')}/${encodeURIComponent('Two Voices.mkv')}`);
    await post('subtitle/none');
    await poll('Two Voices shown with its tracks and no subtitles', async () => {
      const title = await phone.locator('#title').textContent();
      const subtitles = await phone.locator('#subtitle option').count();
      const value = await phone.locator('#subtitle').inputValue();
      return { ok: title === 'Two Voices' && subtitles === 2 && value === 'none', detail: `${title}, ${subtitles} subtitle choices, ${value}` };
    });

    // The subtitles are chosen on the host while the phone's select has the focus (its picker
    // may be open): the select keeps its nodes, its focus and what it shows until it loses the
    // focus; the unchanged nodes stay the same through every status.
    await markNodes(phone);
    await phone.locator('#subtitle').focus();
    const before = await markedNodes(phone);
    await post('subtitle/1');
    await poll('the player has the subtitles', async () => {
      const s = await remoteStatus(phone);
      return { ok: s.subtitles[0].selected, detail: JSON.stringify(s.subtitles) };
    });
    const volume = (await remoteStatus(phone)).volume === 37 ? 38 : 37;
    await post(`volume/${volume}`);
    await poll('the page shows a status after the subtitle change', async () => {
      const shown = await phone.locator('#volumetext').textContent();
      return { ok: shown === String(volume), detail: `volume ${shown}` };
    });
    expectEqual(await phone.evaluate(() => document.activeElement && document.activeElement.id), 'subtitle', 'focus after the status');
    expectEqual(await phone.locator('#subtitle').inputValue(), 'none', 'the focused select\'s choice');
    expectEqual(await markedNodes(phone), before, 'nodes kept through the status (kept of all)');
    expect(before.subtitle.kept === 2 && before.audio.kept === 3 && before.playlist.kept === 1, `nodes marked: ${JSON.stringify(before)}`);
    step('the focused subtitle select kept its nodes and its choice');
    await phone.locator('#subtitle').blur();
    await poll('the select shows the subtitles once it has lost the focus', async () => {
      const value = await phone.locator('#subtitle').inputValue();
      return { ok: value === '1', detail: value };
    });
    expectEqual(await markedNodes(phone), before, 'nodes kept after the focus went (kept of all)');

    // A quick Back while a folder is slow to come: the folder Back goes to is shown, the slow
    // request is aborted and its folder never appears.
    const seriesUrl = `${base}/api/dir/0/Series/?offset=0&limit=200&sort=name`;
    await showTab(phone, 'browse');
    await tapText(phone, '#dirs a', 'Films');
    await poll('Films listed', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films', detail: (await crumbs(phone)).join('/') }));
    await phone.evaluate(() => {
      const crumbs = document.getElementById('crumbs');
      window.crumbsSeen = [];
      new MutationObserver(() => window.crumbsSeen.push([...crumbs.querySelectorAll('a')].map((a) => a.textContent).join('/')))
        .observe(crumbs, { childList: true, subtree: true, characterData: true });
    });
    let held;
    const arrived = new Promise((resolve) => { held = resolve; });
    await phone.route(seriesUrl, (route) => held(route));
    const aborted = phone.waitForEvent('requestfailed', { predicate: (r) => r.url() === seriesUrl, timeout: HangGuardMs });
    await tapText(phone, '#dirs a', 'Series');
    const route = await Promise.race([arrived, sleep(HangGuardMs).then(() => null)]);
    expect(route, 'the request for Series reached the browser\'s network');
    await phone.goBack();
    await poll('Back to Films while Series is slow', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films', detail: (await crumbs(phone)).join('/') }));
    const failure = await aborted.catch(() => null);
    expect(failure, 'the overtaken request for Series was aborted');
    await route.continue().catch(() => {});
    await phone.unroute(seriesUrl);
    // Then a folder below Films, unhindered: the folders shown since Films are that one alone.
    await tapText(phone, '#dirs a', 'Queue');
    await poll('Queue listed', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Films/Queue', detail: (await crumbs(phone)).join('/') }));
    const seen = [...new Set(await phone.evaluate(() => window.crumbsSeen))];
    expectEqual(seen, ['Folders/Films/Queue'], 'folders shown after Films');
    step('a quick Back won over the slow Series');

    // Hidden: the open status request goes and none follows; shown again, the status is asked
    // for at once, without waiting for a change. Paused, nothing changes, so the page's status
    // request stays open (up to 25 s) until the page ends it.
    await post('cmd/pause');
    await poll('paused, with a status request open', async () => {
      const state = await phone.locator('#state').textContent();
      return { ok: state === 'paused' && open.size === 1, detail: `${state}, ${open.size} status requests open` };
    });
    await setHidden(phone, true);
    await poll('no status request open while hidden', async () => ({ ok: open.size === 0, detail: `${open.size} open` }));
    const whileHidden = statusRequests.length;
    const hiddenVolume = volume === 37 ? 38 : 37;
    await post(`volume/${hiddenVolume}`);
    expectEqual(await phone.locator('#volumetext').textContent(), String(volume), 'the hidden page\'s volume');
    expectEqual(statusRequests.slice(whileHidden), [], 'status requests while hidden');
    await setHidden(phone, false);
    await poll('the shown page has the status', async () => {
      const shown = await phone.locator('#volumetext').textContent();
      return { ok: shown === String(hiddenVolume), detail: `volume ${shown}` };
    });
    expectEqual(new URL(statusRequests[whileHidden]).search, '', 'the first status request once shown');
    step('a hidden page polled nothing and caught up when shown');
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error shown');
  } catch (e) {
    for (const c of browser.contexts()) {
      for (const p of c.pages()) await p.screenshot({ path: path.join(artefacts, 'fail-remote-phone-updates.png') }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
});

// ---- the phone remote's views ------------------------------------------------------------

const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/// The accessibility rules of WCAG 2.1 A and AA, run by axe-core in the page as it is shown.
async function expectAccessible(phone, what) {
  // Run through the debugging protocol, which the page's Content-Security-Policy does not bind.
  if (!(await phone.evaluate(() => typeof window.axe === 'object'))) await phone.evaluate(axeSource);
  const violations = await phone.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  expectEqual(violations, [], `${what}: accessibility violations`);
}

/// A phone's (or a wide screen's) browser context; requests from outside the page go through
/// `post`.
async function remoteContext(browser, viewport, options = {}) {
  const phoneLike = viewport.width < 900;
  const ctx = await browser.newContext({ viewport, hasTouch: true, isMobile: phoneLike, deviceScaleFactor: phoneLike ? 2 : 1, ...options });
  ctx.setDefaultTimeout(HangGuardMs);
  const post = async (what) => {
    const answer = await ctx.request.post(`${base}/api/${what}`);
    expect(answer.ok(), `POST /api/${what}: ${answer.status()}`);
    return answer.json();
  };
  return { ctx, post };
}

/// Runs `body` with a browser of its own; on a failure every page of it is saved as `name`.
async function withBrowser(name, body) {
  const browser = await chromium.launch({ executablePath: env('LUMBREL_CHROMIUM'), headless: true, args: BrowserArgs });
  try {
    await body(browser);
  } catch (e) {
    let n = 0;
    for (const c of browser.contexts()) {
      for (const p of c.pages()) await p.screenshot({ path: path.join(artefacts, `fail-${name}-${++n}.png`) }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
}

/// The remote's page with every message of its Content-Security-Policy kept.
async function openRemote(ctx, hash = '') {
  const phone = await ctx.newPage();
  phone.refused = [];
  phone.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) phone.refused.push(m.text()); });
  await phone.goto(`${base}/remote/${hash}`, { waitUntil: 'load' });
  await poll('the remote shows a status', async () => {
    const state = await phone.locator('#state').textContent();
    const heading = await phone.locator('#heading').textContent();
    return { ok: state !== '' && heading !== '', detail: state };
  });
  return phone;
}

const remoteTabs = ['now', 'browse', 'queue', 'search'];

/// Which view the page shows, which bottom-bar button says so, and whether the mini player shows.
async function shownViews(phone) {
  return phone.evaluate((tabs) => ({
    views: tabs.filter((t) => !document.getElementById(t).hidden),
    current: tabs.filter((t) => document.getElementById(`tab-${t}`).getAttribute('aria-current') === 'page'),
    mini: !document.getElementById('mini').hidden && document.getElementById('mini').getClientRects().length > 0,
  }), remoteTabs);
}

const firstScenarios = [];

// Registered first: at the program's start nothing is loaded and nothing was played.
firstScenarios.push({ name: 'phone remote: nothing loaded: the transport is dimmed and ▶ goes to Browse; no "Continue watching"', body: () => withBrowser('remote-empty', async (browser) => {
  const { ctx } = await remoteContext(browser, { width: 390, height: 844 });
  const phone = await openRemote(ctx);
  await poll('nothing loaded', async () => ({ ok: (await phone.locator('#state').textContent()) === 'nothing loaded', detail: await phone.locator('#state').textContent() }));
  expectEqual(await shownViews(phone), { views: ['now'], current: ['now'], mini: false }, 'the view at the remote\'s own address');
  expectEqual(await phone.locator('#controls').getAttribute('class'), 'controls dim', 'the transport with nothing loaded');
  expectEqual(await phone.locator('#art').getAttribute('class'), 'art nothumb', 'the picture with nothing loaded');
  await expectAccessible(phone, 'nothing loaded');
  await phone.screenshot({ path: path.join(artefacts, 'remote-phone-nothing-loaded.png') });
  await phone.locator('#playpause').tap();
  await phone.locator('#browse').waitFor({ state: 'visible' });
  expectEqual(await phone.locator('#hint').textContent(), 'Choose a file to play', 'what ▶ says with nothing loaded');
  expectEqual((await shownViews(phone)).views, ['browse'], 'the view after ▶');
  await phone.locator('#crumbs a', { hasText: 'Folders' }).waitFor();
  // Asked for and empty: the row stays hidden.
  await poll('what was played asked for', async () => ({ ok: await phone.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/recent'))), detail: 'not yet' }));
  expectEqual(await phone.locator('#continue').isHidden(), true, '"Continue watching" with nothing played');
  expectEqual(await phone.locator('#msg').isHidden(), true, 'no error shown');
  expectEqual(phone.refused, [], 'requests the page\'s policy refused');
}) });

scenario('phone remote: the bottom bar switches views, the mini player drives playback, every view fits a thumb in light and dark, and a wide screen shows a grid', () => withBrowser('remote-views', async (browser) => {
  const { ctx, post } = await remoteContext(browser, { width: 390, height: 844 });
  const phone = await openRemote(ctx);
  // Long enough to play on through every view. The player takes a play of the file it has
  // loaded as play or pause, so another one comes first if Red Clip is that one.
  if ((await remoteStatus(phone)).title === 'Red Clip') {
    await post(`play/0/${encodeURIComponent('Tom & Jerry #1.mp4')}`);
    await poll('Tom & Jerry plays', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Tom & Jerry #1', detail: s.title }; });
  }
  await post(`play/0/${encodeURIComponent('Red Clip.mp4')}`);
  await poll('Red Clip plays in the page', async () => ({ ok: (await phone.locator('#title').textContent()) === 'Red Clip' && (await phone.locator('#state').textContent()) === 'playing', detail: await phone.locator('#title').textContent() }));
  // The playing file's large picture.
  await poll('the large picture of Red Clip', async () => {
    const art = await phone.evaluate(() => {
      const img = document.getElementById('artimg');
      return { src: img.getAttribute('src'), width: img.naturalWidth, plain: document.getElementById('art').classList.contains('nothumb') };
    });
    return { ok: art.width > 0 && !art.plain, detail: JSON.stringify(art) };
  });
  expectEqual(await phone.locator('#artimg').getAttribute('src'), '/api/thumb/0/Red%20Clip.mp4?size=large', 'address of the large picture');
  expectEqual(await phone.locator('button[data-cmd=rew]').getAttribute('aria-label'), 'Rewind', 'label of ◀◀');
  expectEqual(await phone.locator('button[data-cmd=ff]').getAttribute('title'), 'Fast forward', 'tooltip of ▶▶');
  const searchRoute = (await ctx.request.get(`${base}/api/search?q=&limit=50`)).status();

  for (const scheme of ['light', 'dark']) {
    await phone.emulateMedia({ colorScheme: scheme });
    for (const tab of remoteTabs) {
      await showTab(phone, tab);
      expectEqual(await shownViews(phone), { views: [tab], current: [tab], mini: tab !== 'now' }, `${scheme}: the views with ${tab}`);
      if (tab === 'browse') await phone.locator('#crumbs a', { hasText: 'Folders' }).waitFor();
      if (tab === 'queue') await poll('the queue shows Red Clip', async () => ({ ok: (await phone.locator('#playlist button[aria-current]').textContent().catch(() => '')) === 'Red Clip', detail: 'not yet' }));
      if (tab === 'search') {
        // Until the player can search, the view says so.
        const note = searchRoute === 404 ? 'Search is not available on this player' : '';
        await poll('the search view\'s note', async () => ({ ok: (await phone.locator('#searchnote').textContent()) === note, detail: await phone.locator('#searchnote').textContent() }));
      }
      if (tab !== 'now') expectEqual(await phone.locator('#minititle').textContent(), 'Red Clip', `${scheme}: the mini player's title on ${tab}`);
      await expectThumbLayout(phone, 390, `${scheme} ${tab}`);
      await expectAccessible(phone, `${scheme} ${tab}`);
      await phone.screenshot({ path: path.join(artefacts, `remote-phone-${tab}-${scheme}.png`) });
    }
  }
  await phone.emulateMedia({ colorScheme: 'light' });
  step('four views in light and dark');

  // The mini player on Browse: its button pauses and plays, its bar follows the position.
  await showTab(phone, 'browse');
  await phone.locator('#miniplay').tap();
  await poll('paused from the mini player', async () => ({ ok: (await remoteStatus(phone)).state === 'paused', detail: (await remoteStatus(phone)).state }));
  await poll('the mini player shows the pause', async () => ({ ok: (await phone.locator('#miniplay').getAttribute('aria-label')) === 'Play', detail: 'not yet' }));
  await phone.locator('#miniplay').tap();
  await poll('playing from the mini player', async () => ({ ok: (await remoteStatus(phone)).state === 'playing', detail: (await remoteStatus(phone)).state }));
  await poll('the mini player\'s bar moves', async () => {
    const value = await phone.locator('#miniprogress').evaluate((e) => e.value);
    return { ok: value > 0, detail: String(value) };
  });
  await phone.locator('#minititle').tap();
  expectEqual((await shownViews(phone)).views, ['now'], 'the view after the mini player\'s title');
  step('the mini player paused, played and led to Now playing');

  // From 320 px up nothing scrolls sideways.
  await phone.setViewportSize({ width: 320, height: 640 });
  for (const tab of remoteTabs) {
    await showTab(phone, tab);
    await expectThumbLayout(phone, 320, `320 px ${tab}`);
  }

  // A wide screen: the folder's files as a grid of tiles.
  const wide = await remoteContext(browser, { width: 1440, height: 900 });
  const desk = await openRemote(wide.ctx, '#0/Queue/');
  await poll('Queue listed on the wide screen', async () => ({ ok: (await desk.locator('#files button.file').count()) === 3, detail: String(await desk.locator('#files button.file').count()) }));
  const grid = await desk.evaluate(() => {
    const rows = [...document.querySelectorAll('#files li')].map((li) => li.getBoundingClientRect());
    return { display: getComputedStyle(document.getElementById('files')).display, tops: rows.map((r) => Math.round(r.top)), lefts: rows.map((r) => Math.round(r.left)) };
  });
  expectEqual(grid.display, 'grid', 'the wide screen\'s files');
  expect(grid.tops.every((t) => t === grid.tops[0]) && new Set(grid.lefts).size === 3, `three tiles side by side: ${JSON.stringify(grid)}`);
  for (const tab of remoteTabs) {
    await showTab(desk, tab);
    await expectAccessible(desk, `wide ${tab}`);
    await desk.screenshot({ path: path.join(artefacts, `remote-wide-${tab}.png`) });
  }
  expectEqual([...phone.refused, ...desk.refused], [], 'requests the page\'s policy refused');
}));

/// A served file's progress as the listing gives it.
async function listedProgress(ctx, folder, name) {
  const answer = await ctx.request.get(`${base}/api/dir/${folder}`);
  const file = (await answer.json()).files.find((f) => f.name === name);
  return file && file.progress;
}

scenario('phone remote: a remembered file offers Resume and Start over, a watched one is marked, marks are set from the menu, "Continue watching" leads back', () => withBrowser('remote-remember', async (browser) => {
  const { ctx, post } = await remoteContext(browser, { width: 390, height: 844 });
  const phone = await openRemote(ctx);
  // What earlier scenarios played to its end is forgotten first: the counts below start from none.
  for (const file of ['Red%20Clip.mp4', 'Queue/Morning.mp4', 'Queue/Noon.mp4', 'Queue/Night.mp4']) await post(`mark/0/${file}?watched=0`);
  // Noon played to its end. The player takes a play of the file it has loaded as play or pause,
  // so neither Noon nor Red Clip may be the one loaded before.
  if (['Noon', 'Red Clip'].includes((await remoteStatus(phone)).title)) {
    await post(`play/0/${encodeURIComponent('Tom & Jerry #1.mp4')}`);
    await poll('Tom & Jerry plays', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Tom & Jerry #1', detail: s.title }; });
  }
  await post('play/0/Queue/Noon.mp4');
  await poll('Noon plays', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Noon' && s.duration > 0, detail: `${s.title} ${s.duration}` }; });
  await post(`seek/${Math.floor((await remoteStatus(phone)).duration) - 1}`);
  await poll('Noon remembered as watched', async () => { const p = await listedProgress(ctx, '0/Queue/', 'Noon.mp4'); return { ok: p && p.watched, detail: JSON.stringify(p) }; });
  // Then Red Clip left at a minute: paused there, so the player records the point. It stays
  // loaded: the player records the file it leaves anew when another one comes.
  await post(`play/0/${encodeURIComponent('Red Clip.mp4')}?from=start`);
  await poll('Red Clip plays', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Red Clip' && s.state === 'playing', detail: `${s.title} ${s.state}` }; });
  await post('seek/60');
  await poll('Red Clip past a minute', async () => { const s = await remoteStatus(phone); return { ok: s.position >= 60, detail: String(s.position) }; });
  await post('cmd/pause');
  await poll('Red Clip remembered near a minute', async () => { const p = await listedProgress(ctx, '0/', 'Red Clip.mp4'); return { ok: p && p.position >= 60 && !p.watched, detail: JSON.stringify(p) }; });
  const at = (await listedProgress(ctx, '0/', 'Red Clip.mp4')).position;
  step('Red Clip left at a minute, Noon played to its end');

  await showTab(phone, 'browse');
  await tapText(phone, '#dirs a', 'Films');
  const red = phone.locator('#files li', { hasText: 'Red Clip' });
  await poll('Red Clip shows where it was left', async () => {
    const meta = await red.locator('.meta').textContent();
    const bar = await red.locator('.bar').evaluate((b) => !b.hidden && b.getClientRects().length > 0);
    return { ok: meta.includes(`Stopped at ${fmt(at)}`) && bar, detail: `${meta}, bar ${bar}, listed ${JSON.stringify(await listedProgress(ctx, '0/', 'Red Clip.mp4'))}` };
  });
  await red.locator('button.file').tap();
  await phone.locator('#resume').waitFor({ state: 'visible' });
  expectEqual(await phone.locator('#resumefrom').textContent(), `Resume from ${fmt(at)}`, 'the question\'s first answer');
  expectEqual(await phone.locator('#startover').textContent(), 'Start over', 'the question\'s second answer');
  await expectThumbLayout(phone, 390, 'the Resume question');
  await expectAccessible(phone, 'the Resume question');
  await phone.screenshot({ path: path.join(artefacts, 'remote-phone-resume.png') });
  await phone.locator('#resumefrom').tap();
  await poll('Red Clip plays from its point', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Red Clip' && s.state === 'playing' && s.position >= at - 2, detail: `${s.title} ${s.state} ${s.position}` }; });
  expectEqual((await shownViews(phone)).views, ['now'], 'the view once the file plays');
  step(`resumed from ${fmt(at)}`);
  // Start over: from the start, whatever is remembered, though the player has the file loaded.
  await post('cmd/pause');
  await poll('Red Clip paused', async () => { const s = await remoteStatus(phone); return { ok: s.state === 'paused', detail: s.state }; });
  await showTab(phone, 'browse');
  await red.locator('button.file').tap();
  await phone.locator('#startover').tap();
  await poll('Red Clip plays from the start', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Red Clip' && s.state === 'playing' && s.position < at - 10, detail: `${s.title} ${s.state} ${s.position}` }; });
  step('started over');

  // The watched mark and the folder's count; the menu marks a file either way.
  await phone.goto(`${base}/remote/#0/Queue/`, { waitUntil: 'load' });
  const row = (title) => phone.locator('#files li', { hasText: title });
  await poll('Noon marked as watched', async () => ({ ok: (await row('Noon').locator('.meta').textContent()).includes('✓ Watched'), detail: await row('Noon').locator('.meta').textContent() }));
  expectEqual(await phone.locator('#watchedcount').textContent(), '1 of 3 watched', 'the count of Queue');
  await row('Morning').locator('button.more').tap();
  await phone.locator('#menu').waitFor({ state: 'visible' });
  expectEqual(await phone.locator('#markwatched').textContent(), 'Mark as watched', 'the menu of an unwatched file');
  await expectAccessible(phone, 'the row\'s menu');
  await phone.locator('#markwatched').tap();
  await poll('Morning marked', async () => ({ ok: (await phone.locator('#watchedcount').textContent()) === '2 of 3 watched', detail: await phone.locator('#watchedcount').textContent() }));
  // Kept by the player, not by the page.
  await phone.reload({ waitUntil: 'load' });
  await poll('Morning still marked after a reload', async () => ({ ok: (await phone.locator('#watchedcount').textContent()) === '2 of 3 watched' && (await row('Morning').locator('.meta').textContent()).includes('✓ Watched'), detail: await phone.locator('#watchedcount').textContent() }));
  await row('Morning').locator('button.more').tap();
  expectEqual(await phone.locator('#markwatched').textContent(), 'Mark as not watched', 'the menu of a watched file');
  await phone.locator('#markwatched').tap();
  await poll('Morning unmarked', async () => { const p = await listedProgress(ctx, '0/Queue/', 'Morning.mp4'); return { ok: p && !p.watched && (await phone.locator('#watchedcount').textContent()) === '1 of 3 watched', detail: JSON.stringify(p) }; });
  step('marked and unmarked from the menu');

  // "Continue watching" at the top of Browse: the file left part-way leads back to its question.
  // Left past its first seconds again (the player remembers no point just after the start).
  await post('seek/60');
  await poll('Red Clip past a minute again', async () => { const s = await remoteStatus(phone); return { ok: s.title === 'Red Clip' && s.position >= 60, detail: `${s.title} ${s.position}` }; });
  await post('cmd/pause');
  await poll('Red Clip remembered again', async () => { const p = await listedProgress(ctx, '0/', 'Red Clip.mp4'); return { ok: p && p.position > 0 && !p.watched, detail: JSON.stringify(p) }; });
  await phone.goto(`${base}/remote/#`, { waitUntil: 'load' });
  await showTab(phone, 'browse');
  const card = phone.locator('#recent button.card', { hasText: 'Red Clip' });
  await card.waitFor({ state: 'visible' });
  expectEqual(await phone.locator('#continue h2').textContent(), 'Continue watching', 'the row\'s heading');
  await expectThumbLayout(phone, 390, '"Continue watching"');
  await expectAccessible(phone, '"Continue watching"');
  await phone.screenshot({ path: path.join(artefacts, 'remote-phone-continue.png') });
  await card.tap();
  await phone.locator('#resume').waitFor({ state: 'visible' });
  await phone.locator('#resumecancel').tap();
  expectEqual(phone.refused, [], 'requests the page\'s policy refused');
}));

/// Seconds as the page writes them.
function fmt(seconds) {
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

scenario('phone remote: with the player out of reach the controls are disabled and an error shown meanwhile goes when it is back', () => withBrowser('remote-offline', async (browser) => {
  const { ctx, post } = await remoteContext(browser, { width: 390, height: 844 });
  const phone = await openRemote(ctx);
  const controls = () => phone.evaluate(() => ['playpause', 'seek', 'volume', 'miniplay', 'mute'].map((id) => document.getElementById(id).disabled));
  expectEqual(await controls(), [false, false, false, false, false], 'controls while connected');
  // Every request of the page to the player fails from here on; a change on the player ends the
  // status request that is open.
  const { volume } = await (await ctx.request.get(`${base}/api/status`)).json();
  await phone.route('**/api/**', (route) => route.abort('connectionrefused'));
  await post(`volume/${volume === 41 ? 42 : 41}`);
  await phone.locator('#conn').waitFor({ state: 'visible' });
  expectEqual(await controls(), [true, true, true, true, true], 'controls while the player is out of reach');
  await showTab(phone, 'browse');
  await tapText(phone, '#dirs a', 'Films');
  await poll('the error of the folder', async () => ({ ok: (await phone.locator('#msg').textContent()).startsWith('Cannot open the folder'), detail: await phone.locator('#msg').textContent() }));
  await phone.screenshot({ path: path.join(artefacts, 'remote-phone-offline.png') });
  await phone.unroute('**/api/**');
  await phone.locator('#conn').waitFor({ state: 'hidden' });
  await phone.locator('#msg').waitFor({ state: 'hidden' });
  expectEqual(await controls(), [false, false, false, false, false], 'controls once the player is back');
  step('disabled while out of reach, enabled and the error gone once back');
}));

scenario('phone remote: without JavaScript the page says so and links to the two-frame page', () => withBrowser('remote-noscript', async (browser) => {
  const { ctx } = await remoteContext(browser, { width: 390, height: 844 }, { javaScriptEnabled: false });
  const phone = await ctx.newPage();
  await phone.goto(`${base}/remote/`, { waitUntil: 'load' });
  const note = phone.locator('p.noscript');
  await note.waitFor({ state: 'visible' });
  expect((await note.textContent()).includes('This remote needs JavaScript, which is off in this browser.'), `the note: ${await note.textContent()}`);
  expectEqual(await note.locator('a').getAttribute('href'), '/', 'the note\'s link');
  await phone.screenshot({ path: path.join(artefacts, 'remote-phone-noscript.png') });
  await Promise.all([phone.waitForNavigation({ waitUntil: 'load' }), note.locator('a').tap()]);
  expect(phone.frame({ name: 'mainFrame' }), 'the link opens the two frames');
}));

scenario('phone remote: the home screen\'s manifest and its icons come with their types, and the browser reads them', () => withBrowser('remote-manifest', async (browser) => {
  const { ctx } = await remoteContext(browser, { width: 390, height: 844 });
  const phone = await openRemote(ctx);
  const answer = await ctx.request.get(`${base}/remote/manifest.webmanifest`);
  expectEqual([answer.status(), answer.headers()['content-type']], [200, 'application/manifest+json'], 'the manifest\'s answer');
  const manifest = await answer.json();
  expectEqual([manifest.name, manifest.short_name, manifest.display, manifest.start_url], ['Lumbrel', 'Lumbrel', 'standalone', '/remote/'], 'the manifest');
  const pngs = manifest.icons.filter((i) => i.type === 'image/png').map((i) => i.sizes);
  expectEqual(pngs, ['192x192', '512x512'], 'the PNG icons');
  // The browser's own reading of the manifest the page names.
  const cdp = await ctx.newCDPSession(phone);
  const read = await cdp.send('Page.getAppManifest');
  expectEqual([read.url, read.errors], [`${base}/remote/manifest.webmanifest`, []], 'the manifest as the browser read it');
  // Each icon loads as a picture of its size, under the page's policy.
  for (const icon of manifest.icons) {
    const got = await ctx.request.get(new URL(icon.src, `${base}/remote/`).href);
    expectEqual([got.status(), got.headers()['content-type']], [200, icon.type], `the answer of ${icon.src}`);
    const size = await phone.evaluate((src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => resolve('failed');
      img.src = src;
    }), icon.src);
    expectEqual(size, icon.sizes === 'any' ? size : icon.sizes, `${icon.src} as a picture`);
    expect(size !== 'failed', `${icon.src} loads`);
  }
  expectEqual(await phone.evaluate(() => [...document.querySelectorAll('meta[name=theme-color]')].map((m) => m.media)),
    ['(prefers-color-scheme: light)', '(prefers-color-scheme: dark)'], 'the theme colours');
  expectEqual(await phone.locator('link[rel=apple-touch-icon]').getAttribute('href'), 'icon-192.png', 'the touch icon');
  expectEqual(phone.refused, [], 'requests the page\'s policy refused');
}));

// ---- the phone remote's Browse and Search ---------------------------------------------------

// run-e2e.sh makes Other Stuff/Many: "Take 000001" to "Take 099999" empty, "Take 100000" a clip.
const ManyTotal = 100000;
const takeTitle = (n) => `Take ${String(n).padStart(6, '0')}`;
// Far below the folder's files: the rows near the screen, never the folder.
const MostRows = 500;

/// Keeps in the page the most rows the folder's list has held at once.
async function countRows(phone) {
  await phone.evaluate(() => {
    const list = document.getElementById('files');
    window.mostRows = list.children.length;
    new MutationObserver(() => { window.mostRows = Math.max(window.mostRows, list.children.length); })
      .observe(list, { childList: true });
  });
}

/// The folder list as the page shows it: the rows it holds, the most it held, and those on the
/// screen with their place, set size and name (null for a place whose file has not come), each
/// `top` (its point under the bars at the bottom counts as covered).
async function shownRows(phone) {
  return phone.evaluate(() => {
    const rows = [...document.querySelectorAll('#files > li')];
    const screen = [];
    for (const li of rows) {
      const r = li.getBoundingClientRect();
      if (r.bottom <= 0 || r.top >= innerHeight) continue;
      const y = (Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2;
      const hit = document.elementFromPoint(r.left + r.width / 2, y);
      const button = li.querySelector('button.file');
      screen.push({
        at: Number(li.getAttribute('aria-posinset')), size: Number(li.getAttribute('aria-setsize')),
        name: button && !button.hidden ? li.querySelector('.name').textContent : null,
        top: Math.round(r.top), left: Math.round(r.left), covered: !(hit && li.contains(hit)),
      });
    }
    return { nodes: rows.length, most: window.mostRows ?? rows.length, screen };
  });
}

/// Waits until every row on the screen shows its file and `ready` holds for them.
async function rowsShown(phone, what, ready) {
  const result = await poll(what, async () => {
    const rows = await shownRows(phone);
    const named = rows.screen.length > 0 && rows.screen.every((r) => r.name === takeTitle(r.at) && r.size === ManyTotal);
    return { ok: named && ready(rows), detail: `${rows.nodes} rows, on the screen ${JSON.stringify(rows.screen.map((r) => [r.at, r.name]))}`, rows };
  });
  return result.rows;
}

function expectBounded(rows, what) {
  expect(rows.most < MostRows && rows.nodes < MostRows,
    `${what}: the list held ${rows.most} rows at most (${rows.nodes} now) of ${ManyTotal} files; fewer than ${MostRows} expected`);
}

async function browseManyFiles() {
  await withBrowser('remote-many', async (browser) => {
    const { ctx } = await remoteContext(browser, { width: 390, height: 844 });
    const phone = await openRemote(ctx);
    await countRows(phone);
    // The thumbnails asked for of Many's files: those of rows near the screen alone.
    const thumbs = new Set();
    phone.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/api/thumb/1/Many/')) thumbs.add(r.url()); });
    await showTab(phone, 'browse');
    await tapText(phone, '#dirs a', 'Other Stuff');
    await poll('Other Stuff listed', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Other Stuff', detail: (await crumbs(phone)).join('/') }));
    const tapped = Date.now();
    await tapText(phone, '#dirs a', 'Many');
    let rows = await rowsShown(phone, 'the first screen of Many', (r) => r.screen[0].at === 1);
    step(`the first screen of ${ManyTotal} files showed ${Date.now() - tapped} ms after the tap`);
    expectEqual(await crumbs(phone), ['Folders', 'Other Stuff', 'Many'], 'the crumbs of Many');
    expectEqual(rows.screen.map((r) => r.at), rows.screen.map((_, i) => i + 1), 'the rows on the first screen');
    expectBounded(rows, 'the first screen');
    await expectThumbLayout(phone, 390, 'a folder of 100,000 files');
    await expectAccessible(phone, 'a folder of 100,000 files');
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone-many.png') });

    // The middle, scrolled to; then another folder and Back: the same rows again.
    const middle = ManyTotal / 2 + 1;
    await phone.evaluate((n) => {
      const [a, b] = document.getElementById('files').children;
      const pitch = b.getBoundingClientRect().top - a.getBoundingClientRect().top;
      window.scrollTo(0, a.getBoundingClientRect().top + window.scrollY + (n - 1) * pitch);
    }, middle);
    rows = await rowsShown(phone, `row ${middle} at the top of the screen`, (r) => r.screen[0].at === middle && r.screen[0].top === 0);
    expectBounded(rows, 'the middle');
    const scrolled = await phone.evaluate(() => window.scrollY);
    await phone.evaluate(() => { location.hash = '#1/Tracks/'; });
    await poll('Tracks listed', async () => ({ ok: (await crumbs(phone)).join('/') === 'Folders/Other Stuff/Tracks', detail: (await crumbs(phone)).join('/') }));
    await phone.goBack();
    rows = await rowsShown(phone, `Back: row ${middle} at the top of the screen again`, (r) => r.screen[0].at === middle && r.screen[0].top === 0);
    expectEqual(await phone.evaluate(() => window.scrollY), scrolled, 'the scroll after Back');
    step(`Back kept row ${middle} at the top`);

    // The end, with the keyboard's End.
    await phone.evaluate(() => document.activeElement && document.activeElement.blur());
    await phone.keyboard.press('End');
    rows = await rowsShown(phone, 'the last file on the screen', (r) => r.screen.some((x) => x.at === ManyTotal && !x.covered));
    expectBounded(rows, 'the end');
    expect(rows.screen.every((r) => r.at > ManyTotal - 40), `only the last rows on the screen: ${JSON.stringify(rows.screen.map((r) => r.at))}`);
    const lastThumb = phone.locator(`#files li[aria-posinset="${ManyTotal}"] img`);
    await poll('the last file\'s thumbnail', async () => {
      const t = await lastThumb.evaluate((img) => ({ src: img.getAttribute('src'), complete: img.complete, width: img.naturalWidth }));
      return { ok: t.complete && t.width > 0, detail: JSON.stringify(t) };
    });
    expect(thumbs.size > 0 && thumbs.size < MostRows, `thumbnails asked for in Many: ${thumbs.size}; some, and fewer than ${MostRows} expected`);
    step(`the end: ${rows.nodes} rows in the list, ${rows.most} at most, ${thumbs.size} thumbnails asked for`);
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone-many-end.png') });

    // A tap on the last row plays its file; Browse shows the same rows afterwards.
    await phone.locator(`#files li[aria-posinset="${ManyTotal}"] button.file`).tap();
    await poll('the last file plays', async () => {
      const s = await remoteStatus(phone);
      const title = await phone.locator('#title').textContent();
      const views = (await shownViews(phone)).views;
      return { ok: s.title === takeTitle(ManyTotal) && s.state === 'playing' && title === s.title && views.join() === 'now', detail: `${s.title} ${s.state}, page ${title} on ${views}` };
    });
    await showTab(phone, 'browse');
    rows = await rowsShown(phone, 'Browse again: the last file on the screen', (r) => r.screen.some((x) => x.at === ManyTotal && !x.covered));
    expectBounded(rows, 'Browse again');
    step('the last row played, and Browse kept its place');

    // A wide screen: tiles in a grid, as few of them.
    const wide = await remoteContext(browser, { width: 1440, height: 900 });
    const desk = await openRemote(wide.ctx, '#1/Many/');
    await countRows(desk);
    let tiles = await rowsShown(desk, 'the first screen of tiles', (r) => r.screen[0].at === 1);
    const columns = new Set(tiles.screen.filter((r) => r.top === tiles.screen[0].top).map((r) => r.left)).size;
    expect(columns > 1, `tiles side by side on the wide screen: ${JSON.stringify(tiles.screen.slice(0, 8))}`);
    await desk.keyboard.press('End');
    tiles = await rowsShown(desk, 'the last tile on the wide screen', (r) => r.screen.some((x) => x.at === ManyTotal && !x.covered));
    expectBounded(tiles, 'the wide screen\'s end');
    await expectAccessible(desk, 'the wide screen\'s end of 100,000 files');
    await desk.screenshot({ path: path.join(artefacts, 'remote-wide-many-end.png') });
    step(`${columns} tiles a row on the wide screen, ${tiles.most} at most in the list`);
    expectEqual([...phone.refused, ...desk.refused], [], 'requests the page\'s policy refused');
  });
}

async function filterFoldsNames() {
  await withBrowser('remote-filter', async (browser) => {
    const { ctx } = await remoteContext(browser, { width: 390, height: 844 });
    const phone = await openRemote(ctx, '#0/');
    const names = () => phone.locator('#files button.file .name').allTextContents();
    await poll('Films listed', async () => ({ ok: (await names()).length === 3, detail: JSON.stringify(await names()) }));
    // Case and accents aside, as search compares names.
    await phone.locator('#filter').fill('CAFE nan');
    await poll('the filter finds Café Ñandú', async () => {
      const shown = await names();
      const dirs = await phone.locator('#dirs a').count();
      return { ok: JSON.stringify(shown) === JSON.stringify(['Café Ñandú']) && dirs === 0, detail: `${JSON.stringify(shown)}, ${dirs} folders` };
    });
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone-filter.png') });
    await phone.locator('#filter').fill('');
    await poll('every file again', async () => ({ ok: (await names()).length === 3, detail: JSON.stringify(await names()) }));
  });
}

async function searchFindsAndPlays() {
  await withBrowser('remote-search', async (browser) => {
    const { ctx } = await remoteContext(browser, { width: 390, height: 844 });
    const phone = await openRemote(ctx);
    await showTab(phone, 'search');
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error on opening Search');
    // Typed without its accents; asked again while the player still indexes.
    await phone.locator('#query').fill('cafe nandu');
    const found = phone.locator('#results button.result', { hasText: 'Café Ñandú' });
    await poll('Café Ñandú found', async () => {
      const results = await phone.locator('#results li:visible').allTextContents();
      return { ok: (await found.count()) === 1, detail: `${await phone.locator('#searchnote').textContent()} ${JSON.stringify(results)} ${await phone.locator('#msg').textContent()} index ${JSON.stringify((await remoteStatus(phone)).index)}` };
    });
    expectEqual([await found.locator('.name').textContent(), await found.locator('.meta').textContent()], ['Café Ñandú', 'Films/'], 'the result with its folder');
    await expectAccessible(phone, 'search results');
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone-search.png') });
    await found.tap();
    await poll('Café Ñandú plays', async () => {
      const s = await remoteStatus(phone);
      const views = (await shownViews(phone)).views;
      return { ok: s.title === 'Café Ñandú' && s.state === 'playing' && (await phone.locator('#title').textContent()) === s.title && views.join() === 'now', detail: `${s.title} ${s.state} on ${views}` };
    });
    // Nothing matches: the empty state, no results left from before.
    await showTab(phone, 'search');
    await phone.locator('#query').fill('zzqx none');
    await poll('the empty state', async () => ({ ok: (await phone.locator('#searchnote').textContent()) === 'Nothing matches “zzqx none”', detail: await phone.locator('#searchnote').textContent() }));
    expectEqual(await phone.locator('#results li').count(), 0, 'results of a search that matches nothing');
    await expectAccessible(phone, 'a search that matches nothing');
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone-search-none.png') });
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error shown');
    expectEqual(phone.refused, [], 'requests the page\'s policy refused');
  });
}

// ---- the phone remote's queue, controls sheet and keys -------------------------------------

/// The queue's titles as the player has them.
async function serverQueue(ctx) {
  const answer = await ctx.request.get(`${base}/api/queue`);
  expect(answer.ok(), `GET /api/queue: ${answer.status()}`);
  return (await answer.json()).items;
}

/// Waits until the player's queue is `titles`.
async function expectQueue(ctx, titles, what) {
  await poll(`${what}: the player's queue`, async () => {
    const items = await serverQueue(ctx);
    return { ok: JSON.stringify(items) === JSON.stringify(titles), detail: JSON.stringify(items) };
  });
  step(`${what}: ${titles.join(', ')}`);
}

/// The queue's rows as the page shows them, once they are `titles`.
async function expectRows(phone, titles, what) {
  await poll(`${what}: the queue's rows`, async () => {
    const rows = await phone.locator('#playlist button.jump').allTextContents();
    return { ok: JSON.stringify(rows) === JSON.stringify(titles), detail: JSON.stringify(rows) };
  });
}

/// Drags a queue row by its handle to the middle of another row, with a finger (touch events
/// through the debugging protocol, which the page sees as pointer events) or the mouse.
async function dragRow(phone, ctx, from, to, how) {
  // Measured where the rows stand still.
  await phone.waitForFunction(() => document.getAnimations().length === 0);
  const handle = await phone.locator('#playlist li').nth(from).locator('.handle').boundingBox();
  const target = await phone.locator('#playlist li').nth(to).boundingBox();
  const x = handle.x + handle.width / 2;
  const y0 = handle.y + handle.height / 2;
  // Past the target's middle, in the direction of the drag.
  const y1 = target.y + target.height / 2 + (to > from ? 8 : -8);
  if (how === 'touch') {
    const cdp = await ctx.newCDPSession(phone);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y: y0 }] });
    for (let i = 1; i <= 6; ++i)
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y: y0 + ((y1 - y0) * i) / 6 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await cdp.detach();
  } else {
    await phone.mouse.move(x, y0);
    await phone.mouse.down();
    await phone.mouse.move(x, y1, { steps: 6 });
    await phone.mouse.up();
  }
  step(`dragged row ${from + 1} to ${to + 1} by ${how}`);
}

/// A queue of the three clips of Queue, paused on the first, with nothing of earlier scenarios'
/// repeat, speed or sleep timer left.
async function pausedQueue(ctx, post, phone) {
  await post('queue/repeat/off');
  await post('speed/reset');
  await post('sleep/off');
  await post('enqueue/0/Queue/');
  await poll('the folder Queue plays', async () => {
    const s = await remoteStatus(phone);
    return { ok: s.playlist.length === 3 && s.title === 'Morning' && s.state === 'playing', detail: `${s.playlist.length} items, ${s.title} ${s.state}` };
  });
  await post('cmd/pause');
  await poll('paused', async () => ({ ok: (await remoteStatus(phone)).state === 'paused', detail: (await remoteStatus(phone)).state }));
  await expectQueue(ctx, ['Morning', 'Night', 'Noon'], 'enqueued');
}

function queueScenario() {
  return withBrowser('remote-queue', async (browser) => {
    const { ctx, post } = await remoteContext(browser, { width: 390, height: 844 });
    const phone = await openRemote(ctx);
    await pausedQueue(ctx, post, phone);
    await showTab(phone, 'queue');
    await expectRows(phone, ['Morning', 'Night', 'Noon'], 'before the drags');

    // Dragged by a finger, then by the mouse: the player's queue moves, not just the rows.
    await dragRow(phone, ctx, 0, 2, 'touch');
    await expectQueue(ctx, ['Night', 'Noon', 'Morning'], 'Morning dragged by a finger to the end');
    await expectRows(phone, ['Night', 'Noon', 'Morning'], 'after the finger\'s drag');
    await dragRow(phone, ctx, 2, 0, 'mouse');
    await expectQueue(ctx, ['Morning', 'Night', 'Noon'], 'Morning dragged by the mouse to the top');
    await expectRows(phone, ['Morning', 'Night', 'Noon'], 'after the mouse\'s drag');

    // ↑ and ↓, named for screen readers; the first row has no ↑, the last no ↓.
    expectEqual(await phone.locator('#playlist li').nth(0).locator('.up').isDisabled(), true, '↑ of the first row');
    expectEqual(await phone.locator('#playlist li').nth(2).locator('.down').isDisabled(), true, '↓ of the last row');
    // Pressed from the keyboard, as a keyboard or a screen reader does; the focus follows the item.
    await phone.getByRole('button', { name: 'Move Noon up', exact: true }).focus();
    await phone.keyboard.press('Enter');
    await expectQueue(ctx, ['Morning', 'Noon', 'Night'], 'Noon up');
    await poll('the focus on the moved item', async () => {
      const focused = await phone.evaluate(() => document.activeElement.getAttribute('aria-label'));
      return { ok: focused === 'Move Noon up', detail: focused };
    });
    await phone.getByRole('button', { name: 'Move Morning down', exact: true }).focus();
    await phone.keyboard.press('Enter');
    await expectQueue(ctx, ['Noon', 'Morning', 'Night'], 'Morning down');
    await expectRows(phone, ['Noon', 'Morning', 'Night'], 'after ↑ and ↓');

    // Play next from a file row's menu: right after the item playing; Add to queue: at the end.
    await showTab(phone, 'browse');
    await phone.goto(`${base}/remote/#0/`, { waitUntil: 'load' });
    const row = phone.locator('#files li', { hasText: 'Tom & Jerry #1' });
    await row.locator('button.more').tap();
    await phone.locator('#menu').waitFor({ state: 'visible' });
    await expectAccessible(phone, 'the row\'s menu with the queue\'s entries');
    await phone.locator('#playnext').tap();
    await expectQueue(ctx, ['Noon', 'Morning', 'Tom & Jerry #1', 'Night'], 'Tom & Jerry to play next');
    await phone.locator('#files li', { hasText: 'Café Ñandú' }).locator('button.more').tap();
    await phone.locator('#addqueue').tap();
    await expectQueue(ctx, ['Noon', 'Morning', 'Tom & Jerry #1', 'Night', 'Café Ñandú'], 'Café Ñandú added at the end');

    // Remove one; the item playing stays.
    await showTab(phone, 'queue');
    await phone.getByRole('button', { name: 'Remove Night', exact: true }).tap();
    await expectQueue(ctx, ['Noon', 'Morning', 'Tom & Jerry #1', 'Café Ñandú'], 'Night removed');

    // Repeat: one button, off → one → all → off, its state in the player's status and in the button.
    for (const [word, label] of [['one', 'Repeat this item'], ['all', 'Repeat the queue'], ['off', 'Repeat off']]) {
      await phone.locator('#repeat').tap();
      await poll(`repeat ${word}`, async () => {
        const s = await remoteStatus(phone);
        const shown = [await phone.locator('#repeat').getAttribute('aria-label'), await phone.locator('#repeat').getAttribute('aria-pressed')];
        return { ok: s.repeat === word && shown[0] === label && shown[1] === String(word !== 'off'), detail: `${s.repeat}, ${shown}` };
      });
      step(`repeat ${word}`);
    }

    // Clear asks first, in the page; keeping the queue changes nothing, clearing keeps the item playing.
    await phone.locator('#clear').tap();
    await phone.locator('#clearconfirm').waitFor({ state: 'visible' });
    await expectThumbLayout(phone, 390, 'the queue asking to clear');
    await expectAccessible(phone, 'the queue asking to clear');
    await phone.screenshot({ path: path.join(artefacts, 'remote-phone-queue-clear.png') });
    await phone.locator('#clearno').tap();
    await phone.locator('#clearconfirm').waitFor({ state: 'hidden' });
    await phone.locator('#clear').tap();
    await phone.locator('#clearyes').tap();
    const playing = (await remoteStatus(phone)).title;
    await expectQueue(ctx, [playing], 'cleared');

    // A queue longer than the status's window of 50: the rows past it come from /api/queue as
    // the list's end scrolls into view, in the player's order.
    for (let i = 0; i < 21; ++i) await post('queue/add/0/Queue/?at=end');
    const all = await serverQueue(ctx);
    expectEqual(all.length, 64, 'items in the long queue');
    await poll('the window of the long queue shown', async () => ({ ok: (await phone.locator('#playlist li').count()) === 50, detail: String(await phone.locator('#playlist li').count()) }));
    await poll('the rest shown as the end scrolls into view', async () => {
      await phone.locator('#queuesentinel').scrollIntoViewIfNeeded();
      const rows = await phone.locator('#playlist button.jump').allTextContents();
      return { ok: JSON.stringify(rows) === JSON.stringify(all), detail: `${rows.length} rows` };
    });
    expectEqual(await phone.locator('#queuenote').textContent(), '64 in the queue', 'the long queue\'s note');
    expectEqual(await phone.locator('#queuemore').isHidden(), true, 'Show more once all is shown');
    // A move far past the window reads back from the player and shows in the rows held.
    await phone.getByRole('button', { name: 'Move Morning up' }).last().tap();
    all.splice(60, 0, all.splice(61, 1)[0]);
    await expectQueue(ctx, all, 'the last Morning up');
    await expectRows(phone, all, 'the long queue after the move');
    await post('queue/clear');

    // A sub-folder's long press: its videos to play next.
    await phone.goto(`${base}/remote/#0/Series/`, { waitUntil: 'load' });
    await phone.locator('#dirs a', { hasText: 'Season 1' }).dispatchEvent('contextmenu');
    await phone.locator('#menu').waitFor({ state: 'visible' });
    expectEqual(await phone.locator('#markwatched').isHidden(), true, 'no watched mark for a folder');
    await phone.locator('#playnext').tap();
    await expectQueue(ctx, [playing, 'Episode 1'], 'the folder Season 1 to play next');
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error shown');
    expectEqual(phone.refused, [], 'requests the page\'s policy refused');
  });
}

scenario('phone remote: a folder of 100,000 files shows its first screen, scrolls to its end with only the rows near the screen, keeps its place through Back, plays its last file; a grid on a wide screen', browseManyFiles);
scenario('phone remote: a folder\'s filter finds names case and accents aside', filterFoldsNames);
scenario('phone remote: search finds an accented name typed without accents and plays it; no match shows the empty state', searchFindsAndPlays);
function sheetScenario() {
  return withBrowser('remote-sheet', async (browser) => {
    const { ctx, post } = await remoteContext(browser, { width: 390, height: 844 });
    const phone = await openRemote(ctx);
    await pausedQueue(ctx, post, phone);
    await phone.locator('#more').tap();
    await phone.locator('#sheet').waitFor({ state: 'visible' });

    // Speed and delays step on the player and read back from its status.
    await phone.locator('#speedup').tap();
    await poll('faster', async () => {
      const s = await remoteStatus(phone);
      const shown = await phone.locator('#speed').textContent();
      return { ok: s.speed === 1.25 && shown === '1.25×', detail: `${s.speed}, ${shown}` };
    });
    await phone.locator('#speedreset').tap();
    await poll('normal speed', async () => ({ ok: (await remoteStatus(phone)).speed === 1 && (await phone.locator('#speed').textContent()) === '1×', detail: String((await remoteStatus(phone)).speed) }));
    await phone.locator('#audiodelayup').tap();
    await phone.locator('#audiodelayup').tap();
    await poll('audio 0.2 s later', async () => {
      const s = await remoteStatus(phone);
      const shown = await phone.locator('#audiodelay').textContent();
      return { ok: Math.abs(s.audioDelay - 0.2) < 1e-9 && shown === '+0.2 s', detail: `${s.audioDelay}, ${shown}` };
    });
    await phone.locator('#subdelaydown').tap();
    await poll('subtitles 0.1 s earlier', async () => {
      const s = await remoteStatus(phone);
      const shown = await phone.locator('#subdelay').textContent();
      return { ok: Math.abs(s.subDelay + 0.1) < 1e-9 && shown === '−0.1 s', detail: `${s.subDelay}, ${shown}` };
    });
    for (const id of ['audiodelayreset', 'subdelayreset']) await phone.locator(`#${id}`).tap();
    await poll('no delays', async () => { const s = await remoteStatus(phone); return { ok: s.audioDelay === 0 && s.subDelay === 0, detail: `${s.audioDelay} ${s.subDelay}` }; });
    step('speed and delays');

    // The sleep timer: its time left counts down in the page while the player's status stays
    // the same (paused, nothing changes), and Cancel clears it.
    await phone.locator('#sleepbuttons button[data-sleep="15"]').tap();
    const set = await poll('the sleep timer set', async () => {
      const s = await remoteStatus(phone);
      const text = await phone.locator('#sleeptext').textContent();
      return { ok: s.sleep && s.sleep.mode === '15' && /^Stops in 1[45]:\d\d$/.test(text), detail: `${JSON.stringify(s.sleep)}, ${text}`, version: s.version, text };
    });
    expectEqual(await phone.locator('#sleepbuttons button[data-sleep="15"]').getAttribute('aria-pressed'), 'true', '15 min pressed');
    const seconds = (t) => { const [m, sec] = t.replace('Stops in ', '').split(':').map(Number); return m * 60 + sec; };
    await poll('the time left counts down', async () => {
      const text = await phone.locator('#sleeptext').textContent();
      return { ok: seconds(text) <= seconds(set.text) - 2, detail: `${set.text} -> ${text}` };
    });
    expectEqual((await remoteStatus(phone)).version, set.version, 'the status while the time left counted down');
    await phone.locator('#sheet').evaluate((d) => { d.scrollTop = 0; });
    await expectThumbLayout(phone, 390, 'the controls sheet');
    for (const scheme of ['light', 'dark']) {
      await phone.emulateMedia({ colorScheme: scheme });
      await expectAccessible(phone, `${scheme} controls sheet`);
      await phone.screenshot({ path: path.join(artefacts, `remote-phone-sheet-${scheme}.png`) });
    }
    await phone.emulateMedia({ colorScheme: 'light' });

    // A subtitle file of the playing file's folder, added and chosen.
    await phone.locator('#subfiles').tap();
    await phone.locator('#subfilelist button', { hasText: 'Extra words.srt' }).tap();
    await poll('the subtitle file added and chosen', async () => {
      const s = await remoteStatus(phone);
      const chosen = s.subtitles.filter((t) => t.selected);
      return { ok: chosen.length === 1 && (await phone.locator('#subnote').textContent()) === 'Added Extra words.srt', detail: JSON.stringify(s.subtitles) };
    });
    step('a subtitle file added');
    await phone.locator('#sleepoff').tap();
    await poll('the sleep timer cancelled', async () => {
      const s = await remoteStatus(phone);
      const text = await phone.locator('#sleeptext').textContent();
      return { ok: s.sleep === null && text === 'Off', detail: `${JSON.stringify(s.sleep)}, ${text}` };
    });
    step('sleep timer set, counted down and cancelled');

    // Closed, Now playing names the timer while it runs.
    await phone.locator('#sleepbuttons button[data-sleep="queue"]').tap();
    await poll('the timer at the end of the queue', async () => ({ ok: ((await remoteStatus(phone)).sleep || {}).mode === 'queue', detail: JSON.stringify((await remoteStatus(phone)).sleep) }));
    await phone.locator('#sheetclose').tap();
    await phone.locator('#sheet').waitFor({ state: 'hidden' });
    await poll('Now playing names the timer', async () => ({ ok: (await phone.locator('#sleepnow').textContent()).startsWith('Sleep: at the end of the queue'), detail: await phone.locator('#sleepnow').textContent() }));
    await post('sleep/off');
    await phone.locator('#sleepnow').waitFor({ state: 'hidden' });
    await phone.setViewportSize({ width: 320, height: 640 });
    await phone.locator('#more').tap();
    await expectThumbLayout(phone, 320, '320 px controls sheet');
    await phone.keyboard.press('Escape');
    await phone.locator('#sheet').waitFor({ state: 'hidden' });
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error shown');
    expectEqual(phone.refused, [], 'requests the page\'s policy refused');
  });
}

function scanScenario() {
  return withBrowser('remote-scan', async (browser) => {
    const { ctx, post } = await remoteContext(browser, { width: 390, height: 844 });
    const phone = await openRemote(ctx);
    await pausedQueue(ctx, post, phone);
    await showTab(phone, 'now');
    for (const [button, factor, words] of [['ff', 5, 'Scanning ×5'], ['rew', -5, 'Scanning back ×5']]) {
      await phone.locator(`button[data-cmd="${button}"]`).tap();
      await poll(words, async () => {
        const s = await remoteStatus(phone);
        const scan = phone.locator('#scan');
        return { ok: s.scan === factor && (await scan.isVisible()) && (await scan.textContent()) === words, detail: `scan ${s.scan}, "${await scan.textContent()}"` };
      });
      await expectAccessible(phone, words);
      await phone.screenshot({ path: path.join(artefacts, `remote-phone-scan-${button}.png`) });
    }
    // The next tap ends it, as on the control page.
    await post('cmd/play');
    await poll('the scan ended', async () => {
      const s = await remoteStatus(phone);
      return { ok: s.scan === 0 && s.state === 'playing' && (await phone.locator('#scan').isHidden()), detail: `scan ${s.scan} ${s.state}` };
    });
    expectEqual(await phone.locator('#msg').isHidden(), true, 'no error shown');
  });
}

function keysScenario() {
  return withBrowser('remote-keys', async (browser) => {
    const { ctx, post } = await remoteContext(browser, { width: 1440, height: 900 });
    const desk = await openRemote(ctx);
    const status = () => remoteStatus(desk);
    const until = (what, test) => poll(what, async () => { const s = await status(); return { ok: test(s), detail: JSON.stringify({ title: s.title, state: s.state, position: s.position, volume: s.volume, muted: s.muted, fullScreen: s.fullScreen }), s }; });
    // Red Clip (two minutes) then Tom & Jerry in the queue, paused near the start of Red Clip.
    if ((await status()).title === 'Red Clip') {
      await post(`play/0/${encodeURIComponent('Tom & Jerry #1.mp4')}`);
      await until('Tom & Jerry plays', (s) => s.title === 'Tom & Jerry #1');
    }
    await post(`play/0/${encodeURIComponent('Red Clip.mp4')}?from=start`);
    await until('Red Clip plays', (s) => s.title === 'Red Clip' && s.state === 'playing');
    await post(`queue/add/0/${encodeURIComponent('Tom & Jerry #1.mp4')}?at=next`);
    await post('volume/50');
    await post('seek/20');
    await until('Red Clip at 20 s at volume 50', (s) => s.position >= 20 && s.volume === 50);
    const press = async (key) => {
      await desk.evaluate(() => document.activeElement && document.activeElement.blur());
      await desk.keyboard.press(key);
      step(`pressed ${key}`);
    };

    await press('Space');
    await until('Space pauses', (s) => s.state === 'paused');
    let at = (await status()).position;
    await press('ArrowRight');
    at = (await until('→ goes 5 s forward', (s) => s.position >= at + 4 && s.position <= at + 6)).s.position;
    await press('Shift+ArrowRight');
    at = (await until('Shift+→ goes 30 s forward', (s) => s.position >= at + 29 && s.position <= at + 31)).s.position;
    await press('ArrowLeft');
    at = (await until('← goes 5 s back', (s) => s.position >= at - 6 && s.position <= at - 4)).s.position;
    await press('Shift+ArrowLeft');
    await until('Shift+← goes 30 s back', (s) => s.position >= at - 31 && s.position <= at - 29);
    await press('ArrowUp');
    await until('↑ turns the volume up', (s) => s.volume === 60);
    await press('ArrowDown');
    await press('ArrowDown');
    await until('↓ turns the volume down', (s) => s.volume === 40);
    await press('m');
    await until('M mutes', (s) => s.muted);
    await press('M');
    await until('M again unmutes', (s) => !s.muted);
    await press('f');
    await until('F goes full screen', (s) => s.fullScreen);
    await press('f');
    await until('F again leaves full screen', (s) => !s.fullScreen);
    await press('Space');
    await until('Space plays', (s) => s.state === 'playing');
    await press('n');
    await until('N plays the next item', (s) => s.title === 'Tom & Jerry #1');
    await press('p');
    await until('P plays the previous item', (s) => s.title === 'Red Clip');

    // ? shows the list in a dialog; Esc closes it.
    await press('?');
    await desk.locator('#keys').waitFor({ state: 'visible' });
    expect((await desk.locator('#keys dd').allTextContents()).includes('Play or pause'), 'the list of keys');
    await expectAccessible(desk, 'the keys dialog');
    await desk.screenshot({ path: path.join(artefacts, 'remote-wide-keys.png') });
    await desk.keyboard.press('Escape');
    await desk.locator('#keys').waitFor({ state: 'hidden' });

    // Typed into the folder's filter and the search field, the same keys do nothing: the key
    // pressed after them, outside the fields, is carried out on the player with everything else
    // as it was.
    await press('Space');
    const before = (await until('paused before typing', (s) => s.state === 'paused')).s;
    await desk.goto(`${base}/remote/#0/`, { waitUntil: 'load' });
    await desk.locator('#filter').waitFor({ state: 'visible' });
    for (const field of ['#filter', '#query']) {
      if (field === '#query') await showTab(desk, 'search');
      await desk.locator(field).focus();
      for (const key of ['Space', 'm', 'f', 'n', 'p', 'ArrowUp', 'ArrowRight', 'Shift+ArrowRight', '?']) await desk.keyboard.press(key);
      await desk.locator(field).fill('');
      step(`typed the keys into ${field}`);
    }
    await press('m');
    const after = (await until('the key after the typing mutes', (s) => s.muted)).s;
    expectEqual([after.state, after.title, after.volume, after.fullScreen, Math.floor(after.position)],
      [before.state, before.title, before.volume, before.fullScreen, Math.floor(before.position)], 'the player after the typing');
    await post('cmd/mute');
    expectEqual(await desk.locator('#keys').isHidden(), true, 'no list of keys opened by typing');
    expectEqual(desk.refused, [], 'requests the page\'s policy refused');
  });
}

scenario('phone remote: the queue is reordered by a finger, the mouse and ↑/↓, a file goes next or last from its menu, an item is removed, repeat cycles and Clear asks first', queueScenario);
scenario('phone remote: the controls sheet steps the speed and the delays on the player and runs the sleep timer, counting down, until Cancel', sheetScenario);
scenario('phone remote: ▶▶ and ◀◀ show "Scanning ×5" and "Scanning back ×5" while the player scans, and Play ends it', scanScenario);
scenario('remote on a desktop: each key drives the player, ? lists them, and keys typed into a field do nothing', keysScenario);

// ---- runner --------------------------------------------------------------------------------

// The phone remote is used without a password, as the frameset is.
const remoteScenarios = scenarios.splice(0);
scenarios.push(...(phase === 'password'
  ? passwordScenarios : [...firstScenarios, ...openScenarios, ...foreignScenarios, ...remoteScenarios]));

async function main_() {
  const started = Date.now();
  context = await chromium.launchPersistentContext(env('LUMBREL_BROWSER_PROFILE'), {
    executablePath: env('LUMBREL_CHROMIUM'),
    headless: true,
    args: BrowserArgs,
    viewport: { width: 800, height: 400 },
    // Given when the server asks for it, as a person types it into the login box.
    ...(phase === 'password' ? { httpCredentials: { username: 'viewer', password: env('LUMBREL_PASSWORD') } } : {}),
  });
  context.setDefaultTimeout(HangGuardMs);
  page = context.pages()[0] ?? (await context.newPage());
  const failed = [];
  // LUMBREL_E2E_ONLY=<text> runs the scenarios whose names hold it.
  const only = process.env.LUMBREL_E2E_ONLY;
  for (const [i, { name, body }] of scenarios.entries()) {
    if (only && !name.includes(only)) continue;
    const t0 = Date.now();
    stepClock = t0;
    try {
      await body();
      console.log(`ok ${i + 1} - ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    } catch (e) {
      failed.push(i + 1);
      console.log(`FAIL ${i + 1} - ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)\n    ${e instanceof Failure ? e.message : e.stack}`);
      await saveBrowser(`fail-${i + 1}-browser`).catch(() => {});
      await saveWindow(`fail-${i + 1}-window`).catch(() => {});
    }
  }
  await context.close();
  const took = `${((Date.now() - started) / 1000).toFixed(1)} s`;
  console.log(failed.length ? `scenarios ${failed.join(', ')} failed (${took})` : `all scenarios passed (${took})`);
  return failed.length ? 1 : 0;
}

main_().then((code) => process.exit(code), (e) => {
  console.error(e.stack);
  process.exit(1);
});
