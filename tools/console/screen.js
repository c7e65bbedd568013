// The technician's screen viewer: draws the agent's tile frames on a canvas and
// sends mouse, wheel and keyboard input back. One plain ES module, no build step.
//
// It speaks both transports of a screen session:
//   - WebRTC: the agent offers ("webrtc_offer"), the viewer answers
//     ("webrtc_answer"), candidates trickle both ways ("ice_candidate", each an
//     RTCIceCandidateInit as JSON text); tile frames arrive on the "screen"
//     data channel, input goes out on the "input" channel.
//   - relay: tile frames arrive as binary messages on the page's own socket
//     (hand each one to onTile), input goes out as "screen_input" through the
//     page's sendInput.
//
// The viewer knows nothing of the page's socket; the page passes messages in and
// gives two functions for the way out:
//
//   const viewer = new ScreenViewer(canvas, {
//     viewerID: "v1",
//     sendSignal: (type, payload) => ws.send(envelope(type, payload)),  // answer, candidates
//     sendInput: (event) => ws.send(envelope("screen_input", {viewer_id: "v1", event})),
//     iceServers: [...],               // optional, RTCIceServer list for WebRTC
//     onStop: (reason) => ...,         // optional, the agent's "screen_stop"
//   });
//   viewer.onSignal({type, payload});  // "webrtc_offer", "ice_candidate", "screen_stop" from the agent
//   viewer.onTile(bytes);              // a binary tile frame (ArrayBuffer or Uint8Array), relay
//   viewer.setControl(true);           // send input (false: view only)
//   viewer.requestFull();              // ask for the next frame in full
//   viewer.close();
//
// Tile frame: byte 0 'T' (0x54), byte 1 flags (bit 0: last tile of a batch),
// bytes 4..15 six little-endian uint16 (frame width, frame height, x, y, tile
// width, tile height), then one JPEG image of the tile.
//
// Input events: {"t":"m","x":0..1,"y":0..1} moves over the shared screen,
// {"t":"b","b":0|1|2,"d":bool} a button where the pointer is, {"t":"w","dx":n,"dy":n}
// the wheel in units of 120 a notch (dy > 0 towards the end of a document),
// {"t":"k","c":KeyboardEvent.code,"d":bool} a key by its position, {"t":"key"}
// the request for a full frame, {"t":"ack","n":bytes} the tile bytes received so
// far (WebRTC only).

export const TILE_KIND = 0x54;
export const FLAG_LAST = 1;

// The header of a tile frame, or null when the bytes are not one.
export function parseTile(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length < 16 || b[0] !== TILE_KIND) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const u16 = (at) => v.getUint16(at, true);
  return {
    last: (b[1] & FLAG_LAST) !== 0,
    frameW: u16(4),
    frameH: u16(6),
    x: u16(8),
    y: u16(10),
    w: u16(12),
    h: u16(14),
    jpeg: b.subarray(16),
  };
}

// The JPEG quality of a tile on the reference encoder's 1..100 scale, read from
// its luminance quantisation table (the JPEG standard's example table, scaled
// by 5000/q percent below quality 50 and by 200-2q percent above); 0 when the
// image carries none.
const EXAMPLE_LUMA_SUM = 3688;
export function jpegQuality(jpeg) {
  for (let i = 2; i + 4 < jpeg.length; ) {
    if (jpeg[i] !== 0xff) return 0;
    const marker = jpeg[i + 1];
    const len = (jpeg[i + 2] << 8) | jpeg[i + 3];
    if (marker === 0xdb) {
      for (let at = i + 4; at < i + 2 + len; ) {
        const wide = jpeg[at] >> 4, id = jpeg[at] & 15;
        if (id === 0 && !wide && at + 65 <= jpeg.length) {
          let sum = 0;
          for (let k = 1; k <= 64; k++) sum += jpeg[at + k];
          const scale = (100 * sum) / EXAMPLE_LUMA_SUM;
          return Math.round(scale <= 100 ? (200 - scale) / 2 : 5000 / scale);
        }
        at += 1 + (wide ? 128 : 64);
      }
    }
    if (marker === 0xda) return 0; // the image data: no table came before it
    i += 2 + len;
  }
  return 0;
}

