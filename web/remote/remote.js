// The phone remote: renders the player's status from the long poll, sends commands by POST,
// browses the served folders, shows the queue and searches. Text from the host is only ever set
// as text.
//
// Everything the page shows comes from one state object through one render, which compares the
// page's view of the state (remote-core.js) with the view it showed last and updates only the
// parts, and in lists only the items, that changed. A select that has the focus (its picker may
// be open) is left alone until it loses it.
import {
  changedParts, connectionChanges, dropPlace, folderKey, folderMenuItem, folderUrl, heldFolder,
  heldQueue, keyAction, listPatch, markRequest, messageChanges, pageAsk, pageView, pageWanted,
  PageSize, playersStale, playRequests, queueAddRequest, queueSignature, queueUrl, same, searchUrl,
  subtitleFiles, subtitleListUrl, timeText, windowFor, withMark, withPage, withWindow,
} from "./remote-core.js";

const $ = (id) => document.getElementById(id);

const state = {
  status: null, // the player's last status, as /api/status gives it
  seeking: false, // the seek bar's thumb is being dragged
  sliding: false, // the volume slider's thumb is being dragged
  message: "", // the last request's error, "" once one went well
  messageWhileDown: false, // the message came while the connection was down
  connected: true, // false while the status cannot be fetched
  tab: location.hash.length > 1 ? "browse" : "now", // the view shown: now, browse, queue or search
  hint: "", // a word on the Browse view ("Choose a file to play")
  dirs: null, // the served folders, [{index, name}], for naming files in errors
  folder: null, // the folder shown, as heldFolder (remote-core.js) keeps it
  recent: null, // what /api/recent gave, for "Continue watching"
  search: null, // the search's last answer, or {unavailable: true}
  queueMore: null, // a run of the queue's items beside the status's window, from /api/queue
  statusAt: 0, // when the status came (ms), and the clock since, for the sleep timer's time left
  clock: 0,
  clearAsk: false, // Clear was pressed and waits for its confirmation
  subFiles: null, // the subtitle files of the playing file's folder: {note, files}
  openNote: null, // what the last link to play gave: {text, ok}
  players: null, // the other players on the network, as /api/players gives them
};

// The view that the page shows, part by part, as it was last rendered.
let shown = {};

function update(changes) {
  if (changes.status && changes.status !== state.status) changes = { ...changes, statusAt: Date.now(), clock: Date.now() };
  Object.assign(state, changes);
  render();
  followWindow();
  if (playersStale(state)) fetchPlayers();
  if (changes.status) queueMaybeChanged();
}

function say(message, noConnection = false) {
  update(messageChanges(state, message, noConnection));
}

function render() {
  const next = pageView(state);
  for (const part of changedParts(shown, next)) {
    if (show[part](next[part], shown[part]) !== false) shown[part] = next[part];
  }
}

/// Makes `parent`'s children show `next` instead of `old`: changed items are updated in place,
/// new ones made and appended, those past the end removed.
function patchList(parent, old, next, make, fill) {
  const patch = listPatch(old || [], next);
  for (const i of patch.update) fill(parent.children[i], next[i]);
  for (const item of patch.append) {
    const node = make();
    fill(node, item);
    parent.append(node);
  }
  for (let i = 0; i < patch.remove; ++i) parent.lastElementChild.remove();
}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

/// A select with the focus keeps what it shows; render tells that it was left alone.
function showTracks(select) {
  return (choice, old) => {
    if (document.activeElement === select) return false;
    patchList(select, old && old.options, choice.options, () => new Option(), (o, item) => {
      o.value = item.value;
      o.text = item.text;
    });
    select.value = choice.value;
    select.disabled = choice.disabled || !state.connected;
  };
}

function fillLink(li, item) {
  const a = li.firstElementChild;
  a.textContent = item.text;
  a.href = item.href;
}

function makeLink() {
  const li = el("li");
  li.append(el("a", undefined, "item"));
  return li;
}

/// A thumbnail's tile: it keeps its place while the picture loads, and stays, plain, when there
/// is none.
function makeTile(size) {
  const img = el("img");
  img.loading = "lazy";
  img.decoding = "async";
  img.width = size;
  img.height = size;
  img.alt = "";
  img.addEventListener("error", () => img.parentElement.classList.add("nothumb"));
  const tile = el("span", undefined, "tile");
  tile.append(img);
  return tile;
}

function fillTile(tile, url) {
  const img = tile.firstElementChild;
  if (img.getAttribute("src") !== url) {
    tile.classList.remove("nothumb");
    img.src = url;
  }
}

function fillBar(bar, fraction) {
  bar.hidden = !(fraction > 0);
  bar.firstElementChild.style.width = `${Math.round(fraction * 1000) / 10}%`;
}

function makeBar() {
  const bar = el("span", undefined, "bar");
  bar.append(el("span"));
  return bar;
}

// The item each row or card stands for, by its node.
const items = new WeakMap();

function makeFileRow() {
  const li = el("li", undefined, "filerow");
  li.append(el("span", undefined, "pending"));
  const b = el("button", undefined, "file");
  const info = el("span", undefined, "info");
  info.append(el("span", undefined, "name"), el("span", undefined, "meta"));
  b.append(makeTile(64), info, makeBar());
  b.addEventListener("click", () => playItem(items.get(li)));
  // A long press opens the row's menu, as its button does.
  b.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    openMenu(items.get(li));
  });
  const more = el("button", "⋯", "more");
  more.addEventListener("click", () => openMenu(items.get(li)));
  li.append(b, more);
  return li;
}

