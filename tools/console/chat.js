// Chat with the customer, with the session's notices (who allowed what, connection news).
import { attrs, clockTime, el } from "./util.js";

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
  }

  notice(n) {
    const stick = this.log.scrollTop + this.log.clientHeight >= this.log.scrollHeight - 20;
    this.log.append(el("div.msg.notice" + (n.level === "warn" ? ".warn" : ""), `${clockTime()} — ${n.text || ""}`));
    if (stick) this.log.scrollTop = this.log.scrollHeight;
  }

  onMessage(env) {
    const m = env.payload || {};
    this.add("customer", m.sender_name || "Customer", m.body || "", m.ts);
  }

  send() {
    const body = this.input.value.trim();
    if (!body) return;
    this.ctx.send("chat", { body });
    const me = this.ctx.me() || {};
    this.add("tech", me.name || "You", body);
    this.input.value = "";
  }
}
