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
/// `more` is a later window that /api/queue gave, used when it starts where the status's ends.
export function queueView(playlist, more) {
  const windowed = typeof playlist.offset === "number" && typeof playlist.length === "number";
  const offset = windowed ? playlist.offset : 0;
  let items = playlist.items;
  if (windowed && more && more.offset === offset + items.length && Array.isArray(more.items))
    items = items.concat(more.items);
  const total = windowed ? playlist.length : items.length;
  return {
    items: items.map((title, i) => ({
      text: title || `Item ${offset + i + 1}`,
      current: offset + i === playlist.current,
      n: offset + i,
    })),
    note: !total ? "The queue is empty" : windowed && (offset > 0 || offset + items.length < total)
      ? `${offset + 1}–${offset + items.length} of ${total}` : `${total} in the queue`,
    next: windowed && offset + items.length < total ? offset + items.length : null,
  };
}

/// Where the next items of the queue come from.
export function queueUrl(offset, limit = 200) {
  return `/api/queue?offset=${offset}&limit=${limit}`;
}

/// What the "now playing" part shows for a status. The position and the volume are left out
/// while their slider is being dragged, so that the thumb stays under the finger.
export function statusView(s, { seeking = false, sliding = false, queueMore = null } = {}) {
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
    queueNext: queue.next,
    failed: failedRunText(s.failedRun),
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
  const view = { message: state.message, connected: state.connected, tab: state.tab || "now", hint: state.hint || "" };
  if (state.status) {
    Object.assign(view, statusView(state.status, state), nameView(state.status.name));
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
