// What every end-to-end scenario needs: a private X display with a window manager, the dev
// server with a technician account, headless Chromium on the console, real agents whose Tk
// windows are answered with xdotool, and the clean-up of every process and folder.
//
// Environment (set by CTest): ZELK_AGENT and ZELK_DEVSERVER, the programs of the build;
// ZELK_CHROMIUM (default /usr/bin/chromium); ZELK_E2E_KEEP=1 keeps the temporary folder.
import { spawn, execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "../..");

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.error("playwright-core is missing: run scripts/setup (npm ci in tests/)");
  process.exit(1);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function sha256(data) {
  return crypto.createHash("sha256").update(data).digest("hex");
}

// Polls fn until it returns a truthy value, or fails with what.
export async function waitFor(what, fn, timeoutMs = 20000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last instanceof Error ? ": " + last.message : ""}`);
    await sleep(everyMs);
  }
}

export function check(cond, message) {
  if (!cond) throw new Error("check failed: " + message);
}

function run(cmd, args, opts = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: 15000, ...opts }, (err, stdout, stderr) => {
      if (err) reject(Object.assign(err, { stdout, stderr }));
      else resolve(stdout);
    });
  });
}

export class Harness {
  constructor(name) {
    this.name = name;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `zelk-e2e-${name}-`));
    this.procs = [];
    this.consoleErrors = [];
    this.started = Date.now();
    this.runID = `${process.pid}-${crypto.randomBytes(4).toString("hex")}`;
    this.searches = new Map(); // window id -> the xdotool search that found it
    for (const v of ["ZELK_AGENT", "ZELK_DEVSERVER"]) {
      if (!process.env[v]) throw new Error(`${v} is not set (run through CTest)`);
    }
  }

  log(...args) {
    console.log(`[${((Date.now() - this.started) / 1000).toFixed(1)}s]`, ...args);
  }

  // Starts a process that the clean-up stops; its output goes to a log file of the scenario.
  // pipeFd3 gives the process a pipe as its descriptor 3 (p.stdio[3]).
  spawn(label, cmd, args, { pipeFd3 = false, ...opts } = {}) {
    const out = fs.openSync(path.join(this.dir, `${label}.log`), "a");
    const stdio = ["ignore", out, out, ...(pipeFd3 ? ["pipe"] : [])];
    const p = spawn(cmd, args, { stdio, detached: true, env: this.env(), ...opts });
    fs.closeSync(out);
    p.label = label;
    p.exited = new Promise((resolve) => p.on("exit", (code, signal) => resolve({ code, signal })));
    this.procs.push(p);
    return p;
  }

  readLog(label) {
    try {
      return fs.readFileSync(path.join(this.dir, `${label}.log`), "utf8");
    } catch {
      return "";
    }
  }

  // ---- X ----

  async startX(width = 1366, height = 768) {
    // The server picks a free display number itself and writes it to descriptor 3 once it
    // accepts clients, so scenarios starting at the same moment never race for a number.
    const x = this.spawn("xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
      pipeFd3: true,
    });
    let number = "";
    x.stdio[3].on("data", (d) => (number += d));
    let ended = false;
    x.exited.then(() => (ended = true));
    await waitFor("Xvfb", () => {
      if (ended) throw new Error(`Xvfb ended: ${this.readLog("xvfb").trim()}`);
      return /^\d+\n/.test(number);
    });
    this.display = `:${number.trim()}`;
    // A window manager that could not start (or died at once on a loaded machine) is started again.
    let wmRunning = false;
    await waitFor("the window manager", async () => {
      if (!wmRunning) {
        wmRunning = true;
        this.spawn("openbox", "openbox", [], { env: this.env() }).exited.then(() => (wmRunning = false));
      }
      const out = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: this.env() }).catch(() => "");
      return out.includes("window id");
    });
    return this.display;
  }

  // Every process of the scenario carries ZELK_E2E_RUN, so the clean-up finds also those
  // that left their process group (an installer starts its presence program detached).
  env(extra = {}) {
    return { ...process.env, DISPLAY: this.display || "", ZELK_E2E_RUN: this.runID, ...extra };
  }

  // Processes whose environment carries this scenario's mark.
  marked() {
    const mark = `ZELK_E2E_RUN=${this.runID}`;
    const pids = [];
    for (const d of fs.readdirSync("/proc")) {
      if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
      try {
        if (fs.readFileSync(`/proc/${d}/environ`, "latin1").split("\0").includes(mark)) pids.push(Number(d));
      } catch {}
    }
    return pids;
  }

  xdotool(...args) {
    return run("xdotool", args, { env: this.env() });
  }

  // The first window of a Tk window script (by its -name zelk-<kind>) or a message box (by title).
  // A Tk message box of a window script by classname "__tk__messagebox".
  async findWindow({ kind, title, classname, timeoutMs = 30000 }) {
    const args = kind
      ? ["search", "--onlyvisible", "--classname", `^zelk-${kind}$`]
      : classname
        ? ["search", "--onlyvisible", "--classname", `^${classname}$`]
        : ["search", "--onlyvisible", "--name", `^${title}$`];
    const id = await waitFor(
      `window ${kind || title}`,
      async () => (await this.xdotool(...args).catch(() => "")).trim().split("\n").filter(Boolean).pop(),
      timeoutMs,
      200,
    );
    this.searches.set(id, args);
    return id;
  }

  // The X server hands a new client the identifiers of one that went away, so the next
  // window script's window often has the closed one's id: gone means no longer found by
  // the search that found it.
  async windowGone(id, timeoutMs = 15000) {
    const args = this.searches.get(id) || ["search", "--onlyvisible", "--name", ".*"];
    await waitFor(
      `window ${id} to close`,
      async () => !(await this.xdotool(...args).catch(() => "")).split("\n").includes(id),
      timeoutMs,
      200,
    );
  }

  // Focuses a window and sends it keys (xdotool key names), one after the other, each
  // pressed and released in a step of its own: a window that closes on the press must not
  // leave the key held down (as scripts/run does it).
  async keys(id, ...keys) {
    await this.xdotool("windowactivate", "--sync", id).catch(() => this.xdotool("windowfocus", "--sync", id));
    await sleep(200);
    for (const k of keys) {
      await this.xdotool("keydown", k);
      await this.xdotool("keyup", k);
      await sleep(80);
    }
  }

  // The keys the display holds down (keysym names), by the X server's own key map.
  async keysDown() {
    const out = await run("/usr/bin/python3", [path.join(here, "keys_down.py")], { env: this.env() });
    return out.split("\n").filter(Boolean);
  }

  async type(id, text) {
    await this.xdotool("windowactivate", "--sync", id).catch(() => this.xdotool("windowfocus", "--sync", id));
    await this.xdotool("type", "--delay", "20", "--clearmodifiers", text);
  }

  async clickIn(id, x, y) {
    await this.xdotool("windowactivate", "--sync", id).catch(() => {});
    await this.xdotool("mousemove", "--window", id, String(x), String(y), "click", "1");
  }

  // ---- Dev server ----

  async startServer({ listen = "127.0.0.1:0", grace = 30, heartbeat = 10 } = {}) {
    this.serverData = path.join(this.dir, "devserver");
    this.techEmail = "tess@example.test";
    this.techPassword = "tech-" + crypto.randomBytes(6).toString("hex");
    await this.addAccount("-add-technician", this.techEmail, "Tess Tech", this.techPassword);
    const p = this.spawn("devserver", process.env.ZELK_DEVSERVER, ["-data", this.serverData, "-listen", listen, "-grace", String(grace), "-console-heartbeat", String(heartbeat)]);
    this.server = p;
    const url = await waitFor("the dev server", () => {
      const m = /listening on (https:\/\/\S+)/.exec(this.readLog("devserver"));
      if (!m && p.exitCode !== null) throw new Error("the dev server exited:\n" + this.readLog("devserver"));
      return m && m[1];
    });
    this.url = url;
    this.pin = fs.readFileSync(path.join(this.serverData, "pin"), "utf8").trim();
    this.log("dev server at", url);
    return { url, pin: this.pin };
  }

  addAccount(flag, email, name, password) {
    return new Promise((resolve, reject) => {
      const p = spawn(process.env.ZELK_DEVSERVER, ["-data", this.serverData, flag, email, "-name", name], {
        stdio: ["pipe", "ignore", "inherit"],
      });
      p.stdin.end(password + "\n");
      p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${flag} exited ${code}`))));
    });
  }

  // ---- Browser ----

  async browser(extraArgs = []) {
    // A fresh profile in the scenario's folder.
    const context = await chromium.launchPersistentContext(path.join(this.dir, "chromium"), {
      executablePath: process.env.ZELK_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        ...extraArgs,
      ],
      ignoreHTTPSErrors: true,
      viewport: { width: 1366, height: 768 },
      acceptDownloads: true,
    });
    this.chromium = context;
    const page = context.pages()[0] || (await context.newPage());
    page.on("console", (m) => {
      if (m.type() === "error") this.consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => this.consoleErrors.push("page error: " + e.message));
    page.on("dialog", (d) => d.accept());
    this.page = page;
    return page;
  }

  async signInConsole(page = this.page) {
    await page.goto(this.url + "/console/");
    await page.fill("#signin-email", this.techEmail);
    await page.fill("#signin-password", this.techPassword);
    await page.click("#signin-button");
    await page.waitForSelector("#conn-state.ok", { timeout: 15000 });
  }

  async issueCode(page = this.page) {
    const shown = () => document.querySelector("#issued-code")?.textContent.trim() || "";
    const before = await page.evaluate(shown);
    await page.click("#issue-code");
    // The last code stays on show until the server's answer comes; it has been used.
    await page.waitForFunction(
      (old) => {
        const now = document.querySelector("#issued-code")?.textContent.trim() || "";
        return /^\d{6}$/.test(now) && now !== old;
      },
      before,
      { timeout: 10000 },
    );
    const code = await page.evaluate(shown);
    check(/^\d{6}$/.test(code), "a 6-digit code: " + code);
    return code;
  }

  // ---- Agent ----

  // An agent with a home and data folder of its own in the scenario's folder; the chat
  // window's input (what the customer sees) is copied to chat-<label>.jsonl by the wish
  // wrapper first on PATH.
  // homeOf: the label of an earlier agent whose home and data folder this one takes over.
  startAgent(label, args, extraEnv = {}, homeOf = label) {
    const home = path.join(this.dir, `home-${homeOf}`);
    // No Desktop folder: the agent makes it when it saves there (a fresh account has none).
    fs.mkdirSync(home, { recursive: true });
    const env = this.env({
      HOME: home,
      APPDATA: path.join(home, "appdata"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      PATH: `${path.join(here, "bin")}:${process.env.PATH}`,
      ZELK_E2E_CHAT_LOG: path.join(this.dir, `chat-${label}.jsonl`),
      ...extraEnv,
    });
    // The sub-commands take the server options after their name.
    const sub = args[0] === "install" || args[0] === "jump" || args[0] === "uninstall";
    const argv = sub ? args : ["-server", this.url, "-pin", this.pin, ...args];
    const p = this.spawn(`agent-${label}`, process.env.ZELK_AGENT, argv, { env });
    p.home = home;
    p.chatLog = env.ZELK_E2E_CHAT_LOG;
    return p;
  }

  // What the agent told the customer's chat window: one object per line.
  chatLines(agent) {
    let text = "";
    try {
      text = fs.readFileSync(agent.chatLog, "utf8");
    } catch {
      return [];
    }
    return text
      .split("\n")
      .filter(Boolean)
      .map((l) => {
        try {
          return JSON.parse(l);
        } catch {
          return {};
        }
      });
  }

  async acceptTerms() {
    const w = await this.findWindow({ kind: "terms" });
    await this.keys(w, "space", "Return");
    await this.windowGone(w);
  }

  async allowSession() {
    const w = await this.findWindow({ title: "Remote Support: connection request" });
    await this.keys(w, "alt+y");
    await this.windowGone(w);
    const held = await this.keysDown();
    check(held.length === 0, "no key held down after the answer: " + held.join(", "));
  }

  // Closes the message box titled "Remote Support" once its text is shown; returns nothing.
  async dismissInfo() {
    const w = await this.findWindow({ title: "Remote Support" });
    await this.keys(w, "Return");
  }

  // ---- The end ----

  async cleanup(ok) {
    if (this.chromium) await this.chromium.close().catch(() => {});
    for (const p of [...this.procs].reverse()) {
      if (p.exitCode === null && p.signalCode === null) {
        try {
          process.kill(-p.pid, "SIGTERM");
        } catch {}
      }
    }
    const deadline = Date.now() + 5000;
    for (const p of this.procs) {
      const left = deadline - Date.now();
      await Promise.race([p.exited, sleep(Math.max(left, 0))]);
      if (p.exitCode === null && p.signalCode === null) {
        try {
          process.kill(-p.pid, "SIGKILL");
        } catch {}
        await p.exited;
      }
    }
    for (let i = 0; i < 3; i++) {
      const left = this.marked();
      if (!left.length) break;
      for (const pid of left) {
        try {
          process.kill(pid, i === 0 ? "SIGTERM" : "SIGKILL");
        } catch {}
      }
      await sleep(500);
    }
    if (!ok) {
      for (const f of fs.readdirSync(this.dir)) {
        if (!f.endsWith(".log")) continue;
        const text = fs.readFileSync(path.join(this.dir, f), "utf8");
        console.log(`---- ${f} (last 40 lines) ----\n` + text.split("\n").slice(-40).join("\n"));
      }
      for (const p of this.procs) {
        if (!p.home) continue;
        const log = path.join(p.home, "appdata", "zelk", "agent.log");
        if (fs.existsSync(log)) console.log(`---- ${p.label} agent.log ----\n` + fs.readFileSync(log, "utf8").split("\n").slice(-40).join("\n"));
      }
    }
    if (process.env.ZELK_E2E_KEEP) console.log("kept", this.dir);
    else fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Runs a scenario: every check failing, or a console error on the page, fails it; the
// clean-up runs on every way out, also on Ctrl-C and on CTest's time-out.
export async function scenario(name, fn) {
  const h = new Harness(name);
  let ok = false;
  const stop = async (sig) => {
    await h.cleanup(false);
    process.exit(sig === "SIGTERM" ? 143 : 130);
  };
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
  try {
    await fn(h);
    check(h.consoleErrors.length === 0, "no console errors, got:\n" + h.consoleErrors.join("\n"));
    ok = true;
    h.log(`${name}: passed`);
  } catch (err) {
    console.error(`${name}: FAILED: ${err.stack || err}`);
    if (h.page) {
      const shot = path.join(os.tmpdir(), `zelk-e2e-${name}-failure.png`);
      await h.page.screenshot({ path: shot }).catch(() => {});
      console.error("screenshot of the console:", shot);
    }
  } finally {
    await h.cleanup(ok);
  }
  process.exit(ok ? 0 : 1);
}
