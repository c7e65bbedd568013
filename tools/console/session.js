// One session of the technician: its header (who, which computer, state, how long, AI
// assist, the transcript, end) and its tabs (chat, commands, files, inventory, screen,
// summary, private notes).
import { ChatTab } from "./chat.js";
import { CommandsTab } from "./commands.js";
import { FilesTab } from "./files.js";
import { InventoryTab } from "./inventory.js";
import { ScreenTab } from "./screenpanel.js";
import { SummaryTab } from "./summary.js";
import { transcriptJSON, transcriptText } from "./transcript.js";
import { attrs, clear, el, formatDuration, saveBlob, setText, visible } from "./util.js";

const MAX_EVENTS = 20000; // events kept for the transcript

const STATE_LABELS = {
  waiting: "Connecting",
  consent: "Asking the customer",
  active: "Active",
  away: "Computer offline",
  ended: "Ended",
};

export class SessionView {
  // changed(): the session's mark in the list changed; attention(title, body, ts): a
  // customer's message the technician may not have seen.
  constructor(item, conn, me, changed = () => {}, attention = () => {}) {
    this.item = item;
    this.conn = conn;
    this.me = me;
    this.changed = changed;
    this.attention = attention;
    this.unread = false;
    this.unreadCount = 0;
    this.events = []; // {at, type, payload} of the story, for the transcript
    this.seq = 0; // the number of the last event of the session's story seen here
    this.ctx = {
      sid: item.session_id,
      short: item.short,
      conn,
      me,
      item: () => this.item,
      active: () => this.item.state === "active",
      send: (type, payload) => conn.send(type, this.item.session_id, payload).then((r) => r && this.seen(r)),
      request: (type, payload, timeout) =>
        conn.request(type, this.item.session_id, payload, timeout).then((r) => (this.seen(r), r)),
      sendBinary: (bytes) => conn.sendBinary(bytes),
      buffered: () => conn.buffered(),
      uploadFiles: (files) => this.tabs[2][2].uploadFiles(files), // dropped on the picture
      chatRoot: () => this.tabs[0][2].root, // shown beside the picture
    };
    this.tabs = [
      ["chat", "Chat", new ChatTab(this.ctx)],
      ["commands", "Commands", new CommandsTab(this.ctx)],
      ["files", "Files", new FilesTab(this.ctx)],
      ["inventory", "Inventory", new InventoryTab(this.ctx)],
      ["screen", "Screen", new ScreenTab(this.ctx)],
      ["summary", "Summary", new SummaryTab(this.ctx)],
      ["notes", "Notes", this.notesTab()],
    ];
    this.build();
    this.show("chat");
    this.update(item);
  }

  build() {
    this.nameEl = el("div.name");
    this.factsEl = el("div.facts");
    this.badgeEl = el("span.badge");
    this.aiBox = el("input", attrs({ type: "checkbox", onchange: () => this.sendAI() }));
    this.aiMode = el(
      "select",
      attrs({ onchange: () => this.aiBox.checked && this.sendAI(), title: "What the AI assistant may do" }),
      el("option", attrs({ value: "suggest" }), "suggests"),
      el("option", attrs({ value: "auto" }), "runs commands"),
    );
    this.endButton = el("button.danger", attrs({ onclick: () => this.end() }), "End session");
    this.dismissButton = el("button", attrs({ onclick: () => this.ctx.conn.send("dismiss", this.item.session_id) }), "Close");
    this.timer = el("span.timer", attrs({ title: "Time since the session began" }));
    this.transcriptButtons = el(
      "span.seg.transcript",
      el("button.quiet", attrs({ onclick: () => this.downloadTranscript("txt"), title: "Download the session's record as text", dataset: { kind: "txt" } }), "Transcript"),
      el("button.quiet", attrs({ onclick: () => this.downloadTranscript("json"), title: "The same as JSON, for an audit trail", dataset: { kind: "json" } }), "JSON"),
    );
    this.ticker = setInterval(() => this.tick(), 1000);
    this.head = el(
      "div.session-head",
      el("div.who", this.nameEl, this.factsEl),
      this.badgeEl,
      this.timer,
      el(
        "div.tools",
        el("label.toggle", attrs({ title: "Tell the customer that an AI assistant takes part" }), this.aiBox, "AI assist"),
        this.aiMode,
        this.transcriptButtons,
        this.endButton,
        this.dismissButton,
      ),
    );
    this.tabBar = el("div.tabs", attrs({ role: "tablist" }));
    this.tabButtons = {};
    for (const [key, label] of this.tabs) {
      const b = el("button.tab", attrs({ role: "tab", dataset: { tab: key }, onclick: () => this.show(key) }), label);
      this.tabButtons[key] = b;
      this.tabBar.append(b);
    }
    this.paneHolder = el("div.session-body");
    this.root = el("div.session", attrs({ dataset: { session: this.item.session_id } }), this.head, this.tabBar, this.paneHolder);
    this.hideList = el("button.quiet.hide-list", attrs({ onclick: () => document.querySelector(".layout").classList.toggle("nolist"), title: "Hide or show the list on the left, for more room" }), "☰");
    this.head.prepend(this.hideList);
  }

  show(key) {
    this.current = key;
    if (key === "chat" && this.unread) {
      this.unread = false;
      this.unreadCount = 0;
      this.labelChat();
      this.changed();
    }
    for (const [k, , tab] of this.tabs) {
      this.tabButtons[k].classList.toggle("on", k === key);
      this.tabButtons[k].setAttribute("aria-selected", k === key ? "true" : "false");
      if (k === key) {
        clear(this.paneHolder).append(tab.root);
        if (tab.shown) tab.shown();
      }
    }
  }

