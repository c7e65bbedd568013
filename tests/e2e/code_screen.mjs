// A customer joins with a 6-digit code and the technician watches and drives the screen:
// over WebRTC, where the console's canvas shows the pattern drawn on the agent's display and
// a click in the console moves the agent's pointer; over the relay on the session socket;
// and, with an agent that cannot do WebRTC at all, the console's automatic retry over the
// relay. The sessions end from the console. Runs in a network namespace of its own
// (run-in-netns), so ICE finds the namespace's test links and nothing leaves it.
import fs from "node:fs";
import path from "node:path";
import { check, scenario, sleep, waitFor } from "./harness.mjs";

const W = 1366, H = 768;
// Four quadrants in colours a JPEG at quality 70 keeps recognisable.
const QUADRANTS = [
  { x: 0.12, y: 0.15, rgb: [220, 30, 30] },
  { x: 0.88, y: 0.15, rgb: [30, 180, 60] },
  { x: 0.12, y: 0.85, rgb: [40, 60, 220] },
];

function pattern(h) {
  const tcl = path.join(h.dir, "pattern.tcl");
  fs.writeFileSync(
    tcl,
    `wm overrideredirect . 1
wm geometry . ${W}x${H}+0+0
canvas .c -width ${W} -height ${H} -highlightthickness 0 -background black
.c create rectangle 0 0 ${W / 2} ${H / 2} -fill #dc1e1e -width 0
.c create rectangle ${W / 2} 0 ${W} ${H / 2} -fill #1eb43c -width 0
.c create rectangle 0 ${H / 2} ${W / 2} ${H} -fill #283cdc -width 0
.c create rectangle ${W / 2} ${H / 2} ${W} ${H} -fill #e6dc28 -width 0
pack .c
# The keys that reach the display, by keysym, for the keys menu's check.
bind all <KeyPress> { puts "down %K"; flush stdout }
`,
  );
  return h.spawn("pattern", "/usr/bin/wish", [tcl], { env: h.env() });
}

async function canvasColours(page) {
  return page.evaluate((points) => {
    const c = document.querySelector(".session canvas.screen");
    const ctx = c.getContext("2d");
    return points.map((p) => Array.from(ctx.getImageData(Math.floor(p.x * c.width), Math.floor(p.y * c.height), 1, 1).data).slice(0, 3));
  }, QUADRANTS);
}

async function showsPattern(page) {
  const got = await canvasColours(page);
  return got.every((rgb, i) => rgb.every((v, k) => Math.abs(v - QUADRANTS[i].rgb[k]) < 45));
}

async function join(h, page, label, env = {}) {
  const code = await h.issueCode(page);
  const agent = h.startAgent(label, ["-code", code], env);
  await h.acceptTerms();
  await h.allowSession();
  await page.waitForSelector(`.session .badge.active`, { timeout: 30000 });
  check(await page.$eval("#code-banner", (b) => b.hidden), "the used code's banner is gone");
  const log = fs.readFileSync(path.join(agent.home, "appdata", "zelk", "agent.log"), "utf8");
  check(log.includes('"msg":"starting session","os":"linux"'), "the agent logs the platform it runs on");
  return agent;
}

async function shareAndCheck(h, page, transport, want) {
  await page.click(".tab[data-tab=screen]");
  await page.selectOption(".screen-bar select", transport);
  await page.click(".screen-bar button.primary");
  const pane = ".session .pane[data-screen]";
  await page.waitForSelector(`${pane}[data-screen=showing][data-transport=${want}]`, { timeout: 30000 });
  await waitFor(`the pattern on the console's canvas (${want})`, () => showsPattern(page), 15000, 250);
  const size = await page.evaluate(() => {
    const c = document.querySelector(".session canvas.screen");
    return [c.width, c.height];
  });
  check(size[0] === W && size[1] === H, `the canvas has the agent's screen size: ${size}`);
}

async function pointerAfterClick(h, page, fx, fy) {
  await page.click(".screen-bar .seg button >> text=Control");
  const box = await page.locator(".session canvas.screen").boundingBox();
  await page.mouse.click(box.x + fx * box.width, box.y + fy * box.height);
  return waitFor(
    "the agent's pointer to move",
    async () => {
      const out = await h.xdotool("getmouselocation", "--shell");
      const x = Number(/X=(\d+)/.exec(out)[1]), y = Number(/Y=(\d+)/.exec(out)[1]);
      return Math.abs(x - fx * W) <= 3 && Math.abs(y - fy * H) <= 3 ? [x, y] : null;
    },
    10000,
    200,
  );
}

async function endFromConsole(h, page, agent) {
  await page.click(".session-head button.danger");
  await page.waitForSelector(".session .badge.ended", { timeout: 15000 });
  await h.dismissInfo();
  const exit = await Promise.race([agent.exited, sleep(15000).then(() => null)]);
  check(exit && exit.code === 0, "the agent exits with status 0: " + JSON.stringify(exit));
  await page.click(".session-head button >> text=Close");
}

