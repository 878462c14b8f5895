// The phone remote's pure parts: what the page shows for its state, what changed since the last
// render, and the addresses it asks. Nothing here touches the page, so Node's test runner loads
// this module as the page does (tests/remote/).

/// Seconds as "m:ss", or "h:mm:ss" from an hour on; a missing or negative time is 0:00.
export function timeText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

/// A path with each of its parts encoded for a URL; the slashes between them stay.
export function pathUrl(path) {
  return path.split("/").map(encodeURIComponent).join("/");
}

/// The folder a location's hash names ("0/Series/", "" for the served folders). A hand-typed
/// address with a stray "%" is taken as it is.
export function folderKey(hash) {
  const key = hash.startsWith("#") ? hash.slice(1) : hash;
  try {
    return decodeURIComponent(key);
  } catch (e) {
    return key;
  }
}

/// The link to a folder: "#" and its key, encoded.
export function folderHref(key) {
  return "#" + pathUrl(key);
}

/// Where the listing of a folder key comes from. A folder's listing may be asked for in pages,
/// sorted and filtered: `ask` holds {offset, limit, sort, filter}, each left out when unset.
export function folderUrl(key, ask = {}) {
  if (!key) return "/api/dirs";
  const args = [];
  for (const name of ["offset", "limit", "sort", "filter"])
    if (ask[name] !== undefined && ask[name] !== "") args.push(`${name}=${encodeURIComponent(ask[name])}`);
  return `/api/dir/${pathUrl(key)}${args.length ? `?${args.join("&")}` : ""}`;
}

/// The API request (after /api/) that plays a file, or enqueues a folder, of a served directory.
/// A file plays from its resume point or from the start when `from` says so.
export function playRequest(index, path, from) {
  return `play/${index}/${pathUrl(path)}${from ? `?from=${from}` : ""}`;
}
export function enqueueRequest(index, path) {
  return `enqueue/${index}/${pathUrl(path)}`;
}
/// The request that marks a file as watched or not.
export function markRequest(index, path, watched) {
  return `mark/${index}/${pathUrl(path)}?watched=${watched ? 1 : 0}`;
}

/// The address of a file's thumbnail: "normal" (128 pixels, the default) or "large" (256).
export function thumbUrl(index, path, size = "normal") {
  return `/api/thumb/${index}/${pathUrl(path)}${size === "normal" ? "" : `?size=${encodeURIComponent(size)}`}`;
}

/// A track select: its choices ({value, text}), the chosen value and whether it can be used.
export function trackChoice(tracks, noneText) {
  const options = noneText ? [{ value: "none", text: noneText }] : [];
  for (const t of tracks) {
    const text = [t.title, t.language].filter(Boolean).join(" · ") || `Track ${t.id}`;
    options.push({ value: String(t.id), text });
  }
  const value = String((tracks.find((t) => t.selected) || { id: "none" }).id);
  return { options, value, disabled: tracks.length === 0 };
}

/// A file as the page names it in its words: the served folder's name and the file's path in it
/// ("Big/clip 3.mp4"); the folder's number stands in while the names are not known.
export function servedFileName(dirs, index, path) {
  const dir = (dirs || []).find((d) => d.index === index);
  return `${dir ? dir.name : index}/${path}`;
}

/// Where a remembered file resumes, in seconds: 0 when it has no resume point (never started,
/// watched to its end, or not remembered).
export function resumePoint(progress) {
  if (!progress || progress.watched) return 0;
  const position = Number(progress.position) || 0;
  return position > 0 ? position : 0;
}

/// How far into a remembered file its resume point lies, 0 to 1; 0 for one not started or watched.
export function progressFraction(progress) {
  const at = resumePoint(progress);
  const duration = Number(progress && progress.duration) || 0;
  return at > 0 && duration > 0 ? Math.min(1, at / duration) : 0;
}

/// The line of a folder's heading: how many of its files are watched ("2 of 5 watched"); none
/// for a folder without files.
export function watchedText(files) {
  if (!files.length) return "";
  const watched = files.filter((f) => f.progress && f.progress.watched).length;
  return `${watched} of ${files.length} watched`;
}

