// The console's socket to the dev server: signs in with the technician's token, numbers
// requests and matches their answers, hands every other message to the page, and comes
// back by itself after the server restarts. Both sides send a heartbeat at the interval
// the server names; when nothing has come for a while the socket is taken for dead (a
// stopped server keeps it open) and a new one is opened.

export class Connection {
  constructor(token, handlers) {
    this.token = token;
    this.h = handlers; // {onMessage(env), onBinary(bytes), onState(text, ok), onWelcome(w, again), onUnauthorized()}
    this.nextID = 0;
    this.waiting = new Map(); // request number -> {resolve, reject}
    this.ws = null;
    this.stopped = false;
    this.retry = 0;
    this.ready = false; // signed in on the current socket
    this.welcomed = false; // signed in once before: a welcome now is a reconnection
    this.heard = 0; // when the socket last brought anything
    this.beat = null;
    this.open();
  }

  // Sends a heartbeat every interval, and gives up on a socket silent for two and a half.
  startBeats(ms) {
    clearInterval(this.beat);
    if (!(ms > 0)) return;
    this.beat = setInterval(() => {
      if (!this.ready) return;
      if (performance.now() - this.heard > 2.5 * ms) {
        this.lost(this.ws);
        return;
      }
      try {
        this.ws.send(JSON.stringify({ type: "heartbeat" }));
      } catch {}
    }, ms);
  }

  // The socket is gone (closed, or silent): what waits for an answer fails, and a new
  // socket is opened (at once when it went silent, later after a close).
  lost(ws, later = false) {
    if (ws !== this.ws) return;
    this.ready = false;
    ws.onopen = ws.onmessage = ws.onclose = null;
    try {
      ws.close();
    } catch {}
    for (const w of this.waiting.values()) w.reject(new Error("connection lost"));
    this.waiting.clear();
    if (this.stopped) return;
    this.h.onState("Reconnecting…", false);
    if (!later) {
      this.open();
      return;
    }
    this.retry = Math.min(this.retry + 1, 5);
    setTimeout(() => this.open(), 500 * this.retry);
  }

  open() {
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/console/ws";
    const ws = new WebSocket(url);
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    if (!this.welcomed) this.h.onState("Connecting…", false);
    ws.onopen = () => {
      this.heard = performance.now();
      this.request("auth", "", { token: this.token }, 15000, true).then(
        (w) => {
          this.retry = 0;
          this.ready = true;
          this.h.onState("Connected", true);
          const again = this.welcomed;
          this.welcomed = true;
          this.startBeats((w.payload || {}).heartbeat_ms);
          this.h.onWelcome(w.payload || {}, again);
        },
        () => {},
      );
    };
    ws.onmessage = (e) => {
      this.heard = performance.now();
      if (typeof e.data !== "string") {
        this.h.onBinary(new Uint8Array(e.data));
        return;
      }
      let env;
      try {
        env = JSON.parse(e.data);
      } catch {
        return;
      }
      if (env.reply_to && this.waiting.has(env.reply_to)) {
        const w = this.waiting.get(env.reply_to);
        this.waiting.delete(env.reply_to);
        if (env.type === "error") {
          const p = env.payload || {};
          if (p.code === "unauthorized") {
            this.stopped = true;
            this.h.onUnauthorized();
          }
          w.reject(Object.assign(new Error(p.message || p.code || "error"), { code: p.code }));
        } else {
          w.resolve(env);
        }
        return;
      }
      if (env.type === "heartbeat") return;
      this.h.onMessage(env);
    };
    ws.onclose = () => this.lost(ws, true);
  }

  // Sends a message; the promise settles with its answer or an error answer, or fails
  // when none came within timeoutMs.
  request(type, sid, payload, timeoutMs = 120000, signingIn = false) {
    const id = ++this.nextID;
    const env = { type, id };
    if (sid) env.sid = sid;
    if (payload !== undefined) env.payload = payload;
    return new Promise((resolve, reject) => {
      if (!this.ws || this.ws.readyState !== WebSocket.OPEN || (!this.ready && !signingIn)) {
        reject(new Error("not connected"));
        return;
      }
      const timer = setTimeout(() => {
        if (this.waiting.delete(id)) reject(Object.assign(new Error("no answer"), { code: "timeout" }));
      }, timeoutMs);
      const done = (f) => (v) => {
        clearTimeout(timer);
        f(v);
      };
      this.waiting.set(id, { resolve: done(resolve), reject: done(reject) });
      this.ws.send(JSON.stringify(env));
    });
  }

  // Sends a message that has no answer; an error answer (within a while) is reported.
  // The answer when one came (the server's echo of what goes into a session's story).
  send(type, sid, payload) {
    return this.request(type, sid, payload, 30000).catch((err) => {
      if (err.code !== "timeout") this.h.onError(err, type);
      return null;
    });
  }

  get connected() {
    return this.ready;
  }

  sendBinary(bytes) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(bytes);
  }

  // Bytes the browser still holds for the server (uploads wait while it is high).
  buffered() {
    return this.ws ? this.ws.bufferedAmount : 0;
  }

  close() {
    this.stopped = true;
    clearInterval(this.beat);
    if (this.ws) this.ws.close();
  }
}
