// Chat with the customer, with the session's notices (who allowed what, connection news).
// A message written while the connection is down waits, marked so, and goes when it is
// back; one the server refuses says why.
import { attrs, clockTime, el, setText } from "./util.js";

export class ChatTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.log = el("div.chatlog", attrs({ role: "log", "aria-label": "Chat" }));
    this.input = el("input", attrs({
      type: "text",
      placeholder: "Message to the customer",
      maxlength: 4000,
      onkeydown: (e) => {
        if (e.key === "Enter") this.send();
      },
    }));
    this.button = el("button.primary", attrs({ onclick: () => this.send() }), "Send");
    this.root = el("div.pane.fill", this.log, el("div.chatform", this.input, this.button));
    this.queue = []; // {body, node, state} waiting for the connection
  }

  handles(type) {
    return type === "chat";
  }

  setActive(on) {
    this.input.disabled = this.button.disabled = !on;
  }

  shown() {
    this.log.scrollTop = this.log.scrollHeight;
    if (!this.input.disabled) this.input.focus();
  }

  add(kind, who, body, when) {
    const stick = this.log.scrollTop + this.log.clientHeight >= this.log.scrollHeight - 20;
    this.log.append(
      el(
        "div.msg." + kind,
        el("div.meta", el("span.who", who), clockTime(when ? new Date(Date.parse(when) || Date.now()) : new Date())),
        el("div.body", body),
      ),
    );
    if (stick) this.log.scrollTop = this.log.scrollHeight;
    return this.log.lastChild;
  }

  // A message's delivery, shown under it: "waiting", "sending", "" (sent) or "refused".
  mark(m, state, text = "") {
    m.node.classList.remove("waiting", "sending", "refused");
    if (state) m.node.classList.add(state);
    if (!m.state) {
      m.state = el("div.delivery");
      m.node.append(m.state);
    }
    setText(m.state, text);
    m.state.hidden = !text;
  }

  notice(n) {
    const stick = this.log.scrollTop + this.log.clientHeight >= this.log.scrollHeight - 20;
    this.log.append(el("div.msg.notice" + (n.level === "warn" ? ".warn" : ""), `${clockTime()} — ${n.text || ""}`));
    if (stick) this.log.scrollTop = this.log.scrollHeight;
  }

  // The customer's messages, and the technician's own from another window.
  onMessage(env) {
    const m = env.payload || {};
    if (m.sender_type === "technician") this.add("tech", m.sender_name || "You", m.body || "", m.ts);
    else this.add("customer", m.sender_name || "Customer", m.body || "", m.ts);
  }

  send() {
    const body = this.input.value.trim();
    if (!body) return;
    const me = this.ctx.me() || {};
    const m = { body, node: this.add("tech", me.name || "You", body) };
    this.input.value = "";
    if (this.ctx.conn.connected) this.deliver(m);
    else this.wait(m);
  }

  wait(m) {
    this.queue.push(m);
    this.mark(m, "waiting", "Waiting to send: the connection to the server is down.");
  }

  async deliver(m) {
    this.mark(m, "sending", "Sending…");
    try {
      await this.ctx.request("chat", { body: m.body }, 15000);
      this.mark(m, "");
    } catch (err) {
      if (!this.ctx.conn.connected) this.wait(m);
      else if (err.code === "timeout") this.mark(m, "refused", "Not confirmed by the server: it may not have arrived.");
      else this.mark(m, "refused", "Not sent: " + err.message);
    }
  }

  // The connection is back: the messages that waited go, in order.
  flushQueue() {
    const waiting = this.queue;
    this.queue = [];
    for (const m of waiting) this.deliver(m);
  }
}