/// The line about the files of the last run that could not be played, from the status's
/// failedRun {count, names}; "" without it.
export function failedRunText(failed) {
  if (!failed || !(failed.count > 0)) return "";
  const names = (failed.names || []).slice(0, 3);
  const more = failed.count > names.length ? ", …" : "";
  const what = failed.count === 1 ? "1 file could not be played" : `${failed.count} files could not be played`;
  return names.length ? `${what}: ${names.join(", ")}${more}` : what;
}

/// The queue as the status carries it: the items (all of them, or a window of `length` items
/// starting at `offset`) with their place in the whole list, and how many there are in all.
/// `held` is a run of items that /api/queue gave ({offset, items}); where it meets or overlaps the
/// status's window the two are shown as one run, the window's titles being the newer. `prev` and
/// `next` are where the items before and after the run start, null at the ends.
export function queueView(playlist, held) {
  const windowed = typeof playlist.offset === "number" && typeof playlist.length === "number";
  const offset = windowed ? playlist.offset : 0;
  const total = windowed ? playlist.length : playlist.items.length;
  let from = offset;
  let titles = playlist.items;
  if (windowed && held && Array.isArray(held.items)) {
    const run = mergeRuns(held, { offset, items: playlist.items });
    if (run !== null) ({ offset: from, items: titles } = run);
  }
  titles = titles.slice(0, Math.max(0, total - from));
  const end = from + titles.length;
  return {
    items: titles.map((title, i) => ({
      text: title || `Item ${from + i + 1}`,
      current: from + i === playlist.current,
      n: from + i,
      first: from + i === 0,
      last: from + i === total - 1,
    })),
    note: !total ? "The queue is empty" : windowed && (from > 0 || end < total)
      ? `${from + 1}–${end} of ${total}` : `${total} in the queue`,
    prev: from > 0 ? from : null,
    next: windowed && end < total ? end : null,
  };
}

/// Two runs of the queue ({offset, items}) as one, `newer`'s titles where they overlap; null when
/// a gap lies between them.
export function mergeRuns(older, newer) {
  const a0 = older.offset, a1 = older.offset + older.items.length;
  const b0 = newer.offset, b1 = newer.offset + newer.items.length;
  if (b0 > a1 || a0 > b1) return null;
  const offset = Math.min(a0, b0);
  const items = [];
  for (let i = offset; i < Math.max(a1, b1); ++i)
    items.push(i >= b0 && i < b1 ? newer.items[i - b0] : older.items[i - a0]);
  return { offset, items };
}

/// The run of the queue held from /api/queue once a page came: joined to the run held when they
/// meet, else the page alone.
export function heldQueue(held, page) {
  const run = { offset: page.offset, items: page.items || [] };
  return (held && mergeRuns(held, run)) || run;
}

/// What tells that the queue changed, from a status: another one means the pages held from
/// /api/queue may be out of date.
export function queueSignature(playlist) {
  return playlist ? JSON.stringify([playlist.length, playlist.offset, playlist.items]) : "";
}

/// Where a dragged row ends up: its place among the others by the rows' middles (in the order
/// shown, taken when the drag began) and the pointer's height.
export function dropPlace(middles, from, y) {
  let place = 0;
  for (let i = 0; i < middles.length; ++i) if (i !== from && middles[i] < y) ++place;
  return place;
}

/// The repeat button: what the player does now, and the word a press asks for (off, one, all,
/// off again). An older player without the field shows none.
export function repeatView(repeat) {
  if (repeat !== "off" && repeat !== "one" && repeat !== "all") return null;
  const next = { off: "one", one: "all", all: "off" }[repeat];
  const words = { off: "off", one: "this item", all: "the queue" };
  return { word: repeat, next, text: `Repeat: ${repeat}`, label: `Repeat ${words[repeat]}`, pressed: String(repeat !== "off") };
}

/// A speed as the sheet shows it: "1.5×".
export function speedText(speed) {
  const value = Number(speed);
  return Number.isFinite(value) ? `${Number(value.toFixed(2))}×` : "";
}