// Frames (batches) and bytes received over the last few seconds.
class RateMeter {
  constructor(windowMs = 2000) {
    this.windowMs = windowMs;
    this.events = []; // [time, bytes, last]
  }
  add(bytes, last) {
    this.events.push([performance.now(), bytes, last]);
    this.trim();
  }
  trim() {
    const since = performance.now() - this.windowMs;
    while (this.events.length && this.events[0][0] < since) this.events.shift();
  }
  // {framesPerSecond, bytesPerSecond}
  rates() {
    this.trim();
    let bytes = 0, frames = 0;
    for (const [, b, last] of this.events) {
      bytes += b;
      if (last) frames++;
    }
    const s = this.windowMs / 1000;
    return { framesPerSecond: frames / s, bytesPerSecond: bytes / s };
  }
}

// Windows wheel units per DOM delta, by WheelEvent.deltaMode (pixels, lines, pages).
const WHEEL_UNITS = [1.2, 40, 120];
const MAX_WHEEL = 1200;
const PASTE_KEY_DELAY = 250; // ms between the pasted text and the paste key

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

export class ScreenViewer {
  constructor(canvas, opts = {}) {
    this.canvas = canvas;
    this.ctx = canvas.getContext("2d");
    this.viewerID = opts.viewerID || "";
    this.sendSignal = opts.sendSignal || (() => {});
    this.sendInput = opts.sendInput || (() => {});
    this.iceServers = opts.iceServers || [];
    this.onStop = opts.onStop || (() => {});
    this.onBatch = opts.onBatch || (() => {});
    this.onPaste = opts.onPaste || null; // the technician's clipboard text, before the paste key
    this.control = false;
    this.pc = null;
    this.inputChannel = null;
    this.remoteCandidates = []; // candidates that came before the offer was applied
    this.offerApplied = false;
    this.drawing = Promise.resolve(); // tiles are drawn in arrival order
    this.held = new Set(); // key codes down, released when the canvas loses focus
    this.stats = { tiles: 0, batches: 0, bytes: 0, badTiles: 0, frameW: 0, frameH: 0, quality: 0, lastError: "" };
    this.meter = new RateMeter();
    this.listeners = [];
    this.attachInput();
  }

  // ---- Signals from the agent ----

  // msg: {type, payload}, or (type, payload).
  onSignal(msg, payload) {
    const type = typeof msg === "string" ? msg : msg.type;
    const p = (typeof msg === "string" ? payload : msg.payload) || {};
    if (p.viewer_id && this.viewerID && p.viewer_id !== this.viewerID) return Promise.resolve();
    if (type === "webrtc_offer") return this.answerOffer(p.sdp);
    if (type === "ice_candidate") return this.addCandidate(p.candidate);
    if (type === "screen_stop") {
      this.closePeer();
      this.onStop(p.reason || "");
    }
    return Promise.resolve();
  }

  async answerOffer(sdp) {
    this.closePeer();
    const pc = new RTCPeerConnection({ iceServers: this.iceServers });
    this.pc = pc;
    this.offerApplied = false;
    pc.onicecandidate = (e) => {
      if (!e.candidate || !e.candidate.candidate) return; // end of gathering: nothing is sent
      this.sendSignal("ice_candidate", { viewer_id: this.viewerID, candidate: JSON.stringify(e.candidate.toJSON()) });
    };
    pc.ondatachannel = (e) => this.takeChannel(e.channel);
    try {
      await pc.setRemoteDescription({ type: "offer", sdp });
      this.offerApplied = true;
      const early = this.remoteCandidates;
      this.remoteCandidates = [];
      for (const c of early) await this.applyCandidate(c);
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      this.sendSignal("webrtc_answer", { viewer_id: this.viewerID, sdp: pc.localDescription.sdp });
    } catch (err) {
      this.stats.lastError = String(err);
    }
  }

