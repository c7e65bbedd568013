// Commands on the customer's computer: output as it comes, cancel, exit code and time.
import { attrs, el, nextNumber, setText, text } from "./util.js";

const MAX_OUTPUT = 2 << 20; // characters kept per command; older output is dropped

export class CommandsTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.runs = new Map(); // stream id -> {card, out, status, cancel, size}
    this.shell = el("select", attrs({ title: "Shell" }));
    this.cwd = el("input", attrs({ type: "text", placeholder: "Working folder (default: the user's home)" }));
    this.timeout = el("input", attrs({ type: "number", min: 0, placeholder: "limit (s)", title: "Time limit in seconds (empty: 30 minutes)" }));
    this.cmd = el("textarea", attrs({
      placeholder: "Command — Ctrl+Enter runs it",
      spellcheck: false,
      onkeydown: (e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          this.run();
        }
      },
    }));
    this.runButton = el("button.primary.run", attrs({ onclick: () => this.run() }), "Run");
    this.list = el("div.runs");
    this.root = el(
      "div.pane",
      el("div.cmdform", this.shell, this.cwd, this.timeout, this.cmd, this.runButton),
      this.list,
    );
    this.shellsFor("");
  }

  shellsFor(os) {
    const shells = os === "windows" ? ["powershell", "cmd"] : ["sh", "bash", "powershell"];
    if (this.os === os) return;
    this.os = os;
    this.shell.replaceChildren(...shells.map((s) => el("option", attrs({ value: s }), s)));
  }

  handles(type) {
    return type === "exec_output" || type === "exec_exit";
  }

  setActive(on, item) {
    this.shellsFor(item.os || "");
    this.cmd.disabled = this.runButton.disabled = !on;
    if (!on) for (const r of this.runs.values()) r.cancel.disabled = true;
  }

  shown() {
    if (!this.cmd.disabled) this.cmd.focus();
  }

  run() {
    const cmd = this.cmd.value.trim();
    if (!cmd) return;
    const id = "c" + nextNumber();
    const payload = { stream_id: id, cmd, shell: this.shell.value, label: cmd.slice(0, 80) };
    if (this.cwd.value.trim()) payload.cwd = this.cwd.value.trim();
    const t = parseInt(this.timeout.value, 10);
    if (t > 0) payload.timeout_sec = t;
    const out = el("pre.output", attrs({ dataset: { stream: id } }));
    const status = el("span.run-status", "running…");
    const cancel = el("button", attrs({ onclick: () => this.ctx.send("exec_cancel", { stream_id: id }) }), "Cancel");
    const card = el(
      "div.run-card",
      attrs({ dataset: { stream: id } }),
      el("div.run-head", el("span.dim", this.shell.value), el("span.cmd", attrs({ title: cmd }), cmd), status, cancel),
      out,
    );
    this.list.prepend(card);
    this.runs.set(id, { card, out, status, cancel, size: 0 });
    this.ctx.send("exec", payload);
  }

  onMessage(env) {
    const p = env.payload || {};
    const r = this.runs.get(p.stream_id);
    if (!r) return;
    if (env.type === "exec_output") {
      const stick = r.out.scrollTop + r.out.clientHeight >= r.out.scrollHeight - 20;
      r.out.append(p.stream === "stderr" ? el("span.stderr", p.data || "") : text(p.data));
      r.size += (p.data || "").length;
      while (r.size > MAX_OUTPUT && r.out.firstChild) {
        r.size -= r.out.firstChild.textContent.length;
        r.out.firstChild.remove();
      }
      if (stick) r.out.scrollTop = r.out.scrollHeight;
      return;
    }
    const secs = ((p.duration_ms || 0) / 1000).toFixed(1);
    const ok = !p.error && p.exit_code === 0;
    r.status.className = "run-status " + (ok ? "ok" : "fail");
    setText(r.status, p.error ? `${p.error} · ${secs} s` : `exit code ${p.exit_code} · ${secs} s`);
    r.card.dataset.exit = String(p.exit_code);
    r.cancel.remove();
  }
}