/// A delay in seconds as the sheet shows it: "+0.3 s", "−1.2 s", "0.0 s".
export function delayText(seconds) {
  const value = Math.round((Number(seconds) || 0) * 10) / 10;
  const sign = value > 0 ? "+" : value < 0 ? "−" : "";
  return `${sign}${Math.abs(value).toFixed(1)} s`;
}

/// The scan's words while ◀◀ or ▶▶ scans ("Scanning ×5", "Scanning back ×5"); "" otherwise and
/// from a player that does not say.
export function scanText(scan) {
  const value = Number(scan);
  if (!Number.isFinite(value) || value === 0) return "";
  return value > 0 ? `Scanning ×${value}` : `Scanning back ×${-value}`;
}

/// The sleep timer from the status's `sleep` ({mode, left} or null), `elapsed` seconds after the
/// status came: the mode chosen ("" when off) and the time left, counted down between statuses.
export function sleepView(sleep, elapsed = 0) {
  if (!sleep || typeof sleep.mode !== "string") return { mode: "", text: "Off", short: "" };
  const left = typeof sleep.left === "number" ? Math.max(0, sleep.left - Math.max(0, elapsed)) : null;
  const inTime = left === null ? "" : timeText(Math.ceil(left));
  let text;
  if (sleep.mode === "item") text = `At the end of this item${inTime ? ` (${inTime})` : ""}`;
  else if (sleep.mode === "queue") text = `At the end of the queue${inTime ? ` (${inTime})` : ""}`;
  else text = `Stops in ${inTime || `${sleep.mode} min`}`;
  return { mode: sleep.mode, text, short: `Sleep: ${text.charAt(0).toLowerCase()}${text.slice(1)}` };
}

/// The chapters of the item: the list to jump with, the marks on the seek bar (in percent of the
/// duration) and the current one's name.
export function chapterView(chapters, chapter, duration) {
  const list = Array.isArray(chapters) ? chapters : [];
  const items = list.map((c, n) => ({ text: c.title || `Chapter ${n + 1}`, time: timeText(c.time), n, current: n === chapter }));
  const marks = duration > 0 ? list.map((c) => Math.round((Math.min(duration, Math.max(0, c.time)) / duration) * 1000) / 10) : [];
  const now = items[chapter];
  return { items, marks, now: now ? `Chapter ${now.n + 1} of ${items.length}: ${now.text}` : "" };
}

/// A sub-folder's item for the row menu's queue entries, from its key ("0/Series/").
export function folderMenuItem(key, title, dirs) {
  const slash = key.indexOf("/");
  const index = Number(key.slice(0, slash));
  const path = key.slice(slash + 1);
  return { title, index, path, folder: true, what: `Cannot play ${servedFileName(dirs, index, path)}` };
}

/// The request that adds a file or a folder's videos to the queue, next or at the end.
export function queueAddRequest(index, path, at) {
  return `queue/add/${index}/${pathUrl(path)}?at=${at}`;
}

/// The subtitle files a listing of the playing file's folder holds, by name.
export const SubtitleTypes = ["srt", "ass", "vtt", "sub"];
export function subtitleFiles(listing) {
  const type = (name) => name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const files = Array.isArray(listing.subtitles) ? listing.subtitles : listing.files || [];
  return files.filter((f) => f.name.includes(".") && SubtitleTypes.includes(type(f.name)))
    .map((f) => ({ text: f.name, request: `subtitle-file/${listing.index}/${pathUrl(f.path)}` }));
}

/// The folder of a served file, as a folder key ("0/Series/").
export function folderOfFile(file) {
  return `${file.dir}/${file.path.slice(0, file.path.lastIndexOf("/") + 1)}`;
}

/// Where the subtitle files of a served file's folder are listed (without its videos).
export function subtitleListUrl(file) {
  return `/api/dir/${pathUrl(folderOfFile(file))}?limit=0&subtitles=1`;
}

