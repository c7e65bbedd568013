// Drives the screen viewer (tools/console/screen.js) in headless Chromium for the
// tests: one JSON object per line on standard input (commands), one per line on
// standard output (the viewer's signals and input, and the commands' results).
//
// Commands, each may carry "id" to get {"ev":"done","id":..,"value":..,"error":..}:
//   {"op":"start","viewer":"v1","control":true,"iceServers":[...]}  opens the test page with a viewer
//   {"op":"signal","type":"webrtc_offer","payload":{...}}          a message from the agent
//   {"op":"tile","b64":"..."}                                      a relay tile frame
//   {"op":"eval","js":"viewer.stats"}                              an expression in the page
//   {"op":"click","x":0.5,"y":0.5}                                 a click at a fraction of the canvas
//   {"op":"move","x":0.5,"y":0.5}                                  a pointer move there
//   {"op":"key","code":"KeyA"}                                     a key pressed and released
//   {"op":"quit"}
// Out: {"ev":"signal","type":..,"payload":..}, {"ev":"input","event":..}, {"ev":"log","text":..}.
//
// Environment: ZELK_CHROMIUM (default /usr/bin/chromium).
import { chromium } from "playwright-core";
import fs from "node:fs/promises";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "../../..");
const origin = "http://viewer.test";
const roots = { "/console/": path.join(source, "tools/console"), "/page/": here };

const out = (m) => process.stdout.write(JSON.stringify(m) + "\n");

const browser = await chromium.launch({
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
    // Host candidates with their addresses, not mDNS names, inside the test's namespace.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
  ],
});
const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
// The page and the module come from the source tree; nothing goes to the network.
await context.route(`${origin}/**`, async (route) => {
  const url = new URL(route.request().url());
  for (const [prefix, dir] of Object.entries(roots)) {
    if (!url.pathname.startsWith(prefix)) continue;
    const file = path.join(dir, url.pathname.slice(prefix.length));
    if (!file.startsWith(dir)) break;
    try {
      const body = await fs.readFile(file);
      const type = file.endsWith(".js") || file.endsWith(".mjs") ? "text/javascript" : "text/html";
      return route.fulfill({ status: 200, contentType: type, body });
    } catch {
      break;
    }
  }
  return route.fulfill({ status: 404, body: "not found" });
});
const page = await context.newPage();
page.on("console", (m) => out({ ev: "log", text: m.text() }));
page.on("pageerror", (e) => out({ ev: "log", text: "page error: " + e.message }));
await page.exposeFunction("zelkOut", (m) => out(m));

async function canvasPoint(fx, fy) {
  const box = await page.locator("#screen").boundingBox();
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

const ops = {
  async start(c) {
    await page.goto(`${origin}/page/viewer.html`);
    await page.waitForFunction(() => window.viewerReady === true);
    await page.evaluate(
      ({ viewer, control, iceServers }) => {
        const canvas = document.getElementById("screen");
        window.batchTimes = [];
        window.viewer = new window.ScreenViewer(canvas, {
          viewerID: viewer,
          iceServers,
          sendSignal: (type, payload) => window.zelkOut({ ev: "signal", type, payload }),
          sendInput: (event) => window.zelkOut({ ev: "input", event }),
          onStop: (reason) => window.zelkOut({ ev: "stop", reason }),
          onBatch: () => window.batchTimes.push(performance.timeOrigin + performance.now()),
        });
        window.viewer.setControl(control);
      },
      { viewer: c.viewer || "v1", control: !!c.control, iceServers: c.iceServers || [] },
    );
  },
  async signal(c) {
    await page.evaluate(([type, payload]) => window.viewer.onSignal({ type, payload }), [c.type, c.payload]);
  },
  async tile(c) {
    await page.evaluate((b64) => {
      const bin = atob(b64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      window.viewer.onTile(bytes);
    }, c.b64);
  },
  async eval(c) {
    return await page.evaluate(c.js);
  },
  async click(c) {
    const p = await canvasPoint(c.x, c.y);
    await page.mouse.click(p.x, p.y);
  },
  async move(c) {
    const p = await canvasPoint(c.x, c.y);
    await page.mouse.move(p.x, p.y);
  },
  async key(c) {
    await page.locator("#screen").focus();
    await page.keyboard.press(c.code);
  },
  async quit() {
    await browser.close();
    process.exit(0);
  },
};

// Commands run one at a time, in order.
let chain = Promise.resolve();
const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (!line.trim()) return;
  let c;
  try {
    c = JSON.parse(line);
  } catch (e) {
    out({ ev: "log", text: "bad command: " + e });
    return;
  }
  chain = chain.then(async () => {
    let value = null;
    let error = "";
    try {
      const fn = ops[c.op];
      if (!fn) throw new Error("unknown op " + c.op);
      value = (await fn(c)) ?? null;
    } catch (e) {
      error = String(e && e.message ? e.message : e);
    }
    if (c.id !== undefined) out({ ev: "done", id: c.id, value, error });
  });
});
lines.on("close", async () => {
  await chain;
  await browser.close();
  process.exit(0);
});
out({ ev: "ready" });
