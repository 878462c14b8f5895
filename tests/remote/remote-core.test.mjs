// The remote's pure parts: times, addresses, what a status and a folder show, and what a render
// changes. Run by `node --test tests/remote` (ctest's remote_core).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  changedParts, enqueueRequest, folderHref, folderKey, folderUrl, folderView, listPatch, nameView,
  pageView, pathUrl, playRequest, playersStale, playersView, same, statusView, thumbUrl, timeText,
  trackChoice,
} from '../../web/remote/remote-core.js';

/// A status as /api/status gives it; `changes` replaces some of its fields.
function status(changes = {}) {
  return {
    version: 7, title: 'Two Voices', state: 'playing', position: 12.6, duration: 30, volume: 40,
    muted: false, fullScreen: false,
    playlist: { items: ['Morning', 'Noon', 'Night'], current: 1 },
    audio: [{ id: 1, title: 'English', language: 'eng', selected: true }, { id: 2, title: 'Deutsch', language: 'ger', selected: false }],
    subtitles: [{ id: 1, title: 'Français', language: 'fre', selected: false }],
    file: { dir: 1, path: 'Tracks/Two Voices.mkv' },
    ...changes,
  };
}

test('times: m:ss below an hour, h:mm:ss from one on, whole seconds, nothing below zero', () => {
  assert.equal(timeText(0), '0:00');
  assert.equal(timeText(59.9), '0:59');
  assert.equal(timeText(61), '1:01');
  assert.equal(timeText(600), '10:00');
  assert.equal(timeText(3600), '1:00:00');
  assert.equal(timeText(3725), '1:02:05');
  assert.equal(timeText(36000 + 61), '10:01:01');
  // A seek bar's value is a string.
  assert.equal(timeText('75'), '1:15');
  for (const nothing of [undefined, null, NaN, -5, 'x']) assert.equal(timeText(nothing), '0:00', String(nothing));
});

test('paths: each part encoded, the slashes between them kept', () => {
  assert.equal(pathUrl('Films/Tom & Jerry #1.mp4'), 'Films/Tom%20%26%20Jerry%20%231.mp4');
  assert.equal(pathUrl('Café Ñandú?.mp4'), 'Caf%C3%A9%20%C3%91and%C3%BA%3F.mp4');
  assert.equal(pathUrl('100%/a+b/'), '100%25/a%2Bb/');
  assert.equal(pathUrl(''), '');
});

test('folders: the hash names a folder key, which names its listing\'s address and its link', () => {
  assert.equal(folderKey(''), '');
  assert.equal(folderKey('#'), '');
  assert.equal(folderKey('#0/Series/Season%201/'), '0/Series/Season 1/');
  assert.equal(folderKey('#1/Tom%20%26%20Jerry%20%231/'), '1/Tom & Jerry #1/');
  // Typed by hand with a stray "%": taken as it is.
  assert.equal(folderKey('#0/100%/'), '0/100%/');
  assert.equal(folderUrl(''), '/api/dirs');
  assert.equal(folderUrl('0/Series/Season 1/'), '/api/dir/0/Series/Season%201/');
  assert.equal(folderUrl('1/Tom & Jerry #1/'), '/api/dir/1/Tom%20%26%20Jerry%20%231/');
  assert.equal(folderHref('1/Tom & Jerry #1/'), '#1/Tom%20%26%20Jerry%20%231/');
  assert.equal(folderKey(folderHref('0/a%b #c/')), '0/a%b #c/');
  assert.equal(playRequest(0, 'Queue/Noon #2.mp4'), 'play/0/Queue/Noon%20%232.mp4');
  assert.equal(enqueueRequest(2, 'Queue/'), 'enqueue/2/Queue/');
  assert.equal(enqueueRequest(2, ''), 'enqueue/2/');
});

