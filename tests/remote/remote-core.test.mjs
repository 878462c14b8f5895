// The remote's pure parts: times, addresses, what a status and a folder show, and what a render
// changes. Run by `node --test tests/remote` (ctest's remote_core).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  allFiles, changedParts, connectionChanges, enqueueRequest, failedRunText, fileAt, fileItem, folderHref, heldFolder, HeldPages,
  markRequest, messageChanges, pageAsk, PageSize, pageWanted, playRequests, progressFraction, queueUrl,
  queueView, recentView, resumePoint, searchUrl, searchView, servedFileName, watchedText, windowFor, withMark, withPage, withWindow,
  folderKey, folderUrl, folderView, listPatch, nameView,
  pageView, pathUrl, playRequest, playersStale, playersView, same, statusView, thumbUrl, timeText,
  trackChoice, mergeRuns, heldQueue, queueSignature, dropPlace, repeatView, speedText, delayText, scanText,
  sleepView, chapterView, keyAction, queueAddRequest, folderMenuItem, folderOfFile, subtitleFiles, subtitleListUrl,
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
  assert.deepEqual(view.position, { value: '12', time: '0:12 / 0:30', fraction: 0.42 });
  assert.equal(view.volume, '40');
  assert.equal(view.muted, 'false');
  assert.equal(view.fullScreen, 'false');
  assert.equal(view.subtitle.value, 'none');
  assert.deepEqual(view.playlist, [{ text: 'Morning', current: false, n: 0, first: true, last: false }, { text: 'Noon', current: true, n: 1, first: false, last: false }, { text: 'Night', current: false, n: 2, first: false, last: true }]);
  assert.equal(view.art, '/api/thumb/1/Tracks/Two%20Voices.mkv?size=large');
  assert.equal(view.idle, false);

  const paused = statusView(status({ state: 'paused', title: '', muted: true, fullScreen: true, playlist: { items: ['', 'b'], current: -1 } }));
  assert.deepEqual(paused.play, { text: '▶', label: 'Play' });
  assert.equal(paused.title, 'Untitled');
  assert.equal(paused.muted, 'true');
  assert.equal(paused.fullScreen, 'true');
  assert.deepEqual(paused.playlist, [{ text: 'Item 1', current: false, n: 0, first: true, last: false }, { text: 'b', current: false, n: 1, first: false, last: true }]);
  const idle = statusView(status({ state: 'nothing loaded', title: '', file: null }));
  assert.equal(idle.title, 'Nothing loaded');
  assert.equal(idle.idle, true);
  assert.equal(idle.art, '');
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
    folderName: '',
    watchedCount: '',
    playFolder: null,
    readme: null,
    tools: false,
    dirs: [{ text: 'Films', href: '#0/' }, { text: 'Other & More', href: '#1/' }],
    files: { total: 0, first: 0, columns: 1, pitch: 0, items: [] },
  });
  const seasonListing = {
    index: 0, name: 'Films', path: 'Series/Season 1/', readme: 'In order.\n',
    dirs: [{ name: 'Extras #1', path: 'Series/Season 1/Extras #1/' }],
    files: [{ title: 'Episode 1', path: 'Series/Season 1/Episode 1.mp4', size: 1234, sizeText: '1.21Kb' }],
    total: 1, offset: 0,
  };
  const seasonHeld = withWindow(heldFolder('0/Series/Season 1/', seasonListing), windowFor(1, 1, 94, 300, 844));
  const season = folderView('0/Series/Season 1/', seasonListing, seasonHeld);
  assert.deepEqual(season.crumbs, [
    { text: 'Folders', href: '#' }, { text: 'Films', href: '#0/' },
    { text: 'Series', href: '#0/Series/' }, { text: 'Season 1', href: '#0/Series/Season%201/' },
  ]);
  assert.deepEqual(season.playFolder, { request: 'enqueue/0/Series/Season%201/', what: 'Cannot play the folder Films/Series/Season 1/' });
  assert.equal(season.readme, 'In order.\n');
  assert.deepEqual(season.dirs, [{ text: 'Extras #1', href: '#0/Series/Season%201/Extras%20%231/' }]);
  assert.deepEqual(season.files, { total: 1, first: 0, columns: 1, pitch: 94, items: [{
    title: 'Episode 1', size: '1.21Kb', request: 'play/0/Series/Season%201/Episode%201.mp4', resume: '', watched: false,
    fraction: 0, thumb: '/api/thumb/0/Series/Season%201/Episode%201.mp4', index: 0, path: 'Series/Season 1/Episode 1.mp4',
    what: 'Cannot play Films/Series/Season 1/Episode 1.mp4',
  }] });
  assert.equal(season.folderName, 'Season 1');
  assert.equal(season.watchedCount, '0 of 1 watched');
  const top = folderView('1/', { index: 1, name: 'Other', path: '', readme: '', dirs: [], files: [] });
  assert.deepEqual(top.crumbs.map((c) => c.text), ['Folders', 'Other']);
  assert.equal(top.playFolder.what, 'Cannot play the folder Other/');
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
  assert.deepEqual(changedParts({}, pageView({ ...state, status: null })), ['message', 'connected', 'tab', 'hint', 'clearAsk', 'subFiles', 'openNote']);
  assert.deepEqual(changedParts(pageView({ ...state, status: null }), pageView({ ...state, status: null, connected: false })), ['connected']);
});