scenario("code_screen", async (h) => {
  if (!process.env.ZELK_NETNS) throw new Error("run this inside run-in-netns");
  await h.startX(W, H);
  pattern(h);
  await h.startServer();
  const page = await h.browser(["--disable-features=WebRtcHideLocalIpsWithMdns"]);
  await h.signInConsole();

  const agent = await join(h, page, "webrtc");
  await shareAndCheck(h, page, "", "webrtc");
  h.log("WebRTC shows the pattern");
  // Control: a click at a known place of the picture puts the agent's pointer there.
  const at = await pointerAfterClick(h, page, 0.25, 0.75);
  h.log("pointer moved to", at);
  check(await page.evaluate(() => document.activeElement?.matches(".session canvas.screen")), "Control gives the picture the keyboard");
  // The keys the browser keeps for itself, from the menu, arrive as X keysyms (in the
  // pattern's window, given the display's focus: the chat window may have taken it).
  const patternWin = (await h.xdotool("search", "--name", "^pattern")).trim().split("\n")[0];
  await h.xdotool("windowfocus", "--sync", patternWin);
  // (openbox takes Alt+Tab and Print for itself, so those are left out here.)
  for (const combo of ["super", "ctrlesc"]) await page.selectOption(".screen-bar select.keys", combo);
  await waitFor("the menu's keys on the agent's display", () => {
    const got = h.readLog("pattern").split("\n").filter((l) => l.startsWith("down ")).map((l) => l.slice(5));
    return got.join(" ") === "Super_L Control_L Escape";
  }, 10000);
  check((await h.keysDown()).length === 0, "the menu's keys are all released");
  // Room for the picture: the list hidden, the chat beside it; both back again.
  await page.click(".session-head .hide-list");
  check(!(await page.isVisible(".sidebar")), "the list on the left hides");
  await page.click(".screen-bar button >> text=Chat beside");
  check(await page.isVisible(".screen-side .chatlog"), "the chat shows beside the picture");
  await page.click(".screen-bar button >> text=Chat beside");
  await page.click(".session-head .hide-list");
  check(await page.isVisible(".sidebar"), "the list comes back");
  // The picture at its own size, then fitted again; full screen, and out of it.
  await page.selectOption(".screen-bar select.scale", "1");
  const css = await page.$eval(".session canvas.screen", (c) => [c.getBoundingClientRect().width, c.width]);
  check(Math.abs(css[0] - css[1]) < 1, "1:1 shows a canvas pixel per screen pixel: " + css);
  await page.selectOption(".screen-bar select.scale", "fit");
  await page.click(".screen-bar button >> text=Full screen");
  await waitFor("full screen", () => page.evaluate(() => document.fullscreenElement?.matches(".session .pane.fill") || false), 5000);
  check(await page.evaluate(() => document.activeElement?.matches(".session canvas.screen")), "the keyboard stays with the picture");
  await page.evaluate(() => document.exitFullscreen());

  // The agent is killed (a power cut) and started again with -resume auto: the picture
  // that stopped is dimmed with what happened over it and no stream status, the session
  // rejoins without a question, and keeps the technician's name for the customer.
  process.kill(-agent.pid, "SIGKILL");
  await page.waitForSelector(".session .badge.away", { timeout: 20000 });
  await page.waitForSelector(".session canvas.screen.stopped", { timeout: 20000 });
  check((await page.textContent(".session .screen-idle")).startsWith("Stopped"), "the panel says the picture stopped");
  check((await page.textContent(".session .screen-status")) === "", "the stream's status is cleared");
  const again = h.startAgent("webrtc-again", ["-resume", "auto"], {}, "webrtc");
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });
  await page.waitForSelector(".session .screen-idle >> text=The session is active again", { timeout: 10000 });
  await page.click(".tab[data-tab=files]");
  await page.waitForSelector(".listing tr[data-name]", { timeout: 15000 });
  await waitFor("the customer told by the technician's name", () =>
    h.chatLines(again).some((l) => l.t === "sys" && /^Tess Tech looked at the folder /.test(l.body || "")), 15000);
  h.log("resumed after a kill with the technician's name");

  await shareAndCheck(h, page, "relay", "relay");
  await pointerAfterClick(h, page, 0.75, 0.25);
  h.log("relay shows the pattern and takes input");
  await endFromConsole(h, page, again);

  // An agent whose WebRTC stack is missing answers the start with "screen_stop"; the
  // console asks again over the relay by itself.
  const noWebRTC = await join(h, page, "nowebrtc", {
    GST_PLUGIN_SYSTEM_PATH_1_0: path.join(h.dir, "no-plugins"),
    GST_PLUGIN_PATH_1_0: path.join(h.dir, "no-plugins"),
    GST_REGISTRY_1_0: path.join(h.dir, "gst-registry.bin"),
  });
  await shareAndCheck(h, page, "", "relay");
  h.log("fell back to the relay");
  await endFromConsole(h, page, noWebRTC);
});