/// A row of the folder's list: a file, or (null) a place held while its page comes.
function fillFileRow(li, f) {
  const [pending, b, more] = li.children;
  pending.hidden = Boolean(f);
  b.hidden = !f;
  more.hidden = !f;
  if (!f) {
    items.delete(li);
    return;
  }
  items.set(li, f);
  const [tile, info, bar] = b.children;
  fillTile(tile, f.thumb);
  info.firstElementChild.textContent = f.title;
  const meta = [f.size];
  if (f.watched) meta.push("✓ Watched");
  else if (f.resume) meta.push(`Stopped at ${f.resume}`);
  info.lastElementChild.textContent = meta.filter(Boolean).join(" · ");
  b.classList.toggle("watched", f.watched);
  fillBar(bar, f.fraction);
  more.setAttribute("aria-label", `More for ${f.title}`);
  more.title = "More";
}

/// The folder's list shows the window's files only: its height is the whole folder's, its top
/// padding the rows above the window, and a row keeps its node while its file stays in the
/// window, so a scroll makes and removes rows at the window's ends alone.
function showWindow(list, next, old) {
  list.style.height = `${Math.ceil(next.total / next.columns) * next.pitch}px`;
  list.style.paddingTop = `${(next.first / next.columns) * next.pitch}px`;
  const rows = list.children;
  const end = next.first + next.items.length;
  let from = old && rows.length ? old.first : next.first;
  if (from >= end || from + rows.length <= next.first) {
    list.replaceChildren();
    from = next.first;
  }
  for (; rows.length && from < next.first; ++from) list.firstElementChild.remove();
  while (rows.length && from + rows.length > end) list.lastElementChild.remove();
  if (!rows.length) from = next.first;
  const keptEnd = from + rows.length;
  const was = (i) => (old && i >= old.first && i < old.first + old.items.length ? old.items[i - old.first] : undefined);
  for (let i = from; i < keptEnd; ++i) {
    const item = next.items[i - next.first];
    if (!same(was(i), item)) fillFileRow(rows[i - from], item);
    if (!old || old.total !== next.total) rows[i - from].setAttribute("aria-setsize", next.total);
  }
  const made = (i) => {
    const li = makeFileRow();
    li.setAttribute("aria-posinset", i + 1);
    li.setAttribute("aria-setsize", next.total);
    fillFileRow(li, next.items[i - next.first]);
    return li;
  };
  const before = [];
  for (let i = next.first; i < from; ++i) before.push(made(i));
  const after = [];
  for (let i = keptEnd; i < end; ++i) after.push(made(i));
  list.prepend(...before);
  list.append(...after);
}

/// The files list's columns and the pitch of its rows, as the style sheet lays them out.
function listGeometry(list) {
  const style = getComputedStyle(list);
  const columns = style.gridTemplateColumns.split(" ").filter(Boolean).length;
  const pitch = parseFloat(style.getPropertyValue("--rowh")) + parseFloat(style.getPropertyValue("--rowgap"));
  return { columns: Math.max(1, columns), pitch: pitch > 0 ? pitch : 0 };
}

// Where each entry of the session's history was scrolled to on Browse, by the entry's name that
// its state holds: the page puts the scroll back when Back (or the Browse button) returns to it,
// once the folder's height is known again.
history.scrollRestoration = "manual";
const scrolls = new Map();
let entry = "";
let entries = 0;

function currentEntry() {
  if (history.state && typeof history.state.entry === "string") return history.state.entry;
  const name = `${performance.timeOrigin}:${++entries}`;
  history.replaceState({ ...(history.state || {}), entry: name }, "");
  return name;
}

/// The window of the folder's files follows the list's place on the screen; pages it needs
/// are asked for.
let following = false;

function followWindow() {
  const held = state.folder;
  if (following || !held || !held.key || state.tab !== "browse") return;
  const list = $("files");
  const { columns, pitch } = listGeometry(list);
  const w = windowFor(held.total, columns, pitch, list.getBoundingClientRect().top, window.innerHeight);
  if (!same(w, held.window)) {
    following = true;
    try {
      state.folder = withWindow(held, w);
      render();
    } finally {
      following = false;
    }
  }
  fetchPages();
}

// One page request at a time; one the window no longer needs is aborted. A page that failed is
// not asked again until the window needs another.
let pageRequest = null;

function samePages(a, b) {
  return a.key === b.key && a.sort === b.sort && a.filter === b.filter;
}

async function fetchPages() {
  const held = state.folder;
  const wanted = held && held.key ? pageWanted(held) : null;
  if (pageRequest) {
    if (pageRequest.page === wanted && samePages(pageRequest, held)) return;
    pageRequest.controller.abort();
    pageRequest = null;
  }
  if (wanted === null) return;
  const request = { controller: new AbortController(), page: wanted, key: held.key, sort: held.sort, filter: held.filter };
  pageRequest = request;
  let page;
  try {
    page = await getJson(folderUrl(held.key, pageAsk(held, wanted)), request.controller.signal);
  } catch (e) {
    if (pageRequest !== request) return;
    request.failed = true;
    say(`Cannot show more of the folder: ${e.message}`);
    return;
  }
  if (pageRequest !== request) return;
  pageRequest = null;
  if (state.folder && samePages(request, state.folder)) update({ folder: withPage(state.folder, page) });
}