test('render: a folder\'s parts change on their own', () => {
  const films = { index: 0, name: 'Films', path: '', readme: 'Hi', dirs: [{ name: 'Queue', path: 'Queue/' }], files: [] };
  const queue = { index: 0, name: 'Films', path: 'Queue/', readme: 'Hi', dirs: [], files: [] };
  const state = { message: '', connected: true, status: null };
  const held = (key, listing) => heldFolder(key, listing);
  const shown = pageView({ ...state, folder: held('0/', films) });
  assert.deepEqual(changedParts(shown, pageView({ ...state, folder: held('0/Queue/', queue) })), ['crumbs', 'folderName', 'playFolder', 'dirs']);
  assert.deepEqual(changedParts(shown, pageView({ ...state, folder: held('0/', { ...films }) })), []);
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

test('remembering: the resume point, the bar under a started file, the watched count of a folder', () => {
  const cases = [
    ['never played', null, 0, 0],
    ['not started', { position: 0, duration: 600, watched: false }, 0, 0],
    ['started', { position: 754.6, duration: 1509.2, watched: false }, 754.6, 0.5],
    ['watched', { position: 300, duration: 600, watched: true }, 0, 0],
    ['no duration known', { position: 30, duration: 0, watched: false }, 30, 0],
    ['a point past the end', { position: 700, duration: 600, watched: false }, 700, 1],
  ];
  for (const [name, progress, resume, fraction] of cases) {
    assert.equal(resumePoint(progress), resume, name);
    assert.equal(progressFraction(progress), fraction, name);
  }
  const f = (title, progress) => ({ title, path: `Queue/${title}.mp4`, sizeText: '1.00Mb', progress });
  assert.equal(watchedText([]), '');
  assert.equal(watchedText([f('a', null), f('b', { position: 0, duration: 9, watched: true }), f('c', { position: 3, duration: 9, watched: false })]), '1 of 3 watched');
  const dirs = [{ index: 0, name: 'Films' }, { index: 2, name: 'Big' }];
  const started = fileItem(2, { ...f('clip 3', { position: 754, duration: 1508, watched: false }), path: 'clip 3.mp4' }, dirs);
  assert.deepEqual([started.resume, started.fraction, started.watched, started.request, started.what],
    ['12:34', 0.5, false, 'play/2/clip%203.mp4', 'Cannot play Big/clip 3.mp4']);
  const watched = fileItem(0, f('Noon', { position: 12, duration: 12, watched: true }), dirs);
  assert.deepEqual([watched.resume, watched.fraction, watched.watched], ['', 0, true]);
  // Where the question sends a tap, and a mark.
  const other = status({ file: { dir: 0, path: 'Queue/Noon.mp4' } });
  const plays = [
    ['another file loaded, resume', other, 'resume', ['play/2/clip%203.mp4?from=resume']],
    ['another file loaded, start over', other, 'start', ['play/2/clip%203.mp4?from=start']],
    ['nothing loaded', status({ state: 'nothing loaded', file: null }), 'start', ['play/2/clip%203.mp4?from=start']],
    ['no question asked', other, '', ['play/2/clip%203.mp4']],
    ['no status yet', null, 'resume', ['play/2/clip%203.mp4?from=resume']],
    // The player takes a play of its loaded file as play or pause.
    ['loaded and paused, resume', status({ state: 'paused', file: { dir: 2, path: 'clip 3.mp4' } }), 'resume', ['cmd/play']],
    ['loaded and paused, start over', status({ state: 'paused', file: { dir: 2, path: 'clip 3.mp4' } }), 'start', ['seek/0', 'cmd/play']],
    ['loaded and playing, resume', status({ file: { dir: 2, path: 'clip 3.mp4' } }), 'resume', []],
    ['loaded and playing, start over', status({ file: { dir: 2, path: 'clip 3.mp4' } }), 'start', ['seek/0']],
    ['same path in another folder', status({ file: { dir: 0, path: 'clip 3.mp4' } }), 'start', ['play/2/clip%203.mp4?from=start']],
  ];
  for (const [name, s, from, requests] of plays) assert.deepEqual(playRequests(s, started, from), requests, name);
  assert.equal(markRequest(2, 'clip 3.mp4', true), 'mark/2/clip%203.mp4?watched=1');
  assert.equal(markRequest(0, 'Tom & Jerry #1.mp4', false), 'mark/0/Tom%20%26%20Jerry%20%231.mp4?watched=0');
});

test('errors name a file by its served folder\'s name, the number only while the names are unknown', () => {
  const dirs = [{ index: 0, name: 'Films' }, { index: 2, name: 'Big' }];
  assert.equal(servedFileName(dirs, 2, 'clip 3.mp4'), 'Big/clip 3.mp4');
  assert.equal(servedFileName(dirs, 0, 'Series/Season 1/Episode 1.mp4'), 'Films/Series/Season 1/Episode 1.mp4');
  assert.equal(servedFileName(null, 2, 'clip 3.mp4'), '2/clip 3.mp4');
  assert.equal(servedFileName(dirs, 5, 'x.mp4'), '5/x.mp4');
});

test('continue watching: what was being watched, then what comes next; nothing for none', () => {
  const dirs = [{ index: 1, name: 'Other Stuff' }];
  const items = recentView({
    recent: [{ dir: 1, path: 'Tracks/Two Voices.mkv', title: 'Two Voices', position: 75, duration: 300, watched: false, lastPlayed: 9 }],
    upNext: [{ dir: 1, path: 'Tracks/Three.mkv', title: 'Three', position: 0, duration: 0, watched: false, lastPlayed: null }],
  }, dirs);
  assert.deepEqual(items.map((i) => [i.title, i.note, i.resume, i.fraction, i.request, i.what]), [
    ['Two Voices', 'From 1:15', '1:15', 0.25, 'play/1/Tracks/Two%20Voices.mkv', 'Cannot play Other Stuff/Tracks/Two Voices.mkv'],
    ['Three', 'Up next', '', 0, 'play/1/Tracks/Three.mkv', 'Cannot play Other Stuff/Tracks/Three.mkv'],
  ]);
  assert.deepEqual(recentView({ recent: [], upNext: [] }, dirs), []);
  assert.deepEqual(recentView(null, dirs), []);
});

test('failed run: one line with the count and the first names', () => {
  const cases = [
    [undefined, ''],
    [{ count: 0, names: [] }, ''],
    [{ count: 1, names: ['a.mp4'] }, '1 file could not be played: a.mp4'],
    [{ count: 2, names: ['a.mp4', 'b.mp4'] }, '2 files could not be played: a.mp4, b.mp4'],
    [{ count: 12, names: ['a.mp4', 'b.mp4'] }, '12 files could not be played: a.mp4, b.mp4, …'],
    [{ count: 12, names: ['a', 'b', 'c', 'd', 'e'] }, '12 files could not be played: a, b, c, …'],
    [{ count: 3 }, '3 files could not be played'],
  ];
  for (const [failed, text] of cases) assert.equal(failedRunText(failed), text, JSON.stringify(failed));
});

test('connection: an error shown while it was down goes when it returns; one from before stays', () => {
  const up = { connected: true, message: '', messageWhileDown: false };
  const down = { ...up, ...connectionChanges(up, false) };
  assert.equal(down.connected, false);
  const failed = { ...down, ...messageChanges(down, 'Cannot play: no connection to the player') };
  assert.equal(failed.messageWhileDown, true);
  assert.deepEqual(connectionChanges(failed, true), { connected: true, message: '', messageWhileDown: false });
  // An error of the player itself, with the connection up, is not the connection's to clear.
  const refused = { ...up, ...messageChanges(up, 'Cannot seek: Nothing is loaded') };
  assert.deepEqual(connectionChanges({ ...refused, connected: false }, true), { connected: true });
  // A request that found no connection before the poll noticed.
  assert.equal(messageChanges(up, 'Cannot stop: no connection to the player', true).messageWhileDown, true);
  assert.equal(messageChanges(down, '').messageWhileDown, false);
});

test('queue: the whole list, or a window of it at its offset, with the jump of each item', () => {
  const whole = queueView({ items: ['a', '', 'c'], current: 1 });
  assert.deepEqual(whole.items.map(({ text, current, n }) => ({ text, current, n })), [{ text: 'a', current: false, n: 0 }, { text: 'Item 2', current: true, n: 1 }, { text: 'c', current: false, n: 2 }]);
  assert.equal(whole.note, '3 in the queue');
  assert.equal(whole.next, null);
  const windowed = queueView({ items: ['k', 'l'], current: 11, offset: 10, length: 500 });
  assert.deepEqual(windowed.items.map(({ text, current, n }) => ({ text, current, n })), [{ text: 'k', current: false, n: 10 }, { text: 'l', current: true, n: 11 }]);
  assert.equal(windowed.note, '11–12 of 500');
  assert.equal(windowed.next, 12);
  assert.equal(queueUrl(windowed.next), '/api/queue?offset=12&limit=200');
  const more = queueView({ items: ['k', 'l'], current: 11, offset: 10, length: 14 }, { offset: 12, items: ['m', 'n'] });
  assert.deepEqual(more.items.map((i) => [i.text, i.n]), [['k', 10], ['l', 11], ['m', 12], ['n', 13]]);
  assert.equal(more.next, null);
  // A later window that does not follow on is not shown.
  assert.equal(queueView({ items: ['k'], current: 0, offset: 0, length: 9 }, { offset: 5, items: ['x'] }).items.length, 1);
  assert.equal(queueView({ items: [], current: -1 }).note, 'The queue is empty');
});

test('big folders: the rows near the screen, whatever the folder\'s size', () => {
  // [total, columns, pitch, list top, view height] -> [first, count]; 8 rows more above and below.
  const cases = [
    ['a list below the view\'s top', [100000, 1, 94, 300, 844], [0, 14]],
    ['scrolled into the middle', [100000, 1, 94, -94 * 50000, 844], [49992, 25]],
    ['scrolled part of a row', [100000, 1, 94, -94 * 50000 - 40, 844], [49992, 26]],
    ['at the end', [100000, 1, 94, 844 - 94 * 100000, 844], [99983, 17]],
    ['past the end', [10, 1, 94, -5000, 844], [10, 0]],
    ['a grid of five', [100000, 5, 262, -262 * 100, 900], [460, 100]],
    ['a grid\'s last row, short', [12, 5, 262, 0, 900], [0, 12]],
    ['an empty folder', [0, 1, 94, 0, 844], [0, 0]],
    ['not laid out yet', [500, 1, 0, 0, 844], [0, 0]],
  ];
  for (const [name, args, [first, count]] of cases) {
    const w = windowFor(...args);
    assert.deepEqual([w.first, w.count], [first, count], name);
  }
  assert.deepEqual(windowFor(100, 3, 262, 0, 900), { first: 0, count: 36, columns: 3, pitch: 262 });
});

test('big folders: pages asked for the window, held a few at a time, marks kept', () => {
  const file = (i) => ({ title: `clip ${i}`, name: `clip ${i}.mp4`, path: `Big/clip ${i}.mp4`, size: i, sizeText: `${i}`, progress: null });
  const files = (from, n) => Array.from({ length: n }, (_, i) => file(from + i));
  const listing = { index: 2, name: 'Big', path: 'Big/', readme: '', dirs: [] };
  const page = (n, total = 100000) => ({ ...listing, files: files(n * PageSize, Math.min(PageSize, total - n * PageSize)), total, offset: n * PageSize });
  let held = heldFolder('2/Big/', page(0), { sort: 'size', filter: '' });
  assert.equal(held.total, 100000);
  // Nothing is laid out yet: nothing is wanted, nothing shown.
  assert.equal(pageWanted(held), null);
  assert.deepEqual(folderView('2/Big/', listing, held).files.items, []);
  held = withWindow(held, windowFor(held.total, 1, 94, 300, 844));
  assert.equal(pageWanted(held), null);
  assert.deepEqual(folderView('2/Big/', listing, held).files.items.map((f) => f.title), files(0, 14).map((f) => f.title));
  // The end: its page is asked for; meanwhile its rows are places held.
  held = withWindow(held, windowFor(held.total, 1, 94, 844 - 94 * 100000, 844));
  assert.equal(pageWanted(held), 499);
  assert.equal(folderUrl('2/Big/', pageAsk(held, 499)), '/api/dir/2/Big/?offset=99800&limit=200&sort=size');
  assert.deepEqual(folderView('2/Big/', listing, held).files.items, Array(17).fill(null));
  held = withPage(held, page(499));
  assert.equal(pageWanted(held), null);
  const end = folderView('2/Big/', listing, held).files;
  assert.deepEqual([end.total, end.first, end.items.length, end.items[16].title], [100000, 99983, 17, 'clip 99999']);
  // A window across two pages wants the first missing one.
  held = withWindow(held, { first: 390, count: 20, columns: 1, pitch: 94 });
  assert.equal(pageWanted(held), 1);
  held = withPage(held, page(1));
  assert.equal(pageWanted(held), 2);
  // A page between pages changes nothing; held pages are a few, those near the window kept.
  assert.equal(withPage(held, { ...page(3), offset: 610 }), held);
  for (const n of [2, 3, 4, 5, 6, 7, 8]) held = withPage(held, page(n));
  assert.equal(Object.keys(held.pages).length, HeldPages);
  assert.deepEqual(Object.keys(held.pages).map(Number), [0, 1, 2, 3, 4, 5]);
  assert.equal(fileAt(held, 399).title, 'clip 399');
  assert.equal(fileAt(held, 99999), null);
  // Changed on disk: a page with another total drops the others.
  const changed = withPage(held, page(2, 99999));
  assert.deepEqual([changed.total, Object.keys(changed.pages)], [99999, ['2']]);
  // The watched count needs every file, so a big folder has none; a small one does.
  assert.equal(allFiles(held), null);
  assert.equal(folderView('2/Big/', listing, held).watchedCount, '');
  let small = withWindow(heldFolder('2/Big/', page(0, 3)), windowFor(3, 1, 94, 300, 844));
  assert.equal(folderView('2/Big/', listing, small).watchedCount, '0 of 3 watched');
  small = withMark(small, 'Big/clip 1.mp4', true);
  assert.equal(folderView('2/Big/', listing, small).watchedCount, '1 of 3 watched');
  assert.deepEqual(folderView('2/Big/', listing, small).files.items.map((f) => f.watched), [false, true, false]);
  // A filtered folder's count is not the folder's.
  assert.equal(folderView('2/Big/', listing, { ...small, filter: 'clip' }).watchedCount, '');
  // An answer without a total is the whole folder, in pages.
  const whole = heldFolder('2/Big/', { ...listing, files: files(0, 450) });
  assert.deepEqual([whole.total, Object.keys(whole.pages).length, fileAt(whole, 449).title], [450, 3, 'clip 449']);
  assert.equal(folderUrl('2/Big/', { ...pageAsk(held, 0), filter: 'clip 1' }), '/api/dir/2/Big/?offset=0&limit=200&sort=size&filter=clip%201');
  // Without arguments a folder's address is as before.
  assert.equal(folderUrl('2/Big/'), '/api/dir/2/Big/');
  assert.equal(folderUrl('', pageAsk(whole, 0)), '/api/dirs');
});

test('search: the address, results as links into Browse or plays, indexing, absence', () => {
  assert.equal(searchUrl('Tom & Jerry #1'), '/api/search?q=Tom%20%26%20Jerry%20%231&limit=50');
  assert.equal(searchUrl(''), '/api/search?q=&limit=50');
  const answer = {
    query: 'season',
    results: [
      { dir: 0, path: 'Series/Season 1/', name: 'Season 1', title: 'Season 1', folder: true, dirName: 'Films' },
      { dir: 0, path: 'Series/Season 1/Episode 1.mp4', name: 'Episode 1.mp4', title: 'Episode 1', folder: false, dirName: 'Films' },
      { dir: 1, path: 'Seasonal.mkv', name: 'Seasonal.mkv', title: 'Seasonal', folder: false, dirName: 'Other & More',
        progress: { position: 95, duration: 600, watched: false, lastPlayed: 1 } },
    ],
    index: { files: 1200, done: true },
  };
  const view = searchView(answer);
  assert.equal(view.note, '');
  assert.deepEqual(view.results, [
    { text: 'Season 1', where: 'Films/Series/', folder: true, href: '#0/Series/Season%201/' },
    { text: 'Episode 1', where: 'Films/Series/Season 1/', folder: false, request: 'play/0/Series/Season%201/Episode%201.mp4', resume: '', index: 0, path: 'Series/Season 1/Episode 1.mp4', what: 'Cannot play Films/Series/Season 1/Episode 1.mp4' },
    { text: 'Seasonal', where: 'Other & More/', folder: false, request: 'play/1/Seasonal.mkv', resume: '1:35', index: 1, path: 'Seasonal.mkv', what: 'Cannot play Other & More/Seasonal.mkv' },
  ]);
  assert.equal(searchView({ ...answer, index: { files: 340, done: false } }).note, 'Indexing… 340 files');
  assert.equal(searchView({ query: 'zzz', results: [], index: { files: 9, done: true } }).note, 'Nothing matches “zzz”');
  assert.deepEqual(searchView({ unavailable: true }), { note: 'Search is not available on this player', results: [] });
  assert.deepEqual(searchView(null), { note: '', results: [] });
});

test('queue: a run from /api/queue joins the status\'s window where they meet, the window\'s titles winning', () => {
  const playlist = { items: ['w50', 'w51'], current: 50, offset: 50, length: 120 };
  // Before, overlapping and after the window; one with a gap is left out.
  const before = queueView(playlist, { offset: 0, items: Array.from({ length: 51 }, (_, i) => `h${i}`) });
  assert.deepEqual([before.items.length, before.items[0].text, before.items[50].text, before.items[51].text], [52, 'h0', 'w50', 'w51']);
  assert.deepEqual([before.prev, before.next, before.note], [null, 52, '1–52 of 120']);
  assert.deepEqual([before.items[0].first, before.items[51].last], [true, false]);
  const after = queueView(playlist, { offset: 52, items: ['h52'] });
  assert.deepEqual([after.prev, after.next, after.items.map((i) => i.n)], [50, 53, [50, 51, 52]]);
  assert.equal(queueView(playlist, { offset: 60, items: ['x'] }).items.length, 2);
  // A run held from before the queue shrank shows no items past its end.
  const shrunk = queueView({ items: ['a'], current: 0, offset: 0, length: 2 }, { offset: 0, items: ['a', 'b', 'c'] });
  assert.deepEqual(shrunk.items.map((i) => [i.text, i.last]), [['a', false], ['b', true]]);
  assert.deepEqual(heldQueue({ offset: 0, items: ['a', 'b'] }, { offset: 2, items: ['c'] }), { offset: 0, items: ['a', 'b', 'c'] });
  assert.deepEqual(heldQueue({ offset: 0, items: ['a'] }, { offset: 5, items: ['f'] }), { offset: 5, items: ['f'] });
  assert.deepEqual(mergeRuns({ offset: 0, items: ['a', 'b', 'c'] }, { offset: 1, items: ['B'] }), { offset: 0, items: ['a', 'B', 'c'] });
  assert.notEqual(queueSignature(playlist), queueSignature({ ...playlist, length: 121 }));
  assert.equal(queueSignature(playlist), queueSignature({ ...playlist }));
});

test('queue: a dragged row lands among the others by the rows\' middles', () => {
  const middles = [25, 75, 125, 175];
  const cases = [
    [0, 10, 0], [0, 80, 1], [0, 130, 2], [0, 500, 3], // downwards
    [3, 0, 0], [3, 100, 2], [3, 170, 3], // upwards
    [1, 24, 0], [1, 124, 1], [1, 126, 2], // its own middle does not count
  ];
  for (const [from, y, place] of cases) assert.equal(dropPlace(middles, from, y), place, `${from} at ${y}`);
});

test('controls: repeat cycles off, one, all; speed, delays, scan and chapters in the page\'s words', () => {
  assert.deepEqual(['off', 'one', 'all'].map((r) => repeatView(r).next), ['one', 'all', 'off']);
  assert.deepEqual(repeatView('one'), { word: 'one', next: 'all', text: 'Repeat: one', label: 'Repeat this item', pressed: 'true' });
  assert.equal(repeatView('off').pressed, 'false');
  assert.equal(repeatView(undefined), null);
  for (const [speed, text] of [[1, '1×'], [1.5, '1.5×'], [0.25, '0.25×'], [4, '4×'], [undefined, '']]) assert.equal(speedText(speed), text, String(speed));
  for (const [delay, text] of [[0.3, '+0.3 s'], [-1.2, '−1.2 s'], [0, '0.0 s'], [0.30000000000000004, '+0.3 s'], [undefined, '0.0 s'], [10, '+10.0 s']])
    assert.equal(delayText(delay), text, String(delay));
  for (const [scan, text] of [[5, 'Scanning ×5'], [-5, 'Scanning back ×5'], [0, ''], [undefined, ''], ['x', '']]) assert.equal(scanText(scan), text, String(scan));
  const chapters = chapterView([{ title: 'Intro', time: 0 }, { title: '', time: 30 }, { title: 'End', time: 90 }], 1, 120);
  assert.deepEqual(chapters.items.map((c) => [c.text, c.time, c.current]), [['Intro', '0:00', false], ['Chapter 2', '0:30', true], ['End', '1:30', false]]);
  assert.deepEqual(chapters.marks, [0, 25, 75]);
  assert.equal(chapters.now, 'Chapter 2 of 3: Chapter 2');
  assert.deepEqual(chapterView(undefined, -1, 0), { items: [], marks: [], now: '' });
  const view = statusView(status({ repeat: 'all', speed: 1.5, audioDelay: 0.3, subDelay: -0.1, scan: -5, chapters: [], chapter: -1, sleep: null }));
  assert.deepEqual([view.repeat.word, view.speed, view.audioDelay, view.subDelay, view.scan, view.sleep.mode], ['all', '1.5×', '+0.3 s', '−0.1 s', 'Scanning back ×5', '']);
});

test('sleep timer: its mode and the time left, counted down from the status\'s `left`', () => {
  assert.deepEqual(sleepView(null), { mode: '', text: 'Off', short: '' });
  assert.deepEqual(sleepView({ mode: '15', left: 900 }), { mode: '15', text: 'Stops in 15:00', short: 'Sleep: stops in 15:00' });
  assert.equal(sleepView({ mode: '15', left: 900 }, 61.5).text, 'Stops in 13:59');
  assert.equal(sleepView({ mode: '30', left: 3 }, 10).text, 'Stops in 0:00');
  assert.equal(sleepView({ mode: 'item', left: 20 }).text, 'At the end of this item (0:20)');
  assert.equal(sleepView({ mode: 'queue', left: null }).text, 'At the end of the queue');
  // The page's clock since the status came moves the sleep part alone.
  const s = status({ sleep: { mode: '15', left: 900 } });
  const state = { message: '', connected: true, status: s, statusAt: 1000, clock: 1000 };
  assert.deepEqual(changedParts(pageView(state), pageView({ ...state, clock: 3000 })), ['sleep']);
  assert.equal(pageView({ ...state, clock: 3000 }).sleep.text, 'Stops in 14:58');
});

test('keys: each key\'s request, Shift for 30 s, nothing with Ctrl, Alt or Meta or while typing', () => {
  const cases = [
    [' ', { action: 'playpause' }], ['ArrowLeft', { cmd: 'r5' }], ['ArrowRight', { seekBy: 5 }],
    ['ArrowUp', { cmd: 'volup' }], ['ArrowDown', { cmd: 'voldn' }], ['m', { cmd: 'mute' }], ['M', { cmd: 'mute' }],
    ['f', { action: 'fullscreen' }], ['n', { cmd: 'next' }], ['P', { cmd: 'prev' }], ['?', { action: 'help' }],
    ['x', null], ['Enter', null], ['F5', null], ['Escape', null],
  ];
  for (const [key, action] of cases) assert.deepEqual(keyAction({ key }), action, key);
  assert.deepEqual(keyAction({ key: 'ArrowLeft', shiftKey: true }), { cmd: 'r30' });
  assert.deepEqual(keyAction({ key: 'ArrowRight', shiftKey: true }), { cmd: 'f30' });
  for (const modifier of ['ctrlKey', 'altKey', 'metaKey', 'typing'])
    for (const key of [' ', 'ArrowLeft', 'm', 'f', 'n', '?']) assert.equal(keyAction({ key, [modifier]: true }), null, `${modifier} ${key}`);
});

test('queue additions and subtitle files: their requests, a file\'s folder', () => {
  assert.equal(queueAddRequest(0, 'Queue/Noon #2.mp4', 'next'), 'queue/add/0/Queue/Noon%20%232.mp4?at=next');
  assert.equal(queueAddRequest(1, 'Series/', 'end'), 'queue/add/1/Series/?at=end');
  const folder = folderMenuItem('0/Series/Season 1/', 'Season 1', [{ index: 0, name: 'Films' }]);
  assert.deepEqual(folder, { title: 'Season 1', index: 0, path: 'Series/Season 1/', folder: true, what: 'Cannot play Films/Series/Season 1/' });
  assert.equal(queueAddRequest(folder.index, folder.path, 'next'), 'queue/add/0/Series/Season%201/?at=next');
  assert.equal(folderOfFile({ dir: 1, path: 'Tracks/Two Voices.mkv' }), '1/Tracks/');
  assert.equal(folderOfFile({ dir: 0, path: 'clip.mp4' }), '0/');
  assert.equal(subtitleListUrl({ dir: 1, path: 'Tom & Jerry/#1.mkv' }), '/api/dir/1/Tom%20%26%20Jerry/?limit=0&subtitles=1');
  const listing = { index: 1, files: [{ name: 'a.mkv', path: 'T/a.mkv' }, { name: 'a.en.SRT', path: 'T/a.en.SRT' }, { name: 'b.ass', path: 'T/b.ass' }, { name: 'vtt', path: 'T/vtt' }] };
  assert.deepEqual(subtitleFiles(listing), [{ text: 'a.en.SRT', request: 'subtitle-file/1/T/a.en.SRT' }, { text: 'b.ass', request: 'subtitle-file/1/T/b.ass' }]);
  // A listing that names its subtitle files apart.
  assert.deepEqual(subtitleFiles({ index: 0, files: [], subtitles: [{ name: 'x #1.vtt', path: 'x #1.vtt' }] }), [{ text: 'x #1.vtt', request: 'subtitle-file/0/x%20%231.vtt' }]);
});