test('thumbnails: a file\'s address below /api/thumb/, its parts encoded, large asked for by name', () => {
  const cases = [
    [[0, 'clip.mp4'], '/api/thumb/0/clip.mp4'],
    [[0, 'clip.mp4', 'normal'], '/api/thumb/0/clip.mp4'],
    [[3, 'Series/Season 1/Episode 1.mp4', 'large'], '/api/thumb/3/Series/Season%201/Episode%201.mp4?size=large'],
    [[1, 'Tom & Jerry #1.mp4'], '/api/thumb/1/Tom%20%26%20Jerry%20%231.mp4'],
    [[0, '100%?.mp4'], '/api/thumb/0/100%25%3F.mp4'],
    [[0, 'Café Ñandú.mp4'], '/api/thumb/0/Caf%C3%A9%20%C3%91and%C3%BA.mp4'],
  ];
  for (const [args, url] of cases) assert.equal(thumbUrl(...args), url, JSON.stringify(args));
});

test('tracks: "None" first, names from title and language, the selected one chosen', () => {
  assert.deepEqual(trackChoice(status().audio, 'None'), {
    options: [{ value: 'none', text: 'None' }, { value: '1', text: 'English · eng' }, { value: '2', text: 'Deutsch · ger' }],
    value: '1',
    disabled: false,
  });
  const bare = trackChoice([{ id: 3, title: '', language: '', selected: false }, { id: 4, language: 'jpn' }], 'None');
  assert.deepEqual(bare.options.map((o) => o.text), ['None', 'Track 3', 'jpn']);
  assert.equal(bare.value, 'none');
  assert.deepEqual(trackChoice([], 'None'), { options: [{ value: 'none', text: 'None' }], value: 'none', disabled: true });
});

test('status: what the now-playing part shows', () => {
  const view = statusView(status());
  assert.equal(view.title, 'Two Voices');
  assert.equal(view.state, 'playing');
  assert.deepEqual(view.play, { text: '❚❚', label: 'Pause' });
  assert.equal(view.seekMax, '30');
  assert.deepEqual(view.position, { value: '12', time: '0:12 / 0:30' });
  assert.equal(view.volume, '40');
  assert.equal(view.muted, 'false');
  assert.equal(view.fullScreen, 'false');
  assert.equal(view.subtitle.value, 'none');
  assert.deepEqual(view.playlist, [{ text: 'Morning', current: false }, { text: 'Noon', current: true }, { text: 'Night', current: false }]);

  const paused = statusView(status({ state: 'paused', title: '', muted: true, fullScreen: true, playlist: { items: ['', 'b'], current: -1 } }));
  assert.deepEqual(paused.play, { text: '▶', label: 'Play' });
  assert.equal(paused.title, 'Untitled');
  assert.equal(paused.muted, 'true');
  assert.equal(paused.fullScreen, 'true');
  assert.deepEqual(paused.playlist, [{ text: 'Item 1', current: false }, { text: 'b', current: false }]);
  assert.equal(statusView(status({ state: 'nothing loaded', title: '' })).title, 'Nothing loaded');
  assert.equal(statusView(status({ duration: -1 })).seekMax, '0');
});

test('status: a dragged slider\'s part is left out, so the thumb stays under the finger', () => {
  const seeking = statusView(status(), { seeking: true });
  assert.ok(!('position' in seeking));
  assert.equal(seeking.volume, '40');
  const sliding = statusView(status(), { sliding: true });
  assert.ok(!('volume' in sliding));
  assert.ok('position' in sliding);
  assert.deepEqual(changedParts({ position: { value: '3', time: '0:03 / 0:30' } }, seeking).includes('position'), false);
});