/// A row of the queue: a handle to drag it by, its title (a tap jumps to it), ↑ and ↓ for
/// keyboards and screen readers, and remove.
function makeQueueRow() {
  const li = el("li", undefined, "qrow");
  const handle = el("span", "☰", "handle");
  handle.setAttribute("aria-hidden", "true");
  handle.addEventListener("pointerdown", (e) => startDrag(e, li));
  const jump = el("button", undefined, "jump");
  jump.addEventListener("click", () => api(`playlist/${li.dataset.n}`, `Cannot jump to ${jump.textContent}`));
  const up = el("button", "↑", "tool up");
  up.addEventListener("click", () => moveItem(Number(li.dataset.n), Number(li.dataset.n) - 1, up));
  const down = el("button", "↓", "tool down");
  down.addEventListener("click", () => moveItem(Number(li.dataset.n), Number(li.dataset.n) + 1, down));
  const remove = el("button", "✕", "tool remove");
  remove.addEventListener("click", () => api(`queue/remove/${li.dataset.n}`, `Cannot remove ${jump.textContent}`));
  li.append(handle, jump, up, down, remove);
  return li;
}

function fillQueueRow(li, item) {
  const [, jump, up, down, remove] = li.children;
  li.dataset.n = item.n;
  if (jump.textContent !== item.text) jump.textContent = item.text;
  jump.className = item.current ? "jump current" : "jump";
  if (item.current) jump.setAttribute("aria-current", "true");
  else jump.removeAttribute("aria-current");
  up.setAttribute("aria-label", `Move ${item.text} up`);
  down.setAttribute("aria-label", `Move ${item.text} down`);
  remove.setAttribute("aria-label", `Remove ${item.text}`);
  up.disabled = item.first;
  down.disabled = item.last;
}

/// Moves a queue item; the button that asked keeps the focus on its item's new row.
async function moveItem(from, to, button) {
  const what = `Cannot move ${button.closest("li").querySelector(".jump").textContent}`;
  if (!(await api(`queue/move/${from}/${to}`, what))) return;
  const row = [...$("playlist").children].find((li) => Number(li.dataset.n) === to);
  const same = row && row.querySelector(button.classList.contains("up") ? ".up" : ".down");
  if (same && !same.disabled) same.focus();
  else if (row) row.querySelector(".jump").focus();
}

/// A row dragged by its handle, with the pointer (a mouse, a pen or a finger): the rows it passes
/// make room, and the drop moves the item there on the player.
function startDrag(e, li) {
  if (e.button !== 0 || dragging) return;
  const rows = [...$("playlist").children];
  const from = rows.indexOf(li);
  if (from < 0) return;
  e.preventDefault();
  const handle = e.currentTarget;
  handle.setPointerCapture(e.pointerId);
  const boxes = rows.map((r) => r.getBoundingClientRect());
  const middles = boxes.map((b) => b.top + b.height / 2);
  const height = boxes[from].height + 4;
  const startY = e.clientY;
  let to = from;
  dragging = li;
  li.classList.add("dragging");
  $("playlist").classList.add("sorting");
  const move = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    li.style.transform = `translateY(${ev.clientY - startY}px)`;
    to = dropPlace(middles, from, ev.clientY);
    rows.forEach((r, i) => {
      if (r === li) return;
      const shift = from < to && i > from && i <= to ? -height : to < from && i >= to && i < from ? height : 0;
      r.style.transform = shift ? `translateY(${shift}px)` : "";
    });
  };
  const end = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    handle.removeEventListener("pointermove", move);
    handle.removeEventListener("pointerup", end);
    handle.removeEventListener("pointercancel", end);
    // Back in place at once: the rows' texts change when the player's answer comes.
    $("playlist").classList.remove("sorting");
    for (const r of rows) r.style.transform = "";
    li.classList.remove("dragging");
    dragging = null;
    const n = (i) => Number(rows[i].dataset.n);
    if (ev.type === "pointerup" && to !== from) api(`queue/move/${n(from)}/${n(to)}`, `Cannot move ${li.children[1].textContent}`);
  };
  handle.addEventListener("pointermove", move);
  handle.addEventListener("pointerup", end);
  handle.addEventListener("pointercancel", end);
}

// The row being dragged, if any.
let dragging = null;