  async addCandidate(text) {
    if (!text) return;
    let init;
    try {
      init = JSON.parse(text);
    } catch (err) {
      this.stats.lastError = "bad candidate: " + err;
      return;
    }
    if (!this.pc || !this.offerApplied) {
      this.remoteCandidates.push(init);
      return;
    }
    await this.applyCandidate(init);
  }

  async applyCandidate(init) {
    try {
      await this.pc.addIceCandidate(init);
    } catch (err) {
      this.stats.lastError = "candidate refused: " + err;
    }
  }

  takeChannel(ch) {
    ch.binaryType = "arraybuffer";
    if (ch.label === "screen") {
      ch.onmessage = (e) => this.onTile(e.data);
    } else if (ch.label === "input") {
      this.inputChannel = ch;
      ch.onclose = () => {
        if (this.inputChannel === ch) this.inputChannel = null;
      };
    }
  }

  closePeer() {
    if (this.pc) this.pc.close();
    this.pc = null;
    this.inputChannel = null;
    this.remoteCandidates = [];
    this.offerApplied = false;
  }

  // ---- Tiles ----

  // One tile frame: decoded in the browser, drawn at its place once the tiles before it are drawn.
  onTile(bytes) {
    const t = parseTile(bytes);
    if (!t) {
      this.stats.badTiles++;
      return;
    }
    this.stats.bytes += t.jpeg.length + 16;
    this.meter.add(t.jpeg.length + 16, t.last);
    this.ack(t.last);
    this.stats.quality = jpegQuality(t.jpeg) || this.stats.quality;
    const decoded = createImageBitmap(new Blob([t.jpeg], { type: "image/jpeg" }));
    this.drawing = this.drawing
      .then(() => decoded)
      .then((img) => {
        this.draw(t, img);
      })
      .catch((err) => {
        this.stats.badTiles++;
        this.stats.lastError = "tile: " + err;
      });
  }

  draw(t, img) {
    if (this.canvas.width !== t.frameW || this.canvas.height !== t.frameH) {
      this.canvas.width = t.frameW;
      this.canvas.height = t.frameH;
    }
    if (img.width !== t.w || img.height !== t.h) {
      this.stats.badTiles++;
      this.stats.lastError = `tile image ${img.width}x${img.height}, header ${t.w}x${t.h}`;
    }
    this.ctx.drawImage(img, t.x, t.y);
    img.close();
    this.stats.tiles++;
    this.stats.frameW = t.frameW;
    this.stats.frameH = t.frameH;
    if (t.last) {
      this.stats.batches++;
      this.onBatch(this.stats.batches);
    }
  }

  // Tells the agent over the input channel how many tile bytes have come, so it
  // keeps only a moment's worth on their way (the channel's own buffers hide the
  // rest from it): at the end of each batch and every 30 ms in between.
  ack(last) {
    const ch = this.inputChannel;
    if (!ch || ch.readyState !== "open") return;
    const now = performance.now();
    if (!last && now - (this.ackedAt || 0) < 30) return;
    this.ackedAt = now;
    ch.send(JSON.stringify({ t: "ack", n: this.stats.bytes }));
  }

  // Frames and bytes a second received lately, and the quality of the last tile.
  rates() {
    return { ...this.meter.rates(), quality: this.stats.quality };
  }

  // Resolves once every tile received so far is on the canvas.
  drawn() {
    return this.drawing;
  }

  // ---- Input ----

  setControl(on) {
    this.control = !!on;
    if (!this.control) this.releaseKeys();
  }

  requestFull() {
    this.send({ t: "key" });
  }

  // Input goes on the "input" channel when it is open, else through the page's socket.
  send(ev) {
    const ch = this.inputChannel;
    if (ch && ch.readyState === "open") {
      ch.send(JSON.stringify(ev));
    } else {
      this.sendInput(ev);
    }
  }

