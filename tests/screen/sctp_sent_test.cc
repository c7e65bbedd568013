// SCTP packets as RFC 4960 lays them out, built byte by byte: the user bytes
// of each stream's DATA chunks count once per TSN.
#include "screen/sctp_sent.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk::screen {
namespace {

using Bytes = std::vector<uint8_t>;

void be16(Bytes& b, uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
void be32(Bytes& b, uint32_t v) {
  be16(b, static_cast<uint16_t>(v >> 16));
  be16(b, static_cast<uint16_t>(v));
}

// Common header: ports 5000, a verification tag and a checksum (not checked).
Bytes Header() {
  Bytes b;
  be16(b, 5000);
  be16(b, 5000);
  be32(b, 0x11223344);
  be32(b, 0xdeadbeef);
  return b;
}

// A DATA chunk (type 0, flags B|E) of n user bytes, padded to four.
void Data(Bytes& b, uint32_t tsn, uint16_t stream, size_t n) {
  b.push_back(0);
  b.push_back(3);
  be16(b, static_cast<uint16_t>(16 + n));
  be32(b, tsn);
  be16(b, stream);
  be16(b, 0);   // stream sequence
  be32(b, 53);  // PPID: binary message
  b.insert(b.end(), n, 'x');
  while (b.size() % 4) b.push_back(0);
}

// A SACK chunk (type 3) with no gap blocks.
void Sack(Bytes& b) {
  b.push_back(3);
  b.push_back(0);
  be16(b, 16);
  be32(b, 7);
  be32(b, 65536);
  be16(b, 0);
  be16(b, 0);
}

TEST(SCTPSent, CountsEachStreamsNewDataOnce) {
  SCTPSent s;
  Bytes p = Header();
  Data(p, 1, 1, 5);
  Sack(p);
  Data(p, 2, 3, 1200);
  s.Packet(p.data(), p.size());
  EXPECT_EQ(s.Left(1), 5u);
  EXPECT_EQ(s.Left(3), 1200u);
  EXPECT_EQ(s.Left(2), 0u);
  // A retransmission of TSN 2 adds nothing; TSN 3 does.
  Bytes again = Header();
  Data(again, 2, 3, 1200);
  Data(again, 3, 3, 7);
  s.Packet(again.data(), again.size());
  EXPECT_EQ(s.Left(3), 1207u);
}

TEST(SCTPSent, TSNsWrapAround) {
  SCTPSent s;
  for (uint32_t tsn : {0xfffffffeu, 0xffffffffu, 0u, 1u}) {
    Bytes p = Header();
    Data(p, tsn, 0, 100);
    s.Packet(p.data(), p.size());
  }
  EXPECT_EQ(s.Left(0), 400u);
}

TEST(SCTPSent, MalformedPacketsCountNothingBeyondTheirEnd) {
  SCTPSent s;
  Bytes p = Header();
  Data(p, 1, 1, 10);
  Bytes cut(p.begin(), p.end() - 8);  // the chunk's length runs past the packet
  s.Packet(cut.data(), cut.size());
  Bytes tiny(p.begin(), p.begin() + 6);
  s.Packet(tiny.data(), tiny.size());
  Bytes zero = Header();
  zero.insert(zero.end(), {0, 0, 0, 0});  // a chunk of length 0
  s.Packet(zero.data(), zero.size());
  EXPECT_EQ(s.Left(1), 0u);
  s.Packet(p.data(), p.size());
  EXPECT_EQ(s.Left(1), 10u);
}

}  // namespace
}  // namespace zelk::screen