// One function per part of the view; each gets the part's new value and the one shown before.
const show = {
  message(text) {
    $("msg").textContent = text;
    $("msg").hidden = !text;
  },
  connected(on) {
    $("conn").hidden = on;
    for (const e of document.querySelectorAll("#controls button, #controls input, #miniplay, #playfolder, .queuetools button, #sheet .step button, #sleepbuttons button, #subfiles, #opengo"))
      e.disabled = !on;
    for (const id of ["audio", "subtitle"]) $(id).disabled = !on || Boolean(shown[id] && shown[id].disabled);
  },
  tab(tab) {
    for (const section of ["now", "browse", "queue", "search"]) {
      $(section).hidden = section !== tab;
      const button = $(`tab-${section}`);
      if (section === tab) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }
    if (tab === "browse") window.scrollTo(0, scrolls.get(entry) || 0);
    $("mini").hidden = tab === "now";
    if (tab === "search") searchOpened();
  },
  hint(text) {
    $("hint").textContent = text;
    $("hint").hidden = !text;
  },
  title(text) {
    $("title").textContent = text;
    $("minititle").textContent = text;
  },
  pageTitle(text) {
    document.title = text;
  },
  heading(text) {
    $("heading").textContent = text;
  },
  players(players, old) {
    patchList($("players"), old, players, makeLink, fillLink);
    $("others").hidden = players.length === 0;
  },
  state(text) {
    $("state").textContent = text;
  },
  idle(on) {
    // With nothing loaded the transport does nothing: dimmed and said so; ▶ leads to Browse.
    $("controls").classList.toggle("dim", on);
    for (const e of document.querySelectorAll(".transport button:not(#playpause), #seek")) {
      if (on) e.setAttribute("aria-disabled", "true");
      else e.removeAttribute("aria-disabled");
    }
  },
  play(play) {
    for (const id of ["playpause", "miniplay"]) {
      $(id).textContent = play.text;
      $(id).setAttribute("aria-label", play.label);
    }
  },
  art(url) {
    const img = $("artimg");
    $("art").classList.add("nothumb");
    if (url) img.src = url;
    else img.removeAttribute("src");
  },
  failed(text) {
    $("failed").textContent = text;
    $("failed").hidden = !text;
  },
  seekMax(max) {
    $("seek").max = max;
  },
  position(position) {
    $("seek").value = position.value;
    $("time").textContent = position.time;
    $("miniprogress").value = position.fraction;
  },
  volume(volume) {
    $("volume").value = volume;
    $("volumetext").textContent = volume;
  },
  muted(pressed) {
    $("mute").setAttribute("aria-pressed", pressed);
  },
  fullScreen(pressed) {
    $("fullscreen").setAttribute("aria-pressed", pressed);
  },
  audio: showTracks($("audio")),
  subtitle: showTracks($("subtitle")),
  playlist(list, old) {
    patchList($("playlist"), old, list, makeQueueRow, fillQueueRow);
  },
  queueNote(text) {
    $("queuenote").textContent = text;
  },
  queuePrev(prev) {
    $("queueearlier").hidden = prev === null;
  },
  queueNext(next) {
    $("queuemore").hidden = next === null;
    // Observed anew, the queue's end tells at once whether it is still in view.
    queueEnd.unobserve($("queuesentinel"));
    if (next !== null) queueEnd.observe($("queuesentinel"));
  },
  clearAsk(on) {
    $("clearconfirm").hidden = !on;
    $("clear").setAttribute("aria-expanded", String(on));
  },
  repeat(repeat) {
    const b = $("repeat");
    b.hidden = !repeat;
    if (!repeat) return;
    b.textContent = repeat.text;
    b.setAttribute("aria-label", repeat.label);
    b.setAttribute("aria-pressed", repeat.pressed);
    b.dataset.next = repeat.next;
  },
  scan(text) {
    $("scan").textContent = text;
    $("scan").hidden = !text;
  },
  speed(text) {
    $("speed").textContent = text;
  },
  audioDelay(text) {
    $("audiodelay").textContent = text;
  },
  subDelay(text) {
    $("subdelay").textContent = text;
  },
  chapters(chapters, old) {
    patchList($("chapters"), old && old.items, chapters.items, () => {
      const li = el("li");
      const b = el("button");
      b.append(el("span", undefined, "name"), el("span", undefined, "meta"));
      b.addEventListener("click", () => api(`chapter/${b.dataset.n}`, `Cannot jump to ${b.firstElementChild.textContent}`));
      li.append(b);
      return li;
    }, (li, c) => {
      const b = li.firstElementChild;
      b.firstElementChild.textContent = c.text;
      b.lastElementChild.textContent = c.time;
      b.dataset.n = c.n;
      b.className = c.current ? "current" : "";
      if (c.current) b.setAttribute("aria-current", "true");
      else b.removeAttribute("aria-current");
    });
    $("chapterpart").hidden = chapters.items.length === 0;
    $("chapternow").textContent = chapters.now;
    $("chapternow").hidden = !chapters.now;
    $("marks").replaceChildren(...chapters.marks.map((at) => {
      const mark = el("span");
      mark.style.left = `${at}%`;
      return mark;
    }));
  },
  sleep(sleep) {
    $("sleeptext").textContent = sleep.text;
    $("sleepnow").textContent = sleep.short;
    $("sleepnow").hidden = !sleep.mode;
    for (const b of document.querySelectorAll("#sleepbuttons button[aria-pressed]"))
      b.setAttribute("aria-pressed", String(b.dataset.sleep === sleep.mode));
    $("sleepoff").disabled = !sleep.mode || !state.connected;
  },
  subFiles(sub, old) {
    $("subnote").textContent = sub.note;
    $("subnote").hidden = !sub.note;
    patchList($("subfilelist"), old && old.files, sub.files, () => {
      const li = el("li");
      const b = el("button");
      b.addEventListener("click", async () => {
        if (await api(b.dataset.request, `Cannot add ${b.textContent}`)) update({ subFiles: { note: `Added ${b.textContent}`, files: [] } });
      });
      li.append(b);
      return li;
    }, (li, f) => {
      const b = li.firstElementChild;
      b.textContent = f.text;
      b.dataset.request = f.request;
    });
  },
  openNote(note) {
    $("openmsg").textContent = note.text;
    $("openmsg").hidden = !note.text;
    $("openmsg").className = note.ok ? "ok" : "";
  },
  crumbs(crumbs) {
    const nodes = [];
    for (const c of crumbs) {
      if (nodes.length) nodes.push(el("span", "›"));
      const a = el("a", c.text);
      a.href = c.href;
      nodes.push(a);
    }
    $("crumbs").replaceChildren(...nodes);
  },
  folderName(text) {
    $("foldername").textContent = text;
    $("foldername").hidden = !text;
  },
  watchedCount(text) {
    $("watchedcount").textContent = text;
    $("watchedcount").hidden = !text;
  },
  playFolder(play) {
    $("playfolder").hidden = !play;
  },
  readme(text) {
    $("readme").textContent = text || "";
    $("readme").hidden = !text;
  },
  tools(on) {
    $("tools").hidden = !on;
  },
  dirs(dirs, old) {
    patchList($("dirs"), old, dirs, makeLink, fillLink);
  },
  files(next, old) {
    showWindow($("files"), next, old);
  },
  recent(list, old) {
    patchList($("recent"), old, list, () => {
      const li = el("li");
      const b = el("button", undefined, "card");
      b.append(makeTile(96), el("span", undefined, "name"), el("span", undefined, "note"), makeBar());
      b.addEventListener("click", () => playItem(items.get(li)));
      li.append(b);
      return li;
    }, (li, item) => {
      items.set(li, item);
      const [tile, name, note, bar] = li.firstElementChild.children;
      fillTile(tile, item.thumb);
      name.textContent = item.title;
      note.textContent = item.note;
      fillBar(bar, item.fraction);
    });
    $("continue").hidden = list.length === 0;
  },
  searchNote(text) {
    $("searchnote").textContent = text;
  },
  results(results, old) {
    patchList($("results"), old, results, () => {
      const li = el("li");
      const a = el("a", undefined, "item result");
      const b = el("button", undefined, "result");
      for (const e of [a, b]) e.append(el("span", undefined, "name"), el("span", undefined, "meta"));
      b.addEventListener("click", () => playItem(items.get(li)));
      a.addEventListener("click", () => update({ tab: "browse" }));
      li.append(a, b);
      return li;
    }, (li, r) => {
      items.set(li, r);
      const [a, b] = li.children;
      a.hidden = !r.folder;
      b.hidden = r.folder;
      const e = r.folder ? a : b;
      if (r.folder) a.href = r.href;
      e.firstElementChild.textContent = r.text;
      e.lastElementChild.textContent = r.where;
    });
  },
};

