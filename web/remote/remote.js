// The phone remote: renders the player's status from the long poll, sends commands by POST and
// browses the served folders. Text from the host is only ever set as text.
//
// Everything the page shows comes from one state object through one render, which compares the
// page's view of the state (remote-core.js) with the view it showed last and updates only the
// parts, and in lists only the items, that changed. A select that has the focus (its picker may
// be open) is left alone until it loses it.
import {
  changedParts, folderKey, folderUrl, listPatch, pageView, playersStale, timeText,
} from "./remote-core.js";

const $ = (id) => document.getElementById(id);

const state = {
  status: null, // the player's last status, as /api/status gives it
  seeking: false, // the seek bar's thumb is being dragged
  sliding: false, // the volume slider's thumb is being dragged
  message: "", // the last request's error, "" once one went well
  connected: true, // false while the status cannot be fetched
  folder: null, // the folder shown: {key, listing}
  players: null, // the other players on the network, as /api/players gives them
};

// The view that the page shows, part by part, as it was last rendered.
let shown = {};

function update(changes) {
  Object.assign(state, changes);
  render();
  if (playersStale(state)) fetchPlayers();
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
    select.disabled = choice.disabled;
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

// One function per part of the view; each gets the part's new value and the one shown before.
const show = {
  message(text) {
    $("msg").textContent = text;
    $("msg").hidden = !text;
  },
  connected(on) {
    $("conn").hidden = on;
  },
  title(text) {
    $("title").textContent = text;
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
  play(play) {
    $("playpause").textContent = play.text;
    $("playpause").setAttribute("aria-label", play.label);
  },
  seekMax(max) {
    $("seek").max = max;
  },
  position(position) {
    $("seek").value = position.value;
    $("time").textContent = position.time;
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
  playlist(items, old) {
    patchList($("playlist"), old, items, () => {
      const li = el("li");
      const b = el("button");
      b.addEventListener("click", () => {
        const i = [...$("playlist").children].indexOf(li);
        api(`playlist/${i}`, `Cannot jump to ${b.textContent}`);
      });
      li.append(b);
      return li;
    }, (li, item) => {
      const b = li.firstElementChild;
      if (b.textContent !== item.text) b.textContent = item.text;
      b.className = item.current ? "current" : "";
      if (item.current) b.setAttribute("aria-current", "true");
      else b.removeAttribute("aria-current");
    });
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
  playFolder(play) {
    $("playfolder").hidden = !play;
  },
  readme(text) {
    $("readme").textContent = text || "";
    $("readme").hidden = !text;
  },
  dirs(dirs, old) {
    patchList($("dirs"), old, dirs, makeLink, fillLink);
  },
  files(files, old) {
    patchList($("files"), old, files, () => {
      const li = el("li");
      const b = el("button");
      // The tile keeps its place while the thumbnail loads, and stays, plain, when there is none.
      const img = el("img");
      img.loading = "lazy";
      img.decoding = "async";
      img.width = 64;
      img.height = 64;
      img.alt = "";
      img.addEventListener("error", () => img.parentElement.classList.add("nothumb"));
      const tile = el("span", undefined, "tile");
      tile.append(img);
      b.append(tile, el("span", undefined, "name"), el("span", undefined, "size"));
      b.addEventListener("click", () => api(b.dataset.request, b.dataset.what));
      li.append(b);
      return li;
    }, (li, f) => {
      const b = li.firstElementChild;
      const [tile, name, size] = b.children;
      const img = tile.firstElementChild;
      if (img.getAttribute("src") !== f.thumb) {
        tile.classList.remove("nothumb");
        img.src = f.thumb;
      }
      name.textContent = f.title;
      size.textContent = f.size;
      b.dataset.request = f.request;
      b.dataset.what = f.what;
    });
  },
};

async function api(path, what) {
  let answer;
  try {
    answer = await fetch("/api/" + path, { method: "POST" });
  } catch (e) {
    update({ message: `${what}: no connection to the player` });
    return;
  }
  const body = await answer.json().catch(() => ({}));
  if (!answer.ok) {
    update({ message: `${what}: ${body.error || answer.statusText}` });
    return;
  }
  if (body && typeof body.version === "number") update({ message: "", status: body });
  else update({ message: "" });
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
      update(typeof s.version === "number" ? { status: s, connected: true } : { connected: true });
    } catch (e) {
      fresh = true;
      if (request.signal.aborted) continue;
      update({ connected: false });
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

// The folder of the location's hash. A request that a later one overtakes is aborted, so a quick
// Back never shows an older folder.
let folderRequest = null;

async function browse() {
  const key = folderKey(location.hash);
  if (folderRequest) folderRequest.abort();
  const request = new AbortController();
  folderRequest = request;
  let listing;
  try {
    const answer = await fetch(folderUrl(key), { cache: "no-store", signal: request.signal });
    listing = await answer.json();
    if (!answer.ok) throw new Error(listing.error || answer.statusText);
  } catch (e) {
    if (!request.signal.aborted) update({ message: `Cannot open the folder: ${e.message}` });
    return;
  } finally {
    if (folderRequest === request) folderRequest = null;
  }
  if (request.signal.aborted) return;
  update({ folder: { key, listing } });
}

function wire() {
  for (const b of document.querySelectorAll("button[data-cmd]"))
    b.addEventListener("click", () => api(`cmd/${b.dataset.cmd}`, b.getAttribute("aria-label") || b.textContent));
  $("playpause").addEventListener("click", () =>
    api(`cmd/${state.status && state.status.state === "playing" ? "pause" : "play"}`, "Cannot play"));
  $("mute").addEventListener("click", () => api("cmd/mute", "Cannot mute"));
  $("fullscreen").addEventListener("click", () => api("fullscreen/toggle", "Cannot switch full screen"));
  $("playfolder").addEventListener("click", () => {
    if (shown.playFolder) api(shown.playFolder.request, shown.playFolder.what);
  });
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
browse();
poll();
