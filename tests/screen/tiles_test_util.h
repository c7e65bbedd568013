// Frames and tile frame headers for the tile encoder's tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/frame.h"

namespace zelk::screen::testutil {

// The 16-byte little-endian header of a tile frame, read independently of the encoder.
struct Header {
  int kind = 0, flags = 0, reserved = 0;
  int fw = 0, fh = 0, x = 0, y = 0, w = 0, h = 0;
};

inline Header ParseHeader(const std::string& m) {
  Header hd;
  if (m.size() < 16) return hd;
  auto b = [&](int i) { return static_cast<int>(static_cast<uint8_t>(m[i])); };
  auto le16 = [&](int i) { return b(i) | b(i + 1) << 8; };
  hd.kind = b(0);
  hd.flags = b(1);
  hd.reserved = le16(2);
  hd.fw = le16(4);
  hd.fh = le16(6);
  hd.x = le16(8);
  hd.y = le16(10);
  hd.w = le16(12);
  hd.h = le16(14);
  return hd;
}

// Every pixel different: its index y*w+x in its four bytes.
inline Frame Coordinates(int w, int h) {
  Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
    uint32_t v = static_cast<uint32_t>(i);
    std::memcpy(f.Pix.data() + 4 * i, &v, 4);
  }
  return f;
}

// A smooth picture that JPEG keeps well: gradients over the frame, a few grey
// panels of moderate contrast whose places depend on the seed, and a fourth
// byte that varies (it is hashed, never encoded).
inline Frame Pattern(int w, int h, uint32_t seed) {
  Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  uint32_t s = seed * 2654435761u + 1;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  struct Panel {
    int x0, y0, x1, y1, d;
  } panels[4];
  for (auto& p : panels) {
    p.x0 = static_cast<int>(next() % static_cast<uint32_t>(w));
    p.y0 = static_cast<int>(next() % static_cast<uint32_t>(h));
    p.x1 = p.x0 + 20 + static_cast<int>(next() % 400);
    p.y1 = p.y0 + 20 + static_cast<int>(next() % 300);
    p.d = static_cast<int>(next() % 41) - 20;
  }
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      int b = 40 + 160 * x / (w > 1 ? w : 1);
      int g = 40 + 160 * y / (h > 1 ? h : 1);
      int r = 100 + std::abs(static_cast<int>((x + 2 * y + seed) % 512) - 256) / 4;
      for (const auto& p : panels) {
        if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) {
          b += p.d;
          g += p.d;
          r += p.d;
        }
      }
      uint8_t* px = f.Pix.data() + (static_cast<size_t>(y) * w + x) * 4;
      px[0] = static_cast<uint8_t>(b);
      px[1] = static_cast<uint8_t>(g);
      px[2] = static_cast<uint8_t>(r);
      px[3] = static_cast<uint8_t>(x * 13 + y * 7 + seed);
    }
  }
  return f;
}

// Two 16-byte strings (four pixels) with one FNV-1a 64 hash from the offset
// basis, so any tile that starts with one and goes on alike hashes as one
// that starts with the other. Found by lattice reduction: with e_i the change
// that byte i makes to the hash's low byte, two strings collide when
// sum (e_i - e'_i) * prime^(16-i) = 0 modulo 2^64, and a reduced basis of that
// lattice has vectors with entries of at most 8, small enough to realise both
// strings byte by byte.
inline constexpr uint8_t kCollisionA[16] = {0xa7, 0x59, 0xe8, 0xe3, 0x3f, 0x52, 0x51, 0x35,
                                            0x5f, 0x53, 0x56, 0x3c, 0x4b, 0x39, 0xb1, 0x31};
inline constexpr uint8_t kCollisionB[16] = {0x58, 0x27, 0x5a, 0x2d, 0xea, 0xf2, 0xf6, 0xe4,
                                            0x35, 0xb1, 0xfe, 0x50, 0xd0, 0xe8, 0x4b, 0x33};

// The first four pixels of the frames' top-left tile become the two strings.
inline void PlantCollision(Frame& a, Frame& b) {
  std::memcpy(a.Pix.data(), kCollisionA, 16);
  std::memcpy(b.Pix.data(), kCollisionB, 16);
}

// The JPEG quality of a tile frame on the reference encoder's scale, read back
// from its luminance quantisation table (the example table of the JPEG
// standard scaled by 5000/q percent below 50, by 200-2q above); 0 when the
// image has none.
inline int QualityOf(const std::string& m) {
  constexpr int kExampleSum = 3688;  // of the standard's 64 luminance entries
  for (size_t i = 16; i + 4 + 64 < m.size(); i++) {
    if (static_cast<uint8_t>(m[i]) != 0xff || static_cast<uint8_t>(m[i + 1]) != 0xdb) continue;
    if ((static_cast<uint8_t>(m[i + 4]) & 0xf) != 0) continue;  // not table 0
    int sum = 0;
    for (int k = 0; k < 64; k++) sum += static_cast<uint8_t>(m[i + 5 + k]);
    const double scale = 100.0 * sum / kExampleSum;
    const double q = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
    return static_cast<int>(q + 0.5);
  }
  return 0;
}

}  // namespace zelk::screen::testutil