/// A POST below /api/; true when it went well. An answer that is a status is taken as the
/// newest one.
async function api(path, what) {
  let answer;
  try {
    answer = await fetch("/api/" + path, { method: "POST" });
  } catch (e) {
    say(`${what}: no connection to the player`, true);
    return false;
  }
  const body = await answer.json().catch(() => ({}));
  if (!answer.ok) {
    say(`${what}: ${body.error || answer.statusText}`);
    return false;
  }
  // An edit of the queue may have changed items past the status's window: the held ones are
  // asked for again.
  if (path.startsWith("queue/")) queueSeen = "";
  if (body && typeof body.version === "number") update({ ...messageChanges(state, ""), status: body });
  else say("");
  return true;
}

/// Plays a file of a row, a card or a result; one with a resume point asks where from first.
function playItem(item) {
  if (!item.resume) return playFrom(item, "");
  $("resumetitle").textContent = item.title || item.text;
  $("resumefrom").textContent = `Resume from ${item.resume}`;
  pending = item;
  $("resume").showModal();
}

async function playFrom(item, from) {
  for (const request of playRequests(state.status, item, from)) if (!(await api(request, item.what))) return;
  update({ tab: "now", hint: "" });
}

// The item the open dialog is about.
let pending = null;

function openMenu(item) {
  pending = item;
  $("menutitle").textContent = item.title;
  $("markwatched").textContent = item.watched ? "Mark as not watched" : "Mark as watched";
  // A folder is queued, not marked.
  $("markwatched").hidden = Boolean(item.folder);
  $("menu").showModal();
}

async function mark(item) {
  const watched = !item.watched;
  const what = item.what.replace(/^Cannot play /, "Cannot mark ");
  if (!(await api(markRequest(item.index, item.path, watched), what))) return;
  // The answer is the player's status; the folder's files are marked here as the player did.
  if (state.folder && state.folder.key) update({ folder: withMark(state.folder, item.path, watched) });
}

// The long poll: one request open at a time, which returns when the status changes (or after a
// while unchanged). While the page is hidden none is open; when it shows again, the status is
// asked for at once.
let pollRequest = null;

function whenVisible() {
  return new Promise((resolve) => {
    const seen = () => {
      if (document.hidden) return;
      document.removeEventListener("visibilitychange", seen);
      resolve();
    };
    document.addEventListener("visibilitychange", seen);
    seen();
  });
}

async function poll() {
  let fresh = true;
  for (;;) {
    if (document.hidden) {
      await whenVisible();
      fresh = true;
    }
    const request = new AbortController();
    pollRequest = request;
    try {
      const since = fresh || !state.status ? "" : `?since=${state.status.version}`;
      const answer = await fetch(`/api/status${since}`, { cache: "no-store", signal: request.signal });
      if (!answer.ok) throw new Error(answer.statusText);
      const s = await answer.json();
      fresh = false;
      const wasDown = !state.connected;
      const back = connectionChanges(state, true);
      update(typeof s.version === "number" ? { ...back, status: s, hint: s.state === "nothing loaded" ? state.hint : "" } : back);
      if (!state.dirs) loadDirs();
      // A folder asked for while the player was out of reach is asked for again.
      if (wasDown && (!state.folder || state.folder.key !== folderKey(location.hash))) browse();
    } catch (e) {
      fresh = true;
      if (request.signal.aborted) continue;
      update(connectionChanges(state, false));
      await new Promise((r) => setTimeout(r, 1000));
    } finally {
      pollRequest = null;
    }
  }
}

