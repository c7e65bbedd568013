// The customer's screen: WebRTC first; when the agent answers the start with
// "screen_stop" before any picture (no WebRTC on its side, say), once more over the
// relay on the session socket. View or control, and a full frame on request; the keys a
// browser keeps for itself from a menu, full screen with the keyboard held for the
// picture, and the picture fitted, at its size or zoomed; the monitor shown, and
// clipboard text both ways in control mode.
import { attrs, el, nextNumber, setText } from "./util.js";

const MAX_CLIPBOARD = 1 << 20; // bytes of UTF-8, as the agent takes them
const IDLE_TEXT = "Not sharing. Start asks the customer's computer for its screen.";

// Key combinations by the positions the agent's key table knows (KeyboardEvent.code).
export const KEY_COMBOS = {
  cad: ["ControlLeft", "AltLeft", "Delete"],
  super: ["MetaLeft"],
  alttab: ["AltLeft", "Tab"],
  ctrlesc: ["ControlLeft", "Escape"],
  print: ["PrintScreen"],
};

// The viewer module, loaded when a screen is first shown.
let viewerModule = null;
async function viewerClass() {
  if (!viewerModule) viewerModule = import("./screen.js");
  return (await viewerModule).ScreenViewer;
}

export class ScreenTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.viewer = null;
    this.mode = "view";
    this.canvas = el("canvas.screen", attrs({ width: 1280, height: 720, "aria-label": "Customer's screen" }));
    this.idle = el("div.screen-idle", IDLE_TEXT);
    this.transportSelect = el(
      "select",
      attrs({ title: "How the picture travels" }),
      el("option", attrs({ value: "" }), "WebRTC (relay if it cannot)"),
      el("option", attrs({ value: "relay" }), "Relay through the server"),
    );
    this.startButton = el("button.primary", attrs({ onclick: () => this.start(this.transportSelect.value) }), "Start");
    this.stopButton = el("button", attrs({ onclick: () => this.stop(), disabled: true }), "Stop");
    this.viewButton = el("button.on", attrs({ onclick: () => this.setMode("view") }), "View");
    this.controlButton = el("button", attrs({ onclick: () => this.setMode("control") }), "Control");
    this.fullButton = el("button", attrs({ onclick: () => this.viewer && this.viewer.requestFull(), disabled: true, title: "Ask for a full picture" }), "Full frame");
    this.status = el("span.screen-status");
    this.keysMenu = el(
      "select.keys",
      attrs({ title: "Keys the browser keeps for itself, sent to the customer's computer", disabled: true, onchange: () => this.sendCombo() }),
      el("option", attrs({ value: "" }), "Send keys…"),
      (this.cadOption = el("option", attrs({ value: "cad" }), "Ctrl+Alt+Del")),
      el("option", attrs({ value: "super" }), "Windows / Super"),
      el("option", attrs({ value: "alttab" }), "Alt+Tab"),
      el("option", attrs({ value: "ctrlesc" }), "Ctrl+Esc"),
      el("option", attrs({ value: "print" }), "Print Screen"),
    );
    this.scaleSelect = el(
      "select.scale",
      attrs({ title: "Picture size", onchange: () => this.applyScale() }),
      el("option", attrs({ value: "fit" }), "Fit"),
      el("option", attrs({ value: "1" }), "1:1"),
      el("option", attrs({ value: "1.5" }), "150%"),
      el("option", attrs({ value: "2" }), "200%"),
    );
    this.fullScreenButton = el("button", attrs({ onclick: () => this.fullScreen(), title: "Full screen: the keyboard's shortcuts go to the customer's computer" }), "Full screen");
    // The monitors of "screen_displays"; the choice is kept for the next start.
    this.display = "";
    this.displaySelect = el(
      "select.screen-display",
      attrs({ title: "Which monitor to show", disabled: true, onchange: () => this.pickDisplay(this.displaySelect.value) }),
      el("option", attrs({ value: "" }), "Primary monitor"),
    );
    // Clipboard: the technician's text to the user, and the last text from the user (as text, never markup).
    this.clipInput = el(
      "input.clip-send",
      attrs({
        type: "text",
        placeholder: "Send text to the user's clipboard",
        "aria-label": "Text for the user's clipboard",
        onkeydown: (e) => e.key === "Enter" && this.sendClipboard(this.clipInput.value),
      }),
    );
    this.clipSendButton = el("button", attrs({ onclick: () => this.sendClipboard(this.clipInput.value) }), "Send");
    this.clipFromUser = el("pre.clip-from-user", attrs({ "aria-label": "Last text from the user's clipboard" }));
    this.clipCopyButton = el("button", attrs({ disabled: true, onclick: () => this.copyFromUser() }), "Copy");
    this.clipStatus = el("span.clip-status");
    this.fromUser = "";
    this.wrap = el("div.screen-wrap.fit", this.canvas, this.idle);
    this.root = el(
      "div.pane.fill",
      attrs({ dataset: { screen: "idle" } }),
      el(
        "div.screen-bar",
        this.transportSelect,
        this.startButton,
        this.stopButton,
        el("span.seg", this.viewButton, this.controlButton),
        this.fullButton,
        this.keysMenu,
        this.scaleSelect,
        this.fullScreenButton,
        (this.chatButton = el("button", attrs({ onclick: () => this.toggleChat(), title: "The chat beside the picture" }), "Chat beside")),
        this.displaySelect,
        this.status,
      ),
      el("div.screen-main", this.wrap, (this.side = el("div.screen-side", attrs({ hidden: true })))),
      el(
        "div.screen-clip",
        el("div.clip-form", this.clipInput, this.clipSendButton),
        el("span.clip-label", "From the user:"),
        this.clipFromUser,
        this.clipCopyButton,
        this.clipStatus,
      ),
    );
    // Files dropped on the picture are uploaded to the customer (the Files tab's folder).
    this.wrap.addEventListener("dragover", (e) => {
      if (e.dataTransfer && [...e.dataTransfer.types].includes("Files")) e.preventDefault();
    });
    this.wrap.addEventListener("drop", (e) => {
      if (!e.dataTransfer || !e.dataTransfer.files.length) return;
      e.preventDefault();
      this.ctx.uploadFiles(e.dataTransfer.files);
    });
    document.addEventListener("fullscreenchange", () => {
      if (document.fullscreenElement !== this.root && navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    });
  }

  // The chat moves beside the picture (and back to its tab when that is opened).
  toggleChat() {
    this.chatBeside = !this.chatBeside;
    this.chatButton.classList.toggle("on", this.chatBeside);
    this.side.hidden = !this.chatBeside;
    if (this.chatBeside) this.side.append(this.ctx.chatRoot());
    else this.side.replaceChildren();
  }

  shown() {
    if (this.chatBeside) this.side.append(this.ctx.chatRoot());
  }

  // The keys of a combination pressed in order and released in reverse.
  sendCombo() {
    const codes = KEY_COMBOS[this.keysMenu.value];
    this.keysMenu.value = "";
    if (!codes || !this.viewer || this.mode !== "control") return;
    for (const c of codes) this.viewer.send({ t: "k", c, d: true });
    for (const c of [...codes].reverse()) this.viewer.send({ t: "k", c, d: false });
    this.canvas.focus();
  }

  async fullScreen() {
    try {
      await this.root.requestFullscreen();
    } catch {
      return; // refused (no user gesture, a policy): the page stays as it is
    }
    if (this.mode === "control") this.canvas.focus();
    // Escape, Alt+Tab and the like then reach the picture, not the browser (Chromium); a
    // browser without it keeps them.
    if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
  }

  applyScale() {
    const v = this.scaleSelect.value;
    this.wrap.classList.toggle("fit", v === "fit");
    const z = Number(v);
    this.canvas.style.width = v === "fit" ? "" : `${Math.round(this.canvas.width * z)}px`;
    this.canvas.style.height = v === "fit" ? "" : `${Math.round(this.canvas.height * z)}px`;
  }

  handles(type) {
    return (
      type === "webrtc_offer" || type === "ice_candidate" || type === "screen_stop" ||
      type === "screen_displays" || type === "clipboard" || type === "screen_start"
    );
  }

  setActive(on, item = {}) {
    this.startButton.disabled = !on;
    // Windows keeps Ctrl+Alt+Del from user programs (the secure attention sequence).
    const windows = item.os === "windows";
    this.cadOption.disabled = windows;
    setText(this.cadOption, windows ? "Ctrl+Alt+Del (Windows allows it only from the computer itself)" : "Ctrl+Alt+Del");
    if (!on && this.viewer) {
      this.closeViewer(item.state === "away" ? "Stopped: the customer's computer is offline." : "Stopped: the session is not active.");
      this.inactive = true;
    } else if (on && this.inactive && !this.viewer) {
      this.inactive = false;
      setText(this.idle, "The session is active again. " + IDLE_TEXT.replace("Not sharing. ", ""));
    }
  }

  setMode(mode) {
    this.mode = mode;
    this.viewButton.classList.toggle("on", mode === "view");
    this.controlButton.classList.toggle("on", mode === "control");
    this.canvas.classList.toggle("control", mode === "control" && !!this.viewer);
    this.keysMenu.disabled = !(mode === "control" && this.viewer);
    if (this.viewer) {
      this.viewer.setControl(mode === "control");
      this.ctx.send("screen_mode", { mode });
      // The keyboard goes to the picture at once: no click into it (which would reach
      // the customer's desktop) to take it.
      if (mode === "control") this.canvas.focus();
    }
  }

  async start(transport = "") {
    let ScreenViewer;
    try {
      ScreenViewer = await viewerClass();
    } catch (err) {
      setText(this.idle, "The screen viewer cannot be loaded: " + err.message);
      return;
    }
    if (this.viewer) this.closeViewer("");
    const viewerID = "v" + nextNumber();
    this.transport = transport || "webrtc";
    this.tiles = 0;
    this.viewer = new ScreenViewer(this.canvas, {
      viewerID,
      sendSignal: (type, payload) => this.ctx.send(type, payload),
      sendInput: (event) => this.ctx.send("screen_input", { viewer_id: viewerID, event }),
      iceServers: [],
      onStop: (reason) => this.agentStopped(viewerID, reason),
      onBatch: () => this.batch(),
      onPaste: (text) => this.sendClipboard(text),
    });
    this.viewer.setControl(this.mode === "control");
    this.canvas.classList.toggle("control", this.mode === "control");
    this.canvas.classList.remove("stopped");
    this.keysMenu.disabled = this.mode !== "control";
    if (this.mode === "control") this.canvas.focus();
    const req = { viewer_id: viewerID, mode: this.mode, ice_servers: [] };
    if (transport) req.transport = transport;
    if (this.display) req.display = this.display;
    this.ctx.send("screen_start", req);
    this.root.dataset.screen = "starting";
    this.root.dataset.transport = this.transport;
    setText(this.idle, this.transport === "relay" ? "Starting over the relay…" : "Starting…");
    this.idle.hidden = false;
    this.stopButton.disabled = false;
    this.fullButton.disabled = false;
    clearInterval(this.ticker);
    this.ticker = setInterval(() => this.say(), 1000); // the rates fall when nothing comes
    this.say();
  }

  batch() {
    this.idle.hidden = true;
    this.root.dataset.screen = "showing";
    this.root.dataset.batches = String(this.viewer.stats.batches);
    if (this.scaleSelect.value !== "fit") this.applyScale(); // the agent's size may have changed
    this.say();
  }

  say() {
    if (!this.viewer) return;
    const s = this.viewer.stats;
    const size = s.frameW ? ` · ${s.frameW}×${s.frameH}` : "";
    const r = this.viewer.rates();
    const link = s.tiles ? ` · ${r.framesPerSecond.toFixed(1)} frames/s · ${(r.bytesPerSecond / 1000).toFixed(0)} kB/s · quality ${r.quality}` : "";
    setText(this.status, `${this.transport === "relay" ? "relay" : "WebRTC"}${size} · ${s.tiles} tiles${link}`);
  }

  agentStopped(viewerID, reason) {
    if (!this.viewer || this.viewer.viewerID !== viewerID) return;
    const nothingYet = this.viewer.stats.tiles === 0;
    if (this.transport === "webrtc" && nothingYet) {
      this.start("relay");
      return;
    }
    this.closeViewer(reason ? `Stopped: ${reason}` : "Stopped.");
  }

  // The last picture stays, dimmed, with what happened over it; the status of the
  // stream that ended goes.
  closeViewer(text) {
    clearInterval(this.ticker);
    const hadPicture = !!this.viewer && this.viewer.stats.tiles > 0;
    if (this.viewer) this.viewer.close();
    this.viewer = null;
    this.canvas.classList.remove("control");
    this.canvas.classList.toggle("stopped", hadPicture || this.canvas.classList.contains("stopped"));
    this.root.dataset.screen = "idle";
    setText(this.idle, text || "Not sharing.");
    this.idle.hidden = false;
    this.stopButton.disabled = true;
    this.fullButton.disabled = true;
    this.keysMenu.disabled = true;
    this.displaySelect.disabled = true;
    setText(this.status, "");
  }

  stop() {
    if (this.viewer) this.ctx.send("screen_stop");
    this.closeViewer("Stopped.");
  }

  onMessage(env) {
    if (env.type === "screen_start") {
      // Started in another window of the technician (or by this page before a reload).
      if (!this.viewer) setText(this.idle, "The screen was being shown in another window. Start shows it here instead.");
      return;
    }
    const p = env.payload || {};
    if (env.type === "clipboard") return this.clipboardFromAgent(p);
    if (!this.viewer) return;
    if (env.type === "screen_displays") return this.showDisplays(p);
    this.viewer.onSignal({ type: env.type, payload: p });
  }

  // ---- Monitors ----

  showDisplays(p) {
    if (p.viewer_id !== this.viewer.viewerID || !Array.isArray(p.displays)) return;
    const options = [];
    for (const d of p.displays) {
      if (!d || typeof d.id !== "string") continue;
      const size = `${Number(d.width) || 0}×${Number(d.height) || 0}`;
      const label = `${String(d.name || d.id)} (${size}${d.primary === true ? ", primary" : ""})`;
      options.push(el("option", attrs({ value: d.id, selected: d.id === p.current }), label));
    }
    this.displaySelect.replaceChildren(...options);
    this.displaySelect.disabled = options.length < 2;
    this.root.dataset.display = typeof p.current === "string" ? p.current : "";
  }

  pickDisplay(id) {
    this.display = id;
    if (this.viewer) this.ctx.send("screen_display", { viewer_id: this.viewer.viewerID, display: id });
  }

  // ---- Clipboard ----

  sendClipboard(text) {
    if (!text) return;
    if (new TextEncoder().encode(text).length > MAX_CLIPBOARD) {
      setText(this.clipStatus, "Too long for the user's clipboard (at most 1 MiB).");
      return;
    }
    if (!this.viewer || this.mode !== "control") {
      setText(this.clipStatus, "The clipboard is shared only while you control the screen.");
      return;
    }
    this.ctx.send("clipboard", { text });
    setText(this.clipStatus, `Sent ${text.length} characters to the user's clipboard.`);
  }

  clipboardFromAgent(p) {
    if (typeof p.error === "string" && p.error) {
      setText(this.clipStatus, "Clipboard: " + p.error);
      return;
    }
    if (typeof p.text !== "string" || !p.text) return;
    this.fromUser = p.text;
    setText(this.clipFromUser, p.text);
    this.clipCopyButton.disabled = false;
    setText(this.clipStatus, `The user copied ${p.text.length} characters.`);
  }

  async copyFromUser() {
    try {
      await navigator.clipboard.writeText(this.fromUser);
      setText(this.clipStatus, "Copied to your clipboard.");
    } catch (err) {
      setText(this.clipStatus, "Cannot copy here: " + err.message);
    }
  }

  onBinary(bytes) {
    if (this.viewer && this.transport === "relay") this.viewer.onTile(bytes.slice());
  }

  ended() {
    this.closeViewer("The session has ended.");
  }

  close() {
    if (this.viewer) this.viewer.close();
  }
}
