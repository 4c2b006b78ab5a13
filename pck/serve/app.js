// pck serve's page: a folder of an archive at a time (rows drawn only where they are in view,
// fetched a page at a time), search as pck list PATTERN matches, a size map, and previews.
// Everything comes from this server; names and contents go into the page as text only.
"use strict";

const ROW = 24;      // px per row, as --row in style.css
const PAGE = 200;    // rows asked for at once
const TEXTMOST = 256 * 1024; // bytes of a text shown
const HEXPAGE = 4096;        // bytes per page of the hex view

const state = {
  roots: [], types: {}, root: 0, node: 0,
  source: null,   // what the list shows: {kind: "dir"|"search", total, pages: Map}
  offset: 0,      // added to each row's place in a list taller than the browser lays out
  selected: null, // the selected row's node
  map: false,
};

const $ = (id) => document.getElementById(id);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function query(params) {
  return new URLSearchParams({ root: state.root, ...params }).toString();
}

async function api(path, params) {
  const answer = await fetch(`${path}?${query(params)}`);
  if (!answer.ok) throw new Error((await answer.text()).trim());
  return answer.json();
}

function bytes(n) {
  if (n < 1024) return `${n} B`;
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let value = n, unit = -1;
  do { value /= 1024; ++unit; } while (value >= 1024 && unit < units.length - 1);
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function ratio(row) {
  return row.size > 0 ? `${Math.round((100 * row.stored) / row.size)}%` : "";
}

function files(n) { return `${n.toLocaleString()} file${n === 1 ? "" : "s"}`; }

function status(text) { $("status").textContent = text; }

// ---- the list: a folder's children or a search's matches -------------------------------

function openfolder(node) {
  state.node = node;
  state.source = { kind: "dir", node, total: 0, pages: new Map() };
  $("search").value = "";
  $("count").textContent = "";
  $("zip").href = `zip?${query({ node })}`;
  loadpage(0).then(draw);
  if (state.map) drawmap();
}

function opensearch(pattern) {
  state.source = { kind: "search", pattern, total: 0, pages: new Map() };
  $("zip").href = `zip?${query({ q: pattern })}`;
  $("count").textContent = "searching…";
  loadpage(0).then(() => {
    $("count").textContent = `${state.source.total.toLocaleString()} matches`;
    draw();
  });
}

async function loadpage(page) {
  const source = state.source;
  if (source.pages.has(page)) return source.pages.get(page);
  const from = page * PAGE;
  const asked = source.kind === "dir"
    ? api("api/dir", { node: source.node, from, count: PAGE })
    : api("api/search", { q: source.pattern, from, count: PAGE });
  source.pages.set(page, asked);
  try {
    const answer = await asked;
    source.total = answer.total;
    if (answer.trail) drawtrail(answer.trail);
    source.pages.set(page, answer.rows);
    return answer.rows;
  } catch (error) {
    source.pages.delete(page);
    status(error.message);
    return [];
  }
}

function drawtrail(trail) {
  const nav = $("trail");
  nav.replaceChildren();
  trail.forEach((step, i) => {
    if (i > 0) nav.append(el("span", { class: "sep" }, "/"));
    const name = i === 0 ? state.roots[state.root].name : step.name;
    nav.append(el("a", { onclick: () => openfolder(step.n), "data-node": step.n }, name));
  });
}

// Browsers lay out no element much taller than 33 million pixels: a longer list scrolls a
// spacer of this height, its scroll position scaled to the whole list's.
const TALLEST = 30e6;

// Draws the rows in view, asking for the pages they are on.
function draw() {
  const box = $("rows"), source = state.source;
  const full = source.total * ROW, view = box.clientHeight;
  const shown = Math.min(full, TALLEST);
  $("spacer").style.height = `${shown}px`;
  const scale = shown > view ? (full - view) / (shown - view) : 1;
  const top = box.scrollTop * scale; // the whole list's pixel at the top of the view
  const first = Math.floor(top / ROW);
  const last = Math.min(source.total, first + Math.ceil(view / ROW) + 2);
  state.offset = box.scrollTop - top; // where row i goes: i * ROW + offset
  for (const old of box.querySelectorAll(".row")) old.remove();
  for (let i = first; i < last; ++i) {
    const page = Math.floor(i / PAGE);
    const rows = source.pages.get(page);
    if (!Array.isArray(rows)) {
      loadpage(page).then(() => { if (state.source === source) draw(); });
      continue;
    }
    const row = rows[i - page * PAGE];
    if (row) box.append(rowelement(row, i));
  }
}

function rowelement(row, i) {
  const kind = row.dir ? "dir" : "file";
  const name = state.source.kind === "search" ? row.path : row.name;
  const line = el("div", {
    class: `row ${kind}${row.refused ? " refused" : ""}${row.n === state.selected ? " selected" : ""}`,
    "data-node": row.n, "data-name": name, title: row.refused ? `not extracted: ${row.refused}` : name,
  },
  el("span", { class: "name" }, name, row.refused ? el("span", { class: "why" }, row.refused) : ""),
  el("span", { class: "num" }, row.dir || row.refused ? (row.dir ? bytes(row.size) : "") : bytes(row.size)),
  el("span", { class: "num" }, row.refused ? "" : bytes(row.stored)),
  el("span", { class: "method" }, row.dir ? files(row.files) : row.method),
  el("span", { class: "num" }, row.refused ? "" : ratio(row)));
  line.style.top = `${i * ROW + state.offset}px`;
  line.onclick = () => choose(row);
  return line;
}

function choose(row) {
  state.selected = row.n;
  for (const line of document.querySelectorAll("#rows .row")) {
    line.classList.toggle("selected", Number(line.dataset.node) === row.n);
  }
  if (row.dir) openfolder(row.n);
  else preview(row);
}

// ---- previews ----------------------------------------------------------------------------

function extension(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

function entryurl(row, download) {
  return `entry?${query({ node: row.n, ...(download ? { download: 1 } : {}) })}`;
}

// Why an entry could not be shown: the server reads it through for the reason (damaged data,
// truncated, unsupported), or it reads well and the browser cannot show what it holds.
async function failure(row) {
  try {
    const { reason } = await api("api/check", { node: row.n });
    return reason || "the browser cannot show this file";
  } catch (error) {
    return error.message;
  }
}

function showerror(body, text) {
  body.replaceChildren(el("p", { class: "error" }, text));
}

async function preview(row) {
  const pane = $("preview");
  const name = row.path || row.name;
  const body = el("div", { id: "previewbody" });
  pane.replaceChildren(
    el("h2", {}, name),
    el("p", { class: "meta" },
      `${bytes(row.size)} · stored ${bytes(row.stored)} · ${row.method} · ratio ${ratio(row)}`,
      row.refused ? ` · not extracted: ${row.refused}` : "", " · ",
      el("a", { href: entryurl(row, true), download: "" }, "download")),
    body);
  const kind = state.types[extension(name)] || "";
  if (kind === "image") {
    const image = el("img", { alt: name, src: entryurl(row) });
    image.onerror = async () => showerror(body, await failure(row));
    body.append(image);
  } else if (kind === "audio" || kind === "video") {
    const media = el(kind, { controls: true, preload: "metadata", src: entryurl(row) });
    media.onerror = async () => showerror(body, await failure(row));
    body.append(media);
  } else {
    await textorhex(row, body, kind === "text");
  }
}

async function readrange(row, start, count) {
  if (row.size === 0) return new Uint8Array(0);
  const answer = await fetch(entryurl(row), { headers: { Range: `bytes=${start}-${start + count - 1}` } });
  if (!answer.ok) throw new Error((await answer.text()).trim());
  return new Uint8Array(await answer.arrayBuffer());
}

// The browser's names for the encodings pck knows by the system's names.
const LABELS = { cp932: "shift_jis", "shift-jis": "shift_jis", cp936: "gbk", cp949: "euc-kr", cp950: "big5" };

function decoded(data) {
  try {
    return { text: new TextDecoder("utf-8", { fatal: true }).decode(data), encoding: "utf-8" };
  } catch {
    const given = state.roots[state.root].encoding.toLowerCase();
    let label = LABELS[given] || given;
    try { new TextDecoder(label); } catch { label = "windows-1252"; }
    return { text: new TextDecoder(label).decode(data), encoding: label };
  }
}

async function textorhex(row, body, istext) {
  let data;
  try {
    data = await readrange(row, 0, Math.min(row.size, TEXTMOST));
  } catch (error) {
    return showerror(body, error.message);
  }
  // A cut UTF-8 sequence at the end of what was read is no reason to call the text legacy.
  const whole = data.length === row.size ? data : data.subarray(0, Math.max(0, data.length - 3));
  if (istext || !whole.subarray(0, 8192).includes(0)) {
    const { text, encoding } = decoded(whole);
    if (istext || !/[\x00-\x08\x0e-\x1f]/.test(text.slice(0, 8192))) {
      body.append(el("p", { class: "meta", id: "encoding" }, `text, ${encoding}` +
        (data.length < row.size ? `, the first ${bytes(data.length)}` : "")));
      body.append(el("pre", { id: "text" }, text));
      return;
    }
  }
  hexview(row, body, 0);
}

async function hexview(row, body, page) {
  const pages = Math.max(1, Math.ceil(row.size / HEXPAGE));
  let data;
  try {
    data = await readrange(row, page * HEXPAGE, Math.min(HEXPAGE, row.size - page * HEXPAGE));
  } catch (error) {
    return showerror(body, error.message);
  }
  const lines = [];
  for (let at = 0; at < data.length; at += 16) {
    const part = data.subarray(at, at + 16);
    const hex = Array.from(part, (b) => b.toString(16).padStart(2, "0")).join(" ");
    const text = Array.from(part, (b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${(page * HEXPAGE + at).toString(16).padStart(8, "0")}  ${hex.padEnd(48)}  ${text}`);
  }
  const go = (to) => () => hexview(row, body, to);
  body.replaceChildren(
    el("div", { class: "pager" },
      el("button", { type: "button", onclick: go(0), disabled: page === 0 }, "⏮"),
      el("button", { type: "button", onclick: go(page - 1), disabled: page === 0 }, "◀"),
      el("span", {}, `page ${page + 1} of ${pages}`),
      el("button", { type: "button", onclick: go(page + 1), disabled: page + 1 >= pages }, "▶"),
      el("button", { type: "button", onclick: go(pages - 1), disabled: page + 1 >= pages }, "⏭")),
    el("pre", { id: "hex" }, lines.join("\n")));
}

// ---- the size map ------------------------------------------------------------------------

// Squarified treemap (Bruls, Huizing, van Wijk): rows of tiles laid along the shorter side,
// each row kept while it makes the worst aspect ratio better.
function squarify(items, x, y, w, h) {
  const out = [];
  const total = items.reduce((sum, item) => sum + item.value, 0);
  if (total <= 0) return out;
  const scale = (w * h) / total;
  let rest = items.map((item) => ({ item, area: item.value * scale }));
  while (rest.length) {
    const side = Math.min(w, h);
    let row = [], best = Infinity;
    for (const tile of rest) {
      const trial = [...row, tile];
      const sum = trial.reduce((s, t) => s + t.area, 0);
      const worst = Math.max(...trial.map((t) => Math.max((side * side * t.area) / (sum * sum), (sum * sum) / (side * side * t.area))));
      if (worst > best) break;
      row = trial; best = worst;
    }
    const sum = row.reduce((s, t) => s + t.area, 0);
    const thick = sum / side;
    let along = 0;
    for (const tile of row) {
      const length = tile.area / thick;
      out.push(w >= h
        ? { item: tile.item, x, y: y + along, w: thick, h: length }
        : { item: tile.item, x: x + along, y, w: length, h: thick });
      along += length;
    }
    if (w >= h) { x += thick; w -= thick; } else { y += thick; h -= thick; }
    rest = rest.slice(row.length);
  }
  return out;
}

// Green for data that compress well, red for data stored as they are.
function colour(row) {
  const r = row.size > 0 ? Math.min(1, row.stored / row.size) : 1;
  return `hsl(${Math.round(120 * (1 - r))}, 60%, ${row.dir ? 72 : 80}%)`;
}

// The tiles of a folder's children in the rectangle (x, y, w, h) of box; folders large enough
// show their own children inside, one level down, below a strip with their name.
async function tiles(box, node, x, y, w, h, depth) {
  const answer = await api("api/map", { node });
  const rows = answer.rows.filter((row) => !row.refused && row.size > 0);
  if (answer.rest.count > 0 && answer.rest.size > 0) {
    rows.push({ n: -1, name: `${answer.rest.count} more`, size: answer.rest.size, stored: answer.rest.stored, rest: true });
  }
  const placed = squarify(rows.map((row) => ({ row, value: row.size })), x, y, w, h);
  const inner = [];
  for (const { item, x: tx, y: ty, w: tw, h: th } of placed) {
    const row = item.row;
    const label = tw > 40 && th > 14 ? `${row.name} ${bytes(row.size)}` : "";
    const tile = el("div", {
      class: `tile${row.dir ? " dir" : ""}`, "data-node": row.n, "data-name": row.name,
      title: `${row.name}: ${bytes(row.size)}, stored ${bytes(row.stored)} (${ratio(row)})`,
    }, label);
    Object.assign(tile.style, { left: `${tx}px`, top: `${ty}px`, width: `${tw}px`, height: `${th}px`, background: colour(row) });
    if (!row.rest) {
      tile.onclick = (event) => { event.stopPropagation(); choose(row); };
    }
    box.append(tile);
    if (row.dir && depth > 0 && tw > 80 && th > 60) inner.push([row.n, tx + 3, ty + 18, tw - 6, th - 21]);
  }
  await Promise.all(inner.slice(0, 16).map(([n, ix, iy, iw, ih]) => tiles(box, n, ix, iy, iw, ih, depth - 1)));
  return placed.length;
}

async function drawmap() {
  const box = $("map");
  const drawn = el("div", {});
  try {
    if (!(await tiles(drawn, state.node, 0, 0, box.clientWidth, box.clientHeight, 1))) {
      drawn.append(el("p", { class: "hint" }, "Nothing here takes space."));
    }
  } catch (error) {
    return status(error.message);
  }
  box.replaceChildren(...drawn.childNodes);
}

function togglemap() {
  state.map = !state.map;
  $("mapbutton").setAttribute("aria-pressed", String(state.map));
  $("map").hidden = !state.map;
  $("listing").hidden = state.map;
  if (state.map) drawmap(); else draw();
}

// ---- start -------------------------------------------------------------------------------

async function start() {
  const answer = await api("api/roots", {});
  state.roots = answer.roots;
  state.types = answer.types;
  for (const root of state.roots) {
    $("root").append(el("option", { value: root.root }, root.name));
  }
  $("root").onchange = () => { state.root = Number($("root").value); openfolder(0); showroot(); };
  $("rows").onscroll = () => requestAnimationFrame(draw);
  window.onresize = () => (state.map ? drawmap() : draw());
  $("searchform").onsubmit = (event) => {
    event.preventDefault();
    const pattern = $("search").value.trim();
    if (pattern) opensearch(pattern); else openfolder(state.node);
  };
  $("mapbutton").onclick = togglemap;
  showroot();
  openfolder(0);
}

function showroot() {
  const root = state.roots[state.root];
  status(`${root.name}: ${root.entries.toLocaleString()} entries, ${files(root.files)}, ` +
    `${bytes(root.size)} (stored ${bytes(root.stored)})` + (root.refused ? `, ${root.refused} not extracted` : ""));
}

start().catch((error) => status(error.message));