document.addEventListener("visibilitychange", () => {
  if (document.hidden && pollRequest) pollRequest.abort();
});

// The other players, asked for when the status says they changed; a request that a later one
// overtakes is aborted. One that fails is asked again with the next status.
let playersRequest = null;
let playersAsked = null;

async function fetchPlayers() {
  const version = state.status.playersVersion;
  if (playersAsked === version) return;
  if (playersRequest) playersRequest.abort();
  const request = new AbortController();
  playersRequest = request;
  playersAsked = version;
  try {
    const answer = await fetch("/api/players", { cache: "no-store", signal: request.signal });
    const players = await answer.json();
    if (!answer.ok) throw new Error(players.error || answer.statusText);
    if (playersRequest === request) update({ players });
  } catch (e) {
    if (playersRequest === request) playersAsked = null;
  } finally {
    if (playersRequest === request) playersRequest = null;
  }
}

/// GET of JSON; throws with the answer's error.
async function getJson(url, signal) {
  const answer = await fetch(url, { cache: "no-store", signal });
  const body = await answer.json().catch(() => ({}));
  if (!answer.ok) {
    const e = new Error(body.error || answer.statusText);
    e.status = answer.status;
    throw e;
  }
  return body;
}

// The served folders' names, for naming files in the page's words.
async function loadDirs() {
  try {
    const listing = await getJson("/api/dirs");
    update({ dirs: listing.dirs });
  } catch (e) {
    // Asked again with the next status.
  }
}

async function loadRecent() {
  try {
    update({ recent: await getJson("/api/recent") });
  } catch (e) {
    update({ recent: null });
  }
}

// The folder of the location's hash. A request that a later one overtakes is aborted, so a
// quick Back never shows an older folder. Opened from the history, the folder is scrolled to
// where its entry was left (a new entry: to its top).
let folderRequest = null;

async function fetchFolder(key, ask, restore) {
  if (folderRequest) folderRequest.abort();
  const request = new AbortController();
  folderRequest = request;
  let listing;
  try {
    listing = await getJson(folderUrl(key, key ? ask : {}), request.signal);
  } catch (e) {
    if (!request.signal.aborted) say(`Cannot open the folder: ${e.message}`);
    return;
  } finally {
    if (folderRequest === request) folderRequest = null;
  }
  if (request.signal.aborted) return;
  // A page asked for (or failed) for the folder held before is no longer of use.
  if (pageRequest) pageRequest.controller.abort();
  pageRequest = null;
  const changes = { folder: heldFolder(key, listing, ask) };
  if (!key) changes.dirs = listing.dirs;
  update(changes);
  if (restore && state.tab === "browse") {
    window.scrollTo(0, scrolls.get(restore) || 0);
    followWindow();
  }
}

function browse(event) {
  const key = folderKey(location.hash);
  entry = currentEntry();
  // The sort stays from folder to folder; the filter is the folder's own.
  const sort = state.folder ? state.folder.sort : "name";
  $("filter").value = "";
  $("sort").value = sort;
  // A folder link or Back shows the folder; the page opened at its own address shows what plays.
  if (event && state.tab !== "browse") update({ tab: "browse" });
  if (!key) loadRecent();
  return fetchFolder(key, { offset: 0, limit: PageSize, sort, filter: "" }, entry);
}

/// The folder sorted or filtered anew, by the player.
function reorder(changes) {
  if (!state.folder || !state.folder.key) return;
  fetchFolder(state.folder.key, pageAsk({ ...state.folder, ...changes }, 0), null);
}

// Typing waits for a pause before it asks.
function debounced(action, ms = 250) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => action(...args), ms);
  };
}

// The search: one request at a time, a newer one aborts the older; asked again while the player
// is still indexing.
let searchRequest = null;
let searchAgain = null;

async function runSearch(text) {
  clearTimeout(searchAgain);
  if (searchRequest) searchRequest.abort();
  searchRequest = null;
  // Nothing typed asks for nothing: the player answers an empty search as a bad request.
  if (!text) {
    if (state.search) update({ search: { ...state.search, query: "", results: [] } });
    return;
  }
  const request = new AbortController();
  searchRequest = request;
  try {
    const answer = await getJson(searchUrl(text), request.signal);
    if (searchRequest !== request) return;
    update({ search: answer });
    if (answer.index && answer.index.done === false)
      searchAgain = setTimeout(() => runSearch($("query").value.trim()), 2000);
  } catch (e) {
    if (request.signal.aborted) return;
    if (e.status === 404) update({ search: { unavailable: true } });
    else say(`Cannot search: ${e.message}`);
  } finally {
    if (searchRequest === request) searchRequest = null;
  }
}

function searchOpened() {
  if (!state.search && $("query").value.trim()) runSearch($("query").value.trim());
}

// The queue past the status's window: pages of /api/queue, asked one at a time as the list's end
// comes into view (or Show more / Show earlier is pressed). When a status tells that the queue
// changed, the run held is asked for again.
let queueRequest = null;
let queueSeen = "";

async function fetchQueue(offset, limit, replace) {
  if (queueRequest) return;
  queueRequest = offset;
  try {
    const answer = await getJson(queueUrl(offset, limit));
    const page = { offset: typeof answer.offset === "number" ? answer.offset : offset, items: answer.items || [] };
    update({ queueMore: replace ? page : heldQueue(state.queueMore, page) });
  } catch (e) {
    say(`Cannot show more of the queue: ${e.message}`);
  } finally {
    queueRequest = null;
  }
}