/// What a key pressed on the page asks for: {cmd: word}, {seekBy: seconds}, {action: "playpause"
/// | "fullscreen" | "help"}, or null for a key the remote leaves alone (any with Ctrl, Alt or Meta,
/// and every key while the viewer types in a field).
export function keyAction(key) {
  if (key.ctrlKey || key.altKey || key.metaKey || key.typing) return null;
  switch (key.key) {
  case " ": return { action: "playpause" };
  case "ArrowLeft": return { cmd: key.shiftKey ? "r30" : "r5" };
  case "ArrowRight": return key.shiftKey ? { cmd: "f30" } : { seekBy: 5 };
  case "ArrowUp": return { cmd: "volup" };
  case "ArrowDown": return { cmd: "voldn" };
  case "?": return { action: "help" };
  default: break;
  }
  const letter = { m: { cmd: "mute" }, f: { action: "fullscreen" }, n: { cmd: "next" }, p: { cmd: "prev" } };
  return key.key.length === 1 ? letter[key.key.toLowerCase()] || null : null;
}

/// Where the next items of the queue come from.
export function queueUrl(offset, limit = 200) {
  return `/api/queue?offset=${offset}&limit=${limit}`;
}

/// What the "now playing" part shows for a status. The position and the volume are left out
/// while their slider is being dragged, so that the thumb stays under the finger.
/// `elapsed` is the seconds since the status came, which the sleep timer's time left counts down.
export function statusView(s, { seeking = false, sliding = false, queueMore = null, elapsed = 0 } = {}) {
  const playing = s.state === "playing";
  const queue = queueView(s.playlist, queueMore);
  const view = {
    title: s.title || (s.state === "nothing loaded" ? "Nothing loaded" : "Untitled"),
    state: s.state,
    idle: s.state === "nothing loaded",
    play: { text: playing ? "❚❚" : "▶", label: playing ? "Pause" : "Play" },
    art: s.file ? thumbUrl(s.file.dir, s.file.path, "large") : "",
    seekMax: String(Math.max(0, Math.floor(s.duration))),
    muted: String(s.muted),
    fullScreen: String(s.fullScreen),
    audio: trackChoice(s.audio, "None"),
    subtitle: trackChoice(s.subtitles, "None"),
    playlist: queue.items,
    queueNote: queue.note,
    queuePrev: queue.prev,
    queueNext: queue.next,
    failed: failedRunText(s.failedRun),
    scan: scanText(s.scan),
    repeat: repeatView(s.repeat),
    speed: speedText(s.speed),
    audioDelay: delayText(s.audioDelay),
    subDelay: delayText(s.subDelay),
    chapters: chapterView(s.chapters, s.chapter, s.duration),
    sleep: sleepView(s.sleep, elapsed),
  };
  if (!seeking) {
    const fraction = s.duration > 0 ? Math.min(1, Math.max(0, s.position / s.duration)) : 0;
    view.position = { value: String(Math.floor(s.position)), time: `${timeText(s.position)} / ${timeText(s.duration)}`, fraction };
  }
  if (!sliding) view.volume = String(s.volume);
  return view;
}

/// The requests that play a file of a row, a card or a result, from its resume point or from the
/// start when `from` says so. The player takes a play of the file it has loaded as play or
/// pause, so for that file the page asks for what the viewer chose instead.
export function playRequests(status, item, from) {
  const loaded = status && status.file && status.state !== "nothing loaded" &&
    status.file.dir === item.index && status.file.path === item.path;
  if (!loaded) return [from ? `${item.request}?from=${from}` : item.request];
  const requests = from === "start" ? ["seek/0"] : [];
  if (status.state !== "playing") requests.push("cmd/play");
  return requests;
}

/// Pages of a folder: how many files one asks for at a time, and how many pages the page keeps.
export const PageSize = 200;
export const HeldPages = 6;

/// A folder from its first answer: its files held in pages of PageSize (by page number), the
/// total that matches, and the window of files the list shows ({first, count}, with the list's
/// `columns` and the `pitch` of its rows in pixels). The player pages, sorts and filters; an
/// answer without `total` is the whole folder.
export function heldFolder(key, listing, ask = {}) {
  const files = listing.files || [];
  const whole = typeof listing.total !== "number";
  const held = { key, listing, pages: {}, total: whole ? files.length : listing.total,
    sort: ask.sort || "name", filter: ask.filter || "", window: { first: 0, count: 0, columns: 1, pitch: 0 } };
  if (whole) {
    for (let n = 0; n * PageSize < files.length; ++n) held.pages[n] = files.slice(n * PageSize, (n + 1) * PageSize);
    return held;
  }
  return withPage(held, listing);
}

