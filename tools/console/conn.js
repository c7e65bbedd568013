// The console's socket to the dev server: signs in with the technician's token, numbers
// requests and matches their answers, hands every other message to the page, and comes
// back by itself after the server restarts.

export class Connection {
  constructor(token, handlers) {
    this.token = token;
    this.h = handlers; // {onMessage(env), onBinary(bytes), onState(text, ok), onUnauthorized()}
    this.nextID = 0;
    this.waiting = new Map(); // request number -> {resolve, reject}
    this.ws = null;
    this.stopped = false;
    this.retry = 0;
    this.open();
  }

  open() {
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/console/ws";
    const ws = new WebSocket(url);
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    this.h.onState("Connecting…", false);
    ws.onopen = () => {
      this.request("auth", "", { token: this.token }).then(
        (w) => {
          this.retry = 0;
          this.h.onState("Connected", true);
          this.h.onWelcome(w.payload || {});
        },
        () => {},
      );
    };
    ws.onmessage = (e) => {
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
      this.h.onMessage(env);
    };
    ws.onclose = () => {
      for (const w of this.waiting.values()) w.reject(new Error("connection lost"));
      this.waiting.clear();
      if (this.stopped) return;
      this.retry = Math.min(this.retry + 1, 5);
      this.h.onState("Disconnected — reconnecting…", false);
      setTimeout(() => this.open(), 500 * this.retry);
    };
  }

  // Sends a message; the promise settles with its answer or an error answer, or fails
  // when none came within timeoutMs.
  request(type, sid, payload, timeoutMs = 120000) {
    const id = ++this.nextID;
    const env = { type, id };
    if (sid) env.sid = sid;
    if (payload !== undefined) env.payload = payload;
    return new Promise((resolve, reject) => {
      if (!this.ws || this.ws.readyState !== WebSocket.OPEN) {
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
  send(type, sid, payload) {
    this.request(type, sid, payload, 30000).catch((err) => {
      if (err.code !== "timeout") this.h.onError(err, type);
    });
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
    if (this.ws) this.ws.close();
  }
}
