// The customer's files: browse folders (columns sorted by a click on their heading),
// upload (picked, or dropped on the listing or the picture) and download in chunk frames
// with a progress bar, rate and time left, cancel, and the SHA-256 of what passed,
// computed here and compared with the agent's.
import { SHA256 } from "./sha256.js";
import { MAX_CHUNK, attrs, clear, decodeFrame, el, encodeFrame, formatBytes, formatDuration, localDateTime, nextNumber, saveBlob, setText, withShort } from "./util.js";

const HIGH_WATER = 8 << 20; // bytes the socket may hold before an upload waits
const CANCEL_WAIT = 15000; // ms for the agent to answer a cancel (one without file_cancel never does)

export class FilesTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.path = "";
    this.sep = "/";
    this.parent = "";
    this.transfers = new Map(); // transfer id -> transfer
    this.pathInput = el("input", attrs({
      type: "text",
      placeholder: "Folder (empty: the user's home)",
      spellcheck: false,
      onkeydown: (e) => {
        if (e.key === "Enter") this.list(this.pathInput.value.trim());
      },
    }));
    this.goButton = el("button", attrs({ onclick: () => this.list(this.pathInput.value.trim()) }), "Go");
    this.upButton = el("button", attrs({ onclick: () => this.parent && this.list(this.parent), title: "Parent folder" }), "Up");
    this.refreshButton = el("button", attrs({ onclick: () => this.list(this.path) }), "Refresh");
    this.picker = el("input", attrs({ type: "file", multiple: true, hidden: true, onchange: () => this.uploadPicked() }));
    this.overwrite = el("input", attrs({ type: "checkbox" }));
    this.uploadButton = el("button.primary", attrs({ onclick: () => this.picker.click() }), "Upload…");
    this.message = el("div.dim");
    this.tbody = el("tbody");
    this.entries = [];
    this.sort = { key: "name", dir: 1 };
    const heading = (key, label) => el("th.sortable", attrs({ dataset: { sort: key }, onclick: () => this.sortBy(key), title: "Sort" }), label);
    this.headRow = el("tr", heading("name", "Name"), heading("size", "Size"), heading("mod_time", "Modified"), heading("mode", "Mode"), el("th", ""));
    this.table = el("table.grid", el("thead", this.headRow), this.tbody);
    this.transferList = el("div.transfers");
    this.root = el(
      "div.pane.fill",
      el(
        "div.pathbar",
        this.upButton,
        this.pathInput,
        this.goButton,
        this.refreshButton,
        el("label.toggle", attrs({ title: "Replace a file of the same name" }), this.overwrite, "overwrite"),
        this.uploadButton,
        this.picker,
      ),
      this.message,
      (this.listing = el("div.listing", this.table)),
      this.transferList,
    );
    this.listed = false;
    // Files dropped on the listing go to the folder shown.
    this.listing.addEventListener("dragover", (e) => {
      if (!this.active || !e.dataTransfer || ![...e.dataTransfer.types].includes("Files")) return;
      e.preventDefault();
      this.listing.classList.add("drop");
    });
    this.listing.addEventListener("dragleave", () => this.listing.classList.remove("drop"));
    this.listing.addEventListener("drop", (e) => {
      this.listing.classList.remove("drop");
      if (!this.active || !e.dataTransfer) return;
      e.preventDefault();
      this.uploadFiles(e.dataTransfer.files);
    });
  }

  // Files dropped here or on the picture: into the folder shown, or the user's home when
  // nothing was listed yet.
  async uploadFiles(files) {
    if (!this.active) return;
    if (!this.path) await this.list("");
    for (const f of files) this.upload(f);
  }

  sortBy(key) {
    this.sort = { key, dir: this.sort.key === key ? -this.sort.dir : 1 };
    this.render();
  }

  handles(type) {
    return type === "file_ack" || type === "file_put" || type === "file_get" || type === "file_cancel";
  }

  setActive(on) {
    for (const b of [this.goButton, this.upButton, this.refreshButton, this.uploadButton]) b.disabled = !on;
    this.active = on;
  }

  shown() {
    if (this.active && !this.listed) this.list("");
  }

  async list(path) {
    this.listed = true;
    setText(this.message, "Listing…");
    let r;
    try {
      r = await this.ctx.request("file_list", { path }, 60000);
    } catch (err) {
      setText(this.message, "Cannot list: " + err.message);
      return;
    }
    const p = r.payload || {};
    if (p.error && !(p.entries || []).length) {
      setText(this.message, p.error);
      if (!p.path) return;
    } else {
      setText(this.message, p.error || "");
    }
    this.path = p.path || "";
    this.sep = p.sep || "/";
    this.parent = p.parent || "";
    this.pathInput.value = this.path;
    this.upButton.disabled = !this.parent;
    this.entries = Array.isArray(p.entries) ? p.entries : [];
    this.render();
  }

  // Folders first, then by the chosen column.
  render() {
    const { key, dir } = this.sort;
    const value = (e) => (key === "size" ? Number(e.size) || 0 : key === "mod_time" ? Date.parse(e.mod_time) || 0 : String(e[key] || ""));
    const sorted = [...this.entries].sort((a, b) => {
      if (!!a.is_dir !== !!b.is_dir) return a.is_dir ? -1 : 1;
      const x = value(a), y = value(b);
      return (typeof x === "number" ? x - y : x.localeCompare(y, undefined, { numeric: true, sensitivity: "base" })) * dir;
    });
    for (const th of this.headRow.children) {
      th.classList.toggle("asc", th.dataset.sort === key && dir > 0);
      th.classList.toggle("desc", th.dataset.sort === key && dir < 0);
    }
    const rows = sorted.map((e) => {
      const download = e.is_dir
        ? null
        : el("button", attrs({ onclick: (ev) => (ev.stopPropagation(), this.download(e.path, e.name)) }), "Download");
      return el(
        "tr" + (e.is_dir ? ".dir.clickable" : ""),
        attrs({ dataset: { name: e.name }, ondblclick: () => e.is_dir && this.list(e.path), onclick: () => e.is_dir && this.list(e.path) }),
        el("td.name", e.name, e.is_dir ? el("span.dim", "/") : null),
        el("td.num", e.is_dir ? "" : formatBytes(e.size)),
        el("td", e.mod_time ? localDateTime(e.mod_time) : ""),
        el("td.mono", e.mode || ""),
        el("td", download),
      );
    });
    clear(this.tbody).append(...rows);
  }

  join(name) {
    if (!this.path || this.path === "/") return (this.sep === "/" ? "/" : "") + name;
    return this.path.endsWith(this.sep) ? this.path + name : this.path + this.sep + name;
  }

  // ---- Transfers ----

  addTransfer(kind, name, id) {
    const t = {
      id,
      kind,
      name,
      size: 0,
      moved: 0,
      hash: new SHA256(),
      chunks: [],
      next: 0,
      status: el("span.dim", "starting…"),
      bar: el("progress", attrs({ max: 1, value: 0 })),
      hashLine: el("div.hash"),
      began: performance.now(),
    };
    t.cancel = el("button.quiet", attrs({ onclick: () => this.cancel(t), title: "Stop this transfer" }), "Cancel");
    t.card = el(
      "div.transfer",
      attrs({ dataset: { transfer: String(id), kind, state: "running" } }),
      el("div.label", kind === "download" ? "↓ " : "↑ ", name),
      t.status,
      t.cancel,
      t.bar,
      t.hashLine,
    );
    this.transferList.prepend(t.card);
    this.transfers.set(id, t);
    return t;
  }

  // The agent is asked to stop (it drops an upload with its temporary file, and sends no
  // more of a download); from here an upload sends no more chunks and a download's further
  // frames are dropped. The card says "Cancelled" once the agent answers.
  cancel(t) {
    if (!this.transfers.has(t.id) || t.cancelling) return;
    this.cancelling(t);
    this.ctx.send("file_cancel", { transfer_id: t.id });
    t.cancelTimer = setTimeout(() => {
      if (this.transfers.get(t.id) === t) this.finish(t, "cancelled", "Cancelled here; the agent did not confirm");
    }, CANCEL_WAIT);
  }

  cancelling(t) {
    t.cancelling = true;
    t.chunks = [];
    t.cancel.disabled = true;
    t.card.dataset.state = "cancelling";
    setText(t.status, "cancelling…");
  }

  finish(t, state, text) {
    clearTimeout(t.cancelTimer);
    t.cancel.remove();
    t.card.dataset.state = state;
    setText(t.status, text);
    t.status.className = state === "done" ? "ok-text" : state === "cancelled" ? "dim" : "bad-text";
    this.transfers.delete(t.id);
  }

  progress(t) {
    t.bar.max = Math.max(t.size, 1);
    t.bar.value = t.moved;
    // The rate since the start, and the time left at that rate.
    const secs = (performance.now() - t.began) / 1000;
    const rate = secs > 0.2 ? t.moved / secs : 0;
    const left = rate > 0 && t.size > t.moved ? ` · ${formatDuration((t.size - t.moved) / rate)} left` : "";
    setText(t.status, `${formatBytes(t.moved)} of ${formatBytes(t.size)}${rate ? ` · ${formatBytes(rate)}/s` : ""}${left}`);
  }

  // Compares the digest of what passed here with the agent's.
  checkHash(t, theirs) {
    const ours = t.hash.hex();
    const match = ours === theirs;
    t.card.dataset.sha256 = ours;
    t.card.dataset.match = match ? "yes" : "no";
    t.hashLine.className = "hash " + (match ? "ok" : "bad");
    setText(t.hashLine, `SHA-256 ${ours} ${match ? "✓ matches the agent's" : "✗ the agent reports " + theirs}`);
    return match;
  }

  download(path, name) {
    const id = nextNumber();
    const t = this.addTransfer("download", name, id);
    t.path = path;
    this.ctx.send("file_get", { transfer_id: id, path });
  }

  uploadPicked() {
    for (const f of this.picker.files) this.upload(f);
    this.picker.value = "";
  }

  upload(file) {
    const id = nextNumber();
    const t = this.addTransfer("upload", file.name, id);
    t.file = file;
    t.size = file.size;
    t.dest = this.join(file.name);
    this.ctx.send("file_put", { transfer_id: id, path: t.dest, size: file.size, overwrite: this.overwrite.checked });
  }

  async pump(t) {
    const short = this.ctx.short;
    for (let off = 0, index = 0; off < t.size; off += MAX_CHUNK, index++) {
      while (this.ctx.buffered() > HIGH_WATER) await new Promise((r) => setTimeout(r, 10));
      const data = new Uint8Array(await t.file.slice(off, off + MAX_CHUNK).arrayBuffer());
      if (!this.transfers.has(t.id) || t.cancelling) return; // failed or cancelled meanwhile
      t.hash.update(data);
      this.ctx.sendBinary(withShort(short, encodeFrame(short, t.id, index, data)));
      t.moved += data.length;
      this.progress(t);
    }
    setText(t.status, "waiting for the agent's digest…");
  }

  onMessage(env) {
    const a = env.payload || {};
    if (env.type === "file_put" || env.type === "file_get") {
      // A transfer of another window (or of this page before a reload): followed here,
      // with the agent's digest, but its bytes are that window's.
      if (!this.transfers.has(a.transfer_id)) {
        const name = String(a.path || "").split(/[\\/]/).pop();
        const t = this.addTransfer(env.type === "file_put" ? "upload" : "download", name, a.transfer_id);
        t.watched = true;
        setText(t.status, "in another window…");
      }
      return;
    }
    const t = this.transfers.get(a.transfer_id);
    if (!t) return;
    // A cancel from this window or another one.
    if (env.type === "file_cancel") {
      if (!t.cancelling) this.cancelling(t);
      return;
    }
    if (a.status === "cancelled") {
      this.finish(t, "cancelled", "Cancelled");
      return;
    }
    if (t.watched) {
      if (a.status === "error") this.finish(t, "error", a.error || "failed");
      else if (a.status === "done") {
        this.finish(t, "done", "done in another window");
        t.card.dataset.sha256 = String(a.sha256 || "");
        setText(t.hashLine, `SHA-256 ${a.sha256 || ""} (the agent's)`);
      }
      return;
    }
    if (a.status === "error") {
      this.finish(t, "error", a.error || "failed");
      return;
    }
    if (a.status === "ready") {
      if (t.cancelling) return; // its "cancelled" follows
      if (t.kind === "download") {
        t.size = a.size || 0;
        this.progress(t);
      } else if (t.size > 0) {
        this.pump(t);
      }
      return;
    }
    if (a.status !== "done") return;
    // The agent had sent every byte before the cancel reached it; the page kept none.
    if (t.cancelling && t.kind === "download") {
      this.finish(t, "cancelled", "Cancelled; the agent had already sent it all");
      return;
    }
    const match = this.checkHash(t, a.sha256 || "");
    if (t.kind === "upload") {
      t.moved = t.size;
      this.progress(t);
      this.finish(t, match ? "done" : "error", match ? `uploaded to ${t.dest}` : "uploaded, but the digests differ");
      if (this.path && t.dest.startsWith(this.path)) this.list(this.path);
      return;
    }
    if (t.moved !== t.size) {
      this.finish(t, "error", `only ${t.moved} of ${t.size} bytes arrived`);
      return;
    }
    this.finish(t, match ? "done" : "error", match ? "downloaded" : "downloaded, but the digests differ");
    this.save(t);
  }

  // A chunk frame of a download (the agent's frame, short number first).
  onBinary(bytes) {
    const f = decodeFrame(bytes);
    if (!f) return;
    const t = this.transfers.get(f.transferID);
    if (!t || t.watched || t.cancelling || t.kind !== "download" || f.index !== t.next) return;
    t.next++;
    const data = f.data.slice(); // its own copy, not a view of the whole message
    t.hash.update(data);
    t.chunks.push(data);
    t.moved += data.length;
    this.progress(t);
  }

  save(t) {
    const blob = new Blob(t.chunks, { type: "application/octet-stream" });
    t.chunks = [];
    saveBlob(blob, t.name);
  }

  ended() {
    for (const t of [...this.transfers.values()]) this.finish(t, "error", "the session ended");
  }
}