  shown() {
    const tab = this.tabs.find(([k]) => k === this.current);
    if (tab && tab[2].shown) tab[2].shown();
  }

  displayName() {
    const s = this.item;
    return s.name || s.hostname || s.session_id.slice(0, 8);
  }

  update(item) {
    const before = this.item.state;
    this.item = item;
    this.ctx.short = item.short;
    setText(this.nameEl, this.displayName() + (item.company ? ` · ${item.company}` : ""));
    const facts = [item.hostname, item.os_version, item.phone, item.email, item.type].filter(Boolean);
    setText(this.factsEl, facts.join(" · "));
    this.factsEl.title = visible(item.description);
    this.badgeEl.className = "badge " + item.state;
    setText(this.badgeEl, STATE_LABELS[item.state] || item.state);
    const ended = item.state === "ended";
    this.endButton.hidden = ended;
    this.dismissButton.hidden = !ended;
    this.aiBox.disabled = this.aiMode.disabled = item.state !== "active";
    for (const [, , tab] of this.tabs) tab.setActive(item.state === "active", item);
    if (before !== item.state && item.state === "ended") this.tabs.forEach(([, , t]) => t.ended && t.ended());
    this.tick();
  }

  tick() {
    const t = Date.parse(this.item.started);
    if (Number.isNaN(t)) return;
    if (this.item.state === "ended") {
      clearInterval(this.ticker);
      if (!this.endedAt) this.endedAt = Date.now();
    }
    setText(this.timer, formatDuration(((this.endedAt || Date.now()) - t) / 1000));
  }

  labelChat() {
    setText(this.tabButtons.chat, this.unreadCount ? `Chat (${this.unreadCount})` : "Chat");
  }

  // Private notes, kept in this browser only (and written into the transcript).
  notesTab() {
    const key = `zelk-notes-${this.item.session_id}`;
    const area = el("textarea.notes", attrs({
      placeholder: "Private notes: only you see them (kept in this browser), and the transcript has them.",
      spellcheck: true,
      oninput: () => localStorage.setItem(key, area.value),
    }));
    area.value = localStorage.getItem(key) || "";
    this.notes = area;
    return { root: el("div.pane.fill", area), setActive() {}, shown: () => area.focus() };
  }

  record() {
    const commands = this.tabs[1][2].records();
    return {
      session: this.item,
      technician: (this.me() || {}).name || "",
      notes: this.notes.value,
      events: this.events,
      commands,
    };
  }

  downloadTranscript(kind) {
    const r = this.record();
    const text = kind === "json" ? transcriptJSON(r) : transcriptText(r);
    const blob = new Blob([text], { type: kind === "json" ? "application/json" : "text/plain;charset=utf-8" });
    const day = new Date().toISOString().slice(0, 10);
    saveBlob(blob, `session ${this.item.hostname || this.item.session_id} ${day}.${kind}`);
  }

  // An event of the session's story (numbered by the server): each is taken once, also
  // when the story is sent again after a reconnection.
  seen(env) {
    if (!env || !(env.id > 0)) return true;
    if (env.id <= this.seq) return false;
    this.seq = env.id;
    if (env.type !== "exec_output") {
      this.events.push({ at: new Date().toISOString(), type: env.type, payload: env.payload || {} });
      if (this.events.length > MAX_EVENTS) this.events.shift();
    }
    return true;
  }

  // The connection came back: what waited for it goes now.
  reconnected() {
    this.tabs[0][2].flushQueue();
  }

  onMessage(env) {
    if (!this.seen(env)) return;
    if (env.type === "ai_status") {
      // Set from this or another window of the technician.
      const p = env.payload || {};
      this.aiBox.checked = !!p.active;
      if (p.mode === "suggest" || p.mode === "auto") this.aiMode.value = p.mode;
      return;
    }
    if (env.type === "notice") {
      this.tabs[0][2].notice(env.payload || {});
      return;
    }
    // The customer's desktop did not take the input (a window run as administrator): a warning
    // line in the chat, where the technician looks while working the screen.
    if (env.type === "input_notice") {
      this.tabs[0][2].notice({ level: "warn", text: String((env.payload || {}).text || "") });
      return;
    }
    for (const [key, , tab] of this.tabs) {
      if (tab.handles && tab.handles(env.type)) {
        tab.onMessage(env);
        const p = env.payload || {};
        if (key === "chat" && p.sender_type !== "technician") {
          if (this.current !== "chat") {
            this.unread = true;
            this.unreadCount++;
            this.labelChat();
          }
          this.attention(`${this.displayName()} wrote`, String(p.body || ""), p.ts);
        }
      }
    }
  }

  // An agent's binary message: a file chunk frame starts with the session's short number,
  // a tile frame of the relayed screen with 0x54.
  onBinary(bytes) {
    const short = bytes.length >= 4 ? new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, false) : -1;
    if (short === this.item.short) this.tabs[2][2].onBinary(bytes);
    else if (bytes[0] === 0x54) this.tabs[4][2].onBinary(bytes);
  }

  sendAI() {
    this.ctx.send("ai_status", { active: this.aiBox.checked, mode: this.aiMode.value });
  }

  end() {
    if (!confirm("End the session? The customer's program is told, and the connection closes.")) return;
    this.ctx.conn.send("end", this.item.session_id);
  }

  close() {
    clearInterval(this.ticker);
    for (const [, , tab] of this.tabs) if (tab.close) tab.close();
    this.root.remove();
  }
}
