// The console's hashing and binary framing, checked against Node's own SHA-256 and the
// chunk frame's byte layout.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import test from "node:test";
import { SHA256 } from "../../tools/console/sha256.js";

// util.js builds DOM nodes only when called; its pure helpers load without a document.
const util = await import("../../tools/console/util.js");

test("SHA-256 in pieces of any size equals one pass of Node's", () => {
  for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 65536 * 3 + 17]) {
    const data = crypto.randomBytes(n);
    const h = new SHA256();
    for (let i = 0; i < n; ) {
      const k = Math.min(n - i, 1 + crypto.randomInt(200));
      h.update(data.subarray(i, i + k));
      i += k;
    }
    assert.equal(h.hex(), crypto.createHash("sha256").update(data).digest("hex"), `length ${n}`);
  }
});

test("chunk frames: big-endian short, transfer id and index, then the data", () => {
  const data = new Uint8Array([1, 2, 3]);
  const f = util.encodeFrame(0x01020304, 2 ** 40 + 5, 7, data);
  assert.deepEqual(
    [...f],
    [1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 5, 0, 0, 0, 7, 1, 2, 3],
  );
  const d = util.decodeFrame(f);
  assert.equal(d.short, 0x01020304);
  assert.equal(d.transferID, 2 ** 40 + 5);
  assert.equal(d.index, 7);
  assert.deepEqual([...d.data], [1, 2, 3]);
  assert.equal(util.decodeFrame(new Uint8Array(15)), null);
  assert.equal(util.decodeFrame(new Uint8Array(16 + 65537)), null);
  assert.deepEqual([...util.withShort(258, new Uint8Array([9]))], [0, 0, 1, 2, 9]);
});

test("agent texts: control and bidirectional characters are shown, not obeyed", () => {
  const cases = [
    ["photo_\u202Egpj.exe", "photo_\u27e8U+202E\u27e9gpj.exe"],
    ["a\u2066b\u2069c\u200Fd\u061C", "a\u27e8U+2066\u27e9b\u27e8U+2069\u27e9c\u27e8U+200F\u27e9d\u27e8U+061C\u27e9"],
    ["\u001b[31mred\u0007", "\u241b[31mred\u2407"],
    ["nul\u0000del\u007fc1\u0085", "nul\u2400del\u2421c1\u27e8U+0085\u27e9"],
    ["lines\nand\ttabs\r\n stay", "lines\nand\ttabs\r\n stay"],
    ["<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"],
    [42, "42"],
    [null, ""],
    [{ innerHTML: "<b>" }, '{"innerHTML":"<b>"}'],
    [{ toString: "x" }, '{"toString":"x"}'],
  ];
  for (const [input, want] of cases) assert.equal(util.visible(input), want, JSON.stringify(input));
});

test("download names: the last part, nothing hidden or reserved, never empty", () => {
  const cases = [
    ["report.pdf", "report.pdf"],
    ["photo_\u202Egpj.exe", "photo_gpj.exe"],
    ["..\\..\\windows\\system32\\evil.dll", "evil.dll"],
    ["/etc/passwd", "passwd"],
    ["a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"],
    ["line\nbreak", "line_break"],
    ["...", "download"],
    [" .hidden ", "hidden"],
    ["", "download"],
    [{ innerHTML: "x" }, "{_innerHTML___x_}"],
    ["x".repeat(300), "x".repeat(200)],
  ];
  for (const [input, want] of cases) assert.equal(util.downloadName(input), want, JSON.stringify(input));
});

test("a code's expiry: today as a time, a later day with its date", () => {
  const now = new Date(2027, 0, 5, 9, 0);
  const today = new Date(2027, 0, 5, 9, 10).toISOString();
  const week = new Date(2027, 0, 12, 9, 0).toISOString();
  assert.doesNotMatch(util.untilText(today, now), /2027/);
  assert.match(util.untilText(today, now), /09.10/);
  assert.match(util.untilText(week, now), /2027/);
  assert.match(util.untilText(week, now), /12/);
  assert.equal(util.untilText("not a time", now), "not a time");
});

test("a tile's JPEG quality is read from its luminance table (images made by PIL)", async () => {
  const { jpegQuality } = await import("../../tools/console/screen.js");
  const { execFileSync } = await import("node:child_process");
  const script = `
import io, sys
from PIL import Image
img = Image.new("RGB", (64, 48))
img.putdata([((x * 7) % 256, (y * 5) % 256, (x * y) % 256) for y in range(48) for x in range(64)])
for q in (30, 40, 55, 70, 90):
    b = io.BytesIO()
    img.save(b, "JPEG", quality=q)
    sys.stdout.write(b.getvalue().hex() + "\\n")
`;
  const lines = execFileSync("/usr/bin/python3", ["-c", script]).toString().trim().split("\n");
  const want = [30, 40, 55, 70, 90];
  lines.forEach((hex, i) => {
    const q = jpegQuality(Uint8Array.from(Buffer.from(hex, "hex")));
    assert.ok(Math.abs(q - want[i]) <= 1, `quality ${want[i]} read as ${q}`);
  });
  assert.equal(jpegQuality(new Uint8Array([0xff, 0xd8, 0xff, 0xda, 0, 2])), 0);
  assert.equal(jpegQuality(new Uint8Array(3)), 0);
});

test("an input notice becomes a warning line in the session's chat, as text", async () => {
  const { SessionView } = await import("../../tools/console/session.js");
  const lines = [];
  const view = { seq: 0, seen: SessionView.prototype.seen, tabs: [["chat", "Chat", { notice: (n) => lines.push(n) }]] };
  for (const payload of [
    { viewer_id: "v1", text: "input blocked: the user's active window runs as administrator" },
    { viewer_id: "v1", text: { innerHTML: "<b>" } },
    {},
  ]) {
    SessionView.prototype.onMessage.call(view, { type: "input_notice", payload });
  }
  assert.deepEqual(lines, [
    { level: "warn", text: "input blocked: the user's active window runs as administrator" },
    { level: "warn", text: "[object Object]" },
    { level: "warn", text: "" },
  ]);
});
