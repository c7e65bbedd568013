// A whole batch of tile frames checked by an independent reader: Debian's
// Python walks each JPEG's segments itself (baseline frame, 4:2:0, no
// application segment, quantisation tables of quality 70, the Huffman tables of
// annex K byte for byte) and decodes it with PIL against the source pixels.
// POSIX only: the encoder is portable and its other tests run everywhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "screen/tiles.h"
#include "screen/tiles_test_util.h"

namespace zelk::screen {
namespace {

const char* kProgram = R"PY(
import io, struct, sys
from PIL import Image

frame_path, batch_path, W, H = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
src = open(frame_path, "rb").read()
data = open(batch_path, "rb").read()
msgs = []
i = 0
while i < len(data):
    (n,) = struct.unpack_from("<I", data, i)
    msgs.append(data[i + 4:i + 4 + n])
    i += 4 + n

# Annex K: bits (codes of each length 1..16) and values of the four tables.
STD = {
    (0, 0): ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12))),
    (0, 1): ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12))),
    (1, 0): ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], [
        0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
        0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
        0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
        0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
        0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
        0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
        0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
        0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
        0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
        0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
        0xf9, 0xfa]),
    (1, 1): ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
        0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
        0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
        0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
        0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
        0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
        0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
        0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
        0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
        0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
        0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
        0xf9, 0xfa]),
}

# Annex K.1 quantisation tables, scaled for quality 70 as the IJG encoder does
# (scale 200 - 2 * 70 percent, rounded, kept within 1..255), in zigzag order.
LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
          47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
zigzag = []
for s in range(15):
    cells = [(r, s - r) for r in range(8) if 0 <= s - r < 8]
    zigzag += cells if s % 2 else cells[::-1]
