// Bulk command output in the technician console, end to end: a real agent prints 10 MB,
// the dev server relays it, and headless Chromium shows it. Measured in one run: the time
// from Run to the exit code on show, against the time a 10 MB download of the same bytes
// takes on the same connection; the longest stall of the page's own timer meanwhile; and
// how much text the page keeps in its DOM. The goal: shown within 2 s, the page never
// stalled for long, the DOM bounded.
//
//   cmake --build build/default --target console_output_bench
import fs from "node:fs";
import path from "node:path";
import { check, scenario } from "../../tests/e2e/harness.mjs";

const SIZE = 10_000_000;
const LINE = "0123456789012345678901234567890123456789abcdefghijklmnopqrstuvw\n";
const RUNS = 3;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

scenario("console_output_bench", async (h) => {
  await h.startX();
  await h.startServer();
  const page = await h.browser();
  await h.signInConsole();
  const code = await h.issueCode(page);
  const agent = h.startAgent("bench", ["-code", code]);
  await h.acceptTerms();
  await h.allowSession();
  await page.waitForSelector(".session .badge.active", { timeout: 30000 });
  fs.writeFileSync(path.join(agent.home, "bulk.txt"), LINE.repeat(Math.ceil(SIZE / LINE.length)).slice(0, SIZE));

  await page.click(".tab[data-tab=commands]");
  await page.selectOption(".cmdform select", "sh");
  const shown = [], stalls = [], dom = [];
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(() => {
      window.__gap = 0;
      let last = performance.now();
      window.__ticker = setInterval(() => {
        const now = performance.now();
        window.__gap = Math.max(window.__gap, now - last);
        last = now;
      }, 10);
    });
    await page.fill(".cmdform textarea", `cat bulk.txt; echo end-of-output-${i}`);
    const t0 = Date.now();
    await page.click(".cmdform .run");
    const card = page.locator(".run-card").first();
    await card.locator(".run-status.ok").waitFor({ timeout: 120000 });
    await card.locator(`pre.output >> text=end-of-output-${i}`).waitFor({ timeout: 10000 });
    shown.push(Date.now() - t0);
    stalls.push(await page.evaluate(() => (clearInterval(window.__ticker), window.__gap)));
    dom.push(await card.locator("pre.output").evaluate((p) => p.textContent.length));
  }

  await page.click(".tab[data-tab=files]");
  const row = await page.waitForSelector(".listing tr[data-name='bulk.txt']", { timeout: 15000 });
  const downloads = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = Date.now();
    const [download] = await Promise.all([page.waitForEvent("download"), row.$eval("button", (b) => b.click())]);
    await download.path();
    downloads.push(Date.now() - t0);
  }

  const out = median(shown), down = median(downloads);
  console.log(`console output: ${(SIZE / 1e6).toFixed(0)} MB shown in ${out} ms (median of ${RUNS}: ${shown.join(", ")} ms); ` +
    `the same bytes downloaded in ${down} ms; ratio ${(out / down).toFixed(2)}`);
  console.log(`longest stall of the page's 10 ms timer while output streamed: ${Math.round(Math.max(...stalls))} ms; ` +
    `text in the DOM: ${Math.max(...dom)} characters of ${SIZE}`);
  check(out < 2000, `10 MB shown within 2 s: ${out} ms`);
  check(Math.max(...dom) < 1 << 20, "the DOM keeps a bounded tail");
});
