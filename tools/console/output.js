// A command's output on the page: everything kept in memory up to a bound (for the
// download and the copy), and only a bounded tail in the DOM, drawn once per frame. A
// layout per message of a growing <pre> made bulk output crawl (the browser stops
// reading the socket while the page is busy), and the page stalled with it.
import { attrs, el, formatBytes, saveBlob, text, visible } from "./util.js";

export const SHOW_LIMIT = 256 << 10; // characters in the DOM
const DRAW_MAX = SHOW_LIMIT; // characters laid out by one draw
export const KEEP_LIMIT = 64 << 20; // characters kept for the download; older output is dropped
const BLOCK = 16 << 10; // characters of a block of whole lines in the DOM
const DRAW_EVERY = 100; // ms between draws while output streams

export class OutputView {
  constructor(name) {
    this.name = name; // the download's file name
    this.kept = []; // [stream, text] in order
    this.keptSize = 0;
    this.dropped = 0; // characters no longer kept
    this.total = 0; // characters received
    this.shown = 0; // characters in the DOM
    this.pending = []; // [stream, text] not drawn yet
    this.pendingSize = 0;
    this.scheduled = false;
    this.blocks = []; // {node, size, stream, text} on show, oldest first
    this.drawn = 0; // when the last draw was
    this.pre = el("pre.output");
    this.note = el("div.output-note", attrs({ hidden: true }));
    this.root = el("div.output-box", this.note, this.pre);
    // The view follows the end until the technician scrolls away from it (by hand: the
    // trim's own shifts of the scroll position do not count), and again once back there.
    this.follow = true;
    const check = () => setTimeout(() => {
      this.follow = this.pre.scrollTop + this.pre.clientHeight >= this.pre.scrollHeight - 20;
    }, 0);
    for (const type of ["wheel", "pointerdown", "keydown", "touchmove"]) this.pre.addEventListener(type, check, { passive: true });
  }

  add(stream, data) {
    if (!data) return;
    const s = stream === "stderr" ? "stderr" : "stdout";
    const last = this.kept[this.kept.length - 1];
    if (last && last[0] === s && last[1].length < 65536) last[1] += data;
    else this.kept.push([s, data]);
    this.keptSize += data.length;
    this.total += data.length;
    while (this.keptSize > KEEP_LIMIT && this.kept.length > 1) {
      const [, t] = this.kept.shift();
      this.keptSize -= t.length;
      this.dropped += t.length;
    }
    this.pending.push([s, data]);
    this.pendingSize += data.length;
    this.schedule();
  }

  // Shown again (its tab was hidden while it drew, where nothing has a height).
  reveal() {
    if (this.follow) this.pre.scrollTop = this.pre.scrollHeight;
  }

  // A draw: the next frame when a draw left some for later, else at most one per
  // DRAW_EVERY; in a frame when the page is drawn, or by the timer when it is not (a tab
  // in the background).
  schedule(soon = false) {
    if (this.scheduled) return;
    this.scheduled = true;
    const wait = soon ? 0 : Math.max(0, this.drawn + DRAW_EVERY - performance.now());
    setTimeout(() => {
      let done = false;
      const run = () => {
        if (!done) this.flush();
        done = true;
      };
      requestAnimationFrame(run);
      setTimeout(run, 100);
    }, wait);
  }

  // Draws at most DRAW_MAX characters of what came, and trims the DOM to its tail. The
  // text goes in blocks of whole lines, so a draw lays out only the blocks it adds, and
  // the trim takes whole blocks off the front.
  flush() {
    this.scheduled = false;
    if (!this.pending.length) return;
    // What would leave the tail before it is seen is never built, nor kept on show
    // before it (the tail would have a gap).
    let skipped = false;
    while (this.pending.length > 1 && this.pendingSize - this.pending[0][1].length >= SHOW_LIMIT) {
      this.pendingSize -= this.pending.shift()[1].length;
      skipped = true;
    }
    if (skipped) {
      for (const b of this.blocks) b.node.remove();
      this.blocks = [];
      this.shown = 0;
    }
    for (let budget = DRAW_MAX; budget > 0 && this.pending.length; ) {
      let [s, t] = this.pending[0];
      if (t.length > budget) {
        this.pending[0] = [s, t.slice(budget)];
        t = t.slice(0, budget);
      } else {
        this.pending.shift();
      }
      this.pendingSize -= t.length;
      budget -= t.length;
      this.put(s, t);
      this.shown += t.length;
    }
    while (this.shown > SHOW_LIMIT && this.blocks.length > 1) {
      const first = this.blocks.shift();
      first.node.remove();
      this.shown -= first.size;
    }
    this.say();
    if (this.follow) this.pre.scrollTop = this.pre.scrollHeight;
    this.drawn = performance.now();
    if (this.pending.length) this.schedule(true);
  }

  startBlock() {
    const b = { node: el("span.chunk"), size: 0, stream: null, text: null };
    this.blocks.push(b);
    this.pre.append(b.node);
    return b;
  }

  // Adds text to the last block; a full block ends at the next line end (or, in a line
  // without end, at four times its size).
  put(stream, t) {
    while (t) {
      let b = this.blocks[this.blocks.length - 1] || this.startBlock();
      let part = t;
      if (b.size >= BLOCK) {
        const nl = t.indexOf("\n");
        if (nl >= 0) part = t.slice(0, nl + 1);
        else if (b.size >= 4 * BLOCK) b = this.startBlock();
      }
      if (b.stream === stream) b.text.appendData(visible(part));
      else {
        b.stream = stream;
        b.text = text(part);
        b.node.append(stream === "stderr" ? el("span.stderr", b.text) : b.text);
      }
      b.size += part.length;
      t = t.slice(part.length);
      if (t) this.startBlock(); // the rest after a full block's last line
    }
  }

  say() {
    const hidden = this.total - this.shown - this.pendingSize;
    this.note.hidden = hidden <= 0;
    if (hidden <= 0) return;
    const lost = this.dropped ? ` (the first ${formatBytes(this.dropped)} characters are no longer kept)` : "";
    this.note.replaceChildren(
      text(`${formatBytes(hidden)} of earlier output not shown${lost} · `),
      el("button.link", attrs({ onclick: () => this.download() }), "Download all output"),
    );
  }

  // The output kept, stdout and stderr in the order they came.
  all() {
    return this.kept.map(([, t]) => t).join("");
  }

  download() {
    saveBlob(new Blob(this.kept.map(([, t]) => t), { type: "text/plain;charset=utf-8" }), this.name);
  }
}