  sendControl(ev) {
    if (this.control) this.send(ev);
  }

  // Fractions of the picture as shown, whatever the canvas's CSS size.
  position(e) {
    const r = this.canvas.getBoundingClientRect();
    const x = r.width > 0 ? (e.clientX - r.left) / r.width : 0;
    const y = r.height > 0 ? (e.clientY - r.top) / r.height : 0;
    return { x: clamp(x, 0, 1), y: clamp(y, 0, 1) };
  }

  attachInput() {
    const c = this.canvas;
    if (!c.hasAttribute("tabindex")) c.tabIndex = 0; // takes keyboard focus
    const on = (target, type, fn, opts) => {
      target.addEventListener(type, fn, opts);
      this.listeners.push(() => target.removeEventListener(type, fn, opts));
    };
    on(c, "mousemove", (e) => this.sendControl({ t: "m", ...this.position(e) }));
    on(c, "mousedown", (e) => {
      c.focus();
      if (!this.control) return;
      e.preventDefault();
      this.send({ t: "m", ...this.position(e) });
      if (e.button >= 0 && e.button <= 2) this.send({ t: "b", b: e.button, d: true });
    });
    on(c, "mouseup", (e) => {
      if (!this.control) return;
      e.preventDefault();
      if (e.button >= 0 && e.button <= 2) this.send({ t: "b", b: e.button, d: false });
    });
    on(c, "contextmenu", (e) => e.preventDefault());
    on(
      c,
      "wheel",
      (e) => {
        if (!this.control) return;
        e.preventDefault();
        const k = WHEEL_UNITS[e.deltaMode] || 1;
        const dx = clamp(Math.round(e.deltaX * k), -MAX_WHEEL, MAX_WHEEL);
        const dy = clamp(Math.round(e.deltaY * k), -MAX_WHEEL, MAX_WHEEL);
        if (dx || dy) this.send({ t: "w", dx, dy });
      },
      { passive: false },
    );
    on(c, "keydown", (e) => {
      if (!this.control || !e.code) return;
      // The paste shortcut: the browser's paste event brings the technician's
      // clipboard first, and the key follows it (pasted()).
      if (this.onPaste && e.code === "KeyV" && (e.ctrlKey || e.metaKey) && !e.altKey) {
        this.pasting = { code: e.code, released: false };
        return;
      }
      e.preventDefault();
      this.held.add(e.code);
      this.send({ t: "k", c: e.code, d: true });
    });
    on(c, "paste", (e) => this.pasted(e));
    on(c, "keyup", (e) => {
      if (!this.control || !e.code) return;
      if (this.pasting && this.pasting.code === e.code) {
        this.pasting.released = true; // pasted() lets go of it after pressing it
        return;
      }
      e.preventDefault();
      this.held.delete(e.code);
      this.send({ t: "k", c: e.code, d: false });
    });
    on(c, "blur", () => this.releaseKeys());
  }

  // The clipboard text goes to the agent, then the key: a moment later, since the
  // key may travel a faster path (the input channel) than the text (the session socket).
  pasted(e) {
    const p = this.pasting;
    if (!this.control || !p || p.sent) return;
    p.sent = true;
    e.preventDefault();
    const text = e.clipboardData ? e.clipboardData.getData("text/plain") : "";
    if (text) this.onPaste(text);
    setTimeout(() => {
      if (this.pasting === p) this.pasting = null;
      if (!this.control) return;
      this.send({ t: "k", c: p.code, d: true });
      if (p.released) this.send({ t: "k", c: p.code, d: false });
      else this.held.add(p.code);
    }, text ? PASTE_KEY_DELAY : 0);
  }

  // Keys still down when the canvas loses focus would stay down on the user's computer.
  releaseKeys() {
    for (const code of this.held) this.send({ t: "k", c: code, d: false });
    this.held.clear();
  }

  close() {
    this.releaseKeys();
    for (const off of this.listeners) off();
    this.listeners = [];
    this.closePeer();
  }
}
