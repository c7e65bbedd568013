// Unattended access from the install code to a session nobody at the computer answers: the
// technician makes an install code in the console, "install" enrolls the computer with it
// (terms accepted, unattended access allowed on the command line), the presence program
// shows the computer online in the console, and "Open" starts a session that is allowed
// without a question; a command runs in it, and the console ends it.
import fs from "node:fs";
import path from "node:path";
import { check, scenario, sleep, waitFor } from "./harness.mjs";

scenario("unattended", async (h) => {
  await h.startX();
  await h.startServer();
  const page = await h.browser();
  await h.signInConsole();

  await page.click("#install-code");
  const code = (await page.textContent("#issued-code", { timeout: 10000 })).trim();
  check(/^[A-Z0-9]{5}_[A-Z0-9]+$/.test(code), "an install code with the built-in prefix: " + code);
  check(/\b20\d\d\b/.test(await page.textContent("#code-banner")), "a 7-day code's banner shows its date");

  const data = path.join(h.dir, "enrolled");
  const install = h.startAgent("install", ["install", "-token", code, "-unattended", "yes", "-data-dir", data,
    "-server", h.url, "-pin", h.pin]);
  await h.acceptTerms();
  await h.dismissInfo();
  const done = await Promise.race([install.exited, sleep(30000).then(() => null)]);
  check(done && done.code === 0, "install exits with status 0: " + JSON.stringify(done));
  check(fs.existsSync(path.join(data, "device.crt")) && fs.existsSync(path.join(data, "jump.json")), "enrolled");
  h.log("enrolled");

  // The presence program: started by the installer, or here when it did not.
  const online = "#devices li[data-device] .dot.on";
  const already = await page.waitForSelector(online, { timeout: 10000 }).catch(() => null);
  if (!already) h.startAgent("jump", ["jump", "-data-dir", data]);
  const device = await page.waitForSelector("#devices li[data-device]:has(.dot.on)", { timeout: 30000 });
  check((await device.textContent()).includes("unattended"), "the computer allows unattended access");
  h.log("computer online");

  await device.$eval("button", (b) => b.click());
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });
  check((await page.textContent(".chatlog")).includes("without asking"), "allowed without a question");
  h.log("unattended session active");

  await page.click(".tab[data-tab=commands]");
  await page.selectOption(".cmdform select", "sh");
  await page.fill(".cmdform textarea", "echo unattended-ok");
  await page.click(".cmdform .run");
  await page.locator(".run-card").first().locator("pre.output >> text=unattended-ok").waitFor({ timeout: 15000 });

  await page.click(".session-head button.danger");
  await page.waitForSelector(".session .badge.ended", { timeout: 15000 });
  // The computer stays present for the next technician.
  await waitFor("the computer online again", () => page.$("#devices li[data-device] .dot.on"), 20000);

  // Removed while a session runs on it: the session ends, the computer leaves the list, and
  // its presence program ends with the revocation message once its next dial is refused.
  await page.click("#devices li[data-device] button:not(.remove)");
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });
  await page.click("#devices li[data-device] button.remove");
  await page.waitForSelector(".session[data-session] .badge.ended", { timeout: 15000 });
  await waitFor("the computer gone from the list", async () => !(await page.$("#devices li[data-device]")));
  const told = await h.findWindow({ title: "Remote Support" });
  await waitFor("the revocation in the presence program's log", () =>
    fs.readFileSync(path.join(data, "agent.log"), "utf8").includes("support certificate was revoked"),
  );
  await h.keys(told, "Return");
  h.log("computer removed");
});
