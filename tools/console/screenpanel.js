// The customer's screen: WebRTC first; when the agent answers the start with
// "screen_stop" before any picture (no WebRTC on its side, say), once more over the
// relay on the session socket. View or control, and a full frame on request.
import { attrs, el, nextNumber, setText } from "./util.js";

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
    this.idle = el("div.screen-idle", "Not sharing. Start asks the customer's computer for its screen.");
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
        this.status,
      ),
      el("div.screen-wrap", this.canvas, this.idle),
    );
  }

  handles(type) {
    return type === "webrtc_offer" || type === "ice_candidate" || type === "screen_stop";
  }

  setActive(on) {
    this.startButton.disabled = !on;
    if (!on && this.viewer) this.closeViewer("the session is not active");
  }

  setMode(mode) {
    this.mode = mode;
    this.viewButton.classList.toggle("on", mode === "view");
    this.controlButton.classList.toggle("on", mode === "control");
    this.canvas.classList.toggle("control", mode === "control" && !!this.viewer);
    if (this.viewer) {
      this.viewer.setControl(mode === "control");
      this.ctx.send("screen_mode", { mode });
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
    });
    this.viewer.setControl(this.mode === "control");
    this.canvas.classList.toggle("control", this.mode === "control");
    const req = { viewer_id: viewerID, mode: this.mode, ice_servers: [] };
    if (transport) req.transport = transport;
    this.ctx.send("screen_start", req);
    this.root.dataset.screen = "starting";
    this.root.dataset.transport = this.transport;
    setText(this.idle, this.transport === "relay" ? "Starting over the relay…" : "Starting…");
    this.idle.hidden = false;
    this.stopButton.disabled = false;
    this.fullButton.disabled = false;
    this.say();
  }

  batch() {
    this.idle.hidden = true;
    this.root.dataset.screen = "showing";
    this.root.dataset.batches = String(this.viewer.stats.batches);
    this.say();
  }

  say() {
    if (!this.viewer) return;
    const s = this.viewer.stats;
    const size = s.frameW ? ` · ${s.frameW}×${s.frameH}` : "";
    setText(this.status, `${this.transport === "relay" ? "relay" : "WebRTC"}${size} · ${s.tiles} tiles`);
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

  closeViewer(text) {
    if (this.viewer) this.viewer.close();
    this.viewer = null;
    this.canvas.classList.remove("control");
    this.root.dataset.screen = "idle";
    setText(this.idle, text || "Not sharing.");
    this.idle.hidden = false;
    this.stopButton.disabled = true;
    this.fullButton.disabled = true;
  }

  stop() {
    if (this.viewer) this.ctx.send("screen_stop");
    this.closeViewer("Stopped.");
  }

  onMessage(env) {
    if (!this.viewer) return;
    this.viewer.onSignal({ type: env.type, payload: env.payload || {} });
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
