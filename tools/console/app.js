// The technician console: sign-in, the line of waiting customers, the enrolled
// computers, and one view per session of this technician.
import { Connection } from "./conn.js";
import { SessionView } from "./session.js";
import { attrs, clear, el, localDateTime, setText, since, untilText, visible } from "./util.js";

const $ = (id) => document.getElementById(id);
const TOKEN_KEY = "zelk-console-token";

const welcomeNode = $("welcome");

const state = {
  conn: null,
  me: null,
  queue: [],
  devices: [],
  sessions: new Map(), // sid -> SessionView
  byShort: new Map(), // short -> SessionView
  selected: "",
  openNext: false, // the next new session is the one the technician took or opened
  missed: 0, // customers' messages and help requests that came while the page was not looked at
  seenRequests: new Set(),
  banner: "", // what the code banner shows: "issue_code", "install_code" or nothing
};

// ---- Sign-in ----

function showSignIn(message) {
  if (state.conn) state.conn.close();
  state.conn = null;
  sessionStorage.removeItem(TOKEN_KEY);
  $("app").hidden = true;
  $("signin").hidden = false;
  setText($("signin-error"), message || "");
  $("signin-email").focus();
}

// The server forgets the token too, and closes every console socket signed in with it.
function signOut() {
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) {
    fetch("/console/api/logout", { method: "POST", headers: { Authorization: "Bearer " + token } }).catch(() => {});
  }
  showSignIn("");
}

async function signIn(e) {
  e.preventDefault();
  const button = $("signin-button");
  button.disabled = true;
  setText($("signin-error"), "");
  try {
    const r = await fetch("/console/api/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: $("signin-email").value, password: $("signin-password").value }),
    });
    const body = await r.json().catch(() => ({}));
    if (!r.ok) {
      setText($("signin-error"), (body.error && body.error.message) || `Sign-in failed (${r.status}).`);
      return;
    }
    sessionStorage.setItem(TOKEN_KEY, body.token);
    $("signin-password").value = "";
    start(body.token);
  } catch (err) {
    setText($("signin-error"), "The server cannot be reached: " + err.message);
  } finally {
    button.disabled = false;
  }
}

// ---- Connection ----

function start(token) {
  $("signin").hidden = true;
  $("app").hidden = false;
  state.conn = new Connection(token, {
    onState: (text, ok) => {
      const s = $("conn-state");
      setText(s, text);
      s.className = "conn-state " + (ok ? "ok" : "bad");
    },
    onWelcome: (w, again) => {
      state.me = w;
      if (again) for (const view of state.sessions.values()) view.reconnected();
      setText($("org"), w.org || "Support");
      setText($("tech-name"), w.name || w.email || "");
      updateTitle();
    },
    onUnauthorized: () => showSignIn("Your sign-in has expired. Please sign in again."),
    onMessage: onMessage,
    onBinary: onBinary,
    onError: (err) => toast(err.message, true),
  });
}

function onMessage(env) {
  const p = env.payload || {};
  switch (env.type) {
    case "queue":
      state.queue = p.items || [];
      newRequests();
      renderQueue();
      return;
    case "sessions":
      updateSessions(p.items || []);
      return;
    case "devices":
      state.devices = p.items || [];
      renderDevices();
      return;
    case "error":
      toast(p.message || p.code || "error", true);
      return;
  }
  const view = env.sid ? state.sessions.get(env.sid) : null;
  if (view) {
    // The list is drawn again only when its unread mark changes: output arrives in
    // hundreds of messages a second.
    const unread = view.unread;
    view.onMessage(env);
    if (view.unread !== unread) renderSessions();
  }
}

// Binary messages start with the session's short number.
function onBinary(bytes) {
  if (bytes.length < 5) return;
  const short = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, false);
  const view = state.byShort.get(short);
  if (view) view.onBinary(bytes.subarray(4));
}

// ---- Queue ----

