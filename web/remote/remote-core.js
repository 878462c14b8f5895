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

/// Where the listing of a folder key comes from.
export function folderUrl(key) {
  return key ? `/api/dir/${pathUrl(key)}` : "/api/dirs";
}

/// The API request (after /api/) that plays a file, or enqueues a folder, of a served directory.
export function playRequest(index, path) {
  return `play/${index}/${pathUrl(path)}`;
}
export function enqueueRequest(index, path) {
  return `enqueue/${index}/${pathUrl(path)}`;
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

/// What the "now playing" part shows for a status. The position and the volume are left out
/// while their slider is being dragged, so that the thumb stays under the finger.
export function statusView(s, { seeking = false, sliding = false } = {}) {
  const playing = s.state === "playing";
  const view = {
    title: s.title || (s.state === "nothing loaded" ? "Nothing loaded" : "Untitled"),
    state: s.state,
    play: { text: playing ? "❚❚" : "▶", label: playing ? "Pause" : "Play" },
    seekMax: String(Math.max(0, Math.floor(s.duration))),
    muted: String(s.muted),
    fullScreen: String(s.fullScreen),
    audio: trackChoice(s.audio, "None"),
    subtitle: trackChoice(s.subtitles, "None"),
    playlist: s.playlist.items.map((title, i) => ({
      text: title || `Item ${i + 1}`,
      current: i === s.playlist.current,
    })),
  };
  if (!seeking)
    view.position = { value: String(Math.floor(s.position)), time: `${timeText(s.position)} / ${timeText(s.duration)}` };
  if (!sliding) view.volume = String(s.volume);
  return view;
}

/// What the browse part shows for a folder's listing: the crumbs of its path, its readme, its
/// sub-folders and files, and for a folder (not the list of served ones) the "Play folder" request.
export function folderView(key, listing) {
  const crumbs = [{ text: "Folders", href: folderHref("") }];
  if (!key) {
    return {
      crumbs,
      playFolder: null,
      readme: null,
      dirs: listing.dirs.map((d) => ({ text: d.name, href: folderHref(`${d.index}/`) })),
      files: [],
    };
  }
  const index = listing.index;
  crumbs.push({ text: listing.name, href: folderHref(`${index}/`) });
  let sofar = "";
  for (const part of listing.path.split("/").filter(Boolean)) {
    sofar += part + "/";
    crumbs.push({ text: part, href: folderHref(`${index}/${sofar}`) });
  }
  return {
    crumbs,
    playFolder: {
      request: enqueueRequest(index, listing.path),
      what: `Cannot play the folder ${listing.path || listing.name}`,
    },
    readme: listing.readme || null,
    dirs: listing.dirs.map((d) => ({ text: d.name, href: folderHref(`${index}/${d.path}`) })),
    files: listing.files.map((f) => ({
      title: f.title,
      size: f.sizeText,
      request: playRequest(index, f.path),
      thumb: thumbUrl(index, f.path),
      what: `Cannot play ${f.title}`,
    })),
  };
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
  const view = { message: state.message, connected: state.connected };
  if (state.status) {
    Object.assign(view, statusView(state.status, state), nameView(state.status.name));
    // None while the player says there are none, whatever list is still held.
    view.players = state.status.players && state.players ? playersView(state.players.players) : [];
  }
  if (state.folder) Object.assign(view, folderView(state.folder.key, state.folder.listing));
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
