// Small helpers of the console: DOM building (text only: nothing from an agent is ever
// parsed as HTML), formatting, and the binary forms of the wire.

// el("div.row.active", {title: "x", onclick: fn}, child, "text", ...)
export function el(spec, attrs, ...children) {
  const [tag, ...classes] = spec.split(".");
  const node = document.createElement(tag || "div");
  if (classes.length) node.className = classes.join(" ");
  if (attrs && (typeof attrs !== "object" || attrs instanceof Node || Array.isArray(attrs))) {
    children.unshift(attrs);
    attrs = null;
  }
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith("on") && typeof v === "function") node.addEventListener(k.slice(2), v);
    else if (k === "dataset") Object.assign(node.dataset, v);
    else if (k in node && typeof v !== "string") node[k] = v;
    else node.setAttribute(k, v === true ? "" : String(v));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(node, c);
    else node.appendChild(c instanceof Node ? c : document.createTextNode(String(c)));
  }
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