function moreOfQueue() {
  const next = shown.queueNext;
  if (next !== null && next !== undefined) fetchQueue(next, 200, false);
}

function earlierOfQueue() {
  const prev = shown.queuePrev;
  if (prev !== null && prev !== undefined) fetchQueue(Math.max(0, prev - 200), Math.min(prev, 200), false);
}

function queueMaybeChanged() {
  const seen = queueSignature(state.status && state.status.playlist);
  if (seen === queueSeen) return;
  queueSeen = seen;
  const held = state.queueMore;
  if (held && held.items.length) fetchQueue(held.offset, Math.min(500, held.items.length), true);
}

const queueEnd = new IntersectionObserver((entries) => {
  if (entries.some((e) => e.isIntersecting) && state.tab === "queue") moreOfQueue();
}, { rootMargin: "400px" });

async function queueAdd(item, at) {
  const what = item.what.replace(/^Cannot play /, at === "next" ? "Cannot play next " : "Cannot add to the queue ");
  await api(queueAddRequest(item.index, item.path, at), what);
}

/// The subtitle files beside the playing file, to add one.
async function loadSubtitleFiles() {
  const file = state.status && state.status.file;
  if (!file) {
    update({ subFiles: { note: "Nothing from a served folder is playing", files: [] } });
    return;
  }
  update({ subFiles: { note: "Looking…", files: [] } });
  try {
    const files = subtitleFiles(await getJson(subtitleListUrl(file)));
    update({ subFiles: { note: files.length ? "" : "No subtitle files in this folder", files } });
  } catch (e) {
    update({ subFiles: { note: `Cannot list the folder: ${e.message}`, files: [] } });
  }
}

/// Hands a link to the player; its refusal is shown beside the field.
async function openLink(url, mode) {
  let answer;
  try {
    answer = await fetch("/api/open", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ url, mode }) });
  } catch (e) {
    update({ openNote: { text: "No connection to the player", ok: false } });
    return;
  }
  const body = await answer.json().catch(() => ({}));
  if (answer.status === 404 && !body.version) {
    update({ openNote: { text: "This player cannot play links", ok: false } });
    return;
  }
  if (!answer.ok) {
    update({ openNote: { text: body.error || answer.statusText, ok: false } });
    return;
  }
  $("openurl").value = "";
  const changes = { openNote: { text: mode === "replace" ? "Playing the link" : "Added the link to the queue", ok: true } };
  if (body && typeof body.version === "number") changes.status = body;
  update(changes);
}

/// Keys of a desktop browser (see keyAction); none while the viewer types in a field or a
/// dialog is open.
function keyPressed(e) {
  const t = e.target;
  const typing = t instanceof Element && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));
  if (document.querySelector("dialog[open]")) return;
  // Space on a button or a link is that control's own.
  if (e.key === " " && t instanceof Element && t.closest("button, a, summary")) return;
  const action = keyAction({ key: e.key, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, typing });
  if (!action) return;
  e.preventDefault();
  if (action.cmd) api(`cmd/${action.cmd}`, `Cannot ${action.cmd}`);
  else if (action.seekBy) {
    const s = state.status;
    if (s && s.state !== "nothing loaded") api(`seek/${Math.max(0, Math.floor(s.position) + action.seekBy)}`, "Cannot seek");
  } else if (action.action === "playpause") playPressed();
  else if (action.action === "fullscreen") api("fullscreen/toggle", "Cannot switch full screen");
  else if (action.action === "help") $("keys").showModal();
}

function playPressed() {
  if (!state.status || state.status.state === "nothing loaded") {
    update({ tab: "browse", hint: "Choose a file to play" });
    return;
  }
  api(`cmd/${state.status.state === "playing" ? "pause" : "play"}`, "Cannot play");
}