/// The pages a window covers, first to last: [first, last], or null for an empty window.
function windowPages(held) {
  const end = Math.min(held.total, held.window.first + held.window.count);
  if (end <= held.window.first) return null;
  return [Math.floor(held.window.first / PageSize), Math.floor((end - 1) / PageSize)];
}

/// Fewest pages first kept: those the window covers, then the nearest to it.
function keptPages(held, pages) {
  const numbers = Object.keys(pages).map(Number);
  if (numbers.length <= HeldPages) return pages;
  const [a, b] = windowPages(held) || [0, 0];
  const distance = (n) => (n < a ? a - n : n > b ? n - b : 0);
  numbers.sort((x, y) => distance(x) - distance(y) || x - y);
  const kept = {};
  for (const n of numbers.slice(0, Math.max(HeldPages, b - a + 1))) kept[n] = pages[n];
  return kept;
}

/// The held folder with a page of an answer. A page that starts between pages changes nothing;
/// one whose total differs from the folder's (the folder changed) drops the other pages.
export function withPage(held, page) {
  if (typeof page.offset !== "number" || page.offset % PageSize !== 0) return held;
  const pages = page.total === held.total ? { ...held.pages } : {};
  pages[page.offset / PageSize] = page.files || [];
  const next = { ...held, total: page.total };
  return { ...next, pages: keptPages(next, pages) };
}

/// The held folder showing another window.
export function withWindow(held, window) {
  return { ...held, window };
}

/// The number of the first page the window needs that is not held, or null.
export function pageWanted(held) {
  const range = windowPages(held);
  if (!range) return null;
  for (let n = range[0]; n <= range[1]; ++n) if (!held.pages[n]) return n;
  return null;
}

/// The arguments a page of the folder is asked for with.
export function pageAsk(held, page) {
  return { offset: page * PageSize, limit: PageSize, sort: held.sort, filter: held.filter };
}

/// The file at a place of the folder's order, or null while its page is not held.
export function fileAt(held, i) {
  const page = held.pages[Math.floor(i / PageSize)];
  return (page && page[i % PageSize]) || null;
}

/// Every file of the folder when all of them are held, else null.
export function allFiles(held) {
  const files = [];
  for (let n = 0; n * PageSize < held.total; ++n) {
    if (!held.pages[n]) return null;
    files.push(...held.pages[n]);
  }
  return files;
}

/// The held folder with one file's watched mark changed, as the player changed it.
export function withMark(held, path, watched) {
  const pages = {};
  for (const [n, files] of Object.entries(held.pages)) {
    pages[n] = files.map((f) => (f.path !== path ? f
      : { ...f, progress: { ...(f.progress || { position: 0, duration: 0, lastPlayed: null }), watched } }));
  }
  return { ...held, pages };
}

/// The files a list shows for where it lies on the screen: the rows from `overscan` rows above
/// the view to as many below it. `top` is the list's top in the viewport's pixels (negative when
/// scrolled past), each row of `columns` files is `pitch` pixels high.
export function windowFor(total, columns, pitch, top, viewHeight, overscan = 8) {
  const cols = Math.max(1, columns);
  if (!(pitch > 0) || total <= 0) return { first: 0, count: 0, columns: cols, pitch: pitch > 0 ? pitch : 0 };
  const rows = Math.ceil(total / cols);
  const firstRow = Math.min(rows, Math.max(0, Math.floor(-top / pitch) - overscan));
  const endRow = Math.min(rows, Math.max(firstRow, Math.ceil((viewHeight - top) / pitch) + overscan));
  const first = firstRow * cols;
  return { first, count: Math.min(total, endRow * cols) - first, columns: cols, pitch };
}