function renderQueue() {
  const list = clear($("queue"));
  setText($("queue-count"), state.queue.length);
  $("queue-empty").hidden = state.queue.length > 0;
  for (const q of state.queue) {
    const take = el("button.primary", attrs({ onclick: () => takeRequest(q.request_id), disabled: !q.online }), "Take");
    list.append(
      el(
        "li.item" + (q.online ? "" : ".offline"),
        attrs({ dataset: { request: q.request_id }, title: q.description || "" }),
        el("div.title", el("span.pos", `#${q.position} `), q.name || "(no name)", q.company ? ` · ${q.company}` : ""),
        el("div.sub", q.type || ""),
        q.description ? el("div.problem", q.description) : null,
        el("div.sub", q.hostname || "", " · waiting ", since(q.since), q.online ? "" : " · offline"),
        el("div.side", take),
      ),
    );
  }
}

async function takeRequest(id) {
  // The session the request becomes is opened when it arrives, also over an open one.
  state.openNext = true;
  try {
    await state.conn.request("take", "", { request_id: id }, 10000).catch((err) => {
      if (err.code !== "timeout") throw err;
    });
  } catch (err) {
    toast(err.message, true);
  }
}

// ---- Sessions ----

function updateSessions(items) {
  const seen = new Set();
  for (const item of items) {
    seen.add(item.session_id);
    let view = state.sessions.get(item.session_id);
    if (!view) {
      view = new SessionView(item, state.conn, () => state.me, () => (renderSessions(), updateTitle()), attention);
      state.sessions.set(item.session_id, view);
      // A session that arrives by itself (a customer with a code, a taken request) is opened;
      // one the technician just took or opened, also over another.
      const taken = state.openNext && item.kind !== "code";
      if (taken) state.openNext = false;
      if (taken || !state.selected || state.sessions.get(state.selected)?.item.state === "ended") select(item.session_id);
      // A session code is used once: its banner has done its job.
      if (item.kind === "code" && state.banner === "issue_code") hideBanner();
    }
    view.update(item);
  }
  for (const [sid, view] of state.sessions) {
    if (!seen.has(sid)) {
      view.close();
      state.sessions.delete(sid);
      if (state.selected === sid) select("");
    }
  }
  state.byShort.clear();
  for (const view of state.sessions.values()) {
    if (view.item.state !== "ended") state.byShort.set(view.item.short, view);
  }
  renderSessions();
}

function renderSessions() {
  const list = clear($("sessions"));
  setText($("session-count"), [...state.sessions.values()].filter((v) => v.item.state !== "ended").length);
  $("sessions-empty").hidden = state.sessions.size > 0;
  for (const [sid, view] of state.sessions) {
    const s = view.item;
    list.append(
      el(
        "li.item.selectable" + (sid === state.selected ? ".selected" : ""),
        attrs({ dataset: { session: sid }, onclick: () => select(sid) }),
        el("div.title", view.displayName()),
        el("div.sub", s.hostname || "", s.kind === "unattended" ? " · unattended" : s.kind === "code" ? " · code" : ""),
        el("div.sub", "since ", localDateTime(s.started)),
        el("div.side", el("span.badge." + s.state, stateLabel(s.state)), view.unread ? el("span.unread") : null),
      ),
    );
  }
}

export function stateLabel(s) {
  return (
    { waiting: "connecting", consent: "asking customer", active: "active", away: "offline", ended: "ended" }[s] || s
  );
}

function select(sid) {
  state.selected = sid;
  const main = clear($("main"));
  const view = state.sessions.get(sid);
  if (view) {
    view.unread = false;
    main.append(view.root);
    view.shown();
  } else {
    main.append(welcomeNode);
  }
  renderSessions();
}

// ---- Computers ----

function renderDevices() {
  const list = clear($("devices"));
  setText($("device-count"), state.devices.length);
  $("devices-empty").hidden = state.devices.length > 0;
  for (const d of state.devices) {
    const open = el(
      "button",
      attrs({ onclick: () => openDevice(d.device_id), disabled: !d.online || !!d.session_id, title: "Open a session" }),
      "Open",
    );
    const remove = el(
      "button.quiet.remove",
      attrs({ onclick: () => removeDevice(d), title: "Revoke this computer's enrollment: it can no longer be reached" }),
      "Remove computer",
    );
    list.append(
      el(
        "li.item" + (d.online ? "" : ".offline"),
        attrs({ dataset: { device: d.device_id } }),
        el("div.title", el("span.dot" + (d.online ? ".on" : "")), " ", d.hostname || d.device_id),
        el("div.sub", d.customer || "", d.unattended ? " · unattended" : " · asks first"),
        el("div.sub", d.online ? "online" : d.last_seen ? `last seen ${since(d.last_seen)} ago` : "never seen"),
        el("div.side", open, remove),
      ),
    );
  }
}

