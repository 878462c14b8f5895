// The phone remote: renders the player's status from the long poll, sends commands by POST and
// browses the served folders. Text from the host is only ever set as text.
"use strict";

const $ = (id) => document.getElementById(id);
let status = null;
let version = 0;
let seeking = false;
let sliding = false;

function timeText(s) {
  s = Math.max(0, Math.floor(s || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

function pathUrl(path) {
  return path.split("/").map(encodeURIComponent).join("/");
}

function showError(text) {
  const msg = $("msg");
  msg.textContent = text;
  msg.hidden = !text;
}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

async function api(path, what) {
  let answer;
  try {
    answer = await fetch("/api/" + path, { method: "POST" });
  } catch (e) {
    showError(`${what}: no connection to the player`);
    return;
  }
  const body = await answer.json().catch(() => ({}));
  if (!answer.ok) {
    showError(`${what}: ${body.error || answer.statusText}`);
    return;
  }
  showError("");
  render(body);
}

function fillTracks(select, tracks, noneText) {
  const value = (tracks.find((t) => t.selected) || { id: "none" }).id;
  select.replaceChildren();
  if (noneText) select.append(new Option(noneText, "none"));
  for (const t of tracks) {
    const name = [t.title, t.language].filter(Boolean).join(" · ") || `Track ${t.id}`;
    select.append(new Option(name, String(t.id)));
  }
  select.value = String(value);
  select.disabled = tracks.length === 0;
}

function render(s) {
  if (!s || typeof s.version !== "number") return;
  status = s;
  version = s.version;
  $("title").textContent = s.title || (s.state === "nothing loaded" ? "Nothing loaded" : "Untitled");
  $("state").textContent = s.state;
  const playing = s.state === "playing";
  $("playpause").textContent = playing ? "❚❚" : "▶";
  $("playpause").setAttribute("aria-label", playing ? "Pause" : "Play");
  const seek = $("seek");
  seek.max = String(Math.max(0, Math.floor(s.duration)));
  if (!seeking) {
    seek.value = String(Math.floor(s.position));
    $("time").textContent = `${timeText(s.position)} / ${timeText(s.duration)}`;
  }
  if (!sliding) {
    $("volume").value = String(s.volume);
    $("volumetext").textContent = String(s.volume);
  }
  $("mute").setAttribute("aria-pressed", String(s.muted));
  $("fullscreen").setAttribute("aria-pressed", String(s.fullScreen));
  fillTracks($("audio"), s.audio, "None");
  fillTracks($("subtitle"), s.subtitles, "None");
  const list = $("playlist");
  list.replaceChildren();
  s.playlist.items.forEach((title, i) => {
    const b = el("button", title || `Item ${i + 1}`);
    if (i === s.playlist.current) {
      b.className = "current";
      b.setAttribute("aria-current", "true");
    }
    b.addEventListener("click", () => api(`playlist/${i}`, `Cannot jump to ${title}`));
    const li = el("li");
    li.append(b);
    list.append(li);
  });
}

// One request open at a time: it returns when the status changes (or after a while unchanged).
async function poll() {
  for (;;) {
    try {
      const answer = await fetch(`/api/status?since=${version}`, { cache: "no-store" });
      if (!answer.ok) throw new Error(answer.statusText);
      render(await answer.json());
      $("conn").hidden = true;
    } catch (e) {
      $("conn").hidden = false;
      version = 0;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

function crumb(text, hash) {
  const a = el("a", text);
  a.href = "#" + pathUrl(hash);
  return a;
}

async function browse() {
  let hash = location.hash.slice(1);
  try {
    hash = decodeURIComponent(hash);
  } catch (e) {
    // a hand-typed address with a stray "%": taken as it is
  }
  const crumbs = $("crumbs"), dirs = $("dirs"), files = $("files"), readme = $("readme");
  let listing;
  try {
    const answer = await fetch(hash ? `/api/dir/${pathUrl(hash)}` : "/api/dirs", { cache: "no-store" });
    listing = await answer.json();
    if (!answer.ok) throw new Error(listing.error || answer.statusText);
  } catch (e) {
    showError(`Cannot open the folder: ${e.message}`);
    return;
  }
  crumbs.replaceChildren(crumb("Folders", ""));
  dirs.replaceChildren();
  files.replaceChildren();
  readme.hidden = true;
  $("playfolder").hidden = !hash;
  if (!hash) {
    for (const d of listing.dirs) {
      const a = crumb(d.name, `${d.index}/`);
      a.className = "item";
      const li = el("li");
      li.append(a);
      dirs.append(li);
    }
    return;
  }
  const index = listing.index;
  crumbs.append(el("span", "›"), crumb(listing.name, `${index}/`));
  let sofar = "";
  for (const part of listing.path.split("/").filter(Boolean)) {
    sofar += part + "/";
    crumbs.append(el("span", "›"), crumb(part, `${index}/${sofar}`));
  }
  if (listing.readme) {
    readme.textContent = listing.readme;
    readme.hidden = false;
  }
  $("playfolder").onclick = () =>
    api(`enqueue/${index}/${pathUrl(listing.path)}`, `Cannot play the folder ${listing.path || listing.name}`);
  for (const d of listing.dirs) {
    const a = crumb(d.name, `${index}/${d.path}`);
    a.className = "item";
    const li = el("li");
    li.append(a);
    dirs.append(li);
  }
  for (const f of listing.files) {
    const b = el("button");
    b.append(el("span", f.title), el("span", f.sizeText, "size"));
    b.addEventListener("click", () => api(`play/${index}/${pathUrl(f.path)}`, `Cannot play ${f.title}`));
    const li = el("li");
    li.append(b);
    files.append(li);
  }
}

function wire() {
  for (const b of document.querySelectorAll("button[data-cmd]"))
    b.addEventListener("click", () => api(`cmd/${b.dataset.cmd}`, b.getAttribute("aria-label") || b.textContent));
  $("playpause").addEventListener("click", () =>
    api(`cmd/${status && status.state === "playing" ? "pause" : "play"}`, "Cannot play"));
  $("mute").addEventListener("click", () => api("cmd/mute", "Cannot mute"));
  $("fullscreen").addEventListener("click", () => api("fullscreen/toggle", "Cannot switch full screen"));
  const seek = $("seek");
  seek.addEventListener("input", () => {
    seeking = true;
    $("time").textContent = `${timeText(seek.value)} / ${timeText(status ? status.duration : 0)}`;
  });
  seek.addEventListener("change", async () => {
    await api(`seek/${seek.value}`, "Cannot seek");
    seeking = false;
  });
  const volume = $("volume");
  volume.addEventListener("input", () => {
    sliding = true;
    $("volumetext").textContent = volume.value;
  });
  volume.addEventListener("change", async () => {
    await api(`volume/${volume.value}`, "Cannot set the volume");
    sliding = false;
  });
  $("audio").addEventListener("change", (e) => api(`audio/${e.target.value}`, "Cannot choose the audio track"));
  $("subtitle").addEventListener("change", (e) => api(`subtitle/${e.target.value}`, "Cannot choose the subtitles"));
  window.addEventListener("hashchange", browse);
}

wire();
browse();
poll();
