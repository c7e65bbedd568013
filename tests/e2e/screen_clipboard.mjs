// The technician's clipboard and the monitor picker, from the console to a real agent
// over the relay: an Xvfb screen split into two RandR monitors, the picker switching
// to the second one (its own picture, at its own size) without restarting the share;
// Chromium pasting into the screen panel putting the text on the agent's clipboard for
// its X clients; the send field; and the user's copy shown in the console as text.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { check, scenario, waitFor } from "./harness.mjs";

const W = 1600, H = 600, LEFT = 1000;

function sh(h, cmd, input) {
  return execFileSync("/bin/sh", ["-c", cmd], { env: h.env(), input, encoding: "utf8", timeout: 10000 });
}

function pattern(h) {
  const tcl = path.join(h.dir, "pattern.tcl");
  fs.writeFileSync(
    tcl,
    `wm overrideredirect . 1
wm geometry . ${W}x${H}+0+0
canvas .c -width ${W} -height ${H} -highlightthickness 0 -background black
.c create rectangle 0 0 ${LEFT} ${H} -fill #dc1e1e -width 0
.c create rectangle ${LEFT} 0 ${W} ${H} -fill #1eb43c -width 0
pack .c
`,
  );
  return h.spawn("pattern", "/usr/bin/wish", [tcl], { env: h.env() });
}

async function centre(page) {
  return page.evaluate(() => {
    const c = document.querySelector(".session canvas.screen");
    const d = c.getContext("2d").getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
    return { w: c.width, h: c.height, rgb: [d[0], d[1], d[2]] };
  });
}

// What an X client of the agent's display pastes.
const pasteOn = (h) => sh(h, "timeout 5 xclip -o -selection clipboard 2>/dev/null || true");

scenario("screen_clipboard", async (h) => {
  const paste = () => pasteOn(h);
  await h.startX(W, H);
  sh(h, `xrandr --setmonitor '*left' ${LEFT}/264x${H}/159+0+0 screen && xrandr --setmonitor right ${W - LEFT}/159x${H}/159+${LEFT}+0 none`);
  pattern(h);
  await h.startServer();
  const page = await h.browser();
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.url });
  await h.signInConsole();

  const code = await h.issueCode(page);
  h.startAgent("clip", ["-code", code]);
  await h.acceptTerms();
  await h.allowSession();
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });

  await page.click(".tab[data-tab=screen]");
  await page.click(".screen-bar .seg button >> text=Control");
  await page.selectOption(".screen-bar select", "relay");
  await page.click(".screen-bar button.primary");
  await page.waitForSelector(".session .pane[data-screen=showing]", { timeout: 30000 });

  // The picker lists both monitors, the primary one marked and shown.
  const picker = ".session select.screen-display";
  await page.waitForFunction((sel) => document.querySelector(sel)?.options.length === 2, picker, { timeout: 15000 });
  const labels = await page.$$eval(`${picker} option`, (os) => os.map((o) => o.textContent));
  check(JSON.stringify(labels) === JSON.stringify([`left (${LEFT}×${H}, primary)`, `right (${W - LEFT}×${H})`]), "the monitors: " + labels);
  let c = await waitFor("the left monitor's picture", async () => {
    const got = await centre(page);
    return got.w === LEFT && got.rgb[0] > 180 && got.rgb[1] < 80 ? got : null;
  }, 15000, 200);
  h.log("left monitor", c);

  // A switch: the same share shows the right monitor, at its size.
  await page.selectOption(picker, "right");
  c = await waitFor("the right monitor's picture", async () => {
    const got = await centre(page);
    return got.w === W - LEFT && got.h === H && got.rgb[1] > 140 && got.rgb[0] < 80 ? got : null;
  }, 15000, 200);
  h.log("right monitor", c);
  check((await page.$eval(".session .pane[data-screen]", (p) => p.dataset.display)) === "right", "the console names the monitor shown");

  // Paste into the screen panel: the technician's clipboard text reaches the agent's clipboard.
  const pasted = "pasted from the console \u00e9\u20ac";
  await page.evaluate((t) => navigator.clipboard.writeText(t), pasted);
  await page.focus(".session canvas.screen");
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyV");
  await page.keyboard.up("Control");
  await waitFor("the pasted text on the agent's clipboard", () => paste() === pasted, 10000, 200);
  h.log("paste reached the agent's clipboard");

  // The send field.
  await page.fill(".session input.clip-send", "sent from the field");
  await page.press(".session input.clip-send", "Enter");
  await waitFor("the field's text on the agent's clipboard", () => paste() === "sent from the field", 10000, 200);

  // The user's copy: shown as text (markup stays text), and copied to the technician's clipboard.
  const copied = "<b>bold?</b> <img src=x onerror=alert(1)> copied by the user";
  sh(h, "xclip -i -selection clipboard >/dev/null 2>&1", copied);
  await page.waitForFunction((t) => document.querySelector(".session pre.clip-from-user")?.textContent === t, copied, { timeout: 15000 });
  check((await page.$$(".session pre.clip-from-user *")).length === 0, "the user's text makes no elements");
  await page.click(".session .screen-clip button >> text=Copy");
  const back = await waitFor("the copy on the technician's clipboard", async () => {
    const t = await page.evaluate(() => navigator.clipboard.readText());
    return t === copied ? t : null;
  }, 10000, 200);
  check(back === copied, "copied back");
});
