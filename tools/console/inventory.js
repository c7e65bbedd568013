// The computer's inventory and its security summary.
import { attrs, clear, el, formatBytes, formatDuration, localDateTime, setText } from "./util.js";

const DAY = 86400 * 1000;

// The security summary as lines of {level: ok|warn|bad, text}; also used for health reports.
export function securityFindings(info) {
  const out = [];
  const s = info.security;
  if (!s) {
    out.push({ level: "warn", text: "No security information was reported." });
  } else {
    if (s.activation) {
      out.push(
        s.activation.activated
          ? { level: "ok", text: `Windows is activated (${s.activation.status})` }
          : { level: "warn", text: `Windows is not activated: ${s.activation.status}` },
      );
    }
    const av = s.antivirus || [];
    if (!av.length) out.push({ level: "warn", text: "No antivirus product is registered" });
    for (const a of av) {
      if (!a.enabled) out.push({ level: "bad", text: `${a.name}: turned off` });
      else if (!a.up_to_date) out.push({ level: "warn", text: `${a.name}: on, but out of date` });
      else out.push({ level: "ok", text: `${a.name}: on and up to date` });
    }
    if (s.defender) {
      const d = s.defender;
      const age = d.signatures_updated ? (Date.now() - Date.parse(d.signatures_updated)) / DAY : NaN;
      if (!d.enabled) out.push({ level: "bad", text: "Microsoft Defender antivirus is off" });
      else if (!d.real_time) out.push({ level: "warn", text: "Defender real-time protection is off" });
      else out.push({ level: age > 7 ? "warn" : "ok", text: `Defender on${d.signatures_updated ? `, signatures from ${localDateTime(d.signatures_updated)}` : ""}` });
    }
    for (const f of s.firewall || []) {
      out.push({ level: f.enabled ? "ok" : "bad", text: `Firewall ${f.name}: ${f.enabled ? "on" : "off"}` });
    }
    if (s.disk_encryption) out.push({ level: "ok", text: `Disk encryption: ${s.disk_encryption}` });
    if (s.last_update) {
      const age = (Date.now() - Date.parse(s.last_update)) / DAY;
      out.push({
        level: age > 60 ? "warn" : "ok",
        text: `Last update ${s.last_update_id ? s.last_update_id + " " : ""}on ${localDateTime(s.last_update)}`,
      });
    }
    out.push(s.pending_reboot ? { level: "warn", text: "A restart is pending" } : { level: "ok", text: "No restart pending" });
    if (s.powershell_language_mode && s.powershell_language_mode !== "FullLanguage") {
      out.push({
        level: "warn",
        text: `PowerShell runs in ${s.powershell_language_mode} mode: the user sees simple stand-ins for the agent's windows (no chat window), and PowerShell commands longer than about 12,000 characters cannot run`,
      });
    }
  }
  for (const d of info.disks || []) {
    if (d.total > 0 && d.free / d.total < 0.1) {
      out.push({ level: "warn", text: `Disk ${d.mount} is nearly full (${formatBytes(d.free)} free)` });
    }
  }
  return out;
}

function facts(pairs) {
  return el(
    "dl.facts",
    pairs.filter(([, v]) => v !== undefined && v !== null && v !== "").flatMap(([k, v]) => [el("dt", k), el("dd", String(v))]),
  );
}

export class InventoryTab {
  constructor(ctx) {
    this.ctx = ctx;
    this.info = null;
    this.refreshButton = el("button.primary", attrs({ onclick: () => this.refresh() }), "Collect inventory");
    this.status = el("span.dim");
    this.body = el("div.inv");
    this.root = el("div.pane", el("div.row", this.refreshButton, this.status), this.body);
  }

  handles() {
    return false;
  }

  setActive(on) {
    this.refreshButton.disabled = !on;
    this.active = on;
  }

  shown() {
    if (this.active && !this.info && !this.busy) this.refresh();
  }

  async refresh() {
    this.busy = true;
    setText(this.status, "Collecting… (this can take a minute on Windows)");
    try {
      const r = await this.ctx.request("sysinfo", undefined, 120000);
      this.info = r.payload || {};
      setText(this.status, "Collected at " + new Date().toLocaleTimeString() + (this.info.error ? ` — ${this.info.error}` : ""));
      this.render();
    } catch (err) {
      setText(this.status, "Cannot collect: " + err.message);
    } finally {
      this.busy = false;
    }
  }

  render() {
    const i = this.info;
    const hw = i.hardware || {};
    const cards = [
      el(
        "div.card",
        el("h3", "System"),
        facts([
          ["Computer", i.hostname],
          ["Operating system", i.os_version],
          ["Architecture", i.arch],
          ["Processor", i.cpu_model],
          ["Cores", i.cpu_cores],
          ["Memory", i.ram_total ? `${formatBytes(i.ram_total)} (${formatBytes(i.ram_free)} free)` : ""],
          ["Up for", i.uptime_sec ? formatDuration(i.uptime_sec) : ""],
          ["Signed-in user", i.logged_in_user],
        ]),
      ),
      el(
        "div.card.security",
        el("h3", "Security summary"),
        el("ul.sec-list", securityFindings(i).map((f) => el("li." + f.level, f.text))),
      ),
      el(
        "div.card",
        el("h3", "Disks"),
        el(
          "table.grid",
          el("thead", el("tr", el("th", "Mount"), el("th", "File system"), el("th", "Size"), el("th", "Free"))),
          el(
            "tbody",
            (i.disks || []).map((d) =>
              el("tr", el("td", d.mount), el("td", d.fs || ""), el("td.num", formatBytes(d.total)), el("td.num", formatBytes(d.free))),
            ),
          ),
        ),
      ),
      el(
        "div.card",
        el("h3", "Network"),
        el(
          "table.grid",
          el("thead", el("tr", el("th", "Interface"), el("th", "Addresses"), el("th", "MAC"), el("th", "State"))),
          el(
            "tbody",
            (i.network || []).map((n) =>
              el("tr", el("td", n.name), el("td", (n.addrs || []).join(", ")), el("td.mono", n.mac || ""), el("td", n.up ? "up" : "down")),
            ),
          ),
        ),
      ),
      el(
        "div.card",
        el("h3", "Hardware"),
        facts([
          ["Manufacturer", hw.manufacturer],
          ["Model", hw.model],
          ["Serial number", hw.serial_number],
          ["BIOS", [hw.bios_version, hw.bios_date].filter(Boolean).join(" · ")],
          ["Graphics", (hw.gpus || []).join(", ")],
          ...(hw.physical_disks || []).map((d, n) => [
            `Drive ${n + 1}`,
            [d.model, formatBytes(d.size_bytes), d.media_type, d.health].filter(Boolean).join(" · "),
          ]),
        ]),
      ),
    ];
    clear(this.body).append(...cards);
  }
}