function wire() {
  for (const b of document.querySelectorAll("button[data-cmd]"))
    b.addEventListener("click", () => b.getAttribute("aria-disabled") !== "true" && api(`cmd/${b.dataset.cmd}`, `Cannot ${(b.getAttribute("aria-label") || b.textContent).toLowerCase()}`));
  for (const b of document.querySelectorAll("button[data-tab]"))
    b.addEventListener("click", () => update({ tab: b.dataset.tab }));
  $("playpause").addEventListener("click", playPressed);
  $("miniplay").addEventListener("click", playPressed);
  $("minititle").addEventListener("click", () => update({ tab: "now" }));
  $("mute").addEventListener("click", () => api("cmd/mute", "Cannot mute"));
  $("fullscreen").addEventListener("click", () => api("fullscreen/toggle", "Cannot switch full screen"));
  $("playfolder").addEventListener("click", async () => {
    if (shown.playFolder && (await api(shown.playFolder.request, shown.playFolder.what))) update({ tab: "queue", hint: "" });
  });
  $("queuemore").addEventListener("click", moreOfQueue);
  $("queueearlier").addEventListener("click", earlierOfQueue);
  $("repeat").addEventListener("click", () => api(`queue/repeat/${$("repeat").dataset.next}`, "Cannot change the repeat"));
  $("shuffle").addEventListener("click", () => api("queue/shuffle", "Cannot shuffle the queue"));
  $("clear").addEventListener("click", () => {
    update({ clearAsk: !state.clearAsk });
    if (state.clearAsk) $("clearno").focus();
  });
  $("clearno").addEventListener("click", () => {
    update({ clearAsk: false });
    $("clear").focus();
  });
  $("clearyes").addEventListener("click", async () => {
    update({ clearAsk: false });
    $("clear").focus();
    await api("queue/clear", "Cannot clear the queue");
  });
  $("more").addEventListener("click", () => $("sheet").showModal());
  for (const id of ["sheetclose", "sheetdone"]) $(id).addEventListener("click", () => $("sheet").close());
  $("keysclose").addEventListener("click", () => $("keys").close());
  for (const [id, request, what] of [
    ["speeddown", "speed/down", "Cannot slow down"], ["speedup", "speed/up", "Cannot speed up"],
    ["speedreset", "speed/reset", "Cannot reset the speed"],
    ["audiodelayreset", "audio-delay/reset", "Cannot reset the audio delay"],
    ["subdelayreset", "sub-delay/reset", "Cannot reset the subtitle delay"],
  ]) $(id).addEventListener("click", () => api(request, what));
  for (const [id, field, route, by] of [
    ["audiodelaydown", "audioDelay", "audio-delay", -0.1], ["audiodelayup", "audioDelay", "audio-delay", 0.1],
    ["subdelaydown", "subDelay", "sub-delay", -0.1], ["subdelayup", "subDelay", "sub-delay", 0.1],
  ]) {
    $(id).addEventListener("click", () => {
      const now = state.status ? Number(state.status[field]) || 0 : 0;
      const next = Math.round(Math.max(-10, Math.min(10, now + by)) * 10) / 10;
      api(`${route}/${next}`, `Cannot change the ${route === "sub-delay" ? "subtitle" : "audio"} delay`);
    });
  }
  for (const b of document.querySelectorAll("#sleepbuttons button"))
    b.addEventListener("click", () => api(`sleep/${b.dataset.sleep}`, "Cannot set the sleep timer"));
  $("subfiles").addEventListener("click", loadSubtitleFiles);
  $("openform").addEventListener("submit", (e) => {
    e.preventDefault();
    const url = $("openurl").value.trim();
    if (url) openLink(url, $("openmode").value);
  });
  document.addEventListener("keydown", keyPressed);
  // The sleep timer's time left counts down between statuses.
  setInterval(() => {
    const sleep = state.status && state.status.sleep;
    if (sleep && typeof sleep.left === "number" && !document.hidden) update({ clock: Date.now() });
  }, 1000);
  $("artimg").addEventListener("load", () => $("art").classList.remove("nothumb"));
  $("artimg").addEventListener("error", () => $("art").classList.add("nothumb"));
  $("resumefrom").addEventListener("click", () => {
    $("resume").close();
    playFrom(pending, "resume");
  });
  $("startover").addEventListener("click", () => {
    $("resume").close();
    playFrom(pending, "start");
  });
  $("resumecancel").addEventListener("click", () => $("resume").close());
  $("markwatched").addEventListener("click", () => {
    $("menu").close();
    mark(pending);
  });
  $("menucancel").addEventListener("click", () => $("menu").close());
  // A long press on a sub-folder offers its videos to the queue.
  $("dirs").addEventListener("contextmenu", (e) => {
    const a = e.target.closest("a");
    if (!a || !state.folder || !state.folder.key) return;
    e.preventDefault();
    openMenu(folderMenuItem(folderKey(a.hash), a.textContent, state.dirs));
  });
  for (const [id, at] of [["playnext", "next"], ["addqueue", "end"]]) {
    $(id).addEventListener("click", () => {
      $("menu").close();
      queueAdd(pending, at);
    });
  }
  $("filter").addEventListener("input", debounced(() => reorder({ filter: $("filter").value.trim() })));
  $("sort").addEventListener("change", () => reorder({ sort: $("sort").value }));
  $("query").addEventListener("input", debounced(() => runSearch($("query").value.trim())));
  // A scroll moves the folder's window (once a frame) and is remembered for the history entry.
  let scrollQueued = false;
  window.addEventListener("scroll", () => {
    // Not while the entry's folder is on its way: what scrolls then is the folder shown before
    // (a shorter one clamps the scroll), and the entry's place would be lost.
    if (state.tab === "browse" && entry && !folderRequest) scrolls.set(entry, window.scrollY);
    if (scrollQueued) return;
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      followWindow();
    });
  }, { passive: true });
  window.addEventListener("resize", followWindow);
  const seek = $("seek");
  seek.addEventListener("input", () => {
    state.seeking = true;
    $("time").textContent = `${timeText(seek.value)} / ${timeText(state.status ? state.status.duration : 0)}`;
  });
  seek.addEventListener("change", async () => {
    await api(`seek/${seek.value}`, "Cannot seek");
    // The thumb and the time were the finger's: the next render sets them whatever they show.
    delete shown.position;
    update({ seeking: false });
  });
  const volume = $("volume");
  volume.addEventListener("input", () => {
    state.sliding = true;
    $("volumetext").textContent = volume.value;
  });
  volume.addEventListener("change", async () => {
    await api(`volume/${volume.value}`, "Cannot set the volume");
    delete shown.volume;
    update({ sliding: false });
  });
  for (const id of ["audio", "subtitle"]) {
    const select = $(id);
    const what = id === "audio" ? "Cannot choose the audio track" : "Cannot choose the subtitles";
    select.addEventListener("change", () => api(`${id}/${select.value}`, what));
    // What came while it had the focus.
    select.addEventListener("blur", render);
  }
  window.addEventListener("hashchange", browse);
}

wire();
render();
browse();
poll();