/// A file's row: what it shows and what a tap asks.
export function fileItem(index, f, dirs) {
  const resume = resumePoint(f.progress);
  return {
    title: f.title,
    size: f.sizeText || "",
    request: playRequest(index, f.path),
    resume: resume ? timeText(resume) : "",
    watched: Boolean(f.progress && f.progress.watched),
    fraction: progressFraction(f.progress),
    thumb: thumbUrl(index, f.path),
    index,
    path: f.path,
    what: `Cannot play ${servedFileName(dirs, index, f.path)}`,
  };
}

/// What the browse part shows for a folder's listing: the crumbs of its path, its readme, its
/// sub-folders and files, and for a folder (not the list of served ones) the "Play folder" request.
export function folderView(key, listing, held = null, dirs = null) {
  const crumbs = [{ text: "Folders", href: folderHref("") }];
  if (!key) {
    return {
      crumbs,
      folderName: "",
      watchedCount: "",
      playFolder: null,
      readme: null,
      tools: false,
      dirs: listing.dirs.map((d) => ({ text: d.name, href: folderHref(`${d.index}/`) })),
      files: { total: 0, first: 0, columns: 1, pitch: 0, items: [] },
    };
  }
  const index = listing.index;
  crumbs.push({ text: listing.name, href: folderHref(`${index}/`) });
  let sofar = "";
  for (const part of listing.path.split("/").filter(Boolean)) {
    sofar += part + "/";
    crumbs.push({ text: part, href: folderHref(`${index}/${sofar}`) });
  }
  held = held || heldFolder(key, listing);
  const names = dirs || [{ index, name: listing.name }];
  // Only the window's files are rows; one whose page has not come yet is a place held for it.
  const { first, count, columns, pitch } = held.window;
  const items = [];
  for (let i = first; i < first + count; ++i) {
    const f = fileAt(held, i);
    items.push(f && fileItem(index, f, names));
  }
  const all = held.filter ? null : allFiles(held);
  return {
    crumbs,
    folderName: crumbs[crumbs.length - 1].text,
    // Known only when every file of the folder is held.
    watchedCount: all ? watchedText(all) : "",
    playFolder: {
      request: enqueueRequest(index, listing.path),
      what: `Cannot play the folder ${servedFileName(names, index, listing.path)}`,
    },
    readme: listing.readme || null,
    tools: true,
    dirs: listing.dirs.map((d) => ({ text: d.name, href: folderHref(`${index}/${d.path}`) })),
    files: { total: held.total, first, columns, pitch, items },
  };
}

/// The "Continue watching" row from /api/recent: what was being watched, then what comes next.
export function recentView(answer, dirs) {
  const items = [];
  for (const [kind, list] of [["recent", answer && answer.recent], ["upNext", answer && answer.upNext]]) {
    for (const f of list || []) {
      const resume = resumePoint(f);
      items.push({
        title: f.title,
        note: kind === "upNext" ? "Up next" : resume ? `From ${timeText(resume)}` : "",
        request: playRequest(f.dir, f.path),
        resume: resume ? timeText(resume) : "",
        fraction: progressFraction(f),
        thumb: thumbUrl(f.dir, f.path),
        index: f.dir,
        path: f.path,
        what: `Cannot play ${servedFileName(dirs, f.dir, f.path)}`,
      });
    }
  }
  return items;
}

/// Where the search asks for what matches a text.
export function searchUrl(text, limit = 50) {
  return `/api/search?q=${encodeURIComponent(text)}&limit=${limit}`;
}

/// What the search part shows for an answer: a note (indexing, nothing found) and the results, a
/// folder as a link into Browse, a file as a play request.
export function searchView(answer) {
  if (!answer) return { note: "", results: [] };
  if (answer.unavailable) return { note: "Search is not available on this player", results: [] };
  const results = (answer.results || []).map((r) => {
    const where = r.path.slice(0, r.path.replace(/\/$/, "").lastIndexOf("/") + 1);
    const item = { text: r.title || r.name, where: `${r.dirName}/${where}`, folder: Boolean(r.folder) };
    if (item.folder) item.href = folderHref(`${r.dir}/${r.path}`);
    else {
      const resume = resumePoint(r.progress);
      Object.assign(item, { request: playRequest(r.dir, r.path), resume: resume ? timeText(resume) : "",
        index: r.dir, path: r.path, what: `Cannot play ${r.dirName}/${r.path}` });
    }
    return item;
  });
  let note = "";
  if (answer.index && answer.index.done === false) note = `Indexing… ${answer.index.files} files`;
  else if (!results.length && answer.query) note = `Nothing matches “${answer.query}”`;
  return { note, results };
}

