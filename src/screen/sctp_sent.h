// The user bytes that have left a data channel's SCTP for the first time,
// counted per stream from the SCTP packets on their way to DTLS (plain text
// there): webrtcbin's buffered amount shows only the channel's own queue, not
// the megabyte or more SCTP's send buffer may hold on a slow link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace zelk::screen {

class SCTPSent {
 public:
  // One outgoing SCTP packet (common header and chunks); anything malformed is
  // left out. Any thread.
  void Packet(const uint8_t* data, size_t size);
  // The user bytes of the stream's DATA chunks sent so far, each TSN once.
  uint64_t Left(uint16_t stream);

 private:
  std::mutex mu_;
  bool haveTSN_ = false;
  uint32_t highestTSN_ = 0;
  std::map<uint16_t, uint64_t> left_;
};

}  // namespace zelk::screen