async function removeDevice(d) {
  const name = visible(d.hostname || d.device_id);
  if (!confirm(`Remove ${name}? Its enrollment is revoked and any session on it ends; it needs a new install code to come back.`)) return;
  try {
    await state.conn.request("remove_device", "", { device_id: d.device_id }, 10000);
    toast(`${name} was removed.`);
  } catch (err) {
    toast(err.message, true);
  }
}

async function openDevice(id) {
  state.openNext = true;
  try {
    await state.conn.request("open_device", "", { device_id: id }, 10000).catch((err) => {
      if (err.code !== "timeout") throw err;
    });
  } catch (err) {
    toast(err.message, true);
  }
}

// ---- Codes ----

async function issue(type, label) {
  try {
    const r = await state.conn.request(type, "", undefined, 10000);
    const p = r.payload || {};
    const banner = clear($("code-banner"));
    banner.hidden = false;
    state.banner = type;
    banner.append(
      el("span", label),
      el("span.code", attrs({ id: "issued-code" }), p.code),
      el("span.dim", "valid until ", untilText(p.expires_at)),
      el("div.spacer"),
      el("button.quiet", attrs({ onclick: hideBanner }), "Close"),
    );
  } catch (err) {
    toast(err.message, true);
  }
}

// ---- Attention ----

// The page's title counts what waits to be seen: unread chat lines and what came while the
// page was not looked at.
function updateTitle() {
  let n = state.missed;
  for (const v of state.sessions.values()) n += v.unreadCount;
  const base = `${(state.me && state.me.org) || "Support"} — technician console`;
  document.title = n ? `(${n}) ${base}` : base;
}

// A desktop notice (when allowed) and the title, for something new while the technician
// looks elsewhere; what is old (the story sent again after a reload) is not news.
function attention(title, body, at) {
  const t = Date.parse(at);
  if (!Number.isNaN(t) && Date.now() - t > 15000) return;
  if (!document.hasFocus()) {
    state.missed++;
    if ("Notification" in window && Notification.permission === "granted") {
      new Notification(title, { body: String(body).slice(0, 200), tag: "zelk-console" });
    }
  }
  updateTitle();
}

function newRequests() {
  for (const q of state.queue) {
    if (state.seenRequests.has(q.request_id)) continue;
    state.seenRequests.add(q.request_id);
    attention(`Help request from ${q.name || q.hostname || "a customer"}`, q.description || q.type || "", q.since);
  }
}

function hideBanner() {
  $("code-banner").hidden = true;
  state.banner = "";
}

export function toast(text, error = false) {
  const t = el("div.toast" + (error ? ".error" : ""), text);
  $("toasts").append(t);
  setTimeout(() => t.remove(), error ? 7000 : 4000);
}

// ---- Start ----

$("signin-form").addEventListener("submit", signIn);
// Desktop notices are asked for once, at the technician's first click (browsers ask for a gesture).
document.addEventListener("click", () => {
  if (!("Notification" in window) || Notification.permission !== "default") return;
  const asked = Notification.requestPermission();
  if (asked && asked.catch) asked.catch(() => {});
}, { once: true });
window.addEventListener("focus", () => {
  state.missed = 0;
  updateTitle();
});
$("issue-code").addEventListener("click", () => issue("issue_code", "Session code for the customer:"));
$("install-code").addEventListener("click", () => issue("install_code", "Install code:"));
$("sign-out").addEventListener("click", signOut);
setInterval(() => {
  if (state.queue.length) renderQueue();
}, 15000);

const saved = sessionStorage.getItem(TOKEN_KEY);
if (saved) start(saved);
else showSignIn("");
