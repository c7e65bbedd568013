// Small helpers of the console: DOM building (text only: nothing from an agent is ever
// parsed as HTML, or becomes an attribute), formatting, and the binary forms of the wire.

// Attributes of an element, said explicitly: el() takes its second argument as
// attributes only when it was made here, so no value from the wire (a plain object,
// an array) can ever become an attribute or a property.
class Attrs {
  constructor(map) {
    this.map = map;
    Object.freeze(this);
  }
}
export function attrs(map) {
  return new Attrs(map);
}

// Elements the console makes; anything else is a mistake in the console itself.
const TAGS = new Set(("a button canvas dd div dl dt h2 h3 input label li option p pre progress " +
  "select span table tbody td textarea th thead tr ul").split(" "));
// The only properties written as properties (booleans and the live value); every
// other attribute is set as text.
const PROPERTIES = new Set(["value", "checked", "disabled", "hidden", "multiple", "selected", "spellcheck"]);
const ATTRIBUTE_NAME = /^(?!on)[a-z][a-z0-9-]*$/;
const NO_ATTRIBUTES = new Set(["style", "srcdoc", "src", "action", "formaction", "is", "slot"]);

// el("div.row.active", attrs({title: "x", onclick: fn}), child, "text", ...): children
// are nodes that the console made or become text nodes (see text()).
export function el(selector, first, ...children) {
  const [tag, ...classes] = selector.split(".");
  if (!TAGS.has(tag)) throw new Error(`el: no element ${tag}`);
  const node = document.createElement(tag);
  if (classes.length) node.className = classes.join(" ");
  if (first instanceof Attrs) setAttributes(node, first.map);
  else children.unshift(first);
  append(node, children);
  return node;
}

function setAttributes(node, map) {
  for (const [k, v] of Object.entries(map)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith("on")) {
      if (typeof v !== "function") throw new Error(`el: ${k} must be a function`);
      node.addEventListener(k.slice(2), v);
    } else if (k === "dataset") {
      for (const [dk, dv] of Object.entries(v)) node.dataset[dk] = visible(dv);
    } else if (PROPERTIES.has(k)) {
      node[k] = typeof v === "boolean" ? v : visible(v);
    } else if (k === "href") {
      // Links lead only to what this page made itself (a download's blob).
      const url = String(v);
      if (!url.startsWith("blob:")) throw new Error("el: href must be a blob: URL");
      node.setAttribute(k, url);
    } else {
      if (!ATTRIBUTE_NAME.test(k) || NO_ATTRIBUTES.has(k)) throw new Error(`el: no attribute ${k}`);
      node.setAttribute(k, v === true ? "" : visible(v));
    }
  }
}

function append(node, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(node, c);
    else node.appendChild(c instanceof Node ? c : text(c));
  }
}

// A text node of any value: strings as they are but with control and bidirectional
// formatting characters made visible (an "\u202E" cannot turn "photo_\u202Egpj.exe"
// into "photo_exe.jpg" on screen), anything else as its JSON.
export function text(value) {
  return document.createTextNode(visible(value));
}

// Replaces a node's content with the text of value.
export function setText(node, value) {
  node.replaceChildren(text(value));
}

export function toText(value) {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return "";
  }
}

// C0 and C1 controls other than tab and line ends, and the bidirectional marks,
// embeddings, overrides and isolates.
const INVISIBLE = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function visible(value) {
  return toText(value).replace(INVISIBLE, (ch) => {
    const c = ch.charCodeAt(0);
    if (c < 0x20) return String.fromCharCode(0x2400 + c); // the control pictures: ␀ … ␟
    if (c === 0x7f) return "\u2421"; // ␡
    return `\u27e8U+${c.toString(16).toUpperCase().padStart(4, "0")}\u27e9`; // ⟨U+202E⟩
  });
}

// A name to save a download as: the last part of the agent's name, without control and
// bidirectional characters or the characters file systems refuse, never empty or hidden.
export function downloadName(name) {
  let n = toText(name).split(/[\\/]/).pop();
  n = n.replace(INVISIBLE, "").replace(/[\u0000-\u001F<>:"|?*\u200B-\u200D\u2028\u2029\uFEFF]/g, "_");
  n = n.replace(/^[\s.]+|[\s.]+$/g, "");
  if (n.length > 200) n = n.slice(0, 200);
  return n || "download";
}

// Saves a blob made by this page as a download under a cleaned name.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = el("a", attrs({ href: url, download: downloadName(name) }));
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

export function formatBytes(n) {
  n = Number(n) || 0;
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i++;
  }
  return (i === 0 ? String(n) : n.toFixed(n < 10 ? 1 : 0)) + " " + units[i];
}

export function formatDuration(sec) {
  sec = Math.max(0, Math.floor(Number(sec) || 0));
  const d = Math.floor(sec / 86400), h = Math.floor((sec % 86400) / 3600), m = Math.floor((sec % 3600) / 60);
  if (d) return `${d}d ${h}h`;
  if (h) return `${h}h ${m}m`;
  if (m) return `${m}m ${sec % 60}s`;
  return `${sec}s`;
}

export function since(rfc3339) {
  const t = Date.parse(rfc3339);
  return Number.isNaN(t) ? "" : formatDuration((Date.now() - t) / 1000);
}

export function clockTime(date = new Date()) {
  return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

// A time later today as a time of day; a later day (a 7-day install code) with its date.
export function untilText(rfc3339, now = new Date()) {
  const t = new Date(Date.parse(rfc3339));
  if (Number.isNaN(t.getTime())) return rfc3339 || "";
  if (t.toDateString() === now.toDateString()) return t.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  return t.toLocaleString([], { weekday: "short", year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

export function localDateTime(rfc3339) {
  const t = Date.parse(rfc3339);
  return Number.isNaN(t) ? rfc3339 || "" : new Date(t).toLocaleString();
}

// A number unique within this page, for stream and transfer ids.
let counter = Math.floor(Math.random() * 1e6) * 1000;
export function nextNumber() {
  return ++counter;
}

// The session's short number (4 bytes, big-endian) in front of an agent's binary message.
export function withShort(short, bytes) {
  const out = new Uint8Array(4 + bytes.length);
  new DataView(out.buffer).setUint32(0, short >>> 0, false);
  out.set(bytes, 4);
  return out;
}

export const FRAME_HEADER = 16;
export const MAX_CHUNK = 65536;

// A file chunk frame: short (4), transfer id (8), chunk index (4), all big-endian; then data.
export function encodeFrame(short, transferID, index, data) {
  const out = new Uint8Array(FRAME_HEADER + data.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, short >>> 0, false);
  v.setBigUint64(4, BigInt(transferID), false);
  v.setUint32(12, index >>> 0, false);
  out.set(data, FRAME_HEADER);
  return out;
}

export function decodeFrame(bytes) {
  if (bytes.length < FRAME_HEADER || bytes.length > FRAME_HEADER + MAX_CHUNK) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    short: v.getUint32(0, false),
    transferID: Number(v.getBigUint64(4, false)),
    index: v.getUint32(12, false),
    data: bytes.subarray(FRAME_HEADER),
  };
}
