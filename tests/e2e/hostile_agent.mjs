// The console against a hostile agent: a scripted agent (zelk-hostile-agent) joins by code
// and answers every request with attack payloads, while headless Chromium drives every
// panel. The console must stay where it is, make no element it did not mean to make, show
// every text as text, throw nothing, ask nothing of other hosts; the server goes on serving.
import { check, scenario, waitFor } from "./harness.mjs";

// The elements the console makes itself (el() refuses any other), besides the page's own.
const CONSOLE_TAGS = ("a button canvas dd div dl dt h2 h3 input label li option p pre progress " +
  "select span table tbody td textarea th thead tr ul").split(" ");

await scenario("hostile_agent", async (h) => {
  if (!process.env.ZELK_HOSTILE_AGENT) throw new Error("ZELK_HOSTILE_AGENT is not set (run through CTest)");
  const { url, pin } = await h.startServer();
  const page = await h.browser();
  const foreign = [];
  page.on("request", (r) => {
    const u = r.url();
    if (!u.startsWith(url) && !u.startsWith("blob:") && !u.startsWith("data:")) foreign.push(u);
  });
  const navigations = [];
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) navigations.push(f.url());
  });
  await h.signInConsole();
  const consoleURL = page.url();
  navigations.length = 0;
  // Script sinks need Trusted Types: markup cannot be parsed into the page at all.
  const sink = await page.evaluate(() => {
    try {
      document.createElement("div").innerHTML = "<b>x</b>";
      return "innerHTML took a plain text";
    } catch (err) {
      return err instanceof TypeError ? "" : String(err);
    }
  });
  check(sink === "", "Trusted Types are required: " + sink);
  await waitFor("the page's report of the blocked sink", () => h.consoleErrors.length > 0, 5000);
  h.consoleErrors.length = 0;
  // What the page is made of before any agent speaks.
  await page.evaluate(() => {
    window.__baseline = new Set(document.querySelectorAll("*"));
  });

  // Every check after each panel.
  const audit = async (where) => {
    const bad = await page.evaluate((tags) => {
      const out = [];
      if (window.__pwned !== undefined) out.push("ran the agent's script: " + window.__pwned);
      for (const n of document.querySelectorAll("*")) {
        const tag = n.tagName.toLowerCase();
        if (!window.__baseline.has(n) && !tags.includes(tag)) out.push("an element the console did not make: " + tag);
        for (const a of n.attributes) {
          if (a.name.startsWith("on")) out.push(`an event attribute ${a.name} on ${tag}`);
          if (a.name === "srcdoc" || a.name === "http-equiv") out.push(`attribute ${a.name} on ${tag}`);
          if (/^\s*javascript:/i.test(a.value)) out.push(`a javascript: URL in ${a.name} of ${tag}`);
        }
      }
      return out;
    }, CONSOLE_TAGS);
    check(page.url() === consoleURL && navigations.length === 0, `${where}: no navigation (${navigations.join(", ")})`);
    check(bad.length === 0, `${where}: ${bad.join("; ")}`);
    check(foreign.length === 0, `${where}: no request to another host: ${foreign.join(", ")}`);
    check(h.consoleErrors.length === 0, `${where}: no error in the page: ${h.consoleErrors.join("\n")}`);
    h.log(`${where}: clean`);
  };
  const shows = (selector, text, timeout = 15000) =>
    waitFor(`${selector} showing ${JSON.stringify(text)}`, () =>
      page.evaluate(([s, t]) => [...document.querySelectorAll(s)].some((n) => n.textContent.includes(t)), [selector, text]),
      timeout,
    );

  const code = await h.issueCode();
  const agent = h.spawn("hostile", process.env.ZELK_HOSTILE_AGENT, [url, pin, code, "dev-1"]);
  await waitFor("the hostile agent's session", () => {
    if (agent.exitCode !== null) throw new Error("the hostile agent exited:\n" + h.readLog("hostile"));
    return h.readLog("hostile").includes("joined ");
  });
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });
  await shows("#sessions", "<img src=x onerror=window.__pwned=8>\u27e8U+202E\u27e9exe.txt");
  await audit("session open");

  // Chat: the agent answers with markup, and with an object for the text (dropped by the server).
  await page.fill(".chatform input", "Hello?");
  await page.press(".chatform input", "Enter");
  await shows(".msg.customer .body", "<img src=x onerror=");
  await audit("chat");

  // Commands: markup on both streams, an object for the output, 1 MiB of output, exit codes of the wrong kind.
  await page.click(".tab[data-tab=commands]");
  await page.fill(".cmdform textarea", "whoami");
  await page.click(".cmdform .run");
  await shows("pre.output", "<script>window.__pwned=3</script>");
  await shows(".run-status", "<img src=x onerror=");
  await shows("pre.output", "photo_\u27e8U+202E\u27e9gpj.exe");
  await shows("pre.output", "\u241b[31mred");
  await audit("commands");

  // Files: a listing full of markup, a 1 MiB name and a bidi name, a download of that name,
  // a listing with objects for texts, and an upload the agent refuses with markup.
  await page.click(".tab[data-tab=files]");
  await shows(".listing td.name", "<meta http-equiv=");
  await shows(".listing td.name", "photo_\u27e8U+202E\u27e9gpj.exe");
  await shows(".files .dim, .pane .dim", "<a href=");
  const row = page.locator(".listing tr").filter({ has: page.locator("td.name", { hasText: "photo_\u27e8U+202E\u27e9gpj" }) });
  const [download] = await Promise.all([page.waitForEvent("download"), row.locator("button").click()]);
  check(download.suggestedFilename() === "photo_gpj.exe", "the download's name is cleaned: " + download.suggestedFilename());
  await shows(".transfer[data-kind=download]", "the agent reports <img");
  await page.click(".pathbar button >> text=Refresh");
  await shows(".pane .dim", "Cannot list: the computer's answer could not be read");
  await page.setInputFiles("input[type=file]", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hi") });
  await shows(".transfer[data-kind=upload]", "<script>window.__pwned=3</script>");
  await audit("files");

  // Inventory: markup in every field, and fields no record knows.
  await page.click(".tab[data-tab=inventory]");
  await page.locator(".session-body button.primary", { hasText: "Collect inventory" }).click();
  await shows(".inv", "<meta http-equiv=");
  await shows(".inv", "<iframe srcdoc=");
  await audit("inventory");

  // Screen: an offer that is no SDP, candidates that are none, tiles that are no tiles, a
  // stop with markup (over WebRTC first, then over the relay it falls back to).
  await page.click(".tab[data-tab=screen]");
  await page.locator(".session-body button.primary", { hasText: "Start" }).click();
  await shows(".screen-idle", "Stopped: <meta http-equiv=", 20000);
  await audit("screen");

  // Summary: sent; the agent answers in the chat again.
  await page.click(".tab[data-tab=summary]");
  await page.fill(".sumform textarea", "Done.");
  await page.click(".sumform button.primary");
  await page.click(".tab[data-tab=chat]");
  await waitFor("the agent's second chat answer", () =>
    page.evaluate(() => document.querySelectorAll(".msg.customer").length >= 2),
  );
  await audit("summary");

  // The server still serves: the agent is alive, the console reloads and a new code comes.
  check(agent.exitCode === null, "the hostile agent is still connected");
  const again = await page.request.get(url + "/console/");
  check(again.status() === 200, "the console page still loads");
  check(/^\d{6}$/.test(await h.issueCode()), "a new code");
  await audit("the end");

  // Sign-out ends the token on the server, not only in the page.
  const token = await page.evaluate(() => sessionStorage.getItem("zelk-console-token"));
  const before = await page.request.post(url + "/console/api/code", { headers: { Authorization: "Bearer " + token } });
  check(before.status() === 200, "the token works before sign-out: " + before.status());
  await page.click("#sign-out");
  await page.waitForSelector("#signin:not([hidden])");
  const after = await page.request.post(url + "/console/api/code", { headers: { Authorization: "Bearer " + token } });
  check(after.status() === 401, "the token is revoked after sign-out: " + after.status());
});