test('folders: the served ones, and a folder with its crumbs, readme, sub-folders and files', () => {
  const root = folderView('', { dirs: [{ index: 0, name: 'Films' }, { index: 1, name: 'Other & More' }] });
  assert.deepEqual(root, {
    crumbs: [{ text: 'Folders', href: '#' }],
    playFolder: null,
    readme: null,
    dirs: [{ text: 'Films', href: '#0/' }, { text: 'Other & More', href: '#1/' }],
    files: [],
  });
  const season = folderView('0/Series/Season 1/', {
    index: 0, name: 'Films', path: 'Series/Season 1/', readme: 'In order.\n',
    dirs: [{ name: 'Extras #1', path: 'Series/Season 1/Extras #1/' }],
    files: [{ title: 'Episode 1', path: 'Series/Season 1/Episode 1.mp4', size: 1234, sizeText: '1.21Kb' }],
  });
  assert.deepEqual(season.crumbs, [
    { text: 'Folders', href: '#' }, { text: 'Films', href: '#0/' },
    { text: 'Series', href: '#0/Series/' }, { text: 'Season 1', href: '#0/Series/Season%201/' },
  ]);
  assert.deepEqual(season.playFolder, { request: 'enqueue/0/Series/Season%201/', what: 'Cannot play the folder Series/Season 1/' });
  assert.equal(season.readme, 'In order.\n');
  assert.deepEqual(season.dirs, [{ text: 'Extras #1', href: '#0/Series/Season%201/Extras%20%231/' }]);
  assert.deepEqual(season.files, [{ title: 'Episode 1', size: '1.21Kb', request: 'play/0/Series/Season%201/Episode%201.mp4', thumb: '/api/thumb/0/Series/Season%201/Episode%201.mp4', what: 'Cannot play Episode 1' }]);
  const top = folderView('1/', { index: 1, name: 'Other', path: '', readme: '', dirs: [], files: [] });
  assert.deepEqual(top.crumbs.map((c) => c.text), ['Folders', 'Other']);
  assert.equal(top.playFolder.what, 'Cannot play the folder Other');
  assert.equal(top.readme, null);
});

test('equality: plain data by value', () => {
  assert.ok(same({ a: [1, { b: 'x' }], c: null }, { a: [1, { b: 'x' }], c: null }));
  assert.ok(!same({ a: [1, 2] }, { a: [1, 2, 3] }));
  assert.ok(!same({ a: 1 }, { a: 1, b: undefined }));
  assert.ok(!same({ a: 1, b: undefined }, { a: 1, c: undefined }));
  assert.ok(!same([], {}));
  assert.ok(!same(null, {}));
  assert.ok(!same('1', 1));
  assert.ok(same(null, null));
});

test('render: a status that only moved on in time changes the position alone', () => {
  const state = { message: '', connected: true, status: status(), folder: null, seeking: false, sliding: false };
  const shown = pageView(state);
  assert.deepEqual(changedParts(shown, pageView({ ...state })), []);
  const later = pageView({ ...state, status: status({ version: 8, position: 13.1 }) });
  assert.deepEqual(changedParts(shown, later), ['position']);
  // The tracks and the playlist stay as they are unless they change.
  const chosen = status({ version: 9, subtitles: [{ id: 1, title: 'Français', language: 'fre', selected: true }] });
  assert.deepEqual(changedParts(shown, pageView({ ...state, status: chosen })), ['subtitle']);
  const moved = status({ version: 10, playlist: { items: ['Morning', 'Noon', 'Night'], current: 2 } });
  assert.deepEqual(changedParts(shown, pageView({ ...state, status: moved })), ['playlist']);
  // Before the first status only the message and the connection are shown.
  assert.deepEqual(changedParts({}, pageView({ ...state, status: null })), ['message', 'connected']);
  assert.deepEqual(changedParts(pageView({ ...state, status: null }), pageView({ ...state, status: null, connected: false })), ['connected']);
});

test('render: a folder\'s parts change on their own', () => {
  const films = { index: 0, name: 'Films', path: '', readme: 'Hi', dirs: [{ name: 'Queue', path: 'Queue/' }], files: [] };
  const queue = { index: 0, name: 'Films', path: 'Queue/', readme: 'Hi', dirs: [], files: [] };
  const state = { message: '', connected: true, status: null, folder: { key: '0/', listing: films } };
  const shown = pageView(state);
  assert.deepEqual(changedParts(shown, pageView({ ...state, folder: { key: '0/Queue/', listing: queue } })), ['crumbs', 'playFolder', 'dirs']);
  assert.deepEqual(changedParts(shown, pageView({ ...state, folder: { key: '0/', listing: { ...films } } })), []);
});

