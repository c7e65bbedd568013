// The README's main job as a developer meets it: scripts/run without a display starts the
// dev server, a private Xvfb and an agent with a fresh code, and answers the agent's windows
// itself. The console signs in with what it printed and finds the session active; no key is
// left held down on that display by the answers; the agent lives in a home of its own, so
// Ctrl-C leaves nothing (a restart entry) in the developer's home, and the printed command
// line restarts only the agent.
import fs from "node:fs";
import path from "node:path";
import { check, scenario, sleep, sourceDir, waitFor } from "./harness.mjs";

scenario("run_script", async (h) => {
  const home = path.join(h.dir, "developer");
  fs.mkdirSync(home);
  const state = path.join(h.dir, "state");
  const run = h.spawn("run", path.join(sourceDir, "scripts/run"), [], {
    env: h.env({ HOME: home, DISPLAY: "", ZELK_RUN_LISTEN: "127.0.0.1:0", ZELK_RUN_STATE: state }),
  });
  const said = await waitFor("scripts/run to print the console's address", () => {
    const out = h.readLog("run");
    if (run.exitCode !== null) throw new Error("scripts/run exited:\n" + out);
    const url = /Technician console:\s+(https:\/\/\S+)\/console\//.exec(out);
    const email = /Sign in as:\s+(\S+)/.exec(out);
    const password = /Password:\s+(\S+)/.exec(out);
    const display = /Display:\s+(:\d+)/.exec(out);
    const again = /started again.*\n\s+(env .*)\n/.exec(out);
    return url && email && password && display && again && { url: url[1], email: email[1], password: password[1], display: display[1], again: again[1] };
  }, 60000);
  h.url = said.url;
  h.techEmail = said.email;
  h.techPassword = said.password;
  check(said.again.includes(`HOME=${path.join(state, "agent", "home")}`), "the agent's command line names its own home: " + said.again);
  check(said.again.includes(" -code "), "the agent's command line: " + said.again);

  const page = await h.browser();
  await h.signInConsole();
  await page.waitForSelector(".session .badge.active", { timeout: 60000 });
  await waitFor("the script to say it allowed the session", () => h.readLog("run").includes("session allowed on the user's behalf"));
  await sleep(500);
  h.display = said.display;
  const held = await h.keysDown();
  check(held.length === 0, "no key held down on the agent's display after the answers: " + held.join(", "));
  h.log("session active through scripts/run; no key held");

  // Ctrl-C: everything stops, and the developer's home holds nothing of the agent's.
  process.kill(run.pid, "SIGINT");
  const exit = await Promise.race([run.exited, sleep(20000).then(() => null)]);
  check(exit && exit.code === 0, "scripts/run ends on Ctrl-C: " + JSON.stringify(exit));
  const left = [];
  const walk = (d) => {
    for (const f of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, f.name);
      left.push(p);
      if (f.isDirectory()) walk(p);
    }
  };
  walk(home);
  check(left.length === 0, "nothing in the developer's home: " + left.join(", "));
  check(fs.existsSync(path.join(state, "agent", "home", ".config")), "the agent's home is in the build folder");
});
