// A session summary or a health report for the customer, shown on their computer and,
// when asked, saved on their Desktop.
import { securityFindings } from "./inventory.js";
import { attrs, el, formatBytes, setText } from "./util.js";

export class SummaryTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.kind = el(
      "select",
      attrs({ onchange: () => this.defaults() }),
      el("option", attrs({ value: "" }), "Session summary"),
      el("option", attrs({ value: "report" }), "Health report"),
    );
    this.title = el("input", attrs({ type: "text" }));
    this.body = el("textarea", attrs({ spellcheck: true }));
    this.desktop = el("input", attrs({ type: "checkbox", checked: true }));
    this.fill = el("button", attrs({ onclick: () => this.fromInventory(), title: "Write the report from a fresh inventory" }), "Fill in from inventory");
    this.sendButton = el("button.primary", attrs({ onclick: () => this.send() }), "Send to customer");
    this.status = el("span.dim");
    this.root = el(
      "div.pane",
      el(
        "div.sumform",
        el("label", "Kind"),
        el("div.row", this.kind, this.fill),
        el("label", "Title"),
        this.title,
        el("label", "Text"),
        this.body,
        el("span"),
        el("label.toggle", this.desktop, "Save a copy on the customer's Desktop"),
        el("span"),
        el("div.row", this.sendButton, this.status),
      ),
    );
    this.defaults();
  }

  handles() {
    return false;
  }

  setActive(on) {
    this.sendButton.disabled = this.fill.disabled = !on;
  }

  defaults() {
    const report = this.kind.value === "report";
    this.title.value = report ? "Computer health report" : "Support session summary";
    this.fill.hidden = !report;
  }

  async fromInventory() {
    setText(this.status, "Collecting the inventory…");
    try {
      const r = await this.ctx.request("sysinfo", undefined, 120000);
      const i = r.payload || {};
      const lines = [
        `Computer: ${i.hostname || ""} (${i.os_version || ""})`,
        `Processor: ${i.cpu_model || ""}, ${i.cpu_cores || 0} cores; memory ${formatBytes(i.ram_total)}`,
        "",
        "Findings:",
        ...securityFindings(i).map((f) => `  [${f.level === "ok" ? "OK" : f.level === "warn" ? "CHECK" : "ACTION"}] ${f.text}`),
        "",
        "Disks:",
        ...(i.disks || []).map((d) => `  ${d.mount}: ${formatBytes(d.free)} free of ${formatBytes(d.total)}`),
      ];
      this.body.value = lines.join("\n");
      setText(this.status, "");
    } catch (err) {
      setText(this.status, "Cannot collect: " + err.message);
    }
  }

  send() {
    const body = this.body.value.trim();
    if (!body) {
      setText(this.status, "Write the text first.");
      return;
    }
    const me = this.ctx.me() || {};
    const payload = { title: this.title.value.trim() || "Summary", body, from: me.name || "", sent: true };
    if (this.kind.value) payload.kind = this.kind.value;
    if (this.desktop.checked) payload.save_to_desktop = true;
    this.ctx.send("summary", payload);
    setText(this.status, "Sent at " + new Date().toLocaleTimeString());
  }
}
