// Commands on the customer's computer: output as it comes (a bounded tail on the page,
// all of it to download or copy), cancel, exit code and time; the commands run before
// come back with the up and down keys.
import { OutputView } from "./output.js";
import { attrs, el, nextNumber, setText } from "./util.js";

const HISTORY = 100; // commands remembered for the up and down keys

export class CommandsTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.runs = new Map(); // stream id -> {card, output, status, cancel, done}
    this.history = []; // commands run, oldest first
    this.cleared = []; // [stream id, run] taken off the page by Clear
    this.back = -1; // how far up the history the form is; -1: the technician's own text
    this.draft = "";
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
        } else if (e.key === "ArrowUp" && this.atEdge(true)) {
          e.preventDefault();
          this.recall(1);
        } else if (e.key === "ArrowDown" && this.atEdge(false)) {
          e.preventDefault();
          this.recall(-1);
        }
      },
    }));
    this.runButton = el("button.primary.run", attrs({ onclick: () => this.run() }), "Run");
    this.clearButton = el("button.quiet.clear", attrs({ onclick: () => this.clearFinished(), title: "Remove the finished commands from the list" }), "Clear");
    this.list = el("div.runs");
    this.root = el(
      "div.pane",
      el("div.cmdform", this.shell, this.cwd, this.timeout, this.cmd, el("div.cmdbuttons", this.runButton, this.clearButton)),
      this.list,
    );
    this.shellsFor("");
  }

  // The shells the agent's system has (Linux agents run "powershell" only where pwsh is
  // installed, which nothing tells the console).
  shellsFor(os) {
    const shells = os === "windows" ? ["powershell", "cmd"] : ["sh", "bash"];
    if (this.os === os) return;
    this.os = os;
    this.shell.replaceChildren(...shells.map((s) => el("option", attrs({ value: s }), s)));
  }

  handles(type) {
    return type === "exec" || type === "exec_output" || type === "exec_exit";
  }

  setActive(on, item) {
    this.shellsFor(item.os || "");
    this.cmd.disabled = this.runButton.disabled = !on;
    if (!on) for (const r of this.runs.values()) r.cancel.disabled = true;
  }

  shown() {
    for (const r of this.runs.values()) r.output.reveal();
    if (!this.cmd.disabled) this.cmd.focus();
  }

  // Whether the caret is on the first (up) or last (down) line, where the arrow keys
  // walk the history instead of the text.
  atEdge(up) {
    const t = this.cmd;
    if (t.selectionStart !== t.selectionEnd) return false;
    return up ? !t.value.slice(0, t.selectionStart).includes("\n") : !t.value.slice(t.selectionEnd).includes("\n");
  }

  recall(step) {
    const at = this.back + step;
    if (at < -1 || at >= this.history.length) return;
    if (this.back === -1) this.draft = this.cmd.value;
    this.back = at;
    this.cmd.value = at === -1 ? this.draft : this.history[this.history.length - 1 - at];
    const end = step > 0 ? 0 : this.cmd.value.length;
    this.cmd.setSelectionRange(end, end);
  }

  remember(cmd) {
    if (this.history[this.history.length - 1] !== cmd) this.history.push(cmd);
    if (this.history.length > HISTORY) this.history.shift();
    this.back = -1;
    this.draft = "";
  }

  // Each command's output for the transcript.
  records() {
    return [...this.cleared, ...this.runs].map(([id, r]) => ({
      stream_id: id,
      shell: r.shell,
      cmd: r.cmd,
      output: r.output.all(),
      dropped: r.output.dropped,
    }));
  }

  clearFinished() {
    for (const [id, r] of this.runs) {
      if (!r.done) continue;
      r.card.remove();
      this.runs.delete(id);
      this.cleared.push([id, r]); // off the page, still in the transcript
    }
  }

  run() {
    const cmd = this.cmd.value.trim();
    if (!cmd) return;
    this.remember(cmd);
    const id = "c" + nextNumber();
    const payload = { stream_id: id, cmd, shell: this.shell.value, label: cmd.slice(0, 80) };
    if (this.cwd.value.trim()) payload.cwd = this.cwd.value.trim();
    const t = parseInt(this.timeout.value, 10);
    if (t > 0) payload.timeout_sec = t;
    const r = this.addCard(id, this.shell.value, cmd);
    // A command is not held back for later, where it could run at a moment nobody chose:
    // refused on the card while the connection is down.
    if (!this.ctx.conn.connected) {
      this.refuse(r, "Not sent: the connection to the server is down.");
      return;
    }
    this.ctx.send("exec", payload);
  }

  refuse(r, why) {
    r.status.className = "run-status fail";
    setText(r.status, why);
    r.cancel.remove();
    r.done = true;
  }

  addCard(id, shell, cmd) {
    const output = new OutputView(`output-${id}.txt`);
    output.pre.dataset.stream = id;
    const status = el("span.run-status", "running…");
    const cancel = el("button", attrs({ onclick: () => this.ctx.send("exec_cancel", { stream_id: id }) }), "Cancel");
    const copy = el("button.quiet", attrs({ onclick: () => this.copy(output, copy), title: "Copy all output" }), "Copy");
    const save = el("button.quiet", attrs({ onclick: () => output.download(), title: "Download all output as a text file" }), "Download");
    const card = el(
      "div.run-card",
      attrs({ dataset: { stream: id } }),
      el("div.run-head", el("span.dim", shell), el("span.cmd", attrs({ title: cmd }), cmd), status, cancel, copy, save),
      output.root,
    );
    this.list.prepend(card);
    const r = { card, output, status, cancel, done: false, shell, cmd };
    this.runs.set(id, r);
    return r;
  }

  async copy(output, button) {
    try {
      await navigator.clipboard.writeText(output.all());
      setText(button, "Copied");
    } catch (err) {
      setText(button, "Cannot copy");
    }
    setTimeout(() => setText(button, "Copy"), 1500);
  }

  onMessage(env) {
    const p = env.payload || {};
    if (env.type === "exec") {
      // Run from another window of the technician, or before this page was loaded: its
      // card follows it from here, and its Cancel works as well.
      if (typeof p.stream_id === "string" && !this.runs.has(p.stream_id)) {
        this.addCard(p.stream_id, p.shell || "", p.cmd || "");
        if (typeof p.cmd === "string") this.remember(p.cmd);
      }
      return;
    }
    const r = this.runs.get(p.stream_id);
    if (!r) return;
    if (env.type === "exec_output") {
      r.output.add(p.stream, typeof p.data === "string" ? p.data : "");
      return;
    }
    r.done = true;
    const secs = ((p.duration_ms || 0) / 1000).toFixed(1);
    const ok = !p.error && p.exit_code === 0;
    r.status.className = "run-status " + (ok ? "ok" : "fail");
    setText(r.status, p.error ? `${p.error} · ${secs} s` : `exit code ${p.exit_code} · ${secs} s`);
    r.card.dataset.exit = String(p.exit_code);
    r.cancel.remove();
  }
}
