// A customer's help request from the first click to the end, with one agent under Xvfb and
// its real Tk windows: sign-up page, terms, sign-in, request form, the line, take-over,
// consent; then chat both ways, a command with streamed output and a cancel, an upload and
// a download with matching SHA-256, the inventory, the AI-assist notice, a summary saved on
// the Desktop, and the session ended from the agent's chat window.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { check, scenario, sha256, sleep, waitFor } from "./harness.mjs";

scenario("help_request", async (h) => {
  await h.startX();
  await h.startServer({ heartbeat: 1 });
  const page = await h.browser();

  // The customer makes an account on the sign-up page.
  await page.goto(h.url + "/get-help?tab=signup");
  await page.fill("#name", "Ann Example");
  await page.fill("#email", "ann@example.test");
  await page.fill("#phone", "555 0100");
  await page.fill("#company", "Acme");
  await page.fill("#password", "customer-pass-1");
  await page.click("#create");
  await page.waitForSelector("#result.ok-text");
  h.log("customer account made");

  await h.signInConsole();

  // The agent: terms, sign-in, the request form.
  const agent = h.startAgent("ann", []);
  await h.acceptTerms();
  const login = await h.findWindow({ kind: "login" });
  await h.type(login, "ann@example.test");
  await h.keys(login, "Tab");
  await h.type(login, "customer-pass-1");
  await h.keys(login, "Return");
  const intake = await h.findWindow({ kind: "intake" });
  await sleep(300);
  // Focus is on the help type (the name came from the account): pick the first, describe, submit.
  await h.keys(intake, "Down");
  await sleep(300);
  await h.keys(intake, "Return", "Tab");
  await h.type(intake, "The printer jams on every page.");
  await h.keys(intake, "ctrl+Tab", "space");
  h.log("help request filed");

  // The technician sees it in line and takes it; the customer allows the session.
  const item = await page.waitForSelector("#queue li[data-request]", { timeout: 30000 });
  check((await item.textContent()).includes("Ann Example"), "the request names the customer");
  check((await item.textContent()).includes("printer jams"), "the request carries the description");
  await item.$eval("button", (b) => b.click());
  await h.allowSession();
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });
  h.log("session active");

  // Chat both ways.
  await page.fill(".chatform input", "Hello Ann, Tess here.");
  await page.press(".chatform input", "Enter");
  await waitFor("the chat message on the customer's side", () =>
    h.chatLines(agent).some((l) => l.t === "msg" && l.body === "Hello Ann, Tess here." && l.who === "Tess Tech"),
  );
  const chatWin = await h.findWindow({ kind: "chat" });
  await h.type(chatWin, "Hi Tess, thanks!");
  await h.keys(chatWin, "Return");
  await page.waitForSelector(".msg.customer >> text=Hi Tess, thanks!", { timeout: 15000 });
  h.log("chat both ways");

  // A command whose output arrives while it runs, then cancelled.
  await page.click(".tab[data-tab=commands]");
  await page.selectOption(".cmdform select", "sh");
  const shells = await page.$$eval(".cmdform select option", (os) => os.map((o) => o.value));
  check(shells.join(",") === "sh,bash", "a Linux agent is offered its own shells: " + shells);
  await page.fill(".cmdform textarea", "echo first; sleep 1; echo second >&2; sleep 60; echo never");
  await page.click(".cmdform .run");
  const card = page.locator(".run-card").first();
  await card.locator("pre.output >> text=second").waitFor({ timeout: 15000 });
  check((await card.locator(".run-status").textContent()).includes("running"), "still running while output streams");
  check((await card.locator("pre.output .stderr").textContent()).includes("second"), "stderr is marked as such");
  await card.locator("button >> text=Cancel").click();
  await card.locator(".run-status.fail >> text=cancelled").waitFor({ timeout: 15000 });
  h.log("command streamed and cancelled");

  // A reload keeps the work: the chat both ways, the cards, and a command still running,
  // which can be cancelled from the reloaded page.
  await page.fill(".cmdform textarea", "echo still-running; sleep 60");
  await page.click(".cmdform .run");
  await page.locator(".run-card").first().locator("pre.output >> text=still-running").waitFor({ timeout: 15000 });
  await page.reload();
  await page.waitForSelector("#conn-state.ok", { timeout: 15000 });
  await page.waitForSelector(".msg.tech >> text=Hello Ann, Tess here.", { timeout: 15000 });
  await page.waitForSelector(".msg.customer >> text=Hi Tess, thanks!");
  await page.click(".tab[data-tab=commands]");
  const again = page.locator(".run-card", { hasText: "still-running" }).first();
  await again.locator("pre.output >> text=still-running").waitFor({ timeout: 15000 });
  check((await page.locator(".run-card", { hasText: "echo first" }).locator(".run-status").textContent()).includes("cancelled"),
    "the cancelled command's card came back with its end");
  await again.locator("button >> text=Cancel").click();
  await again.locator(".run-status.fail >> text=cancelled").waitFor({ timeout: 15000 });
  h.log("reload kept the chat and the commands; a running one cancelled after it");

  // A second tab sees the story, and then what the first does.
  const tab2 = await h.chromium.newPage();
  await h.signInConsole(tab2);
  await tab2.waitForSelector(".msg.tech >> text=Hello Ann, Tess here.", { timeout: 15000 });
  await page.fill(".cmdform textarea", "echo from-the-first-tab");
  await page.click(".cmdform .run");
  await tab2.click(".tab[data-tab=commands]");
  await tab2.locator(".run-card pre.output >> text=from-the-first-tab").waitFor({ timeout: 15000 });
  await tab2.close();
  h.log("a second tab follows the session");

  // A customer's line while the technician is elsewhere: counted on the Chat tab and in
  // the page's title, and cleared by opening the chat.
  await h.type(chatWin, "One more thing.");
  await h.keys(chatWin, "Return");
  await page.waitForSelector(".tab[data-tab=chat] >> text=Chat (1)", { timeout: 15000 });
  check(/^\(\d+\) /.test(await page.title()), "the title counts it: " + (await page.title()));
  await page.click(".tab[data-tab=chat]");
  check((await page.textContent(".tab[data-tab=chat]")) === "Chat", "opening the chat clears the count");

  // A server that stops answering: the console says so, keeps what is typed meanwhile on
  // show as waiting, and sends it when the server is back.
  await page.click(".tab[data-tab=chat]");
  process.kill(h.server.pid, "SIGSTOP");
  try {
    await page.waitForSelector("#conn-state.bad >> text=Reconnecting…", { timeout: 10000 });
    await page.fill(".chatform input", "Typed while the server was away.");
    await page.press(".chatform input", "Enter");
    await page.waitForSelector(".msg.tech.waiting >> text=Typed while the server was away.");
    await page.click(".tab[data-tab=commands]");
    await page.fill(".cmdform textarea", "echo never-sent");
    await page.click(".cmdform .run");
    await page.waitForSelector(".run-card .run-status.fail >> text=Not sent: the connection to the server is down.");
    await page.click(".tab[data-tab=chat]");
  } finally {
    process.kill(h.server.pid, "SIGCONT");
  }
  await page.waitForSelector("#conn-state.ok", { timeout: 20000 });
  await waitFor("the waiting message on the customer's side", () =>
    h.chatLines(agent).some((l) => l.t === "msg" && l.body === "Typed while the server was away."), 20000);
  check((await page.locator(".msg.tech.waiting").count()) === 0, "nothing waits any more");
  check((await page.locator(".msg.tech", { hasText: "Typed while the server was away." }).count()) === 1,
    "the message shows once, also after the story came again");
  h.log("a stopped server shown, and the message sent when it came back");

  // Bulk output: the page keeps a bounded tail, and all of it downloads; the command comes
  // back with the up key, and Clear takes the finished cards away.
  await page.click(".tab[data-tab=commands]");
  await page.fill(".cmdform textarea", "seq 1 200000");
  await page.click(".cmdform .run");
  const bulk = page.locator(".run-card").first();
  await bulk.locator(".run-status.ok").waitFor({ timeout: 30000 });
  await bulk.locator("pre.output >> text=199999").waitFor({ timeout: 10000 });
  const kept = await bulk.locator("pre.output").evaluate((p) => p.textContent.length);
  check(kept < 300 * 1024, "the page keeps a bounded tail of the output: " + kept);
  check((await bulk.locator(".output-note").textContent()).includes("earlier output not shown"), "the page says what it does not show");
  const seqText = Array.from({ length: 200000 }, (_, i) => `${i + 1}\n`).join("");
  const [all] = await Promise.all([page.waitForEvent("download"), bulk.locator(".output-note button").click()]);
  check(sha256(fs.readFileSync(await all.path())) === sha256(seqText), "the downloaded output is the whole output");
  await page.fill(".cmdform textarea", "");
  await page.focus(".cmdform textarea");
  await page.keyboard.press("ArrowUp");
  check((await page.inputValue(".cmdform textarea")) === "seq 1 200000", "the up key brings the last command back");
  await page.keyboard.press("ArrowUp");
  check((await page.inputValue(".cmdform textarea")) === "echo never-sent", "and the one before (refused, to run again)");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  check((await page.inputValue(".cmdform textarea")) === "", "down again: the technician's own text");
  await page.click(".cmdform .clear");
  check((await page.locator(".run-card").count()) === 0, "Clear removes the finished commands");
  h.log("bulk output bounded and downloadable; history and clear");

  // Files: an upload and a download, each with the digest checked on both sides.
  await page.click(".tab[data-tab=files]");
  await page.waitForSelector(".listing tr[data-name]", { timeout: 15000 });
  const upload = crypto.randomBytes(1536 * 1024 + 77);
  await page.setInputFiles(".pathbar input[type=file]", { name: "upload.bin", mimeType: "application/octet-stream", buffer: upload });
  await page.waitForSelector(".transfer[data-kind=upload][data-state=done][data-match=yes]", { timeout: 30000 });
  const landed = fs.readFileSync(path.join(agent.home, "upload.bin"));
  check(sha256(landed) === sha256(upload), "the uploaded file on the agent's disk has the same SHA-256");
  const shown = await page.getAttribute(".transfer[data-kind=upload]", "data-sha256");
  check(shown === sha256(upload), "the console shows the file's SHA-256");

  // A file dropped on the listing is uploaded into the folder shown.
  const dropped = crypto.randomBytes(700 * 1024 + 3);
  const dt = await page.evaluateHandle((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const d = new DataTransfer();
    d.items.add(new File([bytes], "dropped.bin", { type: "application/octet-stream" }));
    return d;
  }, dropped.toString("base64"));
  await page.dispatchEvent(".listing", "dragover", { dataTransfer: dt });
  await page.dispatchEvent(".listing", "drop", { dataTransfer: dt });
  await page.waitForSelector(".transfer[data-kind=upload][data-state=done][data-match=yes] >> text=dropped.bin", { timeout: 30000 });
  check(sha256(fs.readFileSync(path.join(agent.home, "dropped.bin"))) === sha256(dropped), "the dropped file arrived whole");
  // The columns sort by a click on their heading: size, largest first on the second click.
  await page.waitForSelector(".listing tr[data-name='dropped.bin']", { timeout: 10000 });
  await page.click(".listing th[data-sort=size]");
  await page.click(".listing th[data-sort=size]");
  const files = await page.$$eval(".listing tr:not(.dir)[data-name]", (rows) => rows.map((r) => r.dataset.name));
  check(files[0] === "upload.bin", "largest first: " + files.join(", "));

  const original = crypto.randomBytes(3 * 1024 * 1024 + 5);
  fs.writeFileSync(path.join(agent.home, "report.bin"), original);
  await page.click(".pathbar button >> text=Refresh");
  const row = await page.waitForSelector(".listing tr[data-name='report.bin']");
  const [download] = await Promise.all([page.waitForEvent("download"), row.$eval("button", (b) => b.click())]);
  const saved = await download.path();
  check(sha256(fs.readFileSync(saved)) === sha256(original), "the downloaded file has the SHA-256 of the original");
  await page.waitForSelector(".transfer[data-kind=download][data-state=done][data-match=yes]");
  h.log("upload and download checked");

  // Cancel midway through a large upload: the agent drops it with its temporary file, the
  // card says "Cancelled" once the agent answers, and the customer is told.
  const big = await page.evaluateHandle((n) => {
    const d = new DataTransfer();
    d.items.add(new File([new Uint8Array(n)], "big.bin", { type: "application/octet-stream" }));
    return d;
  }, 160 * 1024 * 1024);
  await page.dispatchEvent(".listing", "dragover", { dataTransfer: big });
  await page.dispatchEvent(".listing", "drop", { dataTransfer: big });
  const bigCard = page.locator(".transfer[data-kind=upload]", { hasText: "big.bin" });
  await page.waitForFunction(() => {
    const card = [...document.querySelectorAll(".transfer[data-kind=upload]")].find((c) => c.textContent.includes("big.bin"));
    return card && card.querySelector("progress").value > 0;
  }, null, { timeout: 30000 });
  const temps = () => fs.readdirSync(agent.home).filter((f) => f.startsWith(".zelk-upload-"));
  check(temps().length === 1, "the upload's temporary file is on the agent's side while it runs");
  await bigCard.locator("button", { hasText: "Cancel" }).click();
  await page.waitForSelector(".transfer[data-kind=upload][data-state=cancelled] >> text=\"Cancelled\"", { timeout: 15000 });
  check(temps().length === 0, "no temporary file left after the cancel: " + temps().join(", "));
  check(!fs.existsSync(path.join(agent.home, "big.bin")), "the cancelled upload did not land");
  await waitFor("the customer told of the cancelled upload", () =>
    h.chatLines(agent).some((l) => l.t === "sys" && /could not save big\.bin .*: cancelled/.test(l.body || "")),
  );
  h.log("a large upload cancelled midway");

  // The inventory with its security summary.
  await page.click(".tab[data-tab=inventory]");
  await page.waitForSelector(".inv .card.security li", { timeout: 60000 });
  const inv = await page.textContent(".inv");
  check(inv.includes("Operating system") && inv.includes("Disks"), "the inventory shows the system and its disks");
  h.log("inventory shown");

  // AI assist: the customer is told.
  await page.click(".session-head .toggle input");
  await waitFor("the AI notice in the customer's chat", () =>
    h.chatLines(agent).some((l) => l.t === "sys" && /AI assist active/.test(l.body || "")),
  );
  await page.reload();
  await page.waitForSelector("#conn-state.ok", { timeout: 15000 });
  await waitFor("the AI toggle on after a reload", () => page.$eval(".session-head .toggle input", (i) => i.checked), 10000);

  // A summary, saved on the customer's Desktop.
  await page.click(".tab[data-tab=summary]");
  await page.fill(".sumform textarea", "Cleaned the printer's paper path.\nAll fixed.");
  await page.click(".sumform button.primary");
  const desktop = path.join(agent.home, "Desktop");
  const file = await waitFor("the summary on the Desktop", () => fs.readdirSync(desktop).find((f) => f.startsWith("Support summary ")));
  const text = fs.readFileSync(path.join(desktop, file), "utf8");
  check(text.includes("All fixed.\r\n") && text.startsWith("Support session summary\r\n"), "the summary's text, CR LF lines");
  check((fs.statSync(desktop).mode & 0o777) === 0o755, "the missing Desktop folder was made with mode 0755");
  check(h.chatLines(agent).some((l) => l.t === "sys" && (l.body || "").includes("A copy was saved on your Desktop: Support summary ")),
    "the customer is told where the copy is");
  const summaryWin = await h.findWindow({ kind: "summary" });
  await h.keys(summaryWin, "Return");
  h.log("summary saved on the Desktop");

  // The technician's record: private notes, and the transcript of what was done.
  await page.click(".tab[data-tab=notes]");
  await page.fill("textarea.notes", "Customer prefers calls after 3 pm.");
  const [tfile] = await Promise.all([page.waitForEvent("download"), page.click(".session-head .transcript button[data-kind=json]")]);
  const record = JSON.parse(fs.readFileSync(await tfile.path(), "utf8"));
  const chats = record.events.filter((e) => e.type === "chat").map((e) => `${e.payload.sender_type}: ${e.payload.body}`);
  check(chats.includes("technician: Hello Ann, Tess here.") && chats.includes("customer: Hi Tess, thanks!"), "the chat both ways: " + chats);
  const exits = record.events.filter((e) => e.type === "exec_exit").map((e) => e.payload.exit_code);
  check(exits.includes(0) && record.events.some((e) => e.type === "exec_exit" && /cancel/.test(e.payload.error || "")), "exit codes and the cancel");
  const fromTab = record.commands.find((c) => c.cmd === "echo from-the-first-tab");
  check(fromTab && fromTab.output === "from-the-first-tab\n", "a command's output: " + JSON.stringify(fromTab));
  check(record.events.some((e) => e.type === "file_ack" && e.payload.status === "done" && e.payload.sha256 === sha256(upload)), "the upload's digest");
  check(record.events.some((e) => e.type === "ai_status" && e.payload.active), "the AI event");
  check(record.notes === "Customer prefers calls after 3 pm.", "the notes");
  check(record.events.every((e) => !Number.isNaN(Date.parse(e.at))), "every event has its time");
  const [tText] = await Promise.all([page.waitForEvent("download"), page.click(".session-head .transcript button[data-kind=txt]")]);
  const ttext = fs.readFileSync(await tText.path(), "utf8");
  check(ttext.includes("Chat     Ann Example: Hi Tess, thanks!") && ttext.includes("Command  (sh) seq 1 200000"), "the text transcript");
  check(/Transfer upload to \S*big\.bin: cancel asked for/.test(ttext) && /Transfer upload to \S*big\.bin: cancelled/.test(ttext),
    "the cancel and the agent's answer in the transcript");
  h.log("transcript checked");

  // A picture of the console with the session open, for the documentation.
  if (process.env.ZELK_E2E_SCREENSHOT) {
    await page.click(".tab[data-tab=commands]");
    await page.fill(".cmdform textarea", "printf 'Print spooler restarted\\n'; ls -1 ~");
    await page.click(".cmdform .run");
    await page.locator(".run-card").first().locator(".run-status.ok").waitFor({ timeout: 15000 });
    await page.screenshot({ path: process.env.ZELK_E2E_SCREENSHOT });
  }

  // The customer ends the session from the chat window.
  await h.clickIn(chatWin, 380, 20);
  const confirm = await h.findWindow({ classname: "__tk__messagebox" });
  await h.keys(confirm, "alt+y");
  await page.waitForSelector(".session .badge.ended", { timeout: 20000 });
  await page.click(".tab[data-tab=chat]");
  check((await page.textContent(".chatlog")).includes("the customer ended it"), "the console says who ended it");
  await h.dismissInfo();
  const exit = await Promise.race([agent.exited, sleep(15000).then(() => null)]);
  check(exit && exit.code === 0, "the agent exits with status 0 after the session: " + JSON.stringify(exit));
});