test('lists: only the changed items are updated, new ones appended, gone ones removed', () => {
  const items = [{ text: 'a', current: false }, { text: 'b', current: true }, { text: 'c', current: false }];
  assert.deepEqual(listPatch(items, items.map((i) => ({ ...i }))), { update: [], append: [], remove: 0 });
  const moved = [{ text: 'a', current: false }, { text: 'b', current: false }, { text: 'c', current: true }];
  assert.deepEqual(listPatch(items, moved), { update: [1, 2], append: [], remove: 0 });
  assert.deepEqual(listPatch(items.slice(0, 1), items), { update: [], append: items.slice(1), remove: 0 });
  assert.deepEqual(listPatch(items, items.slice(0, 1)), { update: [], append: [], remove: 2 });
  assert.deepEqual(listPatch([], []), { update: [], append: [], remove: 0 });
  assert.deepEqual(listPatch(items, []), { update: [], append: [], remove: 3 });
  assert.deepEqual(listPatch(['x', 'y'], ['x', 'z', 'w']), { update: [1], append: ['w'], remove: 0 });
});

test('name: the player\'s name in the page\'s title and heading, the program\'s without one', () => {
  const cases = [
    [undefined, 'Lumbrel remote', 'Lumbrel'],
    ['', 'Lumbrel remote', 'Lumbrel'],
    ['Living room', 'Living room · Lumbrel remote', 'Living room'],
    ['<b>"x"</b>', '<b>"x"</b> · Lumbrel remote', '<b>"x"</b>'],
  ];
  for (const [name, pageTitle, heading] of cases)
    assert.deepEqual(nameView(name), { pageTitle, heading }, String(name));
  const view = pageView({ message: '', connected: true, status: status({ name: 'Den' }) });
  assert.equal(view.pageTitle, 'Den · Lumbrel remote');
  assert.equal(view.heading, 'Den');
});

test('players: a link to each remote by name; none without an http(s) remote', () => {
  const players = [
    { name: 'Attic', host: 'attic.local', remote: 'http://10.0.0.2:8080/remote/' },
    { name: '', host: 'den.local', remote: 'https://10.0.0.3/remote/' },
    { name: 'Script', host: 'x.local', remote: 'javascript:alert(1)' },
    { name: 'Nowhere', host: 'y.local', remote: null },
    { name: '<img src=x>', host: 'z.local', remote: 'HTTP://10.0.0.4:80/remote/' },
  ];
  assert.deepEqual(playersView(players), [
    { text: 'Attic', href: 'http://10.0.0.2:8080/remote/' },
    { text: 'den.local', href: 'https://10.0.0.3/remote/' },
    { text: '<img src=x>', href: 'HTTP://10.0.0.4:80/remote/' },
  ]);
  assert.deepEqual(playersView(undefined), []);
});

test('players: asked for when the status\'s players version is not the list\'s, shown while there are some', () => {
  const list = { version: 4, players: [{ name: 'Attic', remote: 'http://10.0.0.2/remote/' }] };
  const cases = [
    ['no status yet', { status: null, players: null }, false, undefined],
    ['an older player: no players version', { status: status(), players: null }, false, []],
    ['some, no list yet', { status: status({ players: 1, playersVersion: 4 }), players: null }, true, []],
    ['the list of that version', { status: status({ players: 1, playersVersion: 4 }), players: list }, false,
      [{ text: 'Attic', href: 'http://10.0.0.2/remote/' }]],
    ['moved on', { status: status({ players: 1, playersVersion: 5 }), players: list }, true,
      [{ text: 'Attic', href: 'http://10.0.0.2/remote/' }]],
    ['none any more', { status: status({ players: 0, playersVersion: 6 }), players: list }, false, []],
  ];
  for (const [name, state, stale, shown] of cases) {
    assert.equal(playersStale(state), stale, name);
    assert.deepEqual(pageView({ message: '', connected: true, ...state }).players, shown, name);
  }
});
