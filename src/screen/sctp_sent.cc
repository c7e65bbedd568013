#include "screen/sctp_sent.h"

namespace zelk::screen {

namespace {

constexpr size_t kCommonHeader = 12;
constexpr size_t kDataHeader = 16;  // type, flags, length, TSN, stream, sequence, PPID
constexpr uint8_t kData = 0;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

void SCTPSent::Packet(const uint8_t* data, size_t size) {
  if (size < kCommonHeader) return;
  std::lock_guard lk(mu_);
  for (size_t off = kCommonHeader; off + 4 <= size;) {
    const size_t length = be16(data + off + 2);
    if (length < 4 || off + length > size) return;
    if (data[off] == kData && length >= kDataHeader) {
      const uint32_t tsn = be32(data + off + 4);
      // A TSN at or below the highest sent is a retransmission: its bytes left before.
      if (!haveTSN_ || static_cast<int32_t>(tsn - highestTSN_) > 0) {
        haveTSN_ = true;
        highestTSN_ = tsn;
        left_[be16(data + off + 8)] += length - kDataHeader;
      }
    }
    off += (length + 3) & ~size_t{3};  // chunks are padded to four bytes
  }
}

uint64_t SCTPSent::Left(uint16_t stream) {
  std::lock_guard lk(mu_);
  auto it = left_.find(stream);
  return it == left_.end() ? 0 : it->second;
}

}  // namespace zelk::screen