def scaled(t):
    return [min(255, max(1, (t[r * 8 + c] * 60 + 50) // 100)) for r, c in zigzag]
STDQ = {0: scaled(LUMA), 1: scaled(CHROMA)}

def fail(i, why):
    print("tile %d: %s" % (i, why))
    sys.exit(0)

cols, rows = (W + 127) // 128, (H + 127) // 128
if len(msgs) != cols * rows:
    print("%d tile frames, want %d" % (len(msgs), cols * rows)); sys.exit(0)
for i, m in enumerate(msgs):
    kind, flags, reserved, fw, fh, x, y, w, h = struct.unpack_from("<BBHHHHHHH", m)
    want = (0x54, 1 if i == len(msgs) - 1 else 0, 0, W, H, (i % cols) * 128, (i // cols) * 128,
            min(128, W - (i % cols) * 128), min(128, H - (i // cols) * 128))
    if (kind, flags, reserved, fw, fh, x, y, w, h) != want:
        fail(i, "header %r, want %r" % ((kind, flags, reserved, fw, fh, x, y, w, h), want))
    j = m[16:]
    if j[:2] != b"\xff\xd8" or j[-2:] != b"\xff\xd9":
        fail(i, "not from start-of-image to end-of-image")
    p, seen, dht, dqt, sof = 2, [], {}, {}, None
    while True:
        if j[p] != 0xff:
            fail(i, "no marker at %d" % p)
        mk = j[p + 1]
        (ln,) = struct.unpack_from(">H", j, p + 2)
        seg = j[p + 4:p + 2 + ln]
        seen.append(mk)
        if 0xe0 <= mk <= 0xef or mk == 0xfe:
            fail(i, "segment %02x" % mk)
        if mk == 0xdb:
            q = 0
            while q < len(seg):
                pq, tq = seg[q] >> 4, seg[q] & 15
                if pq != 0:
                    fail(i, "16-bit quantisation table")
                dqt[tq] = list(seg[q + 1:q + 65])
                q += 65
        elif mk == 0xc4:
            q = 0
            while q < len(seg):
                tc, th = seg[q] >> 4, seg[q] & 15
                bits = list(seg[q + 1:q + 17])
                vals = list(seg[q + 17:q + 17 + sum(bits)])
                dht[(tc, th)] = (bits, vals)
                q += 17 + sum(bits)
        elif 0xc0 <= mk <= 0xcf and mk not in (0xc4, 0xc8, 0xcc):
            sof = (mk, seg)
        if mk == 0xda:
            break
        p += 2 + ln
    if seen.index(0xdb) > seen.index(0xc0) or seen.index(0xc0) > seen.index(0xc4):
        fail(i, "segments in order %r" % ["%02x" % s for s in seen])
    if sof is None or sof[0] != 0xc0:
        fail(i, "frame header %r, want baseline (c0)" % (sof and "%02x" % sof[0]))
    prec, fh2, fw2, nc = struct.unpack_from(">BHHB", sof[1])
    comps = [tuple(sof[1][6 + 3 * k:9 + 3 * k]) for k in range(nc)]
    if (prec, fw2, fh2) != (8, w, h) or comps != [(1, 0x22, 0), (2, 0x11, 1), (3, 0x11, 1)]:
        fail(i, "frame %r %r" % ((prec, fw2, fh2), comps))
    if dht != STD:
        fail(i, "Huffman tables are not annex K's")
    if dqt != STDQ:
        fail(i, "quantisation tables are not those of quality 70")
    if seen.count(0xda) != 1 or j[p + 4] != 3:
        fail(i, "not one interleaved scan of three components")
    im = Image.open(io.BytesIO(j))
    if im.format != "JPEG" or im.mode != "RGB" or im.size != (w, h) or im.info.get("progressive"):
        fail(i, "PIL reads %s %s %r" % (im.format, im.mode, im.size))
    if [l[1:3] for l in im.layer] != [(2, 2), (1, 1), (1, 1)]:
        fail(i, "PIL sees sampling %r" % im.layer)
    px = im.tobytes()
    total, far = 0, 0
    for yy in range(h):
        for xx in range(w):
            s = ((y + yy) * W + x + xx) * 4
            o = (yy * w + xx) * 3
            for c, sc in ((0, 2), (1, 1), (2, 0)):
                e = abs(px[o + c] - src[s + sc])
                total += e
                far += e > 16
    # A quality-70 JPEG errs most at sharp colour edges: mean below 3 levels, at most 1% beyond 16.
    if total / (3 * w * h) >= 3 or far > 3 * w * h // 100:
        fail(i, "pixel error mean %.2f, %d values beyond 16" % (total / (3 * w * h), far))
print("ok %d" % len(msgs))
)PY";

std::string TempFile(const std::string& content) {
  char path[] = "/tmp/zelk-tiles-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    if (status != 0) out += "exit status " + std::to_string(status);
  }
  return out;
}

// An odd size: the last column 86 pixels wide, the last row 2 pixels high.
TEST(TilesPython, WholeBatch) {
  const int w = 1366, h = 770;
  Frame f = testutil::Pattern(w, h, 21);
  Encoder enc;
  auto batch = enc.encode(f, true);
  std::string all;
  for (const auto& m : batch) {
    uint32_t n = static_cast<uint32_t>(m.size());
    all.append(reinterpret_cast<const char*>(&n), 4);  // little-endian on every machine we build for
    all += m;
  }
  std::string frame = TempFile(std::string(f.Pix.begin(), f.Pix.end()));
  std::string msgs = TempFile(all);
  std::string program = TempFile(kProgram);
  ASSERT_FALSE(frame.empty() || msgs.empty() || program.empty());
  std::string out = RunCommand("/usr/bin/python3 " + program + " " + frame + " " + msgs + " " + std::to_string(w) +
                               " " + std::to_string(h) + " 2>&1");
  unlink(frame.c_str());
  unlink(msgs.c_str());
  unlink(program.c_str());
  EXPECT_EQ(out, "ok 77\n");
}

}  // namespace
}  // namespace zelk::screen