/// The changes to the state that a connection going down or coming back makes: an error shown
/// while it was down (`messageWhileDown`) goes when it returns.
export function connectionChanges(state, connected) {
  if (connected && !state.connected && state.messageWhileDown) return { connected, message: "", messageWhileDown: false };
  return { connected };
}

/// The changes an error (or "" once a request went well) makes; one that comes while the
/// connection is down, or says that it is, goes when the connection returns.
export function messageChanges(state, message, noConnection = false) {
  return { message, messageWhileDown: Boolean(message) && (noConnection || !state.connected) };
}

/// The page's title and heading for the player's name (which comes from the network: text only).
export function nameView(name) {
  return name
    ? { pageTitle: `${name} · Lumbrel remote`, heading: name }
    : { pageTitle: "Lumbrel remote", heading: "Lumbrel" };
}

/// The links to the other players' remotes, by name; one without an http(s) remote is left out,
/// as the player's list comes from the network and a link must not run script.
export function playersView(players) {
  const links = [];
  for (const p of players || []) {
    const href = typeof p.remote === "string" ? p.remote : "";
    if (!/^https?:\/\//i.test(href)) continue;
    links.push({ text: p.name || p.host || href, href });
  }
  return links;
}

/// Whether the list of the other players must be asked for again: the status's players version
/// is not the one of the list held (none held counts as stale), while it says there are some.
export function playersStale(state) {
  if (!state.status || typeof state.status.playersVersion !== "number") return false;
  // None to list: the view shows none whatever list is held.
  if (!state.status.players) return false;
  return !state.players || state.players.version !== state.status.playersVersion;
}

/// The whole page's view of the remote's state (see remote.js): one flat object of parts, each
/// of which the page updates on its own. The parts of the status or the folder are missing until
/// the first one has come.
export function pageView(state) {
  const view = { message: state.message, connected: state.connected, tab: state.tab || "now", hint: state.hint || "",
    clearAsk: Boolean(state.clearAsk), subFiles: state.subFiles || { note: "", files: [] },
    openNote: state.openNote || { text: "", ok: false } };
  if (state.status) {
    const elapsed = state.clock && state.statusAt ? (state.clock - state.statusAt) / 1000 : 0;
    Object.assign(view, statusView(state.status, { ...state, elapsed }), nameView(state.status.name));
    // None while the player says there are none, whatever list is still held.
    view.players = state.status.players && state.players ? playersView(state.players.players) : [];
  }
  if (state.folder) {
    Object.assign(view, folderView(state.folder.key, state.folder.listing, state.folder, state.dirs));
    view.recent = state.folder.key ? [] : recentView(state.recent, state.dirs);
  }
  if (state.search) {
    const s = searchView(state.search);
    view.searchNote = s.note;
    view.results = s.results;
  }
  return view;
}

/// Structural equality of plain data (strings, numbers, booleans, null, arrays, objects).
export function same(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.hasOwn(b, k) && same(a[k], b[k]));
}

/// The parts of `next` that differ from those in `shown`, in the order of `next`. A part that
/// `next` leaves out is not a change: what the page shows of it stays.
export function changedParts(shown, next) {
  return Object.keys(next).filter((k) => !Object.hasOwn(shown, k) || !same(shown[k], next[k]));
}

/// How a shown list becomes the next one in place: the positions both have whose item changed,
/// the items to append, and how many to remove from the end.
export function listPatch(shown, next) {
  const common = Math.min(shown.length, next.length);
  const update = [];
  for (let i = 0; i < common; ++i)
    if (!same(shown[i], next[i])) update.push(i);
  return { update, append: next.slice(common), remove: Math.max(0, shown.length - next.length) };
}
